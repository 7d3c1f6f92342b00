// How fast Portavo relays a receipt: files of three lines uploaded by FTP
// and replayed to a DDE service, through the real server engine, the
// program's relay handlers, its delivery worker and its DDE client
// conversation. Beside it, in the same run and on the same thread, the two
// bare paths the relay is made of: the same upload to the bare engine, and
// the bare DDE conversation that sends the file's three lines.
//
//   bench_portavo_relay [--files N]
//
// Figures: files delivered per second, the median time from the final
// "226" (as the client reads it) to the last execute received, and the
// relay's time a file against the sum of the two bare paths (goal: at most
// 2x). The file is handed over before the server sends its "226", so the
// delivery may end before the client has read that reply: the figure can
// then be below zero. The FTP client is a
// blocking one on a thread of its own; the server, the delivery and the
// DDE service all run on the main thread, as in the program (the service
// here stands in for Tarvolo, in this process).
#include "platform/dde/DdeClientConv.h"
#include "platform/registry/Registry.h"
#include "platform/ui/AppShell.h"
#include "portavo/LoginSettings.h"
#include "portavo/MainUnit.h"
#include "portavo/ftp/FtpSrv.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/TestDdeService.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Portavo::TMainForm;

using Clock = std::chrono::steady_clock;

const std::string kReceipt = "PLU,PANE,1.50,1,1\r\nSBT\r\nCASH\r\n";
const char* const kExecutes[] = {"[PLU,PANE,1.50,1,1]", "[SBT]", "[CASH]"};
constexpr int kWarmUp = 20;
constexpr int kBurst = 400;

double Micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

double Median(std::vector<double> samples)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// A blocking client that logs in once and stores the receipt again and
// again through passive data connections.
class TBlockingUploader
{
  public:
    explicit TBlockingUploader(int port) : port_(port) {}
    ~TBlockingUploader()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool Open()
    {
        fd_ = Connect(port_);
        return fd_ >= 0 && Code(Reply()) == 220 && Code(Command("USER anonymous")) == 331 &&
               Code(Command("PASS bench")) == 230 && Code(Command("TYPE I")) == 200;
    }

    // One upload; the moments it began and its final reply came.
    bool Store(Clock::time_point& started, Clock::time_point& replied)
    {
        started = Clock::now();
        const std::string pasv = Command("PASV");
        const std::size_t open = pasv.find('(');
        int n[6];
        if (Code(pasv) != 227 || open == std::string::npos ||
            std::sscanf(pasv.c_str() + open, "(%d,%d,%d,%d,%d,%d)", &n[0], &n[1], &n[2], &n[3],
                        &n[4], &n[5]) != 6)
            return false;
        const int data = Connect(n[4] * 256 + n[5]);
        if (data < 0)
            return false;
        if (Code(Command("STOR scontr.txt")) != 150) {
            ::close(data);
            return false;
        }
        const bool sent = ::send(data, kReceipt.data(), kReceipt.size(), MSG_NOSIGNAL) ==
                          static_cast<ssize_t>(kReceipt.size());
        ::close(data);
        const std::string end = Reply();
        replied = Clock::now();
        if (!sent || Code(end) != 226) {
            std::fprintf(stderr, "upload answered '%s'\n", end.c_str());
            return false;
        }
        return true;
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
    std::string Reply()
    {
        for (;;) {
            const std::size_t end = buffer_.find("\r\n");
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 2);
                if (line.size() >= 4 && line[3] == ' ')
                    return line;
                continue;
            }
            char block[4096];
            const ssize_t n = ::recv(fd_, block, sizeof block, 0);
            if (n <= 0)
                return {};
            buffer_.append(block, static_cast<std::size_t>(n));
        }
    }

    int port_;
    int fd_ = -1;
    std::string buffer_;
};

struct TUpload
{
    Clock::time_point Started;
    Clock::time_point Replied;
};

// Runs the uploads on a thread while the main loop serves, until they are
// done and done() holds. With paced, each upload waits until delivered(i)
// holds for the one before. The moments of each upload, in order.
template <typename Done, typename Delivered>
std::vector<TUpload> UploadWhileServing(int port, int files, Done done, Delivered delivered,
                                        bool paced, bool& ok)
{
    std::vector<TUpload> uploads(files);
    std::atomic<bool> finished{false};
    ok = true;
    std::thread client([&] {
        TBlockingUploader uploader(port);
        if (!uploader.Open())
            ok = false;
        for (int i = 0; ok && i < files; ++i) {
            ok = uploader.Store(uploads[i].Started, uploads[i].Replied);
            while (ok && paced && !delivered(i))
                std::this_thread::yield();
        }
        finished = true;
    });
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (finished && (!ok || done()))
            loop.quit();
    });
    poll.start(1);
    loop.exec();
    client.join();
    return uploads;
}

} // namespace

