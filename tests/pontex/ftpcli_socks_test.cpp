// The FTP client through SOCKS 4, 4A and 5: a SOCKS peer written for the
// tests (whole and byte-by-byte replies, refusals, a wrong password) and
// microsocks as the real-world check, in front of our FTP server.
#include "pontex/ftp/FtpClient.h"
#include "tests/support/ExternalFtpServers.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/SocksTestPeer.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fstream>

namespace {

// Every test gets a fresh FTP test server and temporary folder. Aim and RoundTrip both rely on
// them, so cases within one test share the server and must use distinct file names.
class FtpCliSocksTest : public ::testing::Test
{
  protected:
    // Points the client at the test server through a SOCKS proxy on loopback, with host, ports and
    // a 10-second timeout. The SOCKS user code and password are left for each caller to set, since
    // the cases differ there.
    void Aim(TFtpClient& client, TFtpConnectionType type, int socksPort)
    {
        client.SetHostName("127.0.0.1");
        client.SetPort(std::to_string(server.Port()));
        client.SetUserName("anonymous");
        client.SetPassWord("x");
        client.SetTimeout(10);
        client.SetSocksServer("127.0.0.1");
        client.SetSocksPort(std::to_string(socksPort));
        client.SetConnectionType(type);
    }

    // Connect, upload, download back, quit; true when all of it worked.
    void RoundTrip(TFtpClient& client, const std::string& name)
    {
        // The file is written locally, uploaded and compared with the server's copy, then
        // downloaded to a ".back" file and compared byte for byte.
        const std::string data(300000, 'q');
        const std::string path = dir.path().toStdString() + "/" + name;
        std::ofstream(path, std::ios::binary) << data;
        ASSERT_TRUE(client.Connect()) << client.ErrorMessage();
        // SetPassive is never called here, so passive mode comes from the SOCKS connection type
        // alone; SettingsFollowTheConnectionType checks the same rule.
        EXPECT_TRUE(client.Passive()); // forced: nothing listens through SOCKS
        client.SetLocalFileName(path);
        client.SetHostFileName(name);
        ASSERT_TRUE(client.Put()) << client.ErrorMessage();
        EXPECT_TRUE(server.ReadFile(name) == data);
        client.SetLocalFileName(path + ".back");
        ASSERT_TRUE(client.Get()) << client.ErrorMessage();
        std::ifstream back(path + ".back", std::ios::binary);
        // Reads the downloaded file whole, so the size check and the content check both see every
        // byte.
        const std::string got{std::istreambuf_iterator<char>(back), {}};
        EXPECT_EQ(got.size(), data.size());
        EXPECT_TRUE(got == data);
        EXPECT_TRUE(client.Quit()) << client.ErrorMessage();
    }

    FtpTestServer server;
    QTemporaryDir dir;
};

TEST_F(FtpCliSocksTest, EveryLevelCarriesTheSessionWithRepliesWholeOrByteByByte)
{
    struct Case
    {
        const char* name;
        TFtpConnectionType type;
        std::string user, password;
        // What the peer records of the first request: the version, the target as host:port, and
        // for the 4 and 4A cases the user code "uid".
        std::string request; // the first request the peer saw
    };
    const std::string target = "127.0.0.1:" + std::to_string(server.Port());
    const std::vector<Case> cases = {
        {"4", ftpSocks4, "", "", "4 " + target + " uid"},
        {"4A", ftpSocks4A, "", "", "4 " + target + " uid"},
        {"5", ftpSocks5, "", "", "5 " + target},
        {"5 with password", ftpSocks5, "bob", "s3cret", "5 " + target},
    };
    // Numbers the uploads so the eight runs (four cases, whole and byte by byte) write s0.bin
    // through s7.bin, each with its own name on the shared server.
    int n = 0;
    for (const auto& c : cases) {
        for (const bool byteByByte : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (byteByByte ? " byte by byte" : ""));
            SocksTestPeer peer;
            peer.User = c.user;
            peer.Password = c.password;
            peer.ByteByByte = byteByByte;
            TFtpClient client;
            Aim(client, c.type, peer.Port());
            // Cases without a user send "uid" as the user code, which is the text the 4 and 4A
            // requests are expected to carry.
            client.SetSocksUserCode(c.user.empty() ? "uid" : c.user);
            client.SetSocksPassword(c.password);
            RoundTrip(client, "s" + std::to_string(n++) + ".bin");
            ASSERT_FALSE(peer.Requests.empty());
            EXPECT_EQ(peer.Requests.front(), c.request);
            // One relayed connection for control and one each for the upload and download data
            // connections make three.
            EXPECT_GE(peer.Relayed(), 3); // control, upload, download
        }
    }
}

