/*
 * Tests the serial-port layer against a pseudo-terminal. Each fixture gives the registry a fresh
 * temporary home and opens a pty pair. It maps COM3 to the slave's name, so TSerialPort opens the
 * slave while the test reads and writes the master directly. The tests cover how port names become
 * device paths, exclusive opening, and the raw 8N1 line that SetCommState makes from BuildCommDCB
 * text. They also check that every byte crosses unchanged both ways, and how writes time out, how
 * a hang-up is reported, and what a closed port refuses.
 */
#include "platform/registry/Registry.h"
#include "platform/serial/SerialPort.h"
#include "platform/sync/Wait.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Upper bound for every poll and wait here, so a broken build fails after 30 s instead of hanging.
constexpr int kLongWaitMs = 30000;

// A register's end of the line: the master side of a pseudo-terminal whose
// slave side is mapped as COM3 in a store of the test's own.
class SerialPort : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // mkdtemp needs a writable buffer ending in six X characters and replaces them in place,
        // which is why the pattern is a std::string handed over through data().
        std::string pattern = (fs::temp_directory_path() / "serial-test-XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
        // Points the registry at the temporary directory, so the mappings written by MapPort land
        // in a store of the test's own and vanish with remove_all in TearDown.
        setenv("REGISTRY_HOME", dir_.c_str(), 1);
        char name[256];
        // openpty writes the slave's path into name; that path is what COM3 gets mapped to and
        // what SerialDevicePath must return.
        ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        slaveName_ = name;
        MapPort("COM3", slaveName_);
    }
    void TearDown() override
    {
        // HangUpMakesWaitAndReadFail closes the master itself and sets master_ to -1; the check
        // keeps it from being closed twice.
        if (master_ >= 0)
            close(master_);
        close(slave_);
        fs::remove_all(dir_);
    }

    // Writes port -> device under the LocalMachine device map that SerialDevicePath consults
    // first. ASSERT_TRUE inside this void helper only leaves the helper, not the test.
    static void MapPort(const std::string& port, const std::string& device)
    {
        TRegistry reg;
        reg.SetRootKey(RootKey::LocalMachine);
        ASSERT_TRUE(reg.OpenKey("Hardware\\DeviceMap\\SerialComm", true));
        reg.WriteString(port, device);
    }

    // Open alone leaves the line as the pty made it; SetCommState with 9600 8N1 is what turns it
    // raw, as SetCommStateMakesTheLineRaw8N1 checks.
    void OpenConfigured(TSerialPort& port)
    {
        ASSERT_TRUE(port.Open("COM3")) << strerror(errno);
        TDcb dcb;
        ASSERT_TRUE(BuildCommDCB("baud=9600 parity=N data=8 stop=1", dcb));
        ASSERT_TRUE(port.SetCommState(dcb)) << strerror(errno);
    }

    // Reads exactly size bytes from the register's end.
    std::vector<unsigned char> ReadMaster(size_t size)
    {
        std::vector<unsigned char> got;
        while (got.size() < size) {
            // A timeout or an error ends the loop early, so the caller gets fewer bytes and its
            // comparison fails instead of blocking.
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, kLongWaitMs) <= 0)
                break;
            unsigned char buffer[4096];
            // Reading no more than the bytes still missing keeps any later data in the master for
            // the next reader.
            const ssize_t n = read(master_, buffer, std::min(sizeof buffer, size - got.size()));
            if (n <= 0)
                break;
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

    std::string dir_;
    int master_ = -1;
    int slave_ = -1;
    std::string slaveName_;
};

// A mapped name wins and is matched without regard to case. An unmapped COMn falls back to
// /dev/ttyS(n-1), for example COM4 -> /dev/ttyS3. COM0, other prefixes, a bare COM and a
// non-numeric suffix give an empty path.
TEST_F(SerialPort, DevicePathComesFromTheDeviceMapOrTheDefault)
{
    EXPECT_EQ(SerialDevicePath("COM3"), slaveName_);
    EXPECT_EQ(SerialDevicePath("com3"), slaveName_);
    const std::pair<const char*, const char*> defaults[] = {
        {"COM1", "/dev/ttyS0"}, {"COM4", "/dev/ttyS3"}, {"com2", "/dev/ttyS1"},
        {"COM0", ""},           {"LPT1", ""},           {"COM", ""},
        {"COMx", ""},
    };
    for (const auto& [name, path] : defaults)
        EXPECT_EQ(SerialDevicePath(name), path) << name;
}

