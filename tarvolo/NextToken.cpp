/*
 * Hands out each piece once; the piece that ends at the text's end sets ended_, so every later
 * call gives nothing.
 */
#include "tarvolo/NextToken.h"

std::optional<std::string_view> TTokenScan::NextToken(char delimiter)
{
    if (ended_)
        return std::nullopt;
    const std::size_t found = text_.find(delimiter, position_);
    // When no delimiter follows, the length is huge and substr clamps it to the rest of the text.
    std::string_view piece = text_.substr(position_, found - position_);
    if (found == std::string_view::npos) {
        ended_ = true;
        position_ = text_.size();
    } else {
        position_ = found + 1;
    }
    return piece;
}
