// Tarvolo as a program: the single-instance rule between processes, an
// instance with a suffix beside the first, the termination signals that
// run the whole shutdown, and the commands that a normal end still hands
// the register.

#include "FormMainFixture.h"

#include "platform/dde/DdeClientConv.h"
#include "platform/loop/MessageLoop.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/RunLoop.h"
#include "tools/RegisterSim.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace {

constexpr int kWaitMs = 30000;

class FormMainProcess : public TFormMainEnvironment
{
  protected:
    void SetUp() override
    {
        TFormMainEnvironment::SetUp();
        const std::string folder = TestToolsFolder();
        if (!QFile::exists(QString::fromStdString(folder + "/tarvolo")))
            GTEST_SKIP() << "no tarvolo program in " << folder;
        Program = QString::fromStdString(folder + "/tarvolo");
    }

    void TearDown() override { Children.KillAll(); }

    QProcess& Launch(const QStringList& arguments,
                     QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel)
    {
        return Children.Launch(Program, arguments, ProgramDir, channels);
    }

    // Waits, running the loop, until done() holds or the time is up.
    static bool WaitFor(const std::function<bool()>& done)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > kWaitMs)
                return false;
            platform::ProcessMessagesWait(20);
        }
        return true;
    }

    static bool ServiceUp(const std::string& service)
    {
        platform::TDdeClientConv client;
        client.SetTimeoutMs(kWaitMs);
        if (!client.SetLink(service, service))
            return false;
        client.CloseLink();
        return true;
    }

    bool BoxShown(const std::string& ansiText)
    {
        for (const TLoggedBox& box : Boxes())
            if (box.Text == Utf8(ansiText))
                return true;
        return false;
    }

    static int EndAndWait(QProcess& process, int signal)
    {
        kill(static_cast<pid_t>(process.processId()), signal);
        EXPECT_TRUE(process.waitForFinished(kWaitMs));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        return process.exitCode();
    }

    // A register at a slow pace of its own, on a line of this process: it
    // polls, keeps what it is handed and lets some time pass before the next
    // poll, until the program has ended. The commands, in order.
    static std::vector<std::string> TakeCommandsUntilEnded(TRegisterSim& sim, QProcess& program)
    {
        constexpr int kPaceMs = 200;
        constexpr int kAnswerWaitMs = 3000;
        std::vector<std::string> commands;
        QElapsedTimer total;
        total.start();
        while (program.state() != QProcess::NotRunning && total.elapsed() < kWaitMs) {
            const std::string answer = PolledData(sim, kAnswerWaitMs);
            if (!answer.empty() && answer != "(none)")
                commands.push_back(answer);
            QElapsedTimer pace;
            pace.start();
            while (pace.elapsed() < kPaceMs)
                platform::ProcessMessagesWait(static_cast<int>(kPaceMs - pace.elapsed()));
        }
        return commands;
    }

    // The program runs with a register on COM1 as its fiscal printer, the
    // trace on; the register has taken the first command.
    QProcess&
    LaunchWithRegister(std::unique_ptr<TRegisterSim>& sim,
                       QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel)
    {
        sim = RegisterOn(1, false);
        EXPECT_TRUE(sim);
        Preset(ProgramState.SettingsKey, {{"FiscalPrinterCom", 1}});
        QProcess& program = Launch({"/DDEDEBUG"}, channels);
        EXPECT_TRUE(WaitFor([] { return ServiceUp("Orvlink95"); }));
        if (sim) {
            EXPECT_EQ(PolledData(*sim, kWaitMs), "*I");
        }
        return program;
    }

    // One conversation, each text as one execute, each taken; and its
    // disconnect answered as taken, also when the program is ending.
    static void SendExecutes(const std::vector<std::string>& texts)
    {
        platform::TDdeClientConv client;
        client.SetTimeoutMs(kWaitMs);
        ASSERT_TRUE(client.SetLink("Orvlink95", "Orvlink95"));
        for (const std::string& text : texts)
            EXPECT_TRUE(client.ExecuteMacro(text, true)) << text;
        EXPECT_TRUE(client.CloseLinkAnswered()) << client.LastError();
        EXPECT_EQ(client.DisconnectAnswer(), std::optional<uint16_t>(0x8000));
    }

    QString Program;
    TChildProcesses Children{kWaitMs};
};

