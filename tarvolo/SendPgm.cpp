/*
 * Turns the lines of a register programming file into the command strings sent to the register,
 * one line at a time. PgmLineCommands strips a line to its key and value, matches the key against
 * the keyword table by prefix, checks the index that follows the keyword, and builds that key's
 * commands using the model's text widths from TextsOf. TLineCommands collects them and ends a line
 * at its first command that no frame can carry. BuildPgmCommands puts the commands of all lines
 * between two fixed opening commands and two fixed closing commands.
 */
#include "tarvolo/SendPgm.h"

#include "tarvolo/DecimalText.h"
#include "tarvolo/FormatNumber.h"
#include "tarvolo/Frame.h"
#include "tarvolo/NextToken.h"
#include "tarvolo/NormalizeDescription.h"

#include <cstdarg>
#include <cstdio>
#include <optional>
#include <string_view>

namespace {

// What the model allows for its texts. A width of 0 means the model takes
// texts uncut; an empty header format means it has no header lines.
struct TModelTexts
{
    std::size_t DescriptionWidth;
    std::size_t HeaderWidth;
    const char* HeaderFormat;
    // The column a header text is centred on: half the text's length is subtracted from it to give
    // the number of leading blanks.
    int HeaderCentre;
};

TModelTexts TextsOf(TEcrModel model)
{
    switch (model) {
    case TEcrModel::KR740_I_II:
        return {18, 21, "*S%02iQ$%s$Q", 10};
    case TEcrModel::VELUNA:
    case TEcrModel::TAMBERLY:
        return {15, 18, "*S%02iQ$%s$K", 9};
    case TEcrModel::QUORRALITE:
    case TEcrModel::TAMBERLYEJ:
        return {18, 27, "*S%02iQ$%s$K", 13};
    // This model has no widths and no header format, so its texts go uncut and CLICHE keys produce
    // no command.
    case TEcrModel::KR315DC:
        break;
    }
    return {0, 0, nullptr, 0};
}

// printf into a string; the formats are the sender's own.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    char buffer[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0)
        return {};
    if (static_cast<std::size_t>(n) < sizeof buffer)
        return std::string(buffer, static_cast<std::size_t>(n));
    // Only texts of unusual length get here; the frame check refuses them.
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    // The first pass used up args, so they are started again. The text is then formatted into a
    // buffer of the full length plus its terminating NUL, and the resize drops that NUL.
    va_start(args, format);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    text.resize(static_cast<std::size_t>(n));
    return text;
}

std::string Cut(std::string_view text, std::size_t width)
{
    if (width != 0 && text.size() > width)
        text = text.substr(0, width);
    return std::string(text);
}

std::string Description(std::string_view field, std::size_t width)
{
    // The field is cut first and normalised after, so the width limits the field's characters as
    // written.
    std::string text = Cut(field, width);
    NormalizeDescription(text, false);
    return text;
}

std::string Money(std::string_view field)
{
    return FormatNumber(field, true);
}

// The flag digits: the value with at least four digits, and each of the
// first four a "1" or a "0".
std::string FlagDigits(std::string_view field)
{
    // 12 formats as "0012" and becomes "0010", since only a 1 stays a 1; 12345 gives "10005",
    // because digits after the fourth are left untouched.
    std::string digits = Format("%04i", ReadNumber(field));
    for (std::size_t i = 0; i < 4 && i < digits.size(); ++i)
        digits[i] = digits[i] == '1' ? '1' : '0';
    return digits;
}

// A byte of code base + value, wrapping as a byte does.
char Letter(int base, int32_t value)
{
    // Letter('G', 2) is 'I' and Letter(64, 1) is 'A'; Letter(64, -64) is the NUL byte, which
    // TLineCommands then refuses.
    return static_cast<char>(
        static_cast<unsigned char>(static_cast<uint32_t>(base) + static_cast<uint32_t>(value)));
}

std::string HeaderText(std::string_view value, const TModelTexts& texts)
{
    const std::string text = Description(value, texts.HeaderWidth);
    if (text.empty())
        return {};
    // With a centre of 10, "SHOP" (4 characters) gets 10 - 2 = 8 leading blanks; a text of 21
    // characters gets none.
    const int blanks = texts.HeaderCentre - static_cast<int>(text.size() / 2);
    return std::string(static_cast<std::size_t>(blanks > 0 ? blanks : 0), ' ') + text;
}

