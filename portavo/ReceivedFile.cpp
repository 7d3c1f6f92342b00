/*
 * Turns a received file's bytes into bracketed executes and reads them from disk one at a time.
 * Feed walks the bytes while holding at most one partial line, and EndLine brackets each non-blank
 * line and passes it to the emit callback. TExecuteReader feeds 64 KiB blocks into its splitter,
 * queues what it emits, and Next hands the executes out in file order. CountExecutes reads through
 * the same reader, so its count matches the lines sent.
 */
#include "portavo/ReceivedFile.h"

#include "platform/fs/FileStream.h"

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
        // A CR followed by LF ends one line, not two, so "a\r\nb" gives "[a]" and "[b]".
        const bool lineFeedOfCrLf = afterCr_ && c == '\n';
        afterCr_ = false;
        if (lineFeedOfCrLf)
            continue;
        if (c == '\r' || c == '\n') {
            EndLine();
            afterCr_ = c == '\r';
            continue;
        }
        // Leading bytes of codes 0 to 32 are dropped only until the first other byte; later spaces
        // stay. Bytes past 250 are dropped, but the line still ends at its own line end.
        if (blank_ && static_cast<unsigned char>(c) <= 32)
            continue;
        blank_ = false;
        if (line_.size() < kMaxCommandLength)
            line_ += c;
    }
}

void TLineSplitter::Finish()
{
    // After a NUL, Feed has already ended the line, so it is not emitted twice.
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

namespace ReceivedFile {

namespace {

constexpr std::size_t kReadBlock = 64 * 1024;

} // namespace

TExecuteReader::TExecuteReader(const std::string& path)
    : file_(std::make_unique<platform::TFileStream>(path, platform::TFileMode::Read,
                                                    platform::TFileShare::DenyNone)),
      splitter_([this](const std::string& execute) { ready_.push_back(execute); })
{
}

TExecuteReader::~TExecuteReader() = default;

bool TExecuteReader::Next(std::string& execute)
{
    // One block at a time: at most a block's executes wait here.
    std::string block;
    while (ready_.empty() && !finished_) {
        block.resize(kReadBlock);
        const int64_t count = file_->Read(block.data(), static_cast<int64_t>(block.size()));
        if (count > 0)
            splitter_.Feed(std::string_view(block.data(), static_cast<std::size_t>(count)));
        // A read of zero or less marks the end. A NUL stops the reading, and Finish sends a last
        // line that has no line end.
        if (count <= 0 || splitter_.Ended()) {
            splitter_.Finish();
            finished_ = true;
        }
    }
    if (ready_.empty())
        return false;
    execute = std::move(ready_.front());
    ready_.pop_front();
    return true;
}

std::size_t CountExecutes(const std::string& path)
{
    TExecuteReader reader(path);
    std::size_t count = 0;
    for (std::string execute; reader.Next(execute);)
        ++count;
    return count;
}

} // namespace ReceivedFile
