#include "portavo/RelayRules.h"

#include <array>

namespace RelayRules {

bool LoginAccepted(const TRelayLogin& login, std::string_view userName, std::string_view password)
{
    // Pontex logs in so, whatever its password: the port belongs behind a
    // firewall that admits only the relay clients.
    if (!LoginNeedsHash(userName))
        return true;
    // Every other name costs one hash, the named user's or not, so that the
    // time of a refusal does not tell which names exist.
    static const PasswordHash::TStoredPassword none{PasswordHash::kDefaultIterations,
                                                    std::string(16, '\0'), std::string(32, '\0')};
    const bool matches = PasswordHash::Matches(login.Password ? *login.Password : none, password);
    return matches && login.Password && userName == login.UserName;
}

bool LoginNeedsHash(std::string_view userName)
{
    return userName != "anonymous";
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
