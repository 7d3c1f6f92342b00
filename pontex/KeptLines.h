#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

// The lines acknowledged to DDE clients and not uploaded yet, kept in a file
// beside the settings (mode 0600), so that neither a restart nor a crash
// drops a receipt that a client was told is taken. The lines of a
// conversation wait until it has ended; then they join the lines to send,
// together and after those of the conversations that ended before it, so
// that a receipt goes up whole and on its own, whatever other conversations
// send meanwhile. The file also says which conversation each line came from
// and whether that conversation has ended (KeptLinesFile.h): a start drops
// the lines of conversations that had not, since their clients saw them
// fail and send those receipts again. Every function that writes throws
// platform::EFileError when the file cannot be read or written.
class TKeptLines
{
  public:
    // The DDE library's handle of a conversation, as a number.
    using TConversation = std::uintptr_t;

    explicit TKeptLines(std::string path) : path_(std::move(path)) {}

    // "Pontex.lines" in the settings folder.
    static std::string DefaultPath();
    const std::string& Path() const { return path_; }

    // Takes the kept lines of the conversations that had ended as the first
    // to send, none when there is no file; returns them. The file is written
    // back in sound form, so that neither an append cut short by a crash
    // nor a dropped line can glue its bytes to the next one; temporary files
    // of rewrites that a death cut short are removed.
    const std::vector<std::string>& Load();
    // Adds the lines of one execute of a conversation after those it kept;
    // they are on the disk when it returns. The conversation has its number
    // before the first write, so that no other takes up what a failed one
    // may have left in the file.
    void Append(TConversation conversation, const std::vector<std::string>& lines);
    // The conversation is given up (an execute of it was not taken): none of
    // its lines goes up, in this run or after a restart, and its end is
    // never written.
    void Fail(TConversation conversation);
    bool Failed(TConversation conversation) const;
    // An execute of the conversation was answered busy. Until a later one
    // is taken, its receipt lacks that execute's lines: a conversation that
    // ends so is given up, as one that failed.
    void NoteBusy(TConversation conversation);
    // The conversation has ended. True when its lines go up, also after a
    // restart: its end is written at once, without waiting for the disk (it
    // outlives the program, and a crash of the system once Sync or a later
    // durable write has followed), and its lines join those to send. False
    // for a conversation given up, or one whose last execute was answered
    // busy and not taken since. An end that cannot be written gives the
    // conversation up and throws.
    bool End(TConversation conversation);
    // The ends written since the last durable write are on the disk.
    void Sync();

    // The lines of the next upload: those of the conversations that have
    // ended, each conversation's together and in their order, conversations
    // in the order they ended.
    const std::vector<std::string>& ToSend() const { return toSend_; }
    // The bytes of the lines in the upload file's form.
    static std::size_t BytesOf(const std::vector<std::string>& lines);
    // The bytes, in the upload file's form, of every line the file holds:
    // those kept, and those of conversations given up until a rewrite leaves
    // them out, so that the bound on them holds for the file as well.
    std::size_t WaitingBytes() const { return waitingBytes_; }
    // After an upload of the first count lines to send: they are kept no
    // more. ready runs once the new file is written and on the disk, just
    // before it takes the old one's place. Throws while the old file stays
    // (the lines are still kept then, even when ready has run). Once the new
    // file has taken the old one's place it is what a restart reads, so the
    // lines are gone even when the folder then fails to sync: that failure
    // is returned as its text ("" when none).
    std::string Drop(std::size_t count, const std::function<void()>& ready);

  private:
    struct TOpen
    {
        std::uint64_t Number = 0;
        bool Failed = false;
        bool Busy = false;
        std::vector<std::string> Lines;
    };
    // The file after a drop: the lines still to send, then the lines of
    // each open conversation under its number.
    std::string FileBytesAfter(std::size_t dropped) const;

    std::string path_;
    std::vector<std::string> toSend_;
    // The open conversations that kept a line or were given up.
    std::unordered_map<TConversation, TOpen> open_;
    std::uint64_t lastNumber_ = 0;
    std::size_t waitingBytes_ = 0;
    bool endsToSync_ = false;
};
