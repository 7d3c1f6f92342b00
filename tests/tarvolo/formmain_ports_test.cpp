// The ports the start-up opens, over pseudo-terminals that a simulated
// register drives: which ports, the first command "*I", the lamps, a port
// that cannot be opened, a DDE name that is taken, and the shutdown while a
// port thread waits for the main thread.

#include "FormMainFixture.h"

#include "platform/dde/Ddeml.h"
#include "platform/thread/Thread.h"
#include "tarvolo/FormMain.h"
#include "tarvolo/NorvanePort.h"
#include "tarvolo/TarvoloBitmaps.h"
#include "tests/support/FakePosServer.h"
#include "tools/RegisterSim.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <map>
#include <memory>

namespace {

constexpr int kWaitMs = 20000;

class FormMainPorts : public TFormMainWithLines
{
  protected:
    void Start()
    {
        Form = std::make_unique<TMainForm>();
        Form->RunFormCreated();
    }

    static std::string AnswerData(TRegisterSim& sim) { return ::AnswerData(sim, kWaitMs); }

    std::vector<bool> SendButtonsEnabled() const
    {
        return {Form->SendPgm1Button->isEnabled(), Form->SendPgm2Button->isEnabled(),
                Form->SendPgm3Button->isEnabled(), Form->SendPgm4Button->isEnabled()};
    }

