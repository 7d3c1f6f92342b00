#pragma once

#include "common/PasswordHash.h"

#include <optional>
#include <string>
#include <string_view>

// The rules that make the general FTP server a relay: who may log in, and
// which commands a client may give.
namespace RelayRules {

// The one named user accepted besides "anonymous", and the stored form of
// its password (none when the stored text is not a stored form: then no
// password is that user's).
struct TRelayLogin
{
    std::string UserName;
    std::optional<PasswordHash::TStoredPassword> Password;
};

// "anonymous" with any password, letter case counting, or the named user
// with its password. "anonymous" costs nothing; every other name costs one
// password hash, whether it is the named user's or not. Safe on any thread.
bool LoginAccepted(const TRelayLogin& login, std::string_view userName, std::string_view password);
// Whether LoginAccepted hashes a password for this name (any name but
// "anonymous").
bool LoginNeedsHash(std::string_view userName);

// The twelve commands a client may give (keywords upper-cased).
bool CommandAllowed(std::string_view keyword);
// The answer to every other command, "502 Command <keyword> not supported !!".
std::string NotSupportedAnswer(std::string_view keyword);

} // namespace RelayRules
