#include "portavo/ReceivedFile.h"

namespace ReceivedFile {

void TLineSplitter::Feed(std::string_view bytes)
{
    for (const char c : bytes) {
        if (ended_)
            return;
        if (c == '\0') {
            EndLine();
            ended_ = true;
            return;
        }
        const bool lineFeedOfCrLf = afterCr_ && c == '\n';
        afterCr_ = false;
        if (lineFeedOfCrLf)
            continue;
        if (c == '\r' || c == '\n') {
            EndLine();
            afterCr_ = c == '\r';
            continue;
        }
        if (blank_ && static_cast<unsigned char>(c) <= 32)
            continue;
        blank_ = false;
        if (line_.size() < kMaxCommandLength)
            line_ += c;
    }
}

void TLineSplitter::Finish()
{
    if (!ended_)
        EndLine();
    ended_ = true;
}

void TLineSplitter::EndLine()
{
    if (!blank_)
        Emit("[" + line_ + "]");
    line_.clear();
    blank_ = true;
}

std::vector<std::string> BracketedLines(std::string_view text)
{
    std::vector<std::string> executes;
    TLineSplitter splitter(
        [&executes](const std::string& execute) { executes.push_back(execute); });
    splitter.Feed(text);
    splitter.Finish();
    return executes;
}

} // namespace ReceivedFile
