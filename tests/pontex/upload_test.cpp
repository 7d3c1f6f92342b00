// Pontex's uploads, with its main window in this process, DDE clients in
// other processes and in this one, and the FTP server engine (what Portavo
// runs) on loopback in this process.
#include "PontexFixture.h"

#include "tests/support/ExternalFtpServers.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/PontexClientSeams.h"
#include "tests/support/ScriptedFtpServer.h"

#include <QTimer>

namespace {

using L = std::vector<std::string>;

// The engine, recording the commands it is sent and the file that each
// upload leaves.
class TRecordingServer
{
  public:
    TRecordingServer()
    {
        Ftp.Server().OnClientCommand = [this](TFtpServer&, TFtpCtrlSocket&, TFtpString& keyword,
                                              TFtpString& params, TFtpString&) {
            Commands.push_back(params.empty() ? keyword.str() : keyword.str() + " " + params.str());
            if (OnCommand)
                OnCommand(keyword.str());
        };
        Ftp.Server().OnAnswerToClient = [this](TFtpServer&, TFtpCtrlSocket&, TFtpString& answer) {
            // Each upload's file is taken away, so that the next one is seen
            // on its own (an empty upload stores no file on this server).
            if (answer.str().rfind("226", 0) == 0) {
                Uploads.push_back(Ftp.ReadFile("scontr.txt"));
                std::filesystem::remove(Ftp.HostPath("scontr.txt"));
            }
        };
        Ftp.Server().OnAuthenticate = [this](TFtpServer&, TFtpCtrlSocket&, const TFtpString&,
                                             const TFtpString&,
                                             bool& authenticated) { authenticated = AcceptLogin; };
    }

    int Port() const { return Ftp.Port(); }
    // The commands without the PORT command's address.
    L Dialogue() const
    {
        L shown;
        for (const std::string& command : Commands)
            shown.push_back(command.rfind("PORT ", 0) == 0 ? "PORT" : command);
        return shown;
    }

    FtpTestServer Ftp;
    L Commands;
    L Uploads;
    bool AcceptLogin = true;
    std::function<void(const std::string&)> OnCommand;
};

// A port as the boxes show it: without the blanks that the window's
// five-place edit adds to a port of fewer digits.
std::string PortText(int port)
{
    return std::to_string(port);
}

const L kOneUpload{"USER anonymous", "PASS Qelvarint", "PORT", "STOR scontr.txt", "QUIT"};

class PontexUpload : public TPontexEnvironment
{
  protected:
    void SetUp() override
    {
        TPontexEnvironment::SetUp();
        if (Tool("dde-execute").empty())
            GTEST_SKIP() << "no dde-execute";
        UseServer(Server.Port());
        StartForm();
    }

    // Waits until the window has no upload running and count files arrived.
    bool UploadsArrived(std::size_t count)
    {
        return WaitFor([&] { return Server.Uploads.size() >= count; }, kPontexWaitMs) &&
               WaitFor([&] { return !FtpClientConnected(*Form->FtpClient); }, kPontexWaitMs);
    }

    bool BoxesShown(std::size_t count)
    {
        return WaitFor([&] { return Boxes().size() >= count; }, kPontexWaitMs);
    }

    std::string Port() const { return PortText(Server.Port()); }

