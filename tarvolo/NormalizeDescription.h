#pragma once

#include <string>

// Brings a text into the register's character set, in place and without
// changing its length: letters raised to upper case, the Italian accented
// vowels, small and capital, folded to their plain letter, and every byte
// the register cannot print (commas unless they are kept) turned into a
// blank.
void NormalizeDescription(std::string& text, bool keepCommas);
