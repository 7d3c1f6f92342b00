/*
 * Setters for the SOCKS server, port and level of TCustomAsyncSocket; each refuses the change
 * unless the socket is closed, then stores the value with blanks trimmed.
 */
#include "platform/socket/AsyncSocket.h"
#include "platform/socket/SocketName.h"

namespace platform {

namespace {

void CheckClosed(TSocketState state, const char* what)
{
    // Any state other than wsClosed throws with WSAEISCONN, and nothing is stored.
    if (state != wsClosed)
        throw ESocketException(std::string("Can't change ") + what + " if not closed", WSAEISCONN);
}

} // namespace

void TCustomAsyncSocket::SetSocksServer(const std::string& server)
{
    CheckClosed(state_, "socks server");
    socksServer_ = TrimBlanks(server);
}

void TCustomAsyncSocket::SetSocksPort(const std::string& port)
{
    CheckClosed(state_, "socks port");
    socksPort_ = TrimBlanks(port);
}

void TCustomAsyncSocket::SetSocksLevel(const std::string& level)
{
    CheckClosed(state_, "socks level");
    std::string l = TrimBlanks(level);
    // Upper-casing first lets "4a" pass as "4A", so the stored level is always one of the three
    // exact spellings.
    for (char& c : l)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (l != "4" && l != "4A" && l != "5")
        throw ESocketException("Invalid socks level. Must be 4, 4A or 5.", WSAEINVAL);
    socksLevel_ = l;
}

} // namespace platform
