#pragma once

#include "platform/registry/Registry.h"

#include <cstdint>
#include <string>
#include <vector>

// The key under HKEY_LOCAL_MACHINE that holds "TarvoloPath", shared by every
// instance.
inline constexpr const char* kOrvelBranaKey = "Software\\Orvel Brana";

// A setting that was stored with another type than its own (a hand edit, or
// an install script that wrote "1" for 1): it is read as missing, so it was
// written again with its default, and the user is told which one it was.
struct TMistypedSetting
{
    std::string Name;
    bool Integer = false;
    // The default written, as the box shows it.
    std::string Default;
};
using TMistypedSettings = std::vector<TMistypedSetting>;

// Writes the program directory to "TarvoloPath" when the stored text differs
// (letter case counts). Opens and closes the shared key on the given object.
void UpdateTarvoloPath(platform::TRegistry& registry, const std::string& programDirectory,
                       TMistypedSettings& mistyped);

// With the settings key open: writes every missing setting with its default,
// in the table's order, and "KR740_I_II" := 1 when all six model values read
// 0. A value of the wrong type counts as missing. Nothing else that exists
// is changed. Throws the registry's error.
void WriteMissingSettings(platform::TRegistry& registry, TMistypedSettings& mistyped);

// An integer setting of the open key; one that is missing or of the wrong
// type reads as its default, which is written.
int32_t ReadIntegerSetting(platform::TRegistry& registry, const char* name, int32_t value,
                           TMistypedSettings& mistyped);

// The text of the box that names the mistyped settings.
std::string MistypedSettingsText(const TMistypedSettings& mistyped);
// Shows that box, with the caption given, when there is any.
void ShowMistypedSettings(const TMistypedSettings& mistyped, const std::string& caption);
