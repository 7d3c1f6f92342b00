// The real pontex program: started without a display in a folder of its
// own, driven by the dde-execute tool, uploading to the FTP server engine of
// this test, ended by signals; and its password writer.
#include "PontexFixture.h"

#include "pontex/StoredPassword.h"
#include "tests/support/ExternalFtpServers.h"
#include "tests/support/FtpTestServer.h"

#include <csignal>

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
    EXPECT_EQ(ReadWholeFile(KeptLinesFile()), "CASH\r\n");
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

} // namespace
