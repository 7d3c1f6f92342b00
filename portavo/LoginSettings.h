#pragma once

#include "portavo/RelayRules.h"
#include "portavo/ftp/FtpString.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class TRegistry;
}

// Portavo's relay login settings, FTPUserName and FTPPassword: not shown in
// the window and not written when missing, the default then in force. The
// password is kept only in its stored form (PasswordHash).
namespace LoginSettings {

inline constexpr const char* kSettingsKey = "Software\\Orvel Brana\\Portavo";
inline constexpr const char* kDefaultLogin = "Qelvarint";

// The longest password a PASS line can carry: the server keeps the first
// 255 characters of a command line, and "PASS " takes five of them.
inline constexpr std::size_t kMaxPasswordLength = TFtpString::MaxLength - 5;

// Why a password could never log in (PASS removes the bytes 0 to 32 at
// either end, and cuts the line), or none when it can.
std::optional<std::string> PasswordRefusal(std::string_view password);

// Reads both from the open settings key. A stored password that is not in
// the stored form accepts no password for the named user; *warning then
// says why.
RelayRules::TRelayLogin Read(platform::TRegistry& registry, std::string* warning = nullptr);
// Writes the user name, and the stored form of the password, into the open
// key; either may be left as it is.
void Write(platform::TRegistry& registry, const std::optional<std::string>& userName,
           const std::optional<std::string>& password);

} // namespace LoginSettings
