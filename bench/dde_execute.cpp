// How fast Tarvolo takes a receipt: execute transactions of a few bracketed
// groups, each sent by another process and acknowledged by the main
// window's DDE service after its interpreter has queued the commands on the
// fiscal-printer port (a register on a pseudo-terminal drains them). Beside
// it, in the same run, a bare request and acknowledgement of the same size
// over a Unix socket between two processes, answered by a blocking loop (the
// floor) and by a Qt loop (what the service runs on, the peer of the goal),
// and the time one byte takes on the register's 9600-baud line.
//
//   bench_dde_execute [--rounds N]
//
// A round is kRoundExecutes executes; between rounds the register empties
// the port's queue, so no command is ever refused for want of room.
#include "platform/registry/Registry.h"
#include "platform/ui/Application.h"
#include "tarvolo/FormMain.h"
#include "tarvolo/Frame.h"
#include "tarvolo/ProgramState.h"
#include "tests/support/RegisterAnswers.h"
#include "tools/RegisterSim.h"

#include "platform/dde/DdeClientConv.h"
#include "platform/loop/MessageLoop.h"

#include <QApplication>
#include <QProcess>
#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A sale line, a subtotal and the payment: three commands for the register.
const char* const kReceipt = "[PLU,PANE,1.50,1,1][SBT][CASH]";
const char* const kCommands[] = {"*S1,50@C$PANE$C1B", "*SQ", "*SQK"};
constexpr int kCommandsPerExecute = 3;
constexpr int kRoundExecutes = 300;
constexpr int kWarmUp = 50;
constexpr int kWaitMs = 60000;

struct TFigures
{
    double MedianUs = 0;
    double P99Us = 0;
    double PerSecond = 0;
};

TFigures Summarise(std::vector<double> samples)
{
    TFigures figures;
    if (samples.empty())
        return figures;
    double total = 0;
    for (double s : samples)
        total += s;
    std::sort(samples.begin(), samples.end());
    figures.MedianUs = samples[samples.size() / 2];
    figures.P99Us = samples[samples.size() * 99 / 100];
    figures.PerSecond = samples.size() * 1e6 / total;
    return figures;
}

double Since(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

bool WriteAll(int fd, const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, void* data, size_t size)
{
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, bytes, size);
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// ---- the bare socket ----

// The client's side: requests of the receipt's size, each waiting for its
// two-byte acknowledgement.
std::vector<double> SocketClient(int fd, int count)
{
    const std::string request = std::string(kReceipt) + '\0';
    std::vector<double> samples;
    char ack[2];
    for (int i = 0; i < kWarmUp + count; ++i) {
        const auto start = Clock::now();
        if (!WriteAll(fd, request.data(), request.size()) || !ReadAll(fd, ack, sizeof ack))
            break;
        if (i >= kWarmUp)
            samples.push_back(Since(start));
    }
    return samples;
}

// The floor: a child answers every request from a blocking loop.
std::vector<double> BlockingFloor(int count)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return {};
    const size_t size = std::strlen(kReceipt) + 1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pair[0]);
        std::vector<char> request(size);
        const char ack[2] = {'\x00', '\x80'};
        while (ReadAll(pair[1], request.data(), size) && WriteAll(pair[1], ack, sizeof ack)) {
        }
        ::_exit(0);
    }
    ::close(pair[1]);
    std::vector<double> samples = SocketClient(pair[0], count);
    ::close(pair[0]);
    ::waitpid(child, nullptr, 0);
    return samples;
}

// The same with the answers given from this process's Qt loop, as the DDE
// service's are; the client is a child that reports its samples at the end.
// Forks before the application object exists.
struct TQtFloor
{
    pid_t Child = -1;
    int Socket = -1;
    int Results = -1;
};

TQtFloor StartQtFloorClient(int count)
{
    TQtFloor floor;
    int pair[2];
    int results[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0 || ::pipe(results) != 0)
        return floor;
    floor.Child = ::fork();
    if (floor.Child == 0) {
        ::close(pair[0]);
        ::close(results[0]);
        const std::vector<double> samples = SocketClient(pair[1], count);
        const uint32_t n = static_cast<uint32_t>(samples.size());
        WriteAll(results[1], &n, sizeof n);
        WriteAll(results[1], samples.data(), samples.size() * sizeof(double));
        ::_exit(0);
    }
    ::close(pair[1]);
    ::close(results[1]);
    floor.Socket = pair[0];
    floor.Results = results[0];
    return floor;
}

