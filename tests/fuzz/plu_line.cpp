// Feeds arbitrary article files to the reader of "PLU.TXT" lines. The file
// is cut into lines as the loader cuts it (a line ends with LF, a CR before
// it is dropped, a last line without its LF is not loaded, and only the
// first 1024 bytes of a line are kept), and every line must give what its
// fixed columns say, field by field, read here on their own: a line of
// fewer than 102 bytes no article, the code and the text behind it as they
// stand, the description as the register's character set has it, each
// number as the register reads its digits, the type in upper case, and
// nothing of what lies behind column 101.
#include "tarvolo/DecimalText.h"
#include "tarvolo/NormalizeDescription.h"
#include "tarvolo/PluLine.h"
#include "tests/fuzz/FuzzStream.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// A field's number: leading white space, an optional sign, then digits up
// to the first other byte; no digits give 0.
int32_t FieldValue(std::string_view field)
{
    size_t i = 0;
    while (i < field.size() && IsBlank(field[i]))
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-'))
        negative = field[i++] == '-';
    int32_t value = 0;
    for (; i < field.size() && IsDigit(field[i]); ++i)
        value = value * 10 + (field[i] - '0');
    return negative ? -value : value;
}

// The bytes of a fixed field up to its first NUL, then NULs to the end.
void CheckText(const char* got, size_t size, std::string_view field)
{
    const size_t used = std::min(field.find('\0'), field.size());
    for (size_t i = 0; i < size; ++i)
        Check(got[i] == (i < used ? field[i] : '\0'));
}

bool SameArticle(const TPluData& a, const TPluData& b)
{
    return std::memcmp(a.Code, b.Code, sizeof a.Code) == 0 &&
           std::memcmp(a.Description, b.Description, sizeof a.Description) == 0 &&
           std::memcmp(a.Price, b.Price, sizeof a.Price) == 0 && a.Type == b.Type &&
           a.Attribute1 == b.Attribute1 && a.Attribute2 == b.Attribute2 && a.Extra1 == b.Extra1 &&
           a.Extra2 == b.Extra2 && std::memcmp(a.ExtraText, b.ExtraText, sizeof a.ExtraText) == 0;
}

void CheckLine(std::string_view line)
{
    TPluData article;
    const bool loaded = ParsePluLine(line, article);
    Check(loaded == (line.size() >= static_cast<size_t>(kPluLineLength)));
    if (!loaded)
        return;

    CheckText(article.Code, sizeof article.Code, line.substr(0, 15));
    std::string description(line.substr(20, 18));
    description.resize(std::min(description.find('\0'), description.size()));
    NormalizeDescription(description, false);
    CheckText(article.Description, sizeof article.Description, description);
    for (int level = 0; level < 5; ++level) {
        const std::string_view field = line.substr(38 + 8 * level, 8);
        Check(article.Price[level] == FieldValue(field));
        Check(article.Price[level] == ReadNumber(field));
    }
    Check(article.Attribute2 == FieldValue(line.substr(18, 2)));
    Check(article.Attribute1 == FieldValue(line.substr(78, 2)));
    const char type = line[80];
    Check(article.Type == (type >= 'a' && type <= 'z' ? type - 'a' + 'A' : type));
    const int32_t extra1 = FieldValue(line.substr(81, 2));
    const int32_t extra2 = FieldValue(line.substr(83, 2));
    const bool bothZero = extra1 == 0 && extra2 == 0;
    Check(article.Extra1 == (bothZero ? 1 : extra1));
    Check(article.Extra2 == (bothZero ? 1 : extra2));
    Check(std::memcmp(article.ExtraText, line.data() + 85, 15) == 0 && article.ExtraText[15] == 0);

    TPluData columns;
    Check(ParsePluLine(line.substr(0, kPluLineLength), columns));
    Check(SameArticle(article, columns));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kKeptLine = 1024;
    std::string_view file(reinterpret_cast<const char*>(data), size);
    for (size_t lf; (lf = file.find('\n')) != std::string_view::npos;) {
        std::string_view line = file.substr(0, lf);
        file.remove_prefix(lf + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        CheckLine(line.substr(0, kKeptLine));
    }
    return 0;
}
