// register-sim: a fiscal register on a serial line, for trying out and
// testing the port thread. It polls, asks for prices and articles, reports
// sales and prints the answers it receives, one line each: of its own polls
// the commands, and the empty answers only when asked.
#include "tools/RegisterSim.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

const char* const kUsage =
    "usage: register-sim DEVICE [options]\n"
    "       register-sim --pty FILE [options]\n"
    "\n"
    "Acts as a fiscal register on the serial DEVICE (raw, 9600 8N1), or on the\n"
    "master side of a new pseudo-terminal whose slave path it writes into FILE\n"
    "and prints (\"pty PATH\"). An answer received is printed as one line,\n"
    "e.g. 'seq=5 data=\"*P\"' (bytes outside ASCII as \\xNN); a frame that fails\n"
    "its checks as 'invalid bytes=...'; a frame left unanswered as\n"
    "'# no answer to seq=N'.\n"
    "\n"
    "Without --script it polls every --interval until --polls polls were\n"
    "answered, or until SIGINT/SIGTERM, and prints the answers that carry a\n"
    "command; the empty answers (nothing queued) only with --show-empty. Like a\n"
    "register, it sends an unanswered poll again with the same sequence number.\n"
    "On a pseudo-terminal it waits until the other side has opened the line.\n"
    "With --script every answer is printed.\n"
    "\n"
    "options:\n"
    "  --polls N        stop after N answered polls (default: never)\n"
    "  --interval MS    time between polls (default 100)\n"
    "  --timeout MS     how long to wait for each answer (default 500)\n"
    "  --script FILE    run the commands of FILE ('-' for standard input)\n"
    "  --show-empty     print the empty answers to the polls too\n"
    "  --help           this text\n"
    "\n"
    "script commands, one a line ('#' starts a comment):\n"
    "  poll             a poll ('.' at data position 3)\n"
    "  poll B           a poll asking for \"*P\" ('B' at data position 5)\n"
    "  repeat           the last frame again, same sequence number\n"
    "  corrupt          a poll with a wrong checksum\n"
    "  paperend         a paper-end frame ('P' at data position 8)\n"
    "  bell             the bare paper-end byte 0x07\n"
    "  price D          price-level request for level D (1 to 5)\n"
    "  article CODE     article request for CODE\n"
    "                   (an argument in double quotes keeps its blanks:\n"
    "                   article \"  2123456012345\")\n"
    "  sale TEXT        sale report 'N' with TEXT\n"
    "  sale-s TEXT      sale report 'S' with TEXT\n"
    "  poll-until DATA  polls until an answer carries DATA (at most 60 s)\n"
    "  wait MS          pause\n"
    "  quit             stop\n";

// Set only by the signal handler. Every loop and Pause checks it, so a signal ends a pause within
// about 10 ms.
volatile std::sig_atomic_t Stop = 0;

void OnSignal(int)
{
    Stop = 1;
}

// Exactly one of Device and PtyFile must be set, as main checks. A Polls of 0 means no limit.
struct TOptions
{
    std::string Device;
    std::string PtyFile;
    std::string Script;
    long Polls = 0;
    int IntervalMs = 100;
    int TimeoutMs = 500;
    // The empty answers to the polls of the polling loop are printed too.
    bool ShowEmpty = false;
};

// Accepts only a whole decimal number from 0 to 100000000, so "12x", "" and "-5" all fail. errno
// is reset first so that an overflow can be told apart. The upper bound fits in the int that the
// callers cast to.
bool ParseNumber(const char* text, long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == 0 && value >= 0 && value <= 100000000;
}

// Returns 2, the exit status for a mistake in the arguments or the script.
int Usage(const std::string& error)
{
    std::cerr << "register-sim: " << error << "\ntry 'register-sim --help'\n";
    return 2;
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The line of an answer that carries nothing: the answer to a poll when
// nothing is queued.
bool IsEmptyAnswer(const std::string& line)
{
    // Describe ends an answer that carries no data with data="", e.g. 'seq=5 data=""'.
    return EndsWith(line, " data=\"\"");
}

// Prints the answer to the frame just sent (an empty one only when
// printEmpty) and returns its line; nothing when none came.
std::optional<std::string> PrintAnswer(TRegisterSim& sim, const TOptions& options,
                                       bool printEmpty = true)
{
    // An empty result means no answer came within TimeoutMs.
    const auto answer = sim.ReadAnswer(options.TimeoutMs);
    if (!answer) {
        std::cout << "# no answer to seq=" << sim.LastSequence() << std::endl;
        return std::nullopt;
    }
    std::string line = TRegisterSim::Describe(*answer);
    // printEmpty only decides whether the line is printed. The line is returned either way, so the
    // caller still counts an empty answer as answered.
    if (printEmpty || !IsEmptyAnswer(line))
        std::cout << line << std::endl;
    return line;
}

void Pause(int ms)
{
    // Sleeps in steps of at most 10 ms and checks Stop between steps. For example, 25 ms runs as
    // 10, 10 and 5.
    for (int waited = 0; waited < ms && !Stop; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms - waited < 10 ? ms - waited : 10));
}

