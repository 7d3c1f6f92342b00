#pragma once

#include "tarvolo/Frame.h"
#include "tarvolo/PluData.h"
#include "tarvolo/PosServerLink.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// A POS server with a fixed article table that records what the port
// threads ask of it. Safe to read from the test thread while ports call it.
class TFakePosServer : public TPosServerLink
{
  public:
    void AddArticle(const TPluData& article);

    void GetPluData(TPluData& article) override;
    // Refused while Full is set, as by a POS server whose queue is full.
    bool AddHistory(const TFrame& frame) override;
    std::atomic<bool> Full{false};
    // A load counts itself; the count is the number of articles added.
    void LoadPluFile() override;
    int32_t GetPluCount() override;
    int LoadCount() const { return Loads.load(); }

    std::vector<std::string> RequestedCodes();
    std::vector<TFrame> History();
    int LookupCount() const { return Lookups.load(); }

    // An article with the given code, type and prices at levels 0 to 4.
    static TPluData Article(const std::string& code, const std::string& description, char type,
                            std::initializer_list<int32_t> prices, int16_t attribute1 = 1,
                            int16_t attribute2 = 0);

  private:
    std::mutex Lock;
    std::map<std::string, TPluData> Table;
    std::vector<std::string> Codes;
    std::vector<TFrame> Sales;
    std::atomic<int> Lookups{0};
    std::atomic<int> Loads{0};
};
