// The whole road under the faults that real sites bring. Each test says
// what the fault may cost (a delay, an error box) and what it must not (a
// lost or doubled line where the design allows neither); where the design
// gives a line up on purpose, the test asserts exactly what it promises.
#include "RoadFixture.h"

#include "platform/text/Ansi.h"
#include "portavo/MainUnit.h"

#include "tests/support/FtpCutRelay.h"
#include "tests/support/RelayClient.h"

#include <chrono>

namespace road {
namespace {

using RoadFaults = TRoad;

const char* const kNoTarvolo = "Impossibile stabilire una connessione con il DDE server (Tarvolo).";

// Portavo stopped while receipts arrive, then started again.
// May cost: Pontex's upload error box, and the lines' delay until the next
// disconnect after Portavo is back. Must not: lose or double a line (Pontex
// keeps every line it acknowledged until an upload of it succeeds).
TEST_F(RoadFaults, PortavoAwayDelaysTheLinesUntilTheNextDisconnect)
{
    StartRoad();
    const std::size_t before = Commands().size();
    const TReceipt first = MakeReceipt("PRIMA");
    const TReceipt during = MakeReceipt("DURANTE");
    const TReceipt after = MakeReceipt("DOPO");
    EXPECT_EQ(Send(first.Executes), Acks(2));
    EXPECT_EQ(CommandsAfter(before, 4), first.Commands);

    Stop(Portavo);
    EXPECT_EQ(Send(during.Executes), Acks(2));
    ASSERT_TRUE(WaitFor([&] { return !Pontex.Boxes().empty(); }, kWaitMs));
    EXPECT_EQ(Pontex.Boxes()[0].Text.rfind("ERRORE: 500 ", 0), 0u) << Pontex.Boxes()[0].Text;
    EXPECT_EQ(KeptByPontex(), UploadText(during.Executes));

    StartPortavo();
    EXPECT_EQ(Send(after.Executes), Acks(2));
    ASSERT_TRUE(Drained());
    EXPECT_EQ(CommandsAfter(before, 12), Concat({first, during, after}));
    EXPECT_EQ(Pontex.Boxes().size(), 1u);
    EXPECT_TRUE(Portavo.Boxes().empty());
    EXPECT_TRUE(Tarvolo.Boxes().empty());
}

// Tarvolo absent for a while.
// May cost: Portavo's box, once while Tarvolo stays away, and the receipt's
// delay until it is back: Portavo keeps the file first in line and tries
// again every few seconds. Must not: lose or double a line of it or of any
// later receipt, which follows it.
TEST_F(RoadFaults, TarvoloAwayDelaysTheFileUntilItIsBackAndLaterReceiptsFollowIt)
{
    StartRoad();
    Stop(Tarvolo);
    const std::size_t before = Commands().size();
    const TReceipt missed = MakeReceipt("ATTESO");
    EXPECT_EQ(Send(missed.Executes), Acks(2));
    ASSERT_TRUE(WaitFor([&] { return !Portavo.Boxes().empty(); }, kWaitMs));
    const std::vector<TLoggedBox> boxes = Portavo.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, platform::AnsiToUtf8(std::string(kNoTarvolo) + "\n" +
                                                  Portavo::TMainForm::kFilesWaitText));
    EXPECT_EQ(boxes[0].Caption, "Server FTP for Tarvolo");
    const L kept = Waiting();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ReadWholeFile(kept[0]), UploadText(missed.Executes));
    // Portavo may show its box before Pontex has read the 226 and dropped
    // the lines it kept.
    EXPECT_TRUE(WaitFor([&] { return KeptByPontex().empty(); }, kWaitMs))
        << "Pontex's upload succeeded";

    StartTarvolo();
    const TReceipt later = MakeReceipt("DOPO");
    EXPECT_EQ(Send(later.Executes), Acks(2));
    ASSERT_TRUE(Drained());
    L expected{"*I"};
    expected.insert(expected.end(), missed.Commands.begin(), missed.Commands.end());
    expected.insert(expected.end(), later.Commands.begin(), later.Commands.end());
    EXPECT_EQ(CommandsAfter(before, expected.size()), expected);
    EXPECT_EQ(Portavo.Boxes().size(), 1u);
}

