// How long the article table takes to load a 1,000,000-line article file,
// and its peak memory, beside a plain sequential read of the same file in
// the same run (the floor); and how many article lookups four port threads
// get through while the table reloads, beside the same lookups without a
// reload.
#include "platform/thread/Thread.h"
#include "platform/ui/Application.h"
#include "tarvolo/PluData.h"
#include "tarvolo/ProgramState.h"
#include "tarvolo/ServerPos.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each article file gets this many lines, and the table is built with room for one more than this.
constexpr int kLines = 1000000;
// Each timing is the best of this many runs, so one slow run does not count.
constexpr int kRuns = 5;
constexpr int kLookupThreads = 4;
using Clock = std::chrono::steady_clock;

// Elapsed milliseconds on the steady clock, as a double, so figures below one millisecond are
// kept.
double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Peak resident memory in kB since the last reset.
long PeakKb()
{
    // Reads VmHWM from the process status. atol skips the spaces after the label and stops at "
    // kB". Returns -1 when the line is absent.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// Same as PeakKb but reads VmRSS, the memory resident now, which is the base each peak is measured
// against.
long CurrentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// The peak goes back to what is resident now.
void ResetPeak()
{
    // Writing "5" to clear_refs lowers VmHWM to the current VmRSS. The temporary stream is flushed
    // and closed at the end of the statement. A failed write is not reported, so the peak would
    // then still include earlier growth.
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::string Code(int i)
{
    // Thirteen-digit codes, right-aligned as the file holds them.
    char code[16];
    // Two spaces and thirteen digits make 15 characters, and the NUL fits in 16. For i = 0 this
    // gives "  0000008000000". The largest i gives 14999993, so codes stay distinct and in
    // increasing order of i.
    std::snprintf(code, sizeof code, "  %013d", i * 7 + 8000000);
    return code;
}

void WriteArticles(const std::string& path, std::vector<std::string>& codes, bool shuffled)
{
    std::vector<int> order(kLines);
    for (int i = 0; i < kLines; ++i)
        order[i] = i;
    if (shuffled)
        std::shuffle(order.begin(), order.end(), std::mt19937(1));
    std::FILE* out = std::fopen(path.c_str(), "wb");
    char line[128];
    for (int i : order) {
        // Each line is 104 bytes: 15+3+2+18+5×8+2+1+2+2+15+2 plus CRLF. So the file is about 104
        // MB. The 128-byte buffer holds it.
        std::snprintf(line, sizeof line,
                      "%-15.15s   %2d%-18.18s%8d%8d%8d%8d%8d%2d%c%2d%2d%-15.15s  \r\n",
                      Code(i).c_str(), i % 3, ("Articolo " + std::to_string(i)).c_str(),
                      100 + i % 5000, 0, 90 + i % 4000, 0, 0, 1, "AJM"[i % 3], 0, 0, "EXTRA");
        std::fputs(line, out);
        // Codes are pushed in file order, so `codes` matches the file line for line.
        codes.push_back(Code(i));
    }
    std::fclose(out);
}

// The floor: the file read in large pieces and its line breaks counted, so
// every byte is looked at once.
double PlainRead(const std::string& path, long& lines)
{
    const auto start = Clock::now();
    std::FILE* in = std::fopen(path.c_str(), "rb");
    // The 1 MiB buffer keeps the number of fread calls small, so the floor measures the byte scan
    // rather than call overhead.
    std::vector<char> buffer(1 << 20);
    lines = 0;
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
        const char* p = buffer.data();
        const char* end = p + n;
        // memchr finds each '\n', and p steps past it. `lines` should come out equal to kLines.
        while ((p = static_cast<const char*>(std::memchr(p, '\n', end - p))) != nullptr) {
            ++lines;
            ++p;
        }
    }
    std::fclose(in);
    return MsSince(start);
}

// PerSecond is all threads' lookups divided by work()'s duration. Missed counts lookups whose Type
// stayed 0. LongestMs is the slowest single GetPluData call.
struct TLookupFigures
{
    double PerSecond;
    long Missed;
    double LongestMs;
};

// Four port threads look up random articles while work() runs on this
// thread.
template <typename Work>
TLookupFigures LookupsDuring(TThreadServerPos& server, const std::vector<std::string>& codes,
                             Work work)
{
    std::atomic<bool> stop{false};
    std::atomic<long> lookups{0};
    std::atomic<long> missed{0};
    // There is one slot per thread, written only by that thread and read after join, so it needs
    // no atomics.
    std::vector<double> longest(kLookupThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kLookupThreads; ++t) {
        threads.emplace_back([&, t] {
            // Seeding with t gives each thread a different but repeatable sequence of codes.
            std::mt19937 random(t);
            long done = 0;
            long lost = 0;
            // A relaxed load is enough here. The flag only ends the loop, and the counts reach the
            // caller through the atomics and join.
            while (!stop.load(std::memory_order_relaxed)) {
                TPluData article{};
                // Codes are exactly 15 characters. The zeroed TPluData leaves every other field 0,
                // which is what makes `Type == 0` mean that nothing was found.
                std::memcpy(article.Code, codes[random() % codes.size()].data(), 15);
                const auto asked = Clock::now();
                server.GetPluData(article);
                longest[t] = std::max(longest[t], MsSince(asked));
                ++done;
                lost += article.Type == 0;
            }
            // Totals are added once per thread, at the end, so the shared counters are not
            // contended during the lookups.
            lookups += done;
            missed += lost;
        });
    }
    const auto start = Clock::now();
    work();
    const double ms = MsSince(start);
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    // For example, 2,000,000 lookups during a 500 ms work() give 4,000,000 lookups a second.
    return {lookups.load() / (ms / 1000.0), missed.load(),
            *std::max_element(longest.begin(), longest.end())};
}

} // namespace

