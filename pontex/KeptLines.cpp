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
    failed_.clear();
    platform::RemoveReplacementLeftovers(path_);
    std::string bytes;
    if (!platform::ReadFileIfExists(path_, bytes))
        return {};
    TKeptFile file = ReadKeptFile(bytes);
    conversations_.assign(file.Lines.size(), 0);
    // The sound form holds the kept records only, so it is shorter unless
    // the file is already in it. Written in it, the file names no
    // conversation, so the numbers of this run meet none of an earlier one.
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
    auto open = open_.find(conversation);
    if (open == open_.end())
        open = open_.emplace(conversation, TOpen{++lastNumber_, false}).first;
    const std::uint64_t number = open->second.Number;
    platform::AppendDurably(path_, KeptBlockBytes(number, lines), kPrivate);
    endsToSync_ = false;
    conversations_.insert(conversations_.end(), lines.size(), number);
}

void TKeptLines::Fail(TConversation conversation)
{
    auto open = open_.find(conversation);
    if (open == open_.end())
        open = open_.emplace(conversation, TOpen{++lastNumber_, false}).first;
    open->second.Failed = true;
    if (std::find(conversations_.begin(), conversations_.end(), open->second.Number) !=
        conversations_.end())
        failed_.insert(open->second.Number);
}

bool TKeptLines::Failed(TConversation conversation) const
{
    const auto open = open_.find(conversation);
    return open != open_.end() && open->second.Failed;
}

bool TKeptLines::End(TConversation conversation)
{
    const auto open = open_.find(conversation);
    if (open == open_.end())
        return true;
    const TOpen state = open->second;
    open_.erase(open);
    if (state.Failed)
        return false;
    // Lines that an upload took already need no end.
    if (std::find(conversations_.begin(), conversations_.end(), state.Number) ==
        conversations_.end())
        return true;
    try {
        platform::AppendWhole(path_, ConversationEndBytes(state.Number), kPrivate);
    } catch (...) {
        failed_.insert(state.Number);
        throw;
    }
    for (std::uint64_t& of : conversations_)
        if (of == state.Number)
            of = 0;
    endsToSync_ = true;
    return true;
}

void TKeptLines::Sync()
{
    if (!endsToSync_)
        return;
    platform::SyncFile(path_);
    endsToSync_ = false;
}

bool TKeptLines::Sendable(std::size_t index) const
{
    const std::uint64_t of = index < conversations_.size() ? conversations_[index] : 0;
    return of == 0 || failed_.count(of) == 0;
}

void TKeptLines::Replace(const std::vector<std::string>& lines,
                         const std::function<void()>& replaced)
{
    if (lines.size() > conversations_.size())
        throw std::logic_error("more lines than were kept");
    std::vector<std::uint64_t> kept(
        conversations_.end() - static_cast<std::ptrdiff_t>(lines.size()), conversations_.end());
    // Once the new file is in place it is what a restart reads, even when
    // the folder then fails to sync: the kept state follows it, and the
    // failure still goes to the caller.
    bool inPlace = false;
    try {
        platform::ReplaceDurably(path_, KeptFileBytes(lines, kept), kPrivate, [&] {
            inPlace = true;
            if (replaced)
                replaced();
        });
    } catch (...) {
        if (inPlace)
            Adopt(std::move(kept));
        throw;
    }
    Adopt(std::move(kept));
}

void TKeptLines::Adopt(std::vector<std::uint64_t> kept)
{
    conversations_ = std::move(kept);
    endsToSync_ = false;
    for (auto it = failed_.begin(); it != failed_.end();) {
        if (std::find(conversations_.begin(), conversations_.end(), *it) == conversations_.end())
            it = failed_.erase(it);
        else
            ++it;
    }
}
