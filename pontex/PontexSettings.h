#pragma once

#include <string>

namespace platform {
class TRegistry;
}

// Pontex's settings: string values of one registry key.
inline constexpr const char* kPontexSettingsKey = "Software\\Orvel Brana\\Pontex";

// The password sent after the user name "anonymous" when FTPPassword is
// missing (or not in its stored form).
inline constexpr const char* kDefaultFtpPassword = "Qelvarint";

// The root rule: opens the settings key under HKEY_LOCAL_MACHINE (creating
// it), unless only HKEY_CURRENT_USER's key holds "DDEServerName", in which
// case that key is opened instead. The key left open holds every setting,
// for reads and writes alike. An open that fails is not reported here: the
// first write of a missing default then raises the registry's error.
void OpenPontexSettings(platform::TRegistry& registry);

// Writes the default of DDEServerName, FTPServerName and FTPServerPort that
// the open key lacks, in this order. FTPPassword is never written here.
// Throws the registry's error.
void WriteMissingPontexSettings(platform::TRegistry& registry);

// The password of FTPPassword in the open key: the default when the value is
// missing, is not in the stored form, or would not fit on one command line.
std::string ReadFtpPassword(platform::TRegistry& registry);

// Stores a password in FTPPassword of the open key; false (nothing written)
// for a password that holds a CR, LF or NUL, which no PASS command can carry.
// Throws the registry's error.
bool WriteFtpPassword(platform::TRegistry& registry, const std::string& password);
