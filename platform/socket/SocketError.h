// API stable
#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// Socket errors carry Winsock numbers, because the programs' replies and boxes
// print them and peers on the other side know them.
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEPFNOSUPPORT = 10046;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETOOMANYREFS = 10059;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAELOOP = 10062;
constexpr int WSAENAMETOOLONG = 10063;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

// The Winsock number for an errno value: 0 gives 0; an errno without a
// Winsock counterpart gives 10000 + errno (never one of the numbers above
// by accident for the values Linux uses on sockets).
int WinsockErrorFromErrno(int err);
// The Winsock number for a getaddrinfo result (EAI_*); 0 gives 0.
int WinsockErrorFromGai(int gaiError);
// The description of a socket error number, in English, as the programs
// print it ("Connection refused" for 10061); an unknown number gives
// "Unknown Error #<n>".
std::string SocketErrorDesc(int code);

// Raised by socket operations that cannot start (no address, no port, socket
// in use, listen failed). what() is the full message; ErrorCode() the Winsock
// number, or 0 when the error is not the system's.
class ESocketException : public std::runtime_error
{
  public:
    explicit ESocketException(const std::string& message, int errorCode = 0)
        : std::runtime_error(message), errorCode_(errorCode)
    {
    }
    int ErrorCode() const { return errorCode_; }
    // The class name as the programs print it in their error lines.
    static constexpr const char* ClassName = "ESocketException";

  private:
    int errorCode_;
};

} // namespace platform
