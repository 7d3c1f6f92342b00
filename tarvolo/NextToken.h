#pragma once

#include <optional>
#include <string_view>

// One scan of a text, split piece by piece at one-character delimiters.
// Delimiters are not skipped: k delimiters give k + 1 pieces, empty ones
// included («a]]b» gives «a», «», «b»), and then none. Each caller keeps its
// own scan, so a scan interrupted by a nested message loop (a message box
// while a group runs) is never disturbed by another transaction's scan. The
// pieces point into the text, which must outlive the scan.
class TTokenScan
{
  public:
    explicit TTokenScan(std::string_view text) : text_(text) {}

    // The next piece, up to the next delimiter or the end of the text.
    std::optional<std::string_view> NextToken(char delimiter);

  private:
    std::string_view text_;
    std::size_t position_ = 0;
    bool ended_ = false;
};
