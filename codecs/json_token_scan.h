// The non-strict token scanner, the typed value of a primitive token and the trace texts of the
// JSON reading code; shared by the tokenizer, the token handles and the document object.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The typed value of n primitive bytes: type QELSysJSONType (null, boolean, integer or double) and
// the 64-bit scalar (a double's bit pattern).
VEK_API void PrimitiveValue(const char* bytes, size_t n, int32_t& type, int64_t& scalar);

// The double of a decimal significand times a power of ten when both are exact doubles (at most
// 2^53, at most 22 either way): one rounding step, as from_chars rounds. False beyond them.
inline bool ExactDecimal(uint64_t significand, int exponent, bool negative, int32_t& type, int64_t& scalar) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (significand > (uint64_t(1) << 53) || exponent < -22 || exponent > 22) return false;
  double value = double(significand);
  value = exponent < 0 ? value / kPowers[-exponent] : value * kPowers[exponent];
  if (negative) value = -value;
  type = QELSysJSONTypeDouble;
  __builtin_memcpy(&scalar, &value, sizeof value);
  return true;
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

// The value of the run of up to 16 decimal digits that ends at end, whose 16 bytes before end are
// readable: all digits in three pairwise multiply-add steps (SSE2), rather than one after another.
#if defined(__SSE2__)
inline uint64_t DigitRunValue(const char* end, int count) {
  alignas(16) static constexpr unsigned char kLast[32] = {0,    0,    0,    0,    0,    0,    0,    0,
                                                          0,    0,    0,    0,    0,    0,    0,    0,
                                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
  // Only the last count bytes are the run's digits; the bytes before it count as zeros.
  v = _mm_and_si128(_mm_sub_epi8(v, _mm_set1_epi8('0')),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLast + count)));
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
  static constexpr uint64_t kScales[] = {1ull,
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
