// The non-strict token scanner, the typed value of a primitive token and the trace texts of the
// JSON reading code; shared by the tokenizer, the token handles and the document object.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <veksys/export.h>
#include <veksys/jsonreader.h>
#include <veksys/wintypes.h>

namespace vek::json {

// Scanner results besides a token count.
inline constexpr int kScanNoRoom = -1;   // resumable with a larger array
inline constexpr int kScanInvalid = -2;
inline constexpr int kScanPartial = -3;

// Longest text the scanner takes: token offsets are signed 32-bit with -1 for unset.
inline constexpr size_t kMaximumTextLength = 0x7FFFFFFF;
// Deepest nesting of containers that the recursive walks take.
inline constexpr unsigned kMaximumDepth = 512;

// Scans text[scanner.pos, length) up to a NUL into tokens (room records); tokens null only counts
// and checks strings and primitives. Returns the tokens counted, earlier interrupted runs included,
// or a result above.
VEK_API int ScanJsonTokens(QELSysJSONScanner& scanner, const char* text, size_t length, jsmntok* tokens, uint32_t room);
// Scans the string whose opening quote is at scanner.pos; 0, or a result above with the position
// put back on the quote. Leaves the position on the closing quote.
VEK_API int ScanJsonString(QELSysJSONScanner& scanner, const char* text, size_t length, jsmntok* tokens, uint32_t room);

namespace detail {
// What a byte is to a primitive: part of it, the delimiter after it (NUL included), or invalid.
enum PrimitiveByte : uint8_t { kPrimitivePart, kPrimitiveEnd, kPrimitiveInvalid };
constexpr std::array<uint8_t, 256> PrimitiveBytes() {
  std::array<uint8_t, 256> kinds{};
  for (int c = 0; c < 256; c++) kinds[size_t(c)] = c < 0x20 || c > 0x7E ? kPrimitiveInvalid : kPrimitivePart;
  for (unsigned char c : {'\0', ':', '\t', '\r', '\n', ' ', ',', ']', '}'}) kinds[c] = kPrimitiveEnd;
  return kinds;
}
inline constexpr std::array<uint8_t, 256> kPrimitiveBytes = PrimitiveBytes();
inline bool IsHexDigit(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
}  // namespace detail

// The primitive starting at text[pos]: the position of the byte that ends it (a delimiter, the NUL
// or length), or kScanInvalid at a byte no primitive holds.
[[gnu::always_inline]] inline int64_t PrimitiveStop(const char* text, size_t length, uint32_t pos) {
#if defined(__SSE2__)
  // 16 bytes at a time while they lie inside the text: only a byte up to 0x20, from 0x7F, or one
  // of ':' ',' ']' '}' (the delimiters and the invalid bytes among them) stops the run, and the
  // table below decides what it is.
  const __m128i space = _mm_set1_epi8(0x21);
  const __m128i del = _mm_set1_epi8(0x7F);
  const __m128i colon = _mm_set1_epi8(':');
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i bracket = _mm_set1_epi8(']');
  const __m128i brace = _mm_set1_epi8('}');
  while (size_t(pos) + 16 <= length) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + pos));
    // Signed: the bytes from 0x80 are negative, so one compare takes them with those below 0x21.
    const __m128i outside = _mm_or_si128(_mm_cmplt_epi8(chunk, space), _mm_cmpeq_epi8(chunk, del));
    const __m128i delimiters = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, colon), _mm_cmpeq_epi8(chunk, comma)),
                                            _mm_or_si128(_mm_cmpeq_epi8(chunk, bracket), _mm_cmpeq_epi8(chunk, brace)));
    const int mask = _mm_movemask_epi8(_mm_or_si128(outside, delimiters));
    if (mask != 0) {
      pos += uint32_t(__builtin_ctz(unsigned(mask)));
      break;
    }
    pos += 16;
  }
#endif
  for (; pos < length; pos++) {
    const uint8_t kind = detail::kPrimitiveBytes[static_cast<unsigned char>(text[pos])];
    if (kind == detail::kPrimitiveEnd) break;
    if (kind == detail::kPrimitiveInvalid) return kScanInvalid;
  }
  return pos;
}

