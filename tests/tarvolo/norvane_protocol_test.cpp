/*
 * Tests TNorvaneProtocol without a port or thread. Bytes are fed one at a time to ProcessRxByte,
 * and each TRxOutcome says whether the lamp goes on, whether paper end is signalled and whether an
 * answer frame is ready. The core reads TNorvaneSettings and takes commands from a
 * TThreadSafeQueue that the test fills. It is built lazily, so a test can change Settings and
 * reset Core before the first byte. DecimalAt and FormatArticleReply are also checked on their
 * own.
 */
#include "tarvolo/NorvaneProtocol.h"

#include "tarvolo/PluData.h"
#include "tests/support/FakePosServer.h"
#include "tools/RegisterSim.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Totals over one fed byte string: lamp-ons, paper ends and every answer in order.
struct TFed
{
    int LedOns = 0;
    int PaperEnds = 0;
    std::vector<TFrame> Answers;
};

// Builds a register frame the way the register does.
std::string Wire(const std::string& data, int seq)
{
    // Builds a frame through TFrame's constructor and copies out its Length bytes, which may
    // include bytes that are not text.
    TFrame frame(data.data(), static_cast<int>(data.size()), seq);
    return std::string(reinterpret_cast<const char*>(frame.Bytes), frame.Length);
}

std::string Empty(int seq)
{
    return Wire("", seq);
}

std::string Text(const TFrame& frame)
{
    return std::string(reinterpret_cast<const char*>(frame.Bytes), frame.Length);
}

class NorvaneProtocolTest : public ::testing::Test
{
  protected:
    // An answer may come out at any byte, so every outcome is checked and all answers are kept in
    // the order given.
    TFed Feed(const std::string& bytes)
    {
        TFed fed;
        for (unsigned char c : bytes) {
            const TRxOutcome outcome = Protocol().ProcessRxByte(c);
            fed.LedOns += outcome.LedOn;
            fed.PaperEnds += outcome.PaperEnd;
            if (outcome.HasAnswer)
                fed.Answers.push_back(outcome.Answer);
        }
        return fed;
    }

    // The one answer that bytes got, as wire bytes ("" for none).
    std::string AnswerTo(const std::string& bytes)
    {
        const TFed fed = Feed(bytes);
        // More than one answer to a single frame fails the test.
        EXPECT_LE(fed.Answers.size(), 1u);
        return fed.Answers.empty() ? std::string() : Text(fed.Answers[0]);
    }

    TNorvaneProtocol& Protocol()
    {
        // Built on first use from the current Settings and Queue. A setting changed after that
        // takes effect only after Core.reset().
        if (!Core)
            Core = std::make_unique<TNorvaneProtocol>(Settings, Queue);
        return *Core;
    }

    void Queue_(const std::string& text)
    {
        // Commands are queued with sequence 0. The protocol stamps each with the sequence of the
        // poll it answers, as in 7 and then 8 below.
        Queue.Push(TFrame(text.data(), static_cast<int>(text.size()), 0));
    }

    // Port number 1, all three flags false and no POS server.
    TNorvaneSettings Settings{1, false, false, false, nullptr};
    // A capacity of 1000, far more than any test here queues.
    TThreadSafeQueue<TFrame> Queue{1000};
    std::unique_ptr<TNorvaneProtocol> Core;
    TFakePosServer Pos;
};

TEST_F(NorvaneProtocolTest, PollWithEmptyQueueGetsEmptyReply)
{
    EXPECT_EQ(AnswerTo(Wire(TRegisterSim::PollData(), 5)), Empty(5));
}

TEST_F(NorvaneProtocolTest, PollAskingForPosGetsStarPOnlyOnPosPort)
{
    EXPECT_EQ(AnswerTo(Wire(TRegisterSim::PollData(true), 3)), Empty(3));
    Settings.ServePos = true;
    // The reset makes the core pick up ServePos.
    Core.reset();
    EXPECT_EQ(AnswerTo(Wire(TRegisterSim::PollData(true), 3)), Wire("*P", 3));
    // A queued command goes first.
    Queue_("*I");
    EXPECT_EQ(AnswerTo(Wire(TRegisterSim::PollData(true), 4)), Wire("*I", 4));
}

