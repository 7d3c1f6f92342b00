// The thread that hashes the logins' passwords: its answers come on the
// main thread, from the loop, in the order of the checks; stopped with
// checks still waiting, it ends after the one under way and answers none
// of the others.
#include "common/PasswordHash.h"
#include "platform/thread/Thread.h"
#include "portavo/ThreadLoginCheck.h"
#include "tests/support/RunLoop.h"

#include <gtest/gtest.h>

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
        check.Check(c.User, c.Password, [&, c](bool accepted) {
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

TEST(LoginCheckTest, StoppedWithChecksWaitingItAnswersNoneOfThemAfterwards)
{
    // Checks of some milliseconds each: most still wait at the stop.
    auto check = std::make_unique<TThreadLoginCheck>(NamedUser(PasswordHash::kDefaultIterations));
    int answered = 0;
    constexpr int kChecks = 50;
    for (int i = 0; i < kChecks; ++i)
        check->Check("sconosciuto", "x", [&answered](bool) { ++answered; });
    check.reset();
    const int atStop = answered;
    EXPECT_LT(atStop, kChecks);
    // Whatever the thread had posted before its end goes with it.
    TThreadLoginCheck other(NamedUser(1000));
    bool done = false;
    other.Check("cassa", "segreto", [&done](bool) { done = true; });
    ASSERT_TRUE(WaitFor([&] { return done; }));
    EXPECT_EQ(answered, atStop);
}

} // namespace
