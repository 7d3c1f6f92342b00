// The whole road of a receipt with the real programs on loopback: the time
// from an application's DDE disconnect from Pontex to the moment the
// receipt's first command reaches the register as the answer to its poll,
// beside the sum of the hops' bare figures measured in the same run:
//
//   DDE execute    an application's execute to Pontex, acknowledged
//   FTP upload     the receipt file uploaded by Pontex's FTP client engine
//                  (connect, login, PORT, STOR, 226) to the FTP server
//                  engine in this process
//   DDE delivery   one conversation with the receipt's lines as executes
//                  to a bare DDE service in this process
//   port answer    a poll answered by Tarvolo's port thread (the register's
//                  round trip on the pseudo-terminal, empty answers)
//
// Tarvolo, Portavo and Pontex run as child processes from build/bin, each
// with its own settings store, as in the road tests; the register is a
// simulator in a thread of this process that polls without pause.
//
//   bench_road [--runs N] [--bin DIR]
#include "platform/dde/DdeClientConv.h"
#include "platform/fs/FileWrite.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/PontexClientSeams.h"
#include "tests/support/RegisterAnswers.h"
#include "tests/support/RunLoop.h"
#include "tests/support/TestDdeService.h"
#include "tools/RegisterSim.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Upper bound for every wait in this file: each child's start and finish, and each WaitFor on a
// condition. A run that gets stuck fails after 30 s instead of hanging.
constexpr int kWaitMs = 30000;

// Takes the nearest rank at or below p, from a sorted copy, so the caller's vector keeps its
// order. With 200 values and p 0.99, the index is 0.99 × 199 = 197.01, cut to 197, which is the
// 198th smallest. An empty vector gives 0.
double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[at];
}

double Ms(Clock::time_point from, Clock::time_point to)
{
    // Returns fractional milliseconds, so sub-millisecond hops keep their digits in the table.
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Writes one settings store as a REGEDIT4 text file named HKEY_LOCAL_MACHINE.reg in the registry
// directory. It holds one key section with the given value lines, then more, appended as it
// stands, which lets a caller add further sections. An existing directory is kept, and the file is
// replaced on each call.
void WriteStore(const std::string& registry, const std::string& key,
                const std::vector<std::string>& values, const std::string& more = {})
{
    mkdir(registry.c_str(), 0700);
    std::string text = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\" + key + "]\r\n";
    for (const std::string& value : values)
        text += value + "\r\n";
    text += more;
    const std::string path = registry + "/HKEY_LOCAL_MACHINE.reg";
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), 0600);
}

std::string Text(const std::string& name, const std::string& value)
{
    // Builds a quoted string value line: Text("Port", "2121") gives "Port"="2121". Nothing in name
    // or value is escaped.
    return "\"" + name + "\"=\"" + value + "\"";
}

// The register: polls without pause and notes, per answer, when it came.
class TPollingRegister
{
  public:
    // Sim is declared before Thread, so it has already been moved in when the polling thread
    // starts.
    explicit TPollingRegister(std::unique_ptr<TRegisterSim> sim) : Sim(std::move(sim))
    {
        Thread = std::thread([this] { Run(); });
    }
    ~TPollingRegister()
    {
        // Stop is read only between polls, so the join waits for the poll in progress to return.
        Stop = true;
        Thread.join();
    }

