// The real portavo program in a child process: its own settings store, DDE
// folder and lock folder; curl and ftplib as its clients. And the whole
// road on one host: an upload reaches Tarvolo (another child process) over
// DDE, and the register behind Tarvolo's fiscal-printer port (a
// pseudo-terminal) gets the receipt command by command.
#include "platform/dde/DdeClientConv.h"
#include "platform/dde/DdeSocket.h"
#include "platform/registry/Registry.h"
#include "platform/text/Ansi.h"
#include "portavo/DeliveryRecord.h"
#include "portavo/LoginSettings.h"
#include "portavo/MainUnit.h"
#include "portavo/ThreadSerializeFileToSend.h"
#include "tests/portavo/PortavoFolders.h"
#include "tests/support/BoxLog.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/PrivateFolders.h"
#include "tests/support/RegisterAnswers.h"
#include "tests/support/RelayClient.h"
#include "tests/support/RunLoop.h"
#include "tests/support/TestDdeService.h"
#include "tests/support/TestTools.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using L = std::vector<std::string>;
constexpr int kWaitMs = 30000;

std::string NotSentBox(const std::string& folder, int count)
{
    return "Nella directory temporanea \"" + folder + "\" " +
           (count == 1 ? std::string("resta 1 file ricevuto")
                       : "restano " + std::to_string(count) + " file ricevuti") +
           " da un'esecuzione precedente e non " + (count == 1 ? "inviato" : "inviati") +
           " al DDE server (Tarvolo).\nNon verranno inviati: se necessario, inviare di nuovo gli "
           "scontrini.";
}

const std::string kTarvoloAwayBox = platform::AnsiToUtf8(
    std::string("Impossibile stabilire una connessione con il DDE server (Tarvolo).\n") +
    Portavo::TMainForm::kFilesWaitText);

// A client that stores 200 lines that name it (PLU,<mark>,1,1,1) through a
// passive data connection and then leaves in one of these ways:
//   kill-in-data        killed (SIGKILL) after a part of its data, its last
//                       line cut; the system ends both connections
//   kill-before-reply   its data ended in order, then killed before it
//                       could read the reply
//   kill-after-reply    killed once it has read the "226", before QUIT
//   close-after-reply   closes its control connection after the "226",
//                       without QUIT
//   silent              reads the "226", then stays connected and silent
//                       until a line comes on its standard input
// It prints each reply it read.
const char* const kLeavingClientScript = R"PY(
import ftplib, os, signal, socket, sys
port, mode, mark = int(sys.argv[1]), sys.argv[2], sys.argv[3]
f = ftplib.FTP()
f.connect('127.0.0.1', port, timeout=20)
f.login('anonymous', 'x')
host, dport = f.makepasv()
d = socket.create_connection((host, dport), timeout=20)
f.putcmd('STOR scontr.txt')
print(f.getresp(), flush=True)
line = ('PLU,%s,1,1,1\r\n' % mark).encode()
if mode == 'kill-in-data':
    d.sendall(line * 120 + line[:9])
    os.kill(os.getpid(), signal.SIGKILL)
d.sendall(line * 200)
d.close()
if mode == 'kill-before-reply':
    os.kill(os.getpid(), signal.SIGKILL)
print(f.getresp(), flush=True)
if mode == 'kill-after-reply':
    os.kill(os.getpid(), signal.SIGKILL)
if mode == 'silent':
    sys.stdin.readline()
f.close()
)PY";

class PortavoProcess : public TPortavoFolders
{
  protected:
    void SetUp() override { SetUpProgramSettings(); }

    void TearDown() override
    {
        Children.KillAll();
        Dde.Stop();
    }

    bool Have(const std::string& name) const
    {
        return QFile::exists(QString::fromStdString(Tools + "/" + name));
    }

    QProcess& Launch(const std::string& name, const QStringList& arguments = {})
    {
        return Children.Launch(QString::fromStdString(Tools + "/" + name), arguments, ProgramDir);
    }

    QProcess& StartPortavo()
    {
        QProcess& portavo = Launch("portavo");
        EXPECT_TRUE(WaitFor([&] { return LoopbackListening(Port); }, kWaitMs));
        return portavo;
    }

    static bool Finished(QProcess& process)
    {
        return WaitFor([&process] { return process.state() == QProcess::NotRunning; }, kWaitMs);
    }

    L RunClient(const std::vector<std::string>& arguments)
    {
        return RunRelayClient(Client, Port, arguments);
    }

    bool NothingWaiting() const { return std::filesystem::is_empty(TmpDir); }

