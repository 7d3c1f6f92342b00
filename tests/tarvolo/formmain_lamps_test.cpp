// The port lamps and the paper-end box: the lamp calls, the paper-end
// message with its one-box-at-a-time rule, and the whole road from a
// register on a pseudo-terminal to the lamp and the box.

#include "FormMainFixture.h"

#include "platform/loop/MessageLoop.h"
#include "platform/loop/Window.h"
#include "platform/thread/Thread.h"
#include "tarvolo/FormMain.h"
#include "tarvolo/TarvoloBitmaps.h"
#include "tests/support/RunLoop.h"
#include "tools/RegisterSim.h"

#include <QLabel>

#include <map>
#include <memory>

namespace {

constexpr int kWaitMs = 30000;

const std::string kPaperEndText = "Attenzione: sul misuratore fiscale\n"
                                  "\xE8 finita la carta.\n\n"
                                  "Cambiare il rotolo esaurito,\n"
                                  "lo scontrino in corso continuer\xE0\n"
                                  "automaticamente.\n\n"
                                  "Dopo aver cambiato la carta\n"
                                  "premere (con il mouse) il tasto OK\n"
                                  "per chiudere questo messaggio.";

class FormMainLamps : public TFormMainWithLines
{
  protected:
    void Start()
    {
        Form = std::make_unique<TMainForm>();
        Form->RunFormCreated();
        ASSERT_FALSE(Form->Initialising);
    }

    // The register's frame is answered, so the port thread has handled all
    // that came before it on the line.
    static void PollAndWaitForAnswer(TRegisterSim& sim)
    {
        sim.Send(TRegisterSim::PollData());
        auto answer = sim.ReadAnswer(kWaitMs);
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->IsFrameValid());
    }

    size_t PaperEndBoxes() const
    {
        size_t count = 0;
        for (const TLoggedBox& box : Boxes())
            if (box.Text == Utf8(kPaperEndText))
                ++count;
        return count;
    }

    // Runs what is posted now, then what that posted in turn.
    static void RunPostedMessages()
    {
        platform::ProcessMessages();
        platform::ProcessMessages();
    }
};

TEST_F(FormMainLamps, LampShowsGreenOrRedAndIgnoresPortsOutsideOneToFour)
{
    Start();
    // No port is open: every lamp is gray.
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(Lamp(n), "LEDGRAY") << n;
    struct Step
    {
        int Port;
        bool On;
        std::vector<std::string> After;
    };
    const Step steps[] = {
        {3, true, {"LEDGRAY", "LEDGRAY", "LEDGREEN", "LEDGRAY"}},
        {1, false, {"LEDRED", "LEDGRAY", "LEDGREEN", "LEDGRAY"}},
        {3, false, {"LEDRED", "LEDGRAY", "LEDRED", "LEDGRAY"}},
        {4, true, {"LEDRED", "LEDGRAY", "LEDRED", "LEDGREEN"}},
        {0, true, {"LEDRED", "LEDGRAY", "LEDRED", "LEDGREEN"}},
        {5, false, {"LEDRED", "LEDGRAY", "LEDRED", "LEDGREEN"}},
        {-1, true, {"LEDRED", "LEDGRAY", "LEDRED", "LEDGREEN"}},
    };
    for (const Step& step : steps) {
        Form->SetComLed(step.Port, step.On);
        std::vector<std::string> shown;
        for (int n = 1; n <= 4; ++n)
            shown.push_back(Lamp(n));
        EXPECT_EQ(shown, step.After) << step.Port << " " << step.On;
    }
}

TEST_F(FormMainLamps, PaperEndBoxIsTheStopBoxOfTheApplication)
{
    Start();
    Form->PostPaperEnd();
    // Posted, not shown inside the call: the port thread never waits for
    // the user.
    EXPECT_TRUE(Boxes().empty());
    ASSERT_TRUE(WaitFor([this] { return PaperEndBoxes() >= 1; }, kWaitMs));
    std::vector<TLoggedBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Caption, "Tarvolo");
    EXPECT_EQ(boxes[0].Icon, "error");
    EXPECT_EQ(boxes[0].Buttons, "ok");
    EXPECT_EQ(boxes[0].Top, "yes");
    EXPECT_FALSE(Form->PaperEndBoxShowing);
}

TEST_F(FormMainLamps, BurstOfSignalsBeforeTheMessageIsHandledOpensOneBox)
{
    Start();
    for (int i = 0; i < 5; ++i)
        Form->PostPaperEnd();
    ASSERT_TRUE(WaitFor([this] { return PaperEndBoxes() >= 1; }, kWaitMs));
    RunPostedMessages();
    EXPECT_EQ(PaperEndBoxes(), 1u);
    // Once the box is closed, the next signal opens it again.
    Form->PostPaperEnd();
    ASSERT_TRUE(WaitFor([this] { return PaperEndBoxes() >= 2; }, kWaitMs));
    RunPostedMessages();
    EXPECT_EQ(PaperEndBoxes(), 2u);
}

