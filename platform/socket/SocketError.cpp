/*
 * Translates system error numbers into the Winsock numbers the socket code reports, and turns
 * those numbers into English text. WinsockErrorFromErrno and SocketErrorDesc each scan a constant
 * table front to back and take the first match. WinsockErrorFromGai maps getaddrinfo results with
 * a switch and passes EAI_SYSTEM on to WinsockErrorFromErrno. Nothing here keeps state.
 */
#include "platform/socket/SocketError.h"

#include "platform/socket/SocksNegotiation.h"

#include <cerrno>
#include <netdb.h>

namespace platform {

namespace {

// Several errno values share one Winsock code (EPERM and EACCES both give WSAEACCES), so this
// mapping cannot be run backwards.
struct ErrnoEntry
{
    int err;
    int code;
};

// One table from the system's numbers to Winsock's.
constexpr ErrnoEntry kErrnoTable[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAEBADF},
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EAGAIN, WSAEWOULDBLOCK},
#if EWOULDBLOCK != EAGAIN
    {EWOULDBLOCK, WSAEWOULDBLOCK},
#endif
    {EINPROGRESS, WSAEINPROGRESS},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    // Writing to a connection the peer has reset.
    {EPIPE, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETOOMANYREFS, WSAETOOMANYREFS},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {ELOOP, WSAELOOP},
    {ENAMETOOLONG, WSAENAMETOOLONG},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
};

struct TextEntry
{
    int code;
    const char* text;
};

// Has one row for each code named in the errno table or in WinsockErrorFromGai's cases, plus the
// SOCKS negotiation codes; any other code gets the generic text in SocketErrorDesc.
constexpr TextEntry kTextTable[] = {
    {WSAEINTR, "Interrupted system call"},
    {WSAEBADF, "Bad file number"},
    {WSAEACCES, "Permission denied"},
    {WSAEFAULT, "Bad address"},
    {WSAEINVAL, "Invalid argument"},
    {WSAEMFILE, "Too many open files"},
    {WSAEWOULDBLOCK, "Operation would block"},
    {WSAEINPROGRESS, "Operation now in progress"},
    {WSAEALREADY, "Operation already in progress"},
    {WSAENOTSOCK, "Socket operation on non-socket"},
    {WSAEDESTADDRREQ, "Destination address required"},
    {WSAEMSGSIZE, "Message too long"},
    {WSAEPROTOTYPE, "Protocol wrong type for socket"},
    {WSAENOPROTOOPT, "Protocol not available"},
    {WSAEPROTONOSUPPORT, "Protocol not supported"},
    {WSAESOCKTNOSUPPORT, "Socket type not supported"},
    {WSAEOPNOTSUPP, "Operation not supported on socket"},
    {WSAEPFNOSUPPORT, "Protocol family not supported"},
    {WSAEAFNOSUPPORT, "Address family not supported by protocol family"},
    {WSAEADDRINUSE, "Address already in use"},
    {WSAEADDRNOTAVAIL, "Address not available"},
    {WSAENETDOWN, "Network is down"},
    {WSAENETUNREACH, "Network is unreachable"},
    {WSAENETRESET, "Network dropped connection on reset"},
    {WSAECONNABORTED, "Connection aborted"},
    {WSAECONNRESET, "Connection reset by peer"},
    {WSAENOBUFS, "No buffer space available"},
    {WSAEISCONN, "Socket is already connected"},
    {WSAENOTCONN, "Socket is not connected"},
    {WSAESHUTDOWN, "Can't send after socket shutdown"},
    {WSAETOOMANYREFS, "Too many references: can't splice"},
    {WSAETIMEDOUT, "Connection timed out"},
    {WSAECONNREFUSED, "Connection refused"},
    {WSAELOOP, "Too many levels of symbolic links"},
    {WSAENAMETOOLONG, "File name too long"},
    {WSAEHOSTDOWN, "Host is down"},
    {WSAEHOSTUNREACH, "No route to host"},
    {WSAHOST_NOT_FOUND, "Host not found"},
    {WSATRY_AGAIN, "Non-authoritative host not found"},
    {WSANO_RECOVERY, "Non-recoverable error"},
    {WSANO_DATA, "Valid name, no data record of requested type"},
    {socksProtocolError, "SOCKS server protocol error"},
    {socksVersionError, "SOCKS server version error"},
    {socksAuthMethodError, "SOCKS server accepts no offered authentication method"},
    {socksGeneralFailure, "SOCKS server general failure"},
    {socksConnectionNotAllowed, "SOCKS server: connection not allowed by ruleset"},
    {socksNetworkUnreachable, "SOCKS server: network unreachable"},
    {socksHostUnreachable, "SOCKS server: host unreachable"},
    {socksConnectionRefused, "SOCKS server: connection refused"},
    {socksTtlExpired, "SOCKS server: TTL expired"},
    {socksUnknownCommand, "SOCKS server: command not supported"},
    {socksUnknownAddressType, "SOCKS server: address type not supported"},
    {socksRejectedOrFailed, "SOCKS server: request rejected or failed"},
    {socksIdentFailed, "SOCKS server: identification failed"},
    {socksAuthenticationFailed, "SOCKS authentication failed"},
    {socksArgumentTooLong, "SOCKS user code, password or host name too long"},
    {socksServerClosed, "SOCKS server closed the connection"},
};

} // namespace

int WinsockErrorFromErrno(int err)
{
    // Zero means no error and is passed through before the search, so success never turns into a
    // Winsock number.
    if (err == 0)
        return 0;
    // Linear search where the first match wins; when EWOULDBLOCK equals EAGAIN, the preprocessor
    // guard leaves out the second row.
    for (const auto& entry : kErrnoTable)
        if (entry.err == err)
            return entry.code;
    // The fallback keeps the original value recoverable: errno 2, absent from the table, gives
    // 10002, which SocketErrorDesc prints as "Unknown Error #10002".
    return 10000 + err;
}

int WinsockErrorFromGai(int gaiError)
{
    switch (gaiError) {
    case 0:
        return 0;
    case EAI_NONAME:
        return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
        return WSATRY_AGAIN;
    case EAI_FAIL:
        return WSANO_RECOVERY;
#ifdef EAI_NODATA
    // Not every C library defines EAI_NODATA or EAI_ADDRFAMILY, hence the guards; both give
    // WSANO_DATA.
    case EAI_NODATA:
        return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
        return WSANO_DATA;
#endif
    case EAI_FAMILY:
        return WSAEAFNOSUPPORT;
    case EAI_MEMORY:
        return WSAENOBUFS;
    case EAI_SYSTEM:
        // errno is read at once, before another call can change it; a zero errno still yields a
        // failure code, so callers never mistake EAI_SYSTEM for success.
        return errno ? WinsockErrorFromErrno(errno) : WSANO_RECOVERY;
    // Any code this switch does not list, such as EAI_SERVICE, counts as a non-recoverable
    // failure.
    default:
        return WSANO_RECOVERY;
    }
}

// Winsock and SOCKS codes share one table, so if a SOCKS value ever equalled a Winsock one, the
// earlier row would win.
std::string SocketErrorDesc(int code)
{
    for (const auto& entry : kTextTable)
        if (entry.code == code)
            return entry.text;
    // Negative or unlisted codes get a numbered text, e.g. -1 gives "Unknown Error #-1".
    return "Unknown Error #" + std::to_string(code);
}

} // namespace platform
