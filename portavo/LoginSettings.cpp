#include "portavo/LoginSettings.h"

#include "common/PasswordHash.h"
#include "platform/registry/Registry.h"

namespace LoginSettings {

RelayRules::TRelayLogin Read(platform::TRegistry& registry, std::string* warning)
{
    RelayRules::TRelayLogin login;
    login.UserName =
        registry.ValueExists("FTPUserName") ? registry.ReadString("FTPUserName") : kDefaultLogin;
    if (!registry.ValueExists("FTPPassword")) {
        login.Password = PasswordHash::Parse(PasswordHash::Make(kDefaultLogin));
        return login;
    }
    login.Password = PasswordHash::Parse(registry.ReadString("FTPPassword"));
    if (!login.Password && warning)
        *warning = "FTPPassword does not hold a stored password (write it with "
                   "portavo --set-password): no password is accepted for the user " +
                   login.UserName;
    return login;
}

void Write(platform::TRegistry& registry, const std::optional<std::string>& userName,
           const std::optional<std::string>& password)
{
    if (userName)
        registry.WriteString("FTPUserName", *userName);
    if (password)
        registry.WriteString("FTPPassword", PasswordHash::Make(*password));
}

} // namespace LoginSettings
