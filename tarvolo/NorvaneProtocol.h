#pragma once

#include "common/Threadsafequeue.h"
#include "tarvolo/Frame.h"

#include <cstdint>
#include <string>

class TPosServerLink;
struct TPluData;

// What one port's answering rules depend on, fixed when the port opens.
struct TNorvaneSettings
{
    int PortNumber = 0;
    bool ServePos = false;
    bool PaperEndWarning = false;
    // On the KR315DC a frame with 'I' at data position 10 is a poll too.
    bool Kr315dc = false;
    // Null while the POS server is off.
    TPosServerLink* PosServer = nullptr;
};

// What the port thread has to do after one received byte, in this order:
// switch the lamp on, raise the paper-end signal, write the answer.
struct TRxOutcome
{
    bool LedOn = false;
    bool PaperEnd = false;
    bool HasAnswer = false;
    TFrame Answer;
};

// The register protocol of one port without the port: bytes in, lamp,
// paper-end and answer frames out. The command queue and the POS server are
// the only objects it reaches; it runs on the port thread only.
class TNorvaneProtocol
{
  public:
    TNorvaneProtocol(const TNorvaneSettings& settings, TThreadSafeQueue<TFrame>& commandQueue);

    // The receive state machine; a complete valid frame is answered at once.
    // The answer counts as written from here on (a repetition gets it again).
    TRxOutcome ProcessRxByte(uint8_t byte);
    // Nothing arrived for the silence time-out: true when the lamp goes off.
    // A frame whose end byte was lost goes on from an empty buffer.
    bool OnSilence();

    // Commands taken from the queue at a poll whose answer the register has
    // since shown that it read: its next frame was not a repetition.
    uint64_t CommandsDelivered() const { return CommandsDelivered_; }
    // New polls answered (repetitions not counted): each one took the next
    // queued command, or found none to take.
    uint64_t PollsAnswered() const { return PollsAnswered_; }
    // The command that the last answer carried while the register has not
    // yet been seen to read it; none (false) otherwise.
    bool UnconfirmedCommand(std::string& text) const;

    int PriceLevel() const { return PriceLevel_; }
    bool LinkUp() const { return LinkUp_; }
    bool InFrame() const { return InFrame_; }
    const TFrame& RxFrame() const { return RxFrame_; }
    const TFrame& PrevRxFrame() const { return PrevRxFrame_; }
    const TFrame& LastTxFrame() const { return LastTxFrame_; }

  private:
    void Answer(TRxOutcome& outcome);
    TFrame AnswerArticle(const uint8_t* d, int seq);

    const TNorvaneSettings Settings;
    TThreadSafeQueue<TFrame>& CommandQueue;
    int PriceLevel_ = 0;
    bool LinkUp_ = false;
    bool InFrame_ = false;
    bool Overflow = false;
    bool HasPrev = false;
    int PrevSeq = 0;
    // The last answer carried a command the register has not yet been seen
    // to read.
    bool CommandUnconfirmed = false;
    uint64_t CommandsDelivered_ = 0;
    uint64_t PollsAnswered_ = 0;
    TFrame RxFrame_;
    TFrame PrevRxFrame_;
    TFrame LastTxFrame_;
};

// The data of a built or received frame; empty for one that fails its checks.
std::string FrameData(const TFrame& frame);

// The integer text at the start of text (at most size bytes): blanks
// skipped, an optional sign, the digits up to the first other character; 0
// when there are none. Saturates instead of overflowing.
long DecimalAt(const uint8_t* text, int size);

// The article reply "%-18.18s%010li%c%c%s" for an article at a price level;
// kArticleReplyLength characters for every price that fits its ten places.
std::string FormatArticleReply(const TPluData& article, int priceLevel);
inline constexpr size_t kArticleReplyLength = 34;