// The string whose first byte (after the opening quote) is text[pos]: the position of its closing
// quote, kScanInvalid at a faulty escape, kScanPartial when the NUL or length comes first.
[[gnu::always_inline]] inline int64_t StringStop(const char* text, size_t length, uint32_t pos) {
  for (; pos < length; pos++) {
#if defined(__SSE2__)
    // Runs of plain bytes are passed 16 at a time (SSE2 is the baseline of x86-64): only a quote,
    // a backslash or a NUL stops the run.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i nul = _mm_setzero_si128();
    while (size_t(pos) + 16 <= length) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + pos));
      const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
                                         _mm_cmpeq_epi8(chunk, nul));
      const int mask = _mm_movemask_epi8(stops);
      if (mask != 0) {
        pos += uint32_t(__builtin_ctz(unsigned(mask)));
        break;
      }
      pos += 16;
    }
    if (pos >= length) break;
#endif
    const char c = text[pos];
    if (c == '\0') break;
    if (c == '"') return pos;
    if (c == '\\' && pos + 1 < length) {
      pos++;
      switch (text[pos]) {
        case '"': case '/': case '\\': case 'b': case 'f': case 'r': case 'n': case 't':
          break;
        case 'u':
          pos++;
          for (int i = 0; i < 4 && pos < length && text[pos] != '\0'; i++, pos++) {
            if (!detail::IsHexDigit(static_cast<unsigned char>(text[pos]))) return kScanInvalid;
          }
          pos--;
          break;
        default:
          return kScanInvalid;
      }
    }
  }
  return kScanPartial;
}

// The typed value of n primitive bytes: type QELSysJSONType (null, boolean, integer or double) and
// the 64-bit scalar (a double's bit pattern).
VEK_API void PrimitiveValue(const char* bytes, size_t n, int32_t& type, int64_t& scalar);

// ExactDecimal for a significand known to be at most 2^53.
inline bool ExactScaled(uint64_t significand, int exponent, bool negative, int32_t& type, int64_t& scalar) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (exponent < -22 || exponent > 22) return false;
  double value = double(significand);
  value = exponent < 0 ? value / kPowers[-exponent] : value * kPowers[exponent];
  if (negative) value = -value;
  type = QELSysJSONTypeDouble;
  __builtin_memcpy(&scalar, &value, sizeof value);
  return true;
}

// The double of a decimal significand times a power of ten when both are exact doubles (at most
// 2^53, at most 22 either way): one rounding step, as from_chars rounds. False beyond them.
inline bool ExactDecimal(uint64_t significand, int exponent, bool negative, int32_t& type, int64_t& scalar) {
  return significand <= (uint64_t(1) << 53) && ExactScaled(significand, exponent, negative, type, scalar);
}

// The tails both number readers share. An integer text of digits digits.
inline bool IntegerNumber(bool negative, uint64_t significand, int digits, int32_t& type, int64_t& scalar) {
  if (digits > 18) return false;
  type = QELSysJSONTypeInteger;
  scalar = negative ? -int64_t(significand) : int64_t(significand);
  return true;
}

// From p after the digits and fraction on: the exponent, then the text's end and its exact value.
// Bounded: every read of p is tested against end; else a byte that ends the number follows it.
template <bool Bounded>
[[gnu::always_inline]] inline bool ExponentAndValue(const char* p, const char* end, bool negative, uint64_t significand,
                                                    int digits, int exponent, int32_t& type, int64_t& scalar) {
  if (digits > 19) return false;  // the significand may have wrapped
  if ((!Bounded || p < end) && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negativeExponent = false;
    if ((!Bounded || p < end) && (*p == '+' || *p == '-')) negativeExponent = *p++ == '-';
    const char* const first = p;
    int written = 0;
    for (; (!Bounded || p < end) && unsigned(*p - '0') < 10 && written < 10000; ++p) written = written * 10 + (*p - '0');
    if (p == first) return false;
    exponent += negativeExponent ? -written : written;
  }
  return p == end && ExactDecimal(significand, exponent, negative, type, scalar);
}

// The common number texts in one pass, -?digits[.digits][(e|E)[+-]digits] filling all n bytes,
// typed and valued as PrimitiveValue does: an integer of at most 18 digits cannot saturate, and a
// decimal whose significand has at most 19 digits and stays within 2^53, with a power of ten of
// at most 22 either way, is read with one rounding step (both are exact doubles), as from_chars
// rounds. False for every other text, which PrimitiveValue then reads.
inline bool ReadCommonNumber(const char* bytes, size_t n, int32_t& type, int64_t& scalar) {
  if (n >= 64) return false;  // PrimitiveValue gives such texts no value
  const char* p = bytes;
  const char* const end = bytes + n;
  const bool negative = p < end && *p == '-';
  p += negative ? 1 : 0;
  uint64_t significand = 0;
  const char* const whole = p;
  for (; p < end && unsigned(*p - '0') < 10; ++p) significand = significand * 10 + unsigned(*p - '0');
  int digits = int(p - whole);
  if (digits == 0) return false;
  if (p == end) return IntegerNumber(negative, significand, digits, type, scalar);
  int exponent = 0;
  if (*p == '.') {
    const char* const fraction = ++p;
    for (; p < end && unsigned(*p - '0') < 10; ++p) significand = significand * 10 + unsigned(*p - '0');
    if (p == fraction) return false;
    digits += int(p - fraction);
    exponent = -int(p - fraction);
  }
  return ExponentAndValue<true>(p, end, negative, significand, digits, exponent, type, scalar);
}