TEST_F(FtpCliSocksTest, RefusalsAndAWrongPasswordEndTheConnectWithTheirTexts)
{
    struct Case
    {
        const char* name;
        TFtpConnectionType type;
        // The reply code the peer answers with. It is 0 in the wrong-password case, where the
        // failure comes from authentication instead.
        int refuse;
        std::string peerPassword;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"5 refused", ftpSocks5, 5, "", "500 SOCKS server: connection refused (Winsock error #20008)"},
        {"5 not allowed", ftpSocks5, 2, "",
         "500 SOCKS server: connection not allowed by ruleset (Winsock error #20005)"},
        {"4 rejected", ftpSocks4, 91, "",
         "500 SOCKS server: request rejected or failed (Winsock error #20012)"},
        {"wrong password", ftpSocks5, 0, "right", "500 SOCKS authentication failed (Winsock error #20014)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SocksTestPeer peer;
        peer.RefuseWith = c.refuse;
        // The client sends "bob" and "wrong" in every case, but only this case gives the peer a
        // password to check them against.
        if (!c.peerPassword.empty()) {
            peer.User = "bob";
            peer.Password = c.peerPassword;
        }
        TFtpClient client;
        Aim(client, c.type, peer.Port());
        client.SetSocksUserCode("bob");
        client.SetSocksPassword("wrong");
        EXPECT_FALSE(client.Connect());
        EXPECT_EQ(client.ErrorMessage(), c.error);
        // A failed connect leaves the client disconnected, whatever step it failed at.
        EXPECT_FALSE(client.Connected());
    }
}

TEST_F(FtpCliSocksTest, MicrosocksWithAndWithoutAPassword)
{
    const QString program = QStandardPaths::findExecutable("microsocks");
    // Skipped, not failed, when microsocks is not on the search path.
    if (program.isEmpty())
        GTEST_SKIP() << "microsocks is not installed";
    for (const bool password : {false, true}) {
        SCOPED_TRACE(password ? "password" : "no password");
        // A fresh loopback port for each run. WaitForListener holds the client back until
        // microsocks is accepting connections there.
        const int port = FreeLoopbackPort();
        QStringList args = {"-i", "127.0.0.1", "-p", QString::number(port)};
        if (password)
            args << "-u" << "bob" << "-P" << "s3cret";
        QProcess socks;
        socks.start(program, args);
        ASSERT_TRUE(socks.waitForStarted(5000));
        ASSERT_TRUE(WaitForListener(port, 5000));
        TFtpClient client;
        Aim(client, ftpSocks5, port);
        if (password) {
            client.SetSocksUserCode("bob");
            client.SetSocksPassword("s3cret");
        }
        RoundTrip(client, password ? "m1.bin" : "m0.bin");
        if (password) {
            // A second client with a wrong password against the same running microsocks must get
            // the same text as the test peer's wrong-password case.
            TFtpClient intruder;
            Aim(intruder, ftpSocks5, port);
            intruder.SetSocksUserCode("bob");
            intruder.SetSocksPassword("guess");
            EXPECT_FALSE(intruder.Connect());
            EXPECT_EQ(intruder.ErrorMessage(),
                      "500 SOCKS authentication failed (Winsock error #20014)");
        }
        // Killed and waited for before the next run starts its own proxy on another port.
        socks.kill();
        socks.waitForFinished(5000);
    }
}

TEST_F(FtpCliSocksTest, SettingsFollowTheConnectionType)
{
    TFtpClient client;
    client.SetConnectionType(ftpSocks5);
    client.SetPassive(false);
    // While a SOCKS type is set, SetPassive(false) is ignored. Switching back to direct keeps
    // passive on until SetPassive(false) is called again.
    EXPECT_TRUE(client.Passive());
    client.SetConnectionType(ftpDirect);
    EXPECT_TRUE(client.Passive());
    client.SetPassive(false);
    EXPECT_FALSE(client.Passive());
    client.SetShareMode(ftpShareDenyNone);
    EXPECT_EQ(client.GetShareMode(), ftpShareDenyNone);
    client.SetDisplayFileMode(static_cast<TFtpDisplayFileMode>(2));
    EXPECT_EQ(client.GetDisplayFileMode(), ftpLineByLine);
    // A connection type value outside the known ones reads back as ftpDirect.
    client.SetConnectionType(static_cast<TFtpConnectionType>(9));
    EXPECT_EQ(client.GetConnectionType(), ftpDirect);
}

} // namespace
