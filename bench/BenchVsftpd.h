#pragma once

// vsftpd as the benchmarks' peer: run by hand from a configuration written
// for it (anonymous uploads into folder/vroot/up on 127.0.0.1), with its
// passive ports in a range of their own outside the system's ephemeral
// range. Left to itself it picks passive ports among those the system
// hands out for outgoing connections, and a session whose pick is taken
// gives up ("500 OOPS: vsf_sysutil_bind"); the load generators' own
// connections take ephemeral ports by the thousand.

#include "bench/BlockingFtpSession.h"
#include "tests/support/ExternalFtpServers.h"
#include "tests/support/LoopbackPort.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class BenchVsftpd
{
  public:
    // The passive range: the ports above the ephemeral range, or, when too
    // few are left there, those just below it.
    static std::pair<int, int> PassiveRange()
    {
        int low = 32768, high = 60999;
        std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
        constexpr int kWanted = 2000;
        if (65535 - high >= kWanted)
            return {high + 1, 65535};
        return {std::max(1024, low - kWanted), low - 1};
    }

    explicit BenchVsftpd(const std::string& folder) : port_(FreeLoopbackPort())
    {
        const std::string conf = WriteVsftpdSetup(folder, port_);
        range_ = PassiveRange();
        std::ofstream(conf, std::ios::app) << "pasv_min_port=" << range_.first << "\n"
                                           << "pasv_max_port=" << range_.second << "\n";
        upload_ = folder + "/vroot/up";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execlp("vsftpd", "vsftpd", conf.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Ready when it answers a login.
        for (int i = 0; i < 200 && pid_ > 0; ++i) {
            AnonymousFtpSession probe;
            if (probe.Open(port_, "probe@")) {
                ready_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~BenchVsftpd()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    BenchVsftpd(const BenchVsftpd&) = delete;
    BenchVsftpd& operator=(const BenchVsftpd&) = delete;

    bool Ready() const { return ready_; }
    int Port() const { return port_; }
    pid_t Pid() const { return pid_; }
    const std::string& UploadFolder() const { return upload_; }
    std::pair<int, int> PassivePorts() const { return range_; }

    // Processor time of vsftpd and of the sessions it has reaped, once the
    // sessions of the last run have ended (their clients quit).
    double CpuSeconds() const
    {
        const std::string task =
            "/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children";
        for (int i = 0; i < 300; ++i) {
            std::ifstream children(task);
            std::string any;
            if (!(children >> any))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos)
            return 0;
        std::vector<std::string> fields;
        std::string field;
        for (size_t i = close + 2; i <= line.size(); ++i) {
            if (i == line.size() || line[i] == ' ') {
                fields.push_back(field);
                field.clear();
            } else {
                field += line[i];
            }
        }
        // Fields 14 to 17 of the file (utime, stime, cutime, cstime); the
        // list starts at field 3.
        if (fields.size() < 15)
            return 0;
        double ticks = 0;
        for (int f = 11; f <= 14; ++f)
            ticks += std::atof(fields[static_cast<size_t>(f)].c_str());
        return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

  private:
    int port_;
    std::pair<int, int> range_{0, 0};
    std::string upload_;
    pid_t pid_ = -1;
    bool ready_ = false;
};
