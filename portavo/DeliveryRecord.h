#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How far a received file has come on its way to Tarvolo, kept beside it
// in the temporary directory ("FTP1A.TMP" has "FTP1A.DLV") as one line of
// fixed width, so that each update overwrites the whole line in one write:
// a process death leaves the line before it or the one after. It is not
// synced; a machine that loses power may lose it, and the file is then
// named at the next start as one with no record is.
namespace DeliveryRecord {

enum class TStage
{
    // Answered "226"; its client has not yet shown that it read the reply.
    Waiting,
    // Its client read the reply: the file is Tarvolo's to receive.
    Accepted,
    // Lines lines of it were acknowledged by Tarvolo; the rest follow,
    // also after a stop or a death, and while Tarvolo is away they wait.
    Sent,
    // Its delivery failed after Lines lines for a reason that a new try
    // would not mend (the file cannot be read): it is not offered again.
    // Earlier versions wrote it also when Tarvolo was not there.
    Failed,
    // Every line acknowledged; only the removal of the file is left.
    Delivered
};

// The record's path for a received file's path.
std::string PathFor(const std::string& file);

// The record of one received file: its stages, each written before the
// step it vouches for is taken, in this order: Answered (before the
// "226"), Accepted (once its client's evidence is in), Acknowledged after
// each line Tarvolo took, Failed or Delivered at the end. A write that
// fails throws EFileError and leaves the record as it stood.
class TRecord
{
  public:
    explicit TRecord(std::string file) : file_(std::move(file)) {}

    // Reads the record on disk; false when there is none, or none that
    // reads as one (the record then stands at Waiting, order 0, no line).
    bool Read();

    const std::string& File() const { return file_; }
    // The place of the file's answer among all answers, across runs.
    std::uint64_t Order() const { return order_; }
    TStage Stage() const { return stage_; }
    std::size_t Lines() const { return lines_; }
    // The lines Tarvolo has taken already: where a delivery goes on.
    std::size_t Taken() const { return stage_ == TStage::Sent ? lines_ : 0; }

    void Answered(std::uint64_t order);
    // Keeps the order of the answer written on disk.
    void Accepted();
    void Acknowledged(std::size_t lines);
    void Failed(std::size_t lines);
    void Delivered();

    // The received file goes first, then its record (a record without its
    // file is removed at the next start). False, errno set, when one stays.
    bool RemoveFile();
    bool RemoveRecord();

  private:
    void Write(std::uint64_t order, TStage stage, std::size_t lines);

    std::string file_;
    std::uint64_t order_ = 0;
    TStage stage_ = TStage::Waiting;
    std::size_t lines_ = 0;
};

// A file left by an earlier run that the operator is told of.
struct TPartlySent
{
    std::string Name;
    std::size_t Sent = 0;
    std::size_t Lines = 0;
};

// The received files an earlier run left, sorted by what becomes of them.
struct TLeftFiles
{
    // Tarvolo's still, none or a part of their lines sent, in the order
    // they were answered.
    std::vector<std::string> ToDeliver;
    // Waiting for their client's evidence, refused by an absent Tarvolo
    // before a line went out (earlier versions), or with no record: not
    // sent.
    std::size_t NotSent = 0;
    // Given up after some lines: the register may hold an open receipt.
    std::vector<TPartlySent> PartlySent;
    // The first order free for the answers of this run.
    std::uint64_t NextOrder = 1;
};

// Looks at the temporary folder at start: the files delivered whole are
// removed, with their records and the records left without a file.
TLeftFiles SortLeftFiles(const std::string& folder);

} // namespace DeliveryRecord
