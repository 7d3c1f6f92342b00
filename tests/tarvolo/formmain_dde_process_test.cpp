// The road of a fiscal receipt between processes: an application (the
// dde-execute tool) sends bracketed commands to Tarvolo's DDE service, the
// port thread hands them to the register on a pseudo-terminal. The answer
// of each execute: taken, busy (the same again later) or never to be taken.
// And the QUIT command ending the real program, or not, without a fiscal
// printer.

#include "FormMainFixture.h"

#include "platform/dde/DdeClientConv.h"
#include "platform/dde/DdeSocket.h"
#include "platform/dde/DdeWire.h"
#include "platform/thread/Thread.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/RunLoop.h"
#include "tools/RegisterSim.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/socket.h>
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

    // One conversation, each text as one execute: their answers.
    static std::vector<uint16_t> Answers(const std::vector<std::string>& texts)
    {
        platform::TDdeClientConv client;
        client.SetTimeoutMs(kWaitMs);
        if (!client.SetLink("Orvlink95", "Orvlink95")) {
            ADD_FAILURE() << client.LastError();
            return {};
        }
        for (const std::string& text : texts)
            client.ExecuteMacro(text, true);
        client.CloseLink();
        return client.Acknowledgements();
    }

    // One conversation whose executes carry each payload byte for byte, as
    // an application that hands over a whole buffer does (bytes behind the
    // text's NUL included): their answers.
    static std::vector<uint16_t> RawAnswers(const std::vector<std::string>& payloads)
    {
        std::vector<uint16_t> answers;
        const int fd = platform::ConnectDdeSocket(
            platform::DdeSocketPath(platform::DdeSocketFolderPath(), "Orvlink95"));
        if (fd < 0) {
            ADD_FAILURE() << "no connection to the service";
            return answers;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        const timeval wait{kWaitMs / 1000, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        platform::DdeMessageReader reader;
        const auto send = [fd](char type, std::string_view payload) {
            const std::string bytes = platform::EncodeDdeMessage(type, payload);
            return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                   static_cast<ssize_t>(bytes.size());
        };
        const auto answer = [fd, &reader]() -> std::optional<uint16_t> {
            platform::DdeMessage message;
            while (reader.Next(message) != platform::DdeMessageReader::Result::Message) {
                char buffer[64];
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    return std::nullopt;
                reader.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
            }
            return platform::DecodeDdeAck(message);
        };
        if (send(platform::kDdeConnect, "Orvlink95") && answer() == uint16_t{0x8000}) {
            for (const std::string& payload : payloads) {
                const std::optional<uint16_t> ack =
                    send(platform::kDdeExecute, payload) ? answer() : std::nullopt;
                if (!ack)
                    break;
                answers.push_back(*ack);
            }
            send(platform::kDdeDisconnect, {});
            answer();
        } else {
            ADD_FAILURE() << "the service did not take the conversation";
        }
        platform::CloseDdeFd(fd);
        return answers;
    }

    // The real program, its service up; null (the test skipped) without it.
    QProcess* LaunchTarvolo()
    {
        if (Program("tarvolo").empty())
            return nullptr;
        QProcess* tarvolo = &Launch(Program("tarvolo"), {});
        EXPECT_TRUE(WaitFor([] { return ServiceUp(); }, kWaitMs));
        return tarvolo;
    }

    // The same with a register on COM1 as its fiscal printer, which has
    // taken the first command and shown that it read it.
    QProcess* LaunchWithRegister(std::unique_ptr<TRegisterSim>& sim)
    {
        sim = RegisterOn(1, false);
        if (!sim)
            return nullptr;
        Preset(ProgramState.SettingsKey, {{"FiscalPrinterCom", 1}});
        QProcess* tarvolo = LaunchTarvolo();
        if (tarvolo) {
            EXPECT_EQ(PolledData(*sim, kWaitMs), "*I");
            EXPECT_EQ(PolledData(*sim, kWaitMs), "");
        }
        return tarvolo;
    }

    static void EndTarvolo(QProcess& tarvolo)
    {
        kill(static_cast<pid_t>(tarvolo.processId()), SIGTERM);
        ASSERT_TRUE(Finished(tarvolo));
        EXPECT_EQ(tarvolo.exitCode(), 0);
    }

    std::string Tools;
    TChildProcesses Children{kWaitMs};
};

constexpr uint16_t kTaken = 0x8000;
constexpr uint16_t kBusy = 0x4000;
constexpr uint16_t kNotTaken = 0;
using A = std::vector<uint16_t>;

// Groups that queue three commands each ("*SjA", "*SkK", "*Si").
std::string EndsOfDay(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "[EOD]";
    return text;
}

TEST_F(FormMainDdeProcess, WhatCanNeverBeTakenAsItStandsIsAnsweredNotTakenAndQueuesNothing)
{
    std::unique_ptr<TRegisterSim> sim;
    QProcess* tarvolo = LaunchWithRegister(sim);
    if (!tarvolo)
        GTEST_SKIP() << "no tarvolo in " << Tools;
    ASSERT_TRUE(sim);

    // Never to be taken as they stand: a command no frame carries, a group
    // over 499 characters, a text that goes on behind the 1024 bytes that
    // are read (here a payment cut there would pay 12,00). Nothing of them
    // is queued, and each has its box.
    const std::string cutPayment = std::string(1024 - 9, ' ') + "[CASH,12.345]";
    EXPECT_EQ(Answers({"[SBT][FREECMD,*" + std::string(60, 'Z') + "]",
                       "[DRW][TXT1," + std::string(500, 'A') + "]", cutPayment,
                       "[DRW]" + std::string(1020, ' ')}),
              (A{kNotTaken, kNotTaken, kNotTaken, kNotTaken}));
    // Within the bytes that are read, the last group may lack its "]".
    EXPECT_EQ(Answers({std::string(1024 - 8, ' ') + "[CASH,12"}), A{kTaken});
    EXPECT_EQ(PolledData(*sim, kWaitMs), "*SQ12,00K");
    EXPECT_EQ(PolledData(*sim, kWaitMs), "");
    std::vector<TLoggedBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_NE(boxes[2].Text.find(Utf8("supera i 1024 byte")), std::string::npos) << boxes[2].Text;

    EndTarvolo(*tarvolo);
}

TEST_F(FormMainDdeProcess, WhatFollowsTheTextsNulIsNoPartOfIt)
{
    std::unique_ptr<TRegisterSim> sim;
    QProcess* tarvolo = LaunchWithRegister(sim);
    if (!tarvolo)
        GTEST_SKIP() << "no tarvolo in " << Tools;
    ASSERT_TRUE(sim);

    // A whole buffer handed over: the text ends at its NUL, within the 1024
    // bytes (also right at their end), and what lies behind it is none of
    // it, however long.
    const std::string behind = std::string(1, '\0') + std::string(2000, 'X');
    EXPECT_EQ(RawAnswers(
                  {"[CASH,12.50]" + behind, std::string(1024 - 12, ' ') + "[CASH,20.50]" + behind}),
              (A{kTaken, kTaken}));
    for (const char* expected : {"*SQ12,50K", "*SQ20,50K", ""})
        EXPECT_EQ(PolledData(*sim, kWaitMs), expected);
    EXPECT_TRUE(Boxes().empty());

    EndTarvolo(*tarvolo);
}

TEST_F(FormMainDdeProcess, AFullQueueAnswersBusyAndTakesTheSameExecuteOnceThereIsRoom)
{
    std::unique_ptr<TRegisterSim> sim;
    QProcess* tarvolo = LaunchWithRegister(sim);
    if (!tarvolo)
        GTEST_SKIP() << "no tarvolo in " << Tools;
    ASSERT_TRUE(sim);

    // The queue (1000 commands) lacks room for the second execute: busy,
    // and nothing of it is queued, however often it comes; one box says so.
    // Once the register has taken some, the same execute is taken whole.
    const std::string first = EndsOfDay(200) + "[SBT]";
    const std::string second = EndsOfDay(134) + "[CASH]";
    EXPECT_EQ(Answers({first, second, second}), (A{kTaken, kBusy, kBusy}));
    EXPECT_EQ(Boxes().size(), 1u);
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(PolledData(*sim, kWaitMs), (L{"*SjA", "*SkK", "*Si"}[i % 3]));
    EXPECT_EQ(Answers({second}), A{kTaken});
    L taken;
    for (std::string answer = PolledData(*sim, kWaitMs); !answer.empty() && answer != "(none)";
         answer = PolledData(*sim, kWaitMs))
        taken.push_back(answer);
    ASSERT_EQ(taken.size(), 3u * 198 + 1 + 3 * 134 + 1);
    EXPECT_EQ(taken[3 * 198], "*SQ");
    EXPECT_EQ(taken[3 * 198 + 1], "*SjA");
    EXPECT_EQ(taken.back(), "*SQK");
    EXPECT_EQ(Boxes().size(), 1u);

    EndTarvolo(*tarvolo);
}

TEST_F(FormMainDdeProcess, APortWhoseDeviceIsMissingAnswersBusyWithOneBox)
{
    MapPort(1, Root + "/no-such-device");
    Preset(ProgramState.SettingsKey, {{"FiscalPrinterCom", 1}});
    QProcess* tarvolo = LaunchTarvolo();
    if (!tarvolo)
        GTEST_SKIP() << "no tarvolo in " << Tools;
    // The box of the port that could not be opened, at start.
    ASSERT_EQ(Boxes().size(), 1u);

    // A relay keeps such receipts until the register is back; an execute
    // with no command for the register is taken as ever.
    EXPECT_EQ(Answers({"[PLU,PANE,1.50,1,2][CASH]", "[PLU,PANE,1.50,1,2][CASH]", "[XYZ]"}),
              (A{kBusy, kBusy, kTaken}));
    EXPECT_EQ(Answers({"[SBT]"}), A{kBusy});
    std::vector<TLoggedBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].Text.rfind(Utf8("ERRORE: la porta seriale COM1 del misuratore fiscale"), 0),
              0u)
        << boxes[1].Text;

    // Nothing was queued, so the end has nothing to give up.
    EndTarvolo(*tarvolo);
    EXPECT_EQ(tarvolo->readAllStandardError().toStdString().find("comandi:"), std::string::npos);
}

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
    // box names it, and the client hears that it was not taken.
    const std::string tooLong = "*" + std::string(60, 'Z');
    EXPECT_EQ(Answers({"[FREECMD," + tooLong + "][DRW]"}), A{kNotTaken});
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

    // The execute is acknowledged before the program goes, and so is the
    // conversation's disconnect, while the end runs.
    int exitCode = -1;
    EXPECT_EQ(Send({"[QUIT][DRW]"}, &exitCode), "ack 0x8000\n");
    EXPECT_EQ(exitCode, 0);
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

    // Nothing of it can be read as the settings stand: not taken.
    EXPECT_EQ(Answers({"[QUIT]"}), A{kNotTaken});
    // The service still answers after the execute, so the program runs on.
    EXPECT_TRUE(ServiceUp());
    EXPECT_EQ(tarvolo.state(), QProcess::Running);
    std::vector<TLoggedBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Caption, "Tarvolo");
    EXPECT_EQ(boxes[0].Text.rfind(Utf8("ERRORE: non \xE8 ancora stata dichiarato"), 0), 0u);

    EndTarvolo(tarvolo);
}

// The discount of VELUNA, which the register takes without added decimals,
// reaches it from the real program rounded to the cent like every amount.
TEST_F(FormMainDdeProcess, VelunaDiscountReachesTheRegisterRoundedToTheCent)
{
    if (Program("dde-execute").empty())
        GTEST_SKIP() << "no dde-execute in " << Tools;
    Preset(ProgramState.SettingsKey, {{"VELUNA", 1}});
    std::unique_ptr<TRegisterSim> sim;
    QProcess* tarvolo = LaunchWithRegister(sim);
    if (!tarvolo)
        GTEST_SKIP() << "no tarvolo in " << Tools;
    ASSERT_TRUE(sim);

    int exitCode = -1;
    EXPECT_EQ(Send({"[SCP2,1.999][SCP2,5][SCP2,2.5][SCP2,10.005]"}, &exitCode), "ack 0x8000\n");
    EXPECT_EQ(exitCode, 0);
    for (const char* expected : {"*S2,00H", "*S5H", "*S2,5H", "*S10,01H", ""})
        EXPECT_EQ(PolledData(*sim, kWaitMs), expected);
    EXPECT_TRUE(Boxes().empty());

    EndTarvolo(*tarvolo);
}

} // namespace