// Polls, as a register does without pause, until an answer carries the
// awaited data: a sender that refills the queue at its own pace is never
// outrun by a fixed number of polls. False when it has not come in time.
bool PollUntil(TRegisterSim& sim, const TOptions& options, const std::string& awaited)
{
    // Matched at the end of the answer's line. For example, awaited *P matches 'seq=5 data="*P"'
    // but not an answer whose data only starts with *P.
    const std::string wanted = " data=\"" + awaited + "\"";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool unanswered = false;
    while (!Stop) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // A frame that got no answer is sent again with the same sequence number rather than as a
        // new poll.
        if (unanswered)
            sim.Repeat();
        else
            sim.Send(TRegisterSim::PollData());
        const auto answer = PrintAnswer(sim, options);
        unanswered = !answer;
        if (answer && EndsWith(*answer, wanted))
            return true;
        // An empty queue is not polled flat out.
        if (answer && IsEmptyAnswer(*answer))
            Pause(1);
    }
    // Reached only when a signal stopped the loop. True is returned so a signal is not reported as
    // the 60 s running out.
    return true;
}

int RunPolls(TRegisterSim& sim, const TOptions& options)
{
    long answered = 0;
    bool unanswered = false;
    bool peer = false;
    // With Polls at 0 the count never ends the loop, only Stop does.
    while (!Stop && (options.Polls == 0 || answered < options.Polls)) {
        // Clearing peer here means a program that closes and reopens the line gets the settling
        // pause again.
        if (!sim.PeerPresent()) {
            peer = false;
            Pause(options.IntervalMs);
            continue;
        }
        // A program that has just opened the line gets a moment to settle.
        if (!peer) {
            peer = true;
            Pause(options.IntervalMs);
            continue;
        }
        if (unanswered)
            sim.Repeat();
        else
            sim.Send(TRegisterSim::PollData());
        // Only polls that got an answer count towards Polls, empty ones included.
        unanswered = !PrintAnswer(sim, options, options.ShowEmpty);
        if (!unanswered)
            ++answered;
        Pause(options.IntervalMs);
    }
    return 0;
}