// 10^0 to 10^16 as integers.
inline constexpr uint64_t kScales[] = {1ull,
                                       10ull,
                                       100ull,
                                       1000ull,
                                       10000ull,
                                       100000ull,
                                       1000000ull,
                                       10000000ull,
                                       100000000ull,
                                       1000000000ull,
                                       10000000000ull,
                                       100000000000ull,
                                       1000000000000ull,
                                       10000000000000ull,
                                       100000000000000ull,
                                       1000000000000000ull,
                                       10000000000000000ull};

// Runs of up to 16 decimal digits valued in three pairwise multiply-add steps (SSE2), rather than
// one digit after another.
#if defined(__SSE2__)
alignas(16) inline constexpr unsigned char kLast[32] = {0,    0,    0,    0,    0,    0,    0,    0,
                                                        0,    0,    0,    0,    0,    0,    0,    0,
                                                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// A mask of the last count bytes of 16.
inline __m128i LastBytes(int count) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLast + count)); }

// The value of the count digit characters that end 16 bytes; the bytes before them count as zeros.
inline uint64_t AlignedRunValue(__m128i v, int count) {
  v = _mm_and_si128(_mm_sub_epi8(v, _mm_set1_epi8('0')), LastBytes(count));
  const __m128i zero = _mm_setzero_si128();
  const __m128i tens = _mm_set_epi16(1, 10, 1, 10, 1, 10, 1, 10);
  const __m128i pairs = _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(v, zero), tens),
                                        _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), tens));
  const __m128i quads = _mm_madd_epi16(pairs, _mm_set_epi16(1, 100, 1, 100, 1, 100, 1, 100));
  const __m128i tenThousands = _mm_set_epi16(1, 10000, 1, 10000, 1, 10000, 1, 10000);
  const __m128i octets = _mm_madd_epi16(_mm_packs_epi32(quads, quads), tenThousands);
  const uint64_t high = uint32_t(_mm_cvtsi128_si32(octets));
  const uint64_t low = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(octets, 4)));
  return high * 100000000u + low;
}

// The value of the count digits that end at end, whose 16 bytes before end are readable.
inline uint64_t DigitRunValue(const char* end, int count) {
  return AlignedRunValue(_mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16)), count);
}

// The value of the count digits (at most 16) that end at end, with the full stop fraction bytes
// before end left out, whose 17 bytes before end are readable: the digits before the stop are
// taken from one byte further on, so that they close up on those after it.
inline uint64_t DecimalRunValue(const char* end, int count, int fraction) {
  const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
  const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 17));
  const __m128i fractionBytes = LastBytes(fraction);
  return AlignedRunValue(_mm_or_si128(_mm_and_si128(fractionBytes, after), _mm_andnot_si128(fractionBytes, before)),
                         count);
}

// The number of digits from p on (at most 16), reading 16 bytes at p.
inline int DigitRunLength(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i digits =
      _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
  // The bits from 16 up stand for non-digits, which end the run there at the latest.
  return __builtin_ctz(~unsigned(_mm_movemask_epi8(digits)));
}
#endif