std::vector<double> RunQtFloor(TQtFloor& floor)
{
    if (floor.Child < 0)
        return {};
    const size_t size = std::strlen(kReceipt) + 1;
    std::string pending;
    bool finished = false;
    QSocketNotifier reader(floor.Socket, QSocketNotifier::Read);
    QObject::connect(&reader, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t n = ::read(floor.Socket, buffer, sizeof buffer);
        if (n <= 0) {
            reader.setEnabled(false);
            finished = true;
            return;
        }
        pending.append(buffer, static_cast<size_t>(n));
        const char ack[2] = {'\x00', '\x80'};
        while (pending.size() >= size) {
            pending.erase(0, size);
            WriteAll(floor.Socket, ack, sizeof ack);
        }
    });
    QSocketNotifier done(floor.Results, QSocketNotifier::Read);
    QObject::connect(&done, &QSocketNotifier::activated, [&] {
        done.setEnabled(false);
        finished = true;
    });
    while (!finished)
        platform::ProcessMessagesWait(100);
    uint32_t n = 0;
    std::vector<double> samples;
    if (ReadAll(floor.Results, &n, sizeof n)) {
        samples.resize(n);
        if (!ReadAll(floor.Results, samples.data(), n * sizeof(double)))
            samples.clear();
    }
    ::close(floor.Socket);
    ::close(floor.Results);
    ::waitpid(floor.Child, nullptr, 0);
    return samples;
}

// ---- the DDE client, in a child process ----

// Runs a round of executes for each "go" line on standard input and
// answers "done"; at "end" prints the samples, one a line.
int RunClient(const std::string& service)
{
    platform::TDdeClientConv conversation;
    conversation.SetConnectMode(platform::TDataMode::ddeManual);
    conversation.SetTimeoutMs(kWaitMs);
    conversation.SetLink(service, service);
    if (!conversation.OpenLink()) {
        std::fprintf(stderr, "client: %s\n", conversation.LastError().c_str());
        return 2;
    }
    std::vector<double> samples;
    std::string line;
    bool warm = false;
    while (std::getline(std::cin, line) && line == "go") {
        for (int i = 0; i < kRoundExecutes; ++i) {
            const auto start = Clock::now();
            if (!conversation.ExecuteMacro(kReceipt, true)) {
                std::fprintf(stderr, "client: %s\n", conversation.LastError().c_str());
                return 1;
            }
            if (warm || i >= kWarmUp)
                samples.push_back(Since(start));
        }
        warm = true;
        std::printf("done\n");
        std::fflush(stdout);
    }
    conversation.CloseLink();
    for (double s : samples)
        std::printf("%.3f\n", s);
    std::fflush(stdout);
    return 0;
}

// ---- the register ----

// Polls the port without pause and counts the commands it receives.
class TDrain
{
  public:
    explicit TDrain(TRegisterSim& sim) : sim_(sim)
    {
        thread_ = std::thread([this] { Run(); });
    }
    ~TDrain()
    {
        stop_ = true;
        thread_.join();
    }
    int Received() const { return received_.load(); }
    int Wrong() const { return wrong_.load(); }

  private:
    void Run()
    {
        int next = 0;
        while (!stop_) {
            const std::string text = PolledData(sim_, 1000);
            if (text == "(none)" || text.empty() || text == "*I")
                continue;
            if (text != kCommands[next])
                ++wrong_;
            next = (next + 1) % kCommandsPerExecute;
            ++received_;
        }
    }

    TRegisterSim& sim_;
    std::atomic<bool> stop_{false};
    std::atomic<int> received_{0};
    std::atomic<int> wrong_{0};
    std::thread thread_;
};

bool WaitLoop(const std::function<bool()>& done)
{
    const auto start = Clock::now();
    while (!done()) {
        if (Since(start) > kWaitMs * 1000.0)
            return false;
        platform::ProcessMessagesWait(10);
    }
    return true;
}

