// The file of kept lines: its form, which conversation each line came from,
// what a start takes from it (also from a file of the earlier form, and
// after a crash mid-write), and a full disk.
#include "platform/fs/FileError.h"
#include "pontex/KeptLines.h"
#include "pontex/KeptLinesFile.h"
#include "pontex/ReceivedLines.h"
#include "tests/support/FileText.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using L = std::vector<std::string>;

TEST(KeptLinesFile, AStartTakesTheLinesOfTheConversationsThatHadEnded)
{
    struct Case
    {
        const char* What;
        std::string Bytes;
        L Lines;
    };
    const Case cases[] = {
        {"no file", "", {}},
        {"the earlier form: every line",
         "OPENSF\r\nPLU,A,1,1,1\r\nCASH\r\n",
         {"OPENSF", "PLU,A,1,1,1", "CASH"}},
        {"the earlier form cut short", "A\r\nB\r\nHAL", {"A", "B"}},
        {"an open conversation", "]1\r\nA\r\n]1\r\nB\r\n", {}},
        {"an ended one", "]1\r\nA\r\n]1\r\nB\r\n]-1\r\n", {"A", "B"}},
        {"an open one between the lines of an ended one",
         "]1\r\nA\r\n]2\r\nX\r\n]1\r\nB\r\n]-1\r\n",
         {"A", "B"}},
        {"ended lines before and after",
         "OLD\r\n]3\r\nX\r\n]\r\nENDED\r\n]0\r\nTOO\r\n",
         {"OLD", "ENDED", "TOO"}},
        {"an end record cut short", "]1\r\nA\r\n]-1", {}},
        {"a block cut short", "A\r\n]2\r\nB\r\nHA", {"A"}},
        {"a header cut short", "A\r\n]2", {"A"}},
        {"a record of another form: the lines after it stay",
         "]1\r\nA\r\n]x\r\nB\r\n]-\r\nC\r\n",
         {"B", "C"}},
        {"lone CR and LF inside lines", "]4\r\nA\r\r\n\nB\r\n]-4\r\n", {"A\r", "\nB"}},
        {"an empty line", "]5\r\n\r\n]-5\r\n", {""}},
        {"the longest number", "]999999999999999999\r\nA\r\n]-999999999999999999\r\n", {"A"}},
        {"a number too long counts as none", "]1000000000000000000\r\nA\r\n", {"A"}},
        {"conversations go up in the order they ended, each whole",
         "]1\r\nA\r\n]2\r\nX\r\n]1\r\nB\r\n]-2\r\n]\r\nOLD\r\n]-1\r\n",
         {"X", "OLD", "A", "B"}},
        {"lines after their conversation's end", "]1\r\nA\r\n]-1\r\n]1\r\nB\r\n", {"A", "B"}},
    };
    for (const Case& c : cases) {
        const TKeptFile file = ReadKeptFile(c.Bytes);
        EXPECT_EQ(file.Lines, c.Lines) << c.What;
    }
}

TEST(KeptLinesFile, TheWrittenFormsReadBack)
{
    EXPECT_EQ(KeptBlockBytes(7, {"A", "B"}), "]7\r\nA\r\nB\r\n");
    EXPECT_EQ(ConversationEndBytes(7), "]-7\r\n");
    // As a rewrite leaves it: the ended lines in the upload file's form,
    // then the open conversations.
    const std::string bytes =
        UploadFileBytes({"A", "D"}, 2) + KeptBlockBytes(3, {"B", "C"}) + KeptBlockBytes(4, {"E"});
    EXPECT_EQ(bytes, "A\r\nD\r\n]3\r\nB\r\nC\r\n]4\r\nE\r\n");
    EXPECT_EQ(ReadKeptFile(bytes).Lines, (L{"A", "D"}));
    EXPECT_EQ(ReadKeptFile(bytes + ConversationEndBytes(4) + ConversationEndBytes(3)).Lines,
              (L{"A", "D", "E", "B", "C"}));
}

class KeptLines : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(Folder.isValid());
        Path = Folder.path().toStdString() + "/Pontex.lines";
    }

    // What the next start takes.
    L Restart() { return TKeptLines(Path).Load(); }

    QTemporaryDir Folder;
    std::string Path;
};

TEST_F(KeptLines, ARestartDropsTheLinesOfTheConversationsThatHadNotEnded)
{
    TKeptLines kept(Path);
    EXPECT_EQ(kept.Load(), L{});
    kept.Append(10, {"PLU,PRIMA,1,1,1"});
    kept.Append(20, {"PLU,ALTRA,1,1,1"});
    kept.Append(10, {"PLU,SECONDA,1,1,1"});
    kept.Append(20, {"CASH"});
    kept.End(20);
    // Only the receipt that ended goes up, whole.
    EXPECT_EQ(kept.ToSend(), (L{"PLU,ALTRA,1,1,1", "CASH"}));
    // The program dies here: conversation 10 was still open.
    EXPECT_EQ(Restart(), (L{"PLU,ALTRA,1,1,1", "CASH"}));
    EXPECT_EQ(ReadWholeFile(Path), "PLU,ALTRA,1,1,1\r\nCASH\r\n");
    EXPECT_EQ(Restart(), (L{"PLU,ALTRA,1,1,1", "CASH"}));
}

