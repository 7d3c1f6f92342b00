/*
 * Frames messages as one type byte, a 4-byte little-endian payload length, and the payload, and
 * parses that stream back incrementally. Feed appends received bytes, and Next returns one
 * complete message per call, or NeedMore until enough has arrived. An execute longer than the
 * reader's limit, but not beyond kDdeMaxDroppedExecute, is delivered cut to its first maxPayload
 * bytes, and the rest is skipped, partly across later Feed calls. Any other oversized message
 * breaks the reader for good.
 */
#include "platform/dde/DdeWire.h"

#include <algorithm>

namespace platform {

std::string EncodeDdeMessage(char type, std::string_view payload)
{
    const auto length = static_cast<std::uint32_t>(payload.size());
    std::string out;
    out.reserve(kDdeHeaderSize + payload.size());
    out.push_back(type);
    // The length is written low byte first, so 300 (0x12C) becomes 2C 01 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((length >> shift) & 0xFF));
    out.append(payload);
    return out;
}

std::string EncodeDdeAck(std::uint16_t value)
{
    // The value is also little-endian, so 0x8000 is sent as 00 80.
    const char bytes[2] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
    return EncodeDdeMessage(kDdeAck, std::string_view(bytes, 2));
}

std::optional<std::uint16_t> DecodeDdeAck(const DdeMessage& message)
{
    // A message of another type, or whose payload is not exactly the ack size, gives nullopt.
    if (message.type != kDdeAck || message.payload.size() != kDdeAckPayloadSize)
        return std::nullopt;
    const auto low = static_cast<std::uint8_t>(message.payload[0]);
    const auto high = static_cast<std::uint8_t>(message.payload[1]);
    return static_cast<std::uint16_t>(low | (high << 8));
}

DdeMessageReader::DdeMessageReader(std::size_t maxPayload) : maxPayload_(maxPayload) {}

void DdeMessageReader::Feed(std::string_view bytes)
{
    if (broken_)
        return;
    // The unread tail of a cut execute is skipped before anything is buffered, so the next message
    // starts at its own header.
    if (dropping_ > 0) {
        const std::size_t dropped = std::min(dropping_, bytes.size());
        dropping_ -= dropped;
        bytes.remove_prefix(dropped);
    }
    // Drop what was consumed before growing, so the buffer holds at most one
    // partial message plus the bytes just read.
    if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(bytes);
}

DdeMessageReader::Result DdeMessageReader::Next(DdeMessage& out)
{
    if (broken_)
        return Result::Oversize;
    if (cutExecute_) {
        // The kept start of a cut execute is held back until its whole tail has been skipped, so
        // the messages after it stay in order.
        if (dropping_ > 0)
            return Result::NeedMore;
        out = std::move(*cutExecute_);
        cutExecute_.reset();
        return Result::Message;
    }
    const std::size_t available = buffer_.size() - start_;
    if (available < kDdeHeaderSize)
        return Result::NeedMore;
    const char* header = buffer_.data() + start_;
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i)
        length |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(header[1 + i])) << (8 * i);
    // Only an execute is cut, and only when the limit is at least kDdeMaxPayload and the declared
    // length is within the droppable maximum.
    const bool cut = length > maxPayload_ && header[0] == kDdeExecute &&
                     maxPayload_ >= kDdeMaxPayload && length <= kDdeMaxDroppedExecute;
    if (cut) {
        // The full first maxPayload bytes must be buffered before anything is kept.
        if (available - kDdeHeaderSize < maxPayload_)
            return Result::NeedMore;
        DdeMessage& kept = cutExecute_.emplace();
        kept.type = header[0];
        kept.payload.assign(header + kDdeHeaderSize, maxPayload_);
        kept.cut = true;
        start_ += kDdeHeaderSize + maxPayload_;
        // The rest of it: what is buffered now, then what Feed brings.
        const std::size_t rest = length - maxPayload_;
        // Example: maxPayload 1000, length 1500, and 200 bytes buffered after the kept part.
        // start_ skips those 200, and dropping_ becomes 300 for Feed to discard.
        const std::size_t buffered = std::min(rest, buffer_.size() - start_);
        start_ += buffered;
        dropping_ = rest - buffered;
        if (start_ == buffer_.size()) {
            buffer_.clear();
            start_ = 0;
        }
        // The recursion returns the kept message at once when nothing is left to drop, and
        // NeedMore otherwise.
        return Next(out);
    }
    if (length > maxPayload_) {
        // From here on Feed ignores input and Next always reports Oversize.
        broken_ = true;
        buffer_.clear();
        start_ = 0;
        return Result::Oversize;
    }
    if (available - kDdeHeaderSize < length)
        return Result::NeedMore;
    out.type = header[0];
    out.payload.assign(header + kDdeHeaderSize, length);
    out.cut = false;
    start_ += kDdeHeaderSize + length;
    // A fully consumed buffer is reset, so start_ does not grow across messages.
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    return Result::Message;
}

} // namespace platform