// The rate of a currency: integer part, and the decimals as written when
// they are not all zero.
std::string RateText(std::string_view field)
{
    const std::size_t point = field.find('.');
    // Without a point, substr(0, npos) keeps the whole field and decimals stays empty, so "3"
    // gives "3".
    const int32_t integer = ReadNumber(field.substr(0, point));
    std::string_view decimals;
    if (point != std::string_view::npos) {
        std::size_t end = point + 1;
        while (end < field.size() && IsDigit(field[end]))
            ++end;
        decimals = field.substr(point + 1, end - point - 1);
    }
    // The decimals end at the first non-digit: "1.2500" gives "1,2500", while "3.000" gives "3"
    // because its all-zero decimals are dropped.
    const bool nonZero = decimals.find_first_not_of('0') != std::string_view::npos;
    if (nonZero)
        return Format("%01i", integer) + "," + std::string(decimals);
    return Format("%01i", integer);
}

// The article code of a PLU key: after leading blanks, its digits, at most 13.
std::string ArticleCode(std::string_view rest)
{
    std::size_t start = 0;
    while (start < rest.size() && rest[start] == ' ')
        ++start;
    std::size_t end = start;
    // The rest " 123" of a key such as "PLU 123" yields "123"; a fourteenth digit, and anything
    // after the first non-digit, are left out.
    while (end < rest.size() && IsDigit(rest[end]) && end - start < 13)
        ++end;
    return std::string(rest.substr(start, end - start));
}

enum class TKey
{
    SysFlagByte,
    SysFlag,
    DptFlag,
    DisFlag,
    PayFlag,
    Cliche,
    Descr,
    Dpt,
    Plu,
    Disc,
    Pay,
    Round,
    Reports,
    Change,
    TabIva,
    CashNum
};

struct TKeyWord
{
    std::string_view Word;
    TKey Key;
    // The index range; Low > High when the key carries no checked index.
    int32_t Low;
    int32_t High;
};

// In the order of matching: a longer word comes before the word it begins
// with.
constexpr TKeyWord kKeyWords[] = {
    {"SYSFLAGBYTE", TKey::SysFlagByte, 1, 0},
    {"SYSFLAG", TKey::SysFlag, 1, 0},
    {"DPTFLAG", TKey::DptFlag, 1, 0},
    {"DISFLAG", TKey::DisFlag, 1, 3},
    {"PAYFLAG", TKey::PayFlag, 1, 6},
    {"CLICHE", TKey::Cliche, 1, 6},
    {"DESCR", TKey::Descr, 7, 26},
    {"DPT", TKey::Dpt, 1, 64},
    {"PLU", TKey::Plu, 1, 0},
    {"DISC", TKey::Disc, 1, 3},
    {"PAY", TKey::Pay, 1, 6},
    {"ROUND", TKey::Round, 1, 0},
    {"REPORTS", TKey::Reports, 1, 0},
    {"CHANGE", TKey::Change, 1, 4},
    {"TABIVA", TKey::TabIva, 1, 0},
    {"CASHNUM", TKey::CashNum, 1, 0},
};

// Collects the commands of one line. A command that no frame can carry ends
// the line: what comes after it would reach the register without it. So
// does one with a NUL byte (a letter computed from a number out of range),
// which the port would cut there.
class TLineCommands
{
  public:
    bool Add(std::string command)
    {
        // ended_ stays set, so after one refusal Add returns false for the rest of the line;
        // callers chain on that result to stop building further commands.
        if (ended_ || command.size() > static_cast<std::size_t>(TFrame::kMaxData) ||
            command.find('\0') != std::string::npos) {
            ended_ = true;
            return false;
        }
        commands_.push_back(std::move(command));
        return true;
    }
    std::vector<std::string> Take() { return std::move(commands_); }

  private:
    std::vector<std::string> commands_;
    bool ended_ = false;
};

void UpperCase(std::string& text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
}

} // namespace

