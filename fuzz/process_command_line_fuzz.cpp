// A child's command line: any arguments (UTF-16 units, NUL-separated in the input) quoted by the
// Windows rules split back into exactly those arguments, so a child always receives what the
// caller passed.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fs/path_text.h"
#include "processes/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::u16string> arguments(1);
  for (size_t i = 0; i + 1 < size; i += 2) {
    const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) {
      arguments.emplace_back();
    } else {
      arguments.back() += unit;
    }
  }
  std::u16string line;
  for (const std::u16string& argument : arguments) {
    if (!line.empty()) line += u' ';
    vek::processes::QuoteArgument(line, argument);
  }
  const std::vector<std::string> argv = vek::processes::SplitToArgv(line, false);
  if (argv.size() != arguments.size()) std::abort();
  for (size_t i = 0; i < argv.size(); ++i) {
    if (argv[i] != vek::platform::PathUtf16ToUtf8(arguments[i])) std::abort();
  }
  return 0;
}
