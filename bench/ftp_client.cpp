// Throughput of the FTP client beside curl, on loopback, both storing into
// the same vsftpd in the same run: one 200 MB upload, 1 KB files uploaded
// one after another on one logged-in connection, and 1 KB files uploaded
// by a process each (connect, log in, upload one, quit). Passive mode for
// both, and active mode too (curl -P), since the relay uploads in active
// mode.
//
// Both sides are timed the same way: as whole processes, from their start
// to their end. Ours is this program run again with --put (a few lines on
// the client engine); curl uploads all the small files over one connection
// with -T "{f1,f2,...}". curl runs at its best: passive without EPSV
// (--disable-epsv), which stalls less often. It still waits about a second
// before some passive transfers on a reused connection; those transfers
// are counted and shown, and the files uploaded by a process each are the
// cross-check that no stall reaches. Each mode is warmed up on both sides
// first, the side that goes first alternates from run to run, and the
// upload folder is emptied and the disk flushed before each timed job.
//
//   bench_ftp_client [--runs N] [--mb M] [--files F] [--processes P]
#include "bench/BenchVsftpd.h"
#include "pontex/ftp/FtpClient.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

long long SizeOf(const std::string& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

void EmptyFolder(const std::string& folder)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.is_regular_file(ec))
            std::filesystem::remove(entry.path(), ec);
}

struct Job
{
    int port;
    std::string local;  // folder of the local files
    std::string remote; // host folder where vsftpd stores them
    bool passive;
};

// The child: connect, log in, upload the files in order under the prefix,
// quit. Exit status 0 when every file was stored.
int PutChild(int argc, char** argv)
{
    if (argc < 7)
        return 2;
    QCoreApplication app(argc, argv);
    TFtpClient ftp;
    ftp.SetHostName("127.0.0.1");
    ftp.SetPort(argv[2]);
    ftp.SetUserName("anonymous");
    ftp.SetPassWord("bench@example.com");
    ftp.SetHostDirName("up");
    ftp.SetPassive(std::strcmp(argv[3], "1") == 0);
    if (!ftp.Connect() || !ftp.Cwd() || !ftp.TypeBinary()) {
        std::fprintf(stderr, "ours: %s\n", ftp.ErrorMessage().c_str());
        return 1;
    }
    const std::string local = argv[4];
    const std::string prefix = argv[5];
    for (int i = 6; i < argc; ++i) {
        ftp.SetLocalFileName(local + "/" + argv[i]);
        ftp.SetHostFileName(prefix + argv[i]);
        if (!ftp.Put()) {
            std::fprintf(stderr, "ours: %s\n", ftp.ErrorMessage().c_str());
            return 1;
        }
    }
    return ftp.Quit() ? 0 : 1;
}

std::string g_self;

// Runs a program to its end; the seconds from its start to its end, or a
// negative figure when it failed. Its standard output goes to *out.
double Timed(const QString& program, const QStringList& args, const std::string& cwd,
             QByteArray* out = nullptr)
{
    QProcess p;
    p.setWorkingDirectory(QString::fromStdString(cwd));
    const auto start = Clock::now();
    p.start(program, args);
    const bool ended = p.waitForFinished(600000);
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (out)
        *out = p.readAllStandardOutput();
    if (!ended || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s: %s\n", program.toStdString().c_str(),
                     p.readAllStandardError().constData());
        return -1;
    }
    return s;
}

double OursUpload(const Job& job, const std::vector<std::string>& names)
{
    QStringList args = {"--put", QString::number(job.port), job.passive ? "1" : "0",
                        QString::fromStdString(job.local), "o-"};
    for (const auto& n : names)
        args << QString::fromStdString(n);
    return Timed(QString::fromStdString(g_self), args, job.local);
}

// curl's transfers that took this long waited on curl itself: a 1 KB
// upload on loopback takes milliseconds.
constexpr double kStall = 0.5;

