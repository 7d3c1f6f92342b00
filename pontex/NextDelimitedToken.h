#pragma once

#include <optional>
#include <string_view>

// One scan of a text cut at a separator text. Each call returns the piece
// from the scan's cursor up to the next separator, and moves the cursor to
// the byte after the separator's first byte (with the one-byte separators in
// use: just past it); an empty piece is returned as an empty text. When no
// separator follows the cursor the scan is over: what is left of the text is
// dropped, and every later call gives nothing. Each caller keeps its own
// scan; the pieces point into the text, which must outlive the scan.
class TDelimitedScan
{
  public:
    explicit TDelimitedScan(std::string_view text) : text_(text) {}

    std::optional<std::string_view> NextDelimitedToken(std::string_view separator);

  private:
    std::string_view text_;
    std::size_t cursor_ = 0;
    bool ended_ = false;
};
