// Pontex's upload at a DDE disconnect: the time from the moment a DDE
// client ends its conversation to the moment the server has the whole
// uploaded file (its "226" reply), beside a bare upload of the same file by
// the same FTP client on the same server in the same run. Everything runs on
// loopback in this process, on one thread, as Pontex does: the DDE client,
// Pontex's main window and the FTP server engine that Portavo runs.
//
//   bench_pontex_upload [--runs N] [--lines L]
#include "platform/dde/DdeClientConv.h"
#include "platform/fs/FileWrite.h"
#include "platform/registry/Registry.h"
#include "pontex/MainUnit.h"
#include "pontex/PontexSettings.h"
#include "pontex/ReceivedLines.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/PontexClientSeams.h"
#include "tests/support/RunLoop.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using pontex::TMainForm;
using pontex::TPontexFiles;

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double Micros(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::micro>(to - from).count();
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 200;
    int lineCount = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--lines") == 0)
            lineCount = std::max(1, std::atoi(argv[i + 1]));
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    char pattern[] = "/tmp/bench-pontex-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const std::string root = pattern;
    setenv("REGISTRY_HOME", (root + "/registry").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    setenv("MSGBOX_LOG", (root + "/boxes.log").c_str(), 1);
    QApplication app(argc, argv);

    FtpTestServer server;
    Clock::time_point stored;
    int storedCount = 0;
    server.Server().OnAnswerToClient = [&](TFtpServer&, TFtpCtrlSocket&, TFtpString& answer) {
        if (answer.str().rfind("226", 0) == 0) {
            stored = Clock::now();
            ++storedCount;
        }
    };
    {
        platform::TRegistry registry;
        OpenPontexSettings(registry);
        registry.WriteString("FTPServerPort", std::to_string(server.Port()));
    }
    TMainForm form(nullptr, TPontexFiles{root, root + "/Pontex.lines"});
    form.FormCreate(&form);

    // One receipt of up to lineCount lines, as many as one execute holds.
    std::string execute;
    for (int i = 0; i < lineCount; ++i) {
        const std::string group = "[PLU,ARTICOLO " + std::to_string(i) + ",1.50,1,1]";
        if (execute.size() + group.size() > kMaxExecuteBytes)
            break;
        execute += group;
    }
    std::vector<std::string> lines;
    AppendLinesOfExecute(ExecuteText(execute), lines);
    const std::string file = UploadFileBytes(lines, lines.size());
    const std::string bareFile = root + "/bare.txt";
    platform::WriteWholeFile(bareFile, file);

    std::vector<double> relay;
    std::vector<double> bare;
    bool failed = false;
    for (int run = 0; run < runs && !failed; ++run) {
        // The relay: execute, then the disconnect, timed to the 226.
        platform::TDdeClientConv client;
        if (!client.SetLink("Orvlink95", "bench") || !client.ExecuteMacro(execute, true)) {
            failed = true;
            break;
        }
        const int before = storedCount;
        const Clock::time_point start = Clock::now();
        client.CloseLink();
        if (!WaitFor([&] { return storedCount > before; }, 30000)) {
            failed = true;
            break;
        }
        relay.push_back(Micros(start, stored));
        // Until the upload has ended whole (QUIT, the kept lines written).
        WaitFor(
            [&] { return form.ReceivedLines().empty() && !FtpClientConnected(*form.FtpClient); },
            30000);

        // The bare client upload of the same bytes.
        const int bareBefore = storedCount;
        const Clock::time_point bareStart = Clock::now();
        if (!UploadWithPontexClient("127.0.0.1", std::to_string(server.Port()), "x", bareFile) ||
            storedCount == bareBefore) {
            failed = true;
            break;
        }
        bare.push_back(Micros(bareStart, stored));
    }
    std::filesystem::remove_all(root);
    if (failed) {
        std::fprintf(stderr, "a conversation or an upload failed\n");
        return 1;
    }
    const double relayMedian = Median(relay);
    const double bareMedian = Median(bare);
    std::printf("Pontex upload of a %zu-line receipt (%zu bytes), %d runs\n", lines.size(),
                file.size(), runs);
    std::printf("  DDE disconnect to file stored: median %8.0f us\n", relayMedian);
    std::printf("  bare client upload:            median %8.0f us\n", bareMedian);
    std::printf("  ratio %.2f (goal: within 1.50)\n", relayMedian / bareMedian);
    return 0;
}
