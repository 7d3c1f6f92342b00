// The POS server: the article table loaded from article files built here,
// its lookups (also during reloads, from four threads), the sales it hands
// to a real writer, and article replies end to end over a pseudo-terminal
// with the port thread and the register simulator.
#include "tarvolo/ServerPos.h"

#include "platform/registry/Registry.h"
#include "platform/thread/Thread.h"
#include "platform/ui/Application.h"
#include "tarvolo/DecimalText.h"
#include "tarvolo/NormalizeDescription.h"
#include "tarvolo/NorvanePort.h"
#include "tarvolo/NorvaneProtocol.h"
#include "tarvolo/ProgramState.h"
#include "tests/support/RunLoop.h"
#include "tests/tarvolo/FormMainFixture.h"
#include "tools/RegisterSim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

// A table size beyond what memory holds must come back as a refusal here,
// as it does without the sanitizer's allocator.
extern "C" const char* __asan_default_options()
{
    // A failed huge allocation then returns null instead of aborting the process, so the MaxPlu
    // refusal can be tested under the sanitizer.
    return "allocator_may_return_null=1";
}

namespace {

// The limit, in milliseconds, for waiting on other threads and on the simulated register.
constexpr int kWaitMs = 30000;

// The single sale time: the sales file name and the timestamp field of every expected sales line
// follow from it.
const TDateTimeParts kSaleTime{2026, 3, 5, 14, 7, 9, 45};

// Given to the writer and the server, so that sale lines do not depend on the real time.
double FixedClock()
{
    return EncodeDateTime(kSaleTime);
}

// The fields of one article line in the order PluLine prints them; Prices holds the five price
// levels.
struct TPlu
{
    std::string Code;
    std::string Description;
    char Type = 'A';
    std::array<long, 5> Prices{};
    int Attribute1 = 1;
    int Attribute2 = 0;
    int Extra1 = 0;
    int Extra2 = 0;
    std::string ExtraText;
};

// One line of the article file in its fixed columns, 102 characters.
std::string PluLine(const TPlu& plu)
{
    // The format gives 102 characters: code 15, three blanks, Attribute2 2, description 18, five
    // prices of 8 from column 38, Attribute1 2, type 1, the two extras of 2 each, extra text 15
    // and two blanks. The .15 and .18 precisions cut the strings; the numbers are minimum widths
    // only.
    char text[160];
    std::snprintf(text, sizeof text,
                  "%-15.15s   %2d%-18.18s%8ld%8ld%8ld%8ld%8ld%2d%c%2d%2d%-15.15s  ",
                  plu.Code.c_str(), plu.Attribute2, plu.Description.c_str(), plu.Prices[0],
                  plu.Prices[1], plu.Prices[2], plu.Prices[3], plu.Prices[4], plu.Attribute1,
                  plu.Type, plu.Extra1, plu.Extra2, plu.ExtraText.c_str());
    return text;
}

// Builds a line where only the code, the description, the type and the prices matter, with one
// price level at 100 by default.
std::string Plu(const std::string& code, const std::string& description, char type = 'A',
                std::array<long, 5> prices = {100, 0, 0, 0, 0})
{
    TPlu plu;
    plu.Code = code;
    plu.Description = description;
    plu.Type = type;
    plu.Prices = prices;
    return PluLine(plu);
}

// A description as the table holds it: 18 characters.
std::string Padded(std::string text)
{
    text.resize(18, ' ');
    return text;
}

// The bytes the port puts on the line for data under a sequence number; expected answers are
// compared byte for byte.
std::string Wire(const std::string& data, int seq)
{
    const TFrame frame(data.data(), static_cast<int>(data.size()), seq);
    return std::string(reinterpret_cast<const char*>(frame.Bytes), frame.Length);
}

std::string Bytes(const TFrame& frame)
{
    return std::string(reinterpret_cast<const char*>(frame.Bytes), frame.Length);
}

// A code as the file and the register hold it: 15 characters, blanks behind.
std::string Code15(std::string code)
{
    code.resize(15, ' ');
    return code;
}

// Sets only the code, blank-padded to 15, before the lookup. A Type of 0 in the result is how
// these tests tell that no article was found.
TPluData Lookup(TPosServerLink& server, const std::string& code)
{
    TPluData article{};
    std::memcpy(article.Code, Code15(code).data(), 15);
    server.GetPluData(article);
    return article;
}

class ServerPosTest : public TProgramFolderTest
{
  protected:
    // Keeps registry reads and writes inside the test's own folder.
    void SetUp() override
    {
        TProgramFolderTest::SetUp();
        setenv("REGISTRY_HOME", (Root + "/registry").c_str(), 1);
    }

    // Binary mode keeps each line break exactly as given. The tail is written with no break after
    // it, to make an unterminated last line.
    void WritePlu(const std::vector<std::string>& lines, const std::string& lineBreak = "\n",
                  const std::string& tail = "")
    {
        std::ofstream out(Dir + "/PLU.TXT", std::ios::binary | std::ios::trunc);
        for (const std::string& line : lines)
            out << line << lineBreak;
        out << tail;
    }

