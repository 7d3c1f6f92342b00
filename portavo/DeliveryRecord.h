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
    // Lines lines of it were acknowledged by Tarvolo.
    Sent,
    // Its delivery failed after Lines lines (Tarvolo was not there, or went
    // away): it is not offered again.
    Failed,
    // Every line acknowledged; only the removal of the file is left.
    Delivered
};

struct TRecord
{
    // The place of the file's answer among all answers, across runs.
    std::uint64_t Order = 0;
    TStage Stage = TStage::Waiting;
    std::size_t Lines = 0;
};

// The record's path for a received file's path.
std::string PathFor(const std::string& file);
// Writes the file's record; throws EFileError when it cannot.
void Write(const std::string& file, const TRecord& record);
// False when the file has no record, or none that reads as one.
bool Read(const std::string& file, TRecord& record);
// Removes the file's record; false when one is there and stays.
bool Remove(const std::string& file);
// The executes (non-blank lines) of a received file; throws when it cannot
// be read.
std::size_t CountLines(const std::string& file);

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
    // Tarvolo's still, none or a part of their lines sent (a part only when
    // the run ended during the delivery), in the order they were answered.
    std::vector<std::string> ToDeliver;
    // Waiting for their client's evidence, refused by an absent Tarvolo
    // before a line went out, or with no record: not sent.
    std::size_t NotSent = 0;
    // Cut when Tarvolo went away: the register may hold an open receipt.
    std::vector<TPartlySent> PartlySent;
    // The first order free for the answers of this run.
    std::uint64_t NextOrder = 1;
};

// Looks at the temporary folder at start: the files delivered whole are
// removed, with their records and the records left without a file.
TLeftFiles SortLeftFiles(const std::string& folder);

} // namespace DeliveryRecord