TEST_F(FormMainProcess, SecondInstanceShowsTheBoxAndEndsWhileASuffixedOneRunsBeside)
{
    QProcess& first = Launch({});
    ASSERT_TRUE(WaitFor([] { return ServiceUp("Orvlink95"); }));

    QProcess& second = Launch({});
    ASSERT_TRUE(second.waitForFinished(kWaitMs));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    std::vector<TLoggedBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Caption, "Tarvolo");
    EXPECT_EQ(boxes[0].Text, Utf8(kSecondInstanceText));
    EXPECT_EQ(boxes[0].Icon, "error");
    EXPECT_EQ(boxes[0].Buttons, "ok");

    // "/#2" is another instance: its own key and title. Its default service
    // name is taken by the first one, which it says, and it runs on.
    QProcess& beside = Launch({"/#2"});
    ASSERT_TRUE(WaitFor([&] { return BoxShown(kDdeErrorText); }));
    boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].Caption, "Tarvolo#2");
    EXPECT_EQ(beside.state(), QProcess::Running);
    platform::TRegistry registry;
    registry.SetRootKey(platform::RootKey::LocalMachine);
    EXPECT_TRUE(registry.OpenKey("Software\\Orvel Brana\\Tarvolo#2", false));

    EXPECT_EQ(EndAndWait(beside, SIGTERM), 0);
    EXPECT_EQ(EndAndWait(first, SIGTERM), 0);
    // Once the first has ended, its name is free again.
    QProcess& again = Launch({});
    ASSERT_TRUE(WaitFor([] { return ServiceUp("Orvlink95"); }));
    EXPECT_EQ(EndAndWait(again, SIGTERM), 0);
    EXPECT_EQ(Boxes().size(), 2u);
}

TEST_F(FormMainProcess, AModelStoredAsTextIsNamedInABoxAndTheProgramRuns)
{
    // As an install script writes it.
    PresetString(ProgramState.SettingsKey, "VELUNA", "1");
    QProcess& tarvolo = Launch({});
    ASSERT_TRUE(WaitFor([] { return ServiceUp("Orvlink95"); }));
    const std::vector<TLoggedBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Caption, "Tarvolo");
    EXPECT_EQ(boxes[0].Icon, "warning");
    EXPECT_NE(boxes[0].Text.find("\n\n\"VELUNA\" (numero): 0"), std::string::npos) << boxes[0].Text;
    EXPECT_EQ(ReadSetting("VELUNA"), 0);
    EXPECT_EQ(EndAndWait(tarvolo, SIGTERM), 0);
}

TEST_F(FormMainProcess, TerminationSignalsRunTheWholeShutdown)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        std::remove((ProgramDir + "/DDEDebug.txt").c_str());
        auto sim = RegisterOn(1, false);
        ASSERT_TRUE(sim);
        Preset(ProgramState.SettingsKey, {{"FiscalPrinterCom", 1}});

        QProcess& program = Launch({"/DDEDEBUG"});
        ASSERT_TRUE(WaitFor([] { return ServiceUp("Orvlink95"); }));
        // The port is open and answers the register.
        const std::string answer = PolledData(*sim, kWaitMs);
        ASSERT_NE(answer, "(none)");
        EXPECT_EQ(answer, "*I");
        // Its next poll shows that it read that one: nothing is left for
        // the end to hand over.
        EXPECT_EQ(PolledData(*sim, kWaitMs), "");

        EXPECT_EQ(EndAndWait(program, signal), 0) << signal;
        std::string trace = ReadWholeFile(ProgramDir + "/DDEDebug.txt");
        EXPECT_NE(trace.find("** Program start\r\n"), std::string::npos) << signal;
        EXPECT_NE(trace.find("** Program end\r\n"), std::string::npos) << signal;
        EXPECT_FALSE(ServiceUp("Orvlink95")) << signal;
        EXPECT_TRUE(Boxes().empty()) << signal;
    }
}

