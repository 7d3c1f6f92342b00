// How fast the port thread answers: from the poll's end byte written to the
// answer's end byte read, on four pseudo-terminals at once, beside a bare
// echo over the same kind of line (the floor) and the answer's own time on a
// real 9600-baud line.
#include "platform/registry/Registry.h"
#include "platform/sync/Wait.h"
#include "platform/thread/Thread.h"
#include "platform/ui/Application.h"
#include "tarvolo/NorvanePort.h"
#include "tools/RegisterSim.h"

#include <QApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Four pseudo-terminal lines are driven at once, each by its own driver thread; the echo run waits
// until this many drivers have finished.
constexpr int kPorts = 4;
// Polls on each line, so each summary is taken over up to 4 × 10,000 = 40,000 samples.
constexpr int kPolls = 10000;
using Clock = std::chrono::steady_clock;

struct TFigures
{
    double MedianUs;
    double P99Us;
};

// Sorts its own copy and picks ranks by index. With 40,000 samples, the median is element 20,000
// and the p99 is element 39,600. No samples gives zeros.
TFigures Summarise(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    if (samples.empty())
        return {0, 0};
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// The register's side of one line: polls and times each answer.
void Drive(TRegisterSim& sim, std::vector<double>& samples, std::atomic<int>& lost)
{
    samples.reserve(kPolls);
    for (int i = 0; i < kPolls; ++i) {
        sim.Send(TRegisterSim::PollData());
        // The clock starts only after Send returns, so a sample covers the wait for the answer and
        // not the writing of the poll.
        const auto sent = Clock::now();
        const auto answer = sim.ReadAnswer(5000);
        const auto done = Clock::now();
        // A poll with no answer is counted as lost and adds no sample, so the figures cover
        // answered polls only.
        if (!answer) {
            ++lost;
            continue;
        }
        samples.push_back(std::chrono::duration<double, std::micro>(done - sent).count());
    }
}

// The floor: the other end of the line reads the poll and writes a six-byte
// reply, doing nothing else.
void Echo(int fd, std::atomic<bool>& stop)
{
    // One reply frame is built once and written for every end byte seen.
    const TFrame reply(nullptr, 0, 0);
    char buffer[512];
    while (!stop) {
        pollfd pfd{fd, POLLIN, 0};
        // The 100 ms time-out lets the loop see stop within about a tenth of a second. A time-out
        // or an error just loops again.
        if (::poll(&pfd, 1, 100) <= 0)
            continue;
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        // Each end byte in the chunk gets its own reply, so two polls read together get two
        // replies. A failed read (count -1) skips the loop.
        for (ssize_t i = 0; i < count; ++i) {
            if (buffer[i] == TFrame::kEnd &&
                ::write(fd, reply.Bytes, static_cast<size_t>(reply.Length)) < 0)
                return;
        }
    }
}

// Each line's samples go in their own vector, so no two drivers share one; they are merged only
// after every driver is joined.
std::vector<double> RunAll(std::vector<std::unique_ptr<TRegisterSim>>& sims,
                           const std::function<bool(const std::atomic<int>&)>& wait)
{
    std::vector<std::vector<double>> samples(sims.size());
    std::atomic<int> lost{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> drivers;
    for (size_t i = 0; i < sims.size(); ++i) {
        drivers.emplace_back([&, i] {
            Drive(*sims[i], samples[i], lost);
            ++finished;
        });
    }
    // The calling thread waits in whatever way wait chooses, and its return value is unused. The
    // joins come after it, so wait must not return before the drivers can end.
    wait(finished);
    for (auto& t : drivers)
        t.join();
    if (lost)
        std::printf("  (%d polls got no answer)\n", lost.load());
    std::vector<double> all;
    for (auto& s : samples)
        all.insert(all.end(), s.begin(), s.end());
    return all;
}

} // namespace

int main(int argc, char** argv)
{
    // setenv with overwrite 0 keeps any platform the user already chose; offscreen is used only
    // when there is no display.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    platform::SetApplicationTitle("Tarvolo");
    char pattern[] = "/tmp/bench-norvane-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const std::string folder = pattern;
    // The registry is pointed at the temporary folder, which is removed with everything in it at
    // the end.
    setenv("REGISTRY_HOME", folder.c_str(), 1);

    // Bare echo over four pseudo-terminal pairs at once.
    std::vector<std::unique_ptr<TRegisterSim>> echoSims;
    std::vector<int> echoFds;
    std::atomic<bool> stopEcho{false};
    std::vector<std::thread> echoes;
    for (int i = 0; i < kPorts; ++i) {
        std::string slave;
        std::string error;
        echoSims.push_back(TRegisterSim::CreatePty(slave, false, error));
        // This slave end is the echo thread's side of the line. O_NOCTTY keeps it from becoming
        // the controlling terminal.
        const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
        if (!echoSims.back() || fd < 0) {
            std::fprintf(stderr, "cannot make a pseudo-terminal: %s\n", error.c_str());
            return 1;
        }
        echoFds.push_back(fd);
    }
    for (int fd : echoFds)
        echoes.emplace_back([fd, &stopEcho] { Echo(fd, stopEcho); });
    const TFigures echo = Summarise(RunAll(echoSims, [](const std::atomic<int>& finished) {
        while (finished < kPorts)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return true;
    }));
    // Set only after every driver has finished; each echo thread then leaves within one poll
    // time-out.
    stopEcho = true;
    for (auto& t : echoes)
        t.join();
    for (int fd : echoFds)
        ::close(fd);

    // Four port threads, each answering its own register.
    std::vector<std::unique_ptr<TRegisterSim>> sims;
    std::vector<std::unique_ptr<TNorvanePort>> ports;
    {
        // Each COMn value names the slave path of one pseudo-terminal. The registry object lives
        // only in this block, so it is gone before any port is made.
        platform::TRegistry registry;
        registry.SetRootKey(platform::RootKey::LocalMachine);
        registry.OpenKey("Hardware\\DeviceMap\\SerialComm", true);
        for (int i = 0; i < kPorts; ++i) {
            std::string slave;
            std::string error;
            sims.push_back(TRegisterSim::CreatePty(slave, true, error));
            if (!sims.back()) {
                std::fprintf(stderr, "cannot make a pseudo-terminal: %s\n", error.c_str());
                return 1;
            }
            registry.WriteString("COM" + std::to_string(i + 1), slave);
        }
    }
    for (int i = 0; i < kPorts; ++i) {
        // Port i opens the name COM(i+1) written above, so it answers the register on the same
        // line.
        ports.push_back(std::make_unique<TNorvanePort>(true, "COM" + std::to_string(i + 1), false));
        if (ports.back()->ThreadStatus() == TNorvanePort::OpenFailed)
            return 1;
    }
    // The main thread serves the lamp calls while the registers poll.
    const TFigures port = Summarise(RunAll(sims, [](const std::atomic<int>& finished) {
        // The main thread serves through WaitServingSynchronize with no time limit until all four
        // drivers are done.
        return platform::WaitServingSynchronize([&] { return finished.load() == kPorts; },
                                                platform::kInfinite);
    }));
    // The ports are destroyed before their folder is removed.
    ports.clear();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);

    // Six bytes of ten bits each at 9600 bits per second: 60 / 9600 s = 6,250 us.
    const double wireUs = 6 * 10 * 1e6 / 9600;
    std::printf("norvane answer latency, %d polls on each of %d pseudo-terminals at once\n", kPolls,
                kPorts);
    std::printf("  %-28s %10s %10s\n", "", "median us", "p99 us");
    std::printf("  %-28s %10.1f %10.1f\n", "port thread answer", port.MedianUs, port.P99Us);
    std::printf("  %-28s %10.1f %10.1f\n", "bare echo (floor)", echo.MedianUs, echo.P99Us);
    std::printf("  %-28s %10.1f\n", "6-byte reply at 9600 baud", wireUs);
    std::printf("  ratio to echo: median %.2f, p99 %.2f (goal: at most 2)\n",
                port.MedianUs / echo.MedianUs, port.P99Us / echo.P99Us);
    // The goal needs both the median and the p99 to be at most twice the echo's.
    std::printf("  goal %s\n", port.MedianUs <= 2 * echo.MedianUs && port.P99Us <= 2 * echo.P99Us
                                   ? "met"
                                   : "NOT met");
    // The exit status is 0 whether or not the goal was met.
    return 0;
}