TEST_F(SerialPort, OpensExclusively)
{
    TSerialPort port;
    ASSERT_TRUE(port.Open("COM3")) << strerror(errno);
    EXPECT_TRUE(port.IsOpen());
    TSerialPort second;
    // errno is cleared first so the EBUSY seen afterwards can only come from the refused second
    // Open.
    errno = 0;
    EXPECT_FALSE(second.Open("COM3"));
    EXPECT_EQ(errno, EBUSY);
    EXPECT_FALSE(second.IsOpen());
    port.Close();
    EXPECT_FALSE(port.IsOpen());
    EXPECT_TRUE(second.Open("COM3")) << strerror(errno);
}

TEST_F(SerialPort, OpensOnlyAnExistingTerminal)
{
    // A mapped path that does not exist fails with ENOENT, and Open must not create it.
    const std::string missing = dir_ + "/no-such-device";
    MapPort("COM1", missing);
    TSerialPort port;
    errno = 0;
    EXPECT_FALSE(port.Open("COM1"));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(fs::exists(missing));

    const std::string plain = dir_ + "/plain-file";
    // A regular file opens as a file but is no terminal, so Open reports ENOTTY.
    std::ofstream(plain) << "x";
    MapPort("COM2", plain);
    EXPECT_FALSE(port.Open("COM2"));
    EXPECT_EQ(errno, ENOTTY);

    // A name that is neither mapped nor COMn has no device at all, giving ENOENT.
    EXPECT_FALSE(port.Open("PRN"));
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(SerialPort, SetCommStateMakesTheLineRaw8N1)
{
    TSerialPort port;
    OpenConfigured(port);
    termios tio;
    // The settings are read back from the slave descriptor itself, so they reflect what reached
    // the line and not what TSerialPort stored.
    ASSERT_EQ(tcgetattr(slave_, &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B9600));
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);

    TDcb bad;
    // A rate with no matching line speed is refused with EINVAL instead of being rounded.
    bad.BaudRate = 12345;
    errno = 0;
    EXPECT_FALSE(port.SetCommState(bad));
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(SerialPort, EveryByteCrossesUnchangedBothWays)
{
    TSerialPort port;
    OpenConfigured(port);
    // The bytes a cooked terminal would act on come first.
    std::vector<unsigned char> bytes = {0x03, 0x04, 0x11, 0x13, 0x16, 0x00, 0xFF,
                                        0x0D, 0x0A, 0x7F, 0x1A, 0x1C, 0x15};
    // Thirteen control bytes first, then all 256 values: 269 bytes in all, so any translation,
    // stripping or signal handling would show.
    for (int b = 0; b < 256; ++b)
        bytes.push_back(static_cast<unsigned char>(b));

    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    std::vector<unsigned char> received;
    while (received.size() < bytes.size()) {
        // The port is waited on like any other waitable; 0 means it became readable within the
        // limit.
        ASSERT_EQ(WaitForSingle(port, kLongWaitMs), 0);
        EXPECT_GT(port.BytesAvailable(), 0);
        unsigned char buffer[512];
        const ssize_t n = port.Read(buffer, sizeof buffer);
        // A wake-up that finds the data already gone is not an error; the loop just waits again.
        if (n < 0 && errno == EAGAIN)
            continue;
        ASSERT_GT(n, 0) << strerror(errno);
        received.insert(received.end(), buffer, buffer + n);
    }
    EXPECT_EQ(received, bytes);
    EXPECT_EQ(port.BytesAvailable(), 0);
    unsigned char none;
    errno = 0;
    EXPECT_EQ(port.Read(&none, 1), -1); // nothing waiting
    EXPECT_EQ(errno, EAGAIN);

    ASSERT_TRUE(port.Write(bytes.data(), bytes.size())) << strerror(errno);
    EXPECT_EQ(ReadMaster(bytes.size()), bytes);
    pollfd p{master_, POLLIN, 0};
    // ECHO is off, so a zero-timeout poll on the master must find nothing the slave sent back.
    EXPECT_EQ(poll(&p, 1, 0), 0); // nothing echoed back
}

TEST_F(SerialPort, LongWriteWaitsForRoom)
{
    TSerialPort port;
    OpenConfigured(port);
    // 256 KiB is more than the pty holds, so Write has to wait for room while the reader thread
    // drains the master.
    std::vector<unsigned char> data(256 * 1024);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7 + i / 256);
    std::vector<unsigned char> got;
    std::thread reader([&] { got = ReadMaster(data.size()); });
    EXPECT_TRUE(port.Write(data.data(), data.size())) << strerror(errno);
    reader.join();
    EXPECT_EQ(got, data);
}

