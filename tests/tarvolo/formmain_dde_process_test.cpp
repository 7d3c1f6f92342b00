// The road of a fiscal receipt between processes: an application (the
// dde-execute tool) sends bracketed commands to Tarvolo's DDE service, the
// port thread hands them to the register on a pseudo-terminal. And the QUIT
// command ending the real program, or not, without a fiscal printer.

#include "FormMainFixture.h"

#include "platform/dde/DdeClientConv.h"
#include "platform/thread/Thread.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/RunLoop.h"
#include "tools/RegisterSim.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWaitMs = 30000;
using L = std::vector<std::string>;

class FormMainDdeProcess : public TFormMainWithRegister
{
  protected:
    void SetUp() override
    {
        TFormMainWithRegister::SetUp();
        Tools = TestToolsFolder();
    }

    void TearDown() override
    {
        Children.KillAll();
        TFormMainWithRegister::TearDown();
    }

    // The path of a program of bin/; the test is skipped without it.
    std::string Program(const std::string& name)
    {
        const std::string path = Tools + "/" + name;
        if (!QFile::exists(QString::fromStdString(path)))
            return {};
        return path;
    }

    QProcess& Launch(const std::string& program, const QStringList& arguments)
    {
        return Children.Launch(QString::fromStdString(program), arguments, ProgramDir);
    }

    // Waits for a child, running the loop: the service may be in this process.
    static bool Finished(QProcess& process)
    {
        return WaitFor([&process] { return process.state() == QProcess::NotRunning; }, kWaitMs);
    }

    // dde-execute with each text as one execute; what it printed.
    std::string Send(const std::vector<std::string>& texts, int* exitCode = nullptr)
    {
        QStringList arguments{"Orvlink95", "Orvlink95"};
        for (const std::string& text : texts)
            arguments << QString::fromLatin1(text.data(), static_cast<int>(text.size()));
        QProcess& tool = Launch(Program("dde-execute"), arguments);
        EXPECT_TRUE(Finished(tool));
        if (exitCode)
            *exitCode = tool.exitCode();
        return tool.readAllStandardOutput().toStdString();
    }

    static bool ServiceUp()
    {
        platform::TDdeClientConv client;
        client.SetTimeoutMs(kWaitMs);
        if (!client.SetLink("Orvlink95", "Orvlink95"))
            return false;
        client.CloseLink();
        return true;
    }

    // The answers to the register's polls up to the first empty one; a poll
    // left unanswered ends the list as "(none)".
    L PolledUntilEmpty(int limit = 100)
    {
        L answers;
        for (int i = 0; i < limit; ++i) {
            std::string answer = PolledData(*Sim, kWaitMs);
            if (answer == "(none)") {
                answers.push_back(answer);
                break;
            }
            if (answer.empty())
                break;
            answers.push_back(answer);
        }
        return answers;
    }

    std::string Tools;
    TChildProcesses Children{kWaitMs};
};

TEST_F(FormMainDdeProcess, WholeReceiptFromAnotherProcessReachesTheRegisterInOrder)
{
    if (Program("dde-execute").empty())
        GTEST_SKIP() << "no dde-execute in " << Tools;
    WithRegister();
    StartForm();

    int exitCode = -1;
    const std::string printed = Send({"[PLU,Pane,1.50,1,2][PLU,Latte,0.90,2,1]",
                                      "[REP,4,3.20][SCP1,0.40]", "[SBT]", "[CASH,10]"},
                                     &exitCode);
    EXPECT_EQ(printed, "ack 0x8000\nack 0x8000\nack 0x8000\nack 0x8000\n");
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(PolledUntilEmpty(), (L{"*I", "*S2A", "*S1,50@C$PANE$C1B", "*S0,90@C$LATTE$C2B",
                                     "*S3,20@4B", "*S0,40I", "*SQ", "*SQ10,00K"}));

    // A command the port cannot take: nothing of its execute is queued, the
    // box names it, and the client still hears that the execute was
    // accepted.
    const std::string tooLong = "*" + std::string(60, 'Z');
    EXPECT_EQ(Send({"[FREECMD," + tooLong + "][DRW]"}, &exitCode), "ack 0x8000\n");
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(PolledUntilEmpty(), L{});
    std::vector<TLoggedBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].Text.find("\n" + tooLong.substr(0, 60) + "...: "), std::string::npos)
        << boxes[0].Text;
}

