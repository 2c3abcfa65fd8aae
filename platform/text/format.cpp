// The Windows-dialect printf and scanf: each conversion is parsed here; the Windows forms are
// rendered or read here, the standard ones are handed to glibc one at a time in standard form.
#include "platform/text/format.h"

#include "platform/debug/backtrace.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

namespace vek::platform {
namespace {

enum class Length { None, hh, h, l, ll, j, z, t, L };

// One parsed conversion: flags, width, precision, length and conversion letter.
struct Spec {
  char flags[8] = {};
  int flagCount = 0;
  bool leftAlign = false;
  bool suppress = false;  // scanning: '*'
  int width = -1;         // -1 none; printing: resolved from '*'
  bool widthStar = false;
  int precision = -1;
  bool precisionStar = false;
  Length length = Length::None;
  bool wide16 = false;  // 'w', or the letters S and C: UTF-16 text
  char conversion = 0;
  const char* setBegin = nullptr;  // scanning: the text of a %[...] set, brackets included
  size_t setLength = 0;
};

// Fields wider than this are refused rather than rendered: a hostile width must not make the
// formatter allocate without bound.
constexpr int kMaxField = 1 << 16;

// All the decimal digits at p, saturating at INT64_MAX: a long width is never read as another
// number; the caller decides what a count past an int means.
int64_t ReadCount(const char*& p) {
  int64_t value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    const int digit = *p - '0';
    value = value > (INT64_MAX - digit) / 10 ? INT64_MAX : value * 10 + digit;
  }
  return value;
}

// A count for the printer's int fields, held at INT32_MAX: far past the cap, so a width or a
// numeric precision that long is refused, and a text precision keeps the whole text.
int PrintCount(const char*& p) {
  const int64_t value = ReadCount(p);
  return value > INT32_MAX ? INT32_MAX : static_cast<int>(value);
}

bool IsFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

// Parses the length modifiers of both dialects at p; false for a malformed one.
bool ParseLength(const char*& p, Spec& spec) {
  switch (*p) {
    case 'h':
      ++p;
      spec.length = Length::h;
      if (*p == 'h') {
        ++p;
        spec.length = Length::hh;
      }
      return true;
    case 'l':
      ++p;
      spec.length = Length::l;
      if (*p == 'l') {
        ++p;
        spec.length = Length::ll;
      }
      return true;
    case 'L': ++p; spec.length = Length::L; return true;
    case 'q': ++p; spec.length = Length::ll; return true;
    case 'j': ++p; spec.length = Length::j; return true;
    case 'z': ++p; spec.length = Length::z; return true;
    case 't': ++p; spec.length = Length::t; return true;
    case 'w': ++p; spec.wide16 = true; return true;
    case 'I':
      if (p[1] == '6' && p[2] == '4') {
        p += 3;
        spec.length = Length::ll;
      } else if (p[1] == '3' && p[2] == '2') {
        p += 3;
        spec.length = Length::None;
      } else {
        ++p;
        spec.length = Length::z;  // pointer-sized
      }
      return true;
    default: return true;
  }
}

const char* LengthText(Length length) {
  switch (length) {
    case Length::hh: return "hh";
    case Length::h: return "h";
    case Length::l: return "l";
    case Length::ll: return "ll";
    case Length::j: return "j";
    case Length::z: return "z";
    case Length::t: return "t";
    case Length::L: return "L";
    case Length::None: break;
  }
  return "";
}

// The UTF-16 units of the formatter's UTF-8: one per lead or stray byte below 0xF0, two for a
// four-byte lead (a pair), none for a continuation byte.
size_t Utf16Units(const char* text, size_t n) {
  size_t units = 0;
  for (size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
  }
  return units;
}

// The start of the character after the one at i (a lead byte and its continuation bytes).
size_t NextUtf8Start(const std::string& text, size_t i) {
  ++i;
  while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  return i;
}

// Bounded output: counts everything, stores what fits before the NUL.
struct Sink {
  char* buffer;
  size_t size;
  bool wideFunction = false;  // swprintf's dialect: s and c are UTF-16, widths count UTF-16 units
  size_t count = 0;

