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

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: dde-execute SERVICE TOPIC TEXT...\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    platform::TDdeClientConv conversation;
    conversation.SetConnectMode(platform::TDataMode::ddeManual);
    conversation.SetLink(argv[1], argv[2]);
    if (!conversation.OpenLink()) {
        std::fprintf(stderr, "dde-execute: %s\n", conversation.LastError().c_str());
        return 2;
    }
    bool allAccepted = true;
    for (int i = 3; i < argc; ++i) {
        const std::size_t before = conversation.Acknowledgements().size();
        conversation.ExecuteMacro(argv[i], true);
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
