// The real pontex program: started without a display in a folder of its
// own, driven by the dde-execute tool, uploading to the FTP server engine of
// this test, ended by signals; and its password writer.
#include "PontexFixture.h"

#include "pontex/StoredPassword.h"
#include "tests/support/ExternalFtpServers.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/TestDdeService.h"

#include <QStandardPaths>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>

namespace {

using L = std::vector<std::string>;

class PontexProcess : public TPontexEnvironment
{
  protected:
    void SetUp() override
    {
        TPontexEnvironment::SetUp();
        if (Tool("dde-execute").empty() || Tool("pontex").empty())
            GTEST_SKIP() << "no pontex or dde-execute in " << TestToolsFolder();
        Server.Server().OnAnswerToClient = [this](TFtpServer&, TFtpCtrlSocket&,
                                                  TFtpString& answer) {
            if (answer.str().rfind("226", 0) == 0) {
                Uploads.push_back(Server.ReadFile("scontr.txt"));
                std::filesystem::remove(Server.HostPath("scontr.txt"));
            }
        };
        Server.Server().OnAuthenticate = [this](TFtpServer&, TFtpCtrlSocket&,
                                                const TFtpString& user, const TFtpString& password,
                                                bool& authenticated) {
            Logins.push_back(user.str() + "/" + password.str());
            authenticated = true;
        };
    }

    // The program, once its DDE service is up.
    QProcess& StartPontex()
    {
        const std::string socket = Root + "/run/dde/orvlink95";
        std::filesystem::remove(socket);
        QProcess& pontex = Children.Launch(QString::fromStdString(Tool("pontex")), {}, WorkDir);
        EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(socket); }, kPontexWaitMs));
        return pontex;
    }

    static bool Finished(QProcess& process)
    {
        return WaitFor([&process] { return process.state() == QProcess::NotRunning; },
                       kPontexWaitMs);
    }

    static void Terminate(QProcess& process)
    {
        kill(static_cast<pid_t>(process.processId()), SIGTERM);
    }

    FtpTestServer Server;
    L Uploads;
    L Logins;
};

TEST_F(PontexProcess, RunsHeadlessUploadsEachConversationAndEndsOnASignal)
{
    UseServer(Server.Port());
    QProcess& pontex = StartPontex();
    EXPECT_EQ(Send({"[OPENSF][PLU,PROVA,1,1,1]", "[CASH]"}), "ack 0x8000\nack 0x8000\n");
    ASSERT_TRUE(WaitFor([&] { return Uploads.size() == 1; }, kPontexWaitMs));
    EXPECT_EQ(Uploads[0], "OPENSF\r\nPLU,PROVA,1,1,1\r\nCASH\r\n");
    EXPECT_EQ(Logins, L{"anonymous/Qelvarint"});
    EXPECT_EQ(Send({"[DRW]"}), "ack 0x8000\n");
    ASSERT_TRUE(WaitFor([&] { return Uploads.size() == 2; }, kPontexWaitMs));
    EXPECT_EQ(Uploads[1], "DRW\r\n");

    Terminate(pontex);
    ASSERT_TRUE(Finished(pontex));
    EXPECT_EQ(pontex.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(pontex.exitCode(), 0);
    EXPECT_FALSE(std::filesystem::exists(WorkDir + "/scontr.txt"));
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(PontexProcess, UploadsToPyftpdlib)
{
    ExternalFtpServer pyftpdlib(ExternalFtpServer::PyFtpdLib);
    if (!pyftpdlib.Ready())
        GTEST_SKIP() << "no pyftpdlib";
    UseServer(pyftpdlib.Port());
    QProcess& pontex = StartPontex();
    EXPECT_EQ(Send({"[OPENSF][PLU,PROVA,1,1,1][CASH]"}), "ack 0x8000\n");
    // The upload goes in text mode, which a server on this system stores
    // with its own line ends (the relay's engine keeps the bytes as sent).
    const std::string expected = "OPENSF\nPLU,PROVA,1,1,1\nCASH\n";
    const std::string stored = pyftpdlib.UploadFolder() + "/scontr.txt";
    // Until the upload has ended: its lines are then no longer kept.
    ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(KeptLinesFile()).empty(); }, kPontexWaitMs));
    EXPECT_EQ(ReadWholeFile(stored), expected);
    Terminate(pontex);
    ASSERT_TRUE(Finished(pontex));
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(PontexProcess, AcknowledgedLinesOutliveARestartAndGoFirst)
{
    // No server at first: the upload fails and the lines stay.
    Preset("FTPServerPort", "1");
    QProcess& first = StartPontex();
    EXPECT_EQ(Send({"[OPENSF][PLU,A,1,1,1]"}), "ack 0x8000\n");
    ASSERT_TRUE(WaitFor([&] { return !Boxes().empty(); }, kPontexWaitMs));
    EXPECT_EQ(Boxes()[0].Text.rfind("ERRORE: 500 ", 0), 0u) << Boxes()[0].Text;
    Terminate(first);
    ASSERT_TRUE(Finished(first));
    EXPECT_EQ(first.exitCode(), 0);

    UseServer(Server.Port());
    QProcess& second = StartPontex();
    EXPECT_EQ(Send({"[CASH]"}), "ack 0x8000\n");
    ASSERT_TRUE(WaitFor([&] { return Uploads.size() == 1; }, kPontexWaitMs));
    EXPECT_EQ(Uploads[0], "OPENSF\r\nPLU,A,1,1,1\r\nCASH\r\n");
    Terminate(second);
    ASSERT_TRUE(Finished(second));
    EXPECT_EQ(ReadWholeFile(KeptLinesFile()), "");
}

