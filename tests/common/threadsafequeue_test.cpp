#include "common/Threadsafequeue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<int> Drain(TThreadSafeQueue<int>& queue)
{
    std::vector<int> items;
    while (!queue.IsEmpty())
        items.push_back(queue.Pop());
    return items;
}

TEST(ThreadSafeQueue, FullRoundReturnsItemsInPushOrder)
{
    TThreadSafeQueue<int> queue(5);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(queue.Push(i));
    EXPECT_EQ(Drain(queue), (std::vector<int>{0, 1, 2, 3, 4}));
    // Both indices are back at the start: the next round behaves the same.
    for (int i = 10; i < 15; ++i)
        ASSERT_TRUE(queue.Push(i));
    EXPECT_EQ(Drain(queue), (std::vector<int>{10, 11, 12, 13, 14}));
}

TEST(ThreadSafeQueue, KeepsOrderAcrossTheWrapPoint)
{
    TThreadSafeQueue<int> queue(4);
    for (int i = 1; i <= 3; ++i)
        queue.Push(i);
    EXPECT_EQ(Drain(queue), (std::vector<int>{1, 2, 3}));
    for (int i = 4; i <= 6; ++i)
        queue.Push(i);
    EXPECT_EQ(Drain(queue), (std::vector<int>{4, 5, 6}));
}