// A register that stops polling (its process stopped, as a register that
// is switched off or busy) while receipts arrive, and comes back after its
// own answer time-out, so it sends its pending poll again.
// May cost: a delay. Must not: lose or double a command (Tarvolo queues
// them; a repeated poll gets the same answer and is not processed twice).
TEST_F(RoadFaults, ARegisterThatStopsPollingGetsEveryCommandOnceWhenItComesBack)
{
    StartRoad();
    const std::size_t before = Commands().size();
    const TReceipt first = MakeReceipt("UNO");
    const TReceipt second = MakeReceipt("DUE");
    const pid_t sim = static_cast<pid_t>(Register->processId());
    ASSERT_EQ(kill(sim, SIGSTOP), 0);
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_EQ(Send(first.Executes), Acks(2));
    EXPECT_EQ(Send(second.Executes), Acks(2));
    // The road has brought both receipts to Tarvolo's queue; the outage
    // lasts longer than the register's 1-second answer time-out.
    ASSERT_TRUE(WaitFor(
        [&] {
            return ReadWholeFile(Tarvolo.Dir + "/DDEDebug.txt").find("->[PLU,DUEB") !=
                       std::string::npos &&
                   Waiting().empty() &&
                   std::chrono::steady_clock::now() - stopped > std::chrono::milliseconds(1500);
        },
        kWaitMs));
    EXPECT_EQ(Commands().size(), before) << "a stopped register takes nothing";
    ASSERT_EQ(kill(sim, SIGCONT), 0);
    ASSERT_TRUE(Drained());
    EXPECT_EQ(CommandsAfter(before, 8), Concat({first, second}));
    for (const TRoadProgram* program : {&Tarvolo, &Portavo, &Pontex})
        EXPECT_TRUE(program->Boxes().empty()) << program->Name;
}

// The FTP data connection cut mid-upload (a relay between Pontex and
// Portavo resets it after 200 bytes).
// May cost: Pontex's upload error box and the delay until the next
// disconnect. Must not: leave a partial file to be delivered (Portavo
// removes it), lose a line (Pontex keeps them all) or double one.
TEST_F(RoadFaults, ADataConnectionCutMidUploadLosesNothing)
{
    const std::string portFile = Root + "/relay-port";
    QProcess& relay =
        Children.Launch(QString::fromStdString(Python3()),
                        {QString::fromStdString(WriteFtpCutRelay(Root)),
                         QString::fromStdString(portFile), QString::number(Port), "200"},
                        Root);
    ASSERT_TRUE(WaitFor([&] { return !ReadWholeFile(portFile).empty(); }, kWaitMs));
    PresetPortavo();
    PresetPontex(std::stoi(ReadWholeFile(portFile)));
    StartRegister();
    StartTarvolo();
    StartPortavo();
    StartPontex();
    const std::size_t before = Commands().size();

    // A long receipt: thirty articles, several hundred bytes on the wire.
    TReceipt big;
    for (int i = 0; i < 30; ++i) {
        const std::string tag = "ART" + std::to_string(10 + i);
        big.Executes.push_back("[PLU," + tag + ",1.00,1,1]");
        big.Commands.push_back("*S1,00@C$" + tag + "$C1B");
    }
    big.Executes.push_back("[SBT][CASH,50]");
    big.Commands.insert(big.Commands.end(), {"*SQ", "*SQ50,00K"});
    ASSERT_GT(UploadText(big.Executes).size(), 400u);
    EXPECT_EQ(Send(big.Executes), Acks(big.Executes.size()));
    ASSERT_TRUE(WaitFor([&] { return !Pontex.Boxes().empty(); }, kWaitMs));
    EXPECT_NE(relay.readAllStandardOutput().toStdString().find("cut 200"), std::string::npos);
    EXPECT_EQ(Pontex.Boxes()[0].Text.rfind("ERRORE: 426 ", 0), 0u) << Pontex.Boxes()[0].Text;
    EXPECT_EQ(Pontex.Boxes()[0].Text.find("Timeout"), std::string::npos) << "no time-out wait";
    EXPECT_EQ(KeptByPontex(), UploadText(big.Executes));
    EXPECT_TRUE(WaitFor([&] { return Waiting().empty(); }, kWaitMs)) << "partial file kept";

    const TReceipt after = MakeReceipt("DOPO");
    EXPECT_EQ(Send(after.Executes), Acks(2));
    ASSERT_TRUE(Drained());
    const L expected = Concat({big, after});
    EXPECT_EQ(CommandsAfter(before, expected.size()), expected);
    EXPECT_EQ(Pontex.Boxes().size(), 1u) << Pontex.Boxes().back().Text;
    EXPECT_TRUE(Portavo.Boxes().empty());
}

