// Portavo's window with its FTP server on loopback and a DDE service of the
// test standing in for Tarvolo: real FTP clients (python3's ftplib) log
// in, give commands and upload receipt files, which reach the service line
// by line.
#include "platform/fs/FileOps.h"
#include "platform/registry/Registry.h"
#include "platform/text/Ansi.h"
#include "platform/ui/Application.h"
#include "platform/ui/TerminationSignals.h"
#include "platform/ui/TrayIcon.h"
#include "portavo/DeliveryRecord.h"
#include "portavo/LoginSettings.h"
#include "portavo/LoginSetup.h"
#include "portavo/MainUnit.h"
#include "portavo/ThreadSerializeFileToSend.h"
#include "portavo/ftp/FtpSrv.h"
#include "portavo/ftp/FtpSrvC.h"
#include "tests/portavo/PortavoFolders.h"
#include "tests/support/BoxLog.h"
#include "tests/support/ControlTextFit.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/KeyEvents.h"
#include "tests/support/PrivateFolders.h"
#include "tests/support/RelayClient.h"
#include "tests/support/RunLoop.h"
#include "tests/support/TestDdeService.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Portavo::TMainForm;

using L = std::vector<std::string>;

const std::string kNoDdeText = "Impossibile stabilire una connessione con il DDE server (Tarvolo).";

class PortavoRelay : public TPortavoFolders
{
  protected:
    void SetUp() override
    {
        SetUpFolders();
        if (HasFatalFailure())
            return;
        platform::SetApplicationTitle(TMainForm::kCaption);
        // A port of the system's choosing, the test's temporary folder.
        Preset("Port", "0");
        Preset("TmpDirectory", TmpDir);
    }

    void TearDown() override
    {
        Form.reset();
        Dde.Stop();
    }

    void Preset(const std::string& name, const std::string& value)
    {
        platform::TRegistry registry;
        registry.SetRootKey(platform::RootKey::LocalMachine);
        ASSERT_TRUE(registry.OpenKey(LoginSettings::kSettingsKey, true));
        registry.WriteString(name, value);
    }

    std::string Setting(const std::string& name)
    {
        platform::TRegistry registry;
        registry.SetRootKey(platform::RootKey::LocalMachine);
        EXPECT_TRUE(registry.OpenKey(LoginSettings::kSettingsKey, false));
        return registry.ValueExists(name) ? registry.ReadString(name) : "(missing)";
    }

    void StartForm()
    {
        Form = std::make_unique<TMainForm>(ProgramDir);
        Form->FormCreate(Form.get());
        Port = std::stoi(Form->FtpServ->ListenPort());
    }

    void StartTarvolo(const std::string& name = "Orvlink95") { ASSERT_TRUE(Dde.Start(name)); }

    // The client's printed lines.
    L Run(const std::vector<std::string>& arguments)
    {
        return RunRelayClient(Client, Port, arguments);
    }

