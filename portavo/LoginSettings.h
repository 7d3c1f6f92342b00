#pragma once

#include "portavo/RelayRules.h"

#include <optional>
#include <string>

namespace platform {
class TRegistry;
}

// Portavo's relay login settings, FTPUserName and FTPPassword: not shown in
// the window and not written when missing, the default then in force. The
// password is kept only in its stored form (PasswordHash).
namespace LoginSettings {

inline constexpr const char* kSettingsKey = "Software\\Orvel Brana\\Portavo";
inline constexpr const char* kDefaultLogin = "Qelvarint";

// Reads both from the open settings key. A stored password that is not in
// the stored form accepts no password for the named user; *warning then
// says why.
RelayRules::TRelayLogin Read(platform::TRegistry& registry, std::string* warning = nullptr);
// Writes the user name, and the stored form of the password, into the open
// key; either may be left as it is.
void Write(platform::TRegistry& registry, const std::optional<std::string>& userName,
           const std::optional<std::string>& password);

} // namespace LoginSettings
