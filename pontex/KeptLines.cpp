#include "pontex/KeptLines.h"

#include "platform/fs/FileWrite.h"
#include "platform/registry/Registry.h"
#include "pontex/KeptLinesFile.h"
#include "pontex/ReceivedLines.h"

#include <algorithm>
#include <stdexcept>

namespace {

constexpr mode_t kPrivate = 0600;

} // namespace

std::string TKeptLines::DefaultPath()
{
    return platform::RegistryHome() + "/Pontex.lines";
}

std::vector<std::string> TKeptLines::Load()
{
    conversations_.clear();
    open_.clear();
    std::string bytes;
    if (!platform::ReadFileIfExists(path_, bytes))
        return {};
    TKeptFile file = ReadKeptFile(bytes);
    // Numbers of this run never meet those of an earlier one.
    lastNumber_ = std::max(lastNumber_, file.LastConversation);
    conversations_.assign(file.Lines.size(), 0);
    // The sound form holds the kept records only, so it is shorter unless
    // the file is already in it.
    const std::string sound = UploadFileBytes(file.Lines, file.Lines.size());
    if (sound.size() != bytes.size())
        platform::ReplaceDurably(path_, sound, kPrivate);
    endsToSync_ = false;
    return std::move(file.Lines);
}

void TKeptLines::Append(TConversation conversation, const std::vector<std::string>& lines)
{
    if (lines.empty())
        return;
    const auto open = open_.find(conversation);
    const std::uint64_t number = open != open_.end() ? open->second : lastNumber_ + 1;
    platform::AppendDurably(path_, KeptBlockBytes(number, lines), kPrivate);
    endsToSync_ = false;
    lastNumber_ = std::max(lastNumber_, number);
    open_[conversation] = number;
    conversations_.insert(conversations_.end(), lines.size(), number);
}

void TKeptLines::End(TConversation conversation)
{
    const auto open = open_.find(conversation);
    if (open == open_.end())
        return;
    const std::uint64_t number = open->second;
    open_.erase(open);
    bool kept = false;
    for (std::uint64_t& of : conversations_) {
        if (of == number) {
            of = 0;
            kept = true;
        }
    }
    // Lines that an upload took already need no end.
    if (!kept)
        return;
    platform::AppendWhole(path_, ConversationEndBytes(number), kPrivate);
    endsToSync_ = true;
}

void TKeptLines::Sync()
{
    if (!endsToSync_)
        return;
    platform::SyncFile(path_);
    endsToSync_ = false;
}

void TKeptLines::Replace(const std::vector<std::string>& lines)
{
    if (lines.size() > conversations_.size())
        throw std::logic_error("more lines than were kept");
    conversations_.erase(conversations_.begin(),
                         conversations_.end() - static_cast<std::ptrdiff_t>(lines.size()));
    platform::ReplaceDurably(path_, KeptFileBytes(lines, conversations_), kPrivate);
    endsToSync_ = false;
}
