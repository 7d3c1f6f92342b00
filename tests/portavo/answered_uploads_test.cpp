// The uploads answered "226" that wait for their client's evidence: which
// facts deliver a file and which remove it, and that the decided ones leave
// in the order the uploads finished.
#include "portavo/AnsweredUploads.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using V = TAnsweredUploads::TVerdict;
using std::chrono::milliseconds;

TEST(AnsweredUploads, TheEndOfTheControlConnectionAndALookAtItDecide)
{
    // Orderly with everything acknowledged: the client read the reply and
    // left. A reset, or an end with the reply unacknowledged: it was gone
    // before it could read it.
    struct End
    {
        std::uint16_t Error;
        std::size_t Unacknowledged;
        V Verdict;
    };
    for (const End& c : {End{0, 0, V::Deliver}, End{0, 22, V::Remove}, End{10054, 0, V::Remove},
                         End{10054, 22, V::Remove}, End{10053, 0, V::Remove}})
        EXPECT_EQ(TAnsweredUploads::AtEnd(c.Error, c.Unacknowledged), c.Verdict)
            << c.Error << " " << c.Unacknowledged;

    struct Look
    {
        bool Ended;
        std::size_t Unacknowledged;
        int SinceMs;
        V Verdict;
    };
    const int silence = TAnsweredUploads::kSilenceMs;
    const int limit = TAnsweredUploads::kLimitMs;
    for (const Look& c : {
             Look{false, 0, silence - 1, V::Waiting},
             Look{false, 0, silence, V::Deliver},
             // Not acknowledged yet: watched until the limit, then given up.
             Look{false, 22, silence, V::Waiting},
             Look{false, 22, limit - 1, V::Waiting},
             Look{false, 22, limit, V::Remove},
             // An end seen but not yet taken: the end decides, unless it
             // is not taken within the limit.
             Look{true, 0, silence, V::Waiting},
             Look{true, 22, limit - 1, V::Waiting},
             Look{true, 0, limit, V::Remove},
             Look{true, 22, limit, V::Remove},
         })
        EXPECT_EQ(TAnsweredUploads::AtCheck(c.Ended, c.Unacknowledged, milliseconds(c.SinceMs)),
                  c.Verdict)
            << c.Ended << " " << c.Unacknowledged << " " << c.SinceMs;
}

TEST(AnsweredUploads, DecidedUploadsLeaveInTheOrderTheyFinished)
{
    TAnsweredUploads answered;
    const auto t0 = TAnsweredUploads::Clock::now();
    const int a = 1, b = 2, c = 3;
    answered.Add(a, "a1", t0);
    answered.Add(b, "b1", t0 + milliseconds(1));
    answered.Add(c, "c1", t0 + milliseconds(2));
    EXPECT_TRUE(answered.Waits(a));
    // The later ones are decided first: they wait behind the first.
    answered.Decide(b, V::Deliver);
    answered.Decide(c, V::Remove);
    EXPECT_TRUE(answered.TakeDecided().empty());
    EXPECT_EQ(answered.Count(), 3u);
    answered.Decide(a, V::Deliver);
    std::vector<std::string> paths;
    std::vector<V> verdicts;
    for (const auto& upload : answered.TakeDecided()) {
        paths.push_back(upload.Path);
        verdicts.push_back(upload.Verdict);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"a1", "b1", "c1"}));
    EXPECT_EQ(verdicts, (std::vector<V>{V::Deliver, V::Deliver, V::Remove}));
    EXPECT_EQ(answered.Count(), 0u);

    // A decision reaches only the uploads still waiting.
    answered.Add(a, "a2", t0);
    answered.Decide(a, V::Remove);
    answered.Add(a, "a3", t0);
    answered.Decide(a, V::Deliver);
    const auto two = answered.TakeDecided();
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].Verdict, V::Remove);
    EXPECT_EQ(two[1].Verdict, V::Deliver);
}

TEST(AnsweredUploads, ASilentClientIsDueAfterItsSilenceAndAgainUntilDecided)
{
    TAnsweredUploads answered;
    const auto t0 = TAnsweredUploads::Clock::now();
    const int a = 1, b = 2;
    TAnsweredUploads::Clock::time_point due;
    EXPECT_FALSE(answered.NextDue(due));
    answered.Add(a, "a", t0);
    answered.Add(b, "b", t0 + milliseconds(300));
    ASSERT_TRUE(answered.NextDue(due));
    EXPECT_EQ(due, t0 + milliseconds(TAnsweredUploads::kSilenceMs));
    EXPECT_TRUE(answered.Due(t0 + milliseconds(999)).empty());
    const auto at = t0 + milliseconds(TAnsweredUploads::kSilenceMs);
    ASSERT_EQ(answered.Due(at), (std::vector<TAnsweredUploads::TClient>{a}));
    // Not acknowledged yet: looked at again a little later.
    EXPECT_FALSE(answered.Check(a, false, 22, at));
    ASSERT_TRUE(answered.NextDue(due));
    EXPECT_EQ(due, at + milliseconds(TAnsweredUploads::kRecheckMs));
    // Acknowledged now, and still connected: delivered. b is not due yet.
    EXPECT_FALSE(answered.Check(a, false, 0, due));
    EXPECT_FALSE(answered.Waits(a));
    EXPECT_TRUE(answered.Waits(b));
    // b never acknowledges: removed at its limit.
    const auto limit = t0 + milliseconds(300 + TAnsweredUploads::kLimitMs);
    EXPECT_TRUE(answered.Check(b, false, 22, limit));
    EXPECT_FALSE(answered.NextDue(due));
    const auto decided = answered.TakeDecided();
    ASSERT_EQ(decided.size(), 2u);
    EXPECT_EQ(decided[0].Verdict, V::Deliver);
    EXPECT_EQ(decided[1].Verdict, V::Remove);
}

} // namespace