  void Put(const char* text, size_t n) {
    if (count + 1 < size) {
      const size_t room = size - 1 - count;
      std::memcpy(buffer + count, text, n < room ? n : room);
    }
    count += n;
  }
  void Fill(char c, size_t n) {
    for (size_t i = 0; i < n; ++i) Put(&c, 1);
  }
  // text padded to width with blanks, on the left unless left-aligned.
  void Padded(const Spec& spec, const char* text, size_t n) {
    const size_t width = spec.width > 0 ? size_t(spec.width) : 0;
    const size_t measured = wideFunction ? Utf16Units(text, n) : n;
    if (!spec.leftAlign && measured < width) Fill(' ', width - measured);
    Put(text, n);
    if (spec.leftAlign && measured < width) Fill(' ', width - measured);
  }
  void Finish() {
    if (size == 0) return;
    buffer[count < size ? count : size - 1] = 0;
  }
};

void AppendUtf8(std::string& out, uint32_t v) {
  char bytes[4];
  int n = 0;
  if (v < 0x80) {
    bytes[n++] = static_cast<char>(v);
  } else if (v < 0x800) {
    bytes[n++] = static_cast<char>(0xC0 | (v >> 6));
    bytes[n++] = static_cast<char>(0x80 | (v & 0x3F));
  } else if (v < 0x10000) {
    bytes[n++] = static_cast<char>(0xE0 | (v >> 12));
    bytes[n++] = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    bytes[n++] = static_cast<char>(0x80 | (v & 0x3F));
  } else {
    bytes[n++] = static_cast<char>(0xF0 | ((v >> 18) & 0x07));
    bytes[n++] = static_cast<char>(0x80 | ((v >> 12) & 0x3F));
    bytes[n++] = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    bytes[n++] = static_cast<char>(0x80 | (v & 0x3F));
  }
  out.append(bytes, size_t(n));
}

// UTF-16 text as UTF-8: pairs combined, lone surrogates written as they are. limit < 0: up to
// the NUL; otherwise at most limit bytes (limitUnits: UTF-16 units) of whole characters.
std::string Utf16ToUtf8(const char16_t* text, int limit, bool limitUnits = false) {
  std::string out;
  size_t units = 0;
  for (size_t i = 0; text[i] != 0; ++i) {
    uint32_t v = text[i];
    if (v >= 0xD800 && v <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
      v = 0x10000 + ((v - 0xD800) << 10) + (text[++i] - 0xDC00u);
    const size_t before = out.size();
    AppendUtf8(out, v);
    units += v >= 0x10000 ? 2 : 1;
    if (limit >= 0 && (limitUnits ? units : out.size()) > size_t(limit)) {
      out.resize(before);
      break;
    }
  }
  return out;
}

std::string Utf32ToUtf8(const wchar_t* text, int limit) {
  std::string out;
  for (size_t i = 0; text[i] != 0; ++i) {
    const size_t before = out.size();
    AppendUtf8(out, static_cast<uint32_t>(text[i]));
    if (limit >= 0 && out.size() > size_t(limit)) {
      out.resize(before);
      break;
    }
  }
  return out;
}

// The standard spec text of a conversion for glibc (flags, width, precision, length, letter).
std::string StandardSpec(const Spec& spec, const char* length, char conversion) {
  std::string text = "%";
  text.append(spec.flags, size_t(spec.flagCount));
  if (spec.width >= 0) text += std::to_string(spec.width);
  if (spec.precision >= 0) text += "." + std::to_string(spec.precision);
  text += length;
  text += conversion;
  return text;
}

// One standard conversion of a single value through glibc into the sink.
template <typename T>
void PutStandard(Sink& sink, const std::string& spec, T value) {
  char local[128];
  const int n = std::snprintf(local, sizeof local, spec.c_str(), value);
  if (n < 0) return;
  if (size_t(n) < sizeof local) {
    sink.Put(local, size_t(n));
    return;
  }
  std::string large(size_t(n) + 1, '\0');
  std::snprintf(large.data(), large.size(), spec.c_str(), value);
  sink.Put(large.data(), size_t(n));
}

// The integer conversions without a flag but '-', a precision or a length of their own (hh, h, L):
// rendered here as glibc would, padded to the width. False for every other form.
bool PutPlainInteger(Sink& sink, const Spec& spec, bool negative, unsigned long long magnitude) {
  for (int i = 0; i < spec.flagCount; ++i)
    if (spec.flags[i] != '-') return false;
  if (spec.precision >= 0 || spec.length == Length::hh || spec.length == Length::h || spec.length == Length::L)
    return false;
  unsigned base = 10;
  const char* digitSet = "0123456789abcdef";
  switch (spec.conversion) {
    case 'o': base = 8; break;
    case 'x': base = 16; break;
    case 'X': base = 16, digitSet = "0123456789ABCDEF"; break;
    default: break;
  }
  char text[24];
  char* end = text + sizeof text;
  char* p = end;
  do *--p = digitSet[magnitude % base];
  while ((magnitude /= base) != 0);
  if (negative) *--p = '-';
  sink.Padded(spec, p, size_t(end - p));
  return true;
}

// Parses flags, width, precision and length of a printing conversion after '%'; '*' values come
// from args.
bool ParsePrintSpec(const char*& p, Spec& spec, va_list* args) {
  while (IsFlag(*p)) {
    if (*p == '-') spec.leftAlign = true;
    if (spec.flagCount < 7) spec.flags[spec.flagCount++] = *p;
    ++p;
  }
  if (*p == '*') {
    ++p;
    spec.width = va_arg(*args, int);
    if (spec.width < 0) {
      spec.leftAlign = true;
      if (spec.flagCount < 7) spec.flags[spec.flagCount++] = '-';
      spec.width = spec.width == INT32_MIN ? INT32_MAX : -spec.width;
    }
  } else if (std::isdigit(static_cast<unsigned char>(*p))) {
    spec.width = PrintCount(p);
  }
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      ++p;
      spec.precision = va_arg(*args, int);
      if (spec.precision < 0) spec.precision = -1;
    } else {
      spec.precision = PrintCount(p);
    }
  }
  if (!ParseLength(p, spec)) return false;
  spec.conversion = *p;
  if (spec.conversion == 0) return false;
  ++p;
  return true;
}

