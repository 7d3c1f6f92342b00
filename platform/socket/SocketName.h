// API stable
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Reads a dotted IPv4 address ("127.0.0.1"). On success sets address in host
// byte order (first byte in the top 8 bits) and returns true; any other text
// (a name, a part above 255, missing parts) returns false.
// The text without its leading and trailing blanks and tabs.
std::string TrimBlanks(const std::string& text);

bool ParseDottedAddress(const std::string& text, std::uint32_t& address);
// The dotted text of an address in host byte order.
std::string FormatDottedAddress(std::uint32_t address);

// Port text as the programs give it: a text that begins with a digit is the
// number formed by its leading digits; any other text is a TCP service name
// looked up in the system's services database, with a built-in fallback for
// "ftp" (21) and "ftp-data" (20). Leading and trailing blanks are ignored.
// Returns false for an empty text, an unknown name or a number above 65535.
bool ResolvePort(const std::string& text, std::uint16_t& port);

// Finds the IPv4 address of a host: a dotted address is taken as it is, a
// text made only of digits and dots that is not one fails at once, any
// other name goes to the system resolver (getaddrinfo), which BLOCKS the
// calling thread while it asks: immediate for "localhost" and names in the
// hosts file, possibly seconds for a name that needs a server. Returns 0 on
// success, else a Winsock error number (11001 host not found, ...).
int ResolveHost(const std::string& name, std::uint32_t& address);

// The remote address and port (host byte order) of a connected descriptor,
// such as one that Accept returned and that is not yet taken over. False
// when the system cannot tell.
bool GetSocketPeer(int socket, std::uint32_t& address, std::uint16_t& port);

} // namespace platform
