// How fast Portavo relays a receipt: files of three lines uploaded by FTP
// and replayed to a DDE service, through the real server engine, the
// program's relay handlers, its delivery worker and its DDE client
// conversation. Beside it, in the same run and on the same thread, the two
// bare paths the relay is made of: the same uploads to the bare engine, by
// the same client in the same pattern (a session a file, QUIT after the
// "226"), each into a new file as Portavo stores it; and the bare DDE
// conversation that sends the file's three lines.
//
//   bench_portavo_relay [--files N] [--flood-seconds S]
//
// The paced run is repeated while three connections guess the named
// user's password (70 USER and PASS pairs a second each, connecting again
// after each close), for S seconds (default 6) in batches of N, beside the quiet
// figures: the goal is within 2x of quiet. Then 1500 connections send USER
// and a wrong PASS and close at once, and the named user logs in: the time
// from its PASS to its 230, against one check's (goal: at most 3x).
//
// Figures: files delivered per second, the median time from the final
// "226" (as the client reads it) to the last execute received, and the
// relay's time a file against the sum of the two bare paths (goal: at most
// 2x). In the paced runs each file has a session of its own that sends
// QUIT as soon as it has read the "226", as Pontex does: the relay hands
// the file over when that QUIT arrives (the evidence that the client was
// there to read the reply), so the time from the "226" includes its way.
// The FTP client is a
// blocking one on a thread of its own; the server, the delivery and the
// DDE service all run on the main thread, as in the program (the service
// here stands in for Tarvolo, in this process).
#include "bench/BlockingFtpSession.h"
#include "platform/dde/DdeClientConv.h"
#include "platform/fs/FileOps.h"
#include "platform/registry/Registry.h"
#include "platform/ui/AppShell.h"
#include "portavo/LoginSettings.h"
#include "portavo/MainUnit.h"
#include "portavo/ftp/FtpSrv.h"
#include "tests/support/TestDdeService.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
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
#include <sys/time.h>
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
// Connections of the flood that close right after their PASS.
constexpr int kClosingFlood = 1500;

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
class TBlockingUploader : public BlockingFtpSession
{
  public:
    explicit TBlockingUploader(int port) : port_(port) {}
    ~TBlockingUploader()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool Open() { return OpenAnonymous(port_, "bench"); }
    // Ends the session at once, as Pontex does after its upload.
    bool Quit()
    {
        const bool ok = Code(Command("QUIT")) == 221;
        ::close(fd_);
        fd_ = -1;
        return ok;
    }

    // One upload; the moments it began and its final reply came.
    bool Store(Clock::time_point& started, Clock::time_point& replied)
    {
        started = Clock::now();
        const int dataPort = PassivePort(Command("PASV"));
        if (dataPort < 0)
            return false;
        const int data = Connect(dataPort);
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
    int port_;
};

struct TUpload
{
    Clock::time_point Started;
    Clock::time_point Replied;
};

// The main loop serves until the condition holds, looked at every
// millisecond.
template <typename Until> void ServeUntil(Until until)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (until())
            loop.quit();
    });
    poll.start(1);
    loop.exec();
}

// Runs the uploads on a thread while the main loop serves, until they are
// done and done() holds. With paced, each upload has a session of its own,
// quit right after its "226", and waits until delivered(i) holds before the
// next. The moments of each upload, in order.
template <typename Done, typename Delivered>
std::vector<TUpload> UploadWhileServing(int port, int files, Done done, Delivered delivered,
                                        bool paced, bool& ok)
{
    std::vector<TUpload> uploads(files);
    std::atomic<bool> finished{false};
    ok = true;
    std::thread client([&] {
        TBlockingUploader uploader(port);
        if (!paced && !uploader.Open())
            ok = false;
        for (int i = 0; ok && i < files; ++i) {
            if (paced && !uploader.Open()) {
                ok = false;
                break;
            }
            ok = uploader.Store(uploads[i].Started, uploads[i].Replied);
            if (ok && paced)
                ok = uploader.Quit();
            while (ok && paced && !delivered(i))
                std::this_thread::yield();
        }
        finished = true;
    });
    ServeUntil([&] { return finished && (!ok || done()); });
    client.join();
    return uploads;
}

// Connections that guess the named user's password, each sending 70 USER
// and PASS pairs with wrong passwords a second (seven every tenth of a
// second, dropped while the server does not take them), reading what
// comes, and connecting again whenever the server closes it, until stopped.
class TGuessers
{
  public:
    TGuessers(int port, int count)
    {
        for (int g = 0; g < count; ++g)
            threads_.emplace_back([this, port, g] { Guess(port, g); });
    }
    ~TGuessers() { Stop(); }

    void Stop()
    {
        stop_ = true;
        for (std::thread& t : threads_)
            if (t.joinable())
                t.join();
    }
    int Refusals() const { return refusals_.load(); }
    int Connections() const { return connections_.load(); }