// A receipt whose conversation the program did not see end leaves no part
// behind: its client saw the conversation fail and sends it again. A receipt
// that had ended stays.
TEST_F(PontexProcess, ADeathBetweenTwoExecutesLeavesNoPartOfThatReceipt)
{
    // No server at first: the ended receipt is kept.
    Preset("FTPServerPort", "1");
    QProcess& first = StartPontex();
    EXPECT_EQ(Send({"[PLU,TENUTO,1,1,1]", "[CASH]"}), "ack 0x8000\nack 0x8000\n");
    ASSERT_TRUE(WaitFor([&] { return !Boxes().empty(); }, kPontexWaitMs));
    // The first part of a receipt is taken; the program dies before the
    // rest.
    platform::TDdeClientConv cut;
    cut.SetTimeoutMs(kPontexWaitMs);
    ASSERT_TRUE(cut.SetLink("Orvlink95", "Pontex"));
    ASSERT_TRUE(cut.ExecuteMacro("[PLU,PRIMA PARTE,1,1,1]", true));
    kill(static_cast<pid_t>(first.processId()), SIGKILL);
    ASSERT_TRUE(Finished(first));
    EXPECT_FALSE(cut.ExecuteMacro("[CASH]", true));

    UseServer(Server.Port());
    QProcess& second = StartPontex();
    EXPECT_EQ(Send({"[PLU,NUOVO,1,1,1]", "[CASH]"}), "ack 0x8000\nack 0x8000\n");
    ASSERT_TRUE(WaitFor([&] { return Uploads.size() == 1; }, kPontexWaitMs));
    EXPECT_EQ(Uploads[0], "PLU,TENUTO,1,1,1\r\nCASH\r\nPLU,NUOVO,1,1,1\r\nCASH\r\n");
    ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(KeptLinesFile()).empty(); }, kPontexWaitMs));
    Terminate(second);
    ASSERT_TRUE(Finished(second));
    EXPECT_EQ(Uploads.size(), 1u);
    EXPECT_EQ(Boxes().size(), 1u);
}