TEST_F(FormMainLamps, SignalsWhileTheBoxIsOpenPostNothing)
{
    Start();
    // The box is open (its own loop runs the port threads' calls).
    Form->PaperEndBoxShowing = true;
    Form->PostPaperEnd();
    Form->PostPaperEnd();
    EXPECT_FALSE(Form->PaperEndPosted);
    RunPostedMessages();
    EXPECT_EQ(PaperEndBoxes(), 0u);
    Form->PaperEndBoxShowing = false;
    Form->PostPaperEnd();
    ASSERT_TRUE(WaitFor([this] { return PaperEndBoxes() >= 1; }, kWaitMs));
}

TEST_F(FormMainLamps, MessageQueuedBeforeTheBoxOpenedOpensNoSecondBox)
{
    Start();
    Form->PostPaperEnd();
    ASSERT_TRUE(Form->PaperEndPosted);
    // The box opened meanwhile; the queued message reaches the window while
    // it is still open.
    Form->PaperEndBoxShowing = true;
    RunPostedMessages();
    EXPECT_EQ(PaperEndBoxes(), 0u);
    EXPECT_FALSE(Form->PaperEndPosted);
    Form->PaperEndBoxShowing = false;
    Form->PostPaperEnd();
    ASSERT_TRUE(WaitFor([this] { return PaperEndBoxes() >= 1; }, kWaitMs));
}

TEST_F(FormMainLamps, OtherMessagesOfTheWindowDoNothing)
{
    Start();
    for (platform::UINT msg : {platform::WM_USER, TMainForm::WM_PAPEREND + 1, 0u})
        platform::PostMessage(Form->PaperEndWindow, msg, 0, 0);
    RunPostedMessages();
    EXPECT_TRUE(Boxes().empty());
    // The window's message handler goes with the window.
    platform::HWND window = Form->PaperEndWindow;
    ASSERT_TRUE(platform::IsWindow(window));
    Form.reset();
    EXPECT_FALSE(platform::IsWindow(window));
}

TEST_F(FormMainLamps, SignalQueuedAtShutdownIsDropped)
{
    Start();
    Form->PostPaperEnd();
    ASSERT_TRUE(Form->PaperEndPosted);
    Form.reset();
    RunPostedMessages();
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(FormMainLamps, RegisterTurnsItsLampGreenAndSilenceTurnsItRed)
{
    Preset(ProgramState.SettingsKey, {{"FiscalPrinterCom", 2}});
    TRegisterSim& com2 = Line(2);
    Start();
    EXPECT_EQ(Lamp(2), "LEDRED");
    PollAndWaitForAnswer(com2);
    EXPECT_EQ(Lamp(2), "LEDGREEN");
    // The register falls silent: after the port's time-out the lamp is red.
    ASSERT_TRUE(WaitFor([this] { return Lamp(2) == "LEDRED"; }, kWaitMs));
    // And green again with the next frame.
    PollAndWaitForAnswer(com2);
    EXPECT_EQ(Lamp(2), "LEDGREEN");
    EXPECT_EQ(Lamp(1), "LEDGRAY");
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(FormMainLamps, PaperEndByteOpensExactlyOneBox)
{
    Preset(ProgramState.SettingsKey, {{"FiscalPrinterCom", 1}, {"PaperEndWarning", 1}});
    TRegisterSim& com1 = Line(1);
    Start();
    ASSERT_TRUE(com1.Bell());
    PollAndWaitForAnswer(com1);
    ASSERT_TRUE(WaitFor([this] { return PaperEndBoxes() >= 1; }, kWaitMs));
    RunPostedMessages();
    EXPECT_EQ(PaperEndBoxes(), 1u);
    EXPECT_EQ(Boxes().size(), 1u);
}

TEST_F(FormMainLamps, BurstOfPaperEndSignalsFromTheRegisterOpensOneBox)
{
    Preset(ProgramState.SettingsKey, {{"FiscalPrinterCom", 1}, {"PaperEndWarning", 1}});
    TRegisterSim& com1 = Line(1);
    Start();
    // Bells and paper-end frames, all handled by the port thread before the
    // window gets to its first message.
    ASSERT_TRUE(com1.SendBytes("\x07\x07\x07"));
    com1.Send(TRegisterSim::PaperEndData());
    ASSERT_TRUE(com1.ReadAnswer(kWaitMs));
    ASSERT_TRUE(com1.Bell());
    PollAndWaitForAnswer(com1);
    ASSERT_TRUE(WaitFor([this] { return PaperEndBoxes() >= 1; }, kWaitMs));
    RunPostedMessages();
    EXPECT_EQ(PaperEndBoxes(), 1u);

    // After the box was closed, the register's next signal opens it again.
    ASSERT_TRUE(com1.Bell());
    PollAndWaitForAnswer(com1);
    ASSERT_TRUE(WaitFor([this] { return PaperEndBoxes() >= 2; }, kWaitMs));
    RunPostedMessages();
    EXPECT_EQ(PaperEndBoxes(), 2u);
}

TEST_F(FormMainLamps, PaperEndIsIgnoredWhenTheWarningIsOff)
{
    Preset(ProgramState.SettingsKey, {{"FiscalPrinterCom", 1}});
    TRegisterSim& com1 = Line(1);
    Start();
    ASSERT_TRUE(com1.Bell());
    com1.Send(TRegisterSim::PaperEndData());
    ASSERT_TRUE(com1.ReadAnswer(kWaitMs));
    PollAndWaitForAnswer(com1);
    RunPostedMessages();
    EXPECT_TRUE(Boxes().empty());
}

} // namespace
