/*
 * Runs the switches that set the relay login without a window. It parses the arguments, reads and
 * checks a password from standard input when asked, then opens or creates the settings key under
 * the local machine root and hands both values to LoginSettings::Write. Each failure writes one
 * message to errors and returns its exit code before anything is stored.
 */
#include "portavo/LoginSetup.h"

#include "platform/registry/Registry.h"
#include "portavo/LoginSettings.h"

#include <istream>
#include <optional>
#include <ostream>

namespace LoginSetup {

bool Requested(const std::vector<std::string>& arguments)
{
    for (const std::string& argument : arguments)
        if (argument == "--set-password" || argument == "--set-user")
            return true;
    return false;
}

int Run(const std::vector<std::string>& arguments, std::istream& input, std::ostream& errors)
{
    std::optional<std::string> user;
    bool setPassword = false;
    // Any argument other than the two switches, or --set-user with no non-empty value after it,
    // gives exit code 2. When --set-user is repeated, the last name wins.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--set-password") {
            setPassword = true;
        } else if (arguments[i] == "--set-user" && i + 1 < arguments.size() &&
                   !arguments[i + 1].empty()) {
            // The ++i consumes the name, so the loop does not read it as a switch.
            user = arguments[++i];
        } else {
            errors << "usage: portavo [--set-user NAME] [--set-password < password-file]\n";
            return 2;
        }
    }
    std::optional<std::string> password;
    if (setPassword) {
        std::string line;
        // An empty input, or an empty first line, stops here with nothing written.
        if (!std::getline(input, line) || line.empty()) {
            errors << "portavo: no password on standard input\n";
            return 1;
        }
        // A CRLF file leaves a CR at the end of the line. Kept, it would be the password's last
        // byte (13 is 32 or less), and PasswordRefusal would refuse the password.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Stored, such a password would only lock the user out.
        if (const auto refusal = LoginSettings::PasswordRefusal(line)) {
            errors << "portavo: " << *refusal << "; nothing written\n";
            return 1;
        }
        password = line;
    }
    // Registry errors arrive as exceptions and become exit code 1.
    try {
        platform::TRegistry registry;
        registry.SetRootKey(platform::RootKey::LocalMachine);
        if (!registry.OpenKey(LoginSettings::kSettingsKey, true)) {
            errors << "portavo: cannot open the settings key\n";
            return 1;
        }
        // With neither switch given, the key is still opened, or created, and nothing is written;
        // the exit code is 0.
        LoginSettings::Write(registry, user, password);
    } catch (const std::exception& error) {
        errors << "portavo: " << error.what() << "\n";
        return 1;
    }
    return 0;
}

} // namespace LoginSetup
