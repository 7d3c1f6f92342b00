#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
// those behind it, for at most its limit. Main thread only.
class TAnsweredUploads
{
  public:
    using Clock = std::chrono::steady_clock;
    // The client of an upload, as the server knows it; only compared.
    using TClient = const void*;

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
        TClient Client = nullptr;
        std::string Path;
        Clock::time_point Answered;
        // When the client is next looked at.
        Clock::time_point Due;
        TVerdict Verdict = TVerdict::Waiting;
    };

    // The verdict at the end of the control connection: its error (0 for
    // an orderly end) and the bytes it left unacknowledged.
    static TVerdict AtEnd(std::uint16_t error, std::size_t unacknowledged);
    // The verdict on a client looked at while it waits: whether its
    // connection has ended (the end decides then, within the limit), the
    // bytes unacknowledged, and how long ago its reply went out.
    static TVerdict AtCheck(bool ended, std::size_t unacknowledged, Clock::duration sinceReply);

    // An upload of client, answered now.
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
    // Takes the decided uploads at the head, up to the first still waiting.
    std::vector<TUpload> TakeDecided();
    // Takes every upload (the program ends).
    std::vector<TUpload> TakeAll();

  private:
    std::vector<TUpload> uploads_;
};