TEST_F(PontexProcess, ASignalDuringAnUploadEndsTheProgramAtOnceAndKeepsTheLines)
{
    // A server that never answers: the upload waits.
    TSilentServer silent;
    ASSERT_NE(silent.Port(), 0);
    UseServer(silent.Port());
    QProcess& pontex = StartPontex();
    EXPECT_EQ(Send({"[CASH]"}), "ack 0x8000\n");
    // The upload's connection waits in the backlog for its greeting.
    EXPECT_TRUE(WaitFor([&] { return silent.HasWaitingConnection(); }, kPontexWaitMs));
    Terminate(pontex);
    // Well before the client's 15 seconds.
    EXPECT_TRUE(WaitFor([&] { return pontex.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(pontex.exitCode(), 0);
    EXPECT_EQ(KeptForTheNextStart(), "CASH\r\n");
    // The end shows no upload error.
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(PontexProcess, ASecondInstanceShowsItsBoxAndEnds)
{
    UseServer(Server.Port());
    QProcess& first = StartPontex();
    QProcess& second = Children.Launch(QString::fromStdString(Tool("pontex")), {}, WorkDir);
    ASSERT_TRUE(Finished(second));
    EXPECT_EQ(second.exitCode(), 0);
    const std::vector<TLoggedBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, Utf8("\xC8 gi\xE0 attiva un'altra istanza del programma"));
    EXPECT_EQ(boxes[0].Caption, "Tarvolo - DDE -> FTP");
    EXPECT_EQ(first.state(), QProcess::Running);
    Terminate(first);
    ASSERT_TRUE(Finished(first));
}

TEST_F(PontexProcess, ThePasswordIsWrittenFromStandardInputAndSent)
{
    QProcess& writer =
        Children.Prepare(QString::fromStdString(Tool("pontex")), {"--set-ftp-password"}, WorkDir);
    writer.start();
    ASSERT_TRUE(writer.waitForStarted(kPontexWaitMs));
    writer.write("n\xE8w pass\r\n");
    writer.closeWriteChannel();
    ASSERT_TRUE(Finished(writer));
    EXPECT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
    const std::string stored = Stored("FTPPassword");
    EXPECT_EQ(stored.find("pass"), std::string::npos) << stored;
    EXPECT_EQ(DecodeStoredPassword(stored), "n\xE8w pass");

    // Nothing on standard input: nothing written.
    QProcess& empty =
        Children.Prepare(QString::fromStdString(Tool("pontex")), {"--set-ftp-password"}, WorkDir);
    empty.start();
    ASSERT_TRUE(empty.waitForStarted(kPontexWaitMs));
    empty.closeWriteChannel();
    ASSERT_TRUE(Finished(empty));
    EXPECT_EQ(empty.exitCode(), 1);
    EXPECT_EQ(Stored("FTPPassword"), stored);

    UseServer(Server.Port());
    QProcess& pontex = StartPontex();
    EXPECT_EQ(Send({"[CASH]"}), "ack 0x8000\n");
    ASSERT_TRUE(WaitFor([&] { return Uploads.size() == 1; }, kPontexWaitMs));
    EXPECT_EQ(Logins, L{"anonymous/n\xE8w pass"});
    Terminate(pontex);
    ASSERT_TRUE(Finished(pontex));
}

// Uploads to servers that misbehave at the end of a transfer: the lines
// count as uploaded only when the server holds the whole file, and go out
// once.

using Step = ScriptedFtpServer::Step;
using Data = ScriptedFtpServer::Data;

// One login and the data address, as Pontex's uploads begin.
std::vector<Step> Login()
{
    return {{"USER anonymous", "331 Password\r\n"},
            {"PASS Qelvarint", "230 In\r\n"},
            {"PORT *", "200 Ok\r\n"}};
}

// One upload's dialogue: the login, the data address, the STOR, and a
// QUIT answered with a close when the client gets that far.
std::vector<Step> Upload(const Step& stor, bool quit)
{
    std::vector<Step> steps = Login();
    steps.push_back(stor);
    if (quit)
        steps.push_back({"QUIT", "221 Bye\r\n", true});
    return steps;
}

// The script of uploads one after another.
std::vector<Step> OneAfterAnother(const std::vector<std::vector<Step>>& uploads)
{
    std::vector<Step> script;
    for (const std::vector<Step>& upload : uploads)
        script.insert(script.end(), upload.begin(), upload.end());
    return script;
}

// Lines kept by an earlier run (a failed upload, a crash): a receipt of
// count lines of 250 bytes each, as the file of kept lines holds them (in
// the settings folder, which holds the settings already).
std::string KeepLinesBeforeTheStart(const std::string& path, int count)
{
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        std::string line = "PLU,RIGA " + std::to_string(i) + ",1,1,1";
        line.resize(250, 'x');
        bytes += line + "\r\n";
    }
    std::ofstream file(path, std::ios::binary);
    file << bytes;
    EXPECT_TRUE(file.flush()) << path;
    return bytes;
}

TEST_F(PontexProcess, ACutUploadShowsTheBoxAndItsLinesGoOnceWithTheNextUpload)
{
    ScriptedFtpServer fake;
    // The server reads a piece, resets the data connection and says the
    // file was stored; then it takes the next upload whole.
    fake.Script = OneAfterAnother(
        {Upload({"STOR scontr.txt", "150 Go\r\n", false, Data::CutByReset, 20480, "226 done\r\n"},
                true),
         Upload({"STOR scontr.txt", "150 Go\r\n", false, Data::Take, 0, "226 Stored\r\n"}, true)});
    UseServer(fake.Port());
    const std::string kept = KeepLinesBeforeTheStart(KeptLinesFile(), 12001);
    QProcess& pontex = StartPontex();

    EXPECT_EQ(Send({"[NEW1]"}), "ack 0x8000\n");
    ASSERT_TRUE(WaitFor([&] { return !Boxes().empty(); }, kPontexWaitMs));
    const std::string box = Boxes()[0].Text;
    EXPECT_EQ(box.rfind("ERRORE: 426 ", 0), 0u) << box;
    EXPECT_NE(box.find("\nServer: 127.0.0.1 Porta: " + std::to_string(fake.Port())),
              std::string::npos)
        << box;
    EXPECT_EQ(KeptForTheNextStart(), kept + "NEW1\r\n");

    EXPECT_EQ(Send({"[NEW2]"}), "ack 0x8000\n");
    // Looked at by its size: reading 10 MB at every turn would slow the
    // server in this process.
    ASSERT_TRUE(WaitFor(
        [&] {
            std::error_code missing;
            return std::filesystem::file_size(KeptLinesFile(), missing) == 0;
        },
        kPontexWaitMs));
    ASSERT_EQ(fake.Received.size(), 2u);
    EXPECT_EQ(fake.Received[0].size(), 20480u);
    // Every kept line once, the new ones after them.
    EXPECT_TRUE(fake.Received[1] == kept + "NEW1\r\nNEW2\r\n") << fake.Received[1].size();
    EXPECT_EQ(fake.DataEnds[1], "end");
    EXPECT_TRUE(fake.Mismatches.empty());
    EXPECT_EQ(Boxes().size(), 1u);
    Terminate(pontex);
    ASSERT_TRUE(Finished(pontex));
}

TEST_F(PontexProcess, AServerThatHangsUpAfterItsFinalReplyHasTheLinesOnce)
{
    ScriptedFtpServer fake;
    // A close right after the 226; a close before the final reply; a good
    // upload.
    fake.Script = OneAfterAnother(
        {Upload({"STOR scontr.txt", "150 Go\r\n", false, Data::Take, 0, "226 Stored\r\n", true},
                false),
         Upload({"STOR scontr.txt", "150 Go\r\n", false, Data::Take, 0, "", true}, false),
         Upload({"STOR scontr.txt", "150 Go\r\n", false, Data::Take, 0, "226 Stored\r\n"}, true)});
    UseServer(fake.Port());
    QProcess& pontex = StartPontex();

    EXPECT_EQ(Send({"[DUP1]"}), "ack 0x8000\n");
    ASSERT_TRUE(
        WaitFor([&] { return fake.DataEnds.size() == 1 && fake.ClientClosed(); }, kPontexWaitMs));
    ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(KeptLinesFile()).empty(); }, kPontexWaitMs));
    EXPECT_EQ(Send({"[DUP2]"}), "ack 0x8000\n");
    ASSERT_TRUE(WaitFor([&] { return !Boxes().empty(); }, kPontexWaitMs));
    EXPECT_EQ(Boxes()[0].Text,
              UploadErrorText("500 Control connection closed.", std::to_string(fake.Port())));
    EXPECT_EQ(KeptForTheNextStart(), "DUP2\r\n");
    EXPECT_EQ(Send({"[DUP3]"}), "ack 0x8000\n");
    ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(KeptLinesFile()).empty(); }, kPontexWaitMs));
    EXPECT_EQ(fake.Received, (L{"DUP1\r\n", "DUP2\r\n", "DUP2\r\nDUP3\r\n"}));
    EXPECT_TRUE(fake.Mismatches.empty());
    // No box without its reason.
    EXPECT_EQ(Boxes().size(), 1u);
    Terminate(pontex);
    ASSERT_TRUE(Finished(pontex));
}

