#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// One DDE conversation is one stream connection carrying messages of a type
// byte, a payload length (unsigned 32-bit, little endian) and the payload.
inline constexpr char kDdeConnect = 'C';    // client: the topic name
inline constexpr char kDdeExecute = 'X';    // client: the execute's data, NUL included
inline constexpr char kDdeDisconnect = 'D'; // client: no payload, no answer
inline constexpr char kDdeAck = 'A';        // server: 2 bytes, little endian

inline constexpr std::size_t kDdeHeaderSize = 5;
inline constexpr std::size_t kDdeAckPayloadSize = 2;
// No peer can make us hold more than this for one message.
inline constexpr std::size_t kDdeMaxPayload = std::size_t{1} << 20;
// An execute up to this long is read whole: its first kDdeMaxPayload bytes
// are kept, the rest is read and dropped as it arrives, and it is a message
// only once its last byte has arrived. A longer one breaks the stream.
inline constexpr std::size_t kDdeMaxDroppedExecute = std::size_t{64} << 20;

struct DdeMessage
{
    char type = 0;
    std::string payload;
    // An execute longer than the limit, of which payload holds the start.
    bool cut = false;
};

// payload.size() must fit the 32-bit length.
std::string EncodeDdeMessage(char type, std::string_view payload);
std::string EncodeDdeAck(std::uint16_t value);
// The value of an acknowledgement message, none when its payload is not two bytes.
std::optional<std::uint16_t> DecodeDdeAck(const DdeMessage& message);

// Cuts a received byte stream into messages. A header that announces more than
// the reader's limit breaks the stream for good: the connection is dropped
// before its payload is read.
class DdeMessageReader
{
  public:
    enum class Result
    {
        Message,
        NeedMore,
        Oversize
    };

    explicit DdeMessageReader(std::size_t maxPayload = kDdeMaxPayload);

    void Feed(std::string_view bytes);
    // Takes the next whole message into out when there is one.
    Result Next(DdeMessage& out);
    // Bytes received but not yet returned as a message.
    std::size_t Buffered() const { return buffer_.size() - start_; }

  private:
    std::size_t maxPayload_;
    // A cut execute whose start has been read: it is returned once the
    // dropping_ bytes of its rest have arrived too.
    std::optional<DdeMessage> cutExecute_;
    std::size_t dropping_ = 0;
    std::string buffer_;
    std::size_t start_ = 0;
    bool broken_ = false;
};

} // namespace platform