    // From now on, the time of the first command that arrives.
    void Arm()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        // Clearing the old time makes FirstCommandAt report false until a command arrives after
        // this call.
        FirstCommand.reset();
        Armed = true;
    }
    // Returns false until a command has arrived since the last Arm. The time noted is when that
    // poll returned, not when it was sent.
    bool FirstCommandAt(Clock::time_point& at)
    {
        std::lock_guard<std::mutex> lock(Mutex);
        if (!FirstCommand)
            return false;
        at = *FirstCommand;
        return true;
    }
    // CommandCount is atomic, so the waits in main read it without the mutex.
    long Commands() const { return CommandCount; }
    // Hands over the idle round trips gathered so far and leaves the list empty, so the next call
    // sees only later polls.
    std::vector<double> TakeIdleRoundTrips()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        std::vector<double> taken;
        taken.swap(IdleRoundTrips);
        return taken;
    }

  private:
    void Run()
    {
        while (!Stop) {
            const Clock::time_point sent = Clock::now();
            const std::string data = PolledData(*Sim, 2000);
            const Clock::time_point came = Clock::now();
            // A "(none)" result counts neither as an idle answer nor as a command.
            if (data == "(none)")
                continue;
            std::lock_guard<std::mutex> lock(Mutex);
            // An empty answer is the register's idle round trip, which becomes the port-answer
            // hop's figure.
            if (data.empty()) {
                IdleRoundTrips.push_back(Ms(sent, came));
                continue;
            }
            // Any other answer is a command. Only the first one after Arm is timed; Armed then
            // drops, so the receipt's later lines leave the time unchanged.
            ++CommandCount;
            if (Armed) {
                FirstCommand = came;
                Armed = false;
            }
        }
    }

    std::unique_ptr<TRegisterSim> Sim;
    std::atomic<bool> Stop{false};
    std::atomic<long> CommandCount{0};
    std::mutex Mutex;
    bool Armed = false;
    std::optional<Clock::time_point> FirstCommand;
    std::vector<double> IdleRoundTrips;
    std::thread Thread;
};

// One child program, started with its own settings store and stopped when this object goes out of
// scope.
struct TChild
{
    std::unique_ptr<QProcess> Process;

