#include "tarvolo/NorvaneProtocol.h"

#include "tarvolo/PluData.h"
#include "tarvolo/PosServerLink.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint8_t kPaperEndByte = 0x07;
constexpr uint8_t kIdleByte = 0x16;

bool IsBlank(uint8_t c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

long DecimalAt(const uint8_t* text, int size)
{
    // Far above any price level, far below any overflow.
    constexpr long kLimit = 1000000000L;
    int i = 0;
    while (i < size && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < size && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long value = 0;
    for (; i < size && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value < kLimit)
            value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

std::string FormatArticleReply(const TPluData& article, int priceLevel)
{
    if (priceLevel < 0 || priceLevel > 4)
        priceLevel = 0;
    long price = static_cast<long>(article.Price[priceLevel]);
    if (price == 0)
        price = static_cast<long>(article.Price[0]);
    char text[80];
    const int n = std::snprintf(text, sizeof text, "%-18.18s%010li%c%c%s", article.Description,
                                price, 64 + article.Attribute1, 64 + article.Attribute2, "0000");
    if (n < 0)
        return {};
    return std::string(text, static_cast<size_t>(n) < sizeof text ? n : sizeof text - 1);
}

TNorvaneProtocol::TNorvaneProtocol(const TNorvaneSettings& settings,
                                   TThreadSafeQueue<TFrame>& commandQueue)
    : Settings(settings), CommandQueue(commandQueue)
{
}

TRxOutcome TNorvaneProtocol::ProcessRxByte(uint8_t byte)
{
    TRxOutcome outcome;
    if (byte == TFrame::kStart)
        InFrame_ = true;
    if (byte == kIdleByte)
        return outcome;
    if (byte == kPaperEndByte && Settings.PaperEndWarning)
        outcome.PaperEnd = true;
    if (!InFrame_)
        return outcome;

    // A frame longer than 64 bytes can never be valid: the rest of it is
    // swallowed up to its end byte and it gets no answer.
    if (RxFrame_.Length < TFrame::kMaxBytes)
        RxFrame_.Bytes[RxFrame_.Length++] = byte;
    else
        Overflow = true;
    if (byte != TFrame::kEnd)
        return outcome;

    InFrame_ = false;
    if (!Overflow && RxFrame_.IsFrameValid())
        Answer(outcome);
    Overflow = false;
    RxFrame_.ClearFrame();
    return outcome;
}

bool TNorvaneProtocol::OnSilence()
{
    const bool wasUp = LinkUp_;
    LinkUp_ = false;
    RxFrame_.ClearFrame();
    Overflow = false;
    return wasUp;
}

void TNorvaneProtocol::Answer(TRxOutcome& outcome)
{
    uint8_t d[TFrame::kMaxBytes];
    int n = 0;
    int seq = 0;
    RxFrame_.DecodeFrame(d, n, seq);

    if (!LinkUp_) {
        outcome.LedOn = true;
        LinkUp_ = true;
    }
    outcome.HasAnswer = true;

    // The register repeats a frame whose answer it missed: it gets the same
    // answer again and nothing is taken or handed on twice.
    if (HasPrev && seq == PrevSeq) {
        outcome.Answer = LastTxFrame_;
        return;
    }
    // A new frame: the register read the previous answer, and with it the
    // command it carried.
    if (CommandUnconfirmed) {
        CommandUnconfirmed = false;
        ++CommandsDelivered_;
    }
    RxFrame_.SourcePort = static_cast<int16_t>(Settings.PortNumber);
    // A sale that the POS server cannot take yet is not answered, so the
    // register repeats it; the repetition is then handled as a new frame.
    const bool poll = d[3] == '.' && d[8] != 'P' && (n <= 10 || (Settings.Kr315dc && d[10] == 'I'));
    const bool sale = !poll && d[3] == '.' && d[4] == '.' && (d[10] == 'N' || d[10] == 'S');
    if (sale && Settings.PosServer && !Settings.PosServer->AddHistory(RxFrame_)) {
        outcome.HasAnswer = false;
        return;
    }
    PrevRxFrame_ = RxFrame_;
    PrevSeq = seq;
    HasPrev = true;

    if (d[8] == 'P' && Settings.PaperEndWarning)
        outcome.PaperEnd = true;

    TFrame answer(nullptr, 0, seq);
    if (poll) {
        ++PollsAnswered_;
        if (!CommandQueue.IsEmpty()) {
            answer = CommandQueue.Pop();
            answer.SetFrameSequence(seq);
            CommandUnconfirmed = true;
        } else if (Settings.ServePos && d[5] == 'B') {
            answer = TFrame("*P", 2, seq);
        }
    } else if (d[3] == '.' && d[4] == '.') {
        switch (d[10]) {
        case 'F':
            if (d[11] == '0') {
                const long level = DecimalAt(d + 12, TFrame::kMaxBytes - 12) - 1;
                PriceLevel_ = level >= 0 && level <= 4 ? static_cast<int>(level) : 0;
            }
            break;
        case 'I':
            answer = AnswerArticle(d, seq);
            break;
        case 'N':
        case 'S':
            // Handed over above, before the frame counted as processed.
            break;
        default:
            break;
        }
    }
    LastTxFrame_ = answer;
    outcome.Answer = answer;
}

std::string FrameData(const TFrame& frame)
{
    uint8_t data[TFrame::kMaxBytes] = {};
    int n = 0;
    int seq = 0;
    frame.DecodeFrame(data, n, seq);
    return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
}

bool TNorvaneProtocol::UnconfirmedCommand(std::string& text) const
{
    if (!CommandUnconfirmed)
        return false;
    text = FrameData(LastTxFrame_);
    return true;
}

TFrame TNorvaneProtocol::AnswerArticle(const uint8_t* d, int seq)
{
    if (!Settings.PosServer)
        return TFrame(nullptr, 0, seq);
    TPluData article{};
    for (int i = 0; i < 15 && d[11 + i] != 0; ++i)
        article.Code[i] = static_cast<char>(d[11 + i]);
    Settings.PosServer->GetPluData(article);
    if (article.Type != 'A' && article.Type != 'J' && article.Type != 'M')
        return TFrame(nullptr, 0, seq);
    const std::string reply = FormatArticleReply(article, PriceLevel_);
    // A price wider than its ten places is never cut or made up: the
    // article is answered as unknown.
    if (reply.size() != kArticleReplyLength)
        return TFrame(nullptr, 0, seq);
    const int n =
        reply.size() > TFrame::kMaxData ? TFrame::kMaxData : static_cast<int>(reply.size());
    return TFrame(reply.data(), n, seq);
}
