/*
 * Keeps beside each received file a record of one fixed-width line, "<order> <stage> <lines>", in
 * a file of the same name ending in .DLV. TRecord rewrites it as the file moves from answered to
 * accepted, sent, failed or delivered. Answered writes the order, Accepted reads it back from
 * disk, and the later stages reuse the order last read or written by the same object. At start
 * SortLeftFiles reads every record in the folder and sorts the files into those to deliver again
 * (by order), partly sent, not sent and done with.
 */
#include "portavo/DeliveryRecord.h"

#include "platform/fs/FileError.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/FileSearch.h"
#include "platform/fs/FileWrite.h"
#include "portavo/ReceivedFile.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>

namespace DeliveryRecord {

namespace {

// The line as earlier versions wrote it too: "<order> <stage> <lines>"
// padded to one width.
constexpr std::array<const char*, 5> kStageNames{"waiting", "accepted", "sent", "failed",
                                                 "delivered"};
// 20 digits of order, a space, 9 characters of stage, a space, 20 digits of lines and the newline:
// 52 bytes.
constexpr std::size_t kWidth = 20 + 1 + 9 + 1 + 20 + 1;

bool EndsWith(const std::string& text, const char* end)
{
    const std::size_t size = std::strlen(end);
    return text.size() >= size && text.compare(text.size() - size, size, end) == 0;
}

} // namespace

std::string PathFor(const std::string& file)
{
    // "FTP1.TMP" gives "FTP1.DLV"; a name without ".TMP" just gets ".DLV" added.
    const std::string base = EndsWith(file, ".TMP") ? file.substr(0, file.size() - 4) : file;
    return base + ".DLV";
}

bool TRecord::Read()
{
    // Reset first, so a failed read leaves order 0, Waiting and no lines.
    order_ = 0;
    stage_ = TStage::Waiting;
    lines_ = 0;
    std::string bytes;
    try {
        if (!platform::ReadFileIfExists(PathFor(file_), bytes))
            return false;
    } catch (...) {
        return false;
    }
    // Any other length, a cut-off write for one, counts as no record.
    if (bytes.size() != kWidth)
        return false;
    // 10 bytes: the 9 of %9s and the terminating NUL.
    char stage[10] = {};
    std::uint64_t order = 0;
    std::size_t lines = 0;
    if (std::sscanf(bytes.c_str(), "%20" SCNu64 " %9s %20zu", &order, stage, &lines) != 3)
        return false;
    const auto found = std::find_if(kStageNames.begin(), kStageNames.end(), [&](const char* name) {
        return std::strcmp(name, stage) == 0;
    });
    if (found == kStageNames.end())
        return false;
    order_ = order;
    // The stage is its place in kStageNames, and Write indexes the table by the stage, so the
    // TStage enumerators must keep this order.
    stage_ = static_cast<TStage>(found - kStageNames.begin());
    lines_ = lines;
    return true;
}

void TRecord::Write(std::uint64_t order, TStage stage, std::size_t lines)
{
    char line[kWidth + 1];
    // Zero padding and %-9s give every line the same 52 bytes; the buffer's extra byte takes
    // snprintf's NUL, which is not written.
    std::snprintf(line, sizeof line, "%020" PRIu64 " %-9s %020zu\n", order,
                  kStageNames[static_cast<std::size_t>(stage)], lines);
    platform::OverwriteStart(PathFor(file_), std::string_view(line, kWidth), 0600);
    // The fields change only after the write returns, so a write that throws leaves them as they
    // were.
    order_ = order;
    stage_ = stage;
    lines_ = lines;
}

void TRecord::Answered(std::uint64_t order)
{
    Write(order, TStage::Waiting, 0);
}

void TRecord::Accepted()
{
    // The answer's record holds the file's place in the line.
    if (!Read())
        throw platform::EFileError("the record of the answer cannot be read");
    // The order is the one on disk; the lines start again at 0.
    Write(order_, TStage::Accepted, 0);
}

void TRecord::Acknowledged(std::size_t lines)
{
    // The order is the one last read or written by this object.
    Write(order_, TStage::Sent, lines);
}

void TRecord::Failed(std::size_t lines)
{
    Write(order_, TStage::Failed, lines);
}

void TRecord::Delivered()
{
    Write(order_, TStage::Delivered, lines_);
}

bool TRecord::RemoveFile()
{
    return platform::DeleteFile(file_);
}

bool TRecord::RemoveRecord()
{
    const std::string path = PathFor(file_);
    // A record already gone counts as removed.
    return !platform::FileExists(path) || platform::DeleteFile(path);
}

TLeftFiles SortLeftFiles(const std::string& folder)
{
    TLeftFiles left;
    std::vector<std::pair<std::uint64_t, std::string>> toDeliver;
    auto forget = [](TRecord& record) {
        // The record goes only once its file has gone, so a file that cannot be removed keeps its
        // record and is sorted again next time.
        if (record.RemoveFile())
            record.RemoveRecord();
    };
    platform::TFileSearch search;
    platform::TSearchRec rec;
    for (bool found = search.FindFirst(folder + "/FTP*.TMP", 0, rec); found;
         found = search.FindNext(rec)) {
        TRecord record(folder + "/" + rec.Name);
        if (!record.Read()) {
            ++left.NotSent;
            continue;
        }
        // Counted from every readable record, those forgotten below included, so no order is given
        // twice.
        left.NextOrder = std::max(left.NextOrder, record.Order() + 1);
        std::size_t lines = 0;
        if (record.Lines() > 0) {
            try {
                lines = ReceivedFile::CountExecutes(record.File());
            } catch (...) {
                ++left.NotSent;
                continue;
            }
        }
        switch (record.Stage()) {
        case TStage::Waiting:
            ++left.NotSent;
            break;
        case TStage::Accepted:
            toDeliver.emplace_back(record.Order(), record.File());
            break;
        case TStage::Sent:
            // Cut by the end of the run or by Tarvolo's going away: the rest
            // closes the receipt.
            if (record.Lines() > 0 && record.Lines() >= lines)
                forget(record);
            else
                toDeliver.emplace_back(record.Order(), record.File());
            break;
        case TStage::Failed:
            // Nothing sent counts as not sent; all sent, forgotten; some sent, reported with its
            // name, the lines sent and the total.
            if (record.Lines() == 0)
                ++left.NotSent;
            else if (record.Lines() >= lines)
                forget(record);
            else
                left.PartlySent.push_back({rec.Name, record.Lines(), lines});
            break;
        case TStage::Delivered:
            forget(record);
            break;
        }
    }
    search.FindClose();
    // A record whose file went: the run ended between the two removals.
    for (bool found = search.FindFirst(folder + "/FTP*.DLV", 0, rec); found;
         found = search.FindNext(rec)) {
        const std::string path = folder + "/" + rec.Name;
        if (!platform::FileExists(path.substr(0, path.size() - 4) + ".TMP"))
            platform::DeleteFile(path);
    }
    search.FindClose();
    // Sorted by order, so the files are delivered again in the order they were answered.
    std::sort(toDeliver.begin(), toDeliver.end());
    for (auto& [order, path] : toDeliver)
        left.ToDeliver.push_back(std::move(path));
    return left;
}

} // namespace DeliveryRecord