    // The files waiting in the temporary folder, without the records of
    // their deliveries.
    L Waiting() const
    {
        L names;
        for (const auto& entry : std::filesystem::directory_iterator(TmpDir))
            if (entry.path().extension() != ".DLV")
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Neither files nor records.
    bool NothingWaiting() const { return std::filesystem::is_empty(TmpDir); }

    std::vector<TLoggedBox> Boxes() const { return ReadBoxLog(BoxLog); }

    TTestDdeService Dde;
    std::unique_ptr<TMainForm> Form;
};

TEST_F(PortavoRelay, MissingSettingsGetTheirDefaultsButTheLoginIsNotWritten)
{
    StartForm();
    EXPECT_EQ(Setting("DDEServerName"), "Orvlink95");
    EXPECT_EQ(Setting("Port"), "0");
    EXPECT_EQ(Setting("FTPUserName"), "(missing)");
    EXPECT_EQ(Setting("FTPPassword"), "(missing)");
    EXPECT_EQ(Form->DdeNameAtStart, "Orvlink95");
    EXPECT_EQ(Form->TmpDirectoryAtStart, TmpDir);
    EXPECT_EQ(Form->FtpServ->Banner, "220 Tarvolo FTP Server ready.");
    Form.reset();
    // Without a stored folder the program file's folder is the default.
    std::filesystem::remove(Root + "/registry/HKEY_LOCAL_MACHINE.reg");
    Preset("Port", "0");
    Form = std::make_unique<TMainForm>(ProgramDir + "/");
    EXPECT_EQ(Setting("TmpDirectory"), ProgramDir);
    EXPECT_EQ(Setting("Port"), "0");
    Form.reset();
    std::filesystem::remove(Root + "/registry/HKEY_LOCAL_MACHINE.reg");
    Form = std::make_unique<TMainForm>(ProgramDir);
    EXPECT_EQ(Setting("Port"), "21");
}

TEST_F(PortavoRelay, LoginRuleWithTheDefaultAndWithAStoredLogin)
{
    StartForm();
    struct Case
    {
        const char* User;
        const char* Password;
        const char* Reply;
    };
    const Case defaults[] = {
        {"anonymous", "", "230 User anonymous logged in."},
        {"anonymous", "whatever", "230 User anonymous logged in."},
        {"Anonymous", "x", "530 Login incorrect."},
        {"Qelvarint", "Qelvarint", "230 User Qelvarint logged in."},
        {"Qelvarint", "qelvarint", "530 Login incorrect."},
    };
    L arguments{"login"};
    for (const Case& c : defaults)
        arguments.insert(arguments.end(), {c.User, c.Password});
    const L lines = Run(arguments);
    ASSERT_EQ(lines.size(), 3 * std::size(defaults));
    for (std::size_t i = 0; i < std::size(defaults); ++i) {
        EXPECT_EQ(lines[3 * i], "220 Tarvolo FTP Server ready.");
        EXPECT_EQ(lines[3 * i + 1].substr(0, 3), "331");
        EXPECT_EQ(lines[3 * i + 2], defaults[i].Reply) << defaults[i].User;
    }
    Form.reset();

    // The settings written the way the README gives: the password from
    // standard input, only its stored form in the store.
    std::istringstream input("s3gret0 lungo\n");
    std::ostringstream errors;
    ASSERT_EQ(LoginSetup::Run({"--set-user", "relay", "--set-password"}, input, errors), 0)
        << errors.str();
    EXPECT_EQ(Setting("FTPUserName"), "relay");
    const std::string stored = Setting("FTPPassword");
    EXPECT_EQ(stored.find("s3gret0"), std::string::npos);
    EXPECT_EQ(ReadWholeFile(Root + "/registry/HKEY_LOCAL_MACHINE.reg").find("s3gret0"),
              std::string::npos);
    StartForm();
    const Case stored_[] = {
        {"relay", "s3gret0 lungo", "230 User relay logged in."},
        {"relay", "s3gret0", "530 Login incorrect."},
        {"Qelvarint", "Qelvarint", "530 Login incorrect."},
        {"anonymous", "x", "230 User anonymous logged in."},
    };
    arguments = {"login"};
    for (const Case& c : stored_)
        arguments.insert(arguments.end(), {c.User, c.Password});
    const L storedLines = Run(arguments);
    ASSERT_EQ(storedLines.size(), 3 * std::size(stored_));
    for (std::size_t i = 0; i < std::size(stored_); ++i)
        EXPECT_EQ(storedLines[3 * i + 2], stored_[i].Reply) << stored_[i].User;
}

TEST_F(PortavoRelay, OnlyTheTwelveCommandsRunAndEveryOneRunsInTheTemporaryFolder)
{
    StartTarvolo();
    StartForm();
    const L lines = Run({"commands", "CWD /etc", "PWD", "RETR scontr.txt", "", "NOOP", "DELE x",
                         "MKD sub", "XPWD", "SYST", "TYPE I", "stor scontr.txt", "PWD"});
    EXPECT_EQ(lines, (L{"502 Command CWD not supported !!", "257 \"/C:/\" is current directory.",
                        "502 Command RETR not supported !!", "502 Command  not supported !!",
                        "502 Command NOOP not supported !!", "502 Command DELE not supported !!",
                        "502 Command MKD not supported !!", "257 \"/C:/\" is current directory.",
                        "215 UNIX Type: L8", "200 Type set to I.", "226 File received ok",
                        "257 \"/C:/\" is current directory."}));
    ASSERT_TRUE(WaitFor([&] { return Dde.Executes() == L{"[CASH]"}; }));
    ASSERT_TRUE(WaitFor([&] { return NothingWaiting(); }));

    const L overlong = Run({"overlong"});
    ASSERT_EQ(overlong.size(), 2u);
    EXPECT_EQ(overlong[0], "502 Command OVER not supported !!");
    EXPECT_EQ(overlong[1], "255");
    // The listings show nothing of the folder.
    File("tmp/FTP1234.TMP", "PLU,ALTRUI,1,1,1\r\n");
    EXPECT_EQ(Run({"listings"}), (L{"b'total 1\\n'", "b''"}));
    // Whatever they name, above the root, on another drive or host, or as
    // options, the answers are the same.
    const L parameters{"..",   "../..",      "/../etc", "\\\\srv\\share", "//srv/share/x",
                       "D:\\", "C:\\..\\..", "-la",     "*.TMP",          "nothing/here"};
    L listings{"listings"};
    L expected;
    for (const std::string& p : parameters) {
        listings.insert(listings.end(), {"LIST " + p, "NLST " + p});
        expected.insert(expected.end(), {"b'total 1\\n'", "b''"});
    }
    EXPECT_EQ(Run(listings), expected);
}

TEST_F(PortavoRelay, UploadsReachTheServiceLineByLineAndTheirFilesGo)
{
    // Service and topic are the trimmed setting.
    Preset("DDEServerName", " Cassa1 ");
    StartTarvolo("Cassa1");
    StartForm();
    const std::string longLine(300, 'L');
    const std::string first =
        File("first.txt", "OPENSF\r\n  PLU,PROVA,1,1,1 \r\n\r\n \t \r\n" + longLine + "\nCASH\r");
    const std::string empty = File("empty.txt", "");
    const std::string second = File("second.txt", "SBT\r\nCASH,10\r\n");
    EXPECT_EQ(Run({"upload", "passive", first, empty}),
              (L{"226 File received ok", "226 File received ok"}));
    EXPECT_EQ(Run({"upload", "active", second}), L{"226 File received ok"});
    const L executes{
        "[OPENSF]", "[PLU,PROVA,1,1,1 ]", "[" + longLine.substr(0, 250) + "]", "[CASH]",
        "[SBT]",    "[CASH,10]"};
    ASSERT_TRUE(WaitFor([&] { return Dde.Disconnects() == 3; }));
    EXPECT_EQ(Dde.Executes(), executes);
    // One conversation a file, the empty one included, on the topic set.
    EXPECT_EQ(Dde.Log, (L{"connect Cassa1", executes[0], executes[1], executes[2], executes[3],
                          "disconnect", "connect Cassa1", "disconnect", "connect Cassa1",
                          executes[4], executes[5], "disconnect"}));
    EXPECT_TRUE(WaitFor([&] { return NothingWaiting(); })) << Waiting().size();
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(PortavoRelay, FailedUploadsLeaveNoFileAndQueueNothing)
{
    StartTarvolo();
    StartForm();
    // Another upload waits in the folder under the name the clients give:
    // only the files the server made for these uploads may go.
    File("tmp/scontr.txt", "PLU,ALTRUI,1,1,1\r\n");
    const L dead = Run({"dead-port"});
    ASSERT_EQ(dead.size(), 3u);
    EXPECT_EQ(dead[0], "200 Port command successful.");
    EXPECT_EQ(dead[1], "150 Opening data connection for scontr.txt.");
    EXPECT_EQ(dead[2].substr(0, 4), "426 ") << dead[2];
    const L dropped = Run({"drop-data"});
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_EQ(dropped[0].substr(0, 4), "150 ");
    EXPECT_EQ(dropped[1].substr(0, 4), "426 ") << dropped[1];
    EXPECT_EQ(Run({"drop-control"}), (L{"150 Opening data connection for scontr.txt.", "closed"}));
    ASSERT_TRUE(WaitFor([&] { return Form->FtpServ->GetClientCount() == 0; }));
    EXPECT_EQ(Waiting(), L{"scontr.txt"});
    // A later upload is the only one delivered.
    EXPECT_EQ(Run({"upload", "passive", File("ok.txt", "CASH\r\n")}), L{"226 File received ok"});
    ASSERT_TRUE(WaitFor([&] { return Dde.Disconnects() == 1; }, 5000))
        << ::testing::PrintToString(Dde.Log) << ::testing::PrintToString(Waiting())
        << Boxes().size() << (Boxes().empty() ? "" : Boxes()[0].Text);
    EXPECT_EQ(Dde.Executes(), L{"[CASH]"});
}

TEST_F(PortavoRelay, AnUploadWhoseClientHasGoneIsNotDelivered)
{
    StartTarvolo();
    StartForm();
    // The client closes its control connection right behind its data
    // connection; the hand-over of its data's end waits until the end of
    // the control connection has reached this side too, so that it meets
    // the moment the client cannot hear the reply any more.
    int handedOver = 0;
    Form->FtpServ->OnStorSessionClosed = [&](TFtpServer& s, TFtpCtrlSocket& c,
                                             platform::TAsyncSocket* d, std::uint16_t e) {
        pollfd end{c.HSocket(), POLLRDHUP, 0};
        if (++handedOver == 1 && end.fd >= 0) {
            EXPECT_EQ(poll(&end, 1, 20000), 1);
        }
        Form->FtpServStorSessionClosed(s, c, d, e);
    };
    EXPECT_EQ(Run({"end-at-data-end"}),
              (L{"150 Opening data connection for scontr.txt.", "closed"}));
    ASSERT_TRUE(WaitFor([&] { return Form->FtpServ->GetClientCount() == 0; }));
    EXPECT_EQ(handedOver, 1);
    EXPECT_TRUE(NothingWaiting()) << Waiting().size();
    // A later upload is the only one delivered.
    EXPECT_EQ(Run({"upload", "passive", File("ok.txt", "CASH\r\n")}), L{"226 File received ok"});
    ASSERT_TRUE(
        WaitFor([&] { return !Dde.Executes().empty() && Dde.Executes().back() == "[CASH]"; }));
    EXPECT_EQ(Dde.Executes(), L{"[CASH]"});
}

// A client whose upload is answered while it reads nothing: its window is
// full of earlier answers, so the "226" is never acknowledged. It waits,
// still reading nothing, for the server to end the connection. Meanwhile
// another client uploads and quits, as a relay client does.
const char* const kDeafClientScript = R"PY(
import ftplib, io, select, socket, sys
port = int(sys.argv[1])
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
s.connect(('127.0.0.1', port))
r = s.makefile('rb')
def answer(line):
    s.sendall(line + b'\r\n')
    return r.readline()
r.readline()
answer(b'USER anonymous')
answer(b'PASS x')
reply = answer(b'PASV').decode()
n = [int(x) for x in reply[reply.index('(') + 1:reply.index(')')].split(',')]
d = socket.create_connection(('127.0.0.1', n[4] * 256 + n[5]))
answer(b'STOR scontr.txt')
# Answers that are never read fill the window; the server stops reading
# commands once it holds too many of them.
s.setblocking(False)
try:
    for _ in range(100000):
        s.send(b'PWD\r\n' * 200)
except BlockingIOError:
    pass
s.setblocking(True)
d.sendall(b'PLU,SORDO,1,1,1\r\n')
d.close()
f = ftplib.FTP()
f.connect('127.0.0.1', port, timeout=20)
f.login('anonymous', 'x')
print(f.storbinary('STOR scontr.txt', io.BytesIO(b'PLU,ALTRO,1,1,1\r\n')))
f.quit()
p = select.poll()
p.register(s, select.POLLRDHUP)
events = p.poll(30000)
print('ended' if events else 'still open')
data = b''
try:
    while True:
        block = s.recv(65536)
        if not block:
            break
        data += block
    print('in order')
except ConnectionResetError:
    print('reset')
print('226 read' if b'226 ' in data else 'no 226 read')
)PY";

TEST_F(PortavoRelay, AReplyNeverAcknowledgedRemovesTheFileAndResetsTheClientInBoundedTime)
{
    StartTarvolo();
    StartForm();
    std::string output;
    ASSERT_EQ(RunProgram(Python3(), {"-c", kDeafClientScript, std::to_string(Port)}, &output), 0)
        << output;
    EXPECT_EQ(output, "226 File received ok\nended\nreset\nno 226 read\n");
    // The other client's file waited behind the first, which was removed,
    // and then went.
    ASSERT_TRUE(WaitFor([&] { return Dde.Disconnects() == 1; }));
    EXPECT_EQ(Dde.Executes(), L{"[PLU,ALTRO,1,1,1]"});
    EXPECT_TRUE(WaitFor([&] { return NothingWaiting(); })) << Waiting().size();
}

TEST_F(PortavoRelay, AnUploadWithNoRoomIsRefusedAndItsFileRemoved)
{
    // The temporary folder cannot take a file: the client hears a failure.
    Preset("TmpDirectory", Root + "/missing");
    StartTarvolo();
    StartForm();
    // The reply names the folder as the client knows it, not by its host path.
    EXPECT_EQ(Run({"upload", "passive", File("a.txt", "CASH\r\n")}),
              L{"426 Connection closed; Cannot create temporary file in \"C:\\\": No such file or "
                "directory."});
    Form.reset();

    // The worker's queue full: the 501st path is refused, its file removed.
    Preset("TmpDirectory", TmpDir);
    StartForm();
    for (int i = 0; i < TThreadSerializeFileToSend::kQueueCapacity; ++i)
        ASSERT_TRUE(Form->FileSender->AddFile(TmpDir + "/queued" + std::to_string(i)));
    const L full = Run({"upload", "passive", File("b.txt", "CASH\r\n")});
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full[0], "426 Connection closed; delivery queue full, file not kept.");
    EXPECT_TRUE(NothingWaiting()) << Waiting().size();
}