    // The received files waiting in the temporary folder, by name.
    L ReceivedFiles() const
    {
        L names;
        for (const auto& entry : std::filesystem::directory_iterator(TmpDir))
            if (entry.path().extension() == ".TMP")
                names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The stage the record of the received file whose lines hold mark
    // says; false while there is no such file with a record.
    bool StageOf(const std::string& mark, DeliveryRecord::TStage& stage) const
    {
        for (const std::string& path : ReceivedFiles()) {
            DeliveryRecord::TRecord record(path);
            if (ReadWholeFile(path).find(mark) != std::string::npos && record.Read()) {
                stage = record.Stage();
                return true;
            }
        }
        return false;
    }

    // The client that stays connected and silent after its "226", once it
    // has read it; its lines name it by mark.
    QProcess& LaunchSilentClient(const std::string& mark)
    {
        QProcess& silent = Children.Launch(QString::fromStdString(Python3()),
                                           {"-c", kLeavingClientScript, QString::number(Port),
                                            "silent", QString::fromStdString(mark)},
                                           Root);
        EXPECT_TRUE(WaitFor(
            [&] {
                return silent.readAllStandardOutput().contains("226") ||
                       silent.state() != QProcess::Running;
            },
            kWaitMs));
        return silent;
    }

    // Every file delivered, nothing shown: the program ends.
    void EndDrained(QProcess& program)
    {
        EXPECT_TRUE(WaitFor([&] { return NothingWaiting(); }, kWaitMs));
        EXPECT_TRUE(ReadBoxLog(BoxLog).empty());
        Terminate(program);
    }

    void Terminate(QProcess& program)
    {
        kill(static_cast<pid_t>(program.processId()), SIGTERM);
        ASSERT_TRUE(Finished(program));
        EXPECT_EQ(program.exitCode(), 0);
    }

    TTestDdeService Dde;
    TChildProcesses Children{kWaitMs};
};

TEST_F(PortavoProcess, CurlUploadsInBothModesAreReplayedAndASignalEndsTheProgram)
{
    if (!Have("portavo"))
        GTEST_SKIP() << "no portavo in " << Tools;
    ASSERT_TRUE(Dde.Start("Orvlink95"));
    QProcess& portavo = StartPortavo();
    const std::string url = "ftp://127.0.0.1:" + std::to_string(Port) + "/scontr.txt";
    const std::string receipt = File("scontr.txt", "PLU,PROVA,1,1,1\r\nSBT\r\nCASH\r\n");
    std::string output;
    // Passive: EPSV is refused with 502 and curl falls back to PASV; active
    // likewise from EPRT to PORT.
    EXPECT_EQ(RunProgram("curl", {"-sS", "--user", "anonymous:x", "-T", receipt, url}, &output), 0)
        << output;
    EXPECT_EQ(
        RunProgram("curl",
                   {"-sS", "--ftp-port", "127.0.0.1", "--user", "anonymous:x", "-T", receipt, url},
                   &output),
        0)
        << output;
    // A refused login is curl's "login denied".
    EXPECT_EQ(RunProgram("curl", {"-sS", "--user", "Anonymous:x", "-T", receipt, url}, &output), 67)
        << output;
    ASSERT_TRUE(WaitFor([&] { return Dde.Disconnects() == 2; }, kWaitMs));
    EXPECT_EQ(Dde.Executes(),
              (L{"[PLU,PROVA,1,1,1]", "[SBT]", "[CASH]", "[PLU,PROVA,1,1,1]", "[SBT]", "[CASH]"}));
    EXPECT_TRUE(WaitFor([&] { return NothingWaiting(); }, kWaitMs));

    // A second instance shows its box and ends; the first runs on.
    QProcess& second = Launch("portavo");
    ASSERT_TRUE(Finished(second));
    EXPECT_EQ(second.exitCode(), 0);
    const std::vector<TLoggedBox> boxes = ReadBoxLog(BoxLog);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text,
              platform::AnsiToUtf8("\xC8 gi\xE0 attiva un'altra istanza del programma"));
    EXPECT_EQ(portavo.state(), QProcess::Running);

    kill(static_cast<pid_t>(portavo.processId()), SIGTERM);
    ASSERT_TRUE(Finished(portavo));
    EXPECT_EQ(portavo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(portavo.exitCode(), 0);
    EXPECT_FALSE(LoopbackListening(Port));
}

// Tarvolo hung: its service socket takes connections and nobody answers.
class THungDdeService
{
  public:
    ~THungDdeService()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            ::unlink(path_.c_str());
        }
    }

    bool Start(const std::string& name)
    {
        const std::string folder = platform::DdeSocketFolderPath();
        std::string error;
        if (!platform::CheckDdeSocketFolder(folder, true, error))
            return false;
        path_ = platform::DdeSocketPath(folder, name);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        return fd_ >= 0 &&
               ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               ::listen(fd_, 64) == 0;
    }

    // Whether a connection waits to be taken: a delivery has begun.
    bool Called() const
    {
        pollfd pending{fd_, POLLIN, 0};
        return ::poll(&pending, 1, 0) == 1 && (pending.revents & POLLIN) != 0;
    }

  private:
    std::string path_;
    int fd_ = -1;
};

TEST_F(PortavoProcess, ASignalWhileTarvoloHangsEndsTheProgramAndKeepsTheQueuedFiles)
{
    if (!Have("portavo"))
        GTEST_SKIP() << "no portavo in " << Tools;
    THungDdeService hung;
    ASSERT_TRUE(hung.Start("Orvlink95"));
    QProcess& portavo = StartPortavo();
    L files;
    for (int i = 0; i < 4; ++i)
        files.push_back(File("f" + std::to_string(i), "F" + std::to_string(i) + "\r\n"));
    L arguments{"upload", "passive"};
    arguments.insert(arguments.end(), files.begin(), files.end());
    // Answered while the first delivery waits for Tarvolo.
    EXPECT_EQ(RunClient(arguments), L(4, "226 File received ok"));
    // The delivery may begin after the answers, and a signal before it
    // ends the program with all four files queued and no wait at all.
    ASSERT_TRUE(WaitFor([&] { return hung.Called(); }, kWaitMs)) << "no delivery began";
    kill(static_cast<pid_t>(portavo.processId()), SIGTERM);
    // While the delivery under way waits, the program still serves, but
    // takes nothing more: its senders keep their lines.
    EXPECT_EQ(RunClient({"upload", "active", File("late1", "L1\r\n"), File("late2", "L2\r\n")}),
              L(2, "426 Connection closed; server closing, file not kept."));
    // The delivery under way gives up after its wait; the files behind it
    // are not tried, each with a wait of its own.
    EXPECT_TRUE(WaitFor([&] { return portavo.state() == QProcess::NotRunning; },
                        Portavo::TMainForm::kDdeTimeoutMs * 3 / 2));
    ASSERT_TRUE(Finished(portavo));
    EXPECT_EQ(portavo.exitCode(), 0);
    // Kept, with their records, for the owner's eyes only.
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(TmpDir)) {
        kept += entry.path().extension() == ".TMP";
        EXPECT_EQ(entry.status().permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << entry.path();
    }
    EXPECT_EQ(kept, 4);
    const std::vector<TLoggedBox> boxes = ReadBoxLog(BoxLog);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, kTarvoloAwayBox);
}

