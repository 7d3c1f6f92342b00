/*
 * Stands in for the POS server behind the port threads: articles are looked up in a map keyed by
 * code, each requested code and each accepted sale frame is recorded under one mutex, and the test
 * reads copies of them from its own thread while the ports are running.
 */
#include "tests/support/FakePosServer.h"

#include <cstring>

void TFakePosServer::AddArticle(const TPluData& article)
{
    std::lock_guard<std::mutex> guard(Lock);
    // A second article with the same code replaces the first.
    Table[article.Code] = article;
}

void TFakePosServer::GetPluData(TPluData& article)
{
    {
        std::lock_guard<std::mutex> guard(Lock);
        // Every requested code is recorded, including codes missing from the table; for those the
        // article is left as the caller passed it.
        Codes.emplace_back(article.Code);
        const auto found = Table.find(article.Code);
        if (found != Table.end())
            article = found->second;
    }
    ++Lookups;
}

bool TFakePosServer::AddHistory(const TFrame& frame)
{
    // While Full is set the frame is refused and not recorded.
    if (Full)
        return false;
    std::lock_guard<std::mutex> guard(Lock);
    Sales.push_back(frame);
    return true;
}

void TFakePosServer::LoadPluFile()
{
    // Only counts the call; the table itself is unchanged.
    ++Loads;
}

int32_t TFakePosServer::GetPluCount()
{
    std::lock_guard<std::mutex> guard(Lock);
    return static_cast<int32_t>(Table.size());
}

std::vector<std::string> TFakePosServer::RequestedCodes()
{
    std::lock_guard<std::mutex> guard(Lock);
    // Returns a copy, so the caller can inspect it while ports keep calling.
    return Codes;
}

std::vector<TFrame> TFakePosServer::History()
{
    std::lock_guard<std::mutex> guard(Lock);
    return Sales;
}

TPluData TFakePosServer::Article(const std::string& code, const std::string& description, char type,
                                 std::initializer_list<int32_t> prices, int16_t attribute1,
                                 int16_t attribute2)
{
    // The value-initialised struct leaves the last byte of each text field zero, and strncpy
    // copies at most size-1 bytes, so an over-long code is cut but still terminated.
    TPluData article{};
    std::strncpy(article.Code, code.c_str(), sizeof article.Code - 1);
    std::strncpy(article.Description, description.c_str(), sizeof article.Description - 1);
    int level = 0;
    // Only the first five prices are kept; missing levels stay 0.
    for (int32_t price : prices) {
        if (level < 5)
            article.Price[level++] = price;
    }
    article.Type = type;
    article.Attribute1 = attribute1;
    article.Attribute2 = attribute2;
    return article;
}
