// Feeds arbitrary bytes, in pieces of arbitrary sizes, to the reader of DDE
// wire messages. Whatever arrives, each message taken must be the very bytes
// of the stream at that point (its encoding gives them back), the reader
// holds exactly what it has not yet returned, a header that announces more
// than the limit breaks the stream for good and at once (but for an execute
// under the full limit, whose start is kept and whose rest is dropped, and
// which is returned only once its last byte has arrived), and an incomplete
// message is waited for only while its header promises more bytes.
// The first byte picks the payload limit, the second how the stream is cut.
#include "platform/dde/DdeWire.h"
#include "tests/fuzz/FuzzStream.h"

#include <cstdlib>
#include <string_view>

namespace {

uint32_t Announced(std::string_view stream, size_t at)
{
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i)
        length |= static_cast<uint32_t>(static_cast<uint8_t>(stream[at + 1 + i])) << (8 * i);
    return length;
}

// An execute longer than the full limit: its start is kept, the rest dropped.
bool IsCutExecute(std::string_view stream, size_t at, size_t limit)
{
    const uint32_t announced = Announced(stream, at);
    return stream[at] == platform::kDdeExecute && limit >= platform::kDdeMaxPayload &&
           announced > limit && announced <= platform::kDdeMaxDroppedExecute;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t limit = data[0] < 0xF0 ? data[0] : platform::kDdeMaxPayload;
    TPieceSizes pieces(data[1], 64);
    const std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);

    platform::DdeMessageReader reader(limit);
    size_t fed = 0, taken = 0;
    bool broken = false;
    // The reader holds the start of the cut execute at taken.
    bool holdingCut = false;
    while (fed < stream.size()) {
        const size_t piece = std::min(pieces.Next(), stream.size() - fed);
        reader.Feed(stream.substr(fed, piece));
        fed += piece;
        for (;;) {
            const size_t available = fed - taken;
            const bool cut =
                available >= platform::kDdeHeaderSize && IsCutExecute(stream, taken, limit);
            // Past the end of a cut execute whose start is held.
            const size_t cutEnd =
                cut ? taken + platform::kDdeHeaderSize + Announced(stream, taken) : 0;
            if (broken)
                Check(reader.Buffered() == 0);
            else if (holdingCut)
                Check(reader.Buffered() == (fed > cutEnd ? fed - cutEnd : 0));
            else
                Check(reader.Buffered() == available);
            platform::DdeMessage message;
            const auto result = reader.Next(message);
            if (broken) {
                Check(result == platform::DdeMessageReader::Result::Oversize);
                break;
            }
            if (result == platform::DdeMessageReader::Result::Oversize) {
                Check(available >= platform::kDdeHeaderSize && Announced(stream, taken) > limit &&
                      !cut);
                Check(reader.Buffered() == 0);
                broken = true;
                continue;
            }
            if (result == platform::DdeMessageReader::Result::NeedMore) {
                Check(available < platform::kDdeHeaderSize ||
                      (cut ? fed < cutEnd
                           : Announced(stream, taken) <= limit &&
                                 available < platform::kDdeHeaderSize + Announced(stream, taken)));
                holdingCut = cut && available >= platform::kDdeHeaderSize + limit;
                // Never more than one message's worth is held.
                Check(reader.Buffered() < platform::kDdeHeaderSize + limit + piece);
                break;
            }
            Check(message.cut == cut);
            if (cut) {
                Check(fed >= cutEnd);
                Check(message.type == platform::kDdeExecute && message.payload.size() == limit);
                Check(stream.substr(taken + platform::kDdeHeaderSize, limit) == message.payload);
                taken = cutEnd;
                holdingCut = false;
                continue;
            }
            Check(message.payload.size() <= limit);
            const std::string encoded = platform::EncodeDdeMessage(message.type, message.payload);
            Check(stream.substr(taken, encoded.size()) == encoded);
            taken += encoded.size();
            const auto ack = platform::DecodeDdeAck(message);
            Check(ack.has_value() == (message.type == platform::kDdeAck &&
                                      message.payload.size() == platform::kDdeAckPayloadSize));
            if (ack) {
                Check(platform::EncodeDdeAck(*ack) == encoded);
            }
        }
    }
    return 0;
}
