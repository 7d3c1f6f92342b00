#include "tarvolo/PluLine.h"

#include "tarvolo/DecimalText.h"
#include "tarvolo/NormalizeDescription.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>

namespace {

// The description's characters one by one: NormalizeDescription maps every
// byte on its own, so its mapping is taken once into a table and the loader
// applies it to a million lines without building a string for each.
const std::array<char, 256>& DescriptionTable()
{
    static const std::array<char, 256> table = [] {
        std::array<char, 256> mapping{};
        for (int byte = 1; byte < 256; ++byte) {
            std::string one(1, static_cast<char>(byte));
            NormalizeDescription(one, false);
            mapping[byte] = one[0];
        }
        return mapping;
    }();
    return table;
}

// The decimal integer of one field. The file's usual field, blanks and then
// digits only, is read here at once; every other form goes to the register's
// own reading, which this shortcut must always agree with.
[[gnu::noinline, gnu::cold]] int32_t UnusualFieldNumber(std::string_view field)
{
    return ReadNumber(field);
}

[[gnu::always_inline]] inline int32_t FieldNumber(std::string_view field)
{
    size_t i = 0;
    while (i < field.size() && field[i] == ' ')
        ++i;
    int32_t value = 0;
    for (; i < field.size(); ++i) {
        const auto digit = static_cast<unsigned>(field[i] - '0');
        if (digit > 9)
            return UnusualFieldNumber(field);
        value = value * 10 + static_cast<int32_t>(digit);
    }
    return value;
}

int16_t Small(std::string_view field)
{
    const int32_t value = FieldNumber(field);
    return static_cast<int16_t>(std::clamp<int32_t>(value, std::numeric_limits<int16_t>::min(),
                                                    std::numeric_limits<int16_t>::max()));
}

} // namespace

void ClearBehindNul(char* text, std::size_t size)
{
    char* end = static_cast<char*>(std::memchr(text, 0, size));
    if (end)
        std::memset(end, 0, size - static_cast<size_t>(end - text));
}

bool ParsePluLine(std::string_view line, TPluData& article)
{
    if (line.size() < static_cast<size_t>(kPluLineLength))
        return false;
    article = TPluData{};
    std::memcpy(article.Code, line.data(), 15);
    ClearBehindNul(article.Code, sizeof article.Code);
    article.Attribute2 = Small(line.substr(18, 2));
    const std::array<char, 256>& normal = DescriptionTable();
    for (int i = 0; i < 18; ++i) {
        const auto byte = static_cast<uint8_t>(line[20 + i]);
        if (byte == 0)
            break;
        article.Description[i] = normal[byte];
    }
    for (int level = 0; level < 5; ++level)
        article.Price[level] = FieldNumber(line.substr(38 + 8 * level, 8));
    article.Attribute1 = Small(line.substr(78, 2));
    const char type = line[80];
    article.Type = type >= 'a' && type <= 'z' ? static_cast<char>(type - 'a' + 'A') : type;
    article.Extra1 = Small(line.substr(81, 2));
    article.Extra2 = Small(line.substr(83, 2));
    if (article.Extra1 == 0 && article.Extra2 == 0) {
        article.Extra1 = 1;
        article.Extra2 = 1;
    }
    std::memcpy(article.ExtraText, line.data() + 85, 15);
    return true;
}
