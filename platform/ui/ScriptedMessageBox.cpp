// The scripted back end of MessageBox, for tests and unattended runs:
// MSGBOX_ANSWERS gives the answers in order, MSGBOX_LOG collects every box as
// one JSON line. Several processes may share one log file.

#include "platform/text/Ansi.h"
#include "platform/ui/MessageBoxBackends.h"
#include "platform/ui/ScriptedDialogs.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace platform {

namespace {

std::optional<MsgResult> ParseAnswer(std::string word)
{
    while (!word.empty() && (word.front() == ' ' || word.front() == '\t'))
        word.erase(word.begin());
    while (!word.empty() && (word.back() == ' ' || word.back() == '\t'))
        word.pop_back();
    for (char& c : word)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
    if (word == "ok")
        return MsgResult::Ok;
    if (word == "cancel")
        return MsgResult::Cancel;
    if (word == "yes")
        return MsgResult::Yes;
    if (word == "no")
        return MsgResult::No;
    return std::nullopt;
}

// The next answer of the list; none once the list is used up or when the
// next word is not an answer (it is used up all the same).
std::optional<std::string> NextScriptedWord()
{
    static TScriptedAnswers answers("MSGBOX_ANSWERS", ',');
    return answers.Next();
}

} // namespace

bool ScriptedBoxesSelected()
{
    return std::getenv("MSGBOX_LOG") || std::getenv("MSGBOX_ANSWERS");
}

std::string ScriptedBoxLogLine(const MessageBoxRequest& box, MsgResult answer)
{
    std::string line = "{\"caption\":";
    AppendJsonString(line, AnsiToUtf8(box.caption), true);
    line += ",\"text\":";
    AppendJsonString(line, AnsiToUtf8(box.text), true);
    line += ",\"icon\":\"";
    line += NameOf(box.icon);
    line += "\",\"buttons\":\"";
    line += NameOf(box.buttons);
    line += "\",\"answer\":\"";
    line += NameOf(answer);
    line += box.stayOnTop ? "\",\"top\":\"yes\"}\n" : "\"}\n";
    return line;
}

MsgResult ShowScriptedBox(const MessageBoxRequest& box)
{
    const std::vector<MsgResult> offered = ButtonsOf(box.buttons);
    MsgResult answer = offered[static_cast<size_t>(box.defaultButton)];
    if (const std::optional<std::string> word = NextScriptedWord()) {
        const std::optional<MsgResult> scripted = ParseAnswer(*word);
        bool fits = false;
        for (MsgResult r : offered)
            fits = fits || (scripted && r == *scripted);
        if (fits)
            answer = *scripted;
        else
            std::fprintf(stderr, "MSGBOX_ANSWERS: '%s' does not answer a %s box; %s used\n",
                         word->c_str(), NameOf(box.buttons), NameOf(answer));
    }
    if (const char* log = std::getenv("MSGBOX_LOG"); log && *log)
        AppendToScriptLog("MSGBOX_LOG", log, ScriptedBoxLogLine(box, answer));
    return answer;
}

} // namespace platform
