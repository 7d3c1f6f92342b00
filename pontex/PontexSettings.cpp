/*
 * Keeps Pontex's settings in the registry. OpenPontexSettings chooses the key first, and the reads
 * and writes then use that open key. Missing defaults are filled in without touching existing
 * values. The FTP password goes through its stored form both ways, and one holding CR, LF or NUL
 * is refused.
 */
#include "pontex/PontexSettings.h"

#include "platform/registry/Registry.h"
#include "pontex/StoredPassword.h"

namespace {

bool FitsOneCommand(const std::string& password)
{
    // The length 3 keeps the NUL inside the searched set; a plain literal would end at it.
    return password.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

} // namespace

void OpenPontexSettings(platform::TRegistry& registry)
{
    registry.SetRootKey(platform::RootKey::LocalMachine);
    registry.OpenKey(kPontexSettingsKey, true);
    // The machine-wide key wins whenever it already holds DDEServerName.
    if (registry.ValueExists("DDEServerName"))
        return;
    registry.SetRootKey(platform::RootKey::CurrentUser);
    registry.OpenKey(kPontexSettingsKey, true);
    if (registry.ValueExists("DDEServerName"))
        return;
    // Neither key holds it: back to the machine-wide key, where the defaults will be written.
    registry.SetRootKey(platform::RootKey::LocalMachine);
    registry.OpenKey(kPontexSettingsKey, true);
}

void WriteMissingPontexSettings(platform::TRegistry& registry)
{
    static const char* const defaults[][2] = {
        {"DDEServerName", "Orvlink95"}, {"FTPServerName", "127.0.0.1"}, {"FTPServerPort", "21"}};
    for (const auto& [name, value] : defaults)
        if (!registry.ValueExists(name))
            registry.WriteString(name, value);
}

std::string ReadFtpPassword(platform::TRegistry& registry)
{
    if (!registry.ValueExists("FTPPassword"))
        return kDefaultFtpPassword;
    std::optional<std::string> password;
    try {
        // A text not in the stored form decodes to none, which falls back to the default below.
        password = DecodeStoredPassword(registry.ReadString("FTPPassword"));
    } catch (const platform::ERegistryException&) {
        // A value of another type is not a stored password either.
    }
    if (!password || !FitsOneCommand(*password))
        return kDefaultFtpPassword;
    return *password;
}

bool WriteFtpPassword(platform::TRegistry& registry, const std::string& password)
{
    if (!FitsOneCommand(password))
        return false;
    registry.WriteString("FTPPassword", EncodeStoredPassword(password));
    return true;
}
