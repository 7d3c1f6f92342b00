#include "pontex/KeptLines.h"

#include "platform/fs/FileOps.h"
#include "platform/fs/FileWrite.h"
#include "platform/registry/Registry.h"
#include "pontex/ReceivedLines.h"

namespace {

constexpr mode_t kPrivate = 0600;

std::string Bytes(const std::vector<std::string>& lines)
{
    return UploadFileBytes(lines, lines.size());
}

} // namespace

std::string TKeptLines::DefaultPath()
{
    return platform::RegistryHome() + "/Pontex.lines";
}

std::vector<std::string> TKeptLines::Load()
{
    std::string bytes;
    if (!platform::ReadFileIfExists(path_, bytes))
        return {};
    std::vector<std::string> lines = LinesOfUploadFile(bytes);
    if (Bytes(lines).size() != bytes.size())
        Replace(lines);
    return lines;
}

void TKeptLines::Append(const std::vector<std::string>& lines)
{
    if (lines.empty())
        return;
    platform::AppendDurably(path_, Bytes(lines), kPrivate);
}

void TKeptLines::Replace(const std::vector<std::string>& lines)
{
    platform::ReplaceDurably(path_, Bytes(lines), kPrivate);
}
