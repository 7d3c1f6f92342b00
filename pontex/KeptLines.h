#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The lines acknowledged to DDE clients and not uploaded yet, kept in a file
// beside the settings (mode 0600), so that neither a restart nor a crash
// drops a receipt that a client was told is taken. The file also says which
// conversation each line came from and whether that conversation has ended
// (KeptLinesFile.h): a start drops the lines of conversations that had not,
// since their clients saw them fail and send those receipts again. Every
// function that writes throws platform::EFileError when the file cannot be
// read or written.
class TKeptLines
{
  public:
    // The DDE library's handle of a conversation, as a number.
    using TConversation = std::uintptr_t;

    explicit TKeptLines(std::string path) : path_(std::move(path)) {}

    // "Pontex.lines" in the settings folder.
    static std::string DefaultPath();
    const std::string& Path() const { return path_; }

    // The kept lines of the conversations that had ended, none when there is
    // no file. The file is written back in sound form, so that neither an
    // append cut short by a crash nor a dropped line can glue its bytes to
    // the next one; temporary files of rewrites that a death cut short are
    // removed.
    std::vector<std::string> Load();
    // Adds the lines of one execute of a conversation after those kept; they
    // are on the disk when it returns. The conversation has its number
    // before the first write, so that no other takes up what a failed one
    // may have left in the file.
    void Append(TConversation conversation, const std::vector<std::string>& lines);
    // The conversation is given up (an execute of it was not taken): none of
    // its lines goes up, in this run or after a restart, and its end is
    // never written.
    void Fail(TConversation conversation);
    bool Failed(TConversation conversation) const;
    // The conversation has ended. True when its lines go up, also after a
    // restart: its end is written at once, without waiting for the disk (it
    // outlives the program, and a crash of the system once Sync or a later
    // durable write has followed). False for a conversation given up. An
    // end that cannot be written gives the conversation up and throws.
    bool End(TConversation conversation);
    // The ends written since the last durable write are on the disk.
    void Sync();
    // Whether the kept line at index (oldest first) may go up: false for
    // the lines of a conversation given up.
    bool Sendable(std::size_t index) const;
    bool AnyFailed() const { return !failed_.empty(); }
    // After an upload: the kept lines are these, the newest of those kept
    // (the oldest went up). replaced runs as soon as the new file has taken
    // the old one's place, before the folder is synced; a failure after it
    // (the folder not synced) still throws, with the kept state already
    // that of the new file.
    void Replace(const std::vector<std::string>& lines, const std::function<void()>& replaced = {});

  private:
    void Adopt(std::vector<std::uint64_t> kept);
    struct TOpen
    {
        std::uint64_t Number = 0;
        bool Failed = false;
    };

    std::string path_;
    // For each kept line, oldest first: the number of its conversation while
    // that one is open or was given up, else 0.
    std::vector<std::uint64_t> conversations_;
    // The open conversations that kept a line or were given up.
    std::unordered_map<TConversation, TOpen> open_;
    // The numbers of the conversations given up whose lines are still kept.
    std::unordered_set<std::uint64_t> failed_;
    std::uint64_t lastNumber_ = 0;
    bool endsToSync_ = false;
};
