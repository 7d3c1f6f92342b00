// Throughput of the FTP server beside vsftpd, on loopback, with one load
// generator for both: one 200 MB upload, and 1 KB uploads completed per
// second by 50 clients that each log in once and store in a loop; then the
// same 1 KB uploads while a few more clients send commands without end and
// never read an answer (the processor time per upload, and how much the
// server's memory grows meanwhile).
//
// The engine runs as Portavo runs it, with its own 2,048-byte blocks; the
// big upload runs once more with larger blocks (--larger-block, 64 KiB,
// the size vsftpd moves data in), on a line of its own. Every client's
// uploads are counted, and a load in which a client of either server
// failed says so on its line (and the program ends with status 1).
//
// Each load runs in three processor budgets: unpinned (the server may use
// every core), and with the server held to the same single core and to the
// same two cores while the load generator keeps to the others. The server
// runs its clients on one thread; vsftpd runs a process per client, so only
// the pinned budgets compare the two on equal processor power.
//
//   bench_ftp_server [--runs N] [--seconds S] [--mb M] [--block B] [--larger-block B]
//                    [--clients C] [--hostile H] [--only ours|vsftpd] [--budgets all|0,1,2]
#include "bench/BenchVsftpd.h"
#include "bench/BlockingFtpSession.h"
#include "platform/loop/MessageLoop.h"
#include "portavo/ftp/FtpSrv.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// ---- processor budgets ----

// The cores the server may use and those the load generator keeps to. An
// empty server set means unpinned: both may use every core.
struct Budget
{
    std::string name;
    std::vector<int> server;
    std::vector<int> load;
};

cpu_set_t ToSet(const std::vector<int>& cores)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cores)
        CPU_SET(c, &set);
    return set;
}

std::vector<int> AllowedCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cores;
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return cores;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set))
            cores.push_back(c);
    return cores;
}

// Pins the calling thread (pid 0) or a process; an empty set leaves it free.
void Pin(pid_t who, const std::vector<int>& cores, const std::vector<int>& all)
{
    const cpu_set_t set = ToSet(cores.empty() ? all : cores);
    if (::sched_setaffinity(who, sizeof set, &set) != 0)
        std::perror("sched_setaffinity");
}

// The cores of the load generator's threads, set by the budget under way.
std::vector<int> g_loadCores;
std::vector<int> g_allCores;

void PinLoadThread()
{
    Pin(0, g_loadCores, g_allCores);
}

// ---- a small blocking FTP client, the load generator ----

// Uploads completed in the run under way (its whole length), and what the
// last failed one saw.
std::atomic<long> g_stores{0};
std::mutex g_failureLock;
std::string g_failure;

void NoteFailure(const std::string& what)
{
    std::lock_guard<std::mutex> lock(g_failureLock);
    g_failure = what;
}

class Client : public AnonymousFtpSession
{
  public:
    bool Open(int port) { return AnonymousFtpSession::Open(port, "bench@"); }
    // Stores data under name through a passive connection; true on 226.
    bool Store(const std::string& name, const char* data, size_t size)
    {
        const std::string pasv = Command("PASV");
        const int dataPort = PassivePort(pasv);
        if (dataPort < 0) {
            NoteFailure("PASV answered '" + pasv + "'");
            return false;
        }
        const int data_fd = Connect(dataPort);
        if (data_fd < 0) {
            NoteFailure("data connection refused: " + std::string(std::strerror(errno)));
            return false;
        }
        const std::string stor = Command("STOR " + name);
        if (Code(stor) != 150) {
            NoteFailure("STOR answered '" + stor + "'");
            ::close(data_fd);
            return false;
        }
        size_t sent = 0;
        while (sent < size) {
            const ssize_t w =
                ::send(data_fd, data + sent, std::min<size_t>(size - sent, 1 << 18), MSG_NOSIGNAL);
            if (w <= 0)
                break;
            sent += static_cast<size_t>(w);
        }
        ::close(data_fd);
        const std::string end = sent == size ? Reply() : std::string();
        if (Code(end) != 226) {
            NoteFailure("sent " + std::to_string(sent) + " of " + std::to_string(size) +
                        " bytes, then '" + end + "'");
            return false;
        }
        ++g_stores;
        return true;
    }
};