    TRecordingServer Server;
};

TEST_F(PontexUpload, AReceiptIsUploadedAtTheDisconnectByteForByte)
{
    EXPECT_EQ(Send({"[OPENSF][PLU,PROVA,1,1,1][CASH]"}), "ack 0x8000\n");
    ASSERT_TRUE(UploadsArrived(1));
    EXPECT_EQ(Server.Uploads, L{"OPENSF\r\nPLU,PROVA,1,1,1\r\nCASH\r\n"});
    EXPECT_EQ(Server.Dialogue(), kOneUpload);
    EXPECT_TRUE(Form->ReceivedLines().empty());
    EXPECT_EQ(ReadWholeFile(KeptLinesFile()), "");
    EXPECT_FALSE(std::filesystem::exists(Form->WorkingFile()));
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(PontexUpload, GroupsAreCutAsTheyArriveAndAnEmptySessionSendsAnEmptyFile)
{
    // A group that ends at the 255th byte, blanks after it.
    const std::string longest = "[" + std::string(253, 'X') + "]" + std::string(45, ' ');
    ASSERT_EQ(longest.size(), 300u);
    const std::string printed = Send({"abc[ PLU,X,1,1,1 ]", "[]", "[   ]", "]", "x]", "[A[B]",
                                      "[A]][B]", "[C] \r\n\t", longest});
    std::string acks;
    for (int i = 0; i < 9; ++i)
        acks += "ack 0x8000\n";
    EXPECT_EQ(printed, acks);
    ASSERT_TRUE(UploadsArrived(1));
    EXPECT_EQ(Server.Uploads[0],
              "PLU,X,1,1,1 \r\nA[B\r\nA\r\nB\r\nC\r\n" + std::string(253, 'X') + "\r\n");

    // Bytes as they come (a command line cannot carry these), and a
    // conversation without an execute.
    platform::TDdeClientConv client;
    client.SetTimeoutMs(kPontexWaitMs);
    ASSERT_TRUE(client.SetLink("Orvlink95", "Pontex"));
    ASSERT_TRUE(client.ExecuteMacro("[\xE8\xA0 byte\x80]", true));
    ASSERT_TRUE(client.CloseLink());
    ASSERT_TRUE(UploadsArrived(2));
    EXPECT_EQ(Server.Uploads[1], "\xE8\xA0 byte\x80\r\n");
    ASSERT_TRUE(client.SetLink("Orvlink95", "Pontex"));
    ASSERT_TRUE(client.CloseLink());
    ASSERT_TRUE(UploadsArrived(3));
    EXPECT_EQ(Server.Uploads[2], "");
    EXPECT_EQ(Server.Dialogue().size(), 3 * kOneUpload.size());
    EXPECT_TRUE(Boxes().empty());
}

// An execute whose text holds more than its lines would lose is not taken,
// and its conversation is given up: nothing of the receipt goes up, and the
// application sends it again in executes that fit.
TEST_F(PontexUpload, AnExecuteWithTextBeyondItsLastWholeGroupIsNotTaken)
{
    const std::string first = "[" + std::string(253, 'X') + "]";
    const struct
    {
        const char* What;
        std::string Text;
    } cases[] = {
        {"text after the last group", "[PLU,B,1,1,1]tail"},
        {"a last group without its ]", "[PLU,B,1,1,1][CASH"},
        {"a group cut at the 255th byte", first.substr(0, 200) + "][" + std::string(80, 'Y') + "]"},
        {"a group beyond the 255th byte", first + "[CASH]"},
    };
    std::size_t uploads = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(Send({"[PLU,A,1,1,1]", c.Text, "[CASH]"}),
                  "ack 0x8000\nack 0x0000\nack 0x0000\n");
        ASSERT_TRUE(UploadsArrived(++uploads));
        EXPECT_EQ(Server.Uploads.back(), "");
    }
    EXPECT_TRUE(Form->ReceivedLines().empty());
    EXPECT_EQ(KeptForTheNextStart(), "");
    EXPECT_TRUE(Boxes().empty());
}

// Each receipt goes up whole and on its own: the lines of a conversation
// still open wait for its own end.
TEST_F(PontexUpload, AReceiptStillOpenWaitsForItsOwnDisconnect)
{
    platform::TDdeClientConv first;
    first.SetTimeoutMs(kPontexWaitMs);
    ASSERT_TRUE(first.SetLink("Orvlink95", "Pontex"));
    ASSERT_TRUE(first.ExecuteMacro("[FIRST]", true));
    EXPECT_EQ(Send({"[SECOND]"}), "ack 0x8000\n");
    ASSERT_TRUE(UploadsArrived(1));
    EXPECT_EQ(Server.Uploads[0], "SECOND\r\n");
    ASSERT_TRUE(first.ExecuteMacro("[FIRST END]", true));
    ASSERT_TRUE(first.CloseLinkAnswered());
    ASSERT_TRUE(UploadsArrived(2));
    EXPECT_EQ(Server.Uploads[1], "FIRST\r\nFIRST END\r\n");
}

TEST_F(PontexUpload, ARefusedLoginKeepsTheLinesForTheNextUploadWhichQuitsTheOldConnectionFirst)
{
    Server.AcceptLogin = false;
    EXPECT_EQ(Send({"[OPENSF][PLU,A,1,1,1]"}), "ack 0x8000\n");
    ASSERT_TRUE(BoxesShown(1));
    const std::vector<TLoggedBox> boxes = Boxes();
    EXPECT_EQ(boxes[0].Text, UploadErrorText("530 Login incorrect.", Port()));
    EXPECT_EQ(boxes[0].Caption, "Tarvolo - DDE -> FTP");
    EXPECT_EQ(boxes[0].Icon, "error");
    EXPECT_EQ(Form->ReceivedLines(), (L{"OPENSF", "PLU,A,1,1,1"}));
    EXPECT_FALSE(std::filesystem::exists(Form->WorkingFile()));
    // The refused connection stays open until the next upload.
    EXPECT_TRUE(FtpClientConnected(*Form->FtpClient));

    Server.AcceptLogin = true;
    EXPECT_EQ(Send({"[CASH]"}), "ack 0x8000\n");
    ASSERT_TRUE(UploadsArrived(1));
    EXPECT_EQ(Server.Uploads, L{"OPENSF\r\nPLU,A,1,1,1\r\nCASH\r\n"});
    L expected{"USER anonymous", "PASS Qelvarint", "QUIT"};
    expected.insert(expected.end(), kOneUpload.begin(), kOneUpload.end());
    EXPECT_EQ(Server.Dialogue(), expected);
    EXPECT_TRUE(Form->ReceivedLines().empty());
    EXPECT_EQ(Boxes().size(), 1u);
}

TEST_F(PontexUpload, AWorkingFileThatCannotBeWrittenKeepsTheLinesAndClosesTheConnection)
{
    // A folder in the file's place, then a full disk under it.
    std::filesystem::create_directory(Form->WorkingFile());
    EXPECT_EQ(Send({"[CASH]"}), "ack 0x8000\n");
    ASSERT_TRUE(BoxesShown(1));
    std::filesystem::remove(Form->WorkingFile());
    const bool fullDevice = std::filesystem::exists("/dev/full");
    if (fullDevice) {
        std::filesystem::create_symlink("/dev/full", Form->WorkingFile());
        EXPECT_EQ(Send({"[DRW]"}), "ack 0x8000\n");
        ASSERT_TRUE(BoxesShown(2));
        EXPECT_EQ(Boxes()[1].Text,
                  UploadErrorText("Impossibile scrivere il file di lavoro \"scontr.txt\": "
                                  "spazio esaurito sul disco",
                                  Port()));
        std::filesystem::remove(Form->WorkingFile());
    }
    // In the program's language, as every box of it.
    EXPECT_EQ(Boxes()[0].Text,
              Utf8(UploadErrorText("Impossibile scrivere il file di lavoro \"scontr.txt\": al "
                                   "suo posto c'\xE8 una cartella",
                                   Port())));
    EXPECT_TRUE(WaitFor([&] { return !FtpClientConnected(*Form->FtpClient); }, kPontexWaitMs));
    // Each connection opened for nothing is closed, and nothing is sent.
    L dialogue{"USER anonymous", "PASS Qelvarint", "QUIT"};
    if (fullDevice)
        dialogue.insert(dialogue.end(), {"USER anonymous", "PASS Qelvarint", "QUIT"});
    EXPECT_EQ(Server.Dialogue(), dialogue);
    EXPECT_EQ(Form->ReceivedLines(), fullDevice ? (L{"CASH", "DRW"}) : (L{"CASH"}));
    EXPECT_TRUE(Server.Uploads.empty());

    EXPECT_EQ(Send({"[END]"}), "ack 0x8000\n");
    ASSERT_TRUE(UploadsArrived(1));
    EXPECT_EQ(Server.Uploads, L{fullDevice ? "CASH\r\nDRW\r\nEND\r\n" : "CASH\r\nEND\r\n"});
}

// Its client is told that the receipt was not taken, and nothing of it goes
// up: it sends the receipt again, which then prints once.
TEST_F(PontexUpload, AnEndThatCannotBeWrittenDownShowsTheBoxAndTheReceiptIsNotTaken)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    platform::TDdeClientConv client;
    client.SetTimeoutMs(kPontexWaitMs);
    ASSERT_TRUE(client.SetLink("Orvlink95", "Pontex"));
    ASSERT_TRUE(client.ExecuteMacro("[CASH]", true));
    // The disk is full when the conversation ends.
    std::filesystem::remove(KeptLinesFile());
    std::filesystem::create_symlink("/dev/full", KeptLinesFile());
    EXPECT_FALSE(client.CloseLinkAnswered());
    EXPECT_EQ(client.DisconnectAnswer(), std::optional<std::uint16_t>(0));
    ASSERT_TRUE(UploadsArrived(1));
    EXPECT_EQ(Server.Uploads, L{""});
    const std::vector<std::string> texts = BoxTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("ERRORE: ", 0), 0u) << texts[0];
    EXPECT_NE(texts[0].find("Pontex.lines"), std::string::npos) << texts[0];
    // The upload's new file of kept lines found room.
    EXPECT_TRUE(WaitFor(
        [&] { return Form->ReceivedLines().empty() && ReadWholeFile(KeptLinesFile()).empty(); },
        kPontexWaitMs));
    EXPECT_FALSE(std::filesystem::is_symlink(KeptLinesFile()));
}

