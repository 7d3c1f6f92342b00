// dde-execute SERVICE TOPIC TEXT...
//
// Opens one DDE conversation, sends each TEXT (with a NUL appended) as one
// execute, prints each acknowledgement ("ack 0x8000" accepted, "ack 0x4000"
// busy, "ack 0x0000" refused), disconnects and waits for the disconnect's
// answer, which says whether the service took the conversation (Pontex: the
// receipt). Exit status: 0 when every execute was accepted and the
// disconnect taken, 1 when one was not, the disconnect was not answered (a
// message says so) or the service went away, 2 when the service cannot be
// reached or the arguments are wrong.

#include "platform/dde/DdeClientConv.h"
#include "platform/text/Ansi.h"

#include <QCoreApplication>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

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
    const bool asGiven = argc > 1 && std::strcmp(argv[1], "--bytes") == 0;
    const int first = asGiven ? 2 : 1;
    if (argc - first < 3) {
        std::fprintf(stderr, "usage: dde-execute [--bytes] SERVICE TOPIC TEXT...\n");
        return 2;
    }
    std::setlocale(LC_CTYPE, "");
    std::vector<std::string> texts;
    if (!ServiceArguments(argc - first, argv + first, asGiven, texts))
        return 2;
    QCoreApplication app(argc, argv);
    platform::TDdeClientConv conversation;
    conversation.SetConnectMode(platform::TDataMode::ddeManual);
    conversation.SetLink(texts[0], texts[1]);
    if (!conversation.OpenLink()) {
        std::fprintf(stderr, "dde-execute: %s\n", conversation.LastError().c_str());
        return 2;
    }
    bool allAccepted = true;
    for (std::size_t i = 2; i < texts.size(); ++i) {
        const std::size_t before = conversation.Acknowledgements().size();
        conversation.ExecuteMacro(texts[i], true);
        const auto& acks = conversation.Acknowledgements();
        if (acks.size() == before) {
            std::fprintf(stderr, "dde-execute: %s\n", conversation.LastError().c_str());
            allAccepted = false;
            break;
        }
        std::printf("ack 0x%04x\n", static_cast<unsigned>(acks.back()));
        std::fflush(stdout);
        if (acks.back() != 0x8000)
            allAccepted = false;
    }
    if (!conversation.CloseLinkAnswered()) {
        if (allAccepted || !conversation.DisconnectAnswer())
            std::fprintf(stderr, "dde-execute: %s\n", conversation.LastError().c_str());
        allAccepted = false;
    }
    return allAccepted ? 0 : 1;
}