TEST_F(PortavoProcess, AMissingTemporaryFolderIsNamedAsTheClientKnowsIt)
{
    if (!Have("portavo"))
        GTEST_SKIP() << "no portavo in " << Tools;
    PresetString(LoginSettings::kSettingsKey, "TmpDirectory", Root + "/missing");
    StartPortavo();
    EXPECT_EQ(RunClient({"upload", "passive", File("a.txt", "CASH\r\n")}),
              L{"426 Connection closed; Cannot create temporary file in \"C:\\\": No such file or "
                "directory."});
}

TEST_F(PortavoProcess, AnUploadWhoseClientIsKilledMidLineIsNotDelivered)
{
    if (!Have("portavo"))
        GTEST_SKIP() << "no portavo in " << Tools;
    ASSERT_TRUE(Dde.Start("Orvlink95"));
    QProcess& portavo = StartPortavo();
    const pid_t server = static_cast<pid_t>(portavo.processId());
    QProcess& client =
        Children.Launch(QString::fromStdString(Python3()),
                        {QString::fromStdString(Client), QString::number(Port), "killed"}, Root);
    while (!client.canReadLine() && client.waitForReadyRead(kWaitMs)) {
    }
    EXPECT_EQ(client.readLine().toStdString(), "150 Opening data connection for scontr.txt.\n");
    // Both of the killed client's connections have ended by the time Portavo
    // looks at either, in whatever order the system closed them.
    ASSERT_EQ(kill(server, SIGSTOP), 0);
    client.write("go\n");
    ASSERT_TRUE(client.waitForFinished(kWaitMs));
    EXPECT_EQ(client.exitStatus(), QProcess::CrashExit);
    ASSERT_EQ(kill(server, SIGCONT), 0);
    // The sender sends its lines again; only they reach Tarvolo.
    EXPECT_EQ(RunClient({"upload", "active", File("again.txt", "CASH\r\n")}),
              L{"226 File received ok"});
    ASSERT_TRUE(WaitFor(
        [&] { return !Dde.Executes().empty() && Dde.Executes().back() == "[CASH]"; }, kWaitMs));
    EXPECT_EQ(Dde.Executes(), L{"[CASH]"});
    EXPECT_TRUE(WaitFor([&] { return NothingWaiting(); }, kWaitMs));
}

TEST_F(PortavoProcess, OnlyAClientThatCouldReadTheReplyHasItsFileDelivered)
{
    if (!Have("portavo"))
        GTEST_SKIP() << "no portavo in " << Tools;
    ASSERT_TRUE(Dde.Start("Orvlink95"));
    StartPortavo();
    const std::string started = "150 Opening data connection for scontr.txt.\n";
    const std::string answered = started + "226 File received ok\n";
    struct Row
    {
        const char* Mode;
        int Runs;
        bool Delivered;
        // What the client printed before its end.
        std::string Printed;
    };
    // The kill rows run again and again against the same Portavo: the
    // order in which the system ends a killed client's two connections, and
    // when Portavo looks at them, differ from run to run.
    const Row rows[] = {
        {"kill-in-data", 20, false, started},
        {"kill-before-reply", 20, false, started},
        {"kill-after-reply", 20, true, answered},
        {"close-after-reply", 2, true, answered},
    };
    L delivered;
    L kept;
    for (const Row& row : rows) {
        for (int run = 0; run < row.Runs; ++run) {
            const std::string mark = std::string(row.Mode) + std::to_string(run);
            std::string output;
            const int code = RunProgram(
                Python3(), {"-c", kLeavingClientScript, std::to_string(Port), row.Mode, mark},
                &output);
            EXPECT_EQ(output, row.Printed) << mark;
            EXPECT_EQ(code, row.Mode[0] == 'k' ? -1 : 0) << mark;
            (row.Delivered ? delivered : kept).push_back(mark);
        }
    }
    // A silent client: delivered while it is still connected.
    QProcess& silent = Children.Launch(
        QString::fromStdString(Python3()),
        {"-c", kLeavingClientScript, QString::number(Port), "silent", "silent"}, Root);
    delivered.push_back("silent");
    EXPECT_TRUE(
        WaitFor([&] { return Dde.Disconnects() >= static_cast<int>(delivered.size()); }, kWaitMs))
        << Dde.Disconnects() << " of " << delivered.size();
    EXPECT_EQ(silent.state(), QProcess::Running);
    silent.write("\n");
    ASSERT_TRUE(silent.waitForFinished(kWaitMs));
    EXPECT_EQ(silent.readAllStandardOutput().toStdString(), answered);
    EXPECT_TRUE(WaitFor([&] { return NothingWaiting(); }, kWaitMs));

    // Each delivered file whole and once, in one conversation; nothing of
    // the others, no part of a line.
    std::map<std::string, int> lines;
    L cut;
    for (const std::string& execute : Dde.Executes()) {
        const std::size_t comma = execute.find(',', 5);
        const std::string mark =
            comma == std::string::npos ? std::string() : execute.substr(5, comma - 5);
        if (execute == "[PLU," + mark + ",1,1,1]")
            ++lines[mark];
        else
            cut.push_back(execute);
    }
    EXPECT_EQ(cut, L{});
    for (const std::string& mark : delivered)
        EXPECT_EQ(lines[mark], 200) << mark;
    for (const std::string& mark : kept)
        EXPECT_EQ(lines.count(mark), 0u) << mark << ": " << lines[mark] << " lines delivered";
    EXPECT_EQ(Dde.Disconnects(), static_cast<int>(delivered.size()));
    EXPECT_TRUE(ReadBoxLog(BoxLog).empty());
}