TEST(AnsweredUploads, TheOwnersHooksHearTheDecisionsInOrderAndResetTheClientsGivenUp)
{
    TAnsweredUploads answered;
    std::vector<std::string> handed;
    std::vector<int> reset;
    std::map<int, TAnsweredUploads::TLook> looks;
    answered.LookAt = [&](int client) { return looks[client]; };
    answered.Reset = [&](int client) { reset.push_back(client); };
    answered.HandOver = [&](TAnsweredUploads::TUpload upload) {
        handed.push_back(upload.Path + (upload.Verdict == V::Deliver ? " deliver" : " remove"));
    };
    const auto past = TAnsweredUploads::Clock::now() - milliseconds(TAnsweredUploads::kLimitMs);
    // 1 has read its reply; 2 never acknowledged it; 3 is no longer the
    // server's; 4 is silent with its reply acknowledged.
    answered.Add(1, "one", past);
    answered.Add(2, "two", past);
    answered.Add(3, "three", past);
    answered.Add(4, "four", past);
    looks[1] = {true, false, 22};
    looks[2] = {true, false, 22};
    looks[4] = {true, false, 0};
    // A command before the reply was acknowledged proves nothing.
    answered.ClientCommand(1, 22);
    EXPECT_TRUE(handed.empty());
    answered.ClientCommand(1, 0);
    EXPECT_EQ(handed, std::vector<std::string>{"one deliver"});
    answered.CheckDue();
    EXPECT_EQ(handed, (std::vector<std::string>{"one deliver", "two remove", "three remove",
                                                "four deliver"}));
    EXPECT_EQ(reset, std::vector<int>{2});
    EXPECT_EQ(answered.Count(), 0u);
    // The end of a connection decides by itself; another client's number
    // decides nothing of it.
    answered.Add(5, "five", past);
    answered.ClientEnded(6, 0, 0);
    EXPECT_TRUE(answered.Waits(5));
    answered.ClientEnded(5, 10054, 0);
    EXPECT_EQ(handed.back(), "five remove");
}

TEST(AnsweredUploads, AVerdictIsHeardWhenReachedAlsoBehindAnUploadStillWaiting)
{
    TAnsweredUploads answered;
    std::vector<std::string> decided;
    std::vector<std::string> handed;
    answered.Decided = [&](const TAnsweredUploads::TUpload& upload) {
        decided.push_back(upload.Path + (upload.Verdict == V::Deliver ? " deliver" : " remove"));
    };
    answered.HandOver = [&](TAnsweredUploads::TUpload upload) { handed.push_back(upload.Path); };
    const auto now = TAnsweredUploads::Clock::now();
    answered.Add(1, "one", now);
    answered.Add(2, "two", now);
    answered.Add(3, "three", now);
    answered.ClientCommand(2, 0);
    answered.ClientEnded(3, 10054, 0);
    // Heard at once; the hand-over keeps the order behind the first.
    EXPECT_EQ(decided, (std::vector<std::string>{"two deliver", "three remove"}));
    EXPECT_TRUE(handed.empty());
    // The last silence still running ends a second after its answer.
    TAnsweredUploads::Clock::time_point end;
    ASSERT_TRUE(answered.SilenceEnds(end));
    EXPECT_EQ(end, now + milliseconds(TAnsweredUploads::kSilenceMs));
    answered.ClientCommand(1, 0);
    EXPECT_EQ(decided.back(), "one deliver");
    EXPECT_EQ(handed, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_FALSE(answered.SilenceEnds(end));
}

// The owner's hook may run the loop (a box that tells a failed write), and
// meanwhile new uploads are answered and other clients show their evidence:
// the decision under way still reaches each upload it was for, and the
// hand-over keeps the order.
TEST(AnsweredUploads, AHookThatRunsTheLoopMeanwhileLeavesEveryVerdictAndTheOrderWhole)
{
    TAnsweredUploads answered;
    std::vector<std::string> decided;
    std::vector<std::string> handed;
    bool boxOpen = false;
    const auto now = TAnsweredUploads::Clock::now();
    answered.Decided = [&](const TAnsweredUploads::TUpload& upload) {
        const std::string path = upload.Path;
        decided.push_back(path + (upload.Verdict == V::Deliver ? " deliver" : " remove"));
        if (path != "one" || boxOpen)
            return;
        boxOpen = true;
        // While the box is open: new uploads are answered, and the client
        // of the second shows that it read its reply.
        answered.Add(4, "four", now);
        answered.Add(5, "five", now);
        answered.ClientCommand(2, 0);
        boxOpen = false;
    };
    answered.HandOver = [&](TAnsweredUploads::TUpload upload) { handed.push_back(upload.Path); };
    answered.Add(1, "one", now);
    answered.Add(2, "two", now);
    answered.Add(1, "one again", now);
    answered.ClientCommand(1, 0);
    EXPECT_EQ(decided,
              (std::vector<std::string>{"one deliver", "two deliver", "one again deliver"}));
    EXPECT_EQ(handed, (std::vector<std::string>{"one", "two", "one again"}));
    EXPECT_TRUE(answered.Waits(4));
    EXPECT_TRUE(answered.Waits(5));
    EXPECT_EQ(answered.Count(), 2u);
    answered.ClientEnded(4, 0, 0);
    EXPECT_EQ(handed.back(), "four");
}