// A death at any moment of an upload resets its data connection, also
// before the program has handed the whole file to the system: the server
// gets no end of file for a part.
TEST_F(PontexProcess, AKillMidUploadResetsTheDataConnectionAndTheLinesGoOnceAfterTheRestart)
{
    ScriptedFtpServer fake;
    // A slow server with a small receive buffer: most of the file waits in
    // the program when it dies. Then a good server.
    fake.SlowData = 16384;
    fake.Script = OneAfterAnother(
        {Upload({"STOR scontr.txt", "150 Go\r\n", false, Data::Take, 0, "226 Stored\r\n"}, false),
         Upload({"STOR scontr.txt", "150 Go\r\n", false, Data::Take, 0, "226 Stored\r\n"}, true)});
    UseServer(fake.Port());
    // About 10 MB.
    const std::string kept = KeepLinesBeforeTheStart(KeptLinesFile(), 40000);
    QProcess& first = StartPontex();
    EXPECT_EQ(Send({"[NEW1]"}), "ack 0x8000\n");
    ASSERT_TRUE(WaitFor([&] { return !fake.Received.empty() && fake.Received[0].size() >= 262144; },
                        kPontexWaitMs));
    kill(static_cast<pid_t>(first.processId()), SIGKILL);
    ASSERT_TRUE(Finished(first));
    ASSERT_TRUE(WaitFor([&] { return !fake.DataEnds[0].empty(); }, kPontexWaitMs));
    EXPECT_EQ(fake.DataEnds[0], "reset");
    EXPECT_LT(fake.Received[0].size(), kept.size());
    EXPECT_EQ(KeptForTheNextStart(), kept + "NEW1\r\n");

    fake.SlowData = 0;
    QProcess& second = StartPontex();
    EXPECT_EQ(Send({"[NEW2]"}), "ack 0x8000\n");
    // Looked at by its size: reading 10 MB at every turn would slow the
    // server in this process.
    ASSERT_TRUE(WaitFor(
        [&] {
            std::error_code missing;
            return std::filesystem::file_size(KeptLinesFile(), missing) == 0;
        },
        kPontexWaitMs));
    ASSERT_EQ(fake.Received.size(), 2u);
    EXPECT_TRUE(fake.Received[1] == kept + "NEW1\r\nNEW2\r\n") << fake.Received[1].size();
    EXPECT_EQ(fake.DataEnds[1], "end");
    EXPECT_TRUE(fake.Mismatches.empty());
    EXPECT_TRUE(Boxes().empty());
    Terminate(second);
    ASSERT_TRUE(Finished(second));
}

// Holds the lock of the folder of kept lines, which every rewrite of the
// file takes: the program then waits at the start of the rewrite.
class TFolderHold
{
  public:
    explicit TFolderHold(const std::string& folder)
        : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        EXPECT_GE(fd_, 0) << folder;
        EXPECT_EQ(flock(fd_, LOCK_EX), 0);
    }
    ~TFolderHold() { Release(); }
    TFolderHold(const TFolderHold&) = delete;
    TFolderHold& operator=(const TFolderHold&) = delete;
    void Release()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

// The process waits for a lock (the system's list of locks shows it).
bool WaitsForALock(QProcess& process)
{
    const std::string pid = std::to_string(process.processId());
    std::istringstream locks(ReadWholeFile("/proc/locks"));
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string id, arrow, kind, mode, access, holder;
        fields >> id >> arrow >> kind >> mode >> access >> holder;
        if (arrow == "->" && holder == pid)
            return true;
    }
    return false;
}