TEST_F(NorvaneProtocolTest, QueuedCommandsGoOutInOrderStampedWithEachPoll)
{
    Queue_("*A");
    Queue_("*B");
    EXPECT_EQ(AnswerTo(Wire(TRegisterSim::PollData(), 7)), Wire("*A", 7));
    EXPECT_EQ(AnswerTo(Wire(TRegisterSim::PollData(), 8)), Wire("*B", 8));
    EXPECT_EQ(AnswerTo(Wire(TRegisterSim::PollData(), 9)), Empty(9));
}

TEST_F(NorvaneProtocolTest, RepetitionGetsSameAnswerAndTakesNoCommand)
{
    Queue_("*A");
    Queue_("*B");
    const std::string poll = Wire(TRegisterSim::PollData(), 2);
    EXPECT_EQ(AnswerTo(poll), Wire("*A", 2));
    EXPECT_EQ(AnswerTo(poll), Wire("*A", 2));
    // The repetition took nothing from the queue, so "*B" remains.
    EXPECT_EQ(Queue.GetCount(), 1);
    EXPECT_EQ(AnswerTo(Wire(TRegisterSim::PollData(), 3)), Wire("*B", 3));
}

// A command counts as delivered only once the register's next frame (not a
// repetition of the one it answered) shows that it read the answer.
TEST_F(NorvaneProtocolTest, ACommandIsDeliveredOnceTheRegisterMovesOnFromItsAnswer)
{
    Queue_("*A");
    Queue_("*B");
    // Beside it, the new polls (what the end counts as the register still
    // taking) and the command in flight that the end would report.
    struct Step
    {
        std::string bytes;
        uint64_t delivered;
        uint64_t polls;
        std::string inFlight; // "-" for none
    };
    const std::string poll2 = Wire(TRegisterSim::PollData(), 2);
    const Step steps[] = {
        {poll2, 0, 1, "*A"},                                    // "*A" sent
        {poll2, 0, 1, "*A"},                                    // the answer missed: sent again
        {Wire(TRegisterSim::PollData(), 3), 1, 2, "*B"},        // read; "*B" sent
        {Wire(TRegisterSim::ArticleData("123"), 4), 2, 2, "-"}, // any new frame shows it read
        {Wire(TRegisterSim::PollData(), 5), 2, 3, "-"},         // nothing left: empty answers
        {Wire(TRegisterSim::PollData(), 6), 2, 4, "-"},
    };
    // Each step's frame is fed whole and the counters are read after it. UnconfirmedCommand leaves
    // inFlight untouched when nothing is pending, so "-" stays.
    for (const Step& step : steps) {
        Feed(step.bytes);
        EXPECT_EQ(Protocol().CommandsDelivered(), step.delivered);
        EXPECT_EQ(Protocol().PollsAnswered(), step.polls);
        std::string inFlight = "-";
        Protocol().UnconfirmedCommand(inFlight);
        EXPECT_EQ(inFlight, step.inFlight);
    }
}

TEST_F(NorvaneProtocolTest, FirstFrameIsProcessedWhateverItsSequence)
{
    Queue_("*A");
    // Nothing was processed before, so sequence 0 repeats nothing.
    EXPECT_EQ(AnswerTo(Wire(TRegisterSim::PollData(), 0)), Wire("*A", 0));
}

TEST_F(NorvaneProtocolTest, RepeatedSaleReachesPosServerOnce)
{
    Settings.PosServer = &Pos;
    Settings.PortNumber = 3;
    const std::string sale = Wire(TRegisterSim::SaleData('N', "0001 CAFFE"), 6);
    // The repeated sale is answered again with the same empty frame, but it reaches the server
    // only once.
    EXPECT_EQ(AnswerTo(sale), Empty(6));
    EXPECT_EQ(AnswerTo(sale), Empty(6));
    ASSERT_EQ(Pos.History().size(), 1u);
    // The server sees Settings.PortNumber, 3, and the whole wire frame as received.
    EXPECT_EQ(Pos.History()[0].SourcePort, 3);
    EXPECT_EQ(Text(Pos.History()[0]), sale);
}

