/*
 * Times FTP uploads from the command line. The arguments are port, local directory, file count,
 * passive flag and an optional repeat count. Each repeat makes a fresh client that logs in,
 * changes to "up", sets binary type and stores the files, then prints files per second.
 */
#include "pontex/ftp/FtpClient.h"
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int port = std::atoi(argv[1]);
    const std::string local = argv[2];
    const int n = std::atoi(argv[3]);
    const bool passive = std::atoi(argv[4]);
    const int reps = argc > 5 ? std::atoi(argv[5]) : 1;
    for (int r = 0; r < reps; ++r) {
    // The timed span includes connect, login and quit, not only the transfers.
    const auto t0 = std::chrono::steady_clock::now();
    TFtpClient ftp;
    ftp.SetHostName("127.0.0.1");
    ftp.SetPort(std::to_string(port));
    ftp.SetUserName("anonymous");
    ftp.SetPassWord("x@y");
    ftp.SetHostDirName("up");
    ftp.SetPassive(passive);
    if (!ftp.Connect() || !ftp.Cwd() || !ftp.TypeBinary()) { std::fprintf(stderr, "fail %s\n", ftp.ErrorMessage().c_str()); return 1; }
    for (int i = 0; i < n; ++i) {
        // Sources cycle through s0.txt to s49.txt, while each upload gets its own remote name p-0,
        // p-1 and so on.
        ftp.SetLocalFileName(local + "/s" + std::to_string(i % 50) + ".txt");
        ftp.SetHostFileName("p-" + std::to_string(i));
        if (!ftp.Put()) { std::fprintf(stderr, "put %s\n", ftp.ErrorMessage().c_str()); return 1; }
    }
    ftp.Quit();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%d files in %.3f s: %.0f files/s\n", n, s, n / s);
    }
}