TEST_F(PontexUpload, ADisconnectDuringAnUploadRunsOneMoreUploadAfterIt)
{
    platform::TDdeClientConv other;
    other.SetTimeoutMs(kPontexWaitMs);
    ASSERT_TRUE(other.SetLink("Orvlink95", "Pontex"));
    ASSERT_TRUE(other.ExecuteMacro("[A1]", true));
    // While the first upload's file is being stored, the other conversation
    // sends a line and ends.
    bool done = false;
    Server.OnCommand = [&](const std::string& keyword) {
        if (keyword != "STOR" || done)
            return;
        done = true;
        EXPECT_TRUE(other.ExecuteMacro("[A2]", true));
        EXPECT_TRUE(other.CloseLink());
    };
    EXPECT_EQ(Send({"[B1]"}), "ack 0x8000\n");
    ASSERT_TRUE(UploadsArrived(2));
    EXPECT_TRUE(done);
    EXPECT_EQ(Server.Uploads, (L{"B1\r\n", "A1\r\nA2\r\n"}));
    L twice = kOneUpload;
    twice.insert(twice.end(), kOneUpload.begin(), kOneUpload.end());
    EXPECT_EQ(Server.Dialogue(), twice);
    EXPECT_TRUE(Form->ReceivedLines().empty());
    EXPECT_TRUE(Boxes().empty());
}