// ReadCommonNumber, same results, for bytes followed by a byte that is no digit, sign, full stop
// or exponent letter (a primitive token of a NUL-terminated text: its delimiter or the NUL), with
// [begin, limit) readable around them: digit runs stop on their own, and in texts of eight bytes
// or more, runs of four digits or more away from the edges are valued 16 bytes at a time.
// Inlined: on short numbers the saves and restores of a call cost as much as the reading.
[[gnu::always_inline]] inline bool ReadDelimitedNumber(const char* bytes, size_t n, const char* begin,
                                                       const char* limit, int32_t& type, int64_t& scalar) {
  if (n >= 64) return false;
  const char* p = bytes;
  const char* const end = bytes + n;
  const bool negative = *p == '-';
  p += negative ? 1 : 0;
  // Appends the digit run at p to significand (wrapping past 19 digits, as the callers refuse
  // those); the run's length.
  // Short texts keep to one digit at a time: finding the run's length would cost more. In a wide
  // one, 16 bytes are readable before and after every place of the text.
  const bool wide = n >= 8 && bytes - begin >= 16 && limit - end >= 16;
  auto run = [wide](const char*& p, uint64_t& significand) {
#if defined(__SSE2__)
    if (wide) {
      const int count = DigitRunLength(p);
      if (unsigned(count - 4) < 12u) {
        significand = significand * kScales[count] + DigitRunValue(p + count, count);
        p += count;
        return count;
      }
    }
#endif
    const char* const first = p;
    for (unsigned d; (d = unsigned(static_cast<unsigned char>(*p)) - '0') < 10; ++p) significand = significand * 10 + d;
    return int(p - first);
  };
  uint64_t significand = 0;
  int digits = run(p, significand);
  if (digits == 0) return false;
  if (p == end) return IntegerNumber(negative, significand, digits, type, scalar);
  int exponent = 0;
  if (*p == '.') {
    ++p;
    const int fraction = run(p, significand);
    if (fraction == 0) return false;
    digits += fraction;
    exponent = -fraction;
  }
  return ExponentAndValue<false>(p, end, negative, significand, digits, exponent, type, scalar);
}

#if defined(__SSE2__)
// The number that starts at p, of the form -?digits[.digits][(e|E)[+-]digits], found in the 16
// bytes from p, with 16 bytes readable before p and 32 from p: its length, up to the first byte
// that does not continue the form, and the type and value that ReadCommonNumber gives those bytes.
// The digits are found by one compare of the 16 bytes and valued in one run, the full stop left
// out. False for texts that ReadCommonNumber refuses and for those it takes at more cost
// (exponents of four digits or more, a form that goes on past the 16 bytes), which are left to it.
[[gnu::always_inline]] inline bool ReadNumberWindow(const char* p, unsigned& length, int32_t& type, int64_t& scalar) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Moved by 0x80 - '0', the digits are the ten lowest signed bytes.
  const __m128i moved = _mm_add_epi8(bytes, _mm_set1_epi8(char(0x80 - '0')));
  const unsigned digitBits = unsigned(_mm_movemask_epi8(_mm_cmplt_epi8(moved, _mm_set1_epi8(char(0x80 + 10)))));
  // Set for every byte that is no digit, and from 16 on: a run found ends inside the 16 bytes or at their end.
  const unsigned others = ~digitBits;
  const bool negative = *p == '-';
  unsigned at = negative ? 1 : 0;  // p[at] is readable while at is at most 16
  const unsigned whole = unsigned(__builtin_ctz(others >> at));
  if (whole == 0) return false;
  at += whole;
  uint64_t significand;
  int exponent = 0;
  bool decimal = false;
  if (p[at] == '.') {
    if (at >= 15) return false;
    const unsigned fraction = unsigned(__builtin_ctz(others >> (at + 1)));
    if (fraction == 0) return false;
    at += 1 + fraction;
    // At most 15 digits in all, so the significand stays below 2^53.
    significand = DecimalRunValue(p + at, int(whole + fraction), int(fraction));
    exponent = -int(fraction);
    decimal = true;
  } else {
    significand = DigitRunValue(p + at, int(whole));
  }
  if ((p[at] | 0x20) == 'e') {
    if (at >= 15) return false;
    unsigned first = at + 1;
    const bool negativeExponent = p[first] == '-';
    first += negativeExponent || p[first] == '+' ? 1 : 0;
    if (first >= 16) return false;
    const unsigned written = unsigned(__builtin_ctz(others >> first));
    if (written == 0 || written > 3) return false;
    int value = p[first] - '0';
    for (unsigned i = 1; i < written; ++i) value = value * 10 + (p[first + i] - '0');
    exponent += negativeExponent ? -value : value;
    at = first + written;
    decimal = true;
  }
  length = at;
  if (!decimal) return IntegerNumber(negative, significand, int(whole), type, scalar);
  return ExactScaled(significand, exponent, negative, type, scalar);
}

// ReadNumberWindow at p in a NUL-terminated text of length bytes, where its reads stay inside the
// text (away from the first 16 and last 32 bytes), for a number that a primitive's delimiter or the
// NUL ends: its length, type and value, or false for the general reading.
[[gnu::always_inline]] inline bool ReadNumberInText(const char* text, size_t length, const char* p, unsigned& n,
                                                    int32_t& type, int64_t& scalar) {
  // Digits and the minus sign lie below '9', the letters of the literals above it.
  return static_cast<unsigned char>(*p) <= '9' && length >= 48 && size_t(p - text) - 16 <= length - 48 &&
         ReadNumberWindow(p, n, type, scalar) &&
         detail::kPrimitiveBytes[static_cast<unsigned char>(p[n])] == detail::kPrimitiveEnd;
}
#endif

