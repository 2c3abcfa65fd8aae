// The Windows-dialect printer: each group of input bytes makes one conversion (flags, width,
// precision, length, letter) and its value, passed as the type the conversion reads. Output is
// bounded by the buffer and the returned length is the whole output's; the C conversions print
// exactly what glibc prints.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/text/format.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Letter {
  char letter;
  const char* length;  // "" for none
  char kind;           // i int, l long long, u unsigned, U unsigned long long, d double, L long double,
                       // s narrow text, S UTF-16 text, W wchar_t text, c char, C UTF-16 unit, p pointer
  bool standard;       // also a C conversion: compared with glibc
};

const Letter kLetters[] = {
    {'d', "", 'i', true},    {'i', "hh", 'i', true}, {'d', "h", 'i', true},  {'d', "ll", 'l', true},
    {'u', "", 'u', true},    {'x', "", 'u', true},   {'X', "ll", 'U', true}, {'o', "", 'u', true},
    {'e', "", 'd', true},    {'f', "", 'd', true},   {'g', "", 'd', true},   {'a', "", 'd', true},
    {'G', "L", 'L', true},   {'s', "", 's', true},   {'c', "", 'c', true},   {'%', "", '-', true},
    {'d', "I64", 'l', false}, {'x', "I64", 'U', false}, {'u', "I32", 'u', false}, {'d', "I", 'l', false},
    {'S', "", 'S', false},   {'s', "w", 'S', false}, {'s', "l", 'W', false}, {'S', "h", 's', false},
    {'C', "", 'C', false},   {'c', "w", 'C', false}, {'C', "h", 'c', false}, {'p', "", 'p', false},
};

const char16_t kUtf16[] = u"h\u00E9\U0001F600\xD800x";
const wchar_t kWide[] = L"w\u00E9\U0001F600";
const char kNarrow[] = "n\xC3\xA9z";

template <class... Args>
void Compare(const std::string& format, Args... args) {
  char ours[96];
  char theirs[96];
  const int a = vek::platform::Format(ours, sizeof ours, format.c_str(), args...);
  const int b = std::snprintf(theirs, sizeof theirs, format.c_str(), args...);
  if (a != b || std::strcmp(ours, theirs) != 0) {
    std::fprintf(stderr, "format \"%s\": ours %d \"%s\", glibc %d \"%s\"\n", format.c_str(), a, ours, b, theirs);
    std::abort();
  }
}

template <class... Args>
void Print(const std::string& format, bool standard, Args... args) {
  char small[17];
  const int n = vek::platform::Format(small, sizeof small, format.c_str(), args...);
  Check(n >= 0 || n == -1);
  Check(std::strlen(small) < sizeof small);
  if (n >= 0) Check(std::strlen(small) == (size_t(n) < sizeof small ? size_t(n) : sizeof small - 1));
  if (standard) Compare(format, args...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char kFlags[] = {'-', '+', ' ', '#', '0'};
  for (size_t at = 0; at + 6 <= size; at += 6) {
    const uint8_t* b = data + at;
    const Letter& l = kLetters[b[0] % (sizeof kLetters / sizeof kLetters[0])];
    if (l.letter == '%') {
      Print("<%%>", true);
      continue;
    }
    std::string format = "<%";
    for (int f = 0; f < 5; ++f)
      if (b[1] & (1 << f)) format += kFlags[f];
    if (b[2] & 0x80) format += std::to_string(b[2] & 0x3F);
    if (b[3] & 0x80) format += "." + std::to_string(b[3] & 0x1F);
    format += l.length;
    format += l.letter;
    format += ">";
    int64_t raw = 0;
    std::memcpy(&raw, b + 2, 4);
    raw = (raw << 16) ^ b[5];
    double d = 0;
    std::memcpy(&d, &raw, sizeof d);
    // Flags glibc gives no defined meaning for a letter ('#' on d, '0' on s ...) are still valid
    // for both: the comparison covers them too.
    switch (l.kind) {
      case 'i': Print(format, l.standard, int(raw)); break;
      case 'l': Print(format, l.standard, static_cast<long long>(raw)); break;
      case 'u': Print(format, l.standard, unsigned(raw)); break;
      case 'U': Print(format, l.standard, static_cast<unsigned long long>(raw)); break;
      case 'd': Print(format, l.standard, d); break;
      case 'L': Print(format, l.standard, static_cast<long double>(d)); break;
      // glibc cuts "(null)" by the precision in its own way: only real texts are compared.
      case 's': Print(format, l.standard && (b[4] & 1), b[4] & 1 ? kNarrow : static_cast<const char*>(nullptr)); break;
      case 'S': Print(format, false, b[4] & 1 ? kUtf16 : static_cast<const char16_t*>(nullptr)); break;
      case 'W': Print(format, false, kWide); break;
      // A NUL character would end the text that the length checks measure.
      case 'c': Print(format, l.standard, int(b[4] == 0 ? 'z' : b[4])); break;
      case 'C': Print(format, false, int(uint16_t(raw) == 0 ? u'z' : uint16_t(raw))); break;
      case 'p': Print(format, false, reinterpret_cast<void*>(raw)); break;
      default: Print(format, l.standard); break;
    }
  }
  return 0;
}