    void Start(const std::string& program, const QStringList& arguments, const std::string& dir,
               const std::string& registry, const std::string& run, const std::string& boxes)
    {
        mkdir(dir.c_str(), 0700);
        Process = std::make_unique<QProcess>();
        Process->setProgram(QString::fromStdString(program));
        Process->setArguments(arguments);
        Process->setWorkingDirectory(QString::fromStdString(dir));
        // Starts from this process's environment, then gives the child no display, its own
        // settings store, the run directory shared with this process, and a log for message boxes.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        environment.insert("REGISTRY_HOME", QString::fromStdString(registry));
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(run));
        environment.insert("MSGBOX_LOG", QString::fromStdString(boxes));
        Process->setProcessEnvironment(environment);
        // The child's standard error goes to this process's, so its complaints show in the bench's
        // output.
        Process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        Process->start();
        Process->waitForStarted(kWaitMs);
    }
    ~TChild()
    {
        // SIGTERM comes first so the child can end on its own; Process->kill follows only if it is
        // still running after kWaitMs.
        if (Process && Process->state() != QProcess::NotRunning) {
            kill(static_cast<pid_t>(Process->processId()), SIGTERM);
            if (!Process->waitForFinished(kWaitMs))
                Process->kill();
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    int runs = 200;
    std::string bin;
    // Arguments are read in pairs. An unknown flag skips its value, and a lone last argument is
    // ignored. A non-number for --runs gives atoi's 0, which is raised to 1.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--bin") == 0)
            bin = argv[i + 1];
    }
    // Set before the QCoreApplication is made, so Qt in this process runs without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    // Without --bin, the programs are looked for in ../bin beside this bench's own binary.
    if (bin.empty())
        bin = QCoreApplication::applicationDirPath().toStdString() + "/../bin";
    for (const char* name : {"tarvolo", "portavo", "pontex"})
        if (!std::filesystem::exists(bin + "/" + name)) {
            std::fprintf(stderr, "no %s in %s (--bin DIR)\n", name, bin.c_str());
            return 1;
        }

    // mkdtemp fills in the X's in place, so pattern then holds the new directory's name.
    char pattern[] = "/tmp/bench-road-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const std::string root = pattern;
    const std::string run = root + "/run";
    mkdir(run.c_str(), 0700);
    // This process shares the children's run directory for its own DDE client and service, but
    // keeps a settings store of its own.
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    setenv("REGISTRY_HOME", (root + "/bench-registry").c_str(), 1);
    const std::string portavoTmp = root + "/portavo-tmp";
    mkdir(portavoTmp.c_str(), 0700);
    // One port serves both sides: portavo listens on it and pontex's FTP client sends to it, which
    // joins the two on the road.
    const int port = FreeLoopbackPort();
    int status = 0;
    {
        std::string slave;
        std::string error;
        // The pseudo-terminal's slave path comes back in slave and becomes COM1 in tarvolo's
        // store. When no simulator can be made, error holds the reason.
        auto sim = TRegisterSim::CreatePty(slave, true, error);
        if (!sim) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        // The more argument adds a second section to the same file, setting FiscalPrinterCom to
        // dword 1.
        WriteStore(root + "/tarvolo-registry", "Hardware\\DeviceMap\\SerialComm",
                   {Text("COM1", slave)},
                   "\r\n[HKEY_LOCAL_MACHINE\\Software\\Orvel Brana\\Tarvolo]\r\n"
                   "\"FiscalPrinterCom\"=dword:00000001\r\n");
        // portavo's TmpDirectory is watched below: when it is empty, a receipt has left the road.
        WriteStore(root + "/portavo-registry", "Software\\Orvel Brana\\Portavo",
                   {Text("Port", std::to_string(port)), Text("TmpDirectory", portavoTmp),
                    Text("DDEServerName", "Orvlink95")});
        WriteStore(root + "/pontex-registry", "Software\\Orvel Brana\\Pontex",
                   {Text("DDEServerName", "PontexBench"), Text("FTPServerName", "127.0.0.1"),
                    Text("FTPServerPort", std::to_string(port))});
        // The register starts polling here, before tarvolo starts, so the first command it sees
        // shows that tarvolo serves the port.
        TPollingRegister reg(std::move(sim));
        // Locals are destroyed in reverse order (pontex, portavo, tarvolo, then the register), so
        // the polling thread outlives the children.
        TChild tarvolo;
        TChild portavo;
        TChild pontex;
        tarvolo.Start(bin + "/tarvolo", {}, root + "/tarvolo", root + "/tarvolo-registry", run,
                      root + "/tarvolo-boxes.log");
        // "*I" at start is the sign that Tarvolo serves the register.
        if (!WaitFor([&] { return reg.Commands() >= 1; }, kWaitMs)) {
            std::fprintf(stderr, "tarvolo did not start\n");
            return 1;
        }
        portavo.Start(bin + "/portavo", {}, root + "/portavo", root + "/portavo-registry", run,
                      root + "/portavo-boxes.log");
        pontex.Start(bin + "/pontex", {}, root + "/pontex", root + "/pontex-registry", run,
                     root + "/pontex-boxes.log");
        // portavo counts as ready when its port listens, and pontex when its DDE service name
        // shows under run/dde in lower case.
        if (!WaitFor(
                [&] {
                    return LoopbackListening(port) &&
                           std::filesystem::exists(run + "/dde/pontexbench");
                },
                kWaitMs)) {
            std::fprintf(stderr, "portavo or pontex did not start\n");
            return 1;
        }

        // The bare peers of this process.
        FtpTestServer ftp;
        int stored = 0;
        // Counts the 226 replies sent by the in-process FTP server; rfind at position 0 is a
        // starts-with test. The upload check below needs this count to grow.
        ftp.Server().OnAnswerToClient = [&](TFtpServer&, TFtpCtrlSocket&, TFtpString& answer) {
            if (answer.str().rfind("226", 0) == 0)
                ++stored;
        };
        TTestDdeService bareDde;
        if (!bareDde.Start("BareDelivery")) {
            std::fprintf(stderr, "no bare DDE service\n");
            return 1;
        }

        std::vector<double> road, execute, upload, delivery;
        // Drops the idle round trips gathered during start-up, so the port-answer figure covers
        // only the measured runs.
        reg.TakeIdleRoundTrips();
        for (int i = 0; i < runs && status == 0; ++i) {
            const std::string tag = "ART" + std::to_string(i);
            // The receipt holds three commands, so a run is complete at the register once it has
            // seen three more commands than before.
            const std::string receipt = "[PLU," + tag + ",1.00,1,1][SBT][CASH,10]";
            const long before = reg.Commands();

            // The road: the application's execute, then its disconnect.
            platform::TDdeClientConv client;
            client.SetConnectMode(platform::TDataMode::ddeManual);
            client.SetLink("PontexBench", "bench");
            if (!client.OpenLink()) {
                status = 1;
                break;
            }
            const Clock::time_point executeStart = Clock::now();
            // The execute is timed as its own hop before the disconnect starts the road.
            client.ExecuteMacro(receipt, true);
            execute.push_back(Ms(executeStart, Clock::now()));
            // The register is armed before CloseLink so that a command following the disconnect at
            // once is still timed. Armed later, that command could slip by, and the wait would
            // catch a later line or time out.
            reg.Arm();
            const Clock::time_point start = Clock::now();
            client.CloseLink();
            Clock::time_point first;
            if (!WaitFor([&] { return reg.FirstCommandAt(first); }, kWaitMs)) {
                status = 1;
                break;
            }
            // The road runs from the start of CloseLink to the poll that brought the first
            // command.
            road.push_back(Ms(start, first));
            // The whole receipt at the register, and the road empty again.
            if (!WaitFor(
                    [&] {
                        // Waits for all three commands and an empty temporary directory, so no
                        // line of this receipt is left over to be taken as the next run's first
                        // command.
                        return reg.Commands() >= before + 3 &&
                               std::filesystem::is_empty(portavoTmp);
                    },
                    kWaitMs)) {
                status = 1;
                break;
            }

            // The bare hops, with the same bytes.
            const std::string file = root + "/bare.txt";
            // Writes the receipt's three lines, without brackets and with CRLF endings, as the
            // file for the bare upload.
            platform::WriteWholeFile(file, "PLU," + tag + ",1.00,1,1\r\nSBT\r\nCASH,10\r\n");
            const int storedBefore = stored;
            const Clock::time_point uploadStart = Clock::now();
            // An upload counts only when the client reports success and the server has also sent a
            // 226 for it.
            if (!UploadWithPontexClient("127.0.0.1", std::to_string(ftp.Port()), "x", file) ||
                stored == storedBefore) {
                status = 1;
                break;
            }
            upload.push_back(Ms(uploadStart, Clock::now()));

            // The delivery figure covers connecting, the three executes and the disconnect.
            const Clock::time_point deliveryStart = Clock::now();
            platform::TDdeClientConv bare;
            bare.SetConnectMode(platform::TDataMode::ddeManual);
            bare.SetLink("BareDelivery", "BareDelivery");
            if (!bare.OpenLink()) {
                status = 1;
                break;
            }
            for (const std::string& line :
                 {"[PLU," + tag + ",1.00,1,1]", std::string("[SBT]"), std::string("[CASH,10]")})
                bare.ExecuteMacro(line, true);
            bare.CloseLink();
            delivery.push_back(Ms(deliveryStart, Clock::now()));
        }
        // Collects every empty poll answered during the loop, many per run, since the register
        // polls without pause.
        const std::vector<double> answer = reg.TakeIdleRoundTrips();
        // Returning here skips the removal of root, so the box logs of the failed run stay on
        // disk.
        if (status != 0) {
            std::fprintf(stderr, "run %zu failed: see the box logs in %s\n", road.size(),
                         root.c_str());
            return 1;
        }
        // Each hop's percentile is taken on its own and the results are added, giving a figure to
        // set beside the road's.
        const double sum50 = Percentile(execute, 0.5) + Percentile(upload, 0.5) +
                             Percentile(delivery, 0.5) + Percentile(answer, 0.5);
        const double sum99 = Percentile(execute, 0.99) + Percentile(upload, 0.99) +
                             Percentile(delivery, 0.99) + Percentile(answer, 0.99);
        std::printf("The road of a 3-line receipt, %d runs, register polling without pause\n",
                    runs);
        std::printf("                                          median      p99  (ms)\n");
        auto row = [](const char* name, const std::vector<double>& values) {
            std::printf("  %-38s %8.2f %8.2f\n", name, Percentile(values, 0.5),
                        Percentile(values, 0.99));
        };
        row("DDE disconnect to first command polled", road);
        row("bare DDE execute (to Pontex)", execute);
        row("bare FTP upload (client engine)", upload);
        row("bare DDE delivery (3 executes)", delivery);
        row("bare port answer (empty poll)", answer);
        std::printf("  %-38s %8.2f %8.2f\n", "sum of the bare hops", sum50, sum99);
        // Each ratio divides the road's percentile by the sum of the hops at the same percentile.
        std::printf("  ratio to the sum: median %.2f, p99 %.2f (goal: within 2)\n",
                    Percentile(road, 0.5) / sum50, Percentile(road, 0.99) / sum99);
        std::printf("  goal under 20 ms on loopback: median %s, p99 %s\n",
                    Percentile(road, 0.5) < 20 ? "met" : "missed",
                    Percentile(road, 0.99) < 20 ? "met" : "missed");
    }
    // This line is reached only when every run succeeded, so status is 0 here.
    std::filesystem::remove_all(root);
    return status;
}
