// The thread that hashes the logins' passwords: its answers come on the
// main thread, from the loop, in the order of the checks; a check that
// nobody awaits any more is skipped; a full queue refuses the next check
// at once; stopped with checks still waiting, it ends after the one under
// way and answers none of the others.
#include "common/PasswordHash.h"
#include "platform/thread/Thread.h"
#include "portavo/ThreadLoginCheck.h"
#include "tests/support/RunLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

RelayRules::TRelayLogin NamedUser(std::uint32_t iterations)
{
    return {"cassa", PasswordHash::Parse(PasswordHash::Make("segreto", iterations))};
}

TEST(LoginCheckTest, AnswersComeLaterOnTheMainThreadInTheOrderOfTheChecks)
{
    TThreadLoginCheck check(NamedUser(1000));
    struct Case
    {
        const char* User;
        const char* Password;
        bool Accepted;
    };
    const Case cases[] = {
        {"cassa", "segreto", true},        {"cassa", "Segreto", false},
        {"sconosciuto", "segreto", false}, {"Cassa", "segreto", false},
        {"cassa", "segreto ", false},      {"cassa", "segreto", true},
    };
    std::vector<std::string> answered;
    bool inside = false;
    for (const Case& c : cases) {
        inside = true;
        check.Check(c.User, c.Password, nullptr, [&, c](bool accepted) {
            EXPECT_FALSE(inside) << "answered inside Check";
            EXPECT_TRUE(platform::IsMainThread());
            EXPECT_EQ(accepted, c.Accepted) << c.User << " / " << c.Password;
            answered.push_back(std::string(c.User) + "/" + c.Password);
        });
        inside = false;
    }
    ASSERT_TRUE(WaitFor([&] { return answered.size() == std::size(cases); }));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(answered[i], std::string(cases[i].User) + "/" + cases[i].Password);
}

// A named user whose every check takes a good part of a second, so that
// the checks queued behind the first one still wait while the test looks.
constexpr std::uint32_t kSlowIterations = 2000000;

TEST(LoginCheckTest, ChecksThatNobodyAwaitsAreSkippedAndNeverAnswered)
{
    TThreadLoginCheck check(NamedUser(1000));
    auto awaited = [](bool value) { return std::make_shared<std::atomic<bool>>(value); };
    const auto gone = awaited(false);
    std::vector<std::string> answered;
    auto record = [&answered](const char* name) {
        return [&answered, name](bool accepted) {
            answered.push_back(std::string(name) + (accepted ? " 230" : " 530"));
        };
    };
    ASSERT_TRUE(check.Check("cassa", "segreto", gone, record("gone")));
    ASSERT_TRUE(check.Check("cassa", "segreto", awaited(true), record("waiting")));
    ASSERT_TRUE(check.Check("sconosciuto", "x", gone, record("gone too")));
    ASSERT_TRUE(check.Check("cassa", "sbagliata", nullptr, record("always awaited")));
    ASSERT_TRUE(check.Check("cassa", "segreto", nullptr, record("last")));
    ASSERT_TRUE(WaitFor([&] { return answered.size() == 3; }));
    // The results come in the order of the checks: those of the skipped
    // ones have come too, and none was answered.
    EXPECT_EQ(answered,
              (std::vector<std::string>{"waiting 230", "always awaited 530", "last 230"}));
}

TEST(LoginCheckTest, AFullQueueRefusesTheNextCheckAtOnceUntilOneIsDone)
{
    TThreadLoginCheck check(NamedUser(kSlowIterations));
    int answered = 0;
    int queued = 0;
    // The thread takes the first at once and hashes it while the rest wait.
    while (queued < 2 * TThreadLoginCheck::kQueueCapacity &&
           check.Check("sconosciuto", "x", nullptr, [&answered](bool) { ++answered; }))
        ++queued;
    EXPECT_GE(queued, TThreadLoginCheck::kQueueCapacity);
    EXPECT_LT(queued, 2 * TThreadLoginCheck::kQueueCapacity) << "never full";
    // The named user's right password is refused alike, without a hash,
    // and its answer is never called.
    bool called = false;
    EXPECT_FALSE(check.Check("cassa", "segreto", nullptr, [&called](bool) { called = true; }));
    // A check done makes room for one more.
    ASSERT_TRUE(WaitFor([&] { return answered >= 1; }, 60000));
    bool roomAgain = false;
    ASSERT_TRUE(WaitFor(
        [&] {
            roomAgain = roomAgain || check.Check("cassa", "segreto", nullptr, [](bool) {});
            return roomAgain;
        },
        60000));
    EXPECT_FALSE(called);
}

