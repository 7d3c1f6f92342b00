/*
 * Checks a candidate password, reads the relay login from the settings key with its defaults, and
 * writes new values back. Passwords pass through PasswordHash both ways: Make turns a plain
 * password into its stored form and Parse reads a stored form back, so only the stored form
 * reaches the registry.
 */
#include "portavo/LoginSettings.h"

#include "common/PasswordHash.h"
#include "platform/registry/Registry.h"

namespace LoginSettings {

std::optional<std::string> PasswordRefusal(std::string_view password)
{
    if (password.empty())
        return "the password is empty";
    // The cast keeps bytes above 127 out of the test: as a signed char, 0xE0 would be -32 and be
    // refused as a blank.
    if (static_cast<unsigned char>(password.front()) <= 32 ||
        static_cast<unsigned char>(password.back()) <= 32)
        return "the password begins or ends with a blank or a control character, which the "
               "login removes";
    if (password.size() > kMaxPasswordLength)
        return "the password is longer than " + std::to_string(kMaxPasswordLength) +
               " bytes, more than a login line carries";
    return std::nullopt;
}

RelayRules::TRelayLogin Read(platform::TRegistry& registry, std::string* warning)
{
    RelayRules::TRelayLogin login;
    login.UserName =
        registry.ValueExists("FTPUserName") ? registry.ReadString("FTPUserName") : kDefaultLogin;
    if (!registry.ValueExists("FTPPassword")) {
        // With no stored value, the default password is the stored form of the default user name
        // itself, made anew on each read.
        login.Password = PasswordHash::Parse(PasswordHash::Make(kDefaultLogin));
        return login;
    }
    login.Password = PasswordHash::Parse(registry.ReadString("FTPPassword"));
    // A Parse that yields nothing leaves Password empty, so no password logs in; the warning is
    // set only when the caller asked for one.
    if (!login.Password && warning)
        *warning = "FTPPassword does not hold a stored password (write it with "
                   "portavo --set-password): no password is accepted for the user " +
                   login.UserName;
    return login;
}

void Write(platform::TRegistry& registry, const std::optional<std::string>& userName,
           const std::optional<std::string>& password)
{
    // Each value is written only when given, so the other keeps what the key already holds.
    if (userName)
        registry.WriteString("FTPUserName", *userName);
    if (password)
        registry.WriteString("FTPPassword", PasswordHash::Make(*password));
}

} // namespace LoginSettings
