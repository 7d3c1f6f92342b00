#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class TTimer;
}

// The uploads answered "226" whose client has not yet shown that it was
// alive to read that reply, in the order in which they finished. A file is
// delivered only on such evidence: a further command of its client, an
// orderly end of the control connection with nothing sent left
// unacknowledged, or the client still connected and silent, with the reply
// acknowledged, a while after it. A reset of the control connection, or its
// end while the reply was still unacknowledged, removes the file: a client
// killed or gone before it could read the reply sends its lines again.
//
// Decided uploads leave in the order they finished: one still waiting holds
// those behind it, for at most its limit. The rule keeps its own timer for
// the silent clients; its owner tells it of the server's events and wires
// the three hooks below. Main thread only.
class TAnsweredUploads
{
  public:
    using Clock = std::chrono::steady_clock;
    // The client of an upload: the number of its control connection, which
    // the server never gives twice (the address of a client's object is
    // reused by the next one).
    using TClient = int;

    enum class TVerdict
    {
        Waiting,
        Deliver,
        Remove
    };

    // How long a connected, silent client is watched before its silence
    // counts as having read the reply (its reply acknowledged).
    static constexpr int kSilenceMs = 1000;
    // A reply still unacknowledged this long after it was sent: the client
    // is taken as gone, its file removed and its connection reset.
    static constexpr int kLimitMs = 5000;
    // How often a client past its silence is looked at again.
    static constexpr int kRecheckMs = 100;

    struct TUpload
    {
        TClient Client = 0;
        std::string Path;
        Clock::time_point Answered;
        // When the client is next looked at.
        Clock::time_point Due;
        TVerdict Verdict = TVerdict::Waiting;
    };

    // A client's control connection as it is now.
    struct TLook
    {
        // Still one of the server's clients.
        bool Present = false;
        bool Ended = false;
        std::size_t Unacknowledged = 0;
    };

    TAnsweredUploads();
    ~TAnsweredUploads();
    TAnsweredUploads(const TAnsweredUploads&) = delete;
    TAnsweredUploads& operator=(const TAnsweredUploads&) = delete;

    // The owner's hooks. How a client looks now; none: gone.
    std::function<TLook(TClient)> LookAt;
    // Cuts off with a reset a client that never acknowledged its reply:
    // should the reply still reach it, it finds the connection failed.
    std::function<void(TClient)> Reset;
    // An upload has its verdict, at the moment it is reached: what the
    // verdict vouches for is written down here, before the upload waits
    // behind an earlier one still undecided. It may run the loop (a box):
    // what is decided meanwhile is handed over once it returns.
    std::function<void(const TUpload&)> Decided;
    // A decided upload leaves, in the order the uploads finished.
    std::function<void(TUpload)> HandOver;

    // The verdict at the end of the control connection: its error (0 for
    // an orderly end) and the bytes it left unacknowledged.
    static TVerdict AtEnd(std::uint16_t error, std::size_t unacknowledged);
    // The verdict on a client looked at while it waits: whether its
    // connection has ended (the end decides then, within the limit), the
    // bytes unacknowledged, and how long ago its reply went out.
    static TVerdict AtCheck(bool ended, std::size_t unacknowledged, Clock::duration sinceReply);

    // The server's events. An upload of client, answered now.
    void UploadAnswered(TClient client, std::string path);
    // A command of client came; its sent bytes left unacknowledged then.
    void ClientCommand(TClient client, std::size_t unacknowledged);
    // The control connection of client ended.
    void ClientEnded(TClient client, std::uint16_t error, std::size_t unacknowledged);
    // Looks at the clients due now, hands over what is decided and resets
    // the clients given up; the timer runs it.
    void CheckDue();

    // The parts of the rule, by explicit times.
    void Add(TClient client, std::string path, Clock::time_point now);
    // Uploads here, decided or not.
    std::size_t Count() const { return uploads_.size(); }
    bool Waits(TClient client) const;
    // Decides every upload of client that still waits.
    void Decide(TClient client, TVerdict verdict);
    // The clients whose uploads are due to be looked at now.
    std::vector<TClient> Due(Clock::time_point now) const;
    // Decides the due uploads of client by a look at its connection now
    // (AtCheck); those still waiting are due again later. True when one was
    // removed for want of an acknowledgement.
    bool Check(TClient client, bool ended, std::size_t unacknowledged, Clock::time_point now);
    // The earliest moment an upload is due; false when none waits.
    bool NextDue(Clock::time_point& at) const;
    // The moment the silence of the last upload still waiting has lasted
    // its time; false when none waits.
    bool SilenceEnds(Clock::time_point& at) const;
    // Takes the decided uploads at the head, up to the first still waiting.
    std::vector<TUpload> TakeDecided();
    // The program ends: the timer stops, and every upload comes back.
    std::vector<TUpload> TakeAll();

  private:
    // Counts the decisions under way, the outer ones of a hook that runs
    // the loop included.
    struct TDeciding
    {
        explicit TDeciding(int& depth) : Depth(depth) { ++Depth; }
        ~TDeciding() { --Depth; }
        TDeciding(const TDeciding&) = delete;
        TDeciding& operator=(const TDeciding&) = delete;
        int& Depth;
    };

    void SetVerdict(std::size_t index, TVerdict verdict);
    void DecideAndHandOver(TClient client, TVerdict verdict);
    void HandOverDecided();
    void ArmTimer();

    std::vector<TUpload> uploads_;
    int deciding_ = 0;
    std::unique_ptr<platform::TTimer> timer_;
};
