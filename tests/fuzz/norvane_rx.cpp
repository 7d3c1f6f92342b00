// Feeds arbitrary register bytes to one port's answering rules: whatever the
// line carries, every answer must be one sound frame and the reception buffer
// must stay within its 64 bytes.
#include "tarvolo/NorvaneProtocol.h"
#include "tarvolo/PluData.h"
#include "tarvolo/PosServerLink.h"

#include <cstdlib>
#include <cstring>

namespace {

class TFuzzPosServer : public TPosServerLink
{
  public:
    void GetPluData(TPluData& article) override
    {
        // Every code is found, with prices that stretch the reply's format.
        std::memcpy(article.Description, "DESCRIZIONE LUNGA!", 18);
        article.Price[0] = -2147483647 - 1;
        article.Price[1] = 2147483647;
        article.Price[3] = static_cast<int32_t>(article.Code[0]) * 1000003;
        article.Type = article.Code[0] & 1 ? 'A' : (article.Code[0] & 2 ? 'J' : 'X');
        article.Attribute1 = static_cast<int16_t>(article.Code[1] * 300);
        article.Attribute2 = -1;
    }
    void LoadPluFile() override {}
    int32_t GetPluCount() override { return 0; }
    bool AddHistory(const TFrame& frame) override
    {
        if (!frame.IsFrameValid())
            std::abort();
        return true;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    TFuzzPosServer pos;
    TThreadSafeQueue<TFrame> queue(4);
    queue.Push(TFrame("*I", 2, 0));
    queue.Push(TFrame("*P", 2, 0));
    // The first byte picks the settings; a byte 0xFF stands for a silence.
    TNorvaneSettings settings;
    settings.PortNumber = 1 + (data[0] & 3);
    settings.ServePos = data[0] & 4;
    settings.PaperEndWarning = data[0] & 8;
    settings.Kr315dc = data[0] & 16;
    settings.PosServer = data[0] & 32 ? &pos : nullptr;
    TNorvaneProtocol protocol(settings, queue);
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0xFF) {
            protocol.OnSilence();
            continue;
        }
        const TRxOutcome outcome = protocol.ProcessRxByte(data[i]);
        if (outcome.HasAnswer && outcome.Answer.Length != 0 && !outcome.Answer.IsFrameValid())
            std::abort();
        if (protocol.RxFrame().Length < 0 || protocol.RxFrame().Length > TFrame::kMaxBytes)
            std::abort();
        if (protocol.PriceLevel() < 0 || protocol.PriceLevel() > 4)
            std::abort();
    }
    return 0;
}
