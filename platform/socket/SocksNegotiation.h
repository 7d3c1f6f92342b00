#pragma once

#include <cstdint>
#include <string>

namespace platform {

// SOCKS failures, reported as the error of the connect (OnSessionConnected).
constexpr int socksProtocolError = 20001;     // a reply that is not SOCKS
constexpr int socksVersionError = 20002;      // a reply of another SOCKS version
constexpr int socksAuthMethodError = 20003;   // no authentication method we offer
constexpr int socksGeneralFailure = 20004;
constexpr int socksConnectionNotAllowed = 20005;
constexpr int socksNetworkUnreachable = 20006;
constexpr int socksHostUnreachable = 20007;
constexpr int socksConnectionRefused = 20008;
constexpr int socksTtlExpired = 20009;
constexpr int socksUnknownCommand = 20010;
constexpr int socksUnknownAddressType = 20011;
constexpr int socksRejectedOrFailed = 20012; // SOCKS 4: request rejected
constexpr int socksIdentFailed = 20013;      // SOCKS 4: no identd, or it disagreed
constexpr int socksAuthenticationFailed = 20014;
constexpr int socksArgumentTooLong = 20015; // user, password or host over 255 bytes
constexpr int socksServerClosed = 20016;    // the server hung up during the negotiation

// The client side of a SOCKS 4, 4A or 5 negotiation as bytes in and out:
// Start gives the first request; then the caller reads exactly Wanted()
// bytes (never more, so that the tunnel's first bytes stay in the socket)
// and hands them to Feed, which says what comes next.
class TSocksNegotiation
{
  public:
    struct Settings
    {
        std::string Level = "5";       // "4", "4A" or "5"
        bool Authenticate = false;     // user code (4, 4A); user and password (5)
        std::string Usercode;
        std::string Password;
        std::string Host;              // dotted address, or a name (4A and 5)
        std::uint16_t Port = 0;
    };
    enum class Result
    {
        More,   // read Wanted() more bytes
        Send,   // send the bytes given, then read Wanted() bytes
        Done,   // the tunnel is open
        Failed  // error holds the SOCKS error number
    };

    explicit TSocksNegotiation(Settings settings);

    // The first request; on failure (an argument too long, a name with
    // SOCKS 4) returns false with error set.
    bool Start(std::string& request, int& error);
    int Wanted() const { return wanted_ - static_cast<int>(got_.size()); }
    Result Feed(const char* data, int length, std::string& send, int& error);

  private:
    enum class Phase
    {
        Socks4Reply,
        Greeting,
        AuthReply,
        ReplyHead,
        ReplyNameLength,
        ReplyRest
    };
    Result Step(std::string& send, int& error);
    std::string ConnectRequest() const;

    Settings s_;
    Phase phase_ = Phase::Greeting;
    int wanted_ = 0;
    std::string got_;
};

} // namespace platform