// Renders one parsed conversion; false for an unknown one or an oversized numeric field.
bool PrintOne(Sink& sink, const Spec& spec, va_list* args) {
  const bool textual = spec.conversion == 's' || spec.conversion == 'S';
  if (spec.width > kMaxField || (!textual && spec.precision > kMaxField)) return false;
  switch (spec.conversion) {
    case 'd':
    case 'i': {
      long long value;
      switch (spec.length) {
        case Length::l: value = va_arg(*args, long); break;
        case Length::ll: value = va_arg(*args, long long); break;
        case Length::j: value = va_arg(*args, intmax_t); break;
        case Length::z:
        case Length::t: value = va_arg(*args, ptrdiff_t); break;
        default: value = va_arg(*args, int); break;
      }
      if (PutPlainInteger(sink, spec, value < 0, value < 0 ? 0ull - static_cast<unsigned long long>(value) : value))
        return true;
      const std::string text = StandardSpec(spec, LengthText(spec.length), spec.conversion);
      switch (spec.length) {
        case Length::l: PutStandard(sink, text, static_cast<long>(value)); break;
        case Length::ll: PutStandard(sink, text, value); break;
        case Length::j: PutStandard(sink, text, static_cast<intmax_t>(value)); break;
        case Length::z:
        case Length::t: PutStandard(sink, text, static_cast<ptrdiff_t>(value)); break;
        default: PutStandard(sink, text, static_cast<int>(value)); break;
      }
      return true;
    }
    case 'u':
    case 'o':
    case 'x':
    case 'X': {
      unsigned long long value;
      switch (spec.length) {
        case Length::l: value = va_arg(*args, unsigned long); break;
        case Length::ll: value = va_arg(*args, unsigned long long); break;
        case Length::j: value = va_arg(*args, uintmax_t); break;
        case Length::z:
        case Length::t: value = va_arg(*args, size_t); break;
        default: value = va_arg(*args, unsigned int); break;
      }
      if (PutPlainInteger(sink, spec, false, value)) return true;
      const std::string text = StandardSpec(spec, LengthText(spec.length), spec.conversion);
      switch (spec.length) {
        case Length::l: PutStandard(sink, text, static_cast<unsigned long>(value)); break;
        case Length::ll: PutStandard(sink, text, value); break;
        case Length::j: PutStandard(sink, text, static_cast<uintmax_t>(value)); break;
        case Length::z:
        case Length::t: PutStandard(sink, text, static_cast<size_t>(value)); break;
        default: PutStandard(sink, text, static_cast<unsigned int>(value)); break;
      }
      return true;
    }
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      if (spec.length == Length::L)
        PutStandard(sink, StandardSpec(spec, "L", spec.conversion), va_arg(*args, long double));
      else
        PutStandard(sink, StandardSpec(spec, "", spec.conversion), va_arg(*args, double));
      return true;
    case 'p': {
      // The Windows form: 16 upper-case digits, no prefix.
      char digits[16];
      uint64_t value = reinterpret_cast<uintptr_t>(va_arg(*args, void*));
      for (int i = 15; i >= 0; --i, value >>= 4) digits[i] = "0123456789ABCDEF"[value & 15];
      sink.Padded(spec, digits, 16);
      return true;
    }
    case 'c':
    case 'C': {
      const int value = va_arg(*args, int);
      std::string text;
      // "%hC" is one byte in the dialect, as "%hS" is narrow text.
      const bool utf16 = sink.wideFunction
                             ? spec.wide16 || (spec.conversion == 'c' && spec.length != Length::h && spec.length != Length::l)
                             : spec.wide16 || (spec.conversion == 'C' && spec.length != Length::h &&
                                               spec.length != Length::hh);
      if (utf16)
        AppendUtf8(text, static_cast<uint16_t>(value));
      else if (spec.length == Length::l)
        AppendUtf8(text, static_cast<uint32_t>(value));
      else
        text.assign(1, static_cast<char>(value));
      sink.Padded(spec, text.data(), text.size());
      return true;
    }
    case 's':
    case 'S': {
      std::string text;
      const bool utf16 = sink.wideFunction
                             ? spec.wide16 || (spec.conversion == 's' && spec.length != Length::h && spec.length != Length::l)
                             : spec.wide16 || (spec.conversion == 'S' && spec.length != Length::h);
      if (utf16) {
        const auto* units = va_arg(*args, const char16_t*);
        text = units != nullptr ? Utf16ToUtf8(units, spec.precision, sink.wideFunction) : std::string("(null)");
      } else if (spec.length == Length::l) {
        const auto* wide = va_arg(*args, const wchar_t*);
        text = wide != nullptr ? Utf32ToUtf8(wide, spec.precision) : std::string("(null)");
      } else {
        const char* narrow = va_arg(*args, const char*);
        if (narrow == nullptr) narrow = "(null)";
        if (!sink.wideFunction) {
          // Narrow text into narrow output: bytes as they are, without a copy.
          sink.Padded(spec, narrow, spec.precision >= 0 ? strnlen(narrow, size_t(spec.precision)) : std::strlen(narrow));
          return true;
        }
        text.assign(narrow, spec.precision >= 0 ? strnlen(narrow, size_t(spec.precision)) : std::strlen(narrow));
      }
      if (sink.wideFunction) {
        // The precision counts UTF-16 units here; a pair is not split.
        size_t units = 0, end = 0;
        while (spec.precision >= 0 && end < text.size()) {
          const size_t next = NextUtf8Start(text, end);
          const size_t add = Utf16Units(text.data() + end, next - end);
          if (units + add > size_t(spec.precision)) break;
          units += add;
          end = next;
        }
        if (spec.precision >= 0) text.resize(end);
      } else if (spec.precision >= 0 && text.size() > size_t(spec.precision)) {
        text.resize(size_t(spec.precision));
      }
      sink.Padded(spec, text.data(), text.size());
      return true;
    }
    case 'n':
      // As on Windows, where %n is off by default: nothing is stored.
      (void)va_arg(*args, void*);
      return true;
    case '%': sink.Put("%", 1); return true;
    default: return false;
  }
}

}  // namespace

