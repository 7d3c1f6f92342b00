#include "tarvolo/ServerPos.h"

#include "platform/sync/Event.h"
#include "platform/sync/Wait.h"
#include "platform/thread/Thread.h"
#include "platform/ui/Application.h"
#include "platform/ui/MessageBox.h"
#include "tarvolo/DecimalText.h"
#include "tarvolo/ProgramState.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Ranges of fewer keys are sorted by comparison.
constexpr int32_t kSmallSort = 256;
// Fewer keys are sorted on one thread.
constexpr int32_t kParallelSort = 1 << 16;

uint64_t BigEndian(const char* bytes)
{
    uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
    if constexpr (std::endian::native == std::endian::little)
        value = __builtin_bswap64(value);
    return value;
}

template <typename Key> uint8_t KeyByte(const Key& key, int position)
{
    const uint64_t half = position < 8 ? key.High : key.Low;
    return static_cast<uint8_t>(half >> (56 - 8 * (position % 8)));
}

struct TKeyBefore
{
    template <typename Key> bool operator()(const Key& a, const Key& b) const
    {
        return a.High != b.High ? a.High < b.High : a.Low < b.Low;
    }
};

// One step of a sort of keys by their bytes from the given position on,
// most significant first: a byte (two bytes while many keys are left)
// spreads the keys over buckets, and each bucket of more than one key is
// handed to next() to be sorted from the following position; a position in
// which they all agree is passed over, and a small range is sorted here by
// comparison. Codes are short texts, mostly digits behind a shared
// beginning, where a comparison sort of a million keys costs several times
// more.
template <typename Key, typename Next>
void RadixStep(Key* keys, Key* scratch, int32_t count, int position, Next&& next)
{
    constexpr int32_t kWide = 1 << 16;
    for (; position < 16 && count >= kSmallSort; ++position) {
        const bool wide = count >= kWide && position + 1 < 16;
        const auto digit = [&](const Key& key) -> uint32_t {
            return wide ? static_cast<uint32_t>(KeyByte(key, position)) << 8 |
                              KeyByte(key, position + 1)
                        : KeyByte(key, position);
        };
        const size_t buckets = wide ? kWide : 256;
        std::vector<int32_t> starts(buckets + 1, 0);
        for (int32_t i = 0; i < count; ++i)
            ++starts[digit(keys[i]) + 1];
        if (*std::max_element(starts.begin() + 1, starts.end()) == count) {
            if (wide)
                ++position;
            continue;
        }
        for (size_t bucket = 1; bucket <= buckets; ++bucket)
            starts[bucket] += starts[bucket - 1];
        std::vector<int32_t> fill(starts.begin(), starts.end() - 1);
        for (int32_t i = 0; i < count; ++i)
            scratch[fill[digit(keys[i])]++] = keys[i];
        std::copy(scratch, scratch + count, keys);
        for (size_t bucket = 0; bucket < buckets; ++bucket)
            if (starts[bucket + 1] - starts[bucket] > 1)
                next(starts[bucket], starts[bucket + 1] - starts[bucket],
                     position + (wide ? 2 : 1));
        return;
    }
    // Keys equal in every byte need no order among themselves.
    if (position < 16)
        std::sort(keys, keys + count, TKeyBefore());
}

template <typename Key> void RadixSort(Key* keys, Key* scratch, int32_t count, int position)
{
    RadixStep(keys, scratch, count, position, [&](int32_t first, int32_t size, int from) {
        RadixSort(keys + first, scratch + first, size, from);
    });
}

