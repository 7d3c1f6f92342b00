// Logins that take their time: a decision given later, a refusal held back
// for a delay, the last allowed refusal closing the connection. Meanwhile
// the other clients are served, and the waiting client's own commands are
// neither read nor answered, so its answers keep their order.
#include "tests/support/FtpTestServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The server's client that has received the given number of command lines.
TFtpCtrlSocket* ClientWithCommands(TFtpServer& server, int count)
{
    for (int i = 0; i < server.GetClientCount(); ++i)
        if (server.GetClient(i)->CommandCount == count)
            return server.GetClient(i);
    return nullptr;
}

class FtpLoginTest : public ::testing::Test
{
  protected:
    // Decides later: the answers wait here until the test gives them.
    void DecideLater()
    {
        srv.Server().OnAuthenticateLater = [this](TFtpServer&, TFtpCtrlSocket&,
                                                  const TFtpString& user, const TFtpString&,
                                                  TFtpSrvLoginAnswer answer) {
            Users.push_back(user.str());
            Answers.push_back(std::move(answer));
        };
    }

    FtpTestServer srv;
    std::vector<std::string> Users;
    std::vector<TFtpSrvLoginAnswer> Answers;
};

TEST_F(FtpLoginTest, ALoginDecidedLaterHoldsOnlyItsClientAndKeepsItsAnswersInOrder)
{
    DecideLater();
    FtpTestClient waiting(srv.Port());
    waiting.Reply();
    waiting.SendRaw("USER cassa\r\nPASS segreto\r\nSYST\r\nNOOP dopo\r\nPWD\r\n");
    EXPECT_EQ(waiting.Reply(), "331 Password required for cassa.");
    ASSERT_TRUE(WaitFor([&] { return Answers.size() == 1; }));
    EXPECT_EQ(Users, std::vector<std::string>{"cassa"});

    // Another client is served while the first waits for its decision.
    FtpTestClient other(srv.Port());
    EXPECT_EQ(other.Reply(), "220 FTP Server ready.");
    EXPECT_EQ(other.Command("NOOP altro"), "200 Ok. Parameter was 'altro'.");
    // The waiting client's commands after PASS have not even been read.
    TFtpCtrlSocket* held = ClientWithCommands(srv.Server(), 2);
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(held->CommandsHeld());
    EXPECT_EQ(held->FtpState, ftpcWaitingAnswer);
    ASSERT_TRUE(Answers[0].Awaited());
    EXPECT_TRUE(Answers[0].Awaited()->load());
    EXPECT_EQ(held->PassWord, "segreto");

    Answers[0](true);
    EXPECT_EQ(waiting.Reply(), "230 User cassa logged in.");
    // Answered: the session keeps no copy of the password.
    EXPECT_EQ(held->PassWord, "");
    EXPECT_EQ(waiting.Reply(), "215 UNIX Type: L8");
    EXPECT_EQ(waiting.Reply(), "200 Ok. Parameter was 'dopo'.");
    EXPECT_EQ(waiting.Reply(), "257 \"/C:/\" is current directory.");
    EXPECT_FALSE(Answers[0].Awaited()->load());
    // A second answer to the same login changes nothing.
    Answers[0](false);
    EXPECT_EQ(waiting.Command("NOOP ancora"), "200 Ok. Parameter was 'ancora'.");

    // Refused later, the client may try again.
    EXPECT_EQ(waiting.Command("USER cassa"), "331 Password required for cassa.");
    waiting.SendRaw("PASS sbagliata\r\nNOOP poi\r\n");
    ASSERT_TRUE(WaitFor([&] { return Answers.size() == 2; }));
    Answers[1](false);
    EXPECT_EQ(waiting.Reply(), "530 Login incorrect.");
    EXPECT_EQ(waiting.Reply(), "200 Ok. Parameter was 'poi'.");
    EXPECT_EQ(waiting.Command("SYST"), "530 Please login with USER and PASS.");
}

TEST_F(FtpLoginTest, AnAnswerAfterTheClientOrTheServerHasGoneTouchesNothing)
{
    DecideLater();
    {
        FtpTestClient leaving(srv.Port());
        leaving.Reply();
        leaving.SendRaw("USER cassa\r\nPASS segreto\r\n");
        ASSERT_TRUE(WaitFor([&] { return Answers.size() == 1; }));
        // The client that comes next may get the same address: the answer
        // must not find it.
        EXPECT_TRUE(Answers[0].Awaited()->load());
    }
    ASSERT_TRUE(WaitFor([&] { return srv.Server().GetClientCount() == 0; }));
    // The owner's other threads can tell: its check is not needed.
    EXPECT_FALSE(Answers[0].Awaited()->load());
    FtpTestClient next(srv.Port());
    next.Reply();
    ASSERT_TRUE(WaitFor([&] { return srv.Server().GetClientCount() == 1; }));
    Answers[0](true);
    EXPECT_EQ(next.Command("SYST"), "530 Please login with USER and PASS.");

    // The whole server goes while a login waits; the answer comes after.
    auto gone = std::make_unique<FtpTestServer>();
    TFtpSrvLoginAnswer late;
    gone->Server().OnAuthenticateLater = [&late](TFtpServer&, TFtpCtrlSocket&, const TFtpString&,
                                                 const TFtpString&, TFtpSrvLoginAnswer answer) {
        late = std::move(answer);
    };
    FtpTestClient client(gone->Port());
    client.Reply();
    client.SendRaw("USER cassa\r\nPASS segreto\r\n");
    ASSERT_TRUE(WaitFor([&] { return static_cast<bool>(late); }));
    gone.reset();
    EXPECT_FALSE(late.Awaited()->load());
    late(true);
    EXPECT_TRUE(WaitFor([&] { return client.Closed(); }));
}

