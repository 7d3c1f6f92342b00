// Real FTP clients against the server over loopback: curl and python3's
// ftplib, run as child processes while the test's loop serves them.
#include "tests/support/FtpTestServer.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Seeded with the fixed value 42, so each call with the same size returns the same bytes; each
// mt19937 output is cut down to one char.
std::string RandomBytes(size_t size)
{
    std::mt19937 gen(42);
    std::string data(size, '\0');
    for (auto& c : data)
        c = static_cast<char>(gen());
    return data;
}

// Each test gets its own FtpTestServer, and Url and Python both reach it through the port it
// reports.
class FtpClientsTest : public ::testing::Test
{
  protected:
    std::string Url(const std::string& name) const
    {
        // Url("") ends in "/", so curl treats it as a directory and lists the root.
        return "ftp://127.0.0.1:" + std::to_string(srv.Port()) + "/" + name;
    }

    // Runs a python3 script; the server's port is sys.argv[1].
    int Python(const std::string& script, std::string* output)
    {
        return RunProgram("python3", {"-c", script, std::to_string(srv.Port())}, output);
    }

    FtpTestServer srv;
};

TEST_F(FtpClientsTest, CurlUploadsAndDownloadsPassiveAndActive)
{
    // 3 << 20 is 3 MiB of data, written on the server, sent up under a new name and fetched back
    // for each mode.
    const std::string data = RandomBytes(3 << 20);
    srv.WriteFile("source.bin", data);
    const std::string src = srv.HostPath("source.bin");
    std::string out;
    for (const bool active : {false, true}) {
        SCOPED_TRACE(active ? "active" : "passive");
        std::vector<std::string> mode;
        if (active)
            mode = {"-P", "127.0.0.1"};
        std::vector<std::string> up = {"-sS", "--user", "anonymous:x",
                                       "-T",  src,      Url(active ? "act.bin" : "pas.bin")};
        // The mode options go in front, before the credentials, the file option and the URL.
        up.insert(up.begin(), mode.begin(), mode.end());
        ASSERT_EQ(RunProgram("curl", up, &out), 0) << out;
        EXPECT_EQ(srv.ReadFile(active ? "act.bin" : "pas.bin"), data);

        const std::string target = srv.HostPath(active ? "down-act.bin" : "down-pas.bin");
        std::vector<std::string> down = {"-sS", "--user", "anonymous:x",
                                         "-o",  target,   Url("source.bin")};
        down.insert(down.begin(), mode.begin(), mode.end());
        ASSERT_EQ(RunProgram("curl", down, &out), 0) << out;
        EXPECT_EQ(srv.ReadFile(active ? "down-act.bin" : "down-pas.bin"), data);
    }
    // A listing through curl (LIST on the root).
    out.clear();
    ASSERT_EQ(RunProgram("curl", {"-sS", Url("")}, &out), 0) << out;
    // The leading space matches the name as it ends a listing line, not as the tail of a longer
    // word.
    EXPECT_NE(out.find(" source.bin"), std::string::npos) << out;
}

TEST_F(FtpClientsTest, FtplibTransfersListingsAndBothModes)
{
    srv.WriteFile("hello.txt", "hello world\n");
    // Both modes run over fresh logins; bytes(range(256)) * 4000 is 256 * 4000 = 1,024,000 bytes,
    // the size that SIZE prints and the test checks for each stored file.
    const std::string script = R"PY(
import ftplib, io, sys
port = int(sys.argv[1])
for passive in (True, False):
    ftp = ftplib.FTP()
    ftp.connect('127.0.0.1', port, timeout=30)
    ftp.login('anonymous', 'guest')
    ftp.set_pasv(passive)
    name = 'py-%s.bin' % ('pasv' if passive else 'port')
    payload = bytes(range(256)) * 4000
    print(ftp.storbinary('STOR ' + name, io.BytesIO(payload)))
    got = io.BytesIO()
    print(ftp.retrbinary('RETR ' + name, got.write))
    assert got.getvalue() == payload, 'download differs'
    print('size', ftp.size(name))
    names = ftp.nlst()
    assert name in names and 'hello.txt' in names, names
    lines = []
    ftp.dir(lines.append)
    assert any(l.endswith(' hello.txt') for l in lines), lines
    print(ftp.pwd())
    print(ftp.quit())
print('OK')
)PY";
    std::string out;
    ASSERT_EQ(Python(script, &out), 0) << out;
    EXPECT_NE(out.find("226 File received ok"), std::string::npos) << out;
    EXPECT_NE(out.find("226 File sent ok"), std::string::npos) << out;
    EXPECT_NE(out.find("size 1024000"), std::string::npos) << out;
    // The server reports the root in its own form, which PWD prints as "/C:/".
    EXPECT_NE(out.find("/C:/"), std::string::npos) << out;
    EXPECT_NE(out.find("221 Goodbye."), std::string::npos) << out;
    EXPECT_NE(out.find("OK"), std::string::npos) << out;
    EXPECT_EQ(srv.ReadFile("py-pasv.bin").size(), 1024000u);
    EXPECT_EQ(srv.ReadFile("py-port.bin").size(), 1024000u);
}

