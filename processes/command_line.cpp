// Building a child's command line and reading it back into argv.
#include "processes/command_line.h"

#include <veksys/unicodestring.h>

#include "platform/fs/path_text.h"
#include "system/cmdline/cmdline_parse_windows.h"
#include "trace/secret_mask.h"

namespace vek::processes {

namespace {

// Turns an argument list into one command line for a child, and such a line back into an argument
// vector. BuildCommandLine writes two lines in step, the real one and a masked one for traces,
// passing both through AppendArgument so that they differ only where a value was hidden.
// AppendArgument picks the quoting from the start flags and leaves the full Windows escaping to
// QuoteArgument. SplitToArgv goes the other way and yields UTF-8. Text is UTF-16 while a line is
// built, and the small converters at the end bridge to the library string and to UTF-8.
bool NeedsQuotes(std::u16string_view argument) {
  return argument.empty() || argument.find_first_of(u" \t\n\v\"") != std::u16string_view::npos;
}

// Each argument's traced form: secret values hidden by the one trace masker.
std::vector<std::u16string> MaskedArguments(const std::vector<std::u16string>& arguments) {
  std::vector<std::u16string> masked;
  masked.reserve(arguments.size());
  // One mask serves the whole list, because whether a value is hidden can depend on the option
  // name just before it.
  trace::ArgumentMask mask;
  for (const std::u16string& argument : arguments) {
    const std::string text = Utf8Of(argument);
    const std::string shown = mask.Next(text);
    // An argument with nothing hidden keeps its own UTF-16 units instead of those of a round trip
    // through UTF-8.
    masked.push_back(shown == text ? argument : platform::PathUtf8ToUtf16(shown));
  }
  return masked;
}

}  // namespace

void QuoteArgument(std::u16string& line, std::u16string_view argument) {
  if (!NeedsQuotes(argument)) {
    line.append(argument);
    return;
  }
  line += u'"';
  // Each pass takes a run of backslashes and the character after it, since backslashes are special
  // only before a quote. With x\"y, the run of 1 before the quote becomes 3 backslashes and then
  // the quote, which reads back as one backslash and a literal quote. In a b\c the single
  // backslash stays single.
  for (size_t i = 0; i < argument.size();) {
    size_t run = 0;
    while (i < argument.size() && argument[i] == u'\\') ++i, ++run;
    if (i == argument.size()) {
      line.append(run * 2, u'\\');  // the closing quote must not be escaped
      break;
    }
    if (argument[i] == u'"') {
      line.append(run * 2 + 1, u'\\');
    } else {
      line.append(run, u'\\');
    }
    line += argument[i++];
  }
  line += u'"';
}

void AppendArgument(std::u16string& line, std::u16string_view argument, int flags) {
  // The order of the tests sets the precedence: 0x8 wins over the other flags, and 0x1 changes the
  // result only together with 0x200.
  if ((flags & kFlagEscapeNone) != 0) {
    line.append(argument);
  } else if ((flags & kFlagQuoteLegacy) == 0) {
    QuoteArgument(line, argument);
  } else if ((flags & kFlagHiddenAndMuted) != 0) {
    line.append(u"\"").append(argument).append(u"\"");
  } else {
    line.append(argument);
  }
}

CommandLine BuildCommandLine(std::u16string_view program, const std::vector<std::u16string>& arguments, size_t first,
                             int flags) {
  CommandLine result;
  // The program path is quoted by the argument rule on both lines; it is never a secret.
  if (!program.empty()) {
    AppendArgument(result.line, program, flags);
    result.line += u' ';
    result.traced = result.line;
  }
  // The whole list is masked, not just the part from first on. This keeps the indexes equal to
  // those of arguments, and an option before first still hides the value that follows it.
  const std::vector<std::u16string> masked = MaskedArguments(arguments);
  for (size_t i = first; i < arguments.size(); ++i) {
    AppendArgument(result.line, arguments[i], flags);
    result.line += u' ';
    AppendArgument(result.traced, masked[i], flags);
    result.traced += u' ';
  }
  // Each piece added a trailing space, so one is dropped. The check is needed because with no
  // program and no arguments the line is empty, and pop_back on an empty string is undefined.
  if (!result.line.empty()) result.line.pop_back();
  if (!result.traced.empty()) result.traced.pop_back();
  return result;
}

std::string MaskedArgumentList(const std::vector<std::u16string>& arguments, std::string_view separator) {
  std::string list;
  for (const std::u16string& argument : MaskedArguments(arguments)) {
    if (!list.empty()) list += separator;
    list += Utf8Of(argument);
  }
  return list;
}

std::vector<std::string> SplitToArgv(std::u16string_view line, bool withProgram) {
  // Without a program token a placeholder takes the program-name place, so every real token is
  // read by the argument rule.
  std::u16string text;
  if (!withProgram) text = u"- ";
  text.append(line);
  const std::vector<std::u16string> tokens = system::SplitWindowsCommandLine(text);
  std::vector<std::string> argv;
  // Index 0 is the placeholder when there is no program: the line a b becomes - a b, and reading
  // from 1 gives a and b.
  for (size_t i = withProgram ? 0 : 1; i < tokens.size(); ++i) argv.push_back(Utf8Of(tokens[i]));
  return argv;
}

std::u16string UnitsOf(const VEKUnicodeString& text) {
  // The units are copied by explicit length, so the result does not depend on a terminator or on
  // how long text lives. Null units give an empty string.
  const unsigned short* units = text.ConvertToUCChar();
  if (units == nullptr) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(units), static_cast<size_t>(text.GetLengthInChar()));
}

std::string Utf8Of(std::u16string_view text) { return platform::PathUtf16ToUtf8(text); }

VEKUnicodeString StringOf(std::u16string_view text) {
  const std::string utf8 = Utf8Of(text);
  VEKUnicodeString result;
  result.BuildFromUTF8(utf8.data(), utf8.size());
  return result;
}

}  // namespace vek::processes