// ---- the two loads ----

// Clients of the measurement under way that failed (a login, a store).
std::atomic<int> g_failedClients{0};

double BigUploadMBps(int port, const std::string& prefix, const std::string& data, int run)
{
    Client c;
    if (!c.Open(port)) {
        std::fprintf(stderr, "  the big upload could not log in\n");
        ++g_failedClients;
        return 0;
    }
    const auto t0 = Clock::now();
    if (!c.Store(prefix + "big" + std::to_string(run) + ".bin", data.data(), data.size())) {
        std::fprintf(stderr, "  the big upload failed: %s\n", g_failure.c_str());
        ++g_failedClients;
        return 0;
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    return static_cast<double>(data.size()) / 1e6 / s;
}

// Every client logs in first; the count and the clock start together once
// all of them are in, so that neither the logins nor the starting of the
// threads are part of the figure. The generator is one thread per client
// (not one core for all of them), the same for both servers.
double SmallUploadsPerSecond(int port, const std::string& prefix, int clients, double seconds,
                             int run)
{
    std::atomic<long> done{0};
    std::atomic<bool> counting{false};
    std::atomic<bool> stop{false};
    std::atomic<int> failed{0};
    std::atomic<int> ready{0};
    const std::string block(1024, 'k');
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            PinLoadThread();
            Client c;
            const bool in = c.Open(port);
            ++ready;
            if (!in) {
                NoteFailure("login failed");
                ++failed;
                return;
            }
            for (long n = 0; !stop; ++n) {
                const std::string name = prefix + "r" + std::to_string(run) + "c" +
                                         std::to_string(i) + "_" + std::to_string(n);
                if (!c.Store(name, block.data(), block.size())) {
                    ++failed;
                    return;
                }
                if (counting)
                    ++done;
            }
        });
    }
    while (ready < clients)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto t0 = Clock::now();
    counting = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    counting = false;
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    const long count = done;
    stop = true;
    for (auto& t : threads)
        t.join();
    if (failed) {
        std::fprintf(stderr, "  %d of %d clients failed (%s), the last: %s\n", failed.load(),
                     clients, prefix.empty() ? "ours" : "vsftpd", g_failure.c_str());
        g_failedClients += failed;
    }
    return static_cast<double>(count) / s;
}

// Clients that send NOOP lines as fast as the server takes them and never
// read an answer, each on a thread of the load generator, until Stop.
class Flooders
{
  public:
    Flooders(int port, int count)
    {
        for (int i = 0; i < count; ++i) {
            // No read time-out: a flooder never reads.
            const int fd = BlockingFtpSession::ConnectLoopback(port);
            if (fd < 0)
                continue;
            fds_.push_back(fd);
        }
        for (int fd : fds_) {
            threads_.emplace_back([this, fd] {
                PinLoadThread();
                std::string lines;
                for (int i = 0; i < 1000; ++i)
                    lines += "NOOP\r\n";
                while (!stop_) {
                    const ssize_t n = ::send(fd, lines.data(), lines.size(), MSG_NOSIGNAL);
                    if (n <= 0)
                        return;
                    sent_ += n;
                }
            });
        }
    }
    ~Flooders() { Stop(); }
    void Stop()
    {
        stop_ = true;
        for (int fd : fds_)
            ::shutdown(fd, SHUT_RDWR);
        for (auto& t : threads_)
            t.join();
        threads_.clear();
        for (int fd : fds_)
            ::close(fd);
        fds_.clear();
    }
    long long Sent() const { return sent_; }

  private:
    std::vector<int> fds_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false};
    std::atomic<long long> sent_{0};
};

// Resident memory of this process, in MB.
double ResidentMB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kb = 0;
            status >> kb;
            return kb / 1024;
        }
        std::getline(status, key);
    }
    return 0;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double ThreadCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Runs fn on a load thread while this thread serves the event loop. *busy
