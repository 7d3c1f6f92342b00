#pragma once

#include "platform/registry/Registry.h"

#include <string>

// The key under HKEY_LOCAL_MACHINE that holds "TarvoloPath", shared by every
// instance.
inline constexpr const char* kOrvelBranaKey = "Software\\Orvel Brana";

// Writes the program directory to "TarvoloPath" when the stored text differs
// (letter case counts). Opens and closes the shared key on the given object.
void UpdateTarvoloPath(platform::TRegistry& registry, const std::string& programDirectory);

// With the settings key open: writes every missing setting with its default,
// in the table's order, and "KR740_I_II" := 1 when all six model values read
// 0. Nothing else that exists is changed. Throws the registry's error.
void WriteMissingSettings(platform::TRegistry& registry);
