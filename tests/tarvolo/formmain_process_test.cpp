// Tarvolo as a program: the single-instance rule between processes, an
// instance with a suffix beside the first, and the termination signals that
// run the whole shutdown.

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

} // namespace