TEST_F(KeptLines, EachConversationGoesUpWholeInTheOrderTheyEnded)
{
    TKeptLines kept(Path);
    kept.Load();
    kept.Append(10, {"PLU,PRIMA,1,1,1"});
    kept.Append(20, {"PLU,ALTRA,1,1,1"});
    kept.Append(10, {"PLU,SECONDA,1,1,1"});
    kept.Append(30, {"DRW"});
    kept.End(30);
    kept.Append(20, {"CASH"});
    kept.End(20);
    kept.Append(10, {"CASH"});
    kept.End(10);
    const L expected{"DRW", "PLU,ALTRA,1,1,1", "CASH", "PLU,PRIMA,1,1,1", "PLU,SECONDA,1,1,1",
                     "CASH"};
    EXPECT_EQ(kept.ToSend(), expected);
    EXPECT_EQ(kept.WaitingBytes(), UploadFileBytes(expected, expected.size()).size());
    // A restart goes up in the same order.
    EXPECT_EQ(Restart(), expected);
}

TEST_F(KeptLines, AHandleOfAnEndedConversationServesANewOne)
{
    TKeptLines kept(Path);
    kept.Load();
    kept.Append(10, {"A"});
    kept.End(10);
    kept.End(10);
    kept.Append(10, {"B"});
    EXPECT_EQ(Restart(), L{"A"});
}

TEST_F(KeptLines, TheLinesLeftByAnUploadKeepTheirConversations)
{
    TKeptLines kept(Path);
    kept.Load();
    kept.Append(1, {"A"});
    kept.Append(2, {"B"});
    kept.End(1);
    kept.Append(3, {"C"});
    // An upload took A; C ended meanwhile, B's conversation goes on.
    kept.End(3);
    kept.Append(2, {"D"});
    bool ready = false;
    EXPECT_EQ(kept.Drop(1,
                        [&] {
                            ready = true;
                            // Written and on the disk, not yet in place.
                            EXPECT_EQ(ReadKeptFile(ReadWholeFile(Path)).Lines, (L{"A", "C"}));
                        }),
              "");
    EXPECT_TRUE(ready);
    EXPECT_EQ(kept.ToSend(), L{"C"});
    EXPECT_EQ(ReadWholeFile(Path), "C\r\n]2\r\nB\r\nD\r\n");
    EXPECT_EQ(ReadKeptFile(ReadWholeFile(Path)).Lines, L{"C"});
    kept.Append(2, {"E"});
    kept.End(2);
    EXPECT_EQ(kept.ToSend(), (L{"C", "B", "D", "E"}));
    EXPECT_EQ(ReadKeptFile(ReadWholeFile(Path)).Lines, (L{"C", "B", "D", "E"}));
    EXPECT_THROW(kept.Drop(5, {}), std::logic_error);
    kept.Drop(4, {});
    EXPECT_EQ(ReadWholeFile(Path), "");
    EXPECT_EQ(kept.WaitingBytes(), 0u);
}

TEST_F(KeptLines, AFileOfTheEarlierFormIsTakenWholeAfterAnUpgrade)
{
    const std::string earlier = "OPENSF\r\nPLU,A,1,1,1\r\nCASH\r\n";
    WriteFileIn(Folder.path().toStdString(), "Pontex.lines", earlier);
    TKeptLines kept(Path);
    EXPECT_EQ(kept.Load(), (L{"OPENSF", "PLU,A,1,1,1", "CASH"}));
    EXPECT_EQ(ReadWholeFile(Path), earlier);
    // Dead with a conversation open.
    kept.Append(1, {"NEW"});
    EXPECT_EQ(Restart(), (L{"OPENSF", "PLU,A,1,1,1", "CASH"}));
    TKeptLines next(Path);
    next.Load();
    next.Append(1, {"LAST"});
    next.End(1);
    EXPECT_EQ(Restart(), (L{"OPENSF", "PLU,A,1,1,1", "CASH", "LAST"}));
}

TEST_F(KeptLines, AnEndWaitsForTheDiskOnlyWhenNoDurableWriteFollowed)
{
    TKeptLines kept(Path);
    kept.Load();
    kept.Append(1, {"A"});
    kept.End(1);
    EXPECT_EQ(ReadWholeFile(Path), "]1\r\nA\r\n]-1\r\n");
    // The file is gone: the end still waits for the disk, and says so.
    std::filesystem::remove(Path);
    EXPECT_THROW(kept.Sync(), platform::EFileError);
    kept.Drop(0, {});
    std::filesystem::remove(Path);
    EXPECT_NO_THROW(kept.Sync());
    kept.Append(2, {"B"});
    kept.End(2);
    kept.Sync();
    kept.Append(3, {"C"});
    std::filesystem::remove(Path);
    EXPECT_NO_THROW(kept.Sync());
}

