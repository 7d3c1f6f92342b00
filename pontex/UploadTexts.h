#pragma once

#include <exception>
#include <string>

namespace pontex {

// The port as the boxes show it: the edit mask's blanks around the digits
// left out.
std::string ShownPort(const std::string& port);

// The text of a working file that could not be written, in the program's
// language.
std::string WorkingFileErrorText(const std::string& path, const std::exception& error);

} // namespace pontex
