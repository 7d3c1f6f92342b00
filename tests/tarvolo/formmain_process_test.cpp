// Tarvolo as a program: the single-instance rule between processes, an
// instance with a suffix beside the first, the termination signals that
// run the whole shutdown, and the commands that a normal end still hands
// the register.

#include "FormMainFixture.h"

#include "platform/dde/DdeClientConv.h"
#include "platform/loop/MessageLoop.h"
#include "tests/support/ChildProcesses.h"
#include "tools/RegisterSim.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <csignal>
#include <functional>
#include <memory>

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

    QProcess& Launch(const QStringList& arguments)
    {
        return Children.Launch(Program, arguments, ProgramDir, QProcess::ForwardedErrorChannel);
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
    QProcess& LaunchWithRegister(std::unique_ptr<TRegisterSim>& sim)
    {
        sim = RegisterOn(1, false);
        EXPECT_TRUE(sim);
        Preset(ProgramState.SettingsKey, {{"FiscalPrinterCom", 1}});
        QProcess& program = Launch({"/DDEDEBUG"});
        EXPECT_TRUE(WaitFor([] { return ServiceUp("Orvlink95"); }));
        if (sim) {
            EXPECT_EQ(PolledData(*sim, kWaitMs), "*I");
        }
        return program;
    }

    static void SendExecute(const std::string& text)
    {
        platform::TDdeClientConv client;
        client.SetTimeoutMs(kWaitMs);
        ASSERT_TRUE(client.SetLink("Orvlink95", "Orvlink95"));
        EXPECT_TRUE(client.ExecuteMacro(text, true));
        client.CloseLink();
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
        {"QUIT in an execute of its own", {"[PLU,PANE,1.50,1,2][SBT][CASH]", "[QUIT]"}, 0},
        {"SIGTERM", {"[PLU,PANE,1.50,1,2]", "[SBT][CASH]"}, SIGTERM},
        {"SIGINT", {"[PLU,PANE,1.50,1,2][SBT][CASH]"}, SIGINT},
        {"SIGHUP", {"[PLU,PANE,1.50,1,2][SBT][CASH]"}, SIGHUP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TRegisterSim> sim;
        QProcess& program = LaunchWithRegister(sim);
        ASSERT_TRUE(sim);
        for (const std::string& text : c.executes)
            SendExecute(text);
        if (c.signal != 0)
            kill(static_cast<pid_t>(program.processId()), c.signal);
        EXPECT_EQ(TakeCommandsUntilEnded(*sim, program), receipt);
        ASSERT_EQ(program.state(), QProcess::NotRunning);
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        EXPECT_TRUE(Boxes().empty());
    }
}

TEST_F(FormMainProcess, ARegisterThatDoesNotAnswerDoesNotHoldTheEnd)
{
    std::unique_ptr<TRegisterSim> sim;
    QProcess& program = LaunchWithRegister(sim);
    ASSERT_TRUE(sim);
    SendExecute("[PLU,PANE,1.50,1,2][SBT][CASH]");
    // The register polls no more: the end gives up on it once its lamp has
    // gone off, and the receipt is not printed.
    EXPECT_EQ(EndAndWait(program, SIGTERM), 0);
    std::string trace = ReadWholeFile(ProgramDir + "/DDEDebug.txt");
    EXPECT_NE(trace.find("** Program end\r\n"), std::string::npos);
}

} // namespace