// A conversation that ends on an execute answered busy, not sent again and
// taken, ends a receipt without that execute's lines: nothing of it goes up,
// in this run or after a restart. One whose busy execute came again and was
// taken goes up whole.
TEST_F(KeptLines, AConversationThatEndsOnABusyExecuteIsGivenUp)
{
    TKeptLines kept(Path);
    kept.Load();
    kept.Append(1, {"PLU,A,1,1,1"});
    kept.NoteBusy(1);
    kept.Append(2, {"PLU,B,1,1,1"});
    kept.NoteBusy(2);
    kept.Append(2, {"CASH"});
    kept.NoteBusy(3);
    EXPECT_FALSE(kept.End(1));
    EXPECT_TRUE(kept.End(2));
    EXPECT_FALSE(kept.End(3));
    EXPECT_EQ(kept.ToSend(), (L{"PLU,B,1,1,1", "CASH"}));
    EXPECT_EQ(Restart(), (L{"PLU,B,1,1,1", "CASH"}));
}

// Nothing of a conversation that was not taken whole goes up: not its lines
// kept before, in this run or after a restart. An end that cannot be written
// gives its conversation up too.
TEST_F(KeptLines, AConversationGivenUpLeavesNothing)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    TKeptLines kept(Path);
    kept.Load();
    kept.Append(1, {"A"});
    kept.Append(2, {"B"});
    kept.Append(5, {"E"});
    kept.Fail(2);
    EXPECT_TRUE(kept.Failed(2));
    EXPECT_FALSE(kept.Failed(1));
    EXPECT_FALSE(kept.End(2));
    EXPECT_TRUE(kept.End(5));
    EXPECT_EQ(kept.ToSend(), L{"E"});
    std::filesystem::remove(Path);
    std::filesystem::create_symlink("/dev/full", Path);
    // Nothing is kept of lines that could not be written.
    EXPECT_THROW(kept.Append(3, {"X"}), platform::EFileError);
    kept.Fail(3);
    EXPECT_THROW(kept.End(1), platform::EFileError);
    EXPECT_EQ(kept.ToSend(), L{"E"});
    // What the conversations given up left in the file counts under the
    // bound until a rewrite leaves it out.
    EXPECT_EQ(kept.WaitingBytes(), 9u);
    std::filesystem::remove(Path);
    kept.Drop(0, {});
    EXPECT_EQ(kept.WaitingBytes(), 3u);
    EXPECT_EQ(Restart(), L{"E"});
    // The conversation that failed its first write had its number: the next
    // one takes another, and cannot adopt what the failed one left.
    TKeptLines next(Path);
    next.Load();
    next.Append(1, {"F"});
    next.Fail(2);
    next.Append(3, {"G"});
    EXPECT_EQ(ReadWholeFile(Path), "E\r\n]1\r\nF\r\n]3\r\nG\r\n");
}

// A drop whose new file cannot take the old one's place keeps the lines; one
// whose new file is in place has dropped them, whatever follows.
TEST_F(KeptLines, ADropKeepsTheLinesUntilTheNewFileIsInPlace)
{
    TKeptLines kept(Path);
    kept.Load();
    kept.Append(1, {"A"});
    kept.End(1);
    std::filesystem::remove(Path);
    std::filesystem::create_directories(Path + "/busy");
    bool ready = false;
    EXPECT_THROW(kept.Drop(1, [&] { ready = true; }), platform::EFileError);
    EXPECT_TRUE(ready);
    EXPECT_EQ(kept.ToSend(), L{"A"});
    std::filesystem::remove_all(Path);
    EXPECT_EQ(kept.Drop(1, {}), "");
    EXPECT_TRUE(kept.ToSend().empty());
}

TEST_F(KeptLines, AStartRemovesTheTemporaryFilesOfRewritesCutShort)
{
    const std::string folder = Folder.path().toStdString();
    WriteFileIn(folder, "Pontex.lines.Ab3xY9", "LEFT\r\n");
    WriteFileIn(folder, "Pontex.lines.keep", "OTHER\r\n");
    WriteFileIn(folder, "Pontex.lines.Ab3-Y9", "OTHER\r\n");
    WriteFileIn(folder, "Pontex.lines", "A\r\n");
    std::filesystem::create_directory(folder + "/Pontex.lines.Dir123");
    EXPECT_EQ(Restart(), L{"A"});
    EXPECT_FALSE(std::filesystem::exists(folder + "/Pontex.lines.Ab3xY9"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/Pontex.lines.keep"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/Pontex.lines.Ab3-Y9"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/Pontex.lines.Dir123"));
}

} // namespace
