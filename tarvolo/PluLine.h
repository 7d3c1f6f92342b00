#pragma once

#include "tarvolo/PluData.h"

#include <cstddef>
#include <string_view>

// Lines of the article file shorter than this hold no article.
inline constexpr int kPluLineLength = 102;

// Fills an article from one line of the article file (without its line
// break). False for a line too short to hold an article.
bool ParsePluLine(std::string_view line, TPluData& article);

// Everything behind the first NUL becomes NUL, so comparing the whole
// field gives the order of the C strings.
void ClearBehindNul(char* text, std::size_t size);