TEST_F(NorvaneProtocolTest, SaleThatCannotBeHandedOverIsNotAnsweredUntilItIsTaken)
{
    Settings.PosServer = &Pos;
    Queue_("*A");
    EXPECT_EQ(AnswerTo(Wire(TRegisterSim::PollData(), 4)), Wire("*A", 4));
    // A full server refuses to take the sale.
    Pos.Full = true;
    const std::string sale = Wire(TRegisterSim::SaleData('S', "0002 PANE"), 5);
    // No answer: the register sends the frame again, as after a lost answer.
    EXPECT_EQ(AnswerTo(sale), "");
    EXPECT_EQ(AnswerTo(sale), "");
    EXPECT_TRUE(Pos.History().empty());
    Pos.Full = false;
    // Once there is room the repetition is taken, once, and answered.
    EXPECT_EQ(AnswerTo(sale), Empty(5));
    EXPECT_EQ(AnswerTo(sale), Empty(5));
    ASSERT_EQ(Pos.History().size(), 1u);
    EXPECT_EQ(Text(Pos.History()[0]), sale);
    // A frame that repeats the poll before the sale still gets its answer.
    EXPECT_EQ(AnswerTo(Wire(TRegisterSim::PollData(), 6)), Empty(6));
}

TEST_F(NorvaneProtocolTest, FramesThatFailTheirChecksGetNoAnswerAndChangeNothing)
{
    Queue_("*A");
    std::string badChecksum = Wire(TRegisterSim::PollData(), 1);
    // Flipping the lowest bit of the byte before last breaks the checksum.
    badChecksum[badChecksum.size() - 2] ^= 1;
    std::string tooLong = Wire(std::string(58, 'x'), 1);
    tooLong.insert(10, "yyy");
    const struct
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"bad checksum", badChecksum},
        {"over 64 bytes", tooLong},
        {"noise without start byte", "hello\x04world\x04"},
        {"start byte and noise", "\x03garbage\x04"},
        {"end byte inside data", Wire("ab\x04"
                                      "cd",
                                      1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // None of these frames turns the lamp on or brings the link up, so none counts as a valid
        // frame.
        const TFed fed = Feed(c.bytes);
        EXPECT_TRUE(fed.Answers.empty());
        EXPECT_EQ(fed.LedOns, 0);
        EXPECT_FALSE(Protocol().LinkUp());
    }
    // The queued command is still there after all the bad frames.
    EXPECT_EQ(Queue.GetCount(), 1);
    // The next sound frame starts fresh and is the first one processed.
    EXPECT_EQ(AnswerTo(Wire(TRegisterSim::PollData(), 1)), Wire("*A", 1));
}

TEST_F(NorvaneProtocolTest, SynchronousIdleBytesAreIgnoredEverywhere)
{
    Queue_("*A");
    std::string poll = Wire(TRegisterSim::PollData(), 4);
    std::string sprinkled = "\x16\x16";
    for (char c : poll) {
        sprinkled += c;
        sprinkled += '\x16';
    }
    EXPECT_EQ(AnswerTo(sprinkled), Wire("*A", 4));
    // After the complete frame the receiver is no longer inside one, even with an idle byte after
    // the end byte.
    EXPECT_FALSE(Protocol().InFrame());
}

TEST_F(NorvaneProtocolTest, PaperEndSignals)
{
    // A bell outside a frame signals, once per bell, and gets no answer. The paper-end frame is
    // always answered but signals only when the warning is on.
    const struct
    {
        bool warning;
        std::string bytes;
        int paperEnds;
        int answers;
    } cases[] = {
        {true, "\x07", 1, 0},
        {true, "\x07\x07", 2, 0},
        {false, "\x07", 0, 0},
        {true, Wire(TRegisterSim::PaperEndData(), 2), 1, 1},
        {false, Wire(TRegisterSim::PaperEndData(), 2), 0, 1},
    };
    for (const auto& c : cases) {
        Settings.PaperEndWarning = c.warning;
        Core.reset();
        const TFed fed = Feed(c.bytes);
        EXPECT_EQ(fed.PaperEnds, c.paperEnds) << "warning " << c.warning;
        EXPECT_EQ(fed.Answers.size(), static_cast<size_t>(c.answers));
    }
}

