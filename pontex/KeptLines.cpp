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

std::size_t TKeptLines::BytesOf(const std::vector<std::string>& lines)
{
    std::size_t bytes = 0;
    for (const std::string& line : lines)
        bytes += line.size() + 2;
    return bytes;
}

const std::vector<std::string>& TKeptLines::Load()
{
    toSend_.clear();
    open_.clear();
    waitingBytes_ = 0;
    endsToSync_ = false;
    platform::RemoveReplacementLeftovers(path_);
    std::string bytes;
    if (!platform::ReadFileIfExists(path_, bytes))
        return toSend_;
    TKeptFile file = ReadKeptFile(bytes);
    // The sound form holds the kept records only, in the order they go up,
    // so it differs unless the file is already in it. Written in it, the
    // file names no conversation, so the numbers of this run meet none of an
    // earlier one.
    const std::string sound = UploadFileBytes(file.Lines, file.Lines.size());
    if (sound != bytes)
        platform::ReplaceDurably(path_, sound, kPrivate);
    toSend_ = std::move(file.Lines);
    waitingBytes_ = BytesOf(toSend_);
    return toSend_;
}

void TKeptLines::Append(TConversation conversation, const std::vector<std::string>& lines)
{
    if (lines.empty())
        return;
    auto open = open_.find(conversation);
    if (open == open_.end())
        open = open_.emplace(conversation, TOpen{++lastNumber_, false, false, {}}).first;
    platform::AppendDurably(path_, KeptBlockBytes(open->second.Number, lines), kPrivate);
    endsToSync_ = false;
    open->second.Lines.insert(open->second.Lines.end(), lines.begin(), lines.end());
    open->second.Busy = false;
    waitingBytes_ += BytesOf(lines);
}

void TKeptLines::Fail(TConversation conversation)
{
    auto open = open_.find(conversation);
    if (open == open_.end())
        open = open_.emplace(conversation, TOpen{++lastNumber_, false, false, {}}).first;
    open->second.Failed = true;
    // Its lines stay in the file without an end, which a start drops, and
    // under the bound, until a rewrite leaves them out.
    open->second.Lines.clear();
}

void TKeptLines::NoteBusy(TConversation conversation)
{
    auto open = open_.find(conversation);
    if (open == open_.end())
        open = open_.emplace(conversation, TOpen{++lastNumber_, false, false, {}}).first;
    open->second.Busy = true;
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
    // A receipt cut short by a busy execute goes nowhere: its lines stay in
    // the file without an end, which a start drops, and under the bound
    // until a rewrite leaves them out.
    if (open->second.Failed || open->second.Busy) {
        open_.erase(open);
        return false;
    }
    try {
        platform::AppendWhole(path_, ConversationEndBytes(open->second.Number), kPrivate);
    } catch (...) {
        open_.erase(open);
        throw;
    }
    std::vector<std::string>& lines = open->second.Lines;
    toSend_.insert(toSend_.end(), std::make_move_iterator(lines.begin()),
                   std::make_move_iterator(lines.end()));
    open_.erase(open);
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

std::string TKeptLines::FileBytesAfter(std::size_t dropped) const
{
    std::string bytes;
    for (std::size_t i = dropped; i < toSend_.size(); ++i) {
        bytes += toSend_[i];
        bytes += "\r\n";
    }
    // The open conversations in the order of their numbers, so that the
    // file reads the same whatever the order of the table.
    std::vector<const TOpen*> open;
    for (const auto& [conversation, state] : open_)
        if (!state.Lines.empty())
            open.push_back(&state);
    std::sort(open.begin(), open.end(),
              [](const TOpen* a, const TOpen* b) { return a->Number < b->Number; });
    for (const TOpen* state : open)
        bytes += KeptBlockBytes(state->Number, state->Lines);
    return bytes;
}

std::string TKeptLines::Drop(std::size_t count, const std::function<void()>& ready)
{
    if (count > toSend_.size())
        throw std::logic_error("more lines than were kept");
    // The state follows the file from the moment the new one is in place;
    // the lines of conversations given up are no longer in it.
    const auto adopt = [this, count] {
        toSend_.erase(toSend_.begin(), toSend_.begin() + static_cast<std::ptrdiff_t>(count));
        waitingBytes_ = BytesOf(toSend_);
        for (const auto& [conversation, state] : open_)
            waitingBytes_ += BytesOf(state.Lines);
        endsToSync_ = false;
    };
    bool inPlace = false;
    try {
        platform::ReplaceDurably(path_, FileBytesAfter(count), kPrivate, ready, [&] {
            inPlace = true;
            adopt();
        });
    } catch (const std::exception& error) {
        if (!inPlace)
            throw;
        return error.what();
    }
    return std::string();
}
