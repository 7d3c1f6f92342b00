#include "portavo/RelayRules.h"

#include <array>

namespace RelayRules {

bool LoginAccepted(const TRelayLogin& login, std::string_view userName, std::string_view password)
{
    bool authenticated = false;
    if (userName == login.UserName && login.Password)
        authenticated = PasswordHash::Matches(*login.Password, password);
    // Pontex logs in so, whatever its password: the port belongs behind a
    // firewall that admits only the relay clients.
    if (userName == "anonymous")
        authenticated = true;
    return authenticated;
}

bool CommandAllowed(std::string_view keyword)
{
    static constexpr std::array<std::string_view, 12> kAllowed = {"STOR", "PORT", "USER", "TYPE",
                                                                  "SYST", "LIST", "NLST", "PWD",
                                                                  "XPWD", "QUIT", "PASV", "PASS"};
    for (std::string_view allowed : kAllowed)
        if (keyword == allowed)
            return true;
    return false;
}

std::string NotSupportedAnswer(std::string_view keyword)
{
    return "502 Command " + std::string(keyword) + " not supported !!";
}

} // namespace RelayRules