    std::vector<bool> PortsOpened() const
    {
        std::vector<bool> opened;
        for (const auto& port : Form->Ports)
            opened.push_back(port != nullptr);
        return opened;
    }
};

TEST_F(FormMainPorts, FiscalPrinterOnCom2OpensOnlyCom2AndSendsStarIFirst)
{
    Preset(ProgramState.SettingsKey, {{"FiscalPrinterCom", 2}});
    TRegisterSim& com2 = Line(2);
    // A register on COM1 as well, which nobody asked for.
    Line(1);
    Start();

    EXPECT_EQ(PortsOpened(), (std::vector<bool>{false, true, false, false}));
    EXPECT_EQ(Form->FiscalPrinterPort, Form->Ports[1].get());
    EXPECT_EQ(Form->Ports[1]->ThreadStatus(), TNorvanePort::Running);
    EXPECT_EQ(SendButtonsEnabled(), (std::vector<bool>{false, true, false, false}));
    EXPECT_EQ(Lamp(1), "LEDGRAY");
    EXPECT_EQ(Lamp(2), "LEDRED");
    EXPECT_EQ(Lamp(3), "LEDGRAY");

    com2.Send(TRegisterSim::PollData());
    EXPECT_EQ(AnswerData(com2), "*I");
    EXPECT_EQ(Lamp(2), "LEDGREEN");
    // Nothing else was queued, and the port does not serve the POS server.
    com2.Send(TRegisterSim::PollData(true));
    EXPECT_EQ(AnswerData(com2), "");
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(FormMainPorts, PosServerPortsAndFiscalPrinterShareOneThread)
{
    Preset(ProgramState.SettingsKey,
           {{"ServerPos", 1}, {"COM1", 1}, {"COM3", 1}, {"FiscalPrinterCom", 1}, {"FileVEN", 1}});
    TRegisterSim& com1 = Line(1);
    TRegisterSim& com3 = Line(3);
    Start();

    EXPECT_TRUE(Form->ServerPosCheckBox->isChecked());
    EXPECT_TRUE(Form->Com1CheckBox->isChecked());
    EXPECT_TRUE(Form->Com3CheckBox->isChecked());
    EXPECT_TRUE(Form->FileVenCheckBox->isChecked());
    EXPECT_EQ(PortsOpened(), (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(Form->FiscalPrinterPort, Form->Ports[0].get());
    EXPECT_EQ(SendButtonsEnabled(), (std::vector<bool>{true, false, true, false}));
    // Both ports serve the POS server: an idle poll asking for it gets "*P".
    for (TRegisterSim* sim : {&com1, &com3}) {
        sim->Send(TRegisterSim::PollData());
        EXPECT_EQ(AnswerData(*sim), "*I");
        sim->Send(TRegisterSim::PollData(true));
        EXPECT_EQ(AnswerData(*sim), "*P");
    }
}

TEST_F(FormMainPorts, PosServerIsOffOnKr315dcButTheFiscalPrinterOpens)
{
    Preset(ProgramState.SettingsKey,
           {{"ServerPos", 1}, {"COM1", 1}, {"FiscalPrinterCom", 2}, {"KR315DC", 1}});
    Line(1);
    Line(2);
    Start();
    EXPECT_FALSE(Form->ServerPosCheckBox->isChecked());
    EXPECT_FALSE(Form->Com1CheckBox->isEnabled());
    EXPECT_EQ(PortsOpened(), (std::vector<bool>{false, true, false, false}));
}

TEST_F(FormMainPorts, PortThatCannotBeOpenedShowsItsBoxAndStaysTheFiscalPrinter)
{
    Preset(ProgramState.SettingsKey, {{"FiscalPrinterCom", 2}});
    MapPort(2, Root + "/no-such-device");
    Start();

    ASSERT_TRUE(Form->Ports[1]);
    EXPECT_EQ(Form->Ports[1]->ThreadStatus(), TNorvanePort::OpenFailed);
    EXPECT_EQ(Form->FiscalPrinterPort, Form->Ports[1].get());
    EXPECT_EQ(Lamp(2), "LEDRED");
    EXPECT_EQ(SendButtonsEnabled(), (std::vector<bool>{false, true, false, false}));
    std::vector<TLoggedBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Caption, "Tarvolo (CreateFile Error)");
    EXPECT_EQ(boxes[0].Text.rfind(Utf8("La porta seriale COM2 non \xE8 disponibile"), 0), 0u);
    // The start-up went on to the end.
    EXPECT_FALSE(Form->Initialising);
    EXPECT_NE(Form->DdeInstance, 0u);
}

TEST_F(FormMainPorts, FiscalPrinterComOutOfRangeGivesNoPort)
{
    for (int value : {5, -1}) {
        Preset(ProgramState.SettingsKey, {{"FiscalPrinterCom", value}});
        Start();
        EXPECT_EQ(Form->SerialPortComboBox->currentIndex(), -1) << value;
        EXPECT_EQ(PortsOpened(), (std::vector<bool>{false, false, false, false})) << value;
        EXPECT_EQ(Form->FiscalPrinterPort, nullptr) << value;
        Form.reset();
    }
}

TEST_F(FormMainPorts, TakenServiceNameShowsTheDdeBoxAndTheProgramRunsOn)
{
    // Another live server holds the name already.
    uint32_t other = 0;
    ASSERT_EQ(platform::DdeInitialize(
                  &other, [](auto...) -> platform::HDDEDATA { return 0; }, 0, 0),
              platform::DMLERR_NO_ERROR);
    platform::HSZ name = platform::DdeCreateStringHandle(other, "Orvlink95", platform::CP_WINANSI);
    ASSERT_TRUE(platform::DdeNameService(other, name, nullptr, platform::DNS_REGISTER));

    Preset(ProgramState.SettingsKey, {{"FiscalPrinterCom", 2}});
    TRegisterSim& com2 = Line(2);
    Start();

    std::vector<TLoggedBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Caption, "Tarvolo");
    EXPECT_EQ(boxes[0].Text, Utf8(kDdeErrorText));
    EXPECT_EQ(boxes[0].Icon, "information");
    EXPECT_FALSE(Form->Initialising);
    com2.Send(TRegisterSim::PollData());
    EXPECT_EQ(AnswerData(com2), "*I");

    Form.reset();
    platform::DdeFreeStringHandle(other, name);
    platform::DdeUninitialize(other);
}

// A main window whose POS server is a fake, so that the shutdown has one to
// take down.
class TFormWithPosServer : public TMainForm
{
  public:
    TFakePosServer PosServer;

  protected:
    void StartPosServer(int /*maxPlu*/) override { ProgramState.ThreadServerPos = &PosServer; }
};

// Takes the lamp calls that reach the main window during the shutdown and
// notes how far the shutdown had come at that moment.
class TShutdownObserver : public TMainWindowLink
{
  public:
    explicit TShutdownObserver(TMainForm& form) : Form(form) {}

    void SetComLed(int, bool on) override
    {
        ++(on ? Calls : OffCalls);
        DdeStillTaking = DdeStillTaking || !Form.DdeEnding;
        RegistryStillOpen = RegistryStillOpen || Form.Registry != nullptr;
        PosServerGone = PosServerGone || ProgramState.ThreadServerPos == nullptr;
        LampsGone = LampsGone || !Form.LedGreenBitmap;
    }
    void PostPaperEnd() override {}

    TMainForm& Form;
    int Calls = 0;
    int OffCalls = 0;
    bool DdeStillTaking = false;
    bool RegistryStillOpen = false;
    bool PosServerGone = false;
    bool LampsGone = false;
};

TEST_F(FormMainPorts, ShutdownRunsInOrderWhileAPortThreadWaitsForItsLampCall)
{
    StartWith({"/DDEDEBUG"});
    Preset(ProgramState.SettingsKey, {{"FiscalPrinterCom", 1}, {"ServerPos", 1}, {"COM3", 1}});
    TRegisterSim& com1 = Line(1);
    TRegisterSim& com3 = Line(3);
    auto form = std::make_unique<TFormWithPosServer>();
    form->RunFormCreated();
    ASSERT_EQ(ProgramState.ThreadServerPos, &form->PosServer);
    ASSERT_TRUE(form->Ports[0] && form->Ports[2]);

    // Nobody serves the main thread now: both threads stop inside the call
    // that turns their lamp on, before they answer.
    for (TRegisterSim* sim : {&com1, &com3}) {
        sim->SetIdleHook({});
        sim->Send(TRegisterSim::PollData());
    }
    EXPECT_FALSE(com1.ReadAnswer(1000));
    EXPECT_FALSE(com3.ReadAnswer(0));

    TShutdownObserver observer(*form);
    ProgramState.MainWindow = &observer;
    form.reset();
    ProgramState.MainWindow = nullptr;

    // The waiting calls ran while the end went on: after the DDE service
    // had stopped taking executes and the registry was gone, before the POS
    // server and the lamps.
    EXPECT_EQ(observer.Calls, 2);
    // Then each port handed its register the "*I" it had queued; as the
    // registers polled no more, their lamps went off while the end waited
    // for their silence.
    EXPECT_EQ(observer.OffCalls, 2);
    EXPECT_EQ(AnswerData(com1), "*I");
    EXPECT_EQ(AnswerData(com3), "*I");
    EXPECT_FALSE(observer.DdeStillTaking);
    EXPECT_FALSE(observer.RegistryStillOpen);
    EXPECT_FALSE(observer.PosServerGone);
    EXPECT_FALSE(observer.LampsGone);
    EXPECT_EQ(MainForm, nullptr);
    EXPECT_EQ(ProgramState.ThreadServerPos, nullptr);
    std::string trace = ReadWholeFile(ProgramDir + "/DDEDebug.txt");
    EXPECT_NE(trace.find("** Program end\r\n"), std::string::npos);
    EXPECT_EQ(trace.size(), trace.find("** Program end\r\n") + 16);
}

} // namespace