TEST_F(FormMainProcess, ANormalEndHandsTheRegisterWhatItTookFirst)
{
    const std::vector<std::string> receipt = {"*S2A", "*S1,50@C$PANE$C1B", "*SQ", "*SQK"};
    struct Case
    {
        const char* name;
        std::vector<std::string> executes;
        int signal; // 0: the execute's QUIT ends the program
    };
    const Case cases[] = {
        {"QUIT in the receipt's execute", {"[PLU,PANE,1.50,1,2][SBT][CASH][QUIT]"}, 0},
        {"QUIT in the next execute", {"[PLU,PANE,1.50,1,2][SBT][CASH]", "[QUIT]"}, 0},
        {"SIGTERM", {"[PLU,PANE,1.50,1,2]", "[SBT][CASH]"}, SIGTERM},
        {"SIGINT", {"[PLU,PANE,1.50,1,2][SBT][CASH]"}, SIGINT},
        {"SIGHUP", {"[PLU,PANE,1.50,1,2][SBT][CASH]"}, SIGHUP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TRegisterSim> sim;
        QProcess& program = LaunchWithRegister(sim);
        ASSERT_TRUE(sim);
        // The conversation ends once the end has begun (the service takes
        // no new one): its disconnect is still answered, so the
        // application does not send the receipt again.
        platform::TDdeClientConv client;
        client.SetTimeoutMs(kWaitMs);
        ASSERT_TRUE(client.SetLink("Orvlink95", "Orvlink95"));
        for (const std::string& text : c.executes)
            EXPECT_TRUE(client.ExecuteMacro(text, true)) << text;
        if (c.signal != 0)
            kill(static_cast<pid_t>(program.processId()), c.signal);
        ASSERT_TRUE(WaitFor([] { return !ServiceUp("Orvlink95"); }));
        EXPECT_TRUE(client.CloseLinkAnswered()) << client.LastError();
        EXPECT_EQ(client.DisconnectAnswer(), std::optional<uint16_t>(0x8000));
        EXPECT_EQ(TakeCommandsUntilEnded(*sim, program), receipt);
        ASSERT_EQ(program.state(), QProcess::NotRunning);
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        EXPECT_TRUE(Boxes().empty());
    }
}

// A register of a slow pace on a thread of its own: it polls every paceMs
// and keeps the commands it is handed, until stopped, or until it has taken
// takeAtMost of them (then it polls no more, as one switched off).
class TPacedRegister
{
  public:
    TPacedRegister(TRegisterSim& sim, int paceMs, std::size_t takeAtMost = SIZE_MAX)
        : Thread([this, &sim, paceMs, takeAtMost] {
              while (!Stopping) {
                  if (Count() >= takeAtMost)
                      break;
                  const std::string answer = PolledData(sim, 3000);
                  if (!answer.empty() && answer != "(none)") {
                      std::lock_guard<std::mutex> lock(Mutex);
                      Taken.push_back(answer);
                  }
                  LastPoll = std::chrono::steady_clock::now();
                  std::this_thread::sleep_for(std::chrono::milliseconds(paceMs));
              }
              Polling = false;
          })
    {
    }
    ~TPacedRegister() { Stop(); }

    void Stop()
    {
        Stopping = true;
        if (Thread.joinable())
            Thread.join();
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        return Taken.size();
    }
    std::vector<std::string> Commands()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        return Taken;
    }
    bool StillPolling() const { return Polling; }
    std::chrono::steady_clock::time_point LastPollTime() const { return LastPoll; }

  private:
    std::mutex Mutex;
    std::vector<std::string> Taken;
    std::atomic<bool> Stopping{false};
    std::atomic<bool> Polling{true};
    std::atomic<std::chrono::steady_clock::time_point> LastPoll{std::chrono::steady_clock::now()};
    std::thread Thread;
};