TEST_F(PortavoRelay, AFileAnsweredThatFindsTheQueueFullWaitsForItsRoomAndAStopKeepsIt)
{
    StartTarvolo();
    StartForm();
    // The queue fills up between the room check of the upload and its
    // hand-over: the worker is never told, so it takes none of these.
    for (int i = 0; i + 1 < TThreadSerializeFileToSend::kQueueCapacity; ++i)
        ASSERT_TRUE(Form->FileSender->AddFile(TmpDir + "/none"));
    const auto answer = Form->FtpServ->OnAnswerToClient;
    Form->FtpServ->OnAnswerToClient = [&](TFtpServer& server, TFtpCtrlSocket& client,
                                          TFtpString& text) {
        if (text.str().rfind("226", 0) == 0) {
            EXPECT_TRUE(Form->FileSender->AddFile(TmpDir + "/none"));
        }
        answer(server, client, text);
    };
    EXPECT_EQ(Run({"upload", "passive", File("a.txt", "SBT\r\n")}), L{"226 File received ok"});
    // Accepted, and waiting behind the queue: no box, nothing lost.
    ASSERT_TRUE(WaitFor([&] {
        DeliveryRecord::TRecord record(TmpDir + "/" + (Waiting().empty() ? "" : Waiting()[0]));
        return record.Read() && record.Stage() == DeliveryRecord::TStage::Accepted;
    }));
    Form.reset();
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(Dde.Log.empty());
    // The next start delivers it.
    StartForm();
    ASSERT_TRUE(WaitFor([&] { return Dde.Disconnects() == 1; }));
    EXPECT_EQ(Dde.Executes(), L{"[SBT]"});
    EXPECT_TRUE(WaitFor([&] { return NothingWaiting(); }));
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(PortavoRelay, WithoutTarvoloTheFilesWaitWithOneBoxAndGoInOrderOnceItAnswers)
{
    StartForm();
    EXPECT_EQ(Run({"upload", "passive", File("a.txt", "SBT\r\n"), File("b.txt", "CASH\r\n")}),
              (L{"226 File received ok", "226 File received ok"}));
    ASSERT_TRUE(WaitFor([&] { return Boxes().size() == 1; }));
    EXPECT_EQ(Boxes()[0].Text, platform::AnsiToUtf8(kNoDdeText + "\n" + TMainForm::kFilesWaitText));
    EXPECT_EQ(Boxes()[0].Caption, "Server FTP for Tarvolo");
    EXPECT_EQ(Boxes()[0].Icon, "error");
    // The receipts kept are for the owner's eyes only.
    ASSERT_EQ(Waiting().size(), 2u);
    for (const std::string& name : Waiting()) {
        struct stat st;
        ASSERT_EQ(stat((TmpDir + "/" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    // A new upload is tried after them, and meets the same absence: no
    // further box.
    EXPECT_EQ(Run({"upload", "active", File("c.txt", "DRW\r\n")}), L{"226 File received ok"});
    ASSERT_TRUE(WaitFor([&] { return Waiting().size() == 3; }));
    // Tarvolo comes: the files go in the order they were answered, the
    // next try at the latest.
    StartTarvolo();
    ASSERT_TRUE(WaitFor([&] { return Dde.Disconnects() == 3; },
                        TThreadSerializeFileToSend::kRetryMs + kLoadedMachineWaitMs));
    EXPECT_EQ(Dde.Executes(), (L{"[SBT]", "[CASH]", "[DRW]"}));
    EXPECT_TRUE(WaitFor([&] { return NothingWaiting(); }));
    EXPECT_EQ(Boxes().size(), 1u);
    // Away again: a box again.
    Dde.Stop();
    EXPECT_EQ(Run({"upload", "active", File("d.txt", "SBT\r\n")}), L{"226 File received ok"});
    ASSERT_TRUE(WaitFor([&] { return Boxes().size() == 2; }));
    // A stop meanwhile keeps it, for the next start to deliver.
    Form.reset();
    ASSERT_EQ(Waiting().size(), 1u);
    StartTarvolo();
    StartForm();
    ASSERT_TRUE(WaitFor([&] { return Dde.Disconnects() == 4; }));
    EXPECT_EQ(Dde.Executes(), (L{"[SBT]", "[CASH]", "[DRW]", "[SBT]"}));
    EXPECT_TRUE(WaitFor([&] { return NothingWaiting(); }));
    EXPECT_EQ(Boxes().size(), 2u);
}

TEST_F(PortavoRelay, ALineAnsweredBusyGoesAgainAndARefusedOneCountsAsAnswered)
{
    StartTarvolo();
    // Busy three times for the second line; the third refused for its text.
    int busy = 3;
    Dde.Answer = [&](const std::string& data) -> std::uint32_t {
        if (data == "[PLU,B,1,1,1]" && busy > 0) {
            --busy;
            return platform::DDE_FBUSY;
        }
        return data == "[BAD]" ? 0 : platform::DDE_FACK;
    };
    StartForm();
    EXPECT_EQ(
        Run({"upload", "passive", File("a.txt", "PLU,A,1,1,1\r\nPLU,B,1,1,1\r\nBAD\r\nCASH\r\n")}),
        L{"226 File received ok"});
    ASSERT_TRUE(WaitFor([&] { return Dde.Disconnects() == 1; }));
    EXPECT_EQ(Dde.Log,
              (L{"connect Orvlink95", "[PLU,A,1,1,1]", "busy [PLU,B,1,1,1]", "busy [PLU,B,1,1,1]",
                 "busy [PLU,B,1,1,1]", "[PLU,B,1,1,1]", "refused [BAD]", "[CASH]", "disconnect"}));
    EXPECT_TRUE(WaitFor([&] { return NothingWaiting(); }));
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(PortavoRelay, AStopWhileTarvoloStaysBusyEndsTheWaitAndTheNextStartGoesOn)
{
    StartTarvolo();
    bool busy = true;
    int busyAnswers = 0;
    Dde.Answer = [&](const std::string& data) -> std::uint32_t {
        if (!busy || data != "[SBT]")
            return platform::DDE_FACK;
        // Busy a few times, then the window is closed while it waits.
        if (++busyAnswers == 3)
            QMetaObject::invokeMethod(
                Form.get(), [this] { Form->close(); }, Qt::QueuedConnection);
        return platform::DDE_FBUSY;
    };
    StartForm();
    EXPECT_EQ(Run({"upload", "passive", File("a.txt", "PLU,A,1,1,1\r\nSBT\r\nCASH\r\n")}),
              L{"226 File received ok"});
    // The record stays at the line taken before the busy one.
    auto taken = [&](std::size_t lines) {
        const L waiting = Waiting();
        DeliveryRecord::TRecord record(TmpDir + "/" + (waiting.empty() ? "" : waiting[0]));
        return waiting.size() == 1 && record.Read() &&
               record.Stage() == DeliveryRecord::TStage::Sent && record.Lines() == lines;
    };
    ASSERT_TRUE(WaitFor([&] { return busyAnswers >= 3 && Form->isHidden() && taken(1); }));
    Form.reset();
    EXPECT_EQ(busyAnswers, 3);
    EXPECT_TRUE(taken(1));
    EXPECT_TRUE(Boxes().empty());
    // The conversation given up has ended.
    ASSERT_TRUE(WaitFor([&] { return Dde.Disconnects() == 1; }));
    busy = false;
    Dde.Log.clear();
    StartForm();
    ASSERT_TRUE(WaitFor([&] { return Dde.Disconnects() == 1; }));
    EXPECT_EQ(Dde.Log, (L{"connect Orvlink95", "[SBT]", "[CASH]", "disconnect"}));
    EXPECT_TRUE(WaitFor([&] { return NothingWaiting(); }));
}

TEST_F(PortavoRelay, FromATerminationSignalOnNoUploadIsTaken)
{
    {
        platform::TTerminationSignals watcher;
        watcher.SetHandler([](int) {});
        StartForm();
        // Tarvolo is not there: the delivery fails and keeps its file.
        EXPECT_EQ(Run({"upload", "passive", File("a.txt", "SBT\r\n")}), L{"226 File received ok"});
        ASSERT_TRUE(WaitFor([&] { return Boxes().size() == 1; }));
        ASSERT_EQ(raise(SIGTERM), 0);
        ASSERT_TRUE(WaitFor([&] { return watcher.SignalsReceived() == 1; }));
        // The program is ending: nothing more is taken, the sender hears it
        // and keeps its lines.
        StartTarvolo();
        EXPECT_EQ(Run({"upload", "passive", File("b.txt", "CASH\r\n")}),
                  L{"426 Connection closed; server closing, file not kept."});
        Form.reset();
    }
    // A new watcher starts from no signal, for the tests that follow here.
    platform::TTerminationSignals noSignal;
    EXPECT_TRUE(Dde.Executes().empty());
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].Text, platform::AnsiToUtf8(kNoDdeText + "\n" + TMainForm::kFilesWaitText));
    ASSERT_EQ(Waiting().size(), 1u);
    EXPECT_EQ(ReadWholeFile(TmpDir + "/" + Waiting()[0]), "SBT\r\n");
}

TEST_F(PortavoRelay, ReceiptsAnEarlierRunLeftAreNamedAtTheStart)
{
    File("tmp/FTP7E.TMP", "CASH\r\n");
    StartTarvolo();
    StartForm();
    ASSERT_TRUE(WaitFor([&] { return !Boxes().empty(); }));
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].Text, "Nella directory temporanea \"" + TmpDir +
                                   "\" resta 1 file ricevuto da un'esecuzione precedente e non "
                                   "inviato al DDE server (Tarvolo).\nNon verranno inviati: se "
                                   "necessario, inviare di nuovo gli scontrini.");
    EXPECT_EQ(Waiting(), L{"FTP7E.TMP"});
    EXPECT_TRUE(Dde.Log.empty());
    // Without such files, no box.
    Form.reset();
    std::filesystem::remove(TmpDir + "/FTP7E.TMP");
    StartForm();
    EXPECT_EQ(Run({"upload", "passive", File("a.txt", "SBT\r\n")}), L{"226 File received ok"});
    ASSERT_TRUE(WaitFor([&] { return Dde.Disconnects() == 1; }));
    EXPECT_EQ(Boxes().size(), 1u);
}

TEST_F(PortavoRelay, AtTheStartEachLeftFileIsDeliveredRemovedOrNamedByItsRecord)
{
    using DeliveryRecord::TStage;
    struct TLeftRecord
    {
        std::uint64_t Order = 0;
        TStage Stage = TStage::Waiting;
        std::size_t Lines = 0;
    };
    // Written as the run wrote it, stage by stage.
    auto write = [](const std::string& path, const TLeftRecord& left) {
        DeliveryRecord::TRecord record(path);
        record.Answered(left.Order);
        switch (left.Stage) {
        case TStage::Waiting:
            break;
        case TStage::Accepted:
            record.Accepted();
            break;
        case TStage::Sent:
            record.Acknowledged(left.Lines);
            break;
        case TStage::Failed:
            record.Failed(left.Lines);
            break;
        case TStage::Delivered:
            record.Acknowledged(left.Lines);
            record.Delivered();
            break;
        }
    };
    struct Left
    {
        const char* Name;
        const char* Lines;
        bool Recorded;
        TLeftRecord Record;
    };
    // Answer order differs from the order of the names.
    const Left files[] = {
        // Delivered whole, the removal cut short: removed without a word.
        {"FTP10.TMP", "PLU,FATTO,1,1,1\r\nCASH\r\n", true, {3, TStage::Delivered, 2}},
        {"FTP11.TMP", "PLU,FATTO2,1,1,1\r\nCASH\r\n", true, {4, TStage::Sent, 2}},
        // Tarvolo's and never begun: delivered whole, in answer order.
        {"FTP12.TMP", "PLU,SECONDO,1,1,1\r\nCASH\r\n", true, {9, TStage::Accepted, 0}},
        {"FTP13.TMP", "PLU,PRIMO,1,1,1\r\nCASH\r\n", true, {8, TStage::Accepted, 0}},
        // Cut by the program's end after a line: the rest, first of all.
        {"FTP14.TMP", "PLU,TAGLIATO,1,1,1\r\nSBT\r\nCASH\r\n", true, {7, TStage::Sent, 1}},
        // Not sent: waiting for its client, refused before a line by an
        // earlier version, no record at all.
        {"FTP15.TMP", "PLU,ATTESA,1,1,1\r\n", true, {10, TStage::Waiting, 0}},
        {"FTP16.TMP", "PLU,RIFIUTATO,1,1,1\r\n", true, {11, TStage::Failed, 0}},
        {"FTP17.TMP", "PLU,IGNOTO,1,1,1\r\n", false, {}},
        // Given up after some lines (unreadable, or Tarvolo gone in an
        // earlier version): named with what went.
        {"FTP18.TMP", "PLU,META,1,1,1\r\nSBT\r\n\r\nCASH\r\n", true, {12, TStage::Failed, 2}},
    };
    for (const Left& file : files) {
        const std::string path = File(std::string("tmp/") + file.Name, file.Lines);
        if (file.Recorded)
            write(path, file.Record);
    }
    // A record whose file has gone.
    write(TmpDir + "/FTP19.TMP", {2, TStage::Delivered, 1});
    StartTarvolo();
    StartForm();
    ASSERT_TRUE(WaitFor([&] { return Dde.Disconnects() == 3 && !Boxes().empty(); }));
    // A new upload comes after them.
    EXPECT_EQ(Run({"upload", "passive", File("a.txt", "SBT\r\n")}), L{"226 File received ok"});
    ASSERT_TRUE(WaitFor([&] { return Dde.Disconnects() == 4; }));
    EXPECT_EQ(Dde.Executes(), (L{"[SBT]", "[CASH]", "[PLU,PRIMO,1,1,1]", "[CASH]",
                                 "[PLU,SECONDO,1,1,1]", "[CASH]", "[SBT]"}));
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].Text,
              platform::AnsiToUtf8(
                  "Nella directory temporanea \"" + TmpDir +
                  "\" restano 3 file ricevuti da un'esecuzione precedente e non inviati al DDE "
                  "server (Tarvolo).\nInoltre resta 1 file inviato solo in parte al DDE server "
                  "(Tarvolo) da un'esecuzione precedente:\n\"FTP18.TMP\": 2 di 3 righe inviate: "
                  "il registratore pu\xF2 avere uno scontrino aperto.\nNon verranno inviati: se "
                  "necessario, inviare di nuovo gli scontrini."));
    ASSERT_TRUE(WaitFor([&] { return Waiting().size() == 4; }));
    EXPECT_EQ(Waiting(), (L{"FTP15.TMP", "FTP16.TMP", "FTP17.TMP", "FTP18.TMP"}));
    EXPECT_FALSE(std::filesystem::exists(TmpDir + "/FTP19.DLV"));
}