double CurlUpload(const Job& job, const std::vector<std::string>& names, int* stalls = nullptr)
{
    std::string glob;
    if (names.size() == 1) {
        glob = names[0];
    } else {
        glob = "{";
        for (size_t i = 0; i < names.size(); ++i)
            glob += (i ? "," : "") + names[i];
        glob += "}";
    }
    QStringList args = {"-sS",
                        "--user",
                        "anonymous:bench@example.com",
                        "-w",
                        "%{time_total}\\n",
                        "-T",
                        QString::fromStdString(glob)};
    if (job.passive)
        args << "--disable-epsv";
    else
        args << "-P"
             << "127.0.0.1";
    // One name: a target name with the prefix; many: the folder (curl
    // keeps each file's own name there).
    const std::string url = "ftp://127.0.0.1:" + std::to_string(job.port) + "/up/" +
                            (names.size() == 1 ? "c-" + names[0] : std::string());
    args << QString::fromStdString(url);
    QByteArray out;
    const double s = Timed("curl", args, job.local, &out);
    if (stalls)
        for (const QByteArray& line : out.split('\n'))
            if (!line.isEmpty() && line.toDouble() >= kStall)
                ++*stalls;
    return s;
}

// One process a file, one after another: the seconds of them all.
template <class Upload> double ProcessEach(const std::vector<std::string>& names, Upload upload)
{
    double total = 0;
    for (const auto& n : names) {
        const double s = upload(std::vector<std::string>{n});
        if (s < 0)
            return -1;
        total += s;
    }
    return total;
}