// Tarvolo away while receipts come, Portavo stopped and started again
// meanwhile: once Tarvolo answers, each receipt reaches it once, whole and
// in the order it was answered, the one uploaded after the restart last.
TEST_F(PortavoProcess, ReceiptsThatFindTarvoloAwayGoOnceAndInOrderWhenItIsBackAlsoAfterARestart)
{
    if (!Have("portavo"))
        GTEST_SKIP() << "no portavo in " << Tools;
    QProcess& first = StartPortavo();
    EXPECT_EQ(RunClient({"upload", "active", File("a.txt", "PLU,A,1,1,1\r\nCASH\r\n"),
                         File("b.txt", "PLU,B,1,1,1\r\nCASH\r\n")}),
              L(2, "226 File received ok"));
    ASSERT_TRUE(WaitFor([&] { return !ReadBoxLog(BoxLog).empty(); }, kWaitMs));
    Terminate(first);
    ASSERT_EQ(ReceivedFiles().size(), 2u);
    QProcess& again = StartPortavo();
    EXPECT_EQ(RunClient({"upload", "passive", File("c.txt", "PLU,C,1,1,1\r\nCASH\r\n")}),
              L{"226 File received ok"});
    // This run too has found Tarvolo away before it comes; the next try
    // finds it.
    ASSERT_TRUE(WaitFor([&] { return ReadBoxLog(BoxLog).size() == 2; }, kWaitMs));
    ASSERT_TRUE(Dde.Start("Orvlink95"));
    ASSERT_TRUE(WaitFor([&] { return Dde.Disconnects() == 3; },
                        TThreadSerializeFileToSend::kRetryMs + kWaitMs));
    EXPECT_EQ(Dde.Executes(),
              (L{"[PLU,A,1,1,1]", "[CASH]", "[PLU,B,1,1,1]", "[CASH]", "[PLU,C,1,1,1]", "[CASH]"}));
    EXPECT_TRUE(WaitFor([&] { return NothingWaiting(); }, kWaitMs));
    // Each run told once that the files wait; no file named.
    EXPECT_EQ(ReadBoxLog(BoxLog).size(), 2u);
    for (const TLoggedBox& box : ReadBoxLog(BoxLog))
        EXPECT_EQ(box.Text, kTarvoloAwayBox);
    Terminate(again);
}

// Two clients: the first reads its "226" and stays silent, the second
// quits at once, and Portavo is killed before the first's silence has
// lasted its second. The second's client dropped its lines: the next start
// delivers it, and names only the first.
TEST_F(PortavoProcess, AfterAKillAnUploadWithItsEvidenceIsDeliveredThoughItWaitedBehindAnother)
{
    if (!Have("portavo"))
        GTEST_SKIP() << "no portavo in " << Tools;
    ASSERT_TRUE(Dde.Start("Orvlink95"));
    // The kill must land inside the first's second of silence: on a busy
    // machine it may miss, and the round is run again.
    bool landed = false;
    for (int round = 0; round < 5 && !landed; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (const std::string& path : ReceivedFiles()) {
            std::filesystem::remove(path);
            std::filesystem::remove(DeliveryRecord::PathFor(path));
        }
        Dde.Log.clear();
        QProcess& portavo = StartPortavo();
        const std::string mark = "SILENT" + std::to_string(round);
        QProcess& silent = LaunchSilentClient(mark);
        EXPECT_EQ(RunClient({"upload", "active", File("second.txt", "PLU,SECONDO,1,1,1\r\n")}),
                  L{"226 File received ok"});
        DeliveryRecord::TStage stage = DeliveryRecord::TStage::Waiting;
        ASSERT_TRUE(WaitFor(
            [&] { return StageOf("SECONDO", stage) && stage != DeliveryRecord::TStage::Waiting; },
            kWaitMs));
        ASSERT_EQ(kill(static_cast<pid_t>(portavo.processId()), SIGKILL), 0);
        ASSERT_TRUE(Finished(portavo));
        silent.write("\n");
        EXPECT_TRUE(silent.waitForFinished(kWaitMs));
        DeliveryRecord::TStage first = DeliveryRecord::TStage::Delivered;
        landed = StageOf(mark, first) && first == DeliveryRecord::TStage::Waiting;
        if (!landed)
            continue;
        const std::size_t boxes = ReadBoxLog(BoxLog).size();
        Dde.Log.clear();
        QProcess& again = StartPortavo();
        ASSERT_TRUE(WaitFor([&] { return Dde.Disconnects() == 1; }, kWaitMs));
        EXPECT_EQ(Dde.Executes(), L{"[PLU,SECONDO,1,1,1]"});
        ASSERT_TRUE(WaitFor([&] { return ReadBoxLog(BoxLog).size() == boxes + 1; }, kWaitMs));
        EXPECT_EQ(ReadBoxLog(BoxLog).back().Text, NotSentBox(TmpDir, 1));
        ASSERT_TRUE(WaitFor([&] { return ReceivedFiles().size() == 1; }, kWaitMs));
        EXPECT_NE(ReadWholeFile(ReceivedFiles()[0]).find(mark), std::string::npos);
        Terminate(again);
    }
    EXPECT_TRUE(landed) << "the second's verdict never came before the first's";
}

