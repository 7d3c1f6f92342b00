// Throughput of the FTP client beside curl, on loopback, both storing into
// the same vsftpd in the same run: one 200 MB upload, and 1 KB files
// uploaded one after another on one logged-in connection (files per
// second). Each side does the whole job: connect, log in, upload, quit; a
// single curl process uploads all the small files over one connection
// (curl -T "{f1,f2,...}"). Passive mode for both, and active mode too
// (curl -P), since the relay uploads in active mode.
//
//   bench_ftp_client [--runs N] [--mb M] [--files F]
#include "pontex/ftp/FtpClient.h"
#include "tests/support/ExternalFtpServers.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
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

struct Job
{
    int port;
    std::string local;  // folder of the local files
    std::string remote; // host folder where vsftpd stores them
    bool passive;
};

// Our client: connect, log in, upload the files in order, quit. Returns
// the seconds taken, or a negative figure on failure.
double OursUpload(const Job& job, const std::vector<std::string>& names, const std::string& prefix)
{
    const auto start = Clock::now();
    TFtpClient ftp;
    ftp.SetHostName("127.0.0.1");
    ftp.SetPort(std::to_string(job.port));
    ftp.SetUserName("anonymous");
    ftp.SetPassWord("bench@example.com");
    ftp.SetHostDirName("up");
    ftp.SetPassive(job.passive);
    if (!ftp.Connect() || !ftp.Cwd() || !ftp.TypeBinary()) {
        std::fprintf(stderr, "ours: %s\n", ftp.ErrorMessage().c_str());
        return -1;
    }
    for (const auto& name : names) {
        ftp.SetLocalFileName(job.local + "/" + name);
        ftp.SetHostFileName(prefix + name);
        if (!ftp.Put()) {
            std::fprintf(stderr, "ours: %s\n", ftp.ErrorMessage().c_str());
            return -1;
        }
    }
    ftp.Quit();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double CurlUpload(const Job& job, const std::vector<std::string>& names, const std::string& prefix)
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
    QStringList args = {"-sS", "--user", "anonymous:bench@example.com", "-T",
                        QString::fromStdString(glob)};
    if (!job.passive)
        args << "-P" << "127.0.0.1";
    // One name: a target name with the prefix; many: the folder (curl
    // keeps each file's own name there).
    const std::string url = "ftp://127.0.0.1:" + std::to_string(job.port) + "/up/" +
                            (names.size() == 1 ? prefix + names[0] : std::string());
    args << QString::fromStdString(url);
    QProcess curl;
    curl.setWorkingDirectory(QString::fromStdString(job.local));
    const auto start = Clock::now();
    curl.start("curl", args);
    if (!curl.waitForFinished(600000) || curl.exitCode() != 0) {
        std::fprintf(stderr, "curl: %s\n", curl.readAllStandardError().constData());
        return -1;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int runs = 3;
    int mb = 200;
    int files = 200;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--runs"))
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--mb"))
            mb = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--files"))
            files = std::max(1, std::atoi(argv[i + 1]));
    }
    ExternalFtpServer vsftpd(ExternalFtpServer::Vsftpd);
    if (!vsftpd.Ready()) {
        std::fprintf(stderr, "vsftpd did not start\n");
        return 1;
    }
    QTemporaryDir dir;
    const std::string local = dir.path().toStdString();
    {
        std::string block(1 << 20, '\0');
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((i * 2654435761u) >> 13);
        std::ofstream big(local + "/big.bin", std::ios::binary);
        for (int i = 0; i < mb; ++i)
            big.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    std::vector<std::string> small;
    for (int i = 0; i < files; ++i) {
        small.push_back("s" + std::to_string(i) + ".txt");
        std::ofstream(local + "/" + small.back(), std::ios::binary) << std::string(1024, 'a' + i % 26);
    }
    std::printf("FTP client beside curl, uploads to vsftpd on loopback, median of %d runs\n", runs);
    std::printf("%-8s %-22s %12s %12s %8s\n", "mode", "load", "ours", "curl", "ratio");
    int failures = 0;
    for (const bool passive : {true, false}) {
        const Job job{vsftpd.Port(), local, vsftpd.UploadFolder(), passive};
        std::vector<double> oursBig, curlBig, oursSmall, curlSmall;
        for (int r = 0; r < runs; ++r) {
            const double o = OursUpload(job, {"big.bin"}, "o-");
            const double c = CurlUpload(job, {"big.bin"}, "c-");
            if (o < 0 || c < 0 || SizeOf(vsftpd.UploadFolder() + "/o-big.bin") != (long long)mb << 20)
                ++failures;
            oursBig.push_back(o);
            curlBig.push_back(c);
            const double os = OursUpload(job, small, "o-");
            const double cs = CurlUpload(job, small, "");
            if (os < 0 || cs < 0)
                ++failures;
            oursSmall.push_back(os);
            curlSmall.push_back(cs);
        }
        const double ob = Median(oursBig), cb = Median(curlBig);
        const double os = Median(oursSmall), cs = Median(curlSmall);
        std::printf("%-8s %-22s %9.0f MB/s %7.0f MB/s %7.2fx\n", passive ? "passive" : "active",
                    (std::to_string(mb) + " MB upload").c_str(), mb / ob, mb / cb, cb / ob);
        std::printf("%-8s %-22s %7.0f files/s %5.0f files/s %7.2fx\n", passive ? "passive" : "active",
                    (std::to_string(files) + " x 1 KB, one login").c_str(), files / os, files / cs,
                    cs / os);
        std::fflush(stdout);
    }
    if (failures)
        std::printf("%d runs failed\n", failures);
    return failures ? 1 : 0;
}
