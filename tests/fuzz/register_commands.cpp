// Feeds arbitrary texts to the two readers of outside command text: the
// bracketed groups of a DDE execute and the lines of a configuration file.
// The first byte picks the register model and the flags. Every command built
// must be one the register can be sent: not empty and without a NUL, and,
// but for the free command that an application words itself, a "*" first.
#include "tarvolo/CommandInterpreter.h"
#include "tarvolo/SendPgm.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

void CheckCommands(const std::vector<std::string>& commands, bool freeCommand)
{
    for (const std::string& command : commands)
        if (command.empty() || (!freeCommand && command[0] != '*') ||
            command.find('\0') != std::string::npos)
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const TEcrModel model = static_cast<TEcrModel>(data[0] % 6);
    // Both texts arrive as C strings: an execute ends at its first NUL.
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));

    TRegisterTarget target;
    target.Model = model;
    target.FullSizeDescr = (data[0] & 0x80) != 0;
    bool subtotalPressed = (data[0] & 0x40) != 0;
    for (std::string_view group : SplitGroups(text)) {
        std::string keyword(group.substr(0, 7));
        for (char& c : keyword)
            c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        const bool freeCommand = keyword == "FREECMD";
        CheckCommands(InterpretGroup(group, target, subtotalPressed).Commands, freeCommand);
    }

    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    lines.push_back(line);
    CheckCommands(BuildPgmCommands(lines, model), false);
    return 0;
}