TEST_F(PortavoRelay, ManyClientsAtOnceEveryFileDeliveredOnceAndWholeInOrderOfCompletion)
{
    StartTarvolo();
    StartForm();
    // The order in which the uploads completed: each file's name as its
    // hand-over finds it on disk.
    L completed;
    Form->FtpServ->OnStorSessionClosed = [&](TFtpServer& s, TFtpCtrlSocket& c,
                                             platform::TAsyncSocket* d, std::uint16_t e) {
        const std::string host = TmpDir + "/" + c.FilePath.substr(3);
        const std::string bytes = ReadWholeFile(host);
        completed.push_back(bytes.substr(0, bytes.find(',')));
        Form->FtpServStorSessionClosed(s, c, d, e);
    };
    constexpr int kClients = 12;
    EXPECT_EQ(Run({"parallel", std::to_string(kClients)}), L{std::to_string(kClients)});
    ASSERT_TRUE(WaitFor([&] { return Dde.Disconnects() == kClients; }));
    // Each file's lines in one conversation, in order; every file once.
    const L log = Dde.Log;
    std::vector<int> seen(kClients, 0);
    L delivered;
    for (std::size_t i = 0; i + 4 < log.size() + 1; i += 5) {
        ASSERT_EQ(log[i], "connect Orvlink95");
        const std::string file = log[i + 1].substr(1, log[i + 1].find(',') - 1);
        EXPECT_EQ(log[i + 1], "[" + file + ",1]");
        EXPECT_EQ(log[i + 2], "[" + file + ",2]");
        EXPECT_EQ(log[i + 3], "[" + file + ",3]");
        EXPECT_EQ(log[i + 4], "disconnect");
        ++seen[std::stoi(file.substr(1))];
        delivered.push_back(file);
    }
    EXPECT_EQ(seen, std::vector<int>(kClients, 1));
    EXPECT_EQ(delivered, completed);
    EXPECT_TRUE(WaitFor([&] { return NothingWaiting(); }));
}