TEST_F(FormMainDdeProcess, QuitEndsTheProgramThroughItsWholeShutdown)
{
    if (Program("dde-execute").empty() || Program("tarvolo").empty())
        GTEST_SKIP() << "no tarvolo or dde-execute in " << Tools;
    WithRegister();
    QProcess& tarvolo = Launch(Program("tarvolo"), {"/DDEDEBUG"});
    ASSERT_TRUE(WaitFor([] { return ServiceUp(); }, kWaitMs));

    // The execute is acknowledged before the program goes; the tool then
    // finds the conversation ended by the service, which is what QUIT does.
    EXPECT_EQ(Send({"[QUIT][DRW]"}), "ack 0x8000\n");
    ASSERT_TRUE(Finished(tarvolo));
    EXPECT_EQ(tarvolo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tarvolo.exitCode(), 0);
    const std::string trace = ReadWholeFile(ProgramDir + "/DDEDebug.txt");
    EXPECT_NE(trace.find("->[QUIT][DRW]\r\n"), std::string::npos) << trace;
    EXPECT_EQ(trace.size() - trace.rfind("** Program end\r\n"), 16u) << trace;
    EXPECT_FALSE(ServiceUp());
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(FormMainDdeProcess, WithoutAFiscalPrinterQuitShowsTheBoxAndTheProgramRunsOn)
{
    if (Program("dde-execute").empty() || Program("tarvolo").empty())
        GTEST_SKIP() << "no tarvolo or dde-execute in " << Tools;
    QProcess& tarvolo = Launch(Program("tarvolo"), {});
    ASSERT_TRUE(WaitFor([] { return ServiceUp(); }, kWaitMs));

    EXPECT_EQ(Send({"[QUIT]"}), "ack 0x8000\n");
    // The service still answers after the execute, so the program runs on.
    EXPECT_TRUE(ServiceUp());
    EXPECT_EQ(tarvolo.state(), QProcess::Running);
    std::vector<TLoggedBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Caption, "Tarvolo");
    EXPECT_EQ(boxes[0].Text.rfind(Utf8("ERRORE: non \xE8 ancora stata dichiarato"), 0), 0u);

    kill(static_cast<pid_t>(tarvolo.processId()), SIGTERM);
    ASSERT_TRUE(Finished(tarvolo));
    EXPECT_EQ(tarvolo.exitCode(), 0);
}

// The discount of VELUNA, which the register takes without added decimals,
// reaches it from the real program rounded to the cent like every amount.
TEST_F(FormMainDdeProcess, VelunaDiscountReachesTheRegisterRoundedToTheCent)
{
    if (Program("dde-execute").empty() || Program("tarvolo").empty())
        GTEST_SKIP() << "no tarvolo or dde-execute in " << Tools;
    WithRegister({{"VELUNA", 1}});
    QProcess& tarvolo = Launch(Program("tarvolo"), {});
    ASSERT_TRUE(WaitFor([] { return ServiceUp(); }, kWaitMs));

    int exitCode = -1;
    EXPECT_EQ(Send({"[SCP2,1.999][SCP2,5][SCP2,2.5][SCP2,10.005]"}, &exitCode), "ack 0x8000\n");
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(PolledUntilEmpty(), (L{"*I", "*S2,00H", "*S5H", "*S2,5H", "*S10,01H"}));
    EXPECT_TRUE(Boxes().empty());

    kill(static_cast<pid_t>(tarvolo.processId()), SIGTERM);
    ASSERT_TRUE(Finished(tarvolo));
    EXPECT_EQ(tarvolo.exitCode(), 0);
}

} // namespace