// Wire time of one command on the register line: the poll and its answer.
double LineUsPerCommand()
{
    const std::string poll = TRegisterSim::PollData();
    const TFrame pollFrame(poll.data(), static_cast<int>(poll.size()), 0);
    double bytes = 0;
    for (const char* command : kCommands) {
        const TFrame answer(command, static_cast<int>(std::strlen(command)), 0);
        bytes += pollFrame.Length + answer.Length;
    }
    return bytes / kCommandsPerExecute * 10 * 1e6 / 9600;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::string(argv[1]) == "--client") {
        QCoreApplication app(argc, argv);
        return RunClient(argv[2]);
    }
    int rounds = 20;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--rounds")
            rounds = std::max(1, std::atoi(argv[++i]));
    const int executes = rounds * kRoundExecutes - kWarmUp;

    // The floors first: their children fork before any thread or Qt exists.
    const TFigures blocking = Summarise(BlockingFloor(executes));
    TQtFloor qtFloor = StartQtFloorClient(executes);

    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const TFigures qtLoop = Summarise(RunQtFloor(qtFloor));

    // A private store, DDE folder and box log; COM1 is a register on a
    // pseudo-terminal and the fiscal printer.
    char pattern[] = "/tmp/bench-dde-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const std::string folder = pattern;
    setenv("REGISTRY_HOME", (folder + "/registry").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    setenv("MSGBOX_LOG", (folder + "/boxes.log").c_str(), 1);
    ProgramState.ProgramDirectory = folder;
    ProgramState.AppName = "Tarvolo";
    ProgramState.SettingsKey = "Software\\Orvel Brana\\Tarvolo";
    std::string slave;
    std::string error;
    auto sim = TRegisterSim::CreatePty(slave, true, error);
    if (!sim) {
        std::fprintf(stderr, "cannot make a pseudo-terminal: %s\n", error.c_str());
        return 1;
    }
    {
        platform::TRegistry registry;
        registry.SetRootKey(platform::RootKey::LocalMachine);
        registry.OpenKey("Hardware\\DeviceMap\\SerialComm", true);
        registry.WriteString("COM1", slave);
        registry.CloseKey();
        registry.OpenKey(ProgramState.SettingsKey, true);
        registry.WriteInteger("FiscalPrinterCom", 1);
    }
    auto form = std::make_unique<TMainForm>();
    form->RunFormCreated();
    if (!form->FiscalPrinterPort || form->DdeInstance == 0) {
        std::fprintf(stderr, "the main window did not start its port and service\n");
        return 1;
    }

    std::vector<double> ddeSamples;
    int received = 0;
    int wrong = 0;
    {
        TDrain drain(*sim);
        QProcess client;
        client.setProgram(QCoreApplication::applicationFilePath());
        client.setArguments({"--client", "Orvlink95"});
        client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        client.start();
        if (!client.waitForStarted(kWaitMs))
            return 1;
        bool ok = true;
        for (int round = 0; ok && round < rounds; ++round) {
            client.write("go\n");
            ok = WaitLoop([&client] {
                return client.canReadLine() || client.state() == QProcess::NotRunning;
            });
            ok = ok && client.readLine().trimmed() == "done";
            const int expected = (round + 1) * kRoundExecutes * kCommandsPerExecute;
            ok = ok && WaitLoop([&drain, expected] { return drain.Received() >= expected; });
        }
        client.write("end\n");
        client.closeWriteChannel();
        WaitLoop([&client] { return client.state() == QProcess::NotRunning; });
        for (const QByteArray& line : client.readAllStandardOutput().split('\n'))
            if (!line.isEmpty())
                ddeSamples.push_back(line.toDouble());
        received = drain.Received();
        wrong = drain.Wrong();
        if (!ok)
            std::fprintf(stderr, "a round did not finish\n");
    }
    form.reset();
    sim.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);

    const TFigures dde = Summarise(ddeSamples);
    const double byteUs = 10 * 1e6 / 9600;
    const double lineUs = LineUsPerCommand();
    std::printf("DDE execute round trip, %zu executes of \"%s\" (%d commands each)\n",
                ddeSamples.size(), kReceipt, kCommandsPerExecute);
    std::printf("  %-40s %10s %10s %12s\n", "", "median us", "p99 us", "executes/s");
    std::printf("  %-40s %10.1f %10.1f %12.0f\n", "DDE service and interpreter", dde.MedianUs,
                dde.P99Us, dde.PerSecond);
    std::printf("  %-40s %10.1f %10.1f %12.0f\n", "bare Unix socket, Qt loop", qtLoop.MedianUs,
                qtLoop.P99Us, qtLoop.PerSecond);
    std::printf("  %-40s %10.1f %10.1f %12.0f\n", "bare Unix socket, blocking (floor)",
                blocking.MedianUs, blocking.P99Us, blocking.PerSecond);
    std::printf("  register line at 9600 baud (computed): one byte %.1f us; the wire time of a "
                "poll and its answer %.0f us, at most %.1f commands/s\n",
                byteUs, lineUs, 1e6 / lineUs);
    std::printf("  commands received by the register: %d of %zu, %d out of order\n", received,
                static_cast<size_t>(rounds) * kRoundExecutes * kCommandsPerExecute, wrong);
    const bool peerMet = dde.MedianUs <= 2 * qtLoop.MedianUs;
    const bool lineMet = dde.MedianUs < byteUs;
    std::printf("  ratio to the Qt-loop socket: median %.2f (goal: at most 2 - %s); p99 %.2f\n",
                dde.MedianUs / qtLoop.MedianUs, peerMet ? "met" : "NOT met",
                dde.P99Us / qtLoop.P99Us);
    std::printf("  ratio to the blocking floor: median %.2f\n", dde.MedianUs / blocking.MedianUs);
    std::printf("  ratio to one byte time on the line: median %.3f (goal: below 1 - %s)\n",
                dde.MedianUs / byteUs, lineMet ? "met" : "NOT met");
    std::printf("  goal %s\n", peerMet && lineMet ? "met" : "NOT met");
    return 0;
}