TEST_F(SerialPort, WriteToALineNobodyReadsTimesOut)
{
    TSerialPort port;
    OpenConfigured(port);
    // Nobody reads the master, so 4 MiB cannot fit; after 100 ms Write gives up with ETIMEDOUT.
    port.SetWriteTimeout(100);
    std::vector<unsigned char> data(4 * 1024 * 1024, 0x55);
    errno = 0;
    EXPECT_FALSE(port.Write(data.data(), data.size()));
    EXPECT_EQ(errno, ETIMEDOUT);
}

TEST_F(SerialPort, HangUpMakesWaitAndReadFail)
{
    TSerialPort port;
    OpenConfigured(port);
    // Closing the master hangs up the slave. Setting master_ to -1 tells TearDown it is already
    // closed.
    close(master_);
    master_ = -1;
    errno = 0;
    // Even with an infinite timeout the wait returns at once with EIO instead of blocking on a
    // dead line.
    EXPECT_EQ(WaitForSingle(port, kInfinite), kWaitFailed);
    EXPECT_EQ(errno, EIO);
    unsigned char buffer[16];
    errno = 0;
    EXPECT_EQ(port.Read(buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_FALSE(port.Write("x", 1));
}

TEST_F(SerialPort, ClosedPortIsNoWaitableAndRefusesIo)
{
    TSerialPort port;
    // A port never opened has nothing to wait on, so the wait fails at once. Read reports EBADF,
    // Write and SetCommState refuse, and BytesAvailable is 0.
    EXPECT_EQ(WaitForSingle(port, kInfinite), kWaitFailed);
    unsigned char b;
    EXPECT_EQ(port.Read(&b, 1), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_FALSE(port.Write("x", 1));
    EXPECT_FALSE(port.SetCommState(TDcb{}));
    EXPECT_EQ(port.BytesAvailable(), 0);
}

TEST(BuildCommDCB, ParsesTheSettingsText)
{
    struct Case
    {
        const char* text;
        bool ok;
        int baud;
        char parity;
        int data;
        int stop;
    };
    // Keys and parity letters are case-insensitive, keys come in any order and blanks or tabs
    // separate them. Omitted keys keep the defaults. Any bad entry fails the whole text and leaves
    // dcb untouched: even the valid settings before a trailing unknown key are dropped, so
    // BaudRate stays 0.
    const Case cases[] = {
        {"baud=9600 parity=N data=8 stop=1", true, 9600, 'N', 8, 1},
        {"STOP=2 Data=7 PARITY=e BAUD=19200", true, 19200, 'E', 7, 2},
        {"  baud=115200\tparity=o  ", true, 115200, 'O', 8, 1},
        {"baud=9600 parity=N data=8 stop=1 speed=3", false, 0, 'N', 8, 1},
        {"baud=9601", false, 0, 'N', 8, 1},
        {"baud=", false, 0, 'N', 8, 1},
        {"baud=96k", false, 0, 'N', 8, 1},
        {"parity=x", false, 0, 'N', 8, 1},
        {"data=9", false, 0, 'N', 8, 1},
        {"data=4", false, 0, 'N', 8, 1},
        {"stop=1.5", false, 0, 'N', 8, 1},
        {"baud 9600", false, 0, 'N', 8, 1},
        {"=9600", false, 0, 'N', 8, 1},
    };
    for (const Case& c : cases) {
        TDcb dcb; // zeroed: the defaults
        EXPECT_EQ(BuildCommDCB(c.text, dcb), c.ok) << c.text;
        EXPECT_EQ(dcb.BaudRate, c.baud) << c.text;
        EXPECT_EQ(dcb.Parity, c.parity) << c.text;
        EXPECT_EQ(dcb.DataBits, c.data) << c.text;
        EXPECT_EQ(dcb.StopBits, c.stop) << c.text;
    }
}

TEST(BuildCommDCB, FlowControlKeys)
{
    TDcb dcb;
    // xon sets both directions of software flow control; octs and odsr set the hardware output
    // checks.
    ASSERT_TRUE(BuildCommDCB("xon=on octs=on odsr=on", dcb));
    EXPECT_TRUE(dcb.OutX && dcb.InX && dcb.OutxCtsFlow && dcb.OutxDsrFlow);
    // The same dcb is reused, so off must clear what the previous call set.
    ASSERT_TRUE(BuildCommDCB("XON=OFF octs=off odsr=off", dcb));
    EXPECT_FALSE(dcb.OutX || dcb.InX || dcb.OutxCtsFlow || dcb.OutxDsrFlow);
    // Only on and off are values for these keys.
    EXPECT_FALSE(BuildCommDCB("xon=maybe", dcb));
}

} // namespace