TEST(LoginCheckTest, AFullQueueHeldByChecksNobodyAwaitsMakesRoomWhenTheyAreDropped)
{
    TThreadLoginCheck check(NamedUser(kSlowIterations));
    std::vector<std::shared_ptr<std::atomic<bool>>> flags;
    int answeredGone = 0;
    while (true) {
        flags.push_back(std::make_shared<std::atomic<bool>>(true));
        if (!check.Check("sconosciuto", "x", flags.back(), [&](bool) { ++answeredGone; }))
            break;
    }
    flags.pop_back();
    // Nothing to drop while every check is awaited.
    EXPECT_EQ(check.DropUnawaited(), 0);
    // All but the last two are given up by their clients.
    for (std::size_t i = 0; i + 2 < flags.size(); ++i)
        flags[i]->store(false);
    EXPECT_GE(check.DropUnawaited(), TThreadLoginCheck::kQueueCapacity - 4);
    // The named user finds a place at once, and is answered behind the two
    // still awaited (and the one under way), not behind the rest.
    bool accepted = false;
    ASSERT_TRUE(check.Check("cassa", "segreto", nullptr, [&](bool ok) { accepted = ok; }));
    ASSERT_TRUE(WaitFor([&] { return accepted; }, 120000));
    EXPECT_LE(answeredGone, 3);
}

TEST(LoginCheckTest, ChecksDroppedWhileTheThreadTakesOthersLeaveTheRestInOrder)
{
    // Checks that cost next to nothing, so that the thread takes one after
    // the other while the main thread drops those given up: the checks
    // kept stay where they were, and the thread takes them in their order.
    TThreadLoginCheck check(NamedUser(1));
    constexpr int kChecks = 600;
    std::vector<std::shared_ptr<std::atomic<bool>>> awaited;
    std::vector<int> answered;
    for (int i = 0; i < kChecks; ++i) {
        awaited.push_back(std::make_shared<std::atomic<bool>>(true));
        ASSERT_TRUE(check.Check("cassa", "segreto", awaited.back(),
                                [&answered, i](bool) { answered.push_back(i); }));
    }
    // Every odd one is given up, the last first, each followed by a drop.
    for (int i = kChecks - 1; i > 0; i -= 2) {
        awaited[i]->store(false);
        check.DropUnawaited();
    }
    auto awaitedAnswered = [&answered] {
        return std::count_if(answered.begin(), answered.end(), [](int i) { return i % 2 == 0; });
    };
    ASSERT_TRUE(WaitFor([&] { return awaitedAnswered() == kChecks / 2; }));
    // A given-up check that the thread had taken before its drop may have
    // been answered too, in its place.
    EXPECT_TRUE(std::is_sorted(answered.begin(), answered.end()));
    EXPECT_EQ(std::adjacent_find(answered.begin(), answered.end()), answered.end());
}

TEST(LoginCheckTest, StoppedWithChecksWaitingItAnswersNoneOfThemAfterwards)
{
    auto check = std::make_unique<TThreadLoginCheck>(NamedUser(kSlowIterations));
    int answered = 0;
    constexpr int kChecks = 20;
    for (int i = 0; i < kChecks; ++i)
        check->Check("sconosciuto", "x", nullptr, [&answered](bool) { ++answered; });
    // Stopped once the first answer is in, while the others still wait.
    ASSERT_TRUE(WaitFor([&] { return answered >= 1; }, 60000));
    check.reset();
    const int atStop = answered;
    EXPECT_LT(atStop, kChecks);
    // Whatever the thread had posted before its end goes with it.
    TThreadLoginCheck other(NamedUser(1000));
    bool done = false;
    other.Check("cassa", "segreto", nullptr, [&done](bool) { done = true; });
    ASSERT_TRUE(WaitFor([&] { return done; }));
    EXPECT_EQ(answered, atStop);
}

} // namespace
