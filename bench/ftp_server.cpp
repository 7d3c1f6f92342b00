// Throughput of the FTP server beside vsftpd, on loopback, with one load
// generator for both: one 200 MB upload, and 1 KB uploads completed per
// second by 50 clients that each log in once and store in a loop.
//
//   bench_ftp_server [--runs N] [--seconds S] [--mb M] [--block B] [--clients C]
//                    [--only ours|vsftpd]
#include "platform/loop/MessageLoop.h"
#include "portavo/ftp/FtpSrv.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// ---- a small blocking FTP client, the load generator ----

class Client
{
  public:
    bool Open(int port)
    {
        fd_ = Connect(port);
        if (fd_ < 0)
            return false;
        return Code(Reply()) == 220 && Code(Command("USER anonymous")) == 331 &&
               Code(Command("PASS bench@")) == 230 && Code(Command("TYPE I")) == 200;
    }
    ~Client()
    {
        if (fd_ >= 0) {
            Command("QUIT");
            ::close(fd_);
        }
    }
    // Stores data under name through a passive connection; true on 226.
    bool Store(const std::string& name, const char* data, size_t size)
    {
        const std::string pasv = Command("PASV");
        const size_t open = pasv.find('(');
        int n[6];
        if (Code(pasv) != 227 || open == std::string::npos ||
            std::sscanf(pasv.c_str() + open, "(%d,%d,%d,%d,%d,%d)", &n[0], &n[1], &n[2], &n[3],
                        &n[4], &n[5]) != 6)
            return false;
        const int data_fd = Connect(n[4] * 256 + n[5]);
        if (data_fd < 0)
            return false;
        if (Code(Command("STOR " + name)) != 150) {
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
        return sent == size && Code(Reply()) == 226;
    }

  private:
    static int Connect(int port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        timeval tv{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return fd;
    }
    static int Code(const std::string& reply)
    {
        return reply.size() >= 3 ? std::atoi(reply.substr(0, 3).c_str()) : 0;
    }
    std::string Command(const std::string& line)
    {
        const std::string out = line + "\r\n";
        if (::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()))
            return {};
        return Reply();
    }
    // The last line of the next reply.
    std::string Reply()
    {
        for (;;) {
            const size_t lf = buf_.find("\r\n");
            if (lf != std::string::npos) {
                std::string line = buf_.substr(0, lf);
                buf_.erase(0, lf + 2);
                if (line.size() >= 4 && line[3] == ' ')
                    return line;
                continue;
            }
            char tmp[4096];
            const ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
            if (n <= 0)
                return {};
            buf_.append(tmp, static_cast<size_t>(n));
        }
    }

    int fd_ = -1;
    std::string buf_;
};

// ---- the two loads ----

double BigUploadMBps(int port, const std::string& prefix, const std::string& data, int run)
{
    Client c;
    if (!c.Open(port))
        return 0;
    const auto t0 = Clock::now();
    if (!c.Store(prefix + "big" + std::to_string(run) + ".bin", data.data(), data.size()))
        return 0;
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
            Client c;
            const bool in = c.Open(port);
            ++ready;
            if (!in) {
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
    if (failed)
        std::fprintf(stderr, "  %d clients failed\n", failed.load());
    return static_cast<double>(count) / s;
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
template <class Fn> double WhileServing(Fn fn, double* busy = nullptr)
{
    double result = 0;
    std::atomic<bool> finished{false};
    const auto wall0 = Clock::now();
    const double cpu0 = ThreadCpuSeconds();
    std::thread load([&] {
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
    if (busy) {
        const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
        *busy = wall > 0 ? (ThreadCpuSeconds() - cpu0) / wall : 0;
    }
    return result;
}

int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// vsftpd, run by hand from a configuration written here: anonymous uploads
// into a temporary folder on 127.0.0.1.
class Vsftpd
{
  public:
    explicit Vsftpd(const std::string& folder) : port_(FreePort())
    {
        const std::string root = folder + "/vroot";
        ::mkdir(root.c_str(), 0755);
        ::mkdir((root + "/up").c_str(), 0777);
        ::mkdir((folder + "/empty").c_str(), 0755);
        const std::string conf = folder + "/vsftpd.conf";
        std::ofstream(conf) << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n"
                            << "listen_port=" << port_ << "\nbackground=NO\n"
                            << "anonymous_enable=YES\nlocal_enable=NO\nwrite_enable=YES\n"
                            << "anon_upload_enable=YES\n"
                            << "anon_root=" << root << "\n"
                            << "secure_chroot_dir=" << folder << "/empty\n"
                            << "run_as_launching_user=YES\nseccomp_sandbox=NO\n"
                            << "pasv_enable=YES\npasv_address=127.0.0.1\n"
                            << "connect_from_port_20=NO\nxferlog_enable=NO\n"
                            << "max_clients=0\nmax_per_ip=0\ndirmessage_enable=NO\n"
                            << "use_localtime=NO\nanon_umask=022\n";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execlp("vsftpd", "vsftpd", conf.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Ready when it answers.
        for (int i = 0; i < 200; ++i) {
            Client probe;
            if (probe.Open(port_)) {
                ready_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~Vsftpd()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool Ready() const { return ready_; }
    int Port() const { return port_; }

  private:
    int port_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int runs = 3;
    double seconds = 3;
    int mb = 200;
    int block = 65536;
    int clients = 50;
    std::string only; // "ours" or "vsftpd": profile one side alone
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "--runs")
            runs = std::atoi(argv[i + 1]);
        else if (k == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (k == "--mb")
            mb = std::atoi(argv[i + 1]);
        else if (k == "--only")
            only = argv[i + 1];
        else if (k == "--block")
            block = std::atoi(argv[i + 1]);
        else if (k == "--clients")
            clients = std::max(1, std::atoi(argv[i + 1]));
    }
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    const std::string root = folder + "/root";
    ::mkdir(root.c_str(), 0777);

    TFtpServer server;
    server.SetRootFolder(root);
    server.Addr = "127.0.0.1";
    server.Port = "0";
    // The owner may size the block buffer; vsftpd moves data in 64 KiB
    // blocks, so the comparison runs with the same (--block 2048 gives the
    // server's default).
    server.OnClientConnect = [&](TFtpServer&, TFtpCtrlSocket& c, std::uint16_t) {
        c.HomeDir = "C:\\";
        c.SetRcvSize(block);
    };
    server.Start();
    const int ours = std::stoi(server.ListenPort());

    Vsftpd vsftpd(folder);
    if (!vsftpd.Ready()) {
        std::fprintf(stderr, "vsftpd did not start\n");
        return 1;
    }

    std::string data(static_cast<size_t>(mb) << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 131 + (i >> 12));

    std::vector<double> bigOurs, bigRef, smallOurs, smallRef, bigBusy, smallBusy;
    for (int r = 0; r < runs; ++r) {
        if (only != "vsftpd") {
            double busy = 0;
            bigOurs.push_back(
                WhileServing([&] { return BigUploadMBps(ours, "", data, r); }, &busy));
            bigBusy.push_back(busy);
            smallOurs.push_back(WhileServing(
                [&] { return SmallUploadsPerSecond(ours, "", clients, seconds, r); }, &busy));
            smallBusy.push_back(busy);
        }
        if (only != "ours") {
            bigRef.push_back(BigUploadMBps(vsftpd.Port(), "up/", data, r));
            smallRef.push_back(SmallUploadsPerSecond(vsftpd.Port(), "up/", clients, seconds, r));
        }
        // Keep the disk use of the big runs down.
        std::remove((root + "/big" + std::to_string(r) + ".bin").c_str());
        std::remove((folder + "/vroot/up/big" + std::to_string(r) + ".bin").c_str());
    }
    const double bo = Median(bigOurs), br = Median(bigRef);
    const double so = Median(smallOurs), sr = Median(smallRef);
    std::printf("FTP server beside vsftpd, loopback, median of %d runs, %d-byte blocks\n", runs,
                block);
    std::printf("  one %d MB upload:         ours %8.1f MB/s   vsftpd %8.1f MB/s   ratio %.2f\n",
                mb, bo, br, br > 0 ? bo / br : 0);
    std::printf("  1 KB uploads, %d clients: ours %8.1f /s     vsftpd %8.1f /s     ratio %.2f\n",
                clients, so, sr, sr > 0 ? so / sr : 0);
    if (!bigBusy.empty())
        std::printf("  server thread on the processor: %.0f%% of the big upload, %.0f%% of the "
                    "small ones\n",
                    100 * Median(bigBusy), 100 * Median(smallBusy));
    return 0;
}