TEST_F(FormMainProcess, ANormalEndGoesOnWhileTheRegisterTakesAndAnswersWhatComesMeanwhileBusy)
{
    // Longer than the end's 10 seconds at this pace: the receipts that were
    // being printed are printed whole, none cut inside a group (a quantity
    // prefix sent without its line would count for the next receipt).
    constexpr int kReceipts = 6;
    constexpr int kPaceMs = 700;
    std::unique_ptr<TRegisterSim> sim;
    QProcess& program = LaunchWithRegister(sim);
    ASSERT_TRUE(sim);
    std::vector<std::string> expected;
    for (int i = 0; i < kReceipts; ++i) {
        SendExecutes({"[PLU,PANE,1.50,1,2][CASH]"});
        expected.insert(expected.end(), {"*S2A", "*S1,50@C$PANE$C1B", "*SQK"});
    }
    platform::TDdeClientConv open;
    open.SetTimeoutMs(kWaitMs);
    ASSERT_TRUE(open.SetLink("Orvlink95", "Orvlink95"));

    TPacedRegister paced(*sim, kPaceMs);
    kill(static_cast<pid_t>(program.processId()), SIGTERM);
    // The end has begun once the service takes no new conversation; an
    // execute of one open before is then answered busy, to be sent again
    // to the next start, and its disconnect is answered.
    ASSERT_TRUE(WaitFor([] { return !ServiceUp("Orvlink95"); }));
    EXPECT_FALSE(open.ExecuteMacro("[PLU,LATTE,0.90,1,1][CASH]", true));
    EXPECT_EQ(open.Acknowledgements(), std::vector<uint16_t>{0x4000});
    EXPECT_TRUE(open.CloseLinkAnswered()) << open.LastError();

    ASSERT_TRUE(program.waitForFinished(kLoadedMachineWaitMs));
    paced.Stop();
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(paced.Commands(), expected);
}

TEST_F(FormMainProcess, ARegisterThatStopsTakingEndsTheEndAfterItsSilenceWithTheRestOnStderr)
{
    std::unique_ptr<TRegisterSim> sim;
    QProcess& program = LaunchWithRegister(sim, QProcess::SeparateChannels);
    ASSERT_TRUE(sim);
    SendExecutes({"[PLU,PANE,1.50,1,2][SBT][CASH]"});
    kill(static_cast<pid_t>(program.processId()), SIGTERM);
    // The register takes two commands during the end, then polls no more:
    // 10 seconds after its last poll the end gives it up.
    TPacedRegister paced(*sim, 200, 2);
    ASSERT_TRUE(program.waitForFinished(kLoadedMachineWaitMs));
    const auto ended = std::chrono::steady_clock::now();
    EXPECT_FALSE(paced.StillPolling());
    EXPECT_GE(ended - paced.LastPollTime(), std::chrono::seconds(10));
    paced.Stop();
    EXPECT_EQ(paced.Commands(), (std::vector<std::string>{"*S2A", "*S1,50@C$PANE$C1B"}));
    EXPECT_EQ(program.exitCode(), 0);
    // What it did not take is not lost without a word: the commands as it
    // would have had them, the one it was handed last first, since it was
    // not seen to read it.
    const std::string stderrText = program.readAllStandardError().toStdString();
    EXPECT_NE(stderrText.find("Tarvolo: ATTENZIONE: la cassa su COM1 non ha preso 3 comandi:\n"
                              "*S1,50@C$PANE$C1B\n*SQ\n*SQK\n"),
              std::string::npos)
        << stderrText;
    std::string trace = ReadWholeFile(ProgramDir + "/DDEDebug.txt");
    EXPECT_NE(trace.find("** Program end\r\n"), std::string::npos);
}

} // namespace