// From the moment the new file of kept lines, without the uploaded ones, is
// on the disk, before it takes the old one's place (where the folder's lock
// holds the program), the control connection ends in order: a death there
// leaves the server its file while the lines are still kept, and the
// restart sends them again, so the receipt goes twice, never none. A death
// once they are gone ends the connection in order, and nothing is sent
// again.
TEST_F(PontexProcess, ADeathAroundTheDropOfTheUploadedLinesSendsThemTwiceOrOnceNeverNone)
{
    ScriptedFtpServer fake;
    // The first run dies before its QUIT; the second after it (its answer
    // never comes); the third uploads whole.
    fake.Script = OneAfterAnother(
        {Upload({"STOR scontr.txt", "150 Go\r\n", false, Data::Take, 0, "226 Stored\r\n"}, false),
         Login(),
         {{"STOR scontr.txt", "150 Go\r\n", false, Data::Take, 0, "226 Stored\r\n"}, {"QUIT", ""}},
         Upload({"STOR scontr.txt", "150 Go\r\n", false, Data::Take, 0, "226 Stored\r\n"}, true)});
    UseServer(fake.Port());

    QProcess& first = StartPontex();
    {
        TFolderHold hold(RegistryDir);
        EXPECT_EQ(Send({"[PLU,PRIMA,1,1,1]", "[CASH]"}), "ack 0x8000\nack 0x8000\n");
        // The 226 is read: the new file is on the disk, its rename waits.
        ASSERT_TRUE(WaitFor([&] { return WaitsForALock(first); }, kPontexWaitMs));
        EXPECT_EQ(fake.Received, L{"PLU,PRIMA,1,1,1\r\nCASH\r\n"});
        kill(static_cast<pid_t>(first.processId()), SIGKILL);
        ASSERT_TRUE(Finished(first));
    }
    ASSERT_TRUE(WaitFor([&] { return !fake.ControlEnd().empty(); }, kPontexWaitMs));
    EXPECT_EQ(fake.ControlEnd(), "end");
    EXPECT_EQ(KeptForTheNextStart(), "PLU,PRIMA,1,1,1\r\nCASH\r\n");

    QProcess& second = StartPontex();
    EXPECT_EQ(Send({"[PLU,SECONDA,1,1,1]"}), "ack 0x8000\n");
    // Dead once the lines are gone and the QUIT is out.
    ASSERT_TRUE(WaitFor([&] { return fake.Wire.size() >= 9; }, kPontexWaitMs));
    EXPECT_EQ(fake.Wire.back(), "QUIT");
    EXPECT_EQ(KeptForTheNextStart(), "");
    kill(static_cast<pid_t>(second.processId()), SIGKILL);
    ASSERT_TRUE(Finished(second));
    ASSERT_TRUE(WaitFor([&] { return !fake.ControlEnd().empty(); }, kPontexWaitMs));
    EXPECT_EQ(fake.ControlEnd(), "end");

    QProcess& third = StartPontex();
    EXPECT_EQ(Send({"[CASH]"}), "ack 0x8000\n");
    ASSERT_TRUE(WaitFor([&] { return fake.DataEnds.size() == 3 && !fake.DataEnds[2].empty(); },
                        kPontexWaitMs));
    EXPECT_EQ(fake.Received, (L{"PLU,PRIMA,1,1,1\r\nCASH\r\n",
                                "PLU,PRIMA,1,1,1\r\nCASH\r\nPLU,SECONDA,1,1,1\r\n", "CASH\r\n"}));
    EXPECT_TRUE(fake.Mismatches.empty());
    EXPECT_TRUE(Boxes().empty());
    Terminate(third);
    ASSERT_TRUE(Finished(third));
}

// Through the real Portavo, whose deliveries to a DDE service of the test
// ("Cassa") stand in for the register.
class PontexThroughPortavo : public PontexProcess
{
  protected:
    void SetUp() override
    {
        PontexProcess::SetUp();
        if (IsSkipped())
            return;
        if (Tool("portavo").empty())
            GTEST_SKIP() << "no portavo in " << TestToolsFolder();
        ASSERT_TRUE(Register.Start("Cassa"));
        Received = Root + "/ricevuti";
        ASSERT_EQ(mkdir(Received.c_str(), 0700), 0);
        const int port = FreeLoopbackPort();
        ASSERT_GT(port, 0);
        {
            platform::TRegistry registry;
            registry.SetRootKey(platform::RootKey::LocalMachine);
            ASSERT_TRUE(registry.OpenKey("Software\\Orvel Brana\\Portavo", true));
            registry.WriteString("Port", std::to_string(port));
            registry.WriteString("TmpDirectory", Received);
            registry.WriteString("DDEServerName", "Cassa");
        }
        Portavo = &Children.Launch(QString::fromStdString(Tool("portavo")), {}, WorkDir);
        ASSERT_TRUE(WaitForListener(port, kPontexWaitMs))
            << Portavo->readAllStandardError().toStdString() << ReadWholeFile(BoxLog);
        UseServer(port);
    }

    // Portavo has delivered every file it was sent.
    bool AllDelivered() const { return std::filesystem::is_empty(Received); }

    void StopPortavo()
    {
        kill(static_cast<pid_t>(Portavo->processId()), SIGTERM);
        ASSERT_TRUE(Finished(*Portavo));
    }