// Runs work() on this thread and on up to threads - 1 more, and returns when
// all are done. work() takes its pieces from a shared counter, so the pieces
// of a thread that could not be started are done by the others.
template <typename Work> void RunOnThreads(unsigned threads, const Work& work)
{
    std::vector<std::thread> helpers;
    if (threads > 1)
        helpers.reserve(threads - 1);
    for (unsigned t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (std::thread& helper : helpers)
        helper.join();
}

// Helper threads, started once, that work through one batch after another
// while the caller goes on with its own work: Start() hands a batch to every
// helper (each takes its pieces of it from a shared counter, as for
// RunOnThreads), Finish() waits until all are done with it. Without helpers
// (one core, or no thread could be started) Start() does the batch at once.
class TBatchHelpers
{
  public:
    explicit TBatchHelpers(unsigned count)
    {
        for (unsigned t = 0; t < count; ++t) {
            try {
                Threads.emplace_back([this] { Serve(); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    TBatchHelpers(const TBatchHelpers&) = delete;
    TBatchHelpers& operator=(const TBatchHelpers&) = delete;

    ~TBatchHelpers()
    {
        Finish();
        {
            std::lock_guard<std::mutex> lock(Mutex);
            Stopping = true;
        }
        Handed.notify_all();
        for (std::thread& thread : Threads)
            thread.join();
    }

    void Start(std::function<void()> batch)
    {
        Finish();
        if (Threads.empty()) {
            batch();
            return;
        }
        {
            std::lock_guard<std::mutex> lock(Mutex);
            Batch = std::move(batch);
            Busy = Threads.size();
            ++Generation;
        }
        Handed.notify_all();
    }

    void Finish()
    {
        std::unique_lock<std::mutex> lock(Mutex);
        Done.wait(lock, [this] { return Busy == 0; });
    }

  private:
    void Serve()
    {
        uint64_t served = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(Mutex);
                Handed.wait(lock, [&] { return Stopping || Generation != served; });
                if (Stopping)
                    return;
                served = Generation;
            }
            // Batch stays as it is until every helper is done with it.
            Batch();
            std::lock_guard<std::mutex> lock(Mutex);
            if (--Busy == 0)
                Done.notify_all();
        }
    }

    std::mutex Mutex;
    std::condition_variable Handed;
    std::condition_variable Done;
    std::function<void()> Batch;
    uint64_t Generation = 0;
    size_t Busy = 0;
    bool Stopping = false;
    std::vector<std::thread> Threads;
};

// The first byte position in which the keys differ (16 when they are all
// equal): the shared beginning of the codes is passed over at once.
template <typename Key> int FirstVaryingByte(const Key* keys, int32_t count)
{
    uint64_t high = 0;
    uint64_t low = 0;
    for (int32_t i = 1; i < count; ++i) {
        high |= keys[i].High ^ keys[0].High;
        low |= keys[i].Low ^ keys[0].Low;
    }
    if (high != 0)
        return std::countl_zero(high) / 8;
    if (low != 0)
        return 8 + std::countl_zero(low) / 8;
    return 16;
}

// A key packed for the sort: the bytes of its code that vary from key to
// key, each less the lowest value its position takes, in as many bits as
// that position needs, in the order of the code; and the key's place.
// Twelve bytes, so that the two arrays of the sort fit in the room of the
// keys it sorts.
struct [[gnu::packed]] TPackedKey
{
    uint64_t Code;
    int32_t Index;
};
static_assert(2 * sizeof(TPackedKey) <= sizeof(TPluKey) && 2 * sizeof(uint64_t) <= sizeof(TPluKey));

// How codes are packed: for each position that varies, its lowest byte,
// its bits and where they stand; the bytes of the positions that do not
// vary.
struct TPacking
{
    struct TPosition
    {
        int Position;
        uint8_t Lowest;
        int Width;
        int Shift;
    };
    std::array<TPosition, 16> Varying{};
    int Count = 0;
    int Bits = 0;
    uint64_t High = 0;
    uint64_t Low = 0;

    uint64_t Pack(const TPluKey& key) const
    {
        uint64_t code = 0;
        for (int i = 0; i < Count; ++i)
            code |= uint64_t{static_cast<uint8_t>(KeyByte(key, Varying[i].Position) -
                                                  Varying[i].Lowest)}
                    << Varying[i].Shift;
        return code;
    }
    void Unpack(uint64_t code, TPluKey& key) const
    {
        key.High = High;
        key.Low = Low;
        for (int i = 0; i < Count; ++i) {
            const TPosition& at = Varying[i];
            const uint64_t byte = (code >> at.Shift & ((uint64_t{1} << at.Width) - 1)) + at.Lowest;
            (at.Position < 8 ? key.High : key.Low) |= byte << (56 - 8 * (at.Position % 8));
        }
    }
};

using TLanes = uint8_t __attribute__((vector_size(16)));

// The lowest and highest byte of each position over the keys, as two keys.
void ByteRange(const TPluKey* keys, int32_t count, TPluKey& lowest, TPluKey& highest)
{
    TLanes low;
    TLanes high;
    std::memcpy(&low, &keys[0], sizeof low);
    high = low;
    for (int32_t i = 1; i < count; ++i) {
        TLanes lanes;
        std::memcpy(&lanes, &keys[i], sizeof lanes);
        low = lanes < low ? lanes : low;
        high = lanes > high ? lanes : high;
    }
    std::memcpy(&lowest, &low, sizeof low);
    std::memcpy(&highest, &high, sizeof high);
}

// False when the varying bytes need more than 64 bits.
bool MakePacking(const TPluKey& lowest, const TPluKey& highest, TPacking& packing)
{
    int bits = 0;
    for (int position = 0; position < 16; ++position)
        bits += std::bit_width(
            static_cast<unsigned>(KeyByte(highest, position) - KeyByte(lowest, position)));
    if (bits > 64)
        return false;
    packing.Bits = bits;
    int shift = bits;
    for (int position = 0; position < 16; ++position) {
        const uint8_t low = KeyByte(lowest, position);
        const int width = std::bit_width(static_cast<unsigned>(KeyByte(highest, position) - low));
        if (width == 0) {
            (position < 8 ? packing.High : packing.Low) |= uint64_t{low}
                                                           << (56 - 8 * (position % 8));
            continue;
        }
        shift -= width;
        packing.Varying[packing.Count++] = {position, low, width, shift};
    }
    return true;
}

// A code of at most 32 bits and its place in one number, or a longer code
// beside its place.
struct TShortEntry
{
    using Type = uint64_t;
    static Type Make(uint64_t code, int32_t index)
    {
        return code << 32 | static_cast<uint32_t>(index);
    }
    static uint64_t Code(Type entry) { return entry >> 32; }
    static int32_t Index(Type entry) { return static_cast<int32_t>(static_cast<uint32_t>(entry)); }
};
struct TLongEntry
{
    using Type = TPackedKey;
    static Type Make(uint64_t code, int32_t index) { return {code, index}; }
    static uint64_t Code(const Type& entry) { return entry.Code; }
    static int32_t Index(const Type& entry) { return entry.Index; }
};

// Sorts the entries of one range by the lowest bits of their codes, least
// significant digit first (stable), with other as room of the same size;
// returns where the sorted entries stand (entries or other).
template <typename Entry>
typename Entry::Type* SortLowBits(typename Entry::Type* entries, typename Entry::Type* other,
                                  int32_t count, int bits, std::vector<uint32_t>& counts)
{
    if (count < 32) {
        // Insertion: an entry passes only those with a larger code.
        const uint64_t low = bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
        for (int32_t i = 1; i < count; ++i) {
            const auto entry = entries[i];
            const uint64_t code = Entry::Code(entry) & low;
            int32_t j = i;
            for (; j > 0 && (Entry::Code(entries[j - 1]) & low) > code; --j)
                entries[j] = entries[j - 1];
            entries[j] = entry;
        }
        return entries;
    }
    const int passes = (bits + 10) / 11;
    const int digitBits = passes > 0 ? (bits + passes - 1) / passes : 0;
    const size_t digits = size_t{1} << digitBits;
    const uint64_t mask = digits - 1;
    for (int pass = 0; pass < passes; ++pass) {
        const int shift = pass * digitBits;
        counts.assign(digits + 1, 0);
        for (int32_t i = 0; i < count; ++i)
            ++counts[(Entry::Code(entries[i]) >> shift & mask) + 1];
        if (*std::max_element(counts.begin(), counts.end()) == static_cast<uint32_t>(count))
            continue;
        for (size_t digit = 1; digit < digits; ++digit)
            counts[digit] += counts[digit - 1];
        for (int32_t i = 0; i < count; ++i)
            other[counts[Entry::Code(entries[i]) >> shift & mask]++] = entries[i];
        std::swap(entries, other);
    }
    return entries;
}

// Sorts the packed codes: their top bits (at most 8) spread them over
// buckets, counted and moved by up to the given number of threads, each
// thread its own share, so that equal codes keep their order; then each
// bucket, small enough for the cache, is sorted by the rest of its bits and
// unpacked by whichever thread takes it.
template <typename Entry>
void SortPacked(TPluKey* keys, TPluKey* room, int32_t count, const TPacking& packing,
                unsigned threads)
{
    using TEntry = typename Entry::Type;
    threads = std::clamp<unsigned>(threads, 1, static_cast<unsigned>(count / kParallelSort + 1));
    const int restBits = std::max(0, packing.Bits - 8);
    const size_t buckets = size_t{1} << (packing.Bits - restBits);
    TEntry* const spread = reinterpret_cast<TEntry*>(room);
    TEntry* const other = spread + count;
    const auto first = [&](unsigned share) {
        return static_cast<int32_t>(int64_t{count} * share / threads);
    };
    const auto eachShare = [&](const auto& step) {
        std::atomic<unsigned> taken{0};
        RunOnThreads(threads, [&] {
            for (unsigned share; (share = taken.fetch_add(1)) < threads;)
                step(share, first(share), first(share + 1));
        });
    };
    // The packed entries go to other, the spread ones to their buckets.
    std::vector<uint32_t> places(threads * buckets);
    eachShare([&](unsigned share, int32_t begin, int32_t end) {
        uint32_t* counts = places.data() + share * buckets;
        for (int32_t i = begin; i < end; ++i) {
            const uint64_t code = packing.Pack(keys[i]);
            other[i] = Entry::Make(code, keys[i].Index);
            ++counts[code >> restBits];
        }
    });
    std::vector<uint32_t> starts(buckets + 1);
    uint32_t next = 0;
    for (size_t bucket = 0; bucket < buckets; ++bucket) {
        starts[bucket] = next;
        for (unsigned share = 0; share < threads; ++share) {
            uint32_t& place = places[share * buckets + bucket];
            const uint32_t counted = place;
            place = next;
            next += counted;
        }
    }
    starts[buckets] = next;
    eachShare([&](unsigned share, int32_t begin, int32_t end) {
        uint32_t* place = places.data() + share * buckets;
        for (int32_t i = begin; i < end; ++i)
            spread[place[Entry::Code(other[i]) >> restBits]++] = other[i];
    });
    std::atomic<size_t> taken{0};
    RunOnThreads(threads, [&] {
        std::vector<uint32_t> counts;
        for (size_t bucket; (bucket = taken.fetch_add(1)) < buckets;) {
            const int32_t begin = static_cast<int32_t>(starts[bucket]);
            const int32_t size = static_cast<int32_t>(starts[bucket + 1]) - begin;
            if (size == 0)
                continue;
            const TEntry* sorted =
                SortLowBits<Entry>(spread + begin, other + begin, size, restBits, counts);
            for (int32_t i = 0; i < size; ++i) {
                packing.Unpack(Entry::Code(sorted[i]), keys[begin + i]);
                keys[begin + i].Index = Entry::Index(sorted[i]);
            }
        }
    });
}

// The processors the program may use, not all the machine has: more
// threads than those only wait for each other.
unsigned WorkerThreads()
{
    return platform::UsableProcessors();
}

// Large pieces, so that the helpers that parse their lines are handed work
// a few dozen times a load only; two of them are in use at a time.
constexpr size_t kReadChunk = 4 << 20;
// Lines parsed by one helper at a time.
constexpr int32_t kLineBlock = 2048;
// Only the first columns of a line hold an article; a longer line is kept up
// to here (and so loaded like any other), its tail read and ignored.
constexpr size_t kKeptLine = 1024;

} // namespace

void TPluKeyRange::Add(const TPluKey& key)
{
    TLanes lanes;
    std::memcpy(&lanes, &key, sizeof lanes);
    TLanes low = lanes;
    TLanes high = lanes;
    if (Count > 0) {
        std::memcpy(&low, &Low, sizeof low);
        std::memcpy(&high, &High, sizeof high);
        low = lanes < low ? lanes : low;
        high = lanes > high ? lanes : high;
    }
    std::memcpy(&Low, &low, sizeof low);
    std::memcpy(&High, &high, sizeof high);
    ++Count;
}

void TPluKeyRange::Merge(const TPluKeyRange& other)
{
    if (other.Count == 0)
        return;
    const int64_t count = Count + other.Count;
    Add(other.Low);
    Add(other.High);
    Count = count;
}

void SortPluKeys(TPluKey* keys, TPluKey* scratch, int32_t count, unsigned threads)
{
    if (count < 2)
        return;
    TPluKeyRange range;
    TPluKey lowest;
    TPluKey highest;
    ByteRange(keys, count, lowest, highest);
    range.Add(lowest);
    range.Add(highest);
    SortPluKeys(keys, scratch, count, threads, range);
}

void SortPluKeys(TPluKey* keys, TPluKey* scratch, int32_t count, unsigned threads,
                 const TPluKeyRange& range)
{
    if (count < 2)
        return;
    // Codes are mostly digits behind a shared beginning: their varying
    // bytes pack into one number, which a few passes sort. Other codes go
    // through the sort of their bytes.
    TPacking packing;
    if (count >= kSmallSort && !range.Empty() &&
        MakePacking(range.Lowest(), range.Highest(), packing)) {
        if (packing.Bits <= 32)
            SortPacked<TShortEntry>(keys, scratch, count, packing, threads);
        else
            SortPacked<TLongEntry>(keys, scratch, count, packing, threads);
        return;
    }
    const int position = FirstVaryingByte(keys, count);
    if (threads <= 1 || count < kParallelSort) {
        RadixSort(keys, scratch, count, position);
        return;
    }
    // The largest range is taken one step further until no range is much
    // more than one thread's share; the ranges are disjoint, and each is then
    // sorted by one thread exactly as the whole sort would sort it. Each such
    // step runs on this thread alone, so the shares are not made finer.
    struct TRange
    {
        int32_t First;
        int32_t Count;
        int Position;
        bool operator<(const TRange& other) const { return Count < other.Count; }
    };
    const int32_t share = std::max<int32_t>(
        static_cast<int32_t>(3 * static_cast<int64_t>(count) / (2 * int64_t{threads})), kSmallSort);
    std::vector<TRange> ranges{{0, count, position}};
    while (ranges.front().Count > share) {
        std::pop_heap(ranges.begin(), ranges.end());
        const TRange largest = ranges.back();
        ranges.pop_back();
        RadixStep(keys + largest.First, scratch + largest.First, largest.Count, largest.Position,
                  [&](int32_t first, int32_t size, int from) {
                      ranges.push_back({largest.First + first, size, from});
                      std::push_heap(ranges.begin(), ranges.end());
                  });
        if (ranges.empty())
            return;
    }
    std::sort_heap(ranges.begin(), ranges.end());
    std::atomic<size_t> taken{0};
    RunOnThreads(threads, [&] {
        // Largest first, so that no thread is left with a large one at the end.
        for (size_t i; (i = taken.fetch_add(1)) < ranges.size();) {
            const TRange& range = ranges[ranges.size() - 1 - i];
            RadixSort(keys + range.First, scratch + range.First, range.Count, range.Position);
        }
    });
}

int ComparePluCode(const char* a, const char* b)
{
    for (int i = 0;; ++i) {
        const auto x = static_cast<uint8_t>(a[i]);
        const auto y = static_cast<uint8_t>(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
        if (x == 0)
            return 0;
    }
}

TThreadServerPos::TThreadServerPos(bool CreateSuspended,
                                   std::unique_ptr<TThreadFileVen> ThreadFileVen, int32_t MaxPlu,
                                   TDateTimeClock clock)
    : TWorkerThread(true), MaxPlu(MaxPlu > 0 ? MaxPlu : 0), ThreadFileVen(std::move(ThreadFileVen)),
      Clock(clock ? std::move(clock) : DateTimeNow)
{
    const std::string caption = platform::ApplicationTitle() + " - TThreadServerPos";
    try {
        hEventRequestToTerminate =
            std::make_unique<platform::TEvent>(platform::TEvent::ResetMode::Manual);
    } catch (const std::exception&) {
        platform::MessageBox("Errore nella creazione di hEventRequestToTerminate", caption,
                             platform::MsgIcon::Error);
    }
    try {
        hEventHistoryReceived =
            std::make_unique<platform::TEvent>(platform::TEvent::ResetMode::Auto);
    } catch (const std::exception&) {
        platform::MessageBox("Errore nella creazione di hEventHistoryReceived", caption,
                             platform::MsgIcon::Error);
    }
    HistoryQueue = std::make_unique<TThreadSafeQueue<TFrame>>(kHistoryQueueCapacity);
    if (this->MaxPlu > 0) {
        // Zero pages from the system: room that is never filled costs no
        // memory, and a size beyond what memory holds is refused here.
        PluTable.reset(static_cast<TPluData*>(
            std::calloc(static_cast<size_t>(this->MaxPlu), sizeof(TPluData))));
        PluIndex.reset(static_cast<TCodeKey*>(
            std::calloc(static_cast<size_t>(this->MaxPlu), sizeof(TCodeKey))));
        PluScratch.reset(static_cast<TCodeKey*>(
            std::calloc(static_cast<size_t>(this->MaxPlu), sizeof(TCodeKey))));
        if (!PluTable || !PluIndex || !PluScratch) {
            PluTable.reset();
            PluIndex.reset();
            PluScratch.reset();
            char text[200];
            std::snprintf(text, sizeof text,
                          "Memoria insufficiente per %li articoli (MaxPlu).\n"
                          "Il server POS non avr\xE0 articoli disponibili.",
                          static_cast<long>(this->MaxPlu));
            platform::MessageBox(text, caption, platform::MsgIcon::Error);
            this->MaxPlu = 0;
        }
    }
    PluCount = 0;
    PluSorted = false;
    ThreadStatus_ = Created;
    if (CreateSuspended)
        Resume();
}

TThreadServerPos::~TThreadServerPos()
{
    if (Started()) {
        StopAndWait();
        WaitFor();
    } else if (ThreadFileVen) {
        RecordHistory();
    }
    hEventRequestToTerminate.reset();
    hEventHistoryReceived.reset();
    HistoryQueue.reset();
    // Its destructor writes every sale still queued to it.
    ThreadFileVen.reset();
    PluScratch.reset();
    PluIndex.reset();
    PluTable.reset();
}

void TThreadServerPos::Execute()
{
    ThreadStatus_ = Running;
    if (!hEventRequestToTerminate || !hEventHistoryReceived) {
        // Without both events the thread cannot wait for work; the table
        // still serves the lookups.
        ThreadStatus_ = Ended;
        return;
    }
    for (;;) {
        const int result = platform::WaitForMultiple(
            {hEventRequestToTerminate.get(), hEventHistoryReceived.get()}, platform::kInfinite);
        if (result == platform::kWaitFailed) {
            platform::MessageBox(std::strerror(errno),
                                 "TThreadServerPos::Execute() - WaitForMultipleObject",
                                 platform::MsgIcon::Information);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        // At the stop the port threads are gone: what they handed over is
        // all there is, and it is recorded before the thread ends.
        if (ThreadFileVen)
            RecordHistory();
        if (result == 0)
            break;
    }
    ThreadStatus_ = Ended;
}

void TThreadServerPos::RecordHistory()
{
    while (!HistoryQueue->IsEmpty()) {
        const TFrame frame = HistoryQueue->Pop();
        TFileVenRecord record;
        record.DateTime = Clock();
        record.Kind = 'S';
        record.PortNumber = frame.SourcePort;
        int length = 0;
        int seq = 0;
        frame.DecodeFrame(record.FrameData, length, seq);
        ThreadFileVen->AddRecord(record);
    }
}

bool TThreadServerPos::AddHistory(const TFrame& frame)
{
    const bool queued = HistoryQueue->Push(frame);
    if (hEventHistoryReceived)
        hEventHistoryReceived->Set();
    return queued;
}

int32_t TThreadServerPos::GetPluCount()
{
    std::lock_guard<platform::TCriticalSection> guard(PluLock);
    return PluCount;
}

void TThreadServerPos::ClearPlu()
{
    PluCount = 0;
    PluSorted = false;
}

void TThreadServerPos::AddPlu()
{
    if (static_cast<int64_t>(PluCount) < static_cast<int64_t>(MaxPlu) - 1) {
        IndexPlu(PluCount);
        ++PluCount;
    }
    PluSorted = false;
}

void TThreadServerPos::IndexPlu(int32_t slot)
{
    // The key is made while the article is still in the cache.
    const char* code = PluTable[slot].Code;
    PluIndex[slot] = {BigEndian(code), BigEndian(code + 8), slot};
}

void TThreadServerPos::SortPlu(const TPluKeyRange& range)
{
    const int32_t count = PluCount;
    TCodeKey* const keys = PluIndex.get();
    // The index holds one key per article in table order (AddPlu); a file
    // that comes sorted needs no sort.
    if (!std::is_sorted(keys, keys + count, TKeyBefore()))
        SortPluKeys(keys, PluScratch.get(), count, WorkerThreads(), range);
    PluSorted = true;
}

bool TThreadServerPos::FindPlu(TPluData& article) const
{
    // The wanted code as the table keeps its codes: cleared behind the NUL.
    char wanted[sizeof article.Code];
    std::memcpy(wanted, article.Code, sizeof wanted);
    ClearBehindNul(wanted, sizeof wanted);
    if (PluSorted) {
        const uint64_t high = BigEndian(wanted);
        const uint64_t low = BigEndian(wanted + 8);
        int32_t first = 0;
        int32_t last = PluCount - 1;
        while (last >= first) {
            const int32_t middle = first + (last - first) / 2;
            const TCodeKey& key = PluIndex[middle];
            if (key.High == high && key.Low == low) {
                article = PluTable[key.Index];
                return true;
            }
            if (key.High < high || (key.High == high && key.Low < low))
                first = middle + 1;
            else
                last = middle - 1;
        }
        return false;
    }
    for (int32_t i = 0; i < PluCount; ++i) {
        if (ComparePluCode(PluTable[i].Code, wanted) == 0) {
            article = PluTable[i];
            return true;
        }
    }
    return false;
}

void TThreadServerPos::GetPluData(TPluData& article)
{
    // A code from outside always ends within its field.
    article.Code[sizeof article.Code - 1] = 0;
    std::lock_guard<platform::TCriticalSection> guard(PluLock);
    FindPlu(article);
    if (article.Code[0] != ' ' || article.Code[1] != ' ' || article.Code[2] != '2')
        return;
    // An in-store code: the base article's code is its first nine
    // characters and six zeros, the value stands at positions 9 to 13.
    char saved[sizeof article.Code];
    std::memcpy(saved, article.Code, sizeof saved);
    std::memset(article.Code + 9, '0', 6);
    if (!FindPlu(article))
        return;
    const int64_t value = ReadNumber(std::string_view(saved + 9, 5));
    switch (article.Type) {
    case 'J':
        // Exact: an 8-digit price times a 5-digit weight stays far inside 64
        // bits, and its quotient inside the reply's ten digits.
        for (int64_t& price : article.Price)
            price = price * value / 1000;
        break;
    case 'M':
        for (int64_t& price : article.Price)
            price = value;
        break;
    default:
        break;
    }
}

void TThreadServerPos::LoadPluFile()
{
    const std::string path = ProgramState.ProgramDirectory + "/PLU.TXT";
    const auto notFound = [] {
        platform::MessageBox("Non ho trovato il file PLU.TXT", platform::ApplicationTitle(),
                             platform::MsgIcon::Error);
    };
    // Only a plain file holds articles: a folder or a device in its place
    // is reported before the table is touched.
    std::error_code kindError;
    if (!std::filesystem::is_regular_file(path, kindError)) {
        notFound();
        return;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        notFound();
        return;
    }
    bool readFailed = false;
    std::string pending;
    pending.reserve(kKeptLine);
    size_t pendingLength = 0;
    // The lines of a piece that hold an article, each with the slot that
    // the order of the file gives it. They are parsed by helper threads,
    // each into slots of its own, while this thread reads and cuts the next
    // piece into the other buffer.
    struct TLine
    {
        const char* Data;
        uint32_t Size;
        int32_t Slot;
    };
    struct TPiece
    {
        std::vector<char> Bytes = std::vector<char>(kReadChunk);
        std::vector<TLine> Lines;
        std::atomic<int32_t> Taken{0};
    };
    std::array<TPiece, 2> pieces;
    const unsigned cores = WorkerThreads();
    // The range of the keys made, for their sort.
    TPluKeyRange range;
    std::mutex rangeLock;
    const auto parse = [this, &range, &rangeLock](TPiece& piece) {
        const auto blocks =
            static_cast<int32_t>((piece.Lines.size() + kLineBlock - 1) / kLineBlock);
        for (int32_t block; (block = piece.Taken.fetch_add(1)) < blocks;) {
            const size_t first = static_cast<size_t>(block) * kLineBlock;
            const size_t last = std::min(piece.Lines.size(), first + kLineBlock);
            TPluKeyRange made;
            for (size_t i = first; i < last; ++i) {
                const TLine& line = piece.Lines[i];
                ParsePluLine(std::string_view(line.Data, line.Size), PluTable[line.Slot]);
                IndexPlu(line.Slot);
                made.Add(PluIndex[line.Slot]);
            }
            std::lock_guard<std::mutex> lock(rangeLock);
            range.Merge(made);
        }
    };
    const auto strip = [](std::string_view line) {
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        return line;
    };
    {
        std::lock_guard<platform::TCriticalSection> guard(PluLock);
        // Its helpers are waited for before the lock and the pieces go,
        // whatever ends the load. One a processor: this thread only reads
        // and cuts, and mostly waits for them.
        TBatchHelpers parsing(cores);
        const int32_t previousCount = PluCount;
        const bool previousSorted = PluSorted;
        ClearPlu();
        // A table without room takes nothing more, whatever follows.
        const auto full = [&] {
            return static_cast<int64_t>(PluCount) >= static_cast<int64_t>(MaxPlu) - 1;
        };
        const auto kept = static_cast<size_t>(kPluLineLength);
        for (size_t current = 0; !full(); current ^= 1) {
            TPiece& piece = pieces[current];
            const size_t n = std::fread(piece.Bytes.data(), 1, piece.Bytes.size(), file);
            if (std::ferror(file)) {
                readFailed = true;
                break;
            }
            if (n == 0)
                break;
            piece.Lines.clear();
            piece.Taken = 0;
            const char* p = piece.Bytes.data();
            const char* const end = p + n;
            while (p < end && !full()) {
                const char* lf = static_cast<const char*>(std::memchr(p, '\n', end - p));
                const char* stop = lf ? lf : end;
                if (lf && pendingLength == 0) {
                    const std::string_view line =
                        strip(std::string_view(p, static_cast<size_t>(lf - p)));
                    if (line.size() >= kept) {
                        // Beyond the columns of an article nothing is read.
                        const size_t size = std::min(line.size(), kKeptLine);
                        piece.Lines.push_back({line.data(), static_cast<uint32_t>(size), PluCount});
                        ++PluCount;
                        PluSorted = false;
                    }
                } else {
                    const size_t part = static_cast<size_t>(stop - p);
                    const size_t room = kKeptLine - std::min(pending.size(), kKeptLine);
                    pending.append(p, std::min(part, room));
                    pendingLength += part;
                    if (lf) {
                        if (ParsePluLine(strip(pending), PluTable[PluCount]) && !full()) {
                            AddPlu();
                            std::lock_guard<std::mutex> lock(rangeLock);
                            range.Add(PluIndex[PluCount - 1]);
                        }
                        pending.clear();
                        pendingLength = 0;
                    }
                }
                p = lf ? lf + 1 : end;
            }
            // The other piece is read next, once its lines are parsed.
            parsing.Start([&parse, &piece] { parse(piece); });
        }
        parsing.Finish();
        if (readFailed) {
            // Nothing of a file that could not be read is served. While no
            // new article has taken a slot the previous table is intact and
            // stays; once one has, the table is left empty.
            if (PluCount == 0) {
                PluCount = previousCount;
                PluSorted = previousSorted;
            } else {
                ClearPlu();
            }
        } else {
            // A last line without its line break is not loaded.
            SortPlu(range);
        }
    }
    std::fclose(file);
    if (readFailed)
        notFound();
}