// A termination signal after a "226" and before its client's QUIT: the
// end waits for the client's silence, and the next start delivers the file
// without naming it.
TEST_F(PortavoProcess, ASignalBetweenTheReplyAndTheClientsQuitKeepsTheFileForTheNextStart)
{
    if (!Have("portavo"))
        GTEST_SKIP() << "no portavo in " << Tools;
    ASSERT_TRUE(Dde.Start("Orvlink95"));
    // Should the client's silence have lasted its second before the
    // signal, the delivery of this run is held busy and the next start goes
    // on all the same: the file is delivered only there.
    Dde.Answer = [](const std::string&) { return platform::DDE_FBUSY; };
    QProcess& portavo = StartPortavo();
    QProcess& silent = LaunchSilentClient("QUIET");
    Terminate(portavo);
    silent.write("\n");
    EXPECT_TRUE(silent.waitForFinished(kWaitMs));
    ASSERT_EQ(ReceivedFiles().size(), 1u);
    DeliveryRecord::TStage stage = DeliveryRecord::TStage::Waiting;
    EXPECT_TRUE(StageOf("QUIET", stage));
    EXPECT_EQ(stage, DeliveryRecord::TStage::Accepted);
    Dde.Answer = nullptr;
    Dde.Log.clear();
    QProcess& again = StartPortavo();
    ASSERT_TRUE(WaitFor([&] { return Dde.Disconnects() == 1; }, kWaitMs));
    EXPECT_EQ(Dde.Executes(), L(200, "[PLU,QUIET,1,1,1]"));
    EndDrained(again);
}

// A Tarvolo that answers each line busy a few times before it takes it,
// the first one until another client has logged in meanwhile.
TEST_F(PortavoProcess, LinesAnsweredBusyGoAgainUntilTakenEachOnceAndInOrder)
{
    if (!Have("portavo"))
        GTEST_SKIP() << "no portavo in " << Tools;
    ASSERT_TRUE(Dde.Start("Orvlink95"));
    std::map<std::string, int> busy;
    bool served = false;
    Dde.Answer = [&](const std::string& data) {
        ++busy[data];
        if (data == "[PLU,A,1,1,1]")
            return served ? platform::DDE_FACK : platform::DDE_FBUSY;
        return busy[data] <= 2 ? platform::DDE_FBUSY : platform::DDE_FACK;
    };
    QProcess& portavo = StartPortavo();
    EXPECT_EQ(RunClient({"upload", "active",
                         File("a.txt", "PLU,A,1,1,1\r\nPLU,B,1,1,1\r\nSBT\r\nCASH\r\n")}),
              L{"226 File received ok"});
    ASSERT_TRUE(WaitFor([&] { return busy["[PLU,A,1,1,1]"] >= 2; }, kWaitMs));
    // The server serves while the line waits.
    const L login = RunClient({"login", "anonymous", "x"});
    ASSERT_FALSE(login.empty());
    EXPECT_EQ(login.back(), "230 User anonymous logged in.");
    served = true;
    ASSERT_TRUE(WaitFor([&] { return Dde.Disconnects() == 1; }, kWaitMs));
    EXPECT_EQ(Dde.Executes(), (L{"[PLU,A,1,1,1]", "[PLU,B,1,1,1]", "[SBT]", "[CASH]"}));
    EXPECT_EQ(Dde.Log.size(), 2u + busy["[PLU,A,1,1,1]"] + 3 * 3);
    EndDrained(portavo);
}

// More files left for delivery than the worker's queue holds: every one
// goes, in the order answered, before an upload of this run.
TEST_F(PortavoProcess, MoreLeftFilesThanTheQueueHoldsAreAllDeliveredBeforeANewUpload)
{
    if (!Have("portavo"))
        GTEST_SKIP() << "no portavo in " << Tools;
    const int left = TThreadSerializeFileToSend::kQueueCapacity + 5;
    L expected;
    for (int i = 0; i < left; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "tmp/FTP%04X.TMP", i + 1);
        const std::string path = File(name, "PLU,L" + std::to_string(i) + ",1,1,1\r\n");
        DeliveryRecord::TRecord record(path);
        record.Answered(static_cast<std::uint64_t>(i + 1));
        record.Accepted();
        expected.push_back("[PLU,L" + std::to_string(i) + ",1,1,1]");
    }
    ASSERT_TRUE(Dde.Start("Orvlink95"));
    QProcess& portavo = StartPortavo();
    // Once fewer than the queue's capacity wait, an upload is taken.
    ASSERT_TRUE(WaitFor([&] { return Dde.Disconnects() >= 10; }, kWaitMs));
    EXPECT_EQ(RunClient({"upload", "active", File("new.txt", "PLU,NUOVO,1,1,1\r\n")}),
              L{"226 File received ok"});
    expected.push_back("[PLU,NUOVO,1,1,1]");
    ASSERT_TRUE(WaitFor([&] { return Dde.Disconnects() == left + 1; }, kWaitMs))
        << Dde.Disconnects();
    EXPECT_EQ(Dde.Executes(), expected);
    EndDrained(portavo);
}