int main()
{
    // mkdtemp replaces the XXXXXX in place. The folder holds both article files and the log.
    char pattern[] = "/tmp/bench-plu-load-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = pattern;
    setenv("MSGBOX_LOG", (folder + "/boxes.log").c_str(), 1);
    // LoadPluFile reads the file in ProgramDirectory. Switching it below is what makes later loads
    // read sorted/PLU.TXT.
    ProgramState.ProgramDirectory = folder;
    platform::SetApplicationTitle("Tarvolo");
    const std::string path = folder + "/PLU.TXT";
    std::vector<std::string> codes;
    codes.reserve(kLines);
    WriteArticles(path, codes, true);
    std::filesystem::create_directory(folder + "/sorted");
    // The same articles in code order, as a shop system usually exports them.
    std::vector<std::string> sortedCodes;
    WriteArticles(folder + "/sorted/PLU.TXT", sortedCodes, false);
    const double megabytes = static_cast<double>(std::filesystem::file_size(path)) / 1e6;

    long lines = 0;
    // This first, untimed read leaves the file in the page cache, so no timed run pays for the
    // disk.
    PlainRead(path, lines); // into the page cache, for both
    // Minimums start huge, so the first run's time always replaces them.
    double plainMs = 1e30;
    double loadMs = 1e30;
    long plainPeakKb = 0;
    long loadPeakKb = 0;
    int32_t loaded = 0;
    auto server = std::make_unique<TThreadServerPos>(false, nullptr, kLines + 1);
    for (int run = 0; run < kRuns; ++run) {
        // The base is taken before the reset, so the peak minus the base is only the growth during
        // the step.
        long base = CurrentKb();
        ResetPeak();
        plainMs = std::min(plainMs, PlainRead(path, lines));
        plainPeakKb = std::max(plainPeakKb, PeakKb() - base);

        base = CurrentKb();
        ResetPeak();
        const auto start = Clock::now();
        server->LoadPluFile();
        loadMs = std::min(loadMs, MsSince(start));
        // The first run brings the table's pages in; the last one is a reload.
        loadPeakKb = PeakKb() - base;
        loaded = server->GetPluCount();
    }
    ProgramState.ProgramDirectory = folder + "/sorted";
    double sortedMs = 1e30;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        server->LoadPluFile();
        sortedMs = std::min(sortedMs, MsSince(start));
    }
    // Switching back makes the new table below load the unsorted file.
    ProgramState.ProgramDirectory = folder;
    // The first load also brings the table's pages in.
    server.reset();
    long base = CurrentKb();
    ResetPeak();
    const auto firstStart = Clock::now();
    server = std::make_unique<TThreadServerPos>(false, nullptr, kLines + 1);
    server->LoadPluFile();
    const double firstMs = MsSince(firstStart);
    const long firstPeakKb = PeakKb() - base;

    const TLookupFigures quiet = LookupsDuring(
        *server, codes, [] { std::this_thread::sleep_for(std::chrono::milliseconds(500)); });
    // The three reloads run on this thread while the four lookup threads query the same server.
    const TLookupFigures reloading = LookupsDuring(*server, codes, [&] {
        for (int i = 0; i < 3; ++i)
            server->LoadPluFile();
    });

    // The usable count may be lower than the hardware count, and it bounds how much the four
    // threads can overlap.
    std::printf("article file: %d lines, %.1f MB, unsorted, %d articles loaded, %u hardware "
                "threads, %u usable\n",
                kLines, megabytes, loaded, std::thread::hardware_concurrency(),
                platform::UsableProcessors());
    std::printf("  %-34s %10s %14s\n", "", "best ms", "peak +MB");
    std::printf("  %-34s %10.1f %14.1f\n", "plain sequential read (floor)", plainMs,
                plainPeakKb / 1024.0);
    std::printf("  %-34s %10.1f %14.1f\n", "LoadPluFile (reload)", loadMs, loadPeakKb / 1024.0);
    std::printf("  %-34s %10.1f\n", "LoadPluFile, file in code order", sortedMs);
    std::printf("  %-34s %10.1f %14.1f\n", "new table + first LoadPluFile", firstMs,
                firstPeakKb / 1024.0);
    std::printf("  table itself: %.1f MB (%zu bytes an article)\n",
                (kLines + 1) * sizeof(TPluData) / 1048576.0, sizeof(TPluData));
    // For example, a plain read of 100 ms and a load of 280 ms give 2.80, so the goal is met.
    std::printf("  ratio load / plain read: %.2f unsorted, %.2f in code order (goal: at most 3) "
                "- goal %s, %s\n",
                loadMs / plainMs, sortedMs / plainMs, loadMs <= 3 * plainMs ? "met" : "NOT met",
                sortedMs <= 3 * plainMs ? "met" : "NOT met");
    std::printf("article lookups by %d threads\n", kLookupThreads);
    std::printf("  %-34s %14s %16s %8s\n", "", "lookups/s", "longest wait ms", "missed");
    std::printf("  %-34s %14.0f %16.1f %8ld\n", "table at rest", quiet.PerSecond, quiet.LongestMs,
                quiet.Missed);
    std::printf("  %-34s %14.0f %16.1f %8ld\n", "during three reloads", reloading.PerSecond,
                reloading.LongestMs, reloading.Missed);
    std::printf("  (a lookup waits for the reload under way and is answered from the new "
                "table)\n");
    // The table is freed before the folder is removed. The error_code overload keeps a failed
    // removal from throwing.
    server.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