TEST_F(PortavoRelay, ClosingWhileDeliveriesWaitLosesNoFile)
{
    StartTarvolo();
    StartForm();
    L files;
    for (int i = 0; i < 5; ++i)
        files.push_back(File("f" + std::to_string(i), "F" + std::to_string(i) + "\r\n"));
    std::vector<std::string> arguments{"upload", "passive"};
    arguments.insert(arguments.end(), files.begin(), files.end());
    EXPECT_EQ(Run(arguments).size(), files.size());
    // The window goes at once: what was announced is delivered by the
    // stop, and a path that meets the stop stays on disk, undelivered.
    Form.reset();
    const std::size_t delivered = Dde.Executes().size();
    EXPECT_EQ(delivered + Waiting().size(), files.size());
    for (std::size_t i = 0; i < delivered; ++i)
        EXPECT_EQ(Dde.Executes()[i], "[F" + std::to_string(i) + "]");
}

TEST_F(PortavoRelay, PortEditKeepsItsBlanksAndWarnsOnceAChange)
{
    // A port of the system's choosing, stored with a blank after it.
    Preset("Port", "0 ");
    Form = std::make_unique<TMainForm>(ProgramDir);
    Form->FormCreate(Form.get());
    EXPECT_EQ(Form->FtpServ->Port, "0");
    EXPECT_EQ(Form->PortEdit->displayText().toStdString(), "0    ");
    EXPECT_NE(Form->FtpServ->ListenPort(), "0");
    Form->PortEditExit(Form.get());
    EXPECT_TRUE(Boxes().empty());
    Form->PortEdit->setText("2121");
    Form->PortEdit->setModified(true);
    Form->PortEditExit(Form.get());
    EXPECT_EQ(Setting("Port"), "2121 ");
    Form->PortEditExit(Form.get());
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].Caption, "Server FTP for Tarvolo");
    EXPECT_EQ(Boxes()[0].Icon, "warning");
    EXPECT_EQ(Boxes()[0].Text, platform::AnsiToUtf8("ATTENZIONE: PARAMETRI MODIFICATI\n\n"
                                                    "La nuova configurazione diverr\xE0 attiva\n"
                                                    "dal prossimo avvio della applicazione."));
    // The server listens on the old port until the next start.
    EXPECT_EQ(Form->FtpServ->Port, "0");
    // Five digits fit.
    Form->PortEdit->setText("65000");
    Form->PortEdit->setModified(true);
    Form->MainFormClose(Form.get());
    EXPECT_EQ(Setting("Port"), "65000");
}

} // namespace

