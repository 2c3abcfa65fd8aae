// QELSysParseCmdLineArgs: a UTF-16 command line split by the Windows rules, each argument in the
// narrow form of the environment code page; and the null-ended narrow arrays the readers return.
#include "system/cmdline/cmdline_parse_windows.h"

#include <climits>
#include <cstring>
#include <new>

#include <veksys/cmdargs.h>
#include <veksys/codepage.h>

namespace vek::system {

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// The program name is taken as it is: up to its closing quote when it opens with one, else up to the
// first blank. A text right after the closing quote starts the next argument.
size_t TakeProgramName(std::u16string_view line, std::u16string& name) {
  size_t p = 0;
  if (!line.empty() && line[0] == u'"') {
    const size_t close = line.find(u'"', 1);
    name.assign(line.substr(1, close == std::u16string_view::npos ? std::u16string_view::npos : close - 1));
    return close == std::u16string_view::npos ? line.size() : close + 1;
  }
  while (p < line.size() && !IsBlank(line[p])) ++p;
  name.assign(line.substr(0, p));
  return p;
}

// One argument from p on (p at a non-blank unit); returns the position behind it.
size_t TakeArgument(std::u16string_view line, size_t p, std::u16string& arg) {
  bool quoted = false;
  while (p < line.size() && (quoted || !IsBlank(line[p]))) {
    const char16_t c = line[p];
    if (c == u'\\') {
      size_t run = 0;
      while (p < line.size() && line[p] == u'\\') ++run, ++p;
      const bool beforeQuote = p < line.size() && line[p] == u'"';
      // Before a quote, 2n backslashes give n and leave the quote to toggle quoting; 2n + 1 give n
      // and a literal quote. Elsewhere backslashes are plain characters.
      arg.append(beforeQuote ? run / 2 : run, u'\\');
      if (beforeQuote && run % 2 == 1) {
        arg += u'"';
        ++p;
      }
    } else if (c == u'"') {
      if (quoted && p + 1 < line.size() && line[p + 1] == u'"') {
        arg += u'"';  // two quotes inside quotes stand for one
        p += 2;
      } else {
        quoted = !quoted;
        ++p;
      }
    } else {
      arg += c;
      ++p;
    }
  }
  return p;
}

// The narrow form of UTF-16 units through the environment converter; false when too long.
bool ToNarrow(const std::u16string& units, std::string& narrow) {
  const QELSysCodePage& converter = QELSysCodePage::GetEnvConverter();
  const size_t perUnit = static_cast<size_t>(converter.GetMultiByteCharMaxSize());
  if (units.size() > static_cast<size_t>(INT_MAX) / (perUnit + 1)) return false;
  const std::vector<unsigned short> source(units.begin(), units.end());
  std::vector<char> buffer(units.size() * perUnit + 1);
  int produced = 0;
  converter.ConvertUTF16ToMBCS(source.data(), static_cast<int>(source.size()), buffer.data(), &produced);
  narrow.assign(buffer.data(), static_cast<size_t>(produced));
  return true;
}

}  // namespace

std::vector<std::u16string> SplitWindowsCommandLine(std::u16string_view line) {
  std::vector<std::u16string> arguments;
  if (line.empty()) return arguments;
  arguments.emplace_back();
  size_t p = TakeProgramName(line, arguments.back());
  for (;;) {
    while (p < line.size() && IsBlank(line[p])) ++p;
    if (p >= line.size()) break;
    arguments.emplace_back();
    p = TakeArgument(line, p, arguments.back());
  }
  return arguments;
}

void NewNarrowArray(const std::vector<std::string>& arguments, int& argc, char**& argv) {
  argc = 0;
  argv = nullptr;
  if (arguments.empty() || arguments.size() >= static_cast<size_t>(INT_MAX)) return;
  char** array = new (std::nothrow) char*[arguments.size() + 1]();
  if (array == nullptr) return;
  for (size_t i = 0; i < arguments.size(); ++i) {
    array[i] = new (std::nothrow) char[arguments[i].size() + 1];
    if (array[i] == nullptr) {
      for (size_t k = 0; k < i; ++k) delete[] array[k];
      delete[] array;
      return;
    }
    std::memcpy(array[i], arguments[i].c_str(), arguments[i].size() + 1);
  }
  argc = static_cast<int>(arguments.size());
  argv = array;
}

}  // namespace vek::system

void QELSysParseCmdLineArgs(const char16_t* line, int& argc, char**& argv) {
  argc = 0;
  argv = nullptr;
  if (line == nullptr) return;
  try {
    const auto wide = vek::system::SplitWindowsCommandLine(line);
    std::vector<std::string> narrow(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
      if (!vek::system::ToNarrow(wide[i], narrow[i])) return;
    }
    vek::system::NewNarrowArray(narrow, argc, argv);
  } catch (const std::bad_alloc&) {
  }
}

void QELSysParseCmdLineArgs(char16_t* line, int& argc, char**& argv) {
  QELSysParseCmdLineArgs(const_cast<const char16_t*>(line), argc, argv);
}