TEST_F(NorvaneProtocolTest, PaperEndFrameIsNoPoll)
{
    Settings.PaperEndWarning = true;
    Core.reset();
    Queue_("*A");
    EXPECT_EQ(AnswerTo(Wire(TRegisterSim::PaperEndData(), 3)), Empty(3));
    // The answer is empty and the command stays queued.
    EXPECT_EQ(Queue.GetCount(), 1);
}

TEST_F(NorvaneProtocolTest, BellInsideFrameIsStoredAndSignalled)
{
    Settings.PaperEndWarning = true;
    Core.reset();
    // The bell inside the data both signals and stays in the frame, which still checks out and
    // gets an empty answer.
    const TFed fed = Feed(Wire("001.\x07", 1));
    EXPECT_EQ(fed.PaperEnds, 1);
    ASSERT_EQ(fed.Answers.size(), 1u);
    EXPECT_EQ(Text(fed.Answers[0]), Empty(1));
}

TEST_F(NorvaneProtocolTest, LampOnAtFirstValidFrameAndOffAtSilence)
{
    EXPECT_EQ(Feed(Wire(TRegisterSim::PollData(), 1)).LedOns, 1);
    EXPECT_EQ(Feed(Wire(TRegisterSim::PollData(), 2)).LedOns, 0);
    // OnSilence returns true only on the first silence after traffic, which is when the lamp
    // should go off.
    EXPECT_TRUE(Protocol().OnSilence());
    EXPECT_FALSE(Protocol().OnSilence());
    // After silence a repetition turns the lamp on and still gets the old answer.
    const TFed fed = Feed(Wire(TRegisterSim::PollData(), 2));
    EXPECT_EQ(fed.LedOns, 1);
    ASSERT_EQ(fed.Answers.size(), 1u);
    EXPECT_EQ(Text(fed.Answers[0]), Empty(2));
}

TEST_F(NorvaneProtocolTest, SilenceDropsPartOfFrameButKeepsInFrame)
{
    const std::string poll = Wire(TRegisterSim::PollData(), 1);
    // The first five bytes leave the receiver in the middle of a frame when the silence comes.
    Feed(poll.substr(0, 5));
    Protocol().OnSilence();
    EXPECT_TRUE(Protocol().InFrame());
    EXPECT_EQ(Protocol().RxFrame().Length, 0);
    // The lost frame's tail plus the next start byte make one bad frame; the
    // frame after that is answered.
    EXPECT_EQ(AnswerTo(poll.substr(5)), "");
    EXPECT_EQ(AnswerTo(Wire(TRegisterSim::PollData(), 2)), Empty(2));
}

TEST_F(NorvaneProtocolTest, PriceLevelRequests)
{
    const struct
    {
        // After '0' at that position the rest is read with DecimalAt. A value from 1 to 5 selects
        // index value minus one, and any other value selects 0. For example, "0 3" skips the
        // blank, reads 3 and selects index 2.
        std::string argument; // from data position 11 on
        int level;
    } cases[] = {
        {"01", 0},
        {"03", 2},
        {"05", 4},
        {"06", 0},
        {"09", 0},
        {"00", 0},
        {"0", 0},
        {"0 3", 2},
        {"0+2", 1},
        {"0-3", 0},
        {"0x", 0},
        // Far too many digits: read without overflow, out of range, level 0.
        {"099999999999999999999999", 0},
        {"0-99999999999999999999", 0},
    };
    int seq = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        // Level 3 is set first, so a result of 0 shows the request reset it rather than leaving it
        // alone.
        Feed(Wire(TRegisterSim::RequestData('F', "04"), seq++));
        ASSERT_EQ(Protocol().PriceLevel(), 3);
        EXPECT_EQ(AnswerTo(Wire(TRegisterSim::RequestData('F', c.argument), seq)), Empty(seq));
        ++seq;
        EXPECT_EQ(Protocol().PriceLevel(), c.level);
    }
    // Not '0' at position 11: nothing changes.
    Feed(Wire(TRegisterSim::RequestData('F', "03"), seq++));
    // "03" sets index 2. "15" has '1' at that position and leaves it unchanged.
    Feed(Wire(TRegisterSim::RequestData('F', "15"), seq++));
    EXPECT_EQ(Protocol().PriceLevel(), 2);
}