namespace {

TEST_F(PortavoRelay, ANetworkTemporaryFolderRefusesEveryCommandWithItsReason)
{
    Preset("TmpDirectory", "\\\\server\\share");
    StartForm();
    const L lines = Run({"login", "anonymous", "x"});
    EXPECT_EQ(lines, (L{"220 Tarvolo FTP Server ready.", "501 Cannot accept UNC path",
                        "501 Cannot accept UNC path"}));
}

TEST_F(PortavoRelay, AConversationLostHalfWayGoesOnFromTheLineNotAnsweredOnceTarvoloIsBack)
{
    StartTarvolo();
    // Tarvolo goes away while the file's lines arrive, before it answers
    // the second.
    Dde.OnLog = [this](const std::string& entry) {
        if (entry == "[SBT]")
            Dde.Stop();
    };
    StartForm();
    EXPECT_EQ(Run({"upload", "passive", File("a.txt", "PLU,A,1,1,1\r\nSBT\r\nCASH\r\n")}),
              L{"226 File received ok"});
    ASSERT_TRUE(WaitFor([&] { return Boxes().size() == 1; }));
    EXPECT_EQ(Boxes()[0].Text,
              platform::AnsiToUtf8(std::string("Invio al DDE server (Tarvolo) non completato.\n") +
                                   TMainForm::kFilesWaitText));
    EXPECT_EQ(Waiting().size(), 1u);
    // Back: the line it may not have taken goes again, and the rest.
    Dde.OnLog = nullptr;
    StartTarvolo();
    ASSERT_TRUE(WaitFor([&] { return Dde.Disconnects() == 1; },
                        TThreadSerializeFileToSend::kRetryMs + kLoadedMachineWaitMs));
    EXPECT_EQ(Dde.Log, (L{"connect Orvlink95", "[PLU,A,1,1,1]", "[SBT]", "connect Orvlink95",
                          "[SBT]", "[CASH]", "disconnect"}));
    EXPECT_TRUE(WaitFor([&] { return NothingWaiting(); }));
    EXPECT_EQ(Boxes().size(), 1u);
}

TEST_F(PortavoRelay, WindowAndTray)
{
    StartForm();
    EXPECT_EQ(Form->windowTitle().toStdString(), "Server FTP for Tarvolo");
    EXPECT_EQ(Form->size(), QSize(232, 175));
    EXPECT_EQ(Form->Label1->text().toStdString(), "Port:");
    EXPECT_EQ(Form->Label2->text().toStdString(), "Directory temporanea:");
    EXPECT_EQ(Form->Label3->text().toStdString(), "Nome server DDE:");
    EXPECT_EQ(Form->HideButton->text().toStdString(), "&Nascondi");
    EXPECT_EQ(Form->CloseButton->text().toStdString(), "&Chiudi");
    EXPECT_TRUE(Form->HideButton->isDefault());
    // Tab order: the buttons, then the port, the folder and the DDE name.
    QWidget* order[] = {Form->HideButton, Form->CloseButton, Form->PortEdit, Form->TmpDirectoryEdit,
                        Form->DDEServerNameEdit};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
        QWidget* next = order[i]->nextInFocusChain();
        while (!(next->focusPolicy() & Qt::TabFocus))
            next = next->nextInFocusChain();
        EXPECT_EQ(next, order[i + 1]) << i;
    }
    EXPECT_EQ(Form->RxTrayIcon1->Hint(), "Server FTP for Tarvolo");
    EXPECT_EQ(Form->RxTrayIcon1->Interval(), 150);