// gets the share of the wall time this (the server's only) thread spent
// on the processor: near 1, the server is bound by its one thread.
template <class Fn> double WhileServing(Fn fn, double* busy = nullptr, double* cpu = nullptr)
{
    double result = 0;
    std::atomic<bool> finished{false};
    const auto wall0 = Clock::now();
    const double cpu0 = ThreadCpuSeconds();
    std::thread load([&] {
        PinLoadThread();
        result = fn();
        finished = true;
    });
    // The loop runs undisturbed; a slow timer looks for the end of the load.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (finished)
            loop.quit();
    });
    poll.start(20);
    loop.exec();
    load.join();
    const double used = ThreadCpuSeconds() - cpu0;
    if (busy) {
        const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
        *busy = wall > 0 ? used / wall : 0;
    }
    if (cpu)
        *cpu = used;
    return result;
}

// Removes what a run left in a folder, so that the next run starts with the
// same (empty) folder and the disk does not fill up.
void EmptyFolder(const std::string& folder)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.is_regular_file(ec))
            std::filesystem::remove(entry.path(), ec);
}

// The loads, each a row of the result.
enum Load
{
    kBig,
    kBigLarger,
    kSmall,
    kFlood,
    kLoads
};

struct Figures
{
    std::vector<double> bigOurs, bigLarger, bigRef, smallOurs, smallRef, bigBusy, smallBusy;
    // Processor time per 1 KB upload, in microseconds.
    std::vector<double> cpuOurs, cpuRef;
    // The same with clients that never read: uploads per second, processor
    // time per upload, and the growth of the server's resident memory (MB).
    std::vector<double> floodOurs, floodRef, floodCpuOurs, floodCpuRef, floodGrowth;
    // Clients that failed in all runs of a load: [load][0] the engine's,
    // [load][1] vsftpd's.
    int failed[kLoads][2] = {};
};

// Runs one measurement and adds the clients that failed in it to slot.
template <class Fn> double Counted(int& slot, Fn fn)
{
    g_failedClients = 0;
    const double result = fn();
    slot += g_failedClients;
    return result;
}