TEST_F(FtpLoginTest, TheLoginWaitOfAClientThatHasGoneEndsBeforeTheLoopHasReadItsClose)
{
    DecideLater();
    auto gone = std::make_unique<FtpTestClient>(srv.Port());
    FtpTestClient stays(srv.Port());
    gone->Reply();
    stays.Reply();
    gone->SendRaw("USER cassa\r\nPASS segreto\r\n");
    stays.SendRaw("USER cassa\r\nPASS segreto\r\n");
    ASSERT_TRUE(WaitFor([&] { return Answers.size() == 2; }));
    // Closed, and no loop has run since: only its socket shows it.
    gone.reset();
    EXPECT_EQ(srv.Server().EndLoginWaitsOfGoneClients(), 1);
    int awaited = 0;
    for (const TFtpSrvLoginAnswer& answer : Answers)
        awaited += answer.Awaited()->load();
    EXPECT_EQ(awaited, 1);
}

TEST_F(FtpLoginTest, ALoginTheOwnerCannotCheckNowGetsATemporaryRefusalAtOnceAndTheClose)
{
    DecideLater();
    // A refusal would wait out this delay and count: a busy answer does
    // neither.
    srv.Server().LoginFailureDelayMs = 60000;
    srv.Server().MaxLoginFailures = 1;
    FtpTestClient busy(srv.Port());
    busy.Reply();
    busy.SendRaw("USER cassa\r\nPASS segreto\r\nNOOP mai\r\n");
    EXPECT_EQ(busy.Reply(), "331 Password required for cassa.");
    ASSERT_TRUE(WaitFor([&] { return Answers.size() == 1; }));
    Answers[0].Give(TFtpSrvLoginResult::Busy);
    EXPECT_EQ(busy.Reply(), "421 Too many logins waiting, try again later.");
    // Closed after its answer; what came after the PASS is not served.
    ASSERT_TRUE(WaitFor([&] { return busy.Closed(); }));
    EXPECT_EQ(busy.Reply(0), "");
    EXPECT_FALSE(Answers[0].Awaited()->load());

    // The other clients are served as before, and a refusal is still one.
    FtpTestClient other(srv.Port());
    other.Reply();
    EXPECT_EQ(other.Command("USER cassa"), "331 Password required for cassa.");
    other.SendRaw("PASS sbagliata\r\n");
    ASSERT_TRUE(WaitFor([&] { return Answers.size() == 2; }));
    srv.Server().LoginFailureDelayMs = 1;
    Answers[1](false);
    EXPECT_EQ(other.Reply(), "530 Login incorrect.");
    EXPECT_TRUE(WaitFor([&] { return other.Closed(); }));
}

TEST_F(FtpLoginTest, RefusalsWaitTheirDelayAloneAndTheLastOneClosesTheConnection)
{
    // A delay long enough that the other client's whole exchange fits in it.
    srv.Server().LoginFailureDelayMs = 2000;
    srv.Server().MaxLoginFailures = 3;
    srv.Server().OnAuthenticate = [](TFtpServer&, TFtpCtrlSocket&, const TFtpString& user,
                                     const TFtpString&, bool& ok) { ok = user == "anonymous"; };
    FtpTestClient guesser(srv.Port());
    guesser.Reply();
    guesser.SendRaw("USER cassa\r\nPASS 1\r\nUSER cassa\r\nPASS 2\r\nUSER cassa\r\nPASS 3\r\n"
                    "NOOP mai\r\n");
    EXPECT_EQ(guesser.Reply(), "331 Password required for cassa.");

    FtpTestClient other(srv.Port());
    EXPECT_TRUE(other.Login());
    EXPECT_EQ(other.Command("SYST"), "215 UNIX Type: L8");
    // Served while the guesser's first refusal still waits.
    TFtpCtrlSocket* held = ClientWithCommands(srv.Server(), 2);
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(held->CommandsHeld());

    srv.Server().LoginFailureDelayMs = 1;
    EXPECT_EQ(guesser.Reply(), "530 Login incorrect.");
    EXPECT_EQ(guesser.Reply(), "331 Password required for cassa.");
    EXPECT_EQ(guesser.Reply(), "530 Login incorrect.");
    EXPECT_EQ(guesser.Reply(), "331 Password required for cassa.");
    EXPECT_EQ(guesser.Reply(), "530 Login incorrect.");
    // The third refusal ends the connection; what came after is not served.
    ASSERT_TRUE(WaitFor([&] { return guesser.Closed(); }));
    EXPECT_EQ(guesser.Reply(0), "");
    EXPECT_EQ(other.Command("NOOP"), "200 Ok. Parameter was ''.");

    // Without a delay the refusal is at once; the count still closes.
    srv.Server().LoginFailureDelayMs = 0;
    FtpTestClient quick(srv.Port());
    quick.Reply();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(quick.Command("USER cassa"), "331 Password required for cassa.");
        EXPECT_EQ(quick.Command("PASS x"), "530 Login incorrect.");
    }
    // An accepted login starts the count anew.
    EXPECT_EQ(quick.Command("USER anonymous"), "331 Password required for anonymous.");
    EXPECT_EQ(quick.Command("PASS x"), "230 User anonymous logged in.");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(quick.Command("USER cassa"), "331 Password required for cassa.");
        EXPECT_EQ(quick.Command("PASS x"), "530 Login incorrect.");
    }
    EXPECT_TRUE(WaitFor([&] { return quick.Closed(); }));
}

} // namespace
