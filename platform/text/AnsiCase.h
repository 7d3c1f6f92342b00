#pragma once

#include <string_view>

namespace platform {

// Letter case of Windows-1252 text, as the system folds names (registry keys
// and values, DDE string handles): ASCII and the code page's letters alike.
unsigned char AnsiFoldCase(unsigned char c);
// <0, 0 or >0 as a sorts before, equal to or after b when case is ignored.
int AnsiCompareText(std::string_view a, std::string_view b);

} // namespace platform
