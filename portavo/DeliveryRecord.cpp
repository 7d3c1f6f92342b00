#include "portavo/DeliveryRecord.h"

#include "platform/fs/FileOps.h"
#include "platform/fs/FileSearch.h"
#include "platform/fs/FileStream.h"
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

constexpr std::array<const char*, 5> kStageNames{"waiting", "accepted", "sent", "failed",
                                                 "delivered"};
// "<order> <stage> <lines>" padded to one width.
constexpr std::size_t kWidth = 20 + 1 + 9 + 1 + 20 + 1;
constexpr std::size_t kReadBlock = 64 * 1024;

bool EndsWith(const std::string& text, const char* end)
{
    const std::size_t size = std::strlen(end);
    return text.size() >= size && text.compare(text.size() - size, size, end) == 0;
}

} // namespace

std::string PathFor(const std::string& file)
{
    const std::string base = EndsWith(file, ".TMP") ? file.substr(0, file.size() - 4) : file;
    return base + ".DLV";
}

void Write(const std::string& file, const TRecord& record)
{
    char line[kWidth + 1];
    std::snprintf(line, sizeof line, "%020" PRIu64 " %-9s %020zu\n", record.Order,
                  kStageNames[static_cast<std::size_t>(record.Stage)], record.Lines);
    platform::OverwriteStart(PathFor(file), std::string_view(line, kWidth), 0600);
}

bool Read(const std::string& file, TRecord& record)
{
    std::string bytes;
    try {
        if (!platform::ReadFileIfExists(PathFor(file), bytes))
            return false;
    } catch (...) {
        return false;
    }
    if (bytes.size() != kWidth)
        return false;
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
    record = {order, static_cast<TStage>(found - kStageNames.begin()), lines};
    return true;
}

bool Remove(const std::string& file)
{
    const std::string path = PathFor(file);
    return !platform::FileExists(path) || platform::DeleteFile(path);
}

std::size_t CountLines(const std::string& file)
{
    std::size_t count = 0;
    platform::TFileStream stream(file, platform::TFileMode::Read, platform::TFileShare::DenyNone);
    ReceivedFile::TLineSplitter splitter([&count](const std::string&) { ++count; });
    std::string block(kReadBlock, '\0');
    while (!splitter.Ended()) {
        const int64_t read = stream.Read(block.data(), static_cast<int64_t>(block.size()));
        if (read <= 0)
            break;
        splitter.Feed(std::string_view(block.data(), static_cast<std::size_t>(read)));
    }
    splitter.Finish();
    return count;
}

TLeftFiles SortLeftFiles(const std::string& folder)
{
    TLeftFiles left;
    std::vector<std::pair<std::uint64_t, std::string>> toDeliver;
    auto forget = [](const std::string& path) {
        if (platform::DeleteFile(path))
            Remove(path);
    };
    platform::TFileSearch search;
    platform::TSearchRec rec;
    for (bool found = search.FindFirst(folder + "/FTP*.TMP", 0, rec); found;
         found = search.FindNext(rec)) {
        const std::string path = folder + "/" + rec.Name;
        TRecord record;
        if (!Read(path, record)) {
            ++left.NotSent;
            continue;
        }
        left.NextOrder = std::max(left.NextOrder, record.Order + 1);
        std::size_t lines = 0;
        if (record.Lines > 0) {
            try {
                lines = CountLines(path);
            } catch (...) {
                ++left.NotSent;
                continue;
            }
        }
        switch (record.Stage) {
        case TStage::Waiting:
            ++left.NotSent;
            break;
        case TStage::Accepted:
            toDeliver.emplace_back(record.Order, path);
            break;
        case TStage::Sent:
            // Cut by the end of the run: the rest closes the receipt.
            if (record.Lines > 0 && record.Lines >= lines)
                forget(path);
            else
                toDeliver.emplace_back(record.Order, path);
            break;
        case TStage::Failed:
            if (record.Lines == 0)
                ++left.NotSent;
            else if (record.Lines >= lines)
                forget(path);
            else
                left.PartlySent.push_back({rec.Name, record.Lines, lines});
            break;
        case TStage::Delivered:
            forget(path);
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
    std::sort(toDeliver.begin(), toDeliver.end());
    for (auto& [order, path] : toDeliver)
        left.ToDeliver.push_back(std::move(path));
    return left;
}

} // namespace DeliveryRecord