std::vector<std::string> PgmLineCommands(const std::string& line, TEcrModel model)
{
    std::string_view text(line);
    std::size_t start = 0;
    // Leading blanks are dropped, then everything from the first '#' on; if no '=' is left after
    // that, the line yields no command.
    while (start < text.size() && IsBlank(text[start]))
        ++start;
    text = text.substr(start);
    text = text.substr(0, text.find('#'));
    const std::size_t equals = text.find('=');
    if (text.empty() || equals == std::string_view::npos)
        return {};
    std::string key(text.substr(0, equals));
    std::string value(text.substr(equals + 1));
    // Key and value are both upper-cased (ASCII letters only), so keywords match in any case and
    // texts reach the register in capitals.
    UpperCase(key);
    UpperCase(value);

    const TKeyWord* word = nullptr;
    for (const TKeyWord& candidate : kKeyWords) {
        // Keys are matched by prefix in table order. "DISC2" fails DISFLAG and DPT, matches DISC
        // and leaves "2" as the index; "DPTFLAG5" meets DPTFLAG before DPT.
        if (std::string_view(key).substr(0, candidate.Word.size()) == candidate.Word) {
            word = &candidate;
            break;
        }
    }
    if (!word)
        return {};
    const std::string_view rest = std::string_view(key).substr(word->Word.size());
    const int32_t n = ReadNumber(rest);
    // Keys with Low > High skip this check; DESCR5 lies outside 7 to 26 and so yields nothing at
    // all.
    if (word->Low <= word->High && (n < word->Low || n > word->High))
        return {};

    const TModelTexts texts = TextsOf(model);
    TLineCommands out;
    TTokenScan scan(value);
    // Each call gives the value's next comma-separated field, or an empty optional once the fields
    // run out; the keys below read the fields in a fixed order.
    auto next = [&scan] { return scan.NextToken(','); };

    switch (word->Key) {
    case TKey::SysFlagByte:
        out.Add(Format("*S40Q%01i%02iK", ReadNumber(value), n));
        break;
    case TKey::SysFlag:
        // SYSFLAG sends 1 only for a value of exactly 1 and 0 for anything else, whereas
        // SYSFLAGBYTE passes the value through unchanged.
        out.Add(Format("*S40Q%01i%02iK", ReadNumber(value) == 1 ? 1 : 0, n));
        break;
    case TKey::DptFlag:
        out.Add(Format("*S03Q%02iB%sQK", n, FlagDigits(value).c_str()));
        break;
    case TKey::DisFlag:
        out.Add(Format("*S23Q%s%c", FlagDigits(value).c_str(), Letter('G', n)));
        break;
    case TKey::PayFlag:
        out.Add(Format("*S25Q%s%c", FlagDigits(value).c_str(), Letter('J', n)));
        break;
    case TKey::Cliche:
        // n + 29 fills the two digits after *S, so CLICHE1 to CLICHE6 give *S30 to *S35.
        if (texts.HeaderFormat)
            out.Add(Format(texts.HeaderFormat, n + 29, HeaderText(value, texts).c_str()));
        break;
    case TKey::Descr:
        // DESCR texts are cut to the header width, not the description width. DISC, PAY and CHANGE
        // use the same *S39 command with indexes n + 8, n + 16 and n + 12.
        out.Add(Format("*S39Q%02iQ$%s$QK", n, Description(value, texts.HeaderWidth).c_str()));
        break;
    case TKey::Dpt: {
        // Fields are taken in order, each only while the previous command was accepted:
        // "DPT3=BREAD,1.00" yields just the *S01 and *S02 commands.
        auto field = next();
        if (!field || !out.Add(Format("*S01Q%02iB$%s$QK", n,
                                      Description(*field, texts.DescriptionWidth).c_str())))
            break;
        if (!(field = next()) || !out.Add(Format("*S02Q%02iB%sQK", n, Money(*field).c_str())))
            break;
        if (!(field = next()) || !out.Add(Format("*S03Q%02iB%sQK", n, FlagDigits(*field).c_str())))
            break;
        if (!(field = next()) || !out.Add(Format("*S04Q%02iB%iQK", n, ReadNumber(*field))))
            break;
        if (!(field = next()) || !out.Add(Format("*S05Q%02iB%sQK", n, Money(*field).c_str())))
            break;
        if ((field = next()))
            out.Add(Format("*S06Q%02iB%sQK", n, Money(*field).c_str()));
        break;
    }
    case TKey::Plu: {
        const auto description = next();
        const auto price = description ? next() : std::nullopt;
        const auto a = price ? next() : std::nullopt;
        const auto b = a ? next() : std::nullopt;
        // All four fields (description, price and the two attribute numbers) must be present, or
        // the key yields nothing. The PLU index is not range-checked, and rest also supplies the
        // article code.
        if (!b)
            break;
        const std::string amount = Money(*price);
        const std::size_t comma = amount.find(',');
        // When the money text is "12,50", units is 12 and cents is 50, written as "0000001250";
        // without a comma, cents is 0.
        const int32_t units = ReadNumber(std::string_view(amount).substr(0, comma));
        const int32_t cents =
            comma == std::string::npos ? 0 : ReadNumber(std::string_view(amount).substr(comma + 1));
        const std::string name = Description(*description, texts.DescriptionWidth);
        out.Add("*S11Q");
        // %13.13s right-aligns the code in 13 places, so "123" is preceded by ten blanks.
        out.Add(Format("*WH0%13.13s%08i%02i0000", ArticleCode(rest).c_str(), units, cents));
        out.Add(Format("*WH1%-18.18s%c%c", name.c_str(), Letter(64, ReadNumber(*a)),
                       Letter(64, ReadNumber(*b))));
        out.Add("*SK");
        break;
    }
    case TKey::Disc: {
        auto field = next();
        if (!field || !out.Add(Format("*S39Q%02iQ$%s$QK", n + 8,
                                      Description(*field, texts.DescriptionWidth).c_str())))
            break;
        if (!(field = next()) ||
            !out.Add(Format("*S23Q%s%c", FlagDigits(*field).c_str(), Letter('G', n))))
            break;
        if ((field = next()))
            out.Add(Format("*S24Q%s%c", Money(*field).c_str(), Letter('G', n)));
        break;
    }
    case TKey::Pay: {
        auto field = next();
        if (!field || !out.Add(Format("*S39Q%02iQ$%s$QK", n + 16,
                                      Description(*field, texts.DescriptionWidth).c_str())))
            break;
        if ((field = next()))
            out.Add(Format("*S25Q%s%c", FlagDigits(*field).c_str(), Letter('J', n)));
        break;
    }
    case TKey::Round:
        out.Add(Format("*S46Q%02iK", ReadNumber(value)));
        break;
    case TKey::Reports: {
        std::string command = "*S38Q";
        // Up to eight fields are read; zeros are left out and the other values run together, so
        // "1,0,3" gives "*S38Q13K".
        for (int i = 0; i < 8; ++i) {
            const auto field = next();
            if (!field)
                break;
            if (const int32_t v = ReadNumber(*field); v != 0)
                command += Format("%i", v);
        }
        out.Add(command + "K");
        break;
    }
    case TKey::Change: {
        auto field = next();
        if (!field || !out.Add(Format("*S39Q%02iQ$%s$QK", n + 12,
                                      Description(*field, texts.DescriptionWidth).c_str())))
            break;
        if (!(field = next()) || !out.Add(Format("*S94Q%01iQ%sQK", n, RateText(*field).c_str())))
            break;
        if (!(field = next()))
            break;
        // Only modes 0 and 2 send the *S95 command; any other mode ends the key after the rate
        // command.
        if (const int32_t mode = ReadNumber(*field); mode == 0 || mode == 2)
            out.Add(Format("*S95Q%01iQ%01iQK", n, mode));
        break;
    }
    case TKey::TabIva: {
        // Missing values stay 0 and each is written in two digits, so "4,10,22" gives
        // "*S91Q04102200K".
        int32_t v[4] = {0, 0, 0, 0};
        for (int32_t& item : v) {
            const auto field = next();
            if (!field)
                break;
            item = ReadNumber(*field);
        }
        out.Add(Format("*S91Q%02i%02i%02i%02iK", v[0], v[1], v[2], v[3]));
        break;
    }
    case TKey::CashNum:
        out.Add(Format("*S49Q%02iK", ReadNumber(value)));
        break;
    }
    return out.Take();
}

std::vector<std::string> BuildPgmCommands(const std::vector<std::string>& lines, TEcrModel model)
{
    // The opening and closing pairs are always present, even when no line yields a command, and
    // each line's commands are appended in file order.
    std::vector<std::string> commands = {"*LI", "*Sl"};
    for (const std::string& line : lines) {
        std::vector<std::string> more = PgmLineCommands(line, model);
        commands.insert(commands.end(), std::make_move_iterator(more.begin()),
                        std::make_move_iterator(more.end()));
    }
    commands.push_back("*Si");
    commands.push_back("*U");
    return commands;
}