  private:
    void Guess(int port, int g)
    {
        int tries = 0;
        while (!stop_) {
            const int fd = BlockingFtpSession::ConnectLoopback(port);
            if (fd < 0)
                return;
            ++connections_;
            timeval wait{0, 100000};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            std::string seen;
            char buffer[4096];
            while (!stop_) {
                std::string pairs;
                for (int i = 0; i < 7; ++i, ++tries)
                    pairs += "USER Qelvarint\r\nPASS sbagliata" + std::to_string(g) + "-" +
                             std::to_string(tries) + "\r\n";
                if (::send(fd, pairs.data(), pairs.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
                    errno != EAGAIN && errno != EWOULDBLOCK)
                    break;
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                    break;
                if (n > 0)
                    seen.append(buffer, static_cast<std::size_t>(n));
            }
            for (std::size_t at = seen.find("530 "); at != std::string::npos;
                 at = seen.find("530 ", at + 1))
                ++refusals_;
            ::close(fd);
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<int> refusals_{0};
    std::atomic<int> connections_{0};
    std::vector<std::thread> threads_;
};

// The named user's login, timed from its PASS to the reply.
class TNamedLogin : public BlockingFtpSession
{
  public:
    ~TNamedLogin()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    // The reply to the PASS, and its milliseconds in ms.
    std::string LogIn(int port, double& ms)
    {
        fd_ = Connect(port);
        if (fd_ < 0 || Code(Reply()) != 220 || Code(Command("USER Qelvarint")) != 331)
            return {};
        const auto start = Clock::now();
        std::string reply = Command("PASS Qelvarint");
        ms = Micros(Clock::now() - start) / 1000;
        return reply;
    }
};

// Connections that each send USER and a wrong PASS and close at once, one
// after the other, from a thread while the main loop serves; then the
// named user's login with its password: its reply and its milliseconds.
std::string LoginAfterClosingFlood(int port, int connections, double& ms)
{
    std::string reply;
    std::atomic<bool> finished{false};
    std::thread client([&] {
        for (int i = 0; i < connections; ++i) {
            const int fd = BlockingFtpSession::ConnectLoopback(port);
            if (fd < 0)
                break;
            const std::string pair =
                "USER Qelvarint\r\nPASS sbagliata" + std::to_string(i) + "\r\n";
            ::send(fd, pair.data(), pair.size(), MSG_NOSIGNAL);
            ::close(fd);
        }
        TNamedLogin login;
        reply = login.LogIn(port, ms);
        finished = true;
    });
    ServeUntil([&] { return finished.load(); });
    client.join();
    return reply;
}

// The median time of a login check on the checking thread's rule.
double CheckMillis(const RelayRules::TRelayLogin& login, const std::string& user)
{
    std::vector<double> samples;
    for (int i = 0; i < 15; ++i) {
        const auto start = Clock::now();
        RelayRules::LoginAccepted(login, user, "sbagliata");
        samples.push_back(Micros(Clock::now() - start) / 1000);
    }
    return Median(samples);
}

} // namespace

int main(int argc, char** argv)
{
    int files = 1000;
    int floodSeconds = 6;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--files") == 0)
            files = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--flood-seconds") == 0)
            floodSeconds = std::max(1, std::atoi(argv[++i]));
    }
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

    // ---- the bare FTP path: the same uploads to the engine alone ----
    // Paced as the relay's are, each in a session of its own, and each
    // stored in a new file of the system's naming, as Portavo stores it: a
    // file written again in place costs the file system more than a new
    // one, which would make the floor slower than the relay's own upload.
    std::vector<double> ftpUs;
    {
        TFtpServer engine;
        const std::string bare = root + "/bare";
        ::mkdir(bare.c_str(), 0700);
        engine.SetRootFolder(bare);
        engine.Addr = "127.0.0.1";
        engine.Port = "0";
        engine.Banner = TMainForm::kBanner;
        engine.MaxClients = 0;
        engine.OnClientConnect = [](TFtpServer&, TFtpCtrlSocket& client, std::uint16_t) {
            client.HomeDir = "C:\\";
        };
        bool named = true;
        engine.OnStorSessionConnected = [&](TFtpServer& server, TFtpCtrlSocket& client,
                                            platform::TAsyncSocket*, std::uint16_t error) {
            if (error != 0)
                return;
            try {
                const std::string host =
                    platform::CreateTempFile(server.DriveMap().Root(), "FTP", "C:\\");
                client.FilePath = "C:\\" + host.substr(host.rfind('/') + 1);
            } catch (const std::exception&) {
                named = false;
            }
        };
        // As the relay's next upload waits for the delivery of the last,
        // the next upload here waits until the engine has seen the last
        // session end.
        std::atomic<int> ended{0};
        engine.OnClientDisconnect = [&](TFtpServer&, TFtpCtrlSocket&, std::uint16_t) { ++ended; };
        engine.Start();
        const int enginePort = std::stoi(engine.ListenPort());
        bool ok = false;
        const auto always = [] { return true; };
        const auto sessionEnded = [&](int i) { return ended.load() > i; };
        UploadWhileServing(enginePort, kWarmUp, always, sessionEnded, true, ok);
        ended = 0;
        for (const TUpload& upload :
             UploadWhileServing(enginePort, files, always, sessionEnded, true, ok))
            ftpUs.push_back(Micros(upload.Replied - upload.Started));
        if (!ok || !named) {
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
    std::vector<double> relayUploadUs;
    for (std::size_t i = 0; i < want; ++i) {
        relayUploadUs.push_back(Micros(paced[i].Replied - paced[i].Started));
        handOverUs.push_back(Micros(lastExecute[i] - paced[i].Replied));
        relayUs.push_back(Micros(lastExecute[i] - paced[i].Started));
    }

    // Paced again, while three connections guess the named user's password:
    // from a moment after they began (their first refusals, their first
    // connections closed) for at least floodSeconds.
    TGuessers guessers(port, 3);
    {
        QEventLoop settle;
        QTimer::singleShot(1500, &settle, &QEventLoop::quit);
        settle.exec();
    }
    std::vector<double> floodHandOverUs;
    std::vector<double> floodRelayUs;
    const auto floodStart = Clock::now();
    while (Clock::now() - floodStart < std::chrono::seconds(floodSeconds)) {
        lastExecute.clear();
        deliveredCount = 0;
        const std::vector<TUpload> flooded = UploadWhileServing(
            port, files, deliveredAll(want),
            [&](int i) { return deliveredCount.load() > static_cast<std::size_t>(i); }, true, ok);
        if (!ok || lastExecute.size() != want) {
            std::fprintf(stderr, "relay under guessers: %zu of %d files delivered\n",
                         lastExecute.size(), files);
            return 1;
        }
        for (std::size_t i = 0; i < want; ++i) {
            floodHandOverUs.push_back(Micros(lastExecute[i] - flooded[i].Replied));
            floodRelayUs.push_back(Micros(lastExecute[i] - flooded[i].Started));
        }
    }
    const double floodElapsed = std::chrono::duration<double>(Clock::now() - floodStart).count();
    guessers.Stop();

    // The named user's login right after connections that closed after
    // their PASS: their checks are dropped unhashed, so it waits for at
    // most the one check under way besides its own.
    double namedLoginMs = -1;
    const std::string namedReply = LoginAfterClosingFlood(port, kClosingFlood, namedLoginMs);
    if (namedReply != "230 User Qelvarint logged in.") {
        std::fprintf(stderr, "named user after the flood: '%s'\n", namedReply.c_str());
        return 1;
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
    std::printf("  bare FTP upload, PASV to 226        %9.1f us\n", Median(ftpUs));
    std::printf("  bare DDE conversation, 3 executes   %9.1f us\n", Median(ddeUs));
    std::printf("  relay, upload start to last execute %9.1f us\n", Median(relayUs));
    std::printf("  relay, PASV to 226                  %9.1f us (%.2fx the bare upload)\n",
                Median(relayUploadUs), Median(relayUploadUs) / Median(ftpUs));
    std::printf("  relay, final 226 to last execute    %9.1f us\n", Median(handOverUs));
    std::printf("  relay / (bare FTP + bare DDE)       %9.2f (goal: at most 2)\n",
                Median(relayUs) / bareUs);
    std::printf("  files delivered back to back        %9.0f files/s\n", burst / backToBackSeconds);
    std::printf("while 3 connections guess the password (%d refusals on %d connections in "
                "%.1f s)\n",
                guessers.Refusals(), guessers.Connections(), floodElapsed + 1.5);
    std::printf("  relay, upload start to last execute %9.1f us (%.2fx quiet)\n",
                Median(floodRelayUs), Median(floodRelayUs) / Median(relayUs));
    std::printf("  relay, final 226 to last execute    %9.1f us (quiet %.1f us; goal: within "
                "2x of quiet)\n",
                Median(floodHandOverUs), Median(handOverUs));
    const double namedCheckMs = CheckMillis(form.Login, "Qelvarint");
    std::printf("login check off the main thread, named user / unknown name: %.1f / %.1f ms\n",
                namedCheckMs, CheckMillis(form.Login, "sconosciuto"));
    std::printf("after %d connections that closed right after their PASS, the named user's\n"
                "  login, PASS to 230                   %9.1f ms (%.1fx one check; goal: at most "
                "3x)\n",
                kClosingFlood, namedLoginMs, namedLoginMs / namedCheckMs);
    return 0;
}
