#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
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
    // the next one.
    std::vector<std::string> Load();
    // Adds the lines of one execute of a conversation after those kept; they
    // are on the disk when it returns.
    void Append(TConversation conversation, const std::vector<std::string>& lines);
    // The conversation has ended: its lines stay for an upload after a
    // restart too. Written at once, without waiting for the disk: it
    // outlives the program, and a crash of the system once Sync or a later
    // durable write has followed. Counts as done even when the file cannot
    // say so (then it throws): the next replacement of the file says it.
    void End(TConversation conversation);
    // The ends written since the last durable write are on the disk.
    void Sync();
    // After an upload: the kept lines are these, the newest of those kept
    // (the oldest went up).
    void Replace(const std::vector<std::string>& lines);

  private:
    std::string path_;
    // For each kept line, oldest first: the number of its conversation while
    // that one is open, else 0.
    std::vector<std::uint64_t> conversations_;
    // The open conversations with kept lines, and their numbers.
    std::unordered_map<TConversation, std::uint64_t> open_;
    std::uint64_t lastNumber_ = 0;
    bool endsToSync_ = false;
};
