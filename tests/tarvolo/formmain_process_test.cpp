// Tarvolo as a program: the single-instance rule between processes, an
// instance with a suffix beside the first, and the termination signals that
// run the whole shutdown.

#include "FormMainFixture.h"

#include "platform/dde/DdeClientConv.h"
#include "platform/loop/MessageLoop.h"
#include "tests/support/RegisterSim.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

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
        // The programs are built into bin/ beside the tests' folder.
        const char* tools = std::getenv("TEST_TOOLS_DIR");
        std::string folder = tools && *tools
                                 ? std::string(tools)
                                 : QCoreApplication::applicationDirPath().toStdString() + "/../bin";
        if (!QFile::exists(QString::fromStdString(folder + "/tarvolo")))
            GTEST_SKIP() << "no tarvolo program in " << folder;
        Program = QString::fromStdString(folder + "/tarvolo");
    }

    void TearDown() override
    {
        for (auto& process : Processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(kWaitMs);
            }
        }
    }

    QProcess& Launch(const QStringList& arguments)
    {
        auto process = std::make_unique<QProcess>();
        process->setProgram(Program);
        process->setArguments(arguments);
        process->setWorkingDirectory(QString::fromStdString(ProgramDir));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start();
        EXPECT_TRUE(process->waitForStarted(kWaitMs));
        Processes.push_back(std::move(process));
        return *Processes.back();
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
    std::vector<std::unique_ptr<QProcess>> Processes;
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

TEST_F(FormMainProcess, TerminationSignalsRunTheWholeShutdown)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        std::remove((ProgramDir + "/DDEDebug.txt").c_str());
        std::string slave;
        std::string error;
        auto sim = TRegisterSim::CreatePty(slave, true, error);
        ASSERT_TRUE(sim) << error;
        {
            platform::TRegistry registry;
            registry.SetRootKey(platform::RootKey::LocalMachine);
            ASSERT_TRUE(registry.OpenKey("Hardware\\DeviceMap\\SerialComm", true));
            registry.WriteString("COM1", slave);
        }
        Preset(ProgramState.SettingsKey, {{"FiscalPrinterCom", 1}});

        QProcess& program = Launch({"/DDEDEBUG"});
        ASSERT_TRUE(WaitFor([] { return ServiceUp("Orvlink95"); }));
        // The port is open and answers the register.
        sim->Send(TRegisterSim::PollData());
        auto answer = sim->ReadAnswer(kWaitMs);
        ASSERT_TRUE(answer);
        uint8_t data[TFrame::kMaxBytes];
        int n = 0;
        int seq = 0;
        answer->DecodeFrame(data, n, seq);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), n), "*I");

        EXPECT_EQ(EndAndWait(program, signal), 0) << signal;
        std::string trace = ReadWholeFile(ProgramDir + "/DDEDebug.txt");
        EXPECT_NE(trace.find("** Program start\r\n"), std::string::npos) << signal;
        EXPECT_NE(trace.find("** Program end\r\n"), std::string::npos) << signal;
        EXPECT_FALSE(ServiceUp("Orvlink95")) << signal;
        EXPECT_TRUE(Boxes().empty()) << signal;
    }
}

} // namespace
