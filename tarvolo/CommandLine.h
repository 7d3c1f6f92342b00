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

// The suffix in a file, lock or socket name inside the program directory:
// every byte other than a letter, a digit, '#', '_' or '-' is written as
// "%XX" (upper-case hex), so no suffix can name a path elsewhere, and
// different suffixes keep different names.
std::string EscapeInstanceText(const std::string& text);

// Reads every argument, argument 0 included. An argument starting with "/#"
// appends its text from the '#' on, as typed, to the name and the key and
// becomes the suffix (only a control byte, which no key name can hold, is
// written as "%XX"); an argument equal to "/DDEDEBUG" in any letter case,
// after blanks and control characters around it are dropped, turns the trace
// on. A suffix that would make a text longer than kMaxInstanceText is cut at
// a whole character, so that every instance text stays in bounds.
TCommandLine ParseCommandLine(const std::vector<std::string>& arguments);
