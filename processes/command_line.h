// The Windows command line of a child: quoting by the Windows rules, the argument rule of the
// start flags, the secret-masked copy for traces, and the split back into an argument vector.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <veksys/export.h>

class VEKUnicodeString;

namespace vek::processes {

// Appends argument to line, quoted by the Windows rules (CommandLineToArgvW reads it back).
// Exported for the tests, as is SplitToArgv.
VEK_API void QuoteArgument(std::u16string& line, std::u16string_view argument);

// The start flags that shape an argument on the command line.
inline constexpr int kFlagHiddenAndMuted = 0x1;
inline constexpr int kFlagEscapeNone = 0x8;
inline constexpr int kFlagQuoteLegacy = 0x200;

// Appends argument by the argument rule of flags: as it is with 0x8, QuoteArgument without 0x200,
// wrapped in quotes with 0x200 and 0x1, as it is with 0x200 alone.
void AppendArgument(std::u16string& line, std::u16string_view argument, int flags);

// The command line and its masked twin for the traces, where a secret-named "name=value" reads
// "name=***" and the value after a secret-named option "***".
struct CommandLine {
  std::u16string line;
  std::u16string traced;
};
// program, when not empty, comes first; then arguments from first on.
CommandLine BuildCommandLine(std::u16string_view program, const std::vector<std::u16string>& arguments, size_t first,
                             int flags);

// The arguments joined with separator (", " for the PRE line), masked as above.
std::string MaskedArgumentList(const std::vector<std::u16string>& arguments, std::string_view separator = ", ");

// argv for posix_spawn: the line split by the Windows rules, UTF-8. withProgram: the first token
// is a program name (read by the program-name rule); otherwise every token is an argument.
VEK_API std::vector<std::string> SplitToArgv(std::u16string_view line, bool withProgram);

// Text conversions at this layer's edges.
std::u16string UnitsOf(const VEKUnicodeString& text);
std::string Utf8Of(std::u16string_view text);
VEKUnicodeString StringOf(std::u16string_view text);

}  // namespace vek::processes