int RunScript(TRegisterSim& sim, const TOptions& options)
{
    std::ifstream file;
    std::istream* in = &std::cin;
    if (options.Script != "-") {
        file.open(options.Script);
        if (!file) {
            std::cerr << "register-sim: cannot read " << options.Script << "\n";
            return 1;
        }
        in = &file;
    }
    std::string line;
    int number = 0;
    // number counts every line, blank and comment lines too, so the messages name the script's own
    // line.
    while (!Stop && std::getline(*in, line)) {
        ++number;
        // Drops the carriage return of CRLF line ends.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream words(line);
        std::string command;
        words >> command;
        std::string argument;
        // The argument is the rest of the line after the command, with leading blanks skipped and
        // trailing blanks kept. The quote stripping below then keeps leading blanks too, e.g.
        // article "  2123456012345" gives two blanks and the code.
        std::getline(words >> std::ws, argument);
        // Between double quotes an argument keeps its blanks: article codes
        // stand in a 15-character field, in-store codes behind two blanks.
        if (argument.size() >= 2 && argument.front() == '"' && argument.back() == '"')
            argument = argument.substr(1, argument.size() - 2);
        // Only a '#' at the start of the command makes a comment line.
        if (command.empty() || command[0] == '#')
            continue;
        if (command == "poll") {
            if (!argument.empty() && argument != "B")
                return Usage("line " + std::to_string(number) + ": poll takes only B");
            // PollData(true) asks for "*P"; a bare poll passes false.
            sim.Send(TRegisterSim::PollData(argument == "B"));
        } else if (command == "repeat") {
            sim.Repeat();
        } else if (command == "corrupt") {
            sim.SendCorrupt(TRegisterSim::PollData());
        } else if (command == "paperend") {
            sim.Send(TRegisterSim::PaperEndData());
        } else if (command == "bell") {
            // The bare byte is not a frame and no answer is read, so the shared PrintAnswer below
            // is skipped.
            sim.Bell();
            continue;
        } else if (command == "price") {
            sim.Send(TRegisterSim::PriceLevelData(argument));
        } else if (command == "article") {
            sim.Send(TRegisterSim::ArticleData(argument));
        } else if (command == "sale") {
            sim.Send(TRegisterSim::SaleData('N', argument));
        } else if (command == "sale-s") {
            sim.Send(TRegisterSim::SaleData('S', argument));
        } else if (command == "wait") {
            long ms = 0;
            if (!ParseNumber(argument.c_str(), ms))
                return Usage("line " + std::to_string(number) + ": wait needs milliseconds");
            // Like bell, a pause reads no answer.
            Pause(static_cast<int>(ms));
            continue;
        } else if (command == "poll-until") {
            if (argument.empty())
                return Usage("line " + std::to_string(number) +
                             ": poll-until needs the data awaited");
            // PollUntil prints the answers itself, so the shared PrintAnswer is skipped here too.
            if (!PollUntil(sim, options, argument)) {
                std::cerr << "register-sim: line " << number << ": no answer carried \"" << argument
                          << "\" within 60 s\n";
                return 1;
            }
            continue;
        } else if (command == "quit") {
            break;
        } else {
            return Usage("line " + std::to_string(number) + ": unknown command '" + command + "'");
        }
        // Each command that sent a frame reads and prints exactly one answer, the empty ones
        // included.
        PrintAnswer(sim, options);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    TOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Exits with status 2 directly because it cannot return from main. A missing value gets
        // the same message form as Usage.
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                Usage(std::string(name) + " needs a value");
                std::exit(2);
            }
            return argv[++i];
        };
        long number = 0;
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (arg == "--pty") {
            options.PtyFile = value("--pty");
        } else if (arg == "--script") {
            options.Script = value("--script");
        } else if (arg == "--show-empty") {
            options.ShowEmpty = true;
        } else if (arg == "--polls") {
            if (!ParseNumber(value("--polls"), number))
                return Usage("--polls needs a number");
            options.Polls = number;
        } else if (arg == "--interval") {
            if (!ParseNumber(value("--interval"), number))
                return Usage("--interval needs milliseconds");
            options.IntervalMs = static_cast<int>(number);
        } else if (arg == "--timeout") {
            if (!ParseNumber(value("--timeout"), number))
                return Usage("--timeout needs milliseconds");
            options.TimeoutMs = static_cast<int>(number);
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            return Usage("unknown option " + arg);
        } else if (options.Device.empty()) {
            options.Device = arg;
        } else {
            return Usage("one device only");
        }
    }
    // Both DEVICE and --pty, or neither of them, are refused.
    if (options.Device.empty() == options.PtyFile.empty())
        return Usage("give either DEVICE or --pty FILE");

    // Zero-initialised, so the mask is empty and the flags hold no SA_RESTART. A blocking call
    // that a signal interrupts is therefore not restarted.
    struct sigaction action
    {
    };
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // With SIGPIPE ignored, writing to a line whose other side has gone yields an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    std::string error;
    std::unique_ptr<TRegisterSim> sim;
    if (!options.PtyFile.empty()) {
        std::string slave;
        sim = TRegisterSim::CreatePty(slave, false, error);
        if (sim) {
            // FILE is written only after the pseudo-terminal exists, so whoever reads it finds a
            // path that can be opened. The test after the write catches a failed open as well as a
            // failed write.
            std::ofstream file(options.PtyFile, std::ios::trunc);
            file << slave << "\n";
            if (!file) {
                std::cerr << "register-sim: cannot write " << options.PtyFile << "\n";
                return 1;
            }
            std::cout << "pty " << slave << std::endl;
        }
    } else {
        sim = TRegisterSim::OpenDevice(options.Device, error);
    }
    if (!sim) {
        std::cerr << "register-sim: " << error << "\n";
        return 1;
    }
    // RunPolls waits for the other side by itself. A script on a pseudo-terminal waits here first,
    // while a script on a DEVICE starts at once.
    if (options.Script.empty())
        return RunPolls(*sim, options);
    while (!options.PtyFile.empty() && !sim->PeerPresent() && !Stop)
        Pause(options.IntervalMs);
    return RunScript(*sim, options);
}
