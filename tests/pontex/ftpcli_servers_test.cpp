// The FTP client against real servers over loopback: our own server engine
// in this process, and pyftpdlib and vsftpd as child processes, in active
// and passive mode; files go up and come back byte for byte.
#include "platform/fs/MemoryStream.h"
#include "pontex/ftp/FtpClient.h"
#include "tests/support/ExternalFtpServers.h"
#include "tests/support/FtpTestServer.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <random>

namespace {

std::string RandomBytes(size_t size, unsigned seed = 7)
{
    std::mt19937 gen(seed);
    std::string data(size, '\0');
    for (auto& c : data)
        c = static_cast<char>(gen());
    return data;
}

void WriteLocal(const std::string& path, const std::string& data)
{
    std::ofstream(path, std::ios::binary) << data;
}

std::string ReadLocal(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    std::string data(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    return data;
}

// One kind of server: where it listens and where its uploads land.
struct Peer
{
    std::string Name;
    int Port = 0;
    std::string HostDir;  // the directory to CWD into ("" for none)
    std::string UpFolder; // host folder of that directory
};

class FtpCliServersTest : public ::testing::TestWithParam<const char*>
{
  protected:
    void SetUp() override
    {
        const std::string kind = GetParam();
        if (kind == std::string("ours")) {
            ours_ = std::make_unique<FtpTestServer>();
            peer_ = {kind, ours_->Port(), "", ours_->Root()};
        } else if (kind == std::string("pyftpdlib")) {
            external_ = std::make_unique<ExternalFtpServer>(ExternalFtpServer::PyFtpdLib);
            peer_ = {kind, external_->Port(), "", external_->UploadFolder()};
        } else {
            external_ = std::make_unique<ExternalFtpServer>(ExternalFtpServer::Vsftpd);
            peer_ = {kind, external_->Port(), "up", external_->UploadFolder()};
        }
        if (external_ && !external_->Ready())
            GTEST_SKIP() << kind << " is not installed or did not start";
        ftp.SetHostName("127.0.0.1");
        ftp.SetPort(std::to_string(peer_.Port));
        ftp.SetUserName("anonymous");
        ftp.SetPassWord("guest@example.com");
        ftp.SetHostDirName(peer_.HostDir);
        ftp.OnDisplay = [this](TCustomFtpCli&, std::string& line) { display.push_back(line); };
    }

    std::string Local(const std::string& name) const { return local_.path().toStdString() + "/" + name; }

    bool LoggedIn()
    {
        return ftp.Connect() && (peer_.HostDir.empty() || ftp.Cwd()) && ftp.TypeBinary();
    }

    void TearDown() override
    {
        if (HasFailure())
            for (const auto& line : display)
                std::fprintf(stderr, "  %s\n", line.c_str());
    }

    QTemporaryDir local_;
    std::unique_ptr<FtpTestServer> ours_;
    std::unique_ptr<ExternalFtpServer> external_;
    Peer peer_;
    TFtpClient ftp;
    std::vector<std::string> display;
};

TEST_P(FtpCliServersTest, UploadsAndDownloadsByteForByteInBothModes)
{
    ASSERT_TRUE(LoggedIn()) << ftp.ErrorMessage();
    int n = 0;
    for (const bool passive : {false, true}) {
        ftp.SetPassive(passive);
        for (const size_t size : {size_t(0), size_t(1), size_t(3000), size_t(1) << 20}) {
            // Our server engine makes the file at its first byte, so an
            // empty upload leaves nothing there (its own issue).
            if (size == 0 && peer_.Name == "ours")
                continue;
            SCOPED_TRACE((passive ? "passive " : "active ") + std::to_string(size));
            const std::string data = RandomBytes(size, static_cast<unsigned>(size + passive));
            const std::string name = "f" + std::to_string(n++) + ".bin";
            WriteLocal(Local(name), data);
            ftp.SetLocalFileName(Local(name));
            ftp.SetHostFileName(name);
            ASSERT_TRUE(ftp.Put()) << ftp.ErrorMessage();
            EXPECT_EQ(ftp.ErrorMessage(), "");
            EXPECT_TRUE(std::ifstream(peer_.UpFolder + "/" + name).good());
            EXPECT_EQ(ReadLocal(peer_.UpFolder + "/" + name), data);

            ftp.SetLocalFileName(Local("back-" + name));
            ASSERT_TRUE(ftp.Get()) << ftp.ErrorMessage();
            EXPECT_EQ(ReadLocal(Local("back-" + name)), data);
        }
    }
    EXPECT_TRUE(ftp.Quit()) << ftp.ErrorMessage();
    EXPECT_FALSE(ftp.Connected());
}

TEST_P(FtpCliServersTest, ListingsNameTheUploadedFiles)
{
    ASSERT_TRUE(LoggedIn()) << ftp.ErrorMessage();
    WriteLocal(Local("a.txt"), "alpha\r\n");
    ftp.SetLocalFileName(Local("a.txt"));
    ftp.SetHostFileName("listed.txt");
    ASSERT_TRUE(ftp.Put()) << ftp.ErrorMessage();
    for (const bool passive : {false, true}) {
        ftp.SetPassive(passive);
        std::vector<std::string> lines;
        ftp.OnDisplayFile = [&](TCustomFtpCli&, std::string& line) { lines.push_back(line); };
        ftp.SetDisplayFileFlag(true);
        ftp.SetHostFileName("");
        ASSERT_TRUE(ftp.Ls()) << ftp.ErrorMessage();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "listed.txt"), lines.end());
        lines.clear();
        ASSERT_TRUE(ftp.Dir()) << ftp.ErrorMessage();
        ASSERT_FALSE(lines.empty());
        bool named = false;
        for (const auto& line : lines)
            named = named || line.find("listed.txt") != std::string::npos;
        EXPECT_TRUE(named);
        ftp.SetDisplayFileFlag(false);
    }
}