namespace {

int FormatUnguarded(char* buffer, size_t size, const char* format, va_list args, bool wideFunction = false) {
  if (buffer == nullptr) size = 0;
  Sink sink{buffer, size, wideFunction};
  if (format == nullptr) {
    sink.Finish();
    return -1;
  }
  va_list ap;
  va_copy(ap, args);
  int result = 0;
  for (const char* p = format; *p != 0;) {
    if (*p != '%') {
      const char* next = std::strchr(p, '%');
      const size_t n = next != nullptr ? size_t(next - p) : std::strlen(p);
      sink.Put(p, n);
      p += n;
      continue;
    }
    ++p;
    Spec spec;
    if (!ParsePrintSpec(p, spec, &ap) || !PrintOne(sink, spec, &ap)) {
      result = -1;
      break;
    }
  }
  va_end(ap);
  sink.Finish();
  if (result < 0) return -1;
  return sink.count > size_t(INT32_MAX) ? -1 : static_cast<int>(sink.count);
}

}  // namespace

int FormatV(char* buffer, size_t size, const char* format, va_list args) {
  // Scratch texts of long conversions are allocated: without memory the call fails as a whole.
  try {
    return FormatUnguarded(buffer, size, format, args);
  } catch (...) {
    if (buffer != nullptr && size > 0) buffer[0] = 0;
    return -1;
  }
}

