// Trace configuration: the short stream form and the entries of the QELSysTrace
// variable (option form, or a short form per entry).
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <veksys/cmdline.h>
#include <veksys/environ.h>
#include <veksys/unicodestring.h>

#include "trace/trace_manager.h"

namespace {

constexpr int kSpecModeFile = 0;
constexpr int kSpecModeShared = 2;
constexpr size_t kMaxSpecField = 63;
constexpr size_t kMaxEnvironmentValue = 510;
constexpr std::string_view kLocalTimeWord = "--local-time";

// Words of text separated by any character of separators; empty words are dropped.
std::vector<std::string> SplitWords(std::string_view text, const char* separators) {
  std::vector<std::string> words;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find_first_of(separators, start);
    const size_t stop = end == std::string_view::npos ? text.size() : end;
    if (stop > start) words.emplace_back(text.substr(start, stop - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return words;
}

// The stream a short form names: the first "-E", "-O", "-F<name>" or "-S<name>" anywhere in
// the text (a channel word may come first).
std::string SpecStreamName(const char* text, int& mode) {
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != '-') continue;
    switch (p[1]) {
      case 'E':
      case 'e':
        return "STDERR";
      case 'O':
      case 'o':
        return "STDOUT";
      case 'S':
      case 's':
        mode = kSpecModeShared;
        [[fallthrough]];
      case 'F':
      case 'f': {
        std::string name;
        for (const char* q = p + 2; *q != '\0' && !std::isspace(static_cast<unsigned char>(*q)) &&
                                    name.size() < kMaxSpecField;
             ++q)
          name.push_back(*q);
        if (!name.empty()) return name;
        break;
      }
      default:
        break;
    }
  }
  return {};
}

// atoi's reading of text (blanks, a sign, digits), saturated at the int range: an overlong
// "-L99999999999" means the largest level, not -1 (which would silence the stream).
int SaturatedNumber(const char* text) {
  const long long value = std::strtoll(text, nullptr, 10);  // saturates at the long long range
  return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : int(value);
}

// The number after the option letter, of at most 63 characters.
int SpecNumber(const std::string& word) { return SaturatedNumber(word.substr(2, kMaxSpecField).c_str()); }

}  // namespace

namespace vek::trace {

int ParseTraceSpec(const char* text, TraceStreamCallback onStream, TraceOptionCallback onOption, void* context) {
  if (text == nullptr || onStream == nullptr || onOption == nullptr) return -1;
  int mode = kSpecModeFile;
  const std::string stream = SpecStreamName(text, mode);
  if (stream.empty()) return -1;
  const int created = onStream(mode, stream.c_str(), nullptr, context);
  if (created != 0) return created;

  int result = 0;
  for (const std::string& word : SplitWords(text, " ,;:|")) {
    int failed = 0;
    if (word.compare(0, kLocalTimeWord.size(), kLocalTimeWord) == 0) {
      onOption(stream.c_str(), 12, 1, context);  // its result does not count
    } else if (word[0] == '-') {
      const char letter = word.size() > 1 ? word[1] : '\0';
      int code = 0;
      switch (letter) {
        case 'I':
        case 'i':
          code = 9;
          break;
        case 'L':
        case 'l':
          code = 8;
          break;
        case 'M':
        case 'm':
          code = 10;
          break;
        case 'N':
        case 'n':
          failed = onOption(stream.c_str(), 4, 0, context);
          break;
        default:
          break;
      }
      if (code != 0) {
        const int n = SpecNumber(word);
        if (n != 0) failed = onOption(stream.c_str(), code, n, context);
      }
    } else if (word.size() < kTraceStreamNameSize) {
      failed = onStream(mode, stream.c_str(), word.c_str(), context);
    }
    if (failed != 0) result = -1;
  }
  return result;
}

namespace {

// One entry in option form: true when it was valid and applied.
bool ApplyEnvironmentOptions(QELSysTraceManager& manager, const std::string& entry) {
  const std::string line = "_ " + entry;
  char** argv = nullptr;
  int argc = 0;
  if (QELSysEnvironBuildArgumentFromCommandLine(line.c_str(), &argv, &argc) != 0) return false;

  int out = 0, err = 0, inactive = 0;
  int names = 0, files = 0, localTime = 0, rotateCount = 0, rotateSize = 0;
  char** nameValues = nullptr;
  char** fileValues = nullptr;
  char** countValues = nullptr;
  char** sizeValues = nullptr;
  char** unused = nullptr;
  QELSysEnvironCommandLongOptionStructA longs[] = {
      {"name", 2, &nameValues, &names},
      {"file", 2, &fileValues, &files},
      {"local-time", 1, &unused, &localTime},
      {"rotate-file-count", 2, &countValues, &rotateCount},
      {"rotate-file-size", 2, &sizeValues, &rotateSize},
      {nullptr, 0, nullptr, nullptr},
  };
  QELSysEnvironCommandShortOptionStruct shorts[] = {{'o', &out}, {'e', &err}, {'n', &inactive}, {0, nullptr}};
  int bad = 0;
  const bool parsed = QELSysEnvironParseCommandOptionA(argc, argv, longs, shorts, &bad) == 0;

  // Counts hold the option itself plus its values.
  const char* stream = nullptr;
  if (out > 0) {
    stream = "STDOUT";
  } else if (err > 0) {
    stream = "STDERR";
  } else if (files == 2 && fileValues != nullptr) {
    stream = fileValues[0];
  }
  bool applied = false;
  if (parsed && names >= 2 && nameValues != nullptr && stream != nullptr &&
      AttachTraceToStream(0, stream, nullptr, &manager) == 0) {
    for (int i = 0; i < names - 1; ++i) AttachTraceToStream(0, stream, nameValues[i], &manager);
    if (localTime > 0) ApplyTraceOption(stream, 12, 1, &manager);
    if (inactive > 0) ApplyTraceOption(stream, 4, 0, &manager);
    if (rotateCount >= 2 && countValues != nullptr) {
      const int count = SaturatedNumber(countValues[0]);
      if (count >= 1) ApplyTraceOption(stream, 14, count, &manager);
    }
    if (rotateSize >= 2 && sizeValues != nullptr) {
      const int size = SaturatedNumber(sizeValues[0]);
      if (size >= 1) ApplyTraceOption(stream, 13, size, &manager);
    }
    applied = true;
  }
  QELSysEnvironDeleteArgumentArrayA(&argv, argc);
  return applied;
}

}  // namespace

int ParseTraceEnvironment(QELSysTraceManager& manager) {
  VEKUnicodeString value;
  if (!QELGetEnvInt("QELSysTrace", &value)) return -1;
  size_t size = 0;
  value.ConvertToUTF8(nullptr, &size);
  std::string text(size, '\0');
  value.ConvertToUTF8(text.data(), &size);
  text.resize(size);
  if (text.empty() || text.size() > kMaxEnvironmentValue) return -1;

  for (const std::string& entry : SplitWords(text, ",;:|")) {
    if (ApplyEnvironmentOptions(manager, entry)) continue;
    if (ParseTraceSpec(entry.c_str(), AttachTraceToStream, ApplyTraceOption, &manager) != 0) return -1;
  }
  return 0;
}

}  // namespace vek::trace