// The records of a document's own scan (ScanJsonDocument; never a tokenizer's or a walker's) hold a
// number read during the scan in a kind of their own: type kValuedNumber | its QELSysJSONType, and
// its 64-bit scalar where start and end would be. Only the document's walk reads them; the scan
// tells them from open containers by their kind.
inline constexpr int32_t kValuedNumber = 0x40;
static_assert(offsetof(jsmntok, end) == offsetof(jsmntok, start) + sizeof(int32_t));
inline bool IsValuedNumber(int32_t tokenType) { return (tokenType & kValuedNumber) != 0; }
inline int32_t ValuedType(int32_t tokenType) { return tokenType & ~kValuedNumber; }
inline int64_t ValuedScalar(const jsmntok& t) {
  int64_t scalar;
  std::memcpy(&scalar, reinterpret_cast<const unsigned char*>(&t) + offsetof(jsmntok, start), sizeof scalar);
  return scalar;
}
inline void SetValued(jsmntok& t, int32_t type, int64_t scalar) {
  t.type = kValuedNumber | type;
  std::memcpy(reinterpret_cast<unsigned char*>(&t) + offsetof(jsmntok, start), &scalar, sizeof scalar);
}

// ScanJsonTokens for a document's own records (tokens not null) over a text whose byte at length
// is a NUL: numbers that ReadNumberWindow takes are read as they are passed and recorded valued.
VEK_API int ScanJsonDocument(QELSysJSONScanner& scanner, const char* text, size_t length, jsmntok* tokens, uint32_t room);

// Where a growing tokenization keeps its results: the fields of a tokenizer's working record or
// of a walker.
struct TokenizeTarget {
  QELSysJSONScanner& scanner;
  const char*& text;
  jsmntok*& tokens;  // malloc'ed; kept across runs
  uint32_t& room;
  uint32_t& count;
  int32_t& positioned;
};

// Tokenizes length bytes of text (not null) as the tokenizer's Init does: at least 16 records,
// doubling and resuming on no room; the text is attached and the positioned flag cleared. On
// failure (E_FAIL with the error line through trace, E_POINTER without memory) the array is freed,
// the text detached, room and count 0.
HRESULT TokenizeGrowing(const TokenizeTarget& target, const char* text, size_t length, void* trace);

// Whether every member of every object is a string key with exactly one value: the scanner takes
// `{"a" b}`, `{"a" "b"}` and `{"x", null}` as objects of two children, which no reader may load.
bool MembersWellFormed(const jsmntok* tokens, uint32_t count);

// The number of records of the subtree rooted at tokens[index] (bounded by count).
uint32_t SubtreeSize(const jsmntok* tokens, uint32_t count, uint32_t index);

// The texts of the trace lines of the JSON reading code.
inline constexpr const char* kTraceParseError = "JSON parsing error at position %u";
inline constexpr const char* kTraceObjectBegin = "JSON Object begin";
inline constexpr const char* kTraceObjectEnd = "JSON Object end";
inline constexpr const char* kTraceArrayBegin = "JSON Array begin";
inline constexpr const char* kTraceArrayEnd = "JSON Array end";
inline constexpr const char* kTraceTrue = "JSON Boolean primitive 'true'";
inline constexpr const char* kTraceFalse = "JSON Boolean primitive 'false'";
inline constexpr const char* kTraceNull = "JSON primitive Null";
inline constexpr const char* kTraceDouble = "JSON Double primitive '%lf'";
inline constexpr const char* kTraceInteger = "JSON Integer primitive '%I64d'";
inline constexpr const char* kTraceString = "JSON String '%s'";
inline constexpr const char* kTracePair = "  JSON Pair string '%s'";

// Name of the trace channel of the JSON reading code.
inline constexpr const char* kTraceChannel = "QELSysJSON";

// Formats one trace line in the library's printf dialect.
VEK_API std::string FormatTraceLine(const char* format, ...);
// Write an information line, or an error line with the source position file : line, through a
// QELSysTrace channel; nothing for a null channel.
void TraceInfo(void* channel, const char* format, ...);
void TraceError(void* channel, const char* file, int line, const char* format, ...);

// The file name of a source path, as error lines show it.
constexpr const char* SourceName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

}  // namespace vek::json
