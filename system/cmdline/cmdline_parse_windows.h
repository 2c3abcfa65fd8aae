// The Windows command-line splitting rules over UTF-16 text, and the null-ended narrow argument
// arrays that the command-line readers hand out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vek::system {

// The arguments of line by the Windows rules; empty for an empty line. Throws std::bad_alloc.
std::vector<std::u16string> SplitWindowsCommandLine(std::u16string_view line);

// A new[] array of the arguments' copies (new[] each) followed by a null entry, and their count;
// 0 and null for no arguments or no memory. Never throws.
void NewNarrowArray(const std::vector<std::string>& arguments, int& argc, char**& argv);

}  // namespace vek::system