TEST(DecimalAt, ReadsLeadingIntegerText)
{
    const struct
    {
        std::string text;
        long value;
    } cases[] = {
        {"42", 42}, {"  7x", 7}, {"-12", -12}, {"+5", 5}, {"", 0}, {"abc", 0}, {"- 3", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecimalAt(reinterpret_cast<const uint8_t*>(c.text.data()),
                            static_cast<int>(c.text.size())),
                  c.value)
            << c.text;
    }
    // Bounded by the size given, not by a NUL.
    const uint8_t digits[] = {'1', '2', '3'};
    EXPECT_EQ(DecimalAt(digits, 2), 12);
}

TEST(DecimalAt, SaturatesInsteadOfOverflowing)
{
    const std::string huge(40, '9');
    const long value =
        DecimalAt(reinterpret_cast<const uint8_t*>(huge.data()), static_cast<int>(huge.size()));
    // Only bounds are checked: forty nines give a value at least 10^9 and below 10^11 instead of
    // wrapping.
    EXPECT_GE(value, 1000000000L);
    EXPECT_LT(value, 100000000000L);
    const std::string negative = "-" + huge;
    EXPECT_LE(DecimalAt(reinterpret_cast<const uint8_t*>(negative.data()),
                        static_cast<int>(negative.size())),
              -1000000000L);
}

TEST_F(NorvaneProtocolTest, ArticleReplies)
{
    Settings.PosServer = &Pos;
    Pos.AddArticle(TFakePosServer::Article("      123456789", "ACQUA NATURALE", 'A',
                                           {150, 140, 0, 120, 110}, 1, 0));
    Pos.AddArticle(TFakePosServer::Article("J1", "DESCRIZIONE TROPPO LUNGA", 'J', {-250}, 2, 3));
    Pos.AddArticle(TFakePosServer::Article("M1", "PANE", 'M', {99}, 0, 0));
    Pos.AddArticle(TFakePosServer::Article("X1", "NON VENDIBILE", 'X', {10}));
    // Weighed prices: one that needs more than 32 bits but fits ten places,
    // and ones that do not fit them.
    Pos.AddArticle(TFakePosServer::Article("W1", "PESATO", 'J', {2500000000}));
    Pos.AddArticle(TFakePosServer::Article("W2", "TROPPO", 'J', {10000000000}));
    Pos.AddArticle(TFakePosServer::Article("W3", "NEGATIVO", 'J', {-1000000000}));
    const struct
    {
        std::string code;
        std::string level; // price-level request first, "" for none
        std::string reply; // "" for the empty reply
    } cases[] = {
        {"      123456789", "", "ACQUA NATURALE    0000000150A@0000"},
        {"W1", "", "PESATO            2500000000A@0000"},
        {"W2", "", ""},
        {"W3", "", ""},
        {"      123456789", "2", "ACQUA NATURALE    0000000140A@0000"},
        // The price at level 2 is 0: price 0 goes out instead.
        {"      123456789", "3", "ACQUA NATURALE    0000000150A@0000"},
        {"      123456789", "5", "ACQUA NATURALE    0000000110A@0000"},
        {"J1", "1", "DESCRIZIONE TROPPO-000000250BC0000"},
        {"M1", "", "PANE              0000000099@@0000"},
        {"X1", "", ""},
        {"NOPE", "", ""},
    };
    int seq = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code + " level " + c.level);
        if (!c.level.empty())
            Feed(Wire(TRegisterSim::PriceLevelData(c.level), seq++));
        const std::string reply = AnswerTo(Wire(TRegisterSim::ArticleData(c.code), seq));
        EXPECT_EQ(reply, c.reply.empty() ? Empty(seq) : Wire(c.reply, seq));
        if (!c.reply.empty()) {
            EXPECT_EQ(c.reply.size(), 34u);
        }
        ++seq;
        // Level index 0 is set again, so the next case starts from the first price.
        Feed(Wire(TRegisterSim::PriceLevelData("1"), seq++));
    }
    // The code reaches the server unchanged, leading blanks included.
    EXPECT_EQ(Pos.RequestedCodes().front(), "      123456789");
}

