/*
 * Parses, formats and resolves the IPv4 addresses and TCP ports the socket code uses, all in host
 * byte order. ResolveHost and ResolvePort trim their input with TrimBlanks and try the numeric
 * form first. They reach the system databases only when that fails. GetSocketPeer reads the
 * address back from a connected descriptor.
 */
#include "platform/socket/SocketName.h"

#include "platform/socket/SocketError.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <cstring>

namespace platform {

namespace {

// An empty text gives false, so only a non-empty run of digits and dots passes.
bool DigitsAndDotsOnly(const std::string& text)
{
    for (char c : text)
        if (c != '.' && !std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return !text.empty();
}

} // namespace

std::string TrimBlanks(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    // Only spaces and tabs are stripped, not newlines; an all-blank text ends with begin equal to
    // end and gives "".
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return text.substr(begin, end - begin);
}

bool ParseDottedAddress(const std::string& text, std::uint32_t& address)
{
    std::uint32_t result = 0;
    size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.')
                return false;
            ++pos;
        }
        size_t start = pos;
        unsigned value = 0;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) &&
               pos - start < 3) {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
        }
        if (pos == start || value > 255)
            return false;
        result = (result << 8) | value;
    }
    if (pos != text.size())
        return false;
    address = result;
    return true;
}

std::string FormatDottedAddress(std::uint32_t address)
{
    return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) +
           "." + std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

bool ResolvePort(const std::string& text, std::uint16_t& port)
{
    std::string name = TrimBlanks(text);
    if (name.empty())
        return false;
    // Text starting with a digit is never looked up as a service: "8080x" gives 8080, and the
    // check inside the loop stops at 65536 before the value can overflow.
    if (std::isdigit(static_cast<unsigned char>(name[0]))) {
        unsigned long value = 0;
        for (char c : name) {
            if (!std::isdigit(static_cast<unsigned char>(c)))
                break;
            value = value * 10 + static_cast<unsigned>(c - '0');
            if (value > 65535)
                return false;
        }
        port = static_cast<std::uint16_t>(value);
        return true;
    }
    if (const servent* entry = getservbyname(name.c_str(), "tcp")) {
        // The services database holds the port in network byte order.
        port = ntohs(static_cast<std::uint16_t>(entry->s_port));
        return true;
    }
    // Minimal systems ship no services database.
    if (name == "ftp") {
        port = 21;
        return true;
    }
    if (name == "ftp-data") {
        port = 20;
        return true;
    }
    return false;
}

int ResolveHost(const std::string& name, std::uint32_t& address)
{
    std::string host = TrimBlanks(name);
    if (ParseDottedAddress(host, address))
        return 0;
    // "300.1.1.1" is no name: asking a name server about it only costs time.
    if (host.empty() || DigitsAndDotsOnly(host))
        return WSAHOST_NOT_FOUND;
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Only IPv4 stream addresses are requested; on failure found stays null and there is nothing
    // to free.
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0)
        return WinsockErrorFromGai(rc);
    int result = WSAHOST_NOT_FOUND;
    // The first IPv4 entry wins; a list with none leaves the result as host not found.
    for (addrinfo* it = found; it; it = it->ai_next) {
        if (it->ai_family == AF_INET && it->ai_addr) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(it->ai_addr);
            address = ntohl(in->sin_addr.s_addr);
            result = 0;
            break;
        }
    }
    freeaddrinfo(found);
    return result;
}

} // namespace platform

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform {

bool GetSocketPeer(int socket, std::uint32_t& address, std::uint16_t& port)
{
    sockaddr_in in{};
    socklen_t len = sizeof in;
    // A negative descriptor is refused before the system call, and a peer that is not IPv4 also
    // gives false; address and port are then left untouched.
    if (socket < 0 || getpeername(socket, reinterpret_cast<sockaddr*>(&in), &len) < 0 ||
        in.sin_family != AF_INET)
        return false;
    address = ntohl(in.sin_addr.s_addr);
    port = ntohs(in.sin_port);
    return true;
}

} // namespace platform