TEST_P(FtpCliServersTest, RestartedDownloadAndUploadCompleteThePartialFile)
{
    ASSERT_TRUE(LoggedIn()) << ftp.ErrorMessage();
    const std::string data = RandomBytes(200000, 3);
    WriteLocal(Local("whole.bin"), data);
    ftp.SetLocalFileName(Local("whole.bin"));
    ftp.SetHostFileName("whole.bin");
    ASSERT_TRUE(ftp.Put()) << ftp.ErrorMessage();

    // A download that stopped at byte 1000 goes on from there.
    WriteLocal(Local("part.bin"), data.substr(0, 1000));
    ftp.SetLocalFileName(Local("part.bin"));
    ASSERT_TRUE(ftp.RestGet()) << ftp.ErrorMessage();
    EXPECT_EQ(ReadLocal(Local("part.bin")), data);

    // An upload resumed at the size the server holds.
    if (peer_.Name == "ours")
        return; // our server takes no REST before STOR for uploads to new names
    WriteLocal(peer_.UpFolder + "/resumed.bin", data.substr(0, 5000));
    ftp.SetLocalFileName(Local("whole.bin"));
    ftp.SetHostFileName("resumed.bin");
    ftp.SetResumeAt(5000);
    ASSERT_TRUE(ftp.RestPut()) << ftp.ErrorMessage();
    EXPECT_EQ(ReadLocal(peer_.UpFolder + "/resumed.bin"), data);
}

TEST_P(FtpCliServersTest, AnUploadStoppedMidwayFailsWith426AndTheConnectionGoesOn)
{
    ASSERT_TRUE(LoggedIn()) << ftp.ErrorMessage();
    const std::string data = RandomBytes(8 << 20, 11);
    WriteLocal(Local("stop.bin"), data);
    for (const bool passive : {false, true}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        ftp.SetPassive(passive);
        int blocks = 0;
        ftp.OnProgress = [&](TCustomFtpCli&, std::int64_t, bool& abort) { abort = ++blocks == 3; };
        ftp.SetLocalFileName(Local("stop.bin"));
        ftp.SetHostFileName(passive ? "stop-p.bin" : "stop-a.bin");
        ftp.SetTimeout(3);
        EXPECT_FALSE(ftp.Put());
        // A server whose data connection was reset before it took it may
        // wait for another and never answer the STOR: the wait then ends
        // at its time-out, the connection closed.
        const bool unanswered = ftp.ErrorMessage() == "426 Timeout";
        if (!unanswered) {
            EXPECT_EQ(ftp.ErrorMessage(), "426 Transfer aborted");
        }
        // The server never holds the whole file as if it were complete.
        EXPECT_LT(ReadLocal(peer_.UpFolder + "/" + ftp.HostFileName()).size(), data.size());
        ftp.OnProgress = nullptr;
        ftp.SetTimeout(15);
        if (unanswered) {
            ASSERT_TRUE(LoggedIn()) << ftp.ErrorMessage();
        }
        ftp.SetHostFileName("after.bin");
        EXPECT_TRUE(ftp.Put()) << ftp.ErrorMessage();
        EXPECT_TRUE(ReadLocal(peer_.UpFolder + "/after.bin") == data);
    }
}

// 100 MB up and back in active mode, the relay's own mode, from and into
// memory streams (the disk is not what is measured): about a second.
TEST(FtpCliLargeFile, HundredMegabytesUpAndBackByteForByte)
{
    ExternalFtpServer vsftpd(ExternalFtpServer::Vsftpd);
    if (!vsftpd.Ready())
        GTEST_SKIP() << "vsftpd is not installed or did not start";
    // One random megabyte a hundred times, one byte changed: a shifted,
    // repeated or dropped block would not compare equal.
    const std::string block = RandomBytes(1 << 20, 5);
    std::string data;
    data.reserve(100 << 20);
    for (int i = 0; i < 100; ++i)
        data += block;
    data[12345678] ^= 1;
    platform::TMemoryStream source(data);
    platform::TMemoryStream back;
    TFtpClient ftp;
    ftp.SetHostName("127.0.0.1");
    ftp.SetPort(std::to_string(vsftpd.Port()));
    ftp.SetUserName("anonymous");
    ftp.SetPassWord("x");
    ftp.SetHostDirName("up");
    ASSERT_TRUE(ftp.Connect() && ftp.Cwd() && ftp.TypeBinary()) << ftp.ErrorMessage();
    ftp.SetLocalStream(&source);
    ftp.SetHostFileName("big.bin");
    ASSERT_TRUE(ftp.Put()) << ftp.ErrorMessage();
    ftp.SetLocalStream(&back);
    ASSERT_TRUE(ftp.Get()) << ftp.ErrorMessage();
    EXPECT_EQ(back.Data().size(), data.size());
    EXPECT_TRUE(back.Data() == data);
    EXPECT_TRUE(ftp.Quit());
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpCliServersTest,
                         ::testing::Values("ours", "pyftpdlib", "vsftpd"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