TEST_F(FtpClientsTest, FtplibAbortSentAsUrgentData)
{
    // 32 MiB of 'z', of which the script reads only 4096 bytes before it sends its abort.
    srv.WriteFile("big.bin", std::string(32 << 20, 'z'));
    const std::string script = R"PY(
import ftplib, sys
ftp = ftplib.FTP()
ftp.connect('127.0.0.1', int(sys.argv[1]), timeout=30)
ftp.login()
ftp.voidcmd('TYPE I')
# Upload: the abort ends it with 426, then 225.
conn = ftp.transfercmd('STOR part.bin')
conn.sendall(b'p' * 10000)
print('upload abort:', ftp.abort())
print('then:', ftp.getline())
conn.close()
# Download: the abort ends it with the server's RETR failure, then 225.
conn = ftp.transfercmd('RETR big.bin')
conn.recv(4096)
try:
    print('download abort:', ftp.abort())
except ftplib.error_proto as e:
    print('download abort:', e)
print('then:', ftp.getline())
conn.close()
print(ftp.sendcmd('NOOP'))
ftp.quit()
)PY";
    std::string out;
    ASSERT_EQ(Python(script, &out), 0) << out;
    EXPECT_NE(out.find("upload abort: 426 Connection closed; ABORT requested by client."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("download abort: 501 Cannot RETR. ABORT requested by client"),
              std::string::npos)
        << out;
    // The script prints five lines: two for the upload abort, two for the download abort and one
    // for NOOP.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n') >= 5, true) << out;
    EXPECT_NE(out.find("then: 225 ABOR command successful."), std::string::npos) << out;
    // The NOOP answer after both aborts shows the control session still takes commands.
    EXPECT_NE(out.find("200 Ok. Parameter was ''."), std::string::npos) << out;
}

TEST_F(FtpClientsTest, FtplibPassiveRangeExhaustedAndReleased)
{
    // Listening on port 0 lets the system pick a free port; the probe closes it again so that the
    // server's passive range can start there with room for one port only.
    platform::TAsyncSocket probe;
    probe.SetAddr("127.0.0.1");
    probe.SetPort("0");
    probe.Listen();
    const int base = std::stoi(probe.GetXPort());
    probe.Close();
    srv.Server().SetPasvPortRangeStart(base);
    srv.Server().SetPasvPortRangeSize(1);
    srv.WriteFile("f.txt", "f");
    const std::string script = R"PY(
import ftplib, sys
port = int(sys.argv[1])
a = ftplib.FTP(); a.connect('127.0.0.1', port, timeout=30); a.login()
b = ftplib.FTP(); b.connect('127.0.0.1', port, timeout=30); b.login()
print('a', a.sendcmd('PASV'))
try:
    print('b', b.sendcmd('PASV'))
except ftplib.error_perm as e:
    print('b', e)
# a transfers (its new PASV gives the old port back first) and the port is
# free again afterwards.
print('a list', a.nlst())
print('b', b.sendcmd('PASV'))
a.quit(); b.quit()
)PY";
    std::string out;
    ASSERT_EQ(Python(script, &out), 0) << out;
    // PASV announces the port as two numbers, high byte then low: a base of 40000 gives "156,64"
    // (156 * 256 + 64).
    const std::string announced = std::to_string(base / 256) + "," + std::to_string(base % 256);
    EXPECT_NE(out.find("a 227 Entering Passive Mode (127,0,0,1," + announced + ")."),
              std::string::npos)
        << out;
    // While a holds the range's only port, b's PASV is refused.
    EXPECT_NE(out.find("b 500 PASV exception: 'No available PASV Ports'."), std::string::npos)
        << out;
    // a's listing works, because its new PASV first gives back the port its earlier PASV took.
    EXPECT_NE(out.find("a list ['f.txt']"), std::string::npos) << out;
    // Once a's transfer is over, the port is free again and b is given the same one.
    EXPECT_NE(out.find("b 227 Entering Passive Mode (127,0,0,1," + announced + ")."),
              std::string::npos)
        << out;
}

} // namespace