    std::vector<TLoggedBox> Boxes() const { return ReadBoxLog(BoxLog); }
    // The file name follows from the fixed clock.
    std::string SalesFile() const { return ReadWholeFile(Dir + "/05032026.ven"); }
};

TEST(PluLine, EveryColumnGoesToItsField)
{
    TPlu plu;
    plu.Code = "  2123456000000";
    plu.Attribute2 = 7;
    plu.Description = "caff\xE8 d'orzo, pi\xF9";
    plu.Prices = {1500, -20, 0, 99999999, 42};
    plu.Attribute1 = 12;
    plu.Type = 'j';
    plu.Extra1 = 3;
    plu.Extra2 = 0;
    plu.ExtraText = "EXTRA TEXT 1234";
    std::string line = PluLine(plu);
    ASSERT_EQ(line.size(), 102u);
    // Anything after the 102 columns is ignored.
    line += "IGNORED BEHIND COLUMN 101";
    TPluData article;
    ASSERT_TRUE(ParsePluLine(line, article));
    EXPECT_STREQ(article.Code, "  2123456000000");
    // The description is upper-cased, accented bytes become their plain letters, and the
    // apostrophe and the comma turn into blanks; the width stays at 18.
    EXPECT_STREQ(article.Description, "CAFFE D ORZO  PIU ");
    EXPECT_EQ(std::vector<int32_t>(article.Price, article.Price + 5),
              (std::vector<int32_t>{1500, -20, 0, 99999999, 42}));
    // The type letter is stored upper-cased.
    EXPECT_EQ(article.Type, 'J');
    EXPECT_EQ(article.Attribute1, 12);
    EXPECT_EQ(article.Attribute2, 7);
    EXPECT_EQ(article.Extra1, 3);
    EXPECT_EQ(article.Extra2, 0);
    EXPECT_STREQ(article.ExtraText, "EXTRA TEXT 1234");
}

TEST(PluLine, NumbersLengthsAndExtras)
{
    const std::string base = Plu("C1", "PANE");
    TPluData article;
    // Length: 101 characters hold no article, 102 do.
    EXPECT_FALSE(ParsePluLine(base.substr(0, 101), article));
    EXPECT_TRUE(ParsePluLine(base, article));

    // A number is read from its own field only.
    struct Case
    {
        const char* Field;
        int32_t Price;
    };
    // Leading blanks are skipped. A sign counts only right before a digit, and reading stops at
    // the first byte that is not a digit: "12 34" gives 12 and "  +12abc" gives 12.
    const Case numbers[] = {{"     250", 250}, {"-    250", 0}, {"    -250", -250},
                            {"  +12abc", 12},  {"        ", 0}, {"abc12345", 0},
                            {"00000007", 7},   {"12 34   ", 12}};
    for (const Case& c : numbers) {
        std::string line = base;
        // Column 38 is the first price; the next price starts at 46.
        line.replace(38, 8, c.Field);
        // The next field's digits must not run into this one.
        line.replace(46, 8, "99999999");
        ASSERT_TRUE(ParsePluLine(line, article));
        EXPECT_EQ(article.Price[0], c.Price) << c.Field;
        EXPECT_EQ(article.Price[1], 99999999);
    }

    struct Extras
    {
        int In1, In2, Out1, Out2;
    };
    // A pair of extras that are both 0 becomes 1 and 1; any other pair is kept as it is.
    for (const Extras& e : {Extras{0, 5, 0, 5}, Extras{0, 0, 1, 1}, Extras{4, 0, 4, 0}}) {
        TPlu plu;
        plu.Code = "X";
        plu.Extra1 = e.In1;
        plu.Extra2 = e.In2;
        ASSERT_TRUE(ParsePluLine(PluLine(plu), article));
        EXPECT_EQ(article.Extra1, e.Out1);
        EXPECT_EQ(article.Extra2, e.Out2);
    }
}

TEST(PluLine, NumbersReadAsTheRegisterReadsThem)
{
    // Any mix of blanks, signs, digits and other bytes in a price field
    // gives what the register's own number reading gives.
    const std::string alphabet = "   +-0123456789\tx9";
    // The fixed seed makes a failing field repeatable.
    std::mt19937 random(7);
    const std::string base = Plu("C1", "PANE");
    for (int round = 0; round < 20000; ++round) {
        std::string field(8, ' ');
        for (char& c : field)
            c = alphabet[random() % alphabet.size()];
        std::string line = base;
        // round % 5 chooses which of the five price fields gets the random bytes.
        line.replace(38 + 8 * (round % 5), 8, field);
        TPluData article;
        ASSERT_TRUE(ParsePluLine(line, article));
        ASSERT_EQ(article.Price[round % 5], ReadNumber(field)) << "[" << field << "]";
    }
}

TEST(PluLine, DescriptionIsNormalisedAsTheBuildersDo)
{
    std::mt19937 random(5);
    std::uniform_int_distribution<int> byte(1, 255);
    for (int round = 0; round < 2000; ++round) {
        std::string description(18, ' ');
        for (char& c : description)
            c = static_cast<char>(byte(random));
        // The description field starts at column 20 and is overwritten with random bytes from 1 to
        // 255.
        std::string line = Plu("C", "");
        line.replace(20, 18, description);
        TPluData article;
        ASSERT_TRUE(ParsePluLine(line, article));
        // The reference is what NormalizeDescription makes of the same 18 bytes.
        NormalizeDescription(description, false);
        ASSERT_EQ(std::string(article.Description), description) << round;
    }
}

// The comparison is byte by byte and unsigned, so 0xE8 sorts after 'z'. A code that is a prefix of
// another comes first, and a leading blank sorts before a letter.
TEST(PluCode, ComparesBytesAsUnsignedUpToTheNul)
{
    EXPECT_EQ(ComparePluCode("ABC", "ABC"), 0);
    EXPECT_EQ(ComparePluCode("AB", "ABC"), -1);
    EXPECT_EQ(ComparePluCode("ABD", "ABC"), 1);
    EXPECT_EQ(ComparePluCode("\xE8", "z"), 1);
    EXPECT_EQ(ComparePluCode(" A", "A"), -1);
}

TEST_F(ServerPosTest, LoadKeepsOneLessThanMaxPluAndFollowsTheLineRules)
{
    std::vector<std::string> lines;
    for (int i = 0; i < 12; ++i)
        lines.push_back(Plu("CODE" + std::to_string(100 + i), "ARTICOLO"));
    WritePlu(lines);
    // A MaxPlu of 10 holds 9 articles: CODE100 to CODE108 load, in file order, and CODE109 does
    // not fit.
    TThreadServerPos server(false, nullptr, 10);
    server.LoadPluFile();
    EXPECT_EQ(server.GetPluCount(), 9);
    EXPECT_EQ(Lookup(server, "CODE108").Type, 'A');
    EXPECT_EQ(Lookup(server, "CODE109").Type, 0);

    // Short, long, CR LF and an unterminated last line.
    const std::string longLine = Plu("LONG", "LUNGA") + std::string(300, 'x');
    // The short line of 101 characters, the empty line and the last line without a break are all
    // dropped. The line with 300 extra characters loads. The reload also drops every earlier
    // article, so CODE100 is gone.
    WritePlu({Plu("FIRST", "UNO"), Plu("SHORT", "CORTA").substr(0, 101), longLine,
              Plu("CRLF", "DUE"), "", Plu("AFTER", "TRE")},
             "\r\n", Plu("LAST", "SENZA A CAPO"));
    server.LoadPluFile();
    EXPECT_EQ(server.GetPluCount(), 4);
    for (const char* code : {"FIRST", "LONG", "CRLF", "AFTER"})
        EXPECT_EQ(Lookup(server, code).Type, 'A') << code;
    for (const char* code : {"SHORT", "LAST", "CODE100"})
        EXPECT_EQ(Lookup(server, code).Type, 0) << code;
    // The CR of the CR LF is not taken into the description.
    EXPECT_STREQ(Lookup(server, "CRLF").Description, "DUE               ");
    // None of these irregular lines raises a message box.
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(ServerPosTest, LinesAcrossTheFilesReadPiecesAndGarbage)
{
    // The file is read in pieces of some megabytes: lines straddle the
    // pieces, and a line of twenty megabytes spans several of them.
    std::vector<std::string> lines;
    for (int i = 0; i < 120000; ++i)
        lines.push_back(Plu("L" + std::to_string(i), "RIGA"));
    // 20 << 20 is 20971520 bytes of padding after one valid line.
    lines.insert(lines.begin() + 50000, Plu("HUGE", "ENORME") + std::string(20 << 20, 'z'));
    WritePlu(lines, "\r\n");
    TThreadServerPos server(false, nullptr, 200000);
    server.LoadPluFile();
    EXPECT_EQ(server.GetPluCount(), 120001);
    for (int i = 0; i < 120000; ++i)
        ASSERT_EQ(Lookup(server, "L" + std::to_string(i)).Type, 'A') << i;
    EXPECT_STREQ(Lookup(server, "HUGE").Description, "ENORME            ");

    // Bytes of any kind never break the loader; whatever it takes is found.
    std::mt19937 random(9);
    std::string garbage;
    for (int i = 0; i < 300000; ++i)
        garbage += static_cast<char>(random() % 7 == 0 ? '\n' : random() % 256);
    WritePlu({}, "", garbage);
    server.LoadPluFile();
    // Only the capacity is checked, because which random lines pass the rules is not fixed.
    EXPECT_LE(server.GetPluCount(), 200000);
}

// Keys of the sorted index from codes of the given kind.
std::vector<TPluKey> Keys(const std::string& kind, int32_t count)
{
    std::mt19937_64 random(17);
    std::vector<TPluKey> keys(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        uint64_t high = 0;
        uint64_t low = 0;
        if (kind == "random") {
            high = random();
            low = random();
        } else if (kind == "distinct") {
            // Distinct in the low half only, in a scrambled order.
            high = 0x2020323030303030;
            low = static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15;
        } else if (kind == "shared prefix, few values") {
            // The last bytes only differ, and each value many times over.
            high = 0x2020323030303030;
            low = 0x3030303030300000 | random() % 300;
        } else if (kind == "two buckets of very different size") {
            high = random() % 100 == 0 ? 1 : 2;
            low = random() % 5000;
        } else if (kind == "sorted") {
            high = static_cast<uint64_t>(i / 1000);
            low = static_cast<uint64_t>(i);
        } else if (kind == "reverse") {
            high = static_cast<uint64_t>((count - i) / 1000);
            low = static_cast<uint64_t>(count - i);
        } // "all equal": zeros
        keys[static_cast<size_t>(i)] = {high, low, i};
    }
    return keys;
}

// SortPluKeys sorts in place and needs a scratch buffer with as many keys.
std::vector<TPluKey> Sorted(std::vector<TPluKey> keys, unsigned threads)
{
    std::vector<TPluKey> scratch(keys.size());
    SortPluKeys(keys.data(), scratch.data(), static_cast<int32_t>(keys.size()), threads);
    return keys;
}

TEST(PluIndex, SortOnSeveralThreadsGivesTheOrderOfOne)
{
    // The order is High and then Low; Index is left out, because std::sort leaves equal keys in no
    // set order.
    const auto before = [](const TPluKey& a, const TPluKey& b) {
        return a.High != b.High ? a.High < b.High : a.Low < b.Low;
    };
    for (const char* kind :
         {"random", "distinct", "shared prefix, few values", "two buckets of very different size",
          "sorted", "reverse", "all equal"}) {
        // Counts of 0 and 1 check the empty and single-key cases.
        for (int32_t count : {0, 1, 255, 70000, 300000}) {
            SCOPED_TRACE(std::string(kind) + ", " + std::to_string(count) + " keys");
            const std::vector<TPluKey> keys = Keys(kind, count);
            const std::vector<TPluKey> one = Sorted(keys, 1);
            std::vector<TPluKey> reference = keys;
            std::sort(reference.begin(), reference.end(), before);
            ASSERT_EQ(one.size(), reference.size());
            for (size_t i = 0; i < one.size(); ++i) {
                ASSERT_EQ(one[i].High, reference[i].High) << i;
                ASSERT_EQ(one[i].Low, reference[i].Low) << i;
            }
            // Every key once: the indexes are a permutation.
            std::vector<bool> seen(keys.size());
            for (const TPluKey& key : one) {
                ASSERT_FALSE(seen[static_cast<size_t>(key.Index)]);
                seen[static_cast<size_t>(key.Index)] = true;
            }
            // Equal codes stand in the same order however many threads
            // sort, so a lookup finds the same one of them.
            for (unsigned threads : {0u, 2u, 3u, 8u, 64u}) {
                const std::vector<TPluKey> many = Sorted(keys, threads);
                for (size_t i = 0; i < one.size(); ++i)
                    ASSERT_EQ(many[i].Index, one[i].Index) << threads << " threads, at " << i;
            }
        }
    }
}

// Codes whose varying bytes fit in a number of the given bits: every
// position takes values from its own small range, so the sort packs them.
// Each code stands several times, so that the order of equal codes shows.
std::vector<TPluKey> CodesOfBits(int bits, int32_t count)
{
    std::mt19937_64 random(static_cast<uint64_t>(bits));
    // Positions 2 to 15 vary over ranges of 2^width values from their own
    // lowest byte; the widths add up to bits.
    std::array<int, 16> width{};
    // Spreads the bits over positions 2 to 15 in steps of 1 to 3, wrapping around and skipping a
    // step that would take a position past 8 bits. The 14 positions hold up to 112 bits, so the
    // loop ends even at 90 bits.
    for (int left = bits, position = 2; left > 0; position = position == 15 ? 2 : position + 1) {
        const int more = std::min(left, 1 + static_cast<int>(random() % 3));
        if (width[position] + more > 8)
            continue;
        width[position] += more;
        left -= more;
    }
    std::vector<TPluKey> keys(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        char code[16] = {' ', ' '};
        for (int position = 2; position < 16; ++position) {
            const uint64_t span = uint64_t{1} << width[position];
            // The highest and the lowest value of every position occur, so
            // each range is used whole.
            const uint64_t value = i < 2 ? (span - 1) * static_cast<uint64_t>(i) : random() % span;
            // A full 8-bit position counts from byte 0, and a narrower one from '0'.
            const int lowest = width[position] == 8 ? 0 : '0';
            code[position] = static_cast<char>(lowest + static_cast<int>(value));
        }
        // Every fifth key repeats the key three places back: key 4 copies key 1 and key 9 copies
        // key 6. Index is set afterwards, so the copies stay distinguishable.
        const int32_t copy = i % 5 == 4 ? i - 3 : i;
        if (copy != i) {
            keys[static_cast<size_t>(i)] = keys[static_cast<size_t>(copy)];
        } else {
            uint64_t high = 0;
            uint64_t low = 0;
            // Bytes 0 to 7 go into High and bytes 8 to 15 into Low, the first byte highest, so
            // numeric order matches the unsigned byte order.
            for (int b = 0; b < 8; ++b) {
                high = high << 8 | static_cast<uint8_t>(code[b]);
                low = low << 8 | static_cast<uint8_t>(code[8 + b]);
            }
            keys[static_cast<size_t>(i)] = {high, low, 0};
        }
        keys[static_cast<size_t>(i)].Index = i;
    }
    std::shuffle(keys.begin(), keys.end(), random);
    return keys;
}

TEST(PluIndex, CodesThatPackSortAsTheirBytesWithEqualCodesInTheirOrder)
{
    const auto before = [](const TPluKey& a, const TPluKey& b) {
        return a.High != b.High ? a.High < b.High : a.Low < b.Low;
    };
    // Around the widths of one number and of a number beside its place, and
    // beyond both (sorted by their bytes); around the smallest range that
    // is packed and a range that several threads share.
    for (int bits : {1, 7, 8, 9, 25, 32, 33, 52, 64, 65, 90}) {
        for (int32_t count : {2, 31, 32, 255, 256, 257, 5000, 70000, 300000}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(count) + " keys");
            const std::vector<TPluKey> keys = CodesOfBits(bits, count);
            std::vector<TPluKey> reference = keys;
            // A stable sort over the shuffled input gives the reference order of equal codes,
            // namely their input order.
            std::stable_sort(reference.begin(), reference.end(), before);
            for (unsigned threads : {1u, 2u, 8u}) {
                const std::vector<TPluKey> sorted = Sorted(keys, threads);
                ASSERT_EQ(sorted.size(), reference.size());
                for (size_t i = 0; i < sorted.size(); ++i) {
                    ASSERT_EQ(sorted[i].High, reference[i].High) << threads << " threads, " << i;
                    ASSERT_EQ(sorted[i].Low, reference[i].Low) << threads << " threads, " << i;
                    // Beyond 64 bits equal codes keep one order, not this one.
                    if (bits <= 64 && count >= 256) {
                        ASSERT_EQ(sorted[i].Index, reference[i].Index)
                            << threads << " threads, " << i;
                    }
                }
            }
        }
    }
}

TEST_F(ServerPosTest, CapacityEdges)
{
    struct Case
    {
        int32_t MaxPlu;
        int32_t Loaded;
    };
    WritePlu({Plu("A", "X"), Plu("B", "X"), Plu("C", "X")});
    // Capacity is MaxPlu minus one, and zero or negative values hold nothing: 2 loads 1 and 4
    // loads 3. The lowest int32 is included for the subtraction.
    for (const Case& c : {Case{0, 0}, Case{-7, 0}, Case{1, 0}, Case{2, 1}, Case{4, 3},
                          Case{std::numeric_limits<int32_t>::min(), 0}}) {
        TThreadServerPos server(false, nullptr, c.MaxPlu);
        server.LoadPluFile();
        EXPECT_EQ(server.GetPluCount(), c.Loaded) << c.MaxPlu;
    }
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(ServerPosTest, MaxPluBeyondMemoryIsRefusedWithABox)
{
    WritePlu({Plu("A", "X")});
    // A table of int32 max articles cannot be allocated. The server keeps a size of 0, loads
    // nothing and shows one error box.
    TThreadServerPos server(false, nullptr, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(server.TableSize(), 0);
    server.LoadPluFile();
    EXPECT_EQ(server.GetPluCount(), 0);
    EXPECT_EQ(Lookup(server, "A").Type, 0);
    const std::vector<TLoggedBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Caption, "Tarvolo - TThreadServerPos");
    EXPECT_EQ(boxes[0].Icon, "error");
    EXPECT_EQ(boxes[0].Text, Utf8("Memoria insufficiente per 2147483647 articoli (MaxPlu).\n"
                                  "Il server POS non avr\xE0 articoli disponibili."));
}

TEST_F(ServerPosTest, UnsortedInputDuplicatesAndLeadingBlanks)
{
    std::vector<std::string> lines;
    // 7919 shares no factor with 1000, so i*7919 % 1000 is distinct for i below 1000: i=1 gives
    // 919 and i=2 gives 838.
    for (int i = 0; i < 500; ++i)
        lines.push_back(Plu("P" + std::to_string(i * 7919 % 1000), "N" + std::to_string(i)));
    std::shuffle(lines.begin(), lines.end(), std::mt19937(11));
    lines.push_back(Plu("DUP", "PRIMO", 'A', {1, 0, 0, 0, 0}));
    lines.push_back(Plu("DUP", "SECONDO", 'A', {2, 0, 0, 0, 0}));
    lines.push_back(Plu("  7", "DUE BLANK"));
    lines.push_back(Plu(" 7", "UN BLANK"));
    lines.push_back(Plu("7", "NESSUN BLANK"));
    lines.push_back(Plu("\xE8"
                        "ACCENT",
                        "ALTO"));
    WritePlu(lines);
    TThreadServerPos server(false, nullptr, 1000);
    server.LoadPluFile();
    // 500 numbered codes, both DUP lines, the three sevens and the accented code make 506;
    // duplicates count each time.
    EXPECT_EQ(server.GetPluCount(), 506);
    for (int i = 0; i < 500; ++i) {
        const TPluData article = Lookup(server, "P" + std::to_string(i * 7919 % 1000));
        ASSERT_EQ(article.Type, 'A') << i;
        ASSERT_STREQ(article.Description, Padded("N" + std::to_string(i)).c_str());
    }
    const TPluData dup = Lookup(server, "DUP");
    // Either duplicate may be the one found; the sort only guarantees the same choice for any
    // thread count.
    EXPECT_TRUE(dup.Price[0] == 1 || dup.Price[0] == 2);
    // Leading blanks are part of the code, so each of the three sevens is found apart from the
    // others.
    EXPECT_STREQ(Lookup(server, "  7").Description, "DUE BLANK         ");
    EXPECT_STREQ(Lookup(server, " 7").Description, "UN BLANK          ");
    EXPECT_STREQ(Lookup(server, "7").Description, "NESSUN BLANK      ");
    EXPECT_EQ(Lookup(server, "\xE8"
                             "ACCENT")
                  .Type,
              'A');
    // Neither a prefix of a code nor a longer code matches.
    EXPECT_EQ(Lookup(server, "P").Type, 0);
    EXPECT_EQ(Lookup(server, "P10000").Type, 0);
}

TEST_F(ServerPosTest, AnyCodeBytesSortAndAreFound)
{
    // Codes of every length and byte (but NUL and the line break), with
    // shared beginnings and repeats, as a large table holds them.
    std::mt19937 random(3);
    std::map<std::string, std::string> expected;
    std::vector<std::string> lines;
    for (int i = 0; i < 6000; ++i) {
        // Every third code starts with the in-store prefix, so these lookups also pass through the
        // in-store path.
        std::string code = i % 3 == 0 ? "  2" : "";
        const int length = static_cast<int>(random() % 13) + 1;
        while (static_cast<int>(code.size()) < length) {
            // Bytes 1 to 255, with CR and LF also left out, since they would end the line.
            const char c = static_cast<char>(random() % 255 + 1);
            if (c != '\n' && c != '\r')
                code += c;
        }
        code = Code15(code);
        const std::string description = "N" + std::to_string(i);
        // A code drawn twice is skipped, so each expected code has one description.
        if (expected.count(code))
            continue;
        expected[code] = Padded(description);
        lines.push_back(Plu(code, description));
        // Every tenth line is written twice, and the count includes the copies.
        if (i % 10 == 0)
            lines.push_back(Plu(code, description));
    }
    WritePlu(lines);
    TThreadServerPos server(false, nullptr, 10000);
    server.LoadPluFile();
    EXPECT_EQ(server.GetPluCount(), static_cast<int32_t>(lines.size()));
    for (const auto& [code, description] : expected) {
        TPluData article{};
        std::memcpy(article.Code, code.data(), 15);
        // In-store codes change their prices only; the description is the
        // base article's when there is one, which these random codes lack.
        server.GetPluData(article);
        ASSERT_EQ(article.Type, 'A');
        ASSERT_EQ(std::string(article.Description), description);
    }
}

TEST_F(ServerPosTest, MissingFileKeepsTheTableAndReloadReplacesIt)
{
    TThreadServerPos server(false, nullptr, 10);
    WritePlu({Plu("OLD", "VECCHIO")});
    server.LoadPluFile();
    ASSERT_EQ(server.GetPluCount(), 1);
    // A missing file leaves the loaded table as it was and shows one box.
    std::filesystem::remove(Dir + "/PLU.TXT");
    server.LoadPluFile();
    EXPECT_EQ(server.GetPluCount(), 1);
    EXPECT_EQ(Lookup(server, "OLD").Type, 'A');
    const std::vector<TLoggedBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "Non ho trovato il file PLU.TXT");
    EXPECT_EQ(boxes[0].Caption, "Tarvolo");
    EXPECT_EQ(boxes[0].Icon, "error");

    // A successful load replaces the whole table, so OLD is gone.
    WritePlu({Plu("NEW", "NUOVO")});
    server.LoadPluFile();
    EXPECT_EQ(server.GetPluCount(), 1);
    EXPECT_EQ(Lookup(server, "OLD").Type, 0);
    EXPECT_EQ(Lookup(server, "NEW").Type, 'A');
}

TEST_F(ServerPosTest, ArticleFileThatCannotBeReadKeepsTheTable)
{
    const std::string plu = Dir + "/PLU.TXT";
    // Each puts something other than a readable article file in its place.
    const struct
    {
        const char* Name;
        std::function<void()> Spoil;
    } cases[] = {
        {"a folder", [&] { std::filesystem::create_directory(plu); }},
        {"a device", [&] { std::filesystem::create_symlink("/dev/null", plu); }},
        // A plain file whose first read fails (EIO).
        {"a read error", [&] { std::filesystem::create_symlink("/proc/self/mem", plu); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TThreadServerPos server(false, nullptr, 10);
        WritePlu({Plu("OLD", "VECCHIO"), Plu("ALTRO", "ALTRO")});
        server.LoadPluFile();
        ASSERT_EQ(server.GetPluCount(), 2);
        const size_t boxesBefore = Boxes().size();
        std::filesystem::remove(plu);
        c.Spoil();
        server.LoadPluFile();
        EXPECT_EQ(server.GetPluCount(), 2);
        EXPECT_EQ(Lookup(server, "OLD").Type, 'A');
        EXPECT_EQ(Lookup(server, "ALTRO").Type, 'A');
        const std::vector<TLoggedBox> boxes = Boxes();
        ASSERT_EQ(boxes.size(), boxesBefore + 1);
        EXPECT_EQ(boxes.back().Text, "Non ho trovato il file PLU.TXT");
        std::filesystem::remove(plu);
    }
}

TEST_F(ServerPosTest, InStoreCodesApplyTheirValue)
{
    WritePlu({
        Plu("  2123456000000", "PROSCIUTTO", 'J', {1500, 2000, 0, -1500, 10}),
        Plu("  2654321000000", "FORMAGGIO", 'M', {7, 7, 7, 7, 7}),
        Plu("  2111111000000", "PANE", 'A', {300, 0, 0, 0, 0}),
        Plu("  2222222000000", "GRANDE", 'J', {2000000, 3000000, 4000000, 99999999, 0}),
        Plu("  2999999012340", "DIRETTO", 'A', {55, 0, 0, 0, 0}),
    });
    TThreadServerPos server(false, nullptr, 100);
    server.LoadPluFile();
    struct Case
    {
        const char* Code;
        char Type;
        std::array<int64_t, 5> Prices;
    };
    // The in-store code is the base code with six zeros after its first nine characters, then a
    // five-digit value, then one more digit. Type J scales each price: 1500*1234/1000 = 1851 and
    // 10*1234/1000 = 12. Type M uses the value as every price, and type A keeps its prices.
    const Case cases[] = {
        // Weight 1.234: price x 1234 / 1000, the remainder dropped.
        {"  2123456012345", 'J', {1851, 2468, 0, -1851, 12}},
        // A price code: every price is the value.
        {"  2654321012349", 'M', {1234, 1234, 1234, 1234, 1234}},
        {"  2111111012345", 'A', {300, 0, 0, 0, 0}},
        // Products between 2^31 and 2^32 - 1, and beyond, stay exact, also a
        // result beyond 32 bits: it still fits the reply's ten places.
        {"  2222222012345", 'J', {2468000, 3702000, 4936000, 123399998, 0}},
        {"  2222222999990", 'J', {199998000, 299997000, 399996000, 9999899900, 0}},
        // The base article is missing: the direct hit is what comes back.
        {"  2999999012340", 'A', {55, 0, 0, 0, 0}},
        // Neither exists: nothing.
        {"  2888888012345", 0, {0, 0, 0, 0, 0}},
        {"UNKNOWN", 0, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const TPluData article = Lookup(server, c.Code);
        EXPECT_EQ(article.Type, c.Type) << c.Code;
        EXPECT_EQ(std::vector<int64_t>(article.Price, article.Price + 5),
                  std::vector<int64_t>(c.Prices.begin(), c.Prices.end()))
            << c.Code;
    }
    EXPECT_STREQ(Lookup(server, "  2123456012345").Description, "PROSCIUTTO        ");
}

TEST_F(ServerPosTest, SalesBecomeLinesOfTheSalesFile)
{
    auto writer = std::make_unique<TThreadFileVen>(true, FixedClock, 200, 10);
    TThreadServerPos server(true, std::move(writer), 10, FixedClock);
    // The thread has started once it leaves Created.
    ASSERT_TRUE(WaitFor([&] { return server.ThreadStatus() != TThreadServerPos::Created; }));
    const std::string data = TRegisterSim::SaleData('S', "1 ACQUA      0000000120");
    TFrame frame(data.data(), static_cast<int>(data.size()), 3);
    // The source port becomes the first two characters of the sales line.
    frame.SourcePort = 2;
    server.AddHistory(frame);
    // Each sales line is 69 bytes: port 2, timestamp 17, type and zeros 13, the sale data from
    // byte 10 padded to 35, and CR LF. The header has port 00 and 48 zeros.
    const std::string line = "02"
                             "20260305140709045"
                             "S000000000000" +
                             (data.substr(10) + std::string(35, ' ')).substr(0, 35) + "\r\n";
    const std::string header = "00"
                               "20260305140709045" +
                               std::string(48, '0') + "\r\n";
    ASSERT_TRUE(WaitFor([&] { return SalesFile() == header + line; }, kWaitMs));
}

TEST_F(ServerPosTest, SalesAnsweredWhileTheReaderHoldsTheLockAreAllWritten)
{
    auto writer = std::make_unique<TThreadFileVen>(true, FixedClock, 60000, 10);
    // The reader takes the lock once the writer has written the header.
    ASSERT_TRUE(WaitFor([&] { return SalesFile().size() == 69u; }, kWaitMs));
    const std::string lock = Dir + "/Tarvolx.lck";
    // While this file exists, the writer holds back sales, and sale frames go unanswered.
    std::ofstream(lock) << "reading";
    auto server = std::make_unique<TThreadServerPos>(true, std::move(writer), 10, FixedClock);
    ASSERT_TRUE(WaitFor([&] { return server->ThreadStatus() != TThreadServerPos::Created; }));
    TThreadSafeQueue<TFrame> commands(10);
    TNorvaneProtocol port({1, true, false, false, server.get()}, commands);
    const auto answered = [&](const std::string& wire) {
        bool answer = false;
        for (unsigned char c : wire)
            answer |= port.ProcessRxByte(c).HasAnswer;
        return answer;
    };
    // The register sends sale after sale, and repeats a frame that got no
    // answer; the reader lets the lock go once the first one went unanswered.
    constexpr int kSales = 1200;
    int unanswered = 0;
    for (int i = 0; i < kSales; ++i) {
        const std::string data = TRegisterSim::SaleData('S', "ART " + std::to_string(i));
        TFrame frame(data.data(), static_cast<int>(data.size()), i % 50);
        const std::string wire(reinterpret_cast<const char*>(frame.Bytes), frame.Length);
        // A frame that gets no answer is sent again. The first miss removes the lock, and
        // CheckSynchronize runs the calls queued for the main thread.
        while (!answered(wire)) {
            if (unanswered++ == 0)
                std::filesystem::remove(lock);
            platform::CheckSynchronize();
            std::this_thread::yield();
        }
    }
    EXPECT_GT(unanswered, 0);
    // The stop writes out every sale still on its way.
    server.reset();
    const std::string file = SalesFile();
    // The header plus one 69-byte line per sale, all present after the server is destroyed.
    ASSERT_EQ(file.size(), (kSales + 1) * 69u);
    for (int i = 0; i < kSales; ++i)
        ASSERT_EQ(file.substr(69 * (i + 1) + 32, 5 + std::to_string(i).size()),
                  "SART " + std::to_string(i));
}

TEST_F(ServerPosTest, SalesStillQueuedAtTheStopAreWritten)
{
    auto writer = std::make_unique<TThreadFileVen>(true, FixedClock, 200, 10);
    // The stop reaches the thread together with the sales: the port threads
    // handed them over just before they ended.
    auto server = std::make_unique<TThreadServerPos>(false, std::move(writer), 10, FixedClock);
    for (int i = 0; i < 5; ++i) {
        const std::string data = TRegisterSim::SaleData('N', "SALE " + std::to_string(i));
        TFrame frame(data.data(), static_cast<int>(data.size()), i);
        frame.SourcePort = 4;
        server->AddHistory(frame);
    }
    server->Resume();
    server->StopAndWait();
    EXPECT_EQ(server->ThreadStatus(), TThreadServerPos::Ended);
    server.reset();
    const std::string file = SalesFile();
    ASSERT_EQ(file.size(), 6u * 69);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(file.substr(69 * (i + 1), 39), "04"
                                                 "20260305140709045"
                                                 "S000000000000NSALE " +
                                                     std::to_string(i));
}

TEST_F(ServerPosTest, ReloadWhileFourThreadsLookUp)
{
    constexpr int kArticles = 3000;
    // Every article of one generation carries the generation in its
    // description and all five prices, so a torn article shows.
    const auto generation = [&](int g) {
        std::vector<std::string> lines;
        for (int i = 0; i < kArticles; ++i) {
            const long price = g * 100000L + i;
            lines.push_back(Plu("ART" + std::to_string(i), "GEN" + std::to_string(g), 'A',
                                {price, price, price, price, price}));
        }
        std::shuffle(lines.begin(), lines.end(), std::mt19937(g));
        return lines;
    };
    const std::vector<std::string> generations[] = {generation(1), generation(2)};
    WritePlu(generations[0]);
    TThreadServerPos server(false, nullptr, kArticles + 1);
    server.LoadPluFile();

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<int> missed{0};
    std::array<std::atomic<int>, 4> lookups{};
    std::vector<std::thread> ports;
    for (int port = 0; port < 4; ++port) {
        ports.emplace_back([&, port] {
            std::mt19937 random(port);
            while (!stop) {
                const int i = static_cast<int>(random() % kArticles);
                const TPluData article = Lookup(server, "ART" + std::to_string(i));
                ++lookups[port];
                if (article.Type != 'A') {
                    ++missed;
                    continue;
                }
                // The generation digit follows GEN in the description.
                const int g = article.Description[3] - '0';
                const long price = g * 100000L + i;
                // An article is torn if its description or any price belongs to the other
                // generation.
                bool whole = (g == 1 || g == 2) &&
                             std::string(article.Description) == Padded("GEN" + std::to_string(g));
                for (int32_t p : article.Price)
                    whole = whole && p == price;
                if (!whole)
                    ++torn;
            }
        });
    }
    // All four threads must be looking up before the reloads start.
    ASSERT_TRUE(WaitFor([&] {
        return std::all_of(lookups.begin(), lookups.end(), [](const auto& n) { return n > 0; });
    }));
    for (int reload = 0; reload < 20; ++reload) {
        WritePlu(generations[(reload + 1) % 2]);
        server.LoadPluFile();
        // MaxPlu is kArticles+1, so each reload holds all 3000.
        ASSERT_EQ(server.GetPluCount(), kArticles);
    }
    stop = true;
    for (std::thread& port : ports)
        port.join();
    EXPECT_EQ(torn.load(), 0);
    // No lookup may miss, so the old table stays visible until the new one replaces it.
    EXPECT_EQ(missed.load(), 0);
}

// The port thread on a pseudo-terminal answers from the real article table.
class ServerPosLine : public ServerPosTest
{
  protected:
    void SetUp() override
    {
        ServerPosTest::SetUp();
        Sim = RegisterOn(1);
        ASSERT_TRUE(Sim);
    }

    void TearDown() override
    {
        // The port goes first, since it reaches the server through ProgramState.ThreadServerPos.
        Port.reset();
        Sim.reset();
        Server.reset();
        ServerPosTest::TearDown();
    }

    void StartServer()
    {
        auto writer = std::make_unique<TThreadFileVen>(true, FixedClock, 200, 10);
        Server = std::make_unique<TThreadServerPos>(true, std::move(writer), 100, FixedClock);
        ASSERT_TRUE(WaitFor([&] { return Server->ThreadStatus() != TThreadServerPos::Created; }));
        Server->LoadPluFile();
        // The port thread finds the server here; when it is null, requests get the empty reply.
        ProgramState.ThreadServerPos = Server.get();
    }

    void StartPort()
    {
        Port = std::make_unique<TNorvanePort>(true, "COM1", true);
        ASSERT_TRUE(platform::WaitServingSynchronize(
            [&] { return Port->ThreadStatus() != TNorvanePort::Created; }, kWaitMs));
        ASSERT_EQ(Port->ThreadStatus(), TNorvanePort::Running);
    }

    std::string Exchange(const std::string& data)
    {
        Sim->Send(data);
        const auto answer = Sim->ReadAnswer(kWaitMs);
        // "no answer" never equals a frame, so a missing answer shows up as a failed comparison.
        return answer ? Bytes(*answer) : std::string("no answer");
    }

    std::unique_ptr<TRegisterSim> Sim;
    std::unique_ptr<TThreadServerPos> Server;
    std::unique_ptr<TNorvanePort> Port;
};

TEST_F(ServerPosLine, ArticleRepliesAtEveryPriceLevelAndForEachType)
{
    TPlu acqua;
    acqua.Code = "      800123456";
    acqua.Description = "acqua frizzante";
    acqua.Prices = {120, 110, 0, 90, 80};
    acqua.Attribute1 = 1;
    acqua.Attribute2 = 2;
    WritePlu({PluLine(acqua), Plu("JART", "PESATO", 'J', {500, 0, 0, 0, 0}),
              Plu("MART", "A PREZZO", 'M', {600, 0, 0, 0, 0}),
              Plu("XART", "ALTRO TIPO", 'X', {700, 0, 0, 0, 0}),
              Plu("  2123456000000", "PROSCIUTTO", 'J', {1500, 0, 0, 0, 0}),
              Plu("  2654321000000", "FORMAGGIO", 'M', {1, 0, 0, 0, 0})});
    StartServer();
    StartPort();
    int seq = 0;
    const std::string article = TRegisterSim::ArticleData("      800123456");
    struct Level
    {
        const char* Digit;
        const char* Price;
    };
    // Level 3 has no price: the first one goes out.
    for (const Level& level :
         {Level{"1", "0000000120"}, Level{"2", "0000000110"}, Level{"3", "0000000120"},
          Level{"4", "0000000090"}, Level{"5", "0000000080"}}) {
        // A price-level request gets the empty reply. Sequence numbers run modulo 16.
        EXPECT_EQ(Exchange(TRegisterSim::PriceLevelData(level.Digit)), Wire("", seq++ % 16));
        // The reply is the description padded to 18, the price in 10 digits, then the two
        // attributes as letters counted from A = 1 (1 gives A, 2 gives B, 0 gives @), then 0000.
        // Level 3 has price 0, so the first price, 120, goes out.
        EXPECT_EQ(Exchange(article),
                  Wire(std::string("ACQUA FRIZZANTE   ") + level.Price + "AB0000", seq++ % 16))
            << level.Digit;
    }
    Exchange(TRegisterSim::PriceLevelData("1"));
    ++seq;
    struct Reply
    {
        const char* Code;
        std::string Data; // empty: the empty reply
    };
    // Type X and unknown codes get the empty reply. PROSCIUTTO weighs 1.234: 1500*1234/1000 =
    // 1851. FORMAGGIO's value 00990 becomes its price, 990.
    const Reply replies[] = {
        {"JART", "PESATO            0000000500A@0000"},
        {"MART", "A PREZZO          0000000600A@0000"},
        {"XART", ""},
        {"  2123456012345", "PROSCIUTTO        0000001851A@0000"},
        {"  2654321009905", "FORMAGGIO         0000000990A@0000"},
        {"NOSUCHCODE", ""},
    };
    for (const Reply& reply : replies)
        EXPECT_EQ(Exchange(TRegisterSim::ArticleData(Code15(reply.Code))),
                  Wire(reply.Data, seq++ % 16))
            << reply.Code;

    // A sale report reaches the sales file through the server.
    const std::string sale = TRegisterSim::SaleData('S', "1 ACQUA FRIZZANTE");
    EXPECT_EQ(Exchange(sale), Wire("", seq++ % 16));
    const std::string line = "01"
                             "20260305140709045"
                             "S000000000000" +
                             (sale.substr(10) + std::string(35, ' ')).substr(0, 35) + "\r\n";
    // The header and this sale's line, which starts with 01 because the simulator is on port 1.
    EXPECT_TRUE(WaitFor([&] { return SalesFile().size() == 2 * 69; }, kWaitMs));
    EXPECT_EQ(SalesFile().substr(69), line);
}

TEST_F(ServerPosLine, WithTheServerOffArticleRequestsGetTheEmptyReply)
{
    WritePlu({Plu("C1", "CAFFE")});
    // With no server, article and sale requests get the empty reply, and no sales file is made.
    ProgramState.ThreadServerPos = nullptr;
    StartPort();
    EXPECT_EQ(Exchange(TRegisterSim::ArticleData(Code15("C1"))), Wire("", 0));
    EXPECT_EQ(Exchange(TRegisterSim::SaleData('S', "1 CAFFE")), Wire("", 1));
    EXPECT_FALSE(std::filesystem::exists(Dir + "/05032026.ven"));
}

} // namespace