int Format(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = FormatV(buffer, size, format, args);
  va_end(args);
  return n;
}

namespace {

// The formatter's UTF-8 as UTF-16: well-formed sequences and the three-byte forms of lone
// surrogates (which Utf16ToUtf8 writes) give their units back; each maximal ill-formed subpart
// (from a narrow argument) becomes one U+FFFD.
std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int need = 0;
    uint32_t v = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1, v = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2, v = b & 0x0F;
      if (b == 0xE0) low = 0xA0;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3, v = b & 0x07;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    size_t j = i + 1;
    for (int k = 0; k < need; ++k, ++j) {
      if (j >= n || p[j] < low || p[j] > high) break;
      v = (v << 6) | (p[j] & 0x3F);
      low = 0x80, high = 0xBF;
    }
    if (j - i != size_t(need) + 1) {
      out.push_back(0xFFFD);
      i = j;
      continue;
    }
    if (v >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((v - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((v - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(v));
    }
    i = j;
  }
  return out;
}

}  // namespace

int FormatWideV(char16_t* buffer, size_t size, const char16_t* format, va_list args) {
  if (buffer == nullptr) size = 0;
  try {
    if (format == nullptr) {
      if (size > 0) buffer[0] = 0;
      return -1;
    }
    const std::string narrowFormat = Utf16ToUtf8(format, -1);
    char local[512];
    va_list ap;
    va_copy(ap, args);
    int n = FormatUnguarded(local, sizeof local, narrowFormat.c_str(), ap, true);
    va_end(ap);
    std::string text;
    if (n >= 0 && size_t(n) < sizeof local) {
      text.assign(local, size_t(n));
    } else if (n >= 0) {
      text.assign(size_t(n) + 1, '\0');
      va_copy(ap, args);
      n = FormatUnguarded(text.data(), text.size(), narrowFormat.c_str(), ap, true);
      va_end(ap);
      text.resize(n >= 0 ? size_t(n) : 0);
    }
    if (n < 0) {
      // As the narrow form: the buffer holds the output before the failing conversion.
      text = local;
    }
    const std::u16string units = Utf8ToUtf16(text);
    if (size > 0) {
      size_t keep = units.size() < size - 1 ? units.size() : size - 1;
      // A cut never leaves the first half of a pair behind.
      if (keep > 0 && keep < units.size() && units[keep - 1] >= 0xD800 && units[keep - 1] <= 0xDBFF) --keep;
      std::memcpy(buffer, units.data(), keep * sizeof(char16_t));
      buffer[keep] = 0;
    }
    if (n < 0 || units.size() > size_t(INT32_MAX)) return -1;
    return static_cast<int>(units.size());
  } catch (...) {
    if (size > 0) buffer[0] = 0;
    return -1;
  }
}

int FormatWide(char16_t* buffer, size_t size, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = FormatWideV(buffer, size, format, args);
  va_end(args);
  return n;
}

namespace {

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

void SkipSpace(const char*& p) {
  while (IsSpace(*p)) ++p;
}

// One character of UTF-8 input as a code point; a byte that starts no valid sequence stands for
// itself. Never reads past the NUL.
uint32_t NextInputChar(const char*& in) {
  const auto lead = static_cast<unsigned char>(*in);
  const int extra = lead >= 0xF0 && lead < 0xF8 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  uint32_t v = extra == 3 ? lead & 0x07u : extra == 2 ? lead & 0x0Fu : extra == 1 ? lead & 0x1Fu : lead;
  for (int i = 1; i <= extra; ++i) {
    const auto next = static_cast<unsigned char>(in[i]);
    if ((next & 0xC0) != 0x80) {
      ++in;
      return lead;
    }
    v = (v << 6) | (next & 0x3Fu);
  }
  in += 1 + extra;
  return v;
}

// Writes code point v as UTF-16 if it fits the room left; the units written, 0 when it does not.
int PutUnits(uint32_t v, char16_t* out, int room) {
  if (v <= 0xFFFF) {
    if (room < 1) return 0;
    if (out != nullptr) out[0] = static_cast<char16_t>(v);
    return 1;
  }
  if (room < 2) return 0;
  if (out != nullptr) {
    out[0] = static_cast<char16_t>(0xD7C0 + (v >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
  }
  return 2;
}

enum class ScanStep { Done, InputFailure, MatchingFailure };

// %S / %ws (a word, NUL added) and %C / %wc (width units, no NUL) into a char16_t buffer.
ScanStep ScanUtf16(const char*& in, const Spec& spec, char16_t* out) {
  const bool word = spec.conversion == 's' || spec.conversion == 'S';
  if (word) SkipSpace(in);
  if (*in == 0) return ScanStep::InputFailure;
  // The width counts UTF-16 units, as the caller's buffer does: a pair that does not fit the
  // width is left in the input, so %NS never stores more than N units and the NUL.
  const int limit = spec.width > 0 ? spec.width : word ? INT32_MAX : 1;
  int units = 0;
  while (*in != 0 && !(word && IsSpace(*in)) && units < limit) {
    const char* before = in;
    const uint32_t v = NextInputChar(in);
    const int n = PutUnits(v, out != nullptr ? out + units : nullptr, limit - units);
    if (n == 0) {
      in = before;
      break;
    }
    units += n;
  }
  if (units == 0) return ScanStep::MatchingFailure;
  if (word && out != nullptr) out[units] = 0;
  return ScanStep::Done;
}

// Parses a scanning conversion after '%'; false for a malformed one.
bool ParseScanSpec(const char*& p, Spec& spec) {
  if (*p == '*') {
    spec.suppress = true;
    ++p;
  }
  if (std::isdigit(static_cast<unsigned char>(*p))) {
    // A width no int holds ends the scan there: glibc would read it as no width at all.
    const int64_t width = ReadCount(p);
    if (width > INT32_MAX) return false;
    spec.width = static_cast<int>(width);
  }
  if (!ParseLength(p, spec)) return false;
  spec.conversion = *p;
  if (spec.conversion == 0) return false;
  if (spec.conversion == '[') {
    const char* set = p;
    ++p;
    if (*p == '^') ++p;
    if (*p == ']') ++p;
    while (*p != 0 && *p != ']') ++p;
    if (*p != ']') return false;
    spec.setBegin = set;
    spec.setLength = size_t(p - set + 1);
  }
  ++p;
  const bool text = spec.conversion == 's' || spec.conversion == 'S' || spec.conversion == 'c' ||
                    spec.conversion == 'C' || spec.conversion == '[';
  if (text && (spec.length == Length::h || spec.length == Length::hh)) {
    // "h" names narrow text in the dialect: "%hS" and "%hC" store bytes, like "%s" and "%c".
    spec.length = Length::None;
    spec.wide16 = false;
    if (spec.conversion == 'S') spec.conversion = 's';
    if (spec.conversion == 'C') spec.conversion = 'c';
  } else if (spec.conversion == 'S' || spec.conversion == 'C') {
    spec.wide16 = true;
  }
  return true;
}

// One standard conversion through glibc on the input at in, in standard form, with "%n" after
// it to learn how far it read.
ScanStep ScanStandard(const char*& in, const Spec& spec, void* target) {
  std::string text = "%";
  if (spec.suppress) text += '*';
  if (spec.width > 0) text += std::to_string(spec.width);
  text += LengthText(spec.length);
  if (spec.conversion == '[')
    text.append(spec.setBegin, spec.setLength);
  else
    text += spec.conversion;
  text += "%n";
  int consumed = -1;
  if (spec.suppress)
    std::sscanf(in, text.c_str(), &consumed);
  else
    std::sscanf(in, text.c_str(), target, &consumed);
  if (consumed >= 0) {
    in += consumed;
    return ScanStep::Done;
  }
  const char* rest = in;
  if (spec.conversion != 'c' && spec.conversion != '[') SkipSpace(rest);
  return *rest == 0 ? ScanStep::InputFailure : ScanStep::MatchingFailure;
}

bool KnownScanConversion(char c) { return std::strchr("diouxXaAeEfFgGscSC[p", c) != nullptr; }

int ScanUnguarded(const char* text, const char* format, va_list args) {
  if (text == nullptr || format == nullptr) return -1;
  va_list ap;
  va_copy(ap, args);
  const char* in = text;
  int assigned = 0;
  bool converted = false;
  ScanStep step = ScanStep::Done;
  for (const char* p = format; *p != 0 && step == ScanStep::Done;) {
    if (IsSpace(*p)) {
      SkipSpace(p);
      SkipSpace(in);
      continue;
    }
    if (*p != '%' || p[1] == '%') {
      if (*p == '%') {
        ++p;
        SkipSpace(in);
      }
      if (*in == 0)
        step = ScanStep::InputFailure;
      else if (*in != *p)
        step = ScanStep::MatchingFailure;
      else
        ++in;
      ++p;
      continue;
    }
    ++p;
    Spec spec;
    if (!ParseScanSpec(p, spec)) break;
    if (spec.conversion == 'n') {
      if (!spec.suppress) *va_arg(ap, int*) = static_cast<int>(in - text);
      continue;
    }
    if (!KnownScanConversion(spec.conversion)) break;
    void* target = spec.suppress ? nullptr : va_arg(ap, void*);
    if (spec.wide16 && spec.conversion != 's' && spec.conversion != 'S' && spec.conversion != 'c' &&
        spec.conversion != 'C')
      break;  // no UTF-16 form of the other conversions
    step = spec.wide16 ? ScanUtf16(in, spec, static_cast<char16_t*>(target)) : ScanStandard(in, spec, target);
    if (step != ScanStep::Done) break;
    converted = true;
    if (!spec.suppress) ++assigned;
  }
  va_end(ap);
  return step == ScanStep::InputFailure && !converted ? -1 : assigned;
}

}  // namespace

int ScanV(const char* text, const char* format, va_list args) {
  try {
    return ScanUnguarded(text, format, args);
  } catch (...) {
    return -1;
  }
}

int Scan(const char* text, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = ScanV(text, format, args);
  va_end(args);
  return n;
}

void WriteStandardErrorFormatV(const char* format, va_list args) {
  char line[4608];
  if (FormatV(line, sizeof line, format, args) > 0) WriteStandardError(line, std::strlen(line));
}

}  // namespace vek::platform
