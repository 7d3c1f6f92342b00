#pragma once

#include "common/Threadsafequeue.h"
#include "platform/sync/CriticalSection.h"
#include "tarvolo/FileVen.h"
#include "tarvolo/Frame.h"
#include "tarvolo/PluData.h"
#include "tarvolo/PluLine.h"
#include "tarvolo/PosServerLink.h"
#include "tarvolo/WorkerThread.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace platform {
class TEvent;
}

// The byte-wise order of two article codes up to their first NUL: -1, 0, 1.
int ComparePluCode(const char* a, const char* b);

// One entry of the table's sorted index: the code's 16 bytes as two
// big-endian numbers (their order is the byte-wise order of the codes) and
// where the article stands in the table.
struct TPluKey
{
    uint64_t High;
    uint64_t Low;
    int32_t Index;
};

// Sorts keys by High, then Low, using scratch (room for count keys) and up
// to the given number of threads (1 or 0: this thread only). Keys that are
// equal come out in the same order whatever the number of threads.
void SortPluKeys(TPluKey* keys, TPluKey* scratch, int32_t count, unsigned threads);

// The lowest and the highest byte of each position of the codes of some
// keys, gathered while the keys are made, so that their sort need not read
// them all once more to find it.
class TPluKeyRange
{
  public:
    void Add(const TPluKey& key);
    void Merge(const TPluKeyRange& other);
    bool Empty() const { return Count == 0; }
    const TPluKey& Lowest() const { return Low; }
    const TPluKey& Highest() const { return High; }

  private:
    TPluKey Low{};
    TPluKey High{};
    int64_t Count = 0;
};

// The same with the range of all the keys given.
void SortPluKeys(TPluKey* keys, TPluKey* scratch, int32_t count, unsigned threads,
                 const TPluKeyRange& range);

// The POS server: the article table that the port threads search, and a
// thread that turns the sales they hand over into records of the sales-file
// writer, which it owns.
class TThreadServerPos : public TWorkerThread, public TPosServerLink
{
  public:
    static constexpr int kHistoryQueueCapacity = 1000;
    static constexpr int kPluLineLength = ::kPluLineLength;

    // Allocates the zero-filled table for MaxPlu articles (it keeps at most
    // MaxPlu - 1); a size that memory cannot hold is refused with a box and
    // leaves the table without room. The clock stamps the sales.
    TThreadServerPos(bool CreateSuspended, std::unique_ptr<TThreadFileVen> ThreadFileVen,
                     int32_t MaxPlu, TDateTimeClock clock = DateTimeNow);
    ~TThreadServerPos() override;

    // Port threads.
    void GetPluData(TPluData& article) override;
    bool AddHistory(const TFrame& frame) override;
    // Main thread.
    void LoadPluFile() override;
    int32_t GetPluCount() override;

    // The room the table was given (0 when the size was refused).
    int32_t TableSize() const { return MaxPlu; }
    int32_t QueuedHistory() { return HistoryQueue->GetCount(); }

  protected:
    void Execute() override;

  private:
    struct TFree
    {
        void operator()(void* table) const { std::free(table); }
    };
    using TCodeKey = TPluKey;

    // The table operations; the caller holds PluLock. AddPlu takes the
    // article already filled in the next free slot, when there is room.
    void AddPlu();
    // The key of the article filled in its slot.
    void IndexPlu(int32_t slot);
    void ClearPlu();
    // Range: that of every key in the index.
    void SortPlu(const TPluKeyRange& range);
    bool FindPlu(TPluData& article) const;
    // The sales waiting in the history queue, handed to the writer.
    void RecordHistory();

    int32_t MaxPlu;
    std::unique_ptr<platform::TEvent> hEventHistoryReceived;
    std::unique_ptr<TThreadFileVen> ThreadFileVen;
    std::unique_ptr<TThreadSafeQueue<TFrame>> HistoryQueue;
    platform::TCriticalSection PluLock;
    // The articles in the order of the file, and the index that keeps them
    // sorted by code: sorting moves 24-byte keys, never the articles.
    std::unique_ptr<TPluData[], TFree> PluTable;
    std::unique_ptr<TCodeKey[], TFree> PluIndex;
    // The sort's working room, kept so that a reload takes no new memory.
    std::unique_ptr<TCodeKey[], TFree> PluScratch;
    bool PluSorted = false;
    int32_t PluCount = 0;
    const TDateTimeClock Clock;
};
