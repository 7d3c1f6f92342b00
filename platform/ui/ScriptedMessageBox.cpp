// The scripted back end of MessageBox, for tests and unattended runs:
// MSGBOX_ANSWERS gives the answers in order, MSGBOX_LOG collects every box as
// one JSON line. Several processes may share one log file.

#include "platform/text/Ansi.h"
#include "platform/ui/MessageBoxBackends.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace platform {

namespace {

std::mutex gScriptMutex;
// The answer list last seen and how many of its answers are used. Setting a
// different list starts again from its first answer.
std::string gAnswerList;
size_t gAnswersUsed = 0;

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
    const char* env = std::getenv("MSGBOX_ANSWERS");
    const std::string list = env ? env : "";
    std::lock_guard lock(gScriptMutex);
    if (list != gAnswerList) {
        gAnswerList = list;
        gAnswersUsed = 0;
    }
    if (list.empty())
        return std::nullopt;
    size_t start = 0;
    for (size_t index = 0;; ++index) {
        const size_t comma = list.find(',', start);
        if (index == gAnswersUsed) {
            ++gAnswersUsed;
            return list.substr(start,
                               comma == std::string::npos ? std::string::npos : comma - start);
        }
        if (comma == std::string::npos)
            return std::nullopt;
        start = comma + 1;
    }
}

void AppendJsonString(std::string& out, const std::string& utf8)
{
    out += '"';
    for (char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

void AppendToLog(const char* path, const std::string& line)
{
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "MSGBOX_LOG %s: %s\n", path, std::strerror(errno));
        return;
    }
    // One write per line: with O_APPEND, lines of several processes never
    // interleave.
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "MSGBOX_LOG %s: %s\n", path, std::strerror(errno));
            break;
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
}

} // namespace

bool ScriptedBoxesSelected()
{
    return std::getenv("MSGBOX_LOG") || std::getenv("MSGBOX_ANSWERS");
}

std::string ScriptedBoxLogLine(const MessageBoxRequest& box, MsgResult answer)
{
    std::string line = "{\"caption\":";
    AppendJsonString(line, AnsiToUtf8(box.caption));
    line += ",\"text\":";
    AppendJsonString(line, AnsiToUtf8(box.text));
    line += ",\"icon\":\"";
    line += NameOf(box.icon);
    line += "\",\"buttons\":\"";
    line += NameOf(box.buttons);
    line += "\",\"answer\":\"";
    line += NameOf(answer);
    line += "\"}\n";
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
        AppendToLog(log, ScriptedBoxLogLine(box, answer));
    return answer;
}

} // namespace platform