// The ratio is always "how many times as good as vsftpd": above 1 the
// server does better, also for a figure where less is better. A load in
// which a client of either server failed says so on its line: its figures
// count the uploads of fewer clients.
void PrintRatio(const char* what, double ours, double ref, const char* unit, const int* failed,
                bool lessIsBetter = false)
{
    const double ratio = lessIsBetter ? (ours > 0 ? ref / ours : 0) : (ref > 0 ? ours / ref : 0);
    std::printf("    %-44s ours %8.1f %-4s  vsftpd %8.1f %-4s  ratio %.2f", what, ours, unit, ref,
                unit, ratio);
    if (failed[0] || failed[1])
        std::printf("  FAILED CLIENTS: ours %d, vsftpd %d", failed[0], failed[1]);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int runs = 3;
    double seconds = 3;
    int mb = 200;
    // The engine's own block size, which Portavo keeps: 0 leaves it.
    int block = 0;
    // A larger block for one more big upload beside it (vsftpd moves data
    // in 64 KiB blocks); 0: none.
    int largerBlock = 65536;
    int clients = 50;
    int hostile = 5;
    std::string only;    // "ours" or "vsftpd": profile one side alone
    std::string budgets; // e.g. "0" unpinned only, "1,2" the pinned ones
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (k == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (k == "--mb")
            mb = std::atoi(argv[i + 1]);
        else if (k == "--only")
            only = argv[i + 1];
        else if (k == "--block")
            block = std::max(0, std::atoi(argv[i + 1]));
        else if (k == "--larger-block")
            largerBlock = std::max(0, std::atoi(argv[i + 1]));
        else if (k == "--clients")
            clients = std::max(1, std::atoi(argv[i + 1]));
        else if (k == "--hostile")
            hostile = std::max(0, std::atoi(argv[i + 1]));
        else if (k == "--budgets")
            budgets = argv[i + 1];
    }
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    const std::string root = folder + "/root";
    ::mkdir(root.c_str(), 0777);

    TFtpServer server;
    server.SetRootFolder(root);
    server.Addr = "127.0.0.1";
    server.Port = "0";
    // The block size of the clients that connect from now on.
    int clientBlock = block;
    server.OnClientConnect = [&](TFtpServer&, TFtpCtrlSocket& c, std::uint16_t) {
        c.HomeDir = "C:\\";
        if (clientBlock > 0)
            c.SetRcvSize(clientBlock);
    };
    server.Start();
    const int ours = std::stoi(server.ListenPort());
    const int engineBlock = TFtpCtrlSocket().RcvSize();
    if (block == 0)
        block = engineBlock;
    if (largerBlock == block)
        largerBlock = 0;

    BenchVsftpd vsftpd(folder);
    if (!vsftpd.Ready()) {
        std::fprintf(stderr, "vsftpd did not start\n");
        return 1;
    }
    const std::string vsftpdUploads = vsftpd.UploadFolder();

    std::string data(static_cast<size_t>(mb) << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 131 + (i >> 12));

    g_allCores = AllowedCores();
    const int cores = static_cast<int>(g_allCores.size());
    std::vector<Budget> plan;
    plan.push_back({"unpinned (" + std::to_string(cores) + " cores shared)", {}, {}});
    for (int n : {1, 2}) {
        if (cores < n + 1)
            continue;
        Budget b;
        b.name = "server on " + std::to_string(n) + (n == 1 ? " core" : " cores") + ", load on " +
                 std::to_string(cores - n);
        b.server.assign(g_allCores.begin(), g_allCores.begin() + n);
        b.load.assign(g_allCores.begin() + n, g_allCores.end());
        plan.push_back(b);
    }

    std::printf("FTP server beside vsftpd, loopback, median of %d runs, %d clients for the 1 KB "
                "uploads\n",
                runs, clients);
    std::printf("the engine reads uploads in %d-byte blocks%s; vsftpd's passive ports %d-%d "
                "(outside the ephemeral range)\n",
                block,
                block == engineBlock ? " (its default, which Portavo keeps)"
                                     : " (not Portavo's setting)",
                vsftpd.PassivePorts().first, vsftpd.PassivePorts().second);
    std::fflush(stdout);
    int totalFailed = 0;
    const std::string bigRow = "one " + std::to_string(mb) + " MB upload";
    for (size_t b = 0; b < plan.size(); ++b) {
        if (!budgets.empty() && budgets != "all" &&
            budgets.find(static_cast<char>('0' + b)) == std::string::npos)
            continue;
        const Budget& budget = plan[b];
        g_loadCores = budget.load;
        // This thread runs the server's loop.
        Pin(0, budget.server, g_allCores);
        // Sessions started from now on run on these cores: each is a
        // process forked by the listening one, which passes its affinity on.
        Pin(vsftpd.Pid(), budget.server, g_allCores);
        Figures f;
        for (int r = 0; r < runs; ++r) {
            if (only != "vsftpd") {
                double busy = 0;
                f.bigOurs.push_back(Counted(f.failed[kBig][0], [&] {
                    return WhileServing([&] { return BigUploadMBps(ours, "", data, r); }, &busy);
                }));
                f.bigBusy.push_back(busy);
                EmptyFolder(root);
                if (largerBlock > 0) {
                    clientBlock = largerBlock;
                    f.bigLarger.push_back(Counted(f.failed[kBigLarger][0], [&] {
                        return WhileServing([&] { return BigUploadMBps(ours, "", data, r); });
                    }));
                    clientBlock = block == engineBlock ? 0 : block;
                    EmptyFolder(root);
                }
                double cpu = 0;
                g_stores = 0;
                f.smallOurs.push_back(Counted(f.failed[kSmall][0], [&] {
                    return WhileServing(
                        [&] { return SmallUploadsPerSecond(ours, "", clients, seconds, r); }, &busy,
                        &cpu);
                }));
                f.smallBusy.push_back(busy);
                if (g_stores > 0)
                    f.cpuOurs.push_back(1e6 * cpu / static_cast<double>(g_stores));
                EmptyFolder(root);
                if (hostile > 0) {
                    const double before = ResidentMB();
                    g_stores = 0;
                    f.floodOurs.push_back(Counted(f.failed[kFlood][0], [&] {
                        return WhileServing(
                            [&] {
                                Flooders flood(ours, hostile);
                                return SmallUploadsPerSecond(ours, "", clients, seconds, r);
                            },
                            nullptr, &cpu);
                    }));
                    f.floodGrowth.push_back(ResidentMB() - before);
                    if (g_stores > 0)
                        f.floodCpuOurs.push_back(1e6 * cpu / static_cast<double>(g_stores));
                    EmptyFolder(root);
                }
            }
            if (only != "ours") {
                // The generator's big-upload thread, pinned like the others.
                f.bigRef.push_back(Counted(f.failed[kBig][1], [&] {
                    return WhileServing(
                        [&] { return BigUploadMBps(vsftpd.Port(), "up/", data, r); });
                }));
                EmptyFolder(vsftpdUploads);
                const double cpu0 = vsftpd.CpuSeconds();
                g_stores = 0;
                f.smallRef.push_back(Counted(f.failed[kSmall][1], [&] {
                    return WhileServing([&] {
                        return SmallUploadsPerSecond(vsftpd.Port(), "up/", clients, seconds, r);
                    });
                }));
                const double cpu = vsftpd.CpuSeconds() - cpu0;
                if (g_stores > 0)
                    f.cpuRef.push_back(1e6 * cpu / static_cast<double>(g_stores));
                EmptyFolder(vsftpdUploads);
                if (hostile > 0) {
                    const double floodCpu0 = vsftpd.CpuSeconds();
                    g_stores = 0;
                    f.floodRef.push_back(Counted(f.failed[kFlood][1], [&] {
                        return WhileServing([&] {
                            Flooders flood(vsftpd.Port(), hostile);
                            return SmallUploadsPerSecond(vsftpd.Port(), "up/", clients, seconds, r);
                        });
                    }));
                    const double floodCpu = vsftpd.CpuSeconds() - floodCpu0;
                    if (g_stores > 0)
                        f.floodCpuRef.push_back(1e6 * floodCpu / static_cast<double>(g_stores));
                    EmptyFolder(vsftpdUploads);
                }
            }
        }
        std::printf("  %s:\n", budget.name.c_str());
        PrintRatio((bigRow + ", " + std::to_string(block) + " B blocks").c_str(), Median(f.bigOurs),
                   Median(f.bigRef), "MB/s", f.failed[kBig]);
        if (largerBlock > 0) {
            const int failed[2] = {f.failed[kBigLarger][0], f.failed[kBig][1]};
            PrintRatio((bigRow + ", " + std::to_string(largerBlock) + " B (not Portavo's)").c_str(),
                       Median(f.bigLarger), Median(f.bigRef), "MB/s", failed);
        }
        PrintRatio("1 KB uploads per second", Median(f.smallOurs), Median(f.smallRef), "/s",
                   f.failed[kSmall]);
        PrintRatio("processor time per upload", Median(f.cpuOurs), Median(f.cpuRef), "us",
                   f.failed[kSmall], true);
        if (hostile > 0) {
            const std::string with = " (" + std::to_string(hostile) + " never read)";
            PrintRatio(("1 KB uploads/s" + with).c_str(), Median(f.floodOurs), Median(f.floodRef),
                       "/s", f.failed[kFlood]);
            PrintRatio(("time per upload" + with).c_str(), Median(f.floodCpuOurs),
                       Median(f.floodCpuRef), "us", f.failed[kFlood], true);
            if (!f.floodGrowth.empty())
                std::printf("    server memory growth while they flood: %.1f MB\n",
                            Median(f.floodGrowth));
        }
        if (!f.bigBusy.empty())
            std::printf("    server thread on the processor: %.0f%% of the big upload, %.0f%% of "
                        "the small ones\n",
                        100 * Median(f.bigBusy), 100 * Median(f.smallBusy));
        for (const auto& load : f.failed)
            totalFailed += load[0] + load[1];
        std::fflush(stdout);
    }
    Pin(0, {}, g_allCores);
    if (totalFailed > 0)
        std::printf("%d clients failed: the figures of their loads count fewer clients\n",
                    totalFailed);
    return totalFailed > 0 ? 1 : 0;
}