TEST_F(NorvaneProtocolTest, ArticleCodeEndsAtFirstZeroAndAtFifteenCharacters)
{
    Settings.PosServer = &Pos;
    Feed(Wire(TRegisterSim::ArticleData("ABCDEFGHIJKLMNOPQRS"), 1));
    Feed(Wire(TRegisterSim::ArticleData(std::string("AB\0CD", 5)), 2));
    // A 19-character code is cut to 15, and a NUL ends the code early at "AB".
    EXPECT_EQ(Pos.RequestedCodes(), (std::vector<std::string>{"ABCDEFGHIJKLMNO", "AB"}));
}

TEST_F(NorvaneProtocolTest, WithoutPosServerRequestsGetEmptyReply)
{
    Queue_("*A");
    EXPECT_EQ(AnswerTo(Wire(TRegisterSim::ArticleData("123"), 1)), Empty(1));
    EXPECT_EQ(AnswerTo(Wire(TRegisterSim::SaleData('S', "x"), 2)), Empty(2));
    EXPECT_EQ(AnswerTo(Wire(TRegisterSim::RequestData('Q', ""), 3)), Empty(3));
    // No request takes a command from the queue.
    EXPECT_EQ(Queue.GetCount(), 1);
}

TEST_F(NorvaneProtocolTest, Kr315dcTreatsArticleLetterAsPoll)
{
    Settings.PosServer = &Pos;
    Pos.AddArticle(TFakePosServer::Article("C1", "CAFFE", 'A', {100}));
    Queue_("*A");
    const std::string request = Wire(TRegisterSim::ArticleData("C1"), 1);
    EXPECT_EQ(AnswerTo(request), Wire("CAFFE             0000000100A@0000", 1));
    Settings.Kr315dc = true;
    Core.reset();
    EXPECT_EQ(AnswerTo(request), Wire("*A", 1));
    EXPECT_EQ(AnswerTo(Wire(TRegisterSim::ArticleData("C1"), 2)), Empty(2));
    // The one lookup counted is the request answered before the model was set.
    EXPECT_EQ(Pos.LookupCount(), 1);
}

TEST_F(NorvaneProtocolTest, NegativeSequenceIsEchoed)
{
    // A SEQ byte below 0x20 decodes to a negative sequence number.
    TFrame frame(TRegisterSim::PollData().data(), 10, 0);
    // SetFrameSequence stores -3 directly, so the frame can carry a sequence that TFrame's
    // constructor would not be given here.
    frame.SetFrameSequence(-3);
    const std::string bytes = Text(frame);
    EXPECT_EQ(AnswerTo(bytes), Empty(-3));
}

TEST(FormatArticleReply, ExtremePricesStayInOneFrame)
{
    TPluData article = TFakePosServer::Article("C", "X", 'A', {INT32_MIN});
    const std::string reply = FormatArticleReply(article, 0);
    // An 18-wide "X", the eleven characters of "-2147483648" and "A@0000" make 35 characters,
    // still within kMaxData.
    EXPECT_EQ(reply, "X                 -2147483648A@0000");
    EXPECT_LE(reply.size(), static_cast<size_t>(TFrame::kMaxData));
    // A description that fills its field without a NUL is cut at 18.
    std::memset(article.Description, 'D', sizeof article.Description);
    // Level 9 is out of range, so index 0 and INT32_MIN are used, and the price's '-' follows the
    // 18 D's at once.
    EXPECT_EQ(FormatArticleReply(article, 9).substr(0, 19), std::string(18, 'D') + "-");
}

} // namespace