// Pontex ended with SIGTERM while it keeps lines it could not upload.
// May cost: the upload error box and a delay. Must not: lose or double a
// line: the kept lines outlive the restart and go first.
TEST_F(RoadFaults, PontexEndedWithLinesKeptSendsThemAfterItsRestart)
{
    StartRoad();
    const std::size_t before = Commands().size();
    Stop(Portavo);
    const TReceipt kept = MakeReceipt("TENUTO");
    EXPECT_EQ(Send(kept.Executes), Acks(2));
    ASSERT_TRUE(WaitFor([&] { return !Pontex.Boxes().empty(); }, kWaitMs));
    Stop(Pontex);
    EXPECT_EQ(KeptByPontex(), UploadText(kept.Executes));

    StartPortavo();
    StartPontex();
    const TReceipt after = MakeReceipt("DOPO");
    EXPECT_EQ(Send(after.Executes), Acks(2));
    ASSERT_TRUE(Drained());
    EXPECT_EQ(CommandsAfter(before, 8), Concat({kept, after}));
}

// Portavo ended with SIGTERM right as an upload reaches it. Wherever the
// signal lands, the design promises one of these outcomes for the receipt:
// - the upload failed and Pontex keeps its lines, sent after the restart;
// - it was received and delivered before Portavo ended (its stop delivers
//   every queued file);
// - its path was queued at the very moment the stop reached the idle
//   worker: the file stays in the temporary folder, undelivered, by
//   decision. Then either Pontex had its "226" and the receipt goes no
//   further, or the end came before the reply reached Pontex, which keeps
//   the lines and sends them again: the register gets them once, and the
//   file left behind is a copy of lines that did arrive.
// May cost: an error box, a delay. Must not: lose a line otherwise, or
// double one at the register.
TEST_F(RoadFaults, PortavoEndedMidUploadLosesOrDoublesNoLine)
{
    StartRoad();
    const std::size_t before = Commands().size();
    const TReceipt racing = MakeReceipt("CORSA");
    EXPECT_EQ(Send(racing.Executes), Acks(2));
    Stop(Portavo);
    StartPortavo();
    const TReceipt after = MakeReceipt("DOPO");
    EXPECT_EQ(Send(after.Executes), Acks(2));
    ASSERT_TRUE(WaitFor([&] { return Count(after.Commands[1]) == 1; }, kWaitMs));
    const L left = Waiting();
    ASSERT_LE(left.size(), 1u);
    ASSERT_TRUE(Drained(left));
    // Pontex sent the lines again exactly when its first upload failed,
    // which its box says. (Whether it still kept them right after Portavo
    // ended tells nothing: it may have had the "226" and not yet let them
    // go.)
    const bool resent = !Pontex.Boxes().empty();
    RecordProperty("outcome", std::string(left.empty() ? "no file left" : "file left") +
                                  (resent ? ", kept by Pontex and sent again" : ""));
    if (!left.empty()) {
        EXPECT_EQ(ReadWholeFile(left[0]), UploadText(racing.Executes));
    }
    if (left.empty() || resent) {
        EXPECT_EQ(CommandsAfter(before, 8), Concat({racing, after}));
    } else {
        EXPECT_EQ(CommandsAfter(before, 4), after.Commands);
    }
    EXPECT_TRUE(Tarvolo.Boxes().empty());
}

// Tarvolo ended with SIGTERM while the register is taking a receipt. The
// DDE acknowledgement means "queued", and the queue lives in memory, so the
// commands not yet handed to the register go with the program: by design
// the register has then received a first part of the receipt, in order,
// none twice. May cost: the rest of that receipt. Must not: double a
// command, or touch a later receipt.
TEST_F(RoadFaults, TarvoloEndedMidReceiptHandsOverAFirstPartOnlyOnce)
{
    StartRoad(300);
    const std::size_t before = Commands().size();
    const TReceipt cut = MakeReceipt("TAGLIO");
    EXPECT_EQ(Send(cut.Executes), Acks(2));
    ASSERT_TRUE(WaitFor([&] { return Commands().size() > before; }, kWaitMs));
    Stop(Tarvolo);

    StartTarvolo();
    const TReceipt after = MakeReceipt("DOPO");
    EXPECT_EQ(Send(after.Executes), Acks(2));
    ASSERT_TRUE(Drained());
    // The first part is what the register printed before the "*I" of the
    // restart. An answer that Tarvolo wrote just before it ended reaches
    // the register's output only later, so the part is read from the whole
    // output once the road is idle, never at the moment Tarvolo has gone.
    const L got = CommandsAfter(before, 0);
    const auto restart = std::find(got.begin(), got.end(), "*I");
    ASSERT_NE(restart, got.end()) << ::testing::PrintToString(got);
    const L first(got.begin(), restart);
    ASSERT_GE(first.size(), 1u);
    ASSERT_LE(first.size(), cut.Commands.size());
    EXPECT_EQ(first,
              L(cut.Commands.begin(), cut.Commands.begin() + static_cast<long>(first.size())));
    EXPECT_EQ(L(restart + 1, got.end()), after.Commands);
}

} // namespace
} // namespace road