    TTestDdeService Register;
    std::string Received;
    QProcess* Portavo = nullptr;
};

// The same through Portavo, whose deliveries stand in for the register: the
// receipt of a Pontex killed at its drop is printed once or twice, whole
// each time, never not at all.
TEST_F(PontexThroughPortavo, ADeathAtTheDropPrintsTheReceiptOnceOrTwice)
{
    QProcess& first = StartPontex();
    {
        TFolderHold hold(RegistryDir);
        EXPECT_EQ(Send({"[PLU,UNA VOLTA,1,1,1]", "[CASH]"}), "ack 0x8000\nack 0x8000\n");
        ASSERT_TRUE(WaitFor([&] { return WaitsForALock(first); }, kPontexWaitMs))
            << ReadWholeFile(BoxLog) << ReadWholeFile("/proc/locks");
        kill(static_cast<pid_t>(first.processId()), SIGKILL);
        ASSERT_TRUE(Finished(first));
    }

    QProcess& second = StartPontex();
    EXPECT_EQ(Send({"[DRW]"}), "ack 0x8000\n");
    const auto last = [&] {
        const L executes = Register.Executes();
        return !executes.empty() && executes.back() == "[DRW]";
    };
    ASSERT_TRUE(WaitFor(last, kPontexWaitMs));
    ASSERT_TRUE(WaitFor([&] { return AllDelivered(); }, kPontexWaitMs));
    const L receipt{"[PLU,UNA VOLTA,1,1,1]", "[CASH]"};
    L once = receipt;
    once.push_back("[DRW]");
    L twice = receipt;
    twice.insert(twice.end(), once.begin(), once.end());
    const L executes = Register.Executes();
    EXPECT_TRUE(executes == once || executes == twice) << ::testing::PrintToString(executes);
    EXPECT_EQ(KeptForTheNextStart(), "");
    Terminate(second);
    ASSERT_TRUE(Finished(second));
    StopPortavo();
    EXPECT_EQ(Register.Executes(), executes);
}

// Each receipt reaches the register whole and on its own, whatever other
// applications send meanwhile: a receipt still open waits for its own end,
// and one given up sends nothing.
TEST_F(PontexThroughPortavo, EachReceiptReachesTheRegisterWholeAndOnItsOwn)
{
    QProcess& pontex = StartPontex();

    platform::TDdeClientConv open;
    open.SetTimeoutMs(kPontexWaitMs);
    ASSERT_TRUE(open.SetLink("Orvlink95", "Cassa 1"));
    ASSERT_TRUE(open.ExecuteMacro("[PLU,PRIMO,1,1,1]", true));
    // A receipt whose second execute cannot be taken whole is given up.
    platform::TDdeClientConv givenUp;
    givenUp.SetTimeoutMs(kPontexWaitMs);
    ASSERT_TRUE(givenUp.SetLink("Orvlink95", "Cassa 3"));
    ASSERT_TRUE(givenUp.ExecuteMacro("[PLU,PERSO,3,1,1]", true));
    EXPECT_FALSE(
        givenUp.ExecuteMacro("[PLU,PERSO,3,1,1][TXT1," + std::string(250, 'A') + "]", true));
    EXPECT_FALSE(givenUp.CloseLinkAnswered());
    EXPECT_EQ(givenUp.DisconnectAnswer(), std::optional<std::uint16_t>(0));
    EXPECT_EQ(Send({"[PLU,SECONDO,2,1,1]", "[CASH]"}), "ack 0x8000\nack 0x8000\n");
    ASSERT_TRUE(WaitFor([&] { return Register.Executes().size() >= 2; }, kPontexWaitMs));
    ASSERT_TRUE(open.ExecuteMacro("[CASH]", true));
    EXPECT_TRUE(open.CloseLinkAnswered()) << open.LastError();
    ASSERT_TRUE(WaitFor([&] { return Register.Executes().size() >= 4; }, kPontexWaitMs));
    ASSERT_TRUE(WaitFor([&] { return AllDelivered(); }, kPontexWaitMs));
    const L expected{"[PLU,SECONDO,2,1,1]", "[CASH]", "[PLU,PRIMO,1,1,1]", "[CASH]"};
    EXPECT_EQ(Register.Executes(), expected);
    EXPECT_EQ(KeptForTheNextStart(), "");
    Terminate(pontex);
    ASSERT_TRUE(Finished(pontex));
    StopPortavo();
    EXPECT_EQ(Register.Executes(), expected);
    EXPECT_TRUE(Boxes().empty());
}

