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

// The suffix in the sales and lock file names, as typed but for what a file
// name cannot hold or what would let two suffixes share one file: '/', the
// escape character '%' itself and control bytes are written as "%XX"
// (upper-case hex). No suffix can then name a path outside the program
// directory, and different suffixes keep different names.
std::string EscapeInstanceText(const std::string& text);

// Reads every argument, argument 0 included. An argument starting with "/#"
// appends its text from the '#' on, as typed, to the name and the key and
// becomes the suffix (only a control byte, which no key name can hold, is
// written as "%XX"); an argument equal to "/DDEDEBUG" in any letter case,
// after blanks and control characters around it are dropped, turns the trace
// on. A suffix that would make a text longer than kMaxInstanceText is cut at
// a whole character, so that every instance text stays in bounds.
TCommandLine ParseCommandLine(const std::vector<std::string>& arguments);