// Portavo killed (SIGKILL) in the middle of a delivery, at the moment the
// service's log shows, then started again: each receipt reaches Tarvolo
// once and whole, the next one after it, and nothing is left to name.
TEST_F(PortavoProcess, AfterAKillDuringADeliveryEachReceiptReachesTarvoloOnceAndWhole)
{
    if (!Have("portavo"))
        GTEST_SKIP() << "no portavo in " << Tools;
    ASSERT_TRUE(Dde.Start("Orvlink95"));
    const L first{"[PLU,ALFA,1,1,1]", "[SBT]", "[CASH]"};
    const L next{"[PLU,BETA,1,1,1]", "[SBT]", "[CASH]"};
    struct Row
    {
        const char* Point;
        // The entry of the log at which Portavo is killed.
        std::string At;
        // That entry is taken back: the kill came before it went out.
        bool TakenBack;
        // Tries until the kill lands before Portavo's next step.
        int Tries;
    };
    const Row rows[] = {
        // In OpenLink: accepted, no line sent.
        {"accepted, no line sent", "connect Orvlink95", false, 1},
        // Each line waits for its acknowledgement, written down before the
        // next goes: the second line on its way means the first is noted.
        {"first line acknowledged", "[SBT]", true, 1},
        // Every line noted before the close; the removal follows it, and
        // the kill lands before it only now and then.
        {"last line acknowledged, file not yet removed", "disconnect", false, 60},
    };
    for (const Row& row : rows) {
        int landed = 0;
        int tries = 0;
        for (int attempt = 0; attempt < row.Tries && landed == 0; ++attempt) {
            ++tries;
            SCOPED_TRACE(std::string(row.Point) + ", try " + std::to_string(attempt));
            Dde.Log.clear();
            QProcess& portavo = StartPortavo();
            const pid_t pid = static_cast<pid_t>(portavo.processId());
            bool killed = false;
            Dde.OnLog = [&](const std::string& entry) {
                if (killed || entry != row.At)
                    return;
                killed = true;
                ::kill(pid, SIGKILL);
                if (row.TakenBack)
                    Dde.Log.pop_back();
            };
            EXPECT_EQ(RunClient({"upload", "active",
                                 File("first.txt", "PLU,ALFA,1,1,1\r\nSBT\r\nCASH\r\n")}),
                      L{"226 File received ok"});
            ASSERT_TRUE(Finished(portavo));
            Dde.OnLog = nullptr;
            ASSERT_TRUE(killed);
            int left = 0;
            for (const auto& entry : std::filesystem::directory_iterator(TmpDir))
                left += entry.path().extension() == ".TMP";
            landed += left;

            const std::size_t boxes = ReadBoxLog(BoxLog).size();
            QProcess& again = StartPortavo();
            EXPECT_EQ(RunClient({"upload", "active",
                                 File("next.txt", "PLU,BETA,1,1,1\r\nSBT\r\nCASH\r\n")}),
                      L{"226 File received ok"});
            ASSERT_TRUE(WaitFor(
                [&] { return Dde.Executes().size() >= 6 && Dde.Log.back() == "disconnect"; },
                kWaitMs))
                << Dde.Executes().size();
            L whole = first;
            whole.insert(whole.end(), next.begin(), next.end());
            EXPECT_EQ(Dde.Executes(), whole);
            EXPECT_TRUE(WaitFor([&] { return NothingWaiting(); }, kWaitMs));
            EXPECT_EQ(ReadBoxLog(BoxLog).size(), boxes);
            kill(static_cast<pid_t>(again.processId()), SIGTERM);
            ASSERT_TRUE(Finished(again));
        }
        EXPECT_EQ(landed, 1) << row.Point << ": the kill never came before the removal";
        std::cout << row.Point << ": " << tries << " tries\n";
    }
}

TEST_F(PortavoProcess, ReceiptsAnEarlierRunLeftAreNamedInOneBoxAndNotDelivered)
{
    if (!Have("portavo"))
        GTEST_SKIP() << "no portavo in " << Tools;
    ASSERT_TRUE(Dde.Start("Orvlink95"));
    // Two receipts of a run that ended before it could deliver them, and a
    // file that is none of Portavo's.
    File("tmp/FTP1A2B.TMP", "PLU,VECCHIO,1,1,1\r\n");
    File("tmp/FTPC3.TMP", "CASH\r\n");
    File("tmp/note.txt", "altro\r\n");
    StartPortavo();
    ASSERT_TRUE(WaitFor([&] { return !ReadBoxLog(BoxLog).empty(); }, kWaitMs));
    // The program serves meanwhile: a new upload is delivered, alone.
    EXPECT_EQ(RunClient({"upload", "active", File("new.txt", "SBT\r\n")}),
              L{"226 File received ok"});
    ASSERT_TRUE(WaitFor([&] { return Dde.Disconnects() == 1; }, kWaitMs));
    EXPECT_EQ(Dde.Executes(), L{"[SBT]"});
    const std::vector<TLoggedBox> boxes = ReadBoxLog(BoxLog);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text,
              "Nella directory temporanea \"" + TmpDir +
                  "\" restano 2 file ricevuti da un'esecuzione precedente e non inviati al DDE "
                  "server (Tarvolo).\nNon verranno inviati: se necessario, inviare di nuovo gli "
                  "scontrini.");
    EXPECT_EQ(boxes[0].Caption, "Server FTP for Tarvolo");
    EXPECT_EQ(boxes[0].Icon, "error");
    EXPECT_TRUE(WaitFor(
        [&] {
            return std::distance(std::filesystem::directory_iterator(TmpDir),
                                 std::filesystem::directory_iterator()) == 3;
        },
        kWaitMs));
    EXPECT_EQ(ReadWholeFile(TmpDir + "/FTP1A2B.TMP"), "PLU,VECCHIO,1,1,1\r\n");
    EXPECT_EQ(ReadWholeFile(TmpDir + "/FTPC3.TMP"), "CASH\r\n");
}