class PontexUploadFailure : public TPontexEnvironment
{
  protected:
    void SetUp() override
    {
        TPontexEnvironment::SetUp();
        if (Tool("dde-execute").empty())
            GTEST_SKIP() << "no dde-execute";
    }
};

TEST_F(PontexUploadFailure, NoServerShowsTheSocketErrorAndKeepsTheLines)
{
    // Nothing listens there.
    const int port = FreeLoopbackPort();
    UseServer(port);
    StartForm();
    EXPECT_EQ(Send({"[OPENSF]"}), "ack 0x8000\n");
    ASSERT_TRUE(WaitFor([&] { return !Boxes().empty(); }, kPontexWaitMs));
    const std::string text = Boxes()[0].Text;
    EXPECT_EQ(text.rfind("ERRORE: 500 ", 0), 0u) << text;
    EXPECT_NE(text.find("\nServer: 127.0.0.1 Porta: " + PortText(port)), std::string::npos) << text;
    EXPECT_EQ(Form->ReceivedLines(), L{"OPENSF"});
    EXPECT_EQ(KeptForTheNextStart(), "OPENSF\r\n");
}

TEST_F(PontexUploadFailure, TheBoxShowsThePortWithoutTheBlanksOfItsEdit)
{
    // As the window's edit saves a short port; nothing listens there.
    Preset("FTPServerPort", "1    ");
    StartForm();
    ASSERT_EQ(Form->FtpPortAtStart, "1    ");
    EXPECT_EQ(Send({"[OPENSF]"}), "ack 0x8000\n");
    ASSERT_TRUE(WaitFor([&] { return !Boxes().empty(); }, kPontexWaitMs));
    EXPECT_EQ(Boxes()[0].Text,
              UploadErrorText("500 Connection refused (Winsock error #10061)", "1"));
}

TEST_F(PontexUploadFailure, ASilentServerTimesOutWith426)
{
    TSilentServer silent;
    ASSERT_NE(silent.Port(), 0);
    UseServer(silent.Port());
    StartForm();
    // A second passes at every look at the clock: the 15 seconds pass at
    // once.
    std::uint32_t now = 0;
    SetFtpClientClock(
        *Form->FtpClient, [&now] { return now += 1000; }, 5);
    EXPECT_EQ(Send({"[CASH]"}), "ack 0x8000\n");
    ASSERT_TRUE(WaitFor([&] { return !Boxes().empty(); }, kPontexWaitMs));
    EXPECT_EQ(Boxes()[0].Text, UploadErrorText("426 Timeout", PortText(silent.Port())));
    EXPECT_FALSE(FtpClientConnected(*Form->FtpClient));
    EXPECT_EQ(Form->ReceivedLines(), L{"CASH"});
}

