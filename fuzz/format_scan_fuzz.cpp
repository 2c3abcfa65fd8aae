// The Windows-dialect scanner: the first byte picks a conversion, the second its width, the rest
// is the text. Each target is a heap block of exactly the size a caller allocates for that width
// (N + 1 units or bytes for words, N for characters), so one unit too many is an overflow.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/text/format.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

enum class Target { Utf16Word, Utf16Chars, NarrowWord, NarrowChars, Int, LongLong, Double };

struct Form {
  const char* letters;  // after "%N"
  Target target;
};

const Form kForms[] = {
    {"S", Target::Utf16Word},  {"ws", Target::Utf16Word},   {"lS", Target::Utf16Word},
    {"C", Target::Utf16Chars}, {"wc", Target::Utf16Chars},  {"lC", Target::Utf16Chars},
    {"hS", Target::NarrowWord}, {"s", Target::NarrowWord},  {"[a-z\xC3\xA9]", Target::NarrowWord},
    {"hC", Target::NarrowChars}, {"c", Target::NarrowChars}, {"d", Target::Int},
    {"I64d", Target::LongLong}, {"I64x", Target::LongLong}, {"lf", Target::Double},
};

// Scans into a heap block of exactly count elements.
template <class T>
int ScanInto(const std::string& text, const std::string& format, size_t count, int* consumed) {
  auto target = std::make_unique<T[]>(count);
  return vek::platform::Scan(text.c_str(), format.c_str(), target.get(), consumed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const Form& form = kForms[data[0] % (sizeof kForms / sizeof kForms[0])];
  const int width = 1 + data[1] % 16;
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::string format = "%" + std::to_string(width) + form.letters + "%n";
  int consumed = -1;
  int n = 0;
  const size_t word = size_t(width) + 1;
  switch (form.target) {
    case Target::Utf16Word: n = ScanInto<char16_t>(text, format, word, &consumed); break;
    case Target::Utf16Chars: n = ScanInto<char16_t>(text, format, size_t(width), &consumed); break;
    case Target::NarrowWord: n = ScanInto<char>(text, format, word, &consumed); break;
    case Target::NarrowChars: n = ScanInto<char>(text, format, size_t(width), &consumed); break;
    case Target::Int: n = ScanInto<int>(text, format, 1, &consumed); break;
    case Target::LongLong: n = ScanInto<long long>(text, format, 1, &consumed); break;
    case Target::Double: n = ScanInto<double>(text, format, 1, &consumed); break;
  }
  Check(n >= -1 && n <= 1);
  Check(consumed <= int(text.size()));
  return 0;
}
