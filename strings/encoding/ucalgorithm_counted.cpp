// The counted, buffer-bounded UTF-8 <-> UTF-16 conversions of QELSysUCAlgorithm and their 64-bit forms.
#include <cstring>

#include "strings/encoding/utf_codec.h"
#include "veksys/ucalgorithm.h"

namespace QELSysUCAlgorithm {

using namespace vek;

namespace {

constexpr unsigned int kBadArguments = 0xFFFFFFFFu;

size_t Utf16Strlen(const unsigned short* p) {
  const unsigned short* q = p;
  while (*q) ++q;
  return static_cast<size_t>(q - p);
}

// The 64-bit forms: count and capacity as 32-bit values, results sign-extended; (size_t)-1 as count
// means up to the terminating NUL.
template <typename Src, typename Dst, typename Narrow, typename Measure>
size_t Wide(const Src*& source, size_t& count, Dst* out, size_t capacity, Narrow convert, Measure measure) {
  if (source != nullptr && count == static_cast<size_t>(-1)) count = measure(source);
  int narrowCount = static_cast<int>(count);
  const unsigned int result = convert(source, narrowCount, out, static_cast<unsigned int>(capacity));
  count = static_cast<size_t>(static_cast<ptrdiff_t>(narrowCount));
  return static_cast<size_t>(static_cast<ptrdiff_t>(static_cast<int>(result)));
}

// What the counted conversions need of each direction.
struct FromUtf16 {
  using Src = unsigned short;
  using Dst = char;
  static constexpr ptrdiff_t kDirectRoom = 4;  // the longest form of one character
  static uint32_t Next(const Src*& p, const Src* end) { return NextUtf16(p, end); }
  static size_t Size(uint32_t cp) { return Utf8Length(cp); }
  static Dst* Put(uint32_t cp, Dst* o) { return Utf8EncodeCodePoint(cp, o); }
  // As many units as surely fit at 3 bytes each (a pair is 4 bytes for 2 units), never splitting a pair.
  static const Src* SureEnd(const Src* p, const Src* end, size_t room) {
    const size_t units = room > 3 ? (room - 3) / 3 : 0;
    const Src* sure = end - p > static_cast<ptrdiff_t>(units) ? p + units : end;
    if (sure > p && sure < end && IsHighSurrogate(sure[-1])) --sure;
    return sure;
  }
  template <bool Bounded>
  static void Run(const Src*& p, const Src* end, Dst*& o, const Dst* oEnd) {
    Utf16ToUtf8Run<Bounded>(p, end, o, oEnd);
  }
};

struct FromUtf8 {
  using Src = char;
  using Dst = unsigned short;
  static constexpr ptrdiff_t kDirectRoom = 2;
  static uint32_t Next(const Src*& p, const Src* end) { return Utf8NextForConversion(p, end); }
  static size_t Size(uint32_t cp) { return Utf16Length(cp); }
  static Dst* Put(uint32_t cp, Dst* o) { return PutUtf16(cp, o); }
  // As many bytes as surely fit at a unit each (a maximal subpart is at least a byte, a pair 4 bytes); the
  // decoding without bounds tests stops 4 bytes before a stretch ends.
  static const Src* SureEnd(const Src* p, const Src* end, size_t room) {
    const size_t bytes = room > 1 ? room - 1 : 0;
    return end - p > static_cast<ptrdiff_t>(bytes) ? p + bytes : end;
  }
  template <bool Bounded>
  static void Run(const Src*& p, const Src* end, Dst*& o, const Dst* oEnd) {
    Utf8ToWideRun<Bounded>(p, end, o, oEnd);
  }
};

template <typename Direction>
unsigned int Counted(const typename Direction::Src*& source, int& count, typename Direction::Dst* out,
                     unsigned int capacity) {
  using Src = typename Direction::Src;
  using Dst = typename Direction::Dst;
  if (source == nullptr || count < 0) return kBadArguments;
  const Src* p = source;
  const Src* const end = p + count;
  size_t written = 0;
  if (out == nullptr) {
    while (p < end) written += Direction::Size(Direction::Next(p, end));
  } else {
    Dst* o = out;
    const Dst* const outEnd = out + capacity;
    // Direct writing while the longest form still fits: first in stretches that surely fit, without
    // room tests, then testing the room for each character.
    for (;;) {
      const Src* const sureEnd = Direction::SureEnd(p, end, static_cast<size_t>(outEnd - o));
      if (sureEnd - p < 16) break;
      Direction::template Run<false>(p, sureEnd, o, nullptr);
    }
    Direction::template Run<true>(p, end, o, outEnd);
    while (p < end && outEnd - o >= Direction::kDirectRoom) o = Direction::Put(Direction::Next(p, end), o);
    // The last character that may fit the room left; the conversion stops after it either way.
    if (p < end) {
      const Src* const before = p;
      const uint32_t cp = Direction::Next(p, end);
      if (Direction::Size(cp) <= static_cast<size_t>(outEnd - o)) {
        o = Direction::Put(cp, o);
      } else {
        p = before;
      }
    }
    written = static_cast<size_t>(o - out);
  }
  count = static_cast<int>(end - p);
  source = count == 0 ? nullptr : p;
  return static_cast<unsigned int>(written);
}

}  // namespace

unsigned int ConvertUTF16ToUTF8(const unsigned short*& source, int& count, char* out, unsigned int capacity) {
  return Counted<FromUtf16>(source, count, out, capacity);
}

unsigned int ConvertUTF8ToUTF16(const char*& source, int& count, unsigned short* out, unsigned int capacity) {
  return Counted<FromUtf8>(source, count, out, capacity);
}

size_t ConvertUCS2ToUTF8(const unsigned short*& source, size_t& count, char* out, size_t capacity) {
  return Wide(source, count, out, capacity, ConvertUTF16ToUTF8, Utf16Strlen);
}

size_t ConvertUTF8ToUCS2(const char*& source, size_t& count, unsigned short* out, size_t capacity) {
  return Wide(source, count, out, capacity, ConvertUTF8ToUTF16, [](const char* s) { return std::strlen(s); });
}

}  // namespace QELSysUCAlgorithm
