/*
 * Runs the client side of a SOCKS 4, 4A or 5 handshake as a small state machine. Start checks the
 * settings and builds the first request. The caller sends that request and passes each block of
 * reply bytes to Feed, which collects them in got_ until the current phase has enough, then lets
 * Step judge them. Step asks for more bytes, returns a further request to send, or ends with Done
 * or with Failed and a SOCKS error code.
 */
#include "platform/socket/SocksNegotiation.h"

#include "platform/socket/SocketName.h"

#include <utility>

namespace platform {

// Level is upper-cased once here, so "4a" counts as "4A"; any level other than "4" or "4A" selects
// SOCKS 5.
TSocksNegotiation::TSocksNegotiation(Settings settings) : s_(std::move(settings))
{
    for (char& c : s_.Level)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

namespace {

void PutPort(std::string& out, std::uint16_t port)
{
    out += static_cast<char>(port >> 8);
    out += static_cast<char>(port & 255);
}

void PutAddress(std::string& out, std::uint32_t address)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((address >> shift) & 255);
}

} // namespace

bool TSocksNegotiation::Start(std::string& request, int& error)
{
    request.clear();
    got_.clear();
    // Every length must fit a one-byte length field, and a NUL inside the user code or host would
    // cut the NUL-terminated SOCKS 4 fields short.
    if (s_.Usercode.size() > 255 || s_.Password.size() > 255 || s_.Host.size() > 255 ||
        s_.Usercode.find('\0') != std::string::npos || s_.Host.find('\0') != std::string::npos) {
        error = socksArgumentTooLong;
        return false;
    }
    std::uint32_t address = 0;
    const bool numeric = ParseDottedAddress(s_.Host, address);
    // Plain SOCKS 4 carries only a numeric address, so a host name is refused; 4A sends the name
    // after the user code.
    if (s_.Level == "4" || s_.Level == "4A") {
        if (!numeric && s_.Level == "4") {
            error = socksUnknownAddressType;
            return false;
        }
        request += '\x04';
        request += '\x01';
        PutPort(request, s_.Port);
        // 4A: 0.0.0.1 says that the name follows the user code.
        PutAddress(request, numeric ? address : 1u);
        if (s_.Authenticate)
            request += s_.Usercode;
        request += '\0';
        if (!numeric) {
            request += s_.Host;
            request += '\0';
        }
        phase_ = Phase::Socks4Reply;
        // The SOCKS 4 reply is a fixed 8 bytes: version 0, status, port and address.
        wanted_ = 8;
        return true;
    }
    request += '\x05';
    // Offers no authentication (0) and user name/password (2), or only the first when not
    // authenticating; the server picks one in a 2-byte answer.
    if (s_.Authenticate) {
        request += '\x02';
        request += '\x00';
        request += '\x02';
    } else {
        request += '\x01';
        request += '\x00';
    }
    phase_ = Phase::Greeting;
    wanted_ = 2;
    return true;
}

std::string TSocksNegotiation::ConnectRequest() const
{
    // Version 5, connect, then a reserved byte; a numeric host follows as address type 1, and a
    // name as type 3 with a length byte that Start keeps within 255.
    std::string out = std::string("\x05\x01\x00", 3);
    std::uint32_t address = 0;
    if (ParseDottedAddress(s_.Host, address)) {
        out += '\x01';
        PutAddress(out, address);
    } else {
        out += '\x03';
        out += static_cast<char>(s_.Host.size());
        out += s_.Host;
    }
    PutPort(out, s_.Port);
    return out;
}

TSocksNegotiation::Result TSocksNegotiation::Feed(const char* data, int length, std::string& send,
                                                  int& error)
{
    send.clear();
    if (length <= 0)
        return Result::More;
    // Takes only the bytes the current phase still lacks; Step runs once none are lacking.
    const int take = std::min(length, Wanted());
    got_.append(data, static_cast<size_t>(take));
    if (Wanted() > 0)
        return Result::More;
    return Step(send, error);
}

TSocksNegotiation::Result TSocksNegotiation::Step(std::string& send, int& error)
{
    const auto byte = [this](size_t i) { return static_cast<unsigned char>(got_[i]); };
    switch (phase_) {
    case Phase::Socks4Reply: {
        if (byte(0) != 0) {
            error = socksVersionError;
            return Result::Failed;
        }
        switch (byte(1)) {
        // 90 grants the request, 91 rejects it, and 92 and 93 are identification failures.
        case 90:
            return Result::Done;
        case 91:
            error = socksRejectedOrFailed;
            return Result::Failed;
        case 92:
        case 93:
            error = socksIdentFailed;
            return Result::Failed;
        default:
            error = socksProtocolError;
            return Result::Failed;
        }
    }
    case Phase::Greeting:
        if (byte(0) != 5) {
            error = socksVersionError;
            return Result::Failed;
        }
        // got_ is cleared on each Send so the next reply counts from its first byte; method 2 is
        // accepted only when authentication was offered.
        if (byte(1) == 0) {
            send = ConnectRequest();
            phase_ = Phase::ReplyHead;
            wanted_ = 4;
            got_.clear();
            return Result::Send;
        }
        if (byte(1) == 2 && s_.Authenticate) {
            send = "\x01";
            send += static_cast<char>(s_.Usercode.size());
            send += s_.Usercode;
            send += static_cast<char>(s_.Password.size());
            send += s_.Password;
            phase_ = Phase::AuthReply;
            wanted_ = 2;
            got_.clear();
            return Result::Send;
        }
        error = socksAuthMethodError;
        return Result::Failed;
    case Phase::AuthReply:
        if (byte(1) != 0) {
            error = socksAuthenticationFailed;
            return Result::Failed;
        }
        send = ConnectRequest();
        phase_ = Phase::ReplyHead;
        wanted_ = 4;
        got_.clear();
        return Result::Send;
    case Phase::ReplyHead: {
        if (byte(0) != 5) {
            error = socksVersionError;
            return Result::Failed;
        }
        // Indexed by the SOCKS 5 reply status: 0 means success and 1 to 8 map to their errors,
        // while a status of 9 or more is a protocol error.
        static const int kReplies[] = {0,
                                       socksGeneralFailure,
                                       socksConnectionNotAllowed,
                                       socksNetworkUnreachable,
                                       socksHostUnreachable,
                                       socksConnectionRefused,
                                       socksTtlExpired,
                                       socksUnknownCommand,
                                       socksUnknownAddressType};
        if (byte(1) != 0) {
            error = byte(1) < 9 ? kReplies[byte(1)] : socksProtocolError;
            return Result::Failed;
        }
        // got_ is not cleared here, so later wanted_ values count the whole reply: type 1 wants 4
        // + 4 + 2 = 10 bytes, type 4 wants 22, and type 3 first wants 5 to read the name length.
        const unsigned type = byte(3);
        if (type == 1) {
            phase_ = Phase::ReplyRest;
            wanted_ = 4 + 4 + 2;
        } else if (type == 4) {
            phase_ = Phase::ReplyRest;
            wanted_ = 4 + 16 + 2;
        } else if (type == 3) {
            phase_ = Phase::ReplyNameLength;
            wanted_ = 5;
        } else {
            error = socksUnknownAddressType;
            return Result::Failed;
        }
        return Result::More;
    }
    case Phase::ReplyNameLength:
        phase_ = Phase::ReplyRest;
        // A name length of 11 gives a reply of 5 + 11 + 2 = 18 bytes; the bound address is
        // consumed but never used.
        wanted_ = 5 + byte(4) + 2;
        return Result::More;
    case Phase::ReplyRest:
        return Result::Done;
    }
    // Reached only for a phase value the switch does not list.
    error = socksProtocolError;
    return Result::Failed;
}

} // namespace platform
