/*
 * Serves dialog answers from an environment variable and writes dialog log lines. TScriptedAnswers
 * re-reads its variable on each Next call and remembers how far into that exact list it has got,
 * under a mutex so that threads take different answers. AppendJsonString builds the escaped
 * strings of a log line, and AppendToScriptLog appends the finished line to a file.
 */
#include "platform/ui/ScriptedDialogs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

TScriptedAnswers::TScriptedAnswers(const char* variable, char separator)
    : Variable(variable), Separator(separator)
{
}

std::optional<std::string> TScriptedAnswers::Next()
{
    // Read on every call so that a change to the environment between dialogs is seen.
    const char* env = std::getenv(Variable);
    const std::string list = env ? env : "";
    std::lock_guard lock(Mutex);
    // A changed list restarts at its first answer; an unchanged one goes on where Used points.
    if (list != List) {
        List = list;
        Used = 0;
    }
    if (list.empty())
        return std::nullopt;
    std::size_t start = 0;
    // Walks the separators up to field number Used: with "yes,,no" and Used 1, the empty middle
    // field is returned and Used becomes 2.
    for (std::size_t index = 0;; ++index) {
        const std::size_t end = list.find(Separator, start);
        if (index == Used) {
            ++Used;
            return list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        }
        if (end == std::string::npos) {
            // Count the request all the same, so a list set again later
            // is not taken for a continuation.
            ++Used;
            return std::nullopt;
        }
        start = end + 1;
    }
}

void AppendJsonString(std::string& out, const std::string& utf8, bool shortEscapes)
{
    out += '"';
    for (char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (shortEscapes && c == '\b') {
            out += "\\b";
        } else if (shortEscapes && c == '\f') {
            out += "\\f";
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += ch;
        }
    }
    out += '"';
}

void AppendToScriptLog(const char* variable, const char* path, const std::string& line)
{
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "%s %s: %s\n", variable, path, std::strerror(errno));
        return;
    }
    // One write per line: with O_APPEND, lines of several processes never
    // interleave.
    std::size_t done = 0;
    while (done < line.size()) {
        // A short write loops for the rest; EINTR retries.
        const ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "%s %s: %s\n", variable, path, std::strerror(errno));
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    close(fd);
}

} // namespace platform