// The lines of an upload that the server has accepted are gone from the
// file of kept lines before the QUIT, which tells the server that its 226
// was read; a QUIT answered late changes nothing for them.
TEST_F(PontexUploadFailure, TheLinesAreGoneBeforeTheQuitThatTheServerAnswersLate)
{
    ScriptedFtpServer fake;
    fake.Script = {{"USER anonymous", "331 Password\r\n"},
                   {"PASS Qelvarint", "230 In\r\n"},
                   {"PORT *", "200 Ok\r\n"},
                   {"STOR scontr.txt", "150 Go\r\n", false, ScriptedFtpServer::Data::Take, 0,
                    "226 Stored\r\n"},
                   {"QUIT", ""}};
    QObject later; // ends before the server
    std::string keptAtQuit = "(no QUIT)";
    L linesAtQuit;
    fake.OnCommand = [&](const std::string& line) {
        if (line != "QUIT")
            return;
        keptAtQuit = ReadWholeFile(KeptLinesFile());
        linesAtQuit = Form->ReceivedLines();
        QTimer::singleShot(1000, &later, [&fake] { fake.Send("221 Bye\r\n"); });
    };
    UseServer(fake.Port());
    StartForm();
    EXPECT_EQ(Send({"[OPENSF][CASH]"}), "ack 0x8000\n");
    ASSERT_TRUE(WaitFor([&] { return fake.ClientClosed(); }, kPontexWaitMs));
    EXPECT_EQ(keptAtQuit, "");
    EXPECT_TRUE(linesAtQuit.empty());
    ASSERT_EQ(fake.Received.size(), 1u);
    EXPECT_EQ(fake.Received[0], "OPENSF\r\nCASH\r\n");
    EXPECT_EQ(fake.Wire.back(), "QUIT");
    EXPECT_EQ(fake.ControlEnd(), "end");
    EXPECT_TRUE(fake.Mismatches.empty());
    EXPECT_TRUE(Boxes().empty());
}

// A drop of the uploaded lines that cannot be written leaves them in the
// file of kept lines, which a restart would send: the control connection is
// reset instead of the QUIT, so that the server drops its file, and the
// lines go again with the next upload, once.
TEST_F(PontexUploadFailure, ADropThatCannotBeWrittenResetsTheConnectionAndKeepsTheLines)
{
    ScriptedFtpServer fake;
    const std::vector<ScriptedFtpServer::Step> upload = {{"USER anonymous", "331 Password\r\n"},
                                                         {"PASS Qelvarint", "230 In\r\n"},
                                                         {"PORT *", "200 Ok\r\n"},
                                                         {"STOR scontr.txt", "150 Go\r\n", false,
                                                          ScriptedFtpServer::Data::Take, 0,
                                                          "226 Stored\r\n"}};
    fake.Script = upload;
    fake.Script.insert(fake.Script.end(), upload.begin(), upload.end());
    fake.Script.push_back({"QUIT", "221 Bye\r\n", true});
    // While the first file goes, a folder takes the place of the file of
    // kept lines: its rewrite cannot take that name.
    bool blocked = false;
    fake.OnCommand = [&](const std::string& line) {
        if (line != "STOR scontr.txt" || blocked)
            return;
        blocked = true;
        std::filesystem::rename(KeptLinesFile(), KeptLinesFile() + ".saved");
        std::filesystem::create_directories(KeptLinesFile() + "/busy");
    };
    UseServer(fake.Port());
    StartForm();
    EXPECT_EQ(Send({"[OPENSF][CASH]"}), "ack 0x8000\n");
    ASSERT_TRUE(WaitFor([&] { return fake.ControlEnd() == "reset"; }, kPontexWaitMs));
    EXPECT_EQ(fake.Wire.back(), "STOR scontr.txt");
    EXPECT_EQ(Form->ReceivedLines(), (L{"OPENSF", "CASH"}));
    ASSERT_TRUE(WaitFor([&] { return Boxes().size() == 1; }, kPontexWaitMs));
    EXPECT_NE(Boxes()[0].Text.find("Pontex.lines"), std::string::npos) << Boxes()[0].Text;

    std::filesystem::remove_all(KeptLinesFile());
    std::filesystem::rename(KeptLinesFile() + ".saved", KeptLinesFile());
    EXPECT_EQ(Send({"[DRW]"}), "ack 0x8000\n");
    ASSERT_TRUE(WaitFor([&] { return fake.ClientClosed() && Form->ReceivedLines().empty(); },
                        kPontexWaitMs));
    EXPECT_EQ(fake.Received, (L{"OPENSF\r\nCASH\r\n", "OPENSF\r\nCASH\r\nDRW\r\n"}));
    EXPECT_EQ(ReadWholeFile(KeptLinesFile()), "");
    EXPECT_TRUE(fake.Mismatches.empty());
}

} // namespace