// The same to the FTP server engine: one upload a receipt, in the order the
// receipts ended.
TEST_F(PontexProcess, AReceiptStillOpenGoesUpAfterItsOwnEndNeverInsideAnother)
{
    UseServer(Server.Port());
    QProcess& pontex = StartPontex();
    platform::TDdeClientConv open;
    open.SetTimeoutMs(kPontexWaitMs);
    ASSERT_TRUE(open.SetLink("Orvlink95", "Pontex"));
    ASSERT_TRUE(open.ExecuteMacro("[PLU,PRIMO,1,1,1]", true));
    EXPECT_EQ(Send({"[PLU,SECONDO,2,1,1]", "[CASH]"}), "ack 0x8000\nack 0x8000\n");
    ASSERT_TRUE(WaitFor([&] { return Uploads.size() == 1; }, kPontexWaitMs));
    EXPECT_EQ(Uploads[0], "PLU,SECONDO,2,1,1\r\nCASH\r\n");
    // Once that upload is over, a start would drop the open receipt.
    EXPECT_TRUE(WaitFor([&] { return KeptForTheNextStart().empty(); }, kPontexWaitMs));
    ASSERT_TRUE(open.ExecuteMacro("[CASH]", true));
    EXPECT_TRUE(open.CloseLinkAnswered()) << open.LastError();
    ASSERT_TRUE(WaitFor([&] { return Uploads.size() == 2; }, kPontexWaitMs));
    EXPECT_EQ(Uploads[1], "PLU,PRIMO,1,1,1\r\nCASH\r\n");
    Terminate(pontex);
    ASSERT_TRUE(Finished(pontex));
    EXPECT_EQ(Uploads.size(), 2u);
}

// Of an execute Pontex reads its first 255 bytes; one whose text goes on
// past its last group within them is not taken, so that no group of it is
// lost unseen: nothing of its receipt is sent, and the application's new
// attempt prints it once.
TEST_F(PontexProcess, AnExecuteWhoseLastGroupEndsPastItsFirst255BytesIsNotTaken)
{
    UseServer(Server.Port());
    QProcess& pontex = StartPontex();
    const std::string execute = "[PLU,PRIMA,1,1,1][TXT1," + std::string(276, 'A') + "]";
    ASSERT_EQ(execute.size(), 300u);
    QProcess& tool = Children.Launch(
        QString::fromStdString(Tool("dde-execute")),
        {"--keep-going", "Orvlink95", "Pontex", "[DRW]", QString::fromStdString(execute), "[CASH]"},
        WorkDir);
    ASSERT_TRUE(Finished(tool));
    EXPECT_EQ(tool.readAllStandardOutput().toStdString(), "ack 0x8000\nack 0x0000\nack 0x0000\n");
    EXPECT_EQ(tool.exitCode(), 1);
    ASSERT_TRUE(WaitFor([&] { return Uploads.size() == 1; }, kPontexWaitMs));
    EXPECT_EQ(Uploads[0], "");
    // The same receipt in executes that fit.
    EXPECT_EQ(
        Send({"[DRW]", "[PLU,PRIMA,1,1,1]", "[TXT1," + std::string(200, 'A') + "]", "[CASH]"}),
        "ack 0x8000\nack 0x8000\nack 0x8000\nack 0x8000\n");
    ASSERT_TRUE(WaitFor([&] { return Uploads.size() == 2; }, kPontexWaitMs));
    EXPECT_EQ(Uploads[1],
              "DRW\r\nPLU,PRIMA,1,1,1\r\nTXT1," + std::string(200, 'A') + "\r\nCASH\r\n");
    Terminate(pontex);
    ASSERT_TRUE(Finished(pontex));
    EXPECT_TRUE(Boxes().empty());
}

// The disconnect is answered once the conversation's end is written (not
// once its upload is over): from then on a restart sends the receipt.
TEST_F(PontexProcess, TheDisconnectIsAnsweredOnceTheEndIsWritten)
{
    // A server that never greets: the upload waits.
    TSilentServer silent;
    ASSERT_NE(silent.Port(), 0);
    UseServer(silent.Port());
    QProcess& pontex = StartPontex();
    platform::TDdeClientConv client;
    client.SetTimeoutMs(kPontexWaitMs);
    ASSERT_TRUE(client.SetLink("Orvlink95", "Pontex"));
    ASSERT_TRUE(client.ExecuteMacro("[PLU,A,1,1,1][CASH]", true));
    EXPECT_EQ(ReadWholeFile(KeptLinesFile()), "]1\r\nPLU,A,1,1,1\r\nCASH\r\n");
    EXPECT_TRUE(client.CloseLinkAnswered()) << client.LastError();
    EXPECT_EQ(ReadWholeFile(KeptLinesFile()), "]1\r\nPLU,A,1,1,1\r\nCASH\r\n]-1\r\n");
    kill(static_cast<pid_t>(pontex.processId()), SIGKILL);
    ASSERT_TRUE(Finished(pontex));
    EXPECT_EQ(KeptForTheNextStart(), "PLU,A,1,1,1\r\nCASH\r\n");
    // The tool waits for the answer too, and ends well with it.
    QProcess& again = StartPontex();
    QProcess& tool = Children.Launch(QString::fromStdString(Tool("dde-execute")),
                                     {"Orvlink95", "Pontex", "[DRW]"}, WorkDir);
    ASSERT_TRUE(Finished(tool));
    EXPECT_EQ(tool.readAllStandardOutput().toStdString(), "ack 0x8000\n");
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    Terminate(again);
    ASSERT_TRUE(Finished(again));
}

