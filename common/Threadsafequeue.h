#pragma once

#include "platform/sync/CriticalSection.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

// A fixed-capacity ring of values handed from producers to one consumer
// thread. Every access holds the one critical section only for a few field
// updates and one element copy, so producers on time-critical threads never
// wait long. All slots exist from construction on: a push allocates only what
// the element's own copy does, nothing for element types of fixed size
// (Tarvolo's frames and records), and the bytes of a longer string for a
// std::string. A slot keeps nothing of the item once it has been taken.
template <typename T> class TThreadSafeQueue
{
  public:
    explicit TThreadSafeQueue(int32_t capacity)
        : Capacity(capacity > 0 ? capacity : 0), Items(std::make_unique<T[]>(Capacity))
    {
    }

    ~TThreadSafeQueue()
    {
        while (!IsEmpty())
            Pop();
    }

    TThreadSafeQueue(const TThreadSafeQueue&) = delete;
    TThreadSafeQueue& operator=(const TThreadSafeQueue&) = delete;

    // Copies the value in. A full queue keeps what it holds and refuses the
    // value (false): the producers are main threads that must never wait for
    // room. When count is given it receives the number of items now queued.
    bool Push(const T& value, int32_t* count = nullptr)
    {
        std::lock_guard<platform::TCriticalSection> guard(QueueLock);
        if (Count >= Capacity) {
            if (count)
                *count = Count;
            return false;
        }
        Items[WriteIndex] = value;
        WriteIndex = Advance(WriteIndex);
        ++Count;
        if (count)
            *count = Count;
        return true;
    }

    // Moves the oldest item out and leaves a default value in its slot, so
    // that the slot holds no copy of it. The single consumer tests IsEmpty
    // first; on an empty queue nothing changes and a default value comes
    // back. When count is given it receives the number of items left.
    T Pop(int32_t* count = nullptr)
    {
        std::lock_guard<platform::TCriticalSection> guard(QueueLock);
        if (Count == 0) {
            if (count)
                *count = 0;
            return T{};
        }
        T value = std::move(Items[ReadIndex]);
        Items[ReadIndex] = T{};
        ReadIndex = Advance(ReadIndex);
        --Count;
        if (count)
            *count = Count;
        return value;
    }

    // Takes out every item for which shouldRemove(item) holds, under the
    // lock in one go: the items kept stay queued in their order throughout,
    // so the consumer never finds them gone or takes a later one first. A
    // freed slot holds a default value, as after a pop. shouldRemove runs
    // under the lock: it must be short, must not throw and must not use
    // this queue. The number removed.
    template <typename Predicate> int32_t RemoveIf(Predicate shouldRemove)
    {
        static_assert(std::is_nothrow_invocable_r_v<bool, Predicate&, const T&>,
                      "the predicate runs under the lock and must not throw");
        static_assert(std::is_nothrow_move_assignable_v<T>,
                      "a throwing move would leave the ring half compacted");
        std::lock_guard<platform::TCriticalSection> guard(QueueLock);
        int32_t kept = 0;
        int32_t from = ReadIndex;
        int32_t to = ReadIndex;
        for (int32_t i = 0; i < Count; ++i, from = Advance(from)) {
            if (shouldRemove(static_cast<const T&>(Items[from])))
                continue;
            if (to != from)
                Items[to] = std::move(Items[from]);
            to = Advance(to);
            ++kept;
        }
        WriteIndex = to;
        const int32_t removed = Count - kept;
        for (int32_t i = 0; i < removed; ++i, to = Advance(to))
            Items[to] = T{};
        Count = kept;
        return removed;
    }

    bool IsEmpty()
    {
        std::lock_guard<platform::TCriticalSection> guard(QueueLock);
        return Count == 0;
    }

    int32_t GetCount()
    {
        std::lock_guard<platform::TCriticalSection> guard(QueueLock);
        return Count;
    }

    int32_t GetCapacity() const { return Capacity; }

  private:
    int32_t Advance(int32_t index) const { return index + 1 >= Capacity ? 0 : index + 1; }

    const int32_t Capacity;
    std::unique_ptr<T[]> Items;
    int32_t WriteIndex = 0;
    int32_t ReadIndex = 0;
    platform::TCriticalSection QueueLock;
    int32_t Count = 0;
};
