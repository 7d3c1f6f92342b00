// dde-execute [--bytes] [--keep-going] SERVICE TOPIC TEXT...
//
// Opens one DDE conversation, sends each TEXT (with a NUL appended) as one
// execute and prints each acknowledgement, stops at the first execute that
// is not taken, disconnects and waits for the disconnect's answer, which
// says whether the service took the conversation (Pontex: the receipt). The
// help text (--help) gives the options and the exit statuses, the same as
// tools/dde_client.py's.

#include "platform/dde/DdeClientConv.h"
#include "platform/text/Ansi.h"

#include <QCoreApplication>

#include <clocale>
#include <cstdio>
#include <getopt.h>
#include <string>
#include <vector>

namespace {

// The exit statuses.
constexpr int kTaken = 0;
constexpr int kNotTaken = 1;
constexpr int kNothingSent = 2;
constexpr int kBusy = 3;

constexpr std::uint16_t kAckTaken = 0x8000;
constexpr std::uint16_t kAckBusy = 0x4000;

const char* const kHelp =
    "usage: dde-execute [--bytes] [--keep-going] [--] SERVICE TOPIC TEXT...\n"
    "\n"
    "Opens one DDE conversation with the service SERVICE on TOPIC and sends each\n"
    "TEXT as one execute (a NUL appended), printing each acknowledgement as it\n"
    "comes: \"ack 0x8000\" taken, \"ack 0x4000\" busy (not taken now: send it again\n"
    "later), \"ack 0x0000\" not taken. At the first execute that is not taken it\n"
    "stops (unless --keep-going): the TEXTs after it are not sent, so no later\n"
    "part of a receipt goes without it. Then it disconnects and waits for the\n"
    "disconnect's answer, which says whether the service took the conversation\n"
    "(Pontex: the receipt).\n"
    "\n"
    "The TEXTs (and SERVICE and TOPIC) are converted from the locale's encoding\n"
    "(UTF-8 in most terminals) to Windows-1252, which DDE texts are in; an\n"
    "argument holding a character that Windows-1252 lacks is refused and nothing\n"
    "is sent.\n"
    "\n"
    "options:\n"
    "  --bytes      send the arguments' bytes as given (Windows-1252 already)\n"
    "  --keep-going send every TEXT, also after one that was not taken (to see\n"
    "               what the service answers each; the exit status is that of\n"
    "               the first one not taken)\n"
    "  -h, --help   this text\n"
    "  --           ends the options: every later argument is SERVICE, TOPIC or\n"
    "               a TEXT, also one that begins with '-'\n"
    "\n"
    "exit status:\n"
    "  0  every execute taken, and the disconnect taken\n"
    "  1  not taken: an execute answered 0x0000 (or another code), the disconnect\n"
    "     not taken or not answered, or the service ended the conversation\n"
    "  2  nothing sent: the service cannot be reached, or a mistake in the\n"
    "     arguments (an unknown option, too few arguments, a character outside\n"
    "     Windows-1252)\n"
    "  3  busy: an execute answered 0x4000 and not taken; nothing after it was\n"
    "     sent: send it and the ones after it again later\n";

int Mistake(const std::string& what)
{
    if (!what.empty())
        std::fprintf(stderr, "dde-execute: %s\n", what.c_str());
    std::fprintf(stderr, "usage: dde-execute [--bytes] [--keep-going] [--] SERVICE TOPIC TEXT...\n"
                         "try 'dde-execute --help'\n");
    return kNothingSent;
}

// The arguments as the service gets them. DDE texts are Windows-1252, while
// a terminal types in the locale's encoding (UTF-8, mostly), so each one is
// converted; a character that Windows-1252 lacks is refused with a message
// and nothing is sent. With --bytes the arguments go as given, for a caller
// that has its Windows-1252 bytes already.
bool ServiceArguments(int count, char** arguments, bool asGiven, std::vector<std::string>& texts)
{
    for (int i = 0; i < count; ++i) {
        std::string text;
        std::string problem;
        if (asGiven) {
            text = arguments[i];
        } else if (!platform::LocaleToAnsi(arguments[i], text, problem)) {
            std::fprintf(stderr,
                         "dde-execute: \"%s\": %s; nothing was sent (--bytes sends the "
                         "arguments' bytes as given)\n",
                         arguments[i], problem.c_str());
            return false;
        }
        texts.push_back(std::move(text));
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    static const option kOptions[] = {
        {"bytes", no_argument, nullptr, 'b'},
        {"keep-going", no_argument, nullptr, 'k'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    bool asGiven = false;
    bool keepGoing = false;
    opterr = 1;
    for (int c; (c = getopt_long(argc, argv, "h", kOptions, nullptr)) != -1;) {
        if (c == 'h') {
            std::fputs(kHelp, stdout);
            return std::fflush(stdout) == 0 ? kTaken : kNothingSent;
        }
        if (c == 'b')
            asGiven = true;
        else if (c == 'k')
            keepGoing = true;
        else
            return Mistake({}); // getopt has said what is wrong
    }
    const int first = optind;
    if (argc - first < 3)
        return Mistake(argc - first < 2 ? "SERVICE, TOPIC and a TEXT are needed"
                                        : "a TEXT is needed");
    std::setlocale(LC_CTYPE, "");
    std::vector<std::string> texts;
    if (!ServiceArguments(argc - first, argv + first, asGiven, texts))
        return kNothingSent;
    QCoreApplication app(argc, argv);
    platform::TDdeClientConv conversation;
    conversation.SetConnectMode(platform::TDataMode::ddeManual);
    conversation.SetLink(texts[0], texts[1]);
    if (!conversation.OpenLink()) {
        std::fprintf(stderr, "dde-execute: %s\n", conversation.LastError().c_str());
        return kNothingSent;
    }
    int status = kTaken;
    const std::size_t executes = texts.size() - 2;
    for (std::size_t i = 0; i < executes; ++i) {
        const std::size_t before = conversation.Acknowledgements().size();
        conversation.ExecuteMacro(texts[i + 2], true);
        const auto& acks = conversation.Acknowledgements();
        if (acks.size() == before) {
            std::fprintf(stderr, "dde-execute: %s\n", conversation.LastError().c_str());
            status = kNotTaken;
            break;
        }
        const std::uint16_t ack = acks.back();
        std::printf("ack 0x%04x\n", static_cast<unsigned>(ack));
        std::fflush(stdout);
        if (ack == kAckTaken)
            continue;
        const char* what = ack == kAckBusy ? "busy, not taken: send it again later" : "not taken";
        if (status == kTaken)
            status = ack == kAckBusy ? kBusy : kNotTaken;
        if (keepGoing) {
            std::fprintf(stderr, "dde-execute: execute %zu of %zu %s\n", i + 1, executes, what);
            continue;
        }
        std::fprintf(stderr, "dde-execute: execute %zu of %zu %s; %zu after it not sent\n", i + 1,
                     executes, what, executes - i - 1);
        break;
    }
    // The disconnect's answer is the service's word on the conversation as a
    // whole: one it did not take, or did not answer, is not taken.
    if (!conversation.CloseLinkAnswered()) {
        if (status != kNotTaken || !conversation.DisconnectAnswer())
            std::fprintf(stderr, "dde-execute: %s\n", conversation.LastError().c_str());
        status = kNotTaken;
    }
    return status;
}
