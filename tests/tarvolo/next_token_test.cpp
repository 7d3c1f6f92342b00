/*
 * Checks TTokenScan. Each NextToken call returns the text up to the next given delimiter as a
 * view, or an empty optional once the text is used up. Each test drives one or more scans through
 * a string and compares the pieces in order.
 */
#include "tarvolo/NextToken.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Collects every piece a scan yields. A text with n delimiters gives n + 1 pieces, so "1,,2," with
// its three commas gives "1", "", "2" and "".
std::vector<std::string> Pieces(const std::string& text, char delimiter)
{
    TTokenScan scan(text);
    std::vector<std::string> pieces;
    while (std::optional<std::string_view> piece = scan.NextToken(delimiter))
        pieces.emplace_back(*piece);
    // Once the end is reached the scan stays there.
    EXPECT_FALSE(scan.NextToken(delimiter));
    return pieces;
}

TEST(NextToken, PiecesBetweenDelimiters)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(Pieces("a]]b", ']'), (V{"a", "", "b"}));
    // A delimiter as the last character still leaves an empty final piece, so two bracketed groups
    // give three pieces.
    EXPECT_EQ(Pieces("[PLU,PANE,1.50,1,2][CASH]", ']'), (V{"[PLU,PANE,1.50,1,2", "[CASH", ""}));
    // Even the empty text yields one empty piece before the scan reports its end.
    EXPECT_EQ(Pieces("", ']'), (V{""}));
    EXPECT_EQ(Pieces("]", ']'), (V{"", ""}));
    EXPECT_EQ(Pieces("no delimiter", ']'), (V{"no delimiter"}));
    EXPECT_EQ(Pieces("1,,2,", ','), (V{"1", "", "2", ""}));
}

TEST(NextToken, ScansAreIndependent)
{
    const std::string first = "a]b]c";
    const std::string second = "x]y";
    // Interleaving two scans shows that each keeps its own position.
    TTokenScan outer(first);
    EXPECT_EQ(outer.NextToken(']'), "a");
    TTokenScan inner(second);
    EXPECT_EQ(inner.NextToken(']'), "x");
    EXPECT_EQ(outer.NextToken(']'), "b");
    EXPECT_EQ(inner.NextToken(']'), "y");
    EXPECT_EQ(outer.NextToken(']'), "c");
    EXPECT_FALSE(inner.NextToken(']'));
}

TEST(NextToken, DelimiterMayChangeBetweenCalls)
{
    const std::string text = "KEY=a,b";
    TTokenScan scan(text);
    // The first call stops at '=' and the later calls split the rest on ','.
    EXPECT_EQ(scan.NextToken('='), "KEY");
    EXPECT_EQ(scan.NextToken(','), "a");
    EXPECT_EQ(scan.NextToken(','), "b");
    EXPECT_FALSE(scan.NextToken(','));
}

} // namespace
