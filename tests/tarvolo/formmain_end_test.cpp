// What a normal end waits for before it stops the port threads: the
// registers that answer take what is queued; one that takes nothing holds
// the end no longer than its bound, and a port where no register answers
// holds it not at all.

#include "FormMainFixture.h"

#include "tarvolo/FormMain.h"
#include "tools/RegisterSim.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class FormMainEnd : public TFormMainWithRegister
{
  protected:
    // Ends the program; the milliseconds the end took.
    long long EndForm()
    {
        const auto start = std::chrono::steady_clock::now();
        Form.reset();
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
            .count();
    }

    // Far above what any end takes on a loaded machine, far below the bound
    // the tests set where the end must not wait for it.
    static constexpr long long kFarBelowTheBoundMs = 60000;
};

TEST_F(FormMainEnd, ARegisterThatAnswersButTakesNothingHoldsTheEndOnlyToItsBound)
{
    WithRegister();
    StartForm();
    ASSERT_EQ(Polled(), "*I");
    Form->ExecuteCommand("SBT");
    Form->ExecuteCommand("CASH");
    // The register's last new poll comes within this call, and the bound
    // runs from it, not from the start of the end.
    const auto beforeLastPoll = std::chrono::steady_clock::now();
    ASSERT_EQ(Polled(), "*SQ");
    // From now on the register repeats that poll, as one that never reads
    // its answer does: it answers, but "*SQ" is never seen to arrive and
    // "*SQK" is never taken.
    Form->EndSilenceMs = 1000;
    Sim->SetIdleHook({});
    std::atomic<bool> ended{false};
    std::thread repeating([&] {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!ended && std::chrono::steady_clock::now() < giveUp) {
            Sim->Repeat();
            Sim->ReadAnswer(200);
        }
    });
    const long long tookMs = EndForm();
    const auto endedAt = std::chrono::steady_clock::now();
    ended = true;
    repeating.join();
    // The end reads its clock in whole milliseconds.
    EXPECT_GE(endedAt - beforeLastPoll, std::chrono::milliseconds(1000 - 1));
    EXPECT_LT(tookMs, kFarBelowTheBoundMs);
}

TEST_F(FormMainEnd, APortWhereNoRegisterAnswersDoesNotHoldTheEnd)
{
    WithRegister();
    StartForm();
    // The register never polled: "*I" and the receipt wait in the queue.
    Form->ExecuteCommand("PLU,PANE,1.50,1,2");
    Form->ExecuteCommand("CASH");
    Form->EndSilenceMs = 10 * 60 * 1000;
    EXPECT_LT(EndForm(), kFarBelowTheBoundMs);
    EXPECT_EQ(AnswerData(*Sim, 0), "(none)");
}

} // namespace