TEST(ThreadSafeQueue, CountsGivenBackArePushedAndLeft)
{
    TThreadSafeQueue<int> queue(3);
    int32_t count = -1;
    queue.Push(7, &count);
    EXPECT_EQ(count, 1);
    queue.Push(8, &count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(queue.Pop(&count), 7);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(queue.Pop(&count), 8);
    EXPECT_EQ(count, 0);
}

TEST(ThreadSafeQueue, PushIntoFullQueueIsRefusedAndChangesNothing)
{
    TThreadSafeQueue<int> queue(3);
    queue.Push(1);
    queue.Pop();
    // Full with the ring wrapped, so a push that wrote anyway would show.
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(queue.Push(i));
    int32_t count = -1;
    EXPECT_FALSE(queue.Push(99, &count));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(queue.GetCount(), 3);
    EXPECT_EQ(Drain(queue), (std::vector<int>{1, 2, 3}));
}

TEST(ThreadSafeQueue, PopOnEmptyQueueChangesNothing)
{
    TThreadSafeQueue<int> queue(2);
    int32_t count = -1;
    EXPECT_EQ(queue.Pop(&count), 0);
    EXPECT_EQ(count, 0);
    queue.Push(5);
    EXPECT_EQ(Drain(queue), (std::vector<int>{5}));
}

TEST(ThreadSafeQueue, DestructorDiscardsQueuedItems)
{
    // Strings own memory: a queue that leaked them shows under the sanitizer.
    auto queue = std::make_unique<TThreadSafeQueue<std::string>>(4);
    queue->Push(std::string(100, 'a'));
    queue->Push(std::string(100, 'b'));
    queue.reset();
}

TEST(ThreadSafeQueue, ATakenItemLeavesNoCopyInItsSlot)
{
    // A shared pointer counts its copies: one held by a slot after the pop
    // would show as a second owner. Also across the wrap point.
    TThreadSafeQueue<std::shared_ptr<int>> queue(2);
    for (int round = 0; round < 3; ++round) {
        const auto item = std::make_shared<int>(round);
        ASSERT_TRUE(queue.Push(item));
        EXPECT_EQ(item.use_count(), 2);
        EXPECT_EQ(*queue.Pop(), round);
        EXPECT_EQ(item.use_count(), 1) << "round " << round;
    }
    // The slot of a taken item holds the default value, ready for the next.
    ASSERT_TRUE(queue.Push(nullptr));
    EXPECT_EQ(queue.Pop(), nullptr);
}

TEST(ThreadSafeQueue, RemoveIfTakesOutTheMatchesAndKeepsTheRestInOrder)
{
    struct Case
    {
        const char* Name;
        int Popped; // before the pushes, to place the ring's start
        std::vector<int> Removed;
    };
    // A queue of capacity 5 holding 1 to 5; with three popped first, the
    // items run across the wrap point.
    const Case cases[] = {
        {"none", 0, {}},
        {"all", 0, {1, 2, 3, 4, 5}},
        {"first", 0, {1}},
        {"last", 0, {5}},
        {"every other", 0, {1, 3, 5}},
        {"wrapped, none", 3, {}},
        {"wrapped, middle", 3, {2, 3, 4}},
        {"wrapped, all", 3, {1, 2, 3, 4, 5}},
        {"wrapped, ends", 3, {1, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TThreadSafeQueue<int> queue(5);
        for (int i = 0; i < c.Popped; ++i) {
            queue.Push(0);
            queue.Pop();
        }
        for (int i = 1; i <= 5; ++i)
            ASSERT_TRUE(queue.Push(i));
        const auto removed = [&c](const int& value) noexcept {
            return std::find(c.Removed.begin(), c.Removed.end(), value) != c.Removed.end();
        };
        EXPECT_EQ(queue.RemoveIf(removed), static_cast<int32_t>(c.Removed.size()));
        std::vector<int> expected;
        for (int i = 1; i <= 5; ++i)
            if (!removed(i))
                expected.push_back(i);
        EXPECT_EQ(queue.GetCount(), static_cast<int32_t>(expected.size()));
        // Pushes go on behind the kept items, up to the capacity and no
        // further.
        int next = 10;
        while (queue.Push(next))
            expected.push_back(next++);
        EXPECT_EQ(queue.GetCount(), 5);
        EXPECT_EQ(Drain(queue), expected);
    }
}

TEST(ThreadSafeQueue, RemoveIfLeavesNoCopyOfAnItemInItsSlot)
{
    TThreadSafeQueue<std::shared_ptr<int>> queue(4);
    std::vector<std::shared_ptr<int>> items;
    for (int i = 0; i < 4; ++i) {
        items.push_back(std::make_shared<int>(i));
        queue.Push(items.back());
    }
    // The removed ones and the slots the kept one moved out of hold none.
    EXPECT_EQ(queue.RemoveIf([](const std::shared_ptr<int>& item) noexcept { return *item != 3; }),
              3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(items[i].use_count(), 1) << i;
    EXPECT_EQ(items[3].use_count(), 2);
    EXPECT_EQ(*queue.Pop(), 3);
    EXPECT_EQ(items[3].use_count(), 1);
}

TEST(ThreadSafeQueue, RemovalsBesideTheConsumerKeepTheRestInOrder)
{
    // The consumer pops while the producer removes every third item, a
    // part in each round: what is kept comes out once, in order, none
    // lost. The last item is kept, so no removal empties the queue between
    // the consumer's test and its pop.
    constexpr int kItems = 20000;
    TThreadSafeQueue<int> queue(kItems);
    for (int i = 0; i < kItems; ++i)
        ASSERT_TRUE(queue.Push(i));
    std::atomic<bool> removing{true};
    std::vector<int> received;
    std::thread consumer([&] {
        while (!queue.IsEmpty() || removing.load())
            if (!queue.IsEmpty())
                received.push_back(queue.Pop());
    });
    for (int round = 0; round < 200; ++round)
        queue.RemoveIf(
            [round](const int& value) noexcept { return value % 3 == 0 && value % 200 == round; });
    removing.store(false);
    consumer.join();
    EXPECT_TRUE(std::is_sorted(received.begin(), received.end()));
    EXPECT_EQ(std::adjacent_find(received.begin(), received.end()), received.end());
    std::vector<int> missing;
    for (int i = 0; i < kItems; ++i)
        if (i % 3 != 0 && !std::binary_search(received.begin(), received.end(), i))
            missing.push_back(i);
    EXPECT_TRUE(missing.empty()) << missing.size() << " kept items never came out";
}

TEST(ThreadSafeQueue, ProducersAndOneConsumerLoseNothing)
{
    constexpr int kPerProducer = 5000;
    TThreadSafeQueue<int> queue(64);
    std::vector<std::thread> producers;
    for (int p = 0; p < 2; ++p) {
        producers.emplace_back([&queue, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                while (!queue.Push(p * kPerProducer + i))
                    std::this_thread::yield();
            }
        });
    }
    std::vector<int> lastOf(2, -1);
    int received = 0;
    while (received < 2 * kPerProducer) {
        if (queue.IsEmpty()) {
            std::this_thread::yield();
            continue;
        }
        const int value = queue.Pop();
        const int producer = value / kPerProducer;
        // Each producer's items come out in its own order.
        ASSERT_GT(value, lastOf[producer]);
        lastOf[producer] = value;
        ++received;
    }
    for (auto& t : producers)
        t.join();
    EXPECT_TRUE(queue.IsEmpty());
}

} // namespace
