/*
 * Finds the separator from the cursor on. An empty separator or a finished scan yields nothing,
 * and a missing separator ends the scan for good.
 */
#include "pontex/NextDelimitedToken.h"

std::optional<std::string_view> TDelimitedScan::NextDelimitedToken(std::string_view separator)
{
    if (ended_ || separator.empty())
        return std::nullopt;
    const std::size_t found = text_.find(separator, cursor_);
    if (found == std::string_view::npos) {
        ended_ = true;
        return std::nullopt;
    }
    std::string_view token = text_.substr(cursor_, found - cursor_);
    cursor_ = found + 1;
    return token;
}
