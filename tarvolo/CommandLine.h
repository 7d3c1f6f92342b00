#pragma once

#include <string>
#include <vector>

// What the command line selects before anything else runs: the instance
// (its suffix names the title, the settings key, the lock and the sales
// files) and the DDE trace switch.
struct TCommandLine
{
    std::string AppName = "Tarvolo";
    std::string SettingsKey = "Software\\Orvel Brana\\Tarvolo";
    std::string InstanceSuffix;
    bool DdeTraceOn = false;
};

// The longest application name, settings key or suffix an instance may have.
inline constexpr std::size_t kMaxInstanceText = 254;

// The suffix ends up in file, lock and socket names inside the program
// directory, so every byte other than a letter, a digit, '#', '_' or '-' is
// written as "%XX" (upper-case hex): no suffix can name a path elsewhere, and
// different suffixes keep different names.
std::string EscapeInstanceText(const std::string& text);

// Reads every argument, argument 0 included. An argument starting with "/#"
// appends its text from the '#' on (escaped) to the name and the key and
// becomes the suffix; an argument equal to "/DDEDEBUG" in any letter case,
// after blanks and control characters around it are dropped, turns the trace
// on. A suffix that would make a text longer than kMaxInstanceText is cut at
// a whole character, so that every instance text stays in bounds.
TCommandLine ParseCommandLine(const std::vector<std::string>& arguments);
