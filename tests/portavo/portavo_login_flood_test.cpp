// The real portavo program in a child process under floods of logins: of
// connections that close right after their PASS, whose checks nobody waits
// for, and of connections that stay, more than the checks that can wait.
// Their clients are Python scripts, each flood from one process.
#include "common/PasswordHash.h"
#include "platform/registry/Registry.h"
#include "portavo/LoginSettings.h"
#include "portavo/ThreadLoginCheck.h"
#include "tests/portavo/PortavoFolders.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/RelayClient.h"
#include "tests/support/RunLoop.h"
#include "tests/support/TestTools.h"

#include <gtest/gtest.h>

#include <QFile>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using L = std::vector<std::string>;
constexpr int kWaitMs = 120000;

class PortavoLoginFlood : public TPortavoFolders
{
  protected:
    void SetUp() override
    {
        SetUpProgramSettings();
        if (HasFatalFailure())
            return;
        if (!QFile::exists(QString::fromStdString(Tools + "/portavo")))
            GTEST_SKIP() << "no portavo in " << Tools;
    }

    void TearDown() override
    {
        Children.KillAll();
        if (limitRaised_)
            ::setrlimit(RLIMIT_NOFILE, &savedLimit_);
    }

    // Room for this many descriptors in the test and in the portavo it
    // starts; false when the system's limit does not allow it.
    bool RoomForDescriptors(rlim_t count)
    {
        if (::getrlimit(RLIMIT_NOFILE, &savedLimit_) != 0)
            return false;
        if (savedLimit_.rlim_cur >= count)
            return true;
        if (savedLimit_.rlim_max < count)
            return false;
        rlimit raised = savedLimit_;
        raised.rlim_cur = count;
        limitRaised_ = ::setrlimit(RLIMIT_NOFILE, &raised) == 0;
        return limitRaised_;
    }

    QProcess& StartPortavo()
    {
        QProcess& portavo =
            Children.Launch(QString::fromStdString(Tools + "/portavo"), {}, ProgramDir);
        EXPECT_TRUE(WaitFor([&] { return LoopbackListening(Port); }, kWaitMs));
        return portavo;
    }

    L RunScript(const char* script, const std::vector<std::string>& arguments)
    {
        std::vector<std::string> all{"-c", script, std::to_string(Port)};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::string output;
        EXPECT_EQ(RunProgram(Python3(), all, &output, kWaitMs), 0) << output;
        L lines;
        std::istringstream in(output);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    static void Stop(QProcess& portavo)
    {
        kill(static_cast<pid_t>(portavo.processId()), SIGTERM);
        EXPECT_TRUE(WaitFor([&] { return portavo.state() == QProcess::NotRunning; }, kWaitMs));
        EXPECT_EQ(portavo.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(portavo.exitCode(), 0);
    }

    TChildProcesses Children{kWaitMs};

  private:
    rlimit savedLimit_{};
    bool limitRaised_ = false;
};

// The sockets the process holds open (its listening socket, its clients'
// connections and its own); -1 when they cannot be read.
int OpenSockets(QProcess& process)
{
    std::error_code error;
    const std::filesystem::path folder = "/proc/" + std::to_string(process.processId()) + "/fd";
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
        count += target.rfind("socket:", 0) == 0;
    }
    return error ? -1 : count;
}

// COUNT connections that each send USER and a wrong PASS and close at once,
// one after the other.
const char* const kClosingFloodScript = R"PY(
import socket, sys
port, count = int(sys.argv[1]), int(sys.argv[2])
for i in range(count):
    s = socket.create_connection(('127.0.0.1', port), timeout=60)
    s.sendall(b'USER Qelvarint\r\nPASS sbagliata%d\r\n' % i)
    s.close()
)PY";

// The named user logs in with its password: its reply and the seconds it
// took.
const char* const kNamedLoginScript = R"PY(
import ftplib, sys, time
port = int(sys.argv[1])
f = ftplib.FTP()
f.connect('127.0.0.1', port, timeout=100)
start = time.monotonic()
try:
    print(f.login('Qelvarint', 'Qelvarint'))
except ftplib.all_errors as e:
    print(e)
print('%.3f' % (time.monotonic() - start))
f.close()
)PY";