    // Animated while a client is there, still again once none is left.
    EXPECT_FALSE(Form->RxTrayIcon1->Animated());
    platform::TAsyncSocket* seen = nullptr;
    bool animatedWithClient = false;
    Form->FtpServ->OnStorSessionConnected = [&](TFtpServer& s, TFtpCtrlSocket& c,
                                                platform::TAsyncSocket* d, std::uint16_t e) {
        animatedWithClient = Form->RxTrayIcon1->Animated();
        seen = d;
        Form->FTPStoreSessionConnect(s, c, d, e);
    };
    StartTarvolo();
    EXPECT_EQ(Run({"upload", "passive", File("a.txt", "CASH\r\n")}), L{"226 File received ok"});
    EXPECT_NE(seen, nullptr);
    EXPECT_TRUE(animatedWithClient);
    ASSERT_TRUE(WaitFor([&] { return Form->FtpServ->GetClientCount() == 0; }));
    EXPECT_FALSE(Form->RxTrayIcon1->Animated());
}

TEST_F(PortavoRelay, EveryControlShowsItsWholeText)
{
    StartForm();
    EXPECT_EQ(CutControlTexts(*Form), std::vector<std::string>{});
}

TEST_F(PortavoRelay, TheFocusStartsOnTheHideButtonAndEnterPressesItOrTheFocusedButton)
{
    StartForm();
    platform::RestoreFromTray(*Form);
    ASSERT_TRUE(Form->isVisible());
    EXPECT_EQ(Form->focusWidget(), Form->HideButton);

    // Enter in an edit is the default button's: the window hides, and the
    // edit's change is not saved by it. The button is drawn as the default
    // one meanwhile.
    Form->activateWindow();
    ASSERT_TRUE(WaitFor([&] { return Form->isActiveWindow(); }));
    Form->PortEdit->setFocus();
    ASSERT_TRUE(WaitFor([&] { return Form->PortEdit->hasFocus(); }));
    EXPECT_TRUE(Form->HideButton->isDefault());
    KeyClick(Form->PortEdit, Qt::Key_Return);
    EXPECT_FALSE(Form->isVisible() && !Form->isMinimized());
    platform::RestoreFromTray(*Form);
    Form->DDEServerNameEdit->setFocus();
    KeyClick(Form->DDEServerNameEdit, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_FALSE(Form->isVisible() && !Form->isMinimized());
    EXPECT_TRUE(Boxes().empty());

    // On another button, Enter presses that one.
    platform::RestoreFromTray(*Form);
    int hides = 0;
    int closes = 0;
    QObject::disconnect(Form->CloseButton, nullptr, Form.get(), nullptr);
    QObject::connect(Form->HideButton, &QPushButton::clicked, [&hides] { ++hides; });
    QObject::connect(Form->CloseButton, &QPushButton::clicked, [&closes] { ++closes; });
    Form->CloseButton->setFocus();
    KeyClick(Form->CloseButton, Qt::Key_Return);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(hides, 0);
    EXPECT_TRUE(Form->isVisible() && !Form->isMinimized());
}

TEST_F(PortavoRelay, TheFolderDialogPutsItsChoiceIntoTheEditAndSavesIt)
{
    const std::string chosen = Root + "/chosen";
    setenv("FILEDIALOG_ANSWERS", chosen.c_str(), 1);
    setenv("FILEDIALOG_LOG", (Root + "/dialogs.log").c_str(), 1);
    StartForm();
    Form->TmpDirectoryBrowseClick(Form.get());
    unsetenv("FILEDIALOG_ANSWERS");
    unsetenv("FILEDIALOG_LOG");
    EXPECT_EQ(Form->TmpDirectoryEdit->text().toStdString(), chosen);
    EXPECT_EQ(Setting("TmpDirectory"), chosen);
    EXPECT_EQ(Boxes().size(), 1u);
    const std::string log = ReadWholeFile(Root + "/dialogs.log");
    EXPECT_NE(log.find("\"title\":\"Directory temporanea per FTP\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"canCreate\":true"), std::string::npos) << log;
    // The server keeps its folder until the next start.
    EXPECT_EQ(Form->TmpDirectoryAtStart, TmpDir);
}

} // namespace