// Ours inside this process, for comparison with the same client as a
// process of its own.
double OursInProcess(const Job& job, const std::vector<std::string>& names)
{
    const auto start = Clock::now();
    TFtpClient ftp;
    ftp.SetHostName("127.0.0.1");
    ftp.SetPort(std::to_string(job.port));
    ftp.SetUserName("anonymous");
    ftp.SetPassWord("bench@example.com");
    ftp.SetHostDirName("up");
    ftp.SetPassive(job.passive);
    if (!ftp.Connect() || !ftp.Cwd() || !ftp.TypeBinary())
        return -1;
    for (const auto& name : names) {
        ftp.SetLocalFileName(job.local + "/" + name);
        ftp.SetHostFileName("i-" + name);
        if (!ftp.Put())
            return -1;
    }
    ftp.Quit();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && !std::strcmp(argv[1], "--put"))
        return PutChild(argc, argv);
    QCoreApplication app(argc, argv);
    g_self = QCoreApplication::applicationFilePath().toStdString();
    int runs = 3;
    int mb = 200;
    int files = 200;
    int processes = 50;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--runs"))
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--mb"))
            mb = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--files"))
            files = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--processes"))
            processes = std::max(1, std::atoi(argv[i + 1]));
    }
    QTemporaryDir dir;
    const std::string local = dir.path().toStdString() + "/local";
    ::mkdir(local.c_str(), 0755);
    BenchVsftpd vsftpd(dir.path().toStdString());
    if (!vsftpd.Ready()) {
        std::fprintf(stderr, "vsftpd did not start\n");
        return 1;
    }
    {
        std::string block(1 << 20, '\0');
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((i * 2654435761u) >> 13);
        std::ofstream big(local + "/big.bin", std::ios::binary);
        for (int i = 0; i < mb; ++i)
            big.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    std::vector<std::string> small;
    for (int i = 0; i < std::max(files, processes); ++i) {
        small.push_back("s" + std::to_string(i) + ".txt");
        std::ofstream(local + "/" + small.back(), std::ios::binary)
            << std::string(1024, 'a' + i % 26);
    }
    const std::vector<std::string> oneLogin(small.begin(), small.begin() + files);
    const std::vector<std::string> each(small.begin(), small.begin() + processes);
    const std::string remote = vsftpd.UploadFolder();
    // Each timed job starts with an empty folder and nothing left to write
    // back from the job before.
    auto fresh = [&] {
        EmptyFolder(remote);
        ::sync();
    };

    std::printf("FTP client beside curl, uploads to vsftpd on loopback, whole processes, median "
                "of %d runs\n",
                runs);
    std::printf("%-8s %-26s %12s %12s %8s\n", "mode", "load", "ours", "curl", "ratio");
    int failures = 0;
    for (const bool passive : {true, false}) {
        const Job job{vsftpd.Port(), local, remote, passive};
        // Warm-up: both sides once, unmeasured.
        fresh();
        if (OursUpload(job, {"s0.txt", "s1.txt"}) < 0 || CurlUpload(job, {"s0.txt", "s1.txt"}) < 0)
            ++failures;
        std::vector<double> oursBig, curlBig, oursSmall, curlSmall, oursEach, curlEach, inside;
        int stalls = 0;
        for (int r = 0; r < runs; ++r) {
            const bool oursFirst = r % 2 == 0;
            for (int side = 0; side < 2; ++side) {
                const bool ours = (side == 0) == oursFirst;
                fresh();
                if (ours) {
                    const double s = OursUpload(job, {"big.bin"});
                    if (s < 0 || SizeOf(remote + "/o-big.bin") != (long long)mb << 20)
                        ++failures;
                    oursBig.push_back(s);
                } else {
                    const double s = CurlUpload(job, {"big.bin"});
                    if (s < 0 || SizeOf(remote + "/c-big.bin") != (long long)mb << 20)
                        ++failures;
                    curlBig.push_back(s);
                }
            }
            for (int side = 0; side < 2; ++side) {
                const bool ours = (side == 0) == oursFirst;
                fresh();
                const double s =
                    ours ? OursUpload(job, oneLogin) : CurlUpload(job, oneLogin, &stalls);
                if (s < 0)
                    ++failures;
                (ours ? oursSmall : curlSmall).push_back(s);
            }
            for (int side = 0; side < 2; ++side) {
                const bool ours = (side == 0) == oursFirst;
                fresh();
                const double s =
                    ours ? ProcessEach(each, [&](const auto& n) { return OursUpload(job, n); })
                         : ProcessEach(each, [&](const auto& n) { return CurlUpload(job, n); });
                if (s < 0)
                    ++failures;
                (ours ? oursEach : curlEach).push_back(s);
            }
            fresh();
            const double in = OursInProcess(job, oneLogin);
            if (in < 0)
                ++failures;
            inside.push_back(in);
        }
        const char* mode = passive ? "passive" : "active";
        const double ob = Median(oursBig), cb = Median(curlBig);
        std::printf("%-8s %-26s %9.0f MB/s %7.0f MB/s %7.2fx\n", mode,
                    (std::to_string(mb) + " MB upload").c_str(), mb / ob, mb / cb, cb / ob);
        const double os = Median(oursSmall), cs = Median(curlSmall);
        std::printf("%-8s %-26s %7.0f files/s %5.0f files/s %7.2fx", mode,
                    (std::to_string(files) + " x 1 KB, one login").c_str(), files / os, files / cs,
                    cs / os);
        if (stalls)
            std::printf("  (curl waited >%.1f s before %d of its %d transfers: a measure of "
                        "curl's stall, not of the client)",
                        kStall, stalls, runs * files);
        std::printf("\n");
        const double oe = Median(oursEach), ce = Median(curlEach);
        std::printf("%-8s %-26s %7.0f files/s %5.0f files/s %7.2fx\n", mode,
                    (std::to_string(processes) + " x 1 KB, a process each").c_str(), processes / oe,
                    processes / ce, ce / oe);
        std::printf("%-8s %-26s %7.0f files/s\n", mode,
                    (std::to_string(files) + " x 1 KB, ours in-process").c_str(),
                    files / Median(inside));
        std::fflush(stdout);
    }
    if (failures)
        std::printf("%d uploads failed\n", failures);
    return failures ? 1 : 0;
}