TEST_F(PortavoProcess, PasswordSetFromStandardInputIsTheOneAccepted)
{
    if (!Have("portavo"))
        GTEST_SKIP() << "no portavo in " << Tools;
    QProcess& setter = Launch("portavo", {"--set-user", "cassa", "--set-password"});
    setter.write("Una frase lunga\n");
    setter.closeWriteChannel();
    ASSERT_TRUE(Finished(setter));
    EXPECT_EQ(setter.exitCode(), 0) << setter.readAllStandardError().toStdString();
    const std::string store = ReadWholeFile(Root + "/registry/HKEY_LOCAL_MACHINE.reg");
    EXPECT_EQ(store.find("Una frase"), std::string::npos);
    EXPECT_NE(store.find("\"FTPPassword\"=\"pbkdf2-sha256$"), std::string::npos) << store;
    QProcess& empty = Launch("portavo", {"--set-password"});
    empty.closeWriteChannel();
    ASSERT_TRUE(Finished(empty));
    EXPECT_EQ(empty.exitCode(), 1);

    StartPortavo();
    const L lines = RunClient({"login", "cassa", "Una frase lunga", "cassa", "una frase lunga",
                               "Qelvarint", "Qelvarint"});
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[2], "230 User cassa logged in.");
    EXPECT_EQ(lines[5], "530 Login incorrect.");
    EXPECT_EQ(lines[8], "530 Login incorrect.");
}

// Three connections that each pipeline 70 USER/PASS pairs with a wrong
// password, and an honest client meanwhile: its login, SYST, TYPE and
// upload, each with the moment its reply came, beside every reply of the
// guessers with its moment, all in one Python process.
const char* const kGuessersScript = R"PY(
import ftplib, io, socket, sys, threading, time
port = int(sys.argv[1])
replies = [[] for _ in range(3)]
def read(s, into):
    data = b''
    try:
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
            while b'\r\n' in data:
                line, data = data.split(b'\r\n', 1)
                into.append((time.monotonic(), line.decode('latin-1')))
    except ConnectionResetError:
        # The guesser's unread commands make the close a reset.
        pass
    except OSError as e:
        into.append((time.monotonic(), 'error ' + str(e)))
    into.append((time.monotonic(), 'end'))
readers = []
for g in range(3):
    s = socket.create_connection(('127.0.0.1', port), timeout=60)
    s.sendall(b''.join(b'USER Qelvarint\r\nPASS sbagliata%d\r\n' % i for i in range(70)))
    t = threading.Thread(target=read, args=(s, replies[g]))
    t.start()
    readers.append(t)
f = ftplib.FTP()
f.connect('127.0.0.1', port, timeout=60)
honest = [f.login('anonymous', 'x'), f.sendcmd('SYST'), f.sendcmd('TYPE I'),
          f.storbinary('STOR scontr.txt', io.BytesIO(b'PLU,A,1,1,1\r\nCASH\r\n'))]
done = time.monotonic()
f.quit()
for t in readers:
    t.join()
for r in honest:
    print(r)
first530 = min(at for g in replies for at, line in g if line.startswith('530'))
print('honest first' if done < first530 else 'guessers first')
for g in replies:
    print(' '.join(line[:3] for at, line in g))
)PY";