TEST_F(PortavoLoginFlood, AfterAFloodOfConnectionsThatCloseAfterTheirPassTheNamedUserLogsIn)
{
    // Checks of a quarter of a second or more each: the checks of the
    // flood's clients, were they hashed after their clients had gone, would
    // hold the named user's for minutes.
    PresetString(LoginSettings::kSettingsKey, "FTPPassword",
                 PasswordHash::Make("Qelvarint", 1000000));
    QProcess& portavo = StartPortavo();
    const int idle = OpenSockets(portavo);
    ASSERT_GT(idle, 0);
    EXPECT_EQ(RunScript(kClosingFloodScript, {"1500"}), L{});
    // Once Portavo has seen every close, none of the flood's checks is
    // awaited any more.
    EXPECT_TRUE(WaitFor([&] { return OpenSockets(portavo) <= idle; }, kWaitMs))
        << OpenSockets(portavo) << " sockets open, " << idle << " before the flood";
    const L lines = RunScript(kNamedLoginScript, {});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "230 User Qelvarint logged in.");
    // Its own check and at most the one under way, however loaded the
    // machine; the hundreds left behind by the flood would take minutes.
    EXPECT_LT(std::stod(lines[1]), 30.0) << "checks of gone clients were hashed";
    std::cout << "named user's login after the flood: " << lines[1] << " s\n";
    Stop(portavo);
}

// COUNT connections that each send USER and PASS and stay, more than the
// checks that can wait: wrong passwords, but the last ten are the named
// user's right one. Of each of those ten, its third line (after the banner
// and the 331) and whether it was closed then, or "waiting" when none came
// within seconds; how many of them had the temporary refusal and the close,
// then each other outcome of theirs.
const char* const kStayingFloodScript = R"PY(
import resource, select, socket, sys, time
port, count = int(sys.argv[1]), int(sys.argv[2])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
if soft < count + 64:
    resource.setrlimit(resource.RLIMIT_NOFILE, (count + 64, hard))
busy = '421 Too many logins waiting, try again later.'
def lines_of(s, want, timeout):
    data, end = b'', time.monotonic() + timeout
    while data.count(b'\r\n') < want and time.monotonic() < end:
        # poll, not select: the descriptors go beyond select's reach.
        watch = select.poll()
        watch.register(s, select.POLLIN)
        if watch.poll(max(0, end - time.monotonic()) * 1000):
            try:
                chunk = s.recv(4096)
            except ConnectionResetError:
                chunk = b''
            if not chunk:
                return data, True
            data += chunk
    return data, False
socks = []
for i in range(count):
    s = socket.create_connection(('127.0.0.1', port), timeout=60)
    password = b'Qelvarint' if i >= count - 10 else b'sbagliata'
    s.sendall(b'USER Qelvarint\r\nPASS ' + password + b'\r\n')
    socks.append(s)
outcomes = []
for s in socks[-10:]:
    data, closed = lines_of(s, 3, 5)
    lines = data.split(b'\r\n')
    third = lines[2].decode('latin-1') if len(lines) > 3 else 'waiting'
    if third == busy and not closed:
        closed = lines_of(s, 99, 60)[1]
    outcomes.append(third + (' closed' if closed else ''))
print(outcomes.count(busy + ' closed'))
for outcome in sorted(set(outcomes) - {busy + ' closed'}):
    print(outcome)
for s in socks:
    s.close()
)PY";

TEST_F(PortavoLoginFlood, AFullQueueOfChecksGivesATemporaryRefusalAndTheCloseNotA530)
{
    constexpr int kConnections = TThreadLoginCheck::kQueueCapacity + 100;
    if (!RoomForDescriptors(3 * kConnections))
        GTEST_SKIP() << "no room for " << 3 * kConnections << " descriptors";
    // Checks of a second or more each: the queue fills up at the start of
    // the flood and takes at most one more check a second after that.
    PresetString(LoginSettings::kSettingsKey, "FTPPassword",
                 PasswordHash::Make("Qelvarint", 4000000));
    QProcess& portavo = StartPortavo();
    const L lines = RunScript(kStayingFloodScript, {std::to_string(kConnections)});
    ASSERT_FALSE(lines.empty());
    // The named user's right password is turned away as the wrong ones
    // are, for now, and not as a wrong password: a 421 and the close. One
    // of the ten may have found the place of a check just done.
    EXPECT_GE(std::stoi(lines[0]), 9);
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], "waiting");
    EXPECT_LE(lines.size(), 2u);
    Stop(portavo);
}

} // namespace