// From a termination signal on, no execute is taken: its client learns it
// at once, and none of its conversation is sent.
TEST_F(PontexProcess, AnExecuteAfterATerminationSignalIsNotTaken)
{
    ScriptedFtpServer fake;
    fake.Script =
        Upload({"STOR scontr.txt", "150 Go\r\n", false, Data::Take, 0, "226 Stored\r\n"}, true);
    UseServer(fake.Port());
    QProcess& pontex = StartPontex();
    platform::TDdeClientConv open;
    open.SetTimeoutMs(kPontexWaitMs);
    ASSERT_TRUE(open.SetLink("Orvlink95", "Pontex"));
    ASSERT_TRUE(open.ExecuteMacro("[PLU,APERTO,1,1,1]", true));
    TFolderHold hold(RegistryDir);
    // Another receipt's upload holds the program at its drop while the
    // signal arrives and the open conversation's next execute waits.
    EXPECT_EQ(Send({"[PLU,ALTRO,1,1,1][CASH]"}), "ack 0x8000\n");
    ASSERT_TRUE(WaitFor([&] { return WaitsForALock(pontex); }, kPontexWaitMs));
    ASSERT_TRUE(open.ExecuteMacro("[CASH]", false));
    Terminate(pontex);
    hold.Release();
    EXPECT_FALSE(open.CloseLinkAnswered());
    ASSERT_EQ(open.Acknowledgements().size(), 2u) << open.LastError();
    EXPECT_EQ(open.Acknowledgements()[1], 0);
    ASSERT_TRUE(Finished(pontex));
    EXPECT_EQ(pontex.exitCode(), 0);
    // The open receipt's line waited for its end, which never came.
    EXPECT_EQ(fake.Received, L{"PLU,ALTRO,1,1,1\r\nCASH\r\n"});
    EXPECT_EQ(KeptForTheNextStart(), "");
}

// The session that a vsftpd log names by its first line of the kind, or 0.
int VsftpdSession(const std::string& log, const std::string& kind)
{
    const std::size_t at = log.find("] " + kind);
    const std::size_t pid = log.rfind("[pid ", at);
    if (at == std::string::npos || pid == std::string::npos)
        return 0;
    return std::atoi(log.c_str() + pid + 5);
}

// vsftpd taking uploads at a set rate, with a log of each upload's outcome,
// and Pontex ended mid-upload by a signal it handles (and gives up) or by
// one that kills it: either way the server never takes the piece it has for
// the whole file, and the lines stay.
TEST_F(PontexProcess, ASignalMidUploadLeavesTheServerAFailedUploadNotAWholeFile)
{
    const QString vsftpd = QStandardPaths::findExecutable("vsftpd", {"/usr/sbin", "/usr/bin"});
    if (vsftpd.isEmpty())
        GTEST_SKIP() << "vsftpd is not installed";
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGKILL");
        const std::string folder = Root + "/vsftpd" + std::to_string(signal);
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        const int port = FreeLoopbackPort();
        const std::string conf = WriteVsftpdSetup(folder, port);
        const std::string log = folder + "/vsftpd.log";
        const std::string stored = folder + "/vroot/up/scontr.txt";
        std::ofstream(conf, std::ios::app)
            << "anon_root=" << folder << "/vroot/up\n"
            << "anon_max_rate=400000\nxferlog_enable=YES\n"
            << "xferlog_std_format=NO\nvsftpd_log_file=" << log << "\n";
        QProcess& server = Children.Launch(vsftpd, {QString::fromStdString(conf)}, folder);
        if (!WaitForListener(port, 10000))
            GTEST_SKIP() << "vsftpd did not start: " << server.readAllStandardError().toStdString();
        UseServer(port);
        const std::string kept = KeepLinesBeforeTheStart(KeptLinesFile(), 12001);
        QProcess& pontex = StartPontex();
        EXPECT_EQ(Send({"[NEW]"}), "ack 0x8000\n");
        // A good part of the file is stored (about three seconds' worth).
        ASSERT_TRUE(WaitFor(
            [&] {
                return std::filesystem::exists(stored) &&
                       std::filesystem::file_size(stored) >= 1200000;
            },
            kPontexWaitMs));
        kill(static_cast<pid_t>(pontex.processId()), signal);
        ASSERT_TRUE(Finished(pontex));
        // The upload's session ends at once, with a piece only: killed or
        // giving up, Pontex resets both connections (the control connection
        // has its zero linger until the lines are dropped), and the server
        // ends the session.
        const int session = VsftpdSession(ReadWholeFile(log), "[ftp] OK LOGIN");
        ASSERT_NE(session, 0) << ReadWholeFile(log);
        EXPECT_TRUE(
            WaitFor([&] { return !std::filesystem::exists("/proc/" + std::to_string(session)); },
                    kPontexWaitMs));
        EXPECT_EQ(ReadWholeFile(log).find("OK UPLOAD:"), std::string::npos) << ReadWholeFile(log);
        EXPECT_LT(std::filesystem::file_size(stored), kept.size() + 5);
        EXPECT_EQ(KeptForTheNextStart(), kept + "NEW\r\n");
        EXPECT_TRUE(Boxes().empty());
        kill(static_cast<pid_t>(server.processId()), SIGTERM);
        ASSERT_TRUE(Finished(server));
        std::filesystem::remove(KeptLinesFile());
    }
}

} // namespace