TEST_F(PortavoProcess, GuessersOfAPasswordHoldOnlyThemselvesAndLoseTheirConnectionAtTheThird)
{
    if (!Have("portavo"))
        GTEST_SKIP() << "no portavo in " << Tools;
    ASSERT_TRUE(Dde.Start("Orvlink95"));
    QProcess& portavo = StartPortavo();
    std::string output;
    ASSERT_EQ(RunProgram(Python3(), {"-c", kGuessersScript, std::to_string(Port)}, &output), 0)
        << output;
    std::istringstream in(output);
    L lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 8u) << output;
    EXPECT_EQ(lines[0], "230 User anonymous logged in.");
    EXPECT_EQ(lines[1], "215 UNIX Type: L8");
    EXPECT_EQ(lines[2], "200 Type set to I.");
    EXPECT_EQ(lines[3], "226 File received ok");
    // Every refusal waits out its delay on its own connection: the honest
    // client had its upload acknowledged before any guesser heard a 530.
    EXPECT_EQ(lines[4], "honest first");
    // Three tries each, and the third refusal ends the connection: the 67
    // pairs that followed were never read.
    for (std::size_t g = 5; g < 8; ++g)
        EXPECT_EQ(lines[g], "220 331 530 331 530 331 530 end") << g;
    ASSERT_TRUE(WaitFor([&] { return Dde.Disconnects() == 1; }, kWaitMs));
    EXPECT_EQ(Dde.Executes(), (L{"[PLU,A,1,1,1]", "[CASH]"}));

    // A signal while logins wait for their checks and their refusals ends
    // the program as at any other time.
    std::vector<int> waiting;
    for (int i = 0; i < 3; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(Port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const std::string pairs = "USER Qelvarint\r\nPASS x\r\nUSER Qelvarint\r\nPASS y\r\n";
        ASSERT_EQ(::send(fd, pairs.data(), pairs.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(pairs.size()));
        waiting.push_back(fd);
    }
    kill(static_cast<pid_t>(portavo.processId()), SIGTERM);
    ASSERT_TRUE(Finished(portavo));
    EXPECT_EQ(portavo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(portavo.exitCode(), 0);
    for (int fd : waiting)
        ::close(fd);
}

TEST_F(PortavoProcess, APasswordThatCouldNeverLogInIsRefusedWhenSet)
{
    if (!Have("portavo"))
        GTEST_SKIP() << "no portavo in " << Tools;
    const std::string store = Root + "/registry/HKEY_LOCAL_MACHINE.reg";
    auto setPassword = [&](const std::string& input) {
        QProcess& setter = Launch("portavo", {"--set-password"});
        setter.write(input.data(), static_cast<qint64>(input.size()));
        setter.closeWriteChannel();
        EXPECT_TRUE(Finished(setter));
        return std::make_pair(setter.exitCode(), setter.readAllStandardError().toStdString());
    };
    // PASS removes the bytes 0 to 32 at either end and carries at most 250
    // bytes of password: none of these could ever be typed at a login.
    struct Case
    {
        std::string Input;
        const char* Says;
    };
    const Case refused[] = {
        {" pw \n", "begins or ends"},
        {"pw \n", "begins or ends"},
        {"\tpw\n", "begins or ends"},
        {"pw\x01\n", "begins or ends"},
        {" \r\n", "begins or ends"},
        {std::string(251, 'p') + "\n", "longer than 250 bytes"},
        {std::string(300, 'p') + "\n", "longer than 250 bytes"},
    };
    for (const Case& c : refused) {
        const auto [code, errors] = setPassword(c.Input);
        EXPECT_EQ(code, 1) << c.Input.size() << " bytes: " << errors;
        EXPECT_NE(errors.find(c.Says), std::string::npos) << errors;
        EXPECT_EQ(ReadWholeFile(store).find("FTPPassword"), std::string::npos);
    }
    // The longest that fits, with blanks inside, is written and logs in.
    const std::string longest = "a b" + std::string(247, 'x');
    const auto [code, errors] = setPassword(longest + "\r\n");
    ASSERT_EQ(code, 0) << errors;
    EXPECT_NE(ReadWholeFile(store).find("FTPPassword"), std::string::npos);
    StartPortavo();
    const L lines = RunClient({"login", "Qelvarint", longest});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "230 User Qelvarint logged in.");
}

TEST_F(PortavoProcess, UploadReachesTheRegisterThroughTarvolo)
{
    if (!Have("portavo") || !Have("tarvolo"))
        GTEST_SKIP() << "no portavo or tarvolo in " << Tools;
    // The register on COM1, Tarvolo's fiscal printer.
    std::string slave;
    std::string error;
    auto sim = TRegisterSim::CreatePty(slave, true, error);
    ASSERT_TRUE(sim) << error;
    PresetString("Hardware\\DeviceMap\\SerialComm", "COM1", slave);
    {
        platform::TRegistry registry;
        registry.SetRootKey(platform::RootKey::LocalMachine);
        ASSERT_TRUE(registry.OpenKey("Software\\Orvel Brana\\Tarvolo", true));
        registry.WriteInteger("FiscalPrinterCom", 1);
    }
    QProcess& tarvolo = Launch("tarvolo");
    ASSERT_TRUE(WaitFor(
        [] {
            platform::TDdeClientConv probe;
            if (!probe.SetLink("Orvlink95", "Orvlink95"))
                return false;
            probe.CloseLink();
            return true;
        },
        kWaitMs));
    StartPortavo();
    EXPECT_EQ(PolledData(*sim, kWaitMs), "*I");

    const std::string receipt =
        File("scontr.txt", "PLU,Pane,1.50,1,2\r\nPLU,Latte,0.90,2,1\r\nSBT\r\nCASH,10\r\n");
    EXPECT_EQ(RunClient({"upload", "active", receipt}), L{"226 File received ok"});
    // The register polls until the receipt's commands have come, one a poll.
    L commands;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (commands.size() < 5 && std::chrono::steady_clock::now() < end) {
        const std::string answer = PolledData(*sim, kWaitMs);
        ASSERT_NE(answer, "(none)");
        if (!answer.empty())
            commands.push_back(answer);
    }
    EXPECT_EQ(commands, (L{"*S2A", "*S1,50@C$PANE$C1B", "*S0,90@C$LATTE$C2B", "*SQ", "*SQ10,00K"}));
    EXPECT_TRUE(WaitFor([&] { return NothingWaiting(); }, kWaitMs));
    EXPECT_TRUE(ReadBoxLog(BoxLog).empty());
    kill(static_cast<pid_t>(tarvolo.processId()), SIGTERM);
    EXPECT_TRUE(Finished(tarvolo));
}

} // namespace