int main(int argc, char** argv)
{
    int files = 1000;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--files") == 0)
            files = std::max(1, std::atoi(argv[++i]));
    platform::SelectPlatformForDisplay();
    QApplication app(argc, argv);

    QTemporaryDir folder;
    const std::string root = folder.path().toStdString();
    const std::string tmp = root + "/tmp";
    ::mkdir(tmp.c_str(), 0700);
    ::mkdir((root + "/run").c_str(), 0700);
    setenv("REGISTRY_HOME", (root + "/registry").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    setenv("MSGBOX_LOG", (root + "/boxes.log").c_str(), 1);

    TTestDdeService service;
    std::vector<Clock::time_point> lastExecute;
    if (!service.Start("Orvlink95")) {
        std::fprintf(stderr, "the DDE service did not start\n");
        return 1;
    }

    // ---- the bare DDE path: the file's three lines in one conversation ----
    std::vector<double> ddeUs;
    {
        platform::TDdeClientConv conversation;
        conversation.SetConnectMode(platform::TDataMode::ddeManual);
        for (int i = 0; i < kWarmUp + files; ++i) {
            const auto start = Clock::now();
            conversation.SetLink("Orvlink95", "Orvlink95");
            bool ok = conversation.OpenLink();
            for (const char* execute : kExecutes)
                ok = ok && conversation.ExecuteMacro(execute, false);
            ok = conversation.CloseLink() && ok;
            if (!ok) {
                std::fprintf(stderr, "bare DDE conversation failed\n");
                return 1;
            }
            if (i >= kWarmUp)
                ddeUs.push_back(Micros(Clock::now() - start));
        }
    }

    // ---- the bare FTP path: the same upload to the engine alone ----
    std::vector<double> ftpUs;
    {
        FtpTestServer engine;
        bool ok = false;
        const auto always = [] { return true; };
        const auto none = [](int) { return true; };
        UploadWhileServing(engine.Port(), kWarmUp, always, none, false, ok);
        for (const TUpload& upload :
             UploadWhileServing(engine.Port(), files, always, none, false, ok))
            ftpUs.push_back(Micros(upload.Replied - upload.Started));
        if (!ok) {
            std::fprintf(stderr, "bare FTP upload failed\n");
            return 1;
        }
    }

    // ---- the relay ----
    {
        platform::TRegistry registry;
        registry.SetRootKey(platform::RootKey::LocalMachine);
        registry.OpenKey(LoginSettings::kSettingsKey, true);
        registry.WriteString("Port", "0");
        registry.WriteString("TmpDirectory", tmp);
    }
    TMainForm form(root);
    form.FormCreate(&form);
    const int port = std::stoi(form.FtpServ->ListenPort());
    std::atomic<std::size_t> deliveredCount{0};
    service.OnLog = [&](const std::string& entry) {
        if (entry == kExecutes[2]) {
            lastExecute.push_back(Clock::now());
            ++deliveredCount;
        }
    };
    const auto deliveredAll = [&](std::size_t want) {
        return [&deliveredCount, want] { return deliveredCount.load() >= want; };
    };
    bool ok = false;
    UploadWhileServing(
        port, kWarmUp, deliveredAll(kWarmUp), [](int) { return true; }, false, ok);

    // Paced: each upload is delivered before the next begins, so each
    // figure is one file's own way.
    lastExecute.clear();
    deliveredCount = 0;
    const std::size_t want = static_cast<std::size_t>(files);
    const std::vector<TUpload> paced = UploadWhileServing(
        port, files, deliveredAll(want),
        [&](int i) { return deliveredCount.load() > static_cast<std::size_t>(i); }, true, ok);
    if (!ok || lastExecute.size() != want) {
        std::fprintf(stderr, "relay: %zu of %d files delivered\n", lastExecute.size(), files);
        return 1;
    }
    std::vector<double> handOverUs;
    std::vector<double> relayUs;
    for (std::size_t i = 0; i < want; ++i) {
        handOverUs.push_back(Micros(lastExecute[i] - paced[i].Replied));
        relayUs.push_back(Micros(lastExecute[i] - paced[i].Started));
    }

    // Back to back: as many files as the relay takes. Fewer than the
    // worker's queue holds, since uploads may outrun the deliveries (the
    // worker runs at the lowest priority) and a full queue refuses files.
    const int burst = std::min(files, kBurst);
    lastExecute.clear();
    deliveredCount = 0;
    const auto start = Clock::now();
    UploadWhileServing(
        port, burst, deliveredAll(static_cast<std::size_t>(burst)), [](int) { return true; }, false,
        ok);
    const double backToBackSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!ok || lastExecute.size() != static_cast<std::size_t>(burst)) {
        std::fprintf(stderr, "relay: %zu of %d files delivered\n", lastExecute.size(), burst);
        return 1;
    }
    const double bareUs = Median(ftpUs) + Median(ddeUs);

    std::printf("portavo relay, %d files of 3 lines (medians)\n", files);
    std::printf("  bare FTP upload to the engine       %9.1f us\n", Median(ftpUs));
    std::printf("  bare DDE conversation, 3 executes   %9.1f us\n", Median(ddeUs));
    std::printf("  relay, upload start to last execute %9.1f us\n", Median(relayUs));
    std::printf("  relay, final 226 to last execute    %9.1f us\n", Median(handOverUs));
    std::printf("  relay / (bare FTP + bare DDE)       %9.2f (goal: at most 2)\n",
                Median(relayUs) / bareUs);
    std::printf("  files delivered back to back        %9.0f files/s\n", burst / backToBackSeconds);
    return 0;
}
