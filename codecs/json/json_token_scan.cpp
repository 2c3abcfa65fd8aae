// The non-strict JSON token scanner with parent links, the growing tokenization of Init and Walk,
// the typed value of a primitive and the trace texts.
#include "codecs/json/json_token_scan.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <veksys/trace.h>

#include "platform/text/c_locale_number.h"
#include "platform/text/format.h"

namespace vek::json {
namespace {

// Smallest array Init starts with, so that short texts still double into room.
constexpr uint32_t kMinimumRoom = 16;
// Primitives this long or longer have no value.
constexpr size_t kPrimitiveBuffer = 64;

[[gnu::always_inline]] inline jsmntok* TakeRecord(QELSysJSONScanner& scanner, jsmntok* tokens, uint32_t room) {
  if (scanner.toknext >= room) return nullptr;
  jsmntok* t = &tokens[scanner.toknext++];
  t->type = QELSysJSONTokenUndefined;
  t->start = t->end = -1;
  t->size = 0;
  t->parent = -1;
  return t;
}

template <bool Valued>
[[gnu::always_inline]] inline int ScanPrimitive(QELSysJSONScanner& scanner, const char* text, size_t length, jsmntok* tokens,
                                               uint32_t room) {
  const uint32_t start = scanner.pos;
#if defined(__SSE2__)
  // A number of the common forms is read here, so that the walk needs no second pass over it.
  if constexpr (Valued) {
    unsigned n = 0;
    int32_t type = 0;
    int64_t scalar = 0;
    if (ReadNumberInText(text, length, text + start, n, type, scalar)) {
      jsmntok* t = TakeRecord(scanner, tokens, room);
      if (t == nullptr) return kScanNoRoom;
      t->parent = scanner.toksuper;
      SetValued(*t, type, scalar);
      scanner.pos = start + n - 1;
      return 0;
    }
  }
#endif
  const int64_t stop = PrimitiveStop(text, length, start);
  if (stop < 0) return int(stop);  // the position stays on the first byte
  const uint32_t pos = uint32_t(stop);
  if (tokens != nullptr) {
    jsmntok* t = TakeRecord(scanner, tokens, room);
    if (t == nullptr) return kScanNoRoom;
    *t = {QELSysJSONTokenPrimitive, int32_t(start), int32_t(pos), 0, scanner.toksuper};
  }
  scanner.pos = pos - 1;  // the delimiter is scanned as the next byte
  return 0;
}

// A container whose closing bracket is still to come. A valued number's start and end hold its value.
[[gnu::always_inline]] inline bool IsOpen(const jsmntok& t) {
  return !IsValuedNumber(t.type) && t.start != -1 && t.end == -1;
}

// The closing bracket of kind type. The nearest open record above the last one taken is the
// enclosing token or above it (every record between them is closed), so the walk starts there
// and closing stays linear in the nesting depth.
[[gnu::always_inline]] inline int CloseContainer(QELSysJSONScanner& scanner, jsmntok* tokens, int32_t type) {
  if (scanner.toknext < 1) return kScanInvalid;
  int32_t i = scanner.toksuper != -1 ? scanner.toksuper : int32_t(scanner.toknext - 1);
  for (;;) {
    jsmntok& t = tokens[i];
    if (IsOpen(t)) {
      if (t.type != type) return kScanInvalid;
      t.end = int32_t(scanner.pos + 1);
      scanner.toksuper = t.parent;
      return 0;
    }
    if (t.parent == -1) return t.type == type && scanner.toksuper != -1 ? 0 : kScanInvalid;
    i = t.parent;
  }
}

// Leading blanks, an optional sign, then decimal digits up to the first other byte (0 without
// any), saturating at the 64-bit limits as the runtime's conversion does.
int64_t ParseInteger(const char* bytes, size_t n) {
  size_t i = 0;
  while (i < n && (bytes[i] == ' ' || (bytes[i] >= '\t' && bytes[i] <= '\r'))) i++;
  bool negative = false;
  if (i < n && (bytes[i] == '+' || bytes[i] == '-')) negative = bytes[i++] == '-';
  const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1 : uint64_t(std::numeric_limits<int64_t>::max());
  uint64_t magnitude = 0;
  for (; i < n && bytes[i] >= '0' && bytes[i] <= '9'; i++) {
    const unsigned digit = unsigned(bytes[i] - '0');
    if (magnitude > (limit - digit) / 10) {
      magnitude = limit;
      break;
    }
    magnitude = magnitude * 10 + digit;
  }
  return negative ? int64_t(0 - magnitude) : int64_t(magnitude);
}

// The C runtime's reading of n number bytes, for texts of digits, signs, full stops and exponent
// letters that start like a number: from_chars rounds as strtod does and is quicker. False for
// anything else (hexadecimal, infinities, NaN, values out of range), which keeps strtod's rules.
bool ReadPlainDouble(const char* bytes, size_t n, double& d) {
  int32_t type = 0;
  int64_t scalar = 0;
  if (ReadCommonNumber(bytes, n, type, scalar) && type == QELSysJSONTypeDouble) {
    std::memcpy(&d, &scalar, sizeof d);
    return true;
  }
  if (n == 0 || !(bytes[0] == '-' || bytes[0] == '.' || (bytes[0] >= '0' && bytes[0] <= '9'))) return false;
  for (size_t i = 0; i < n; i++) {
    const char c = bytes[i];
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return false;
  }
  return std::from_chars(bytes, bytes + n, d, std::chars_format::general).ec == std::errc();
}

}  // namespace

namespace {

// The string scan and the token scan below work on the caller's scanner fields through a local
// copy (see ScanJsonTokens); they are inlined into it, so the copy lives in registers.
[[gnu::always_inline]] inline int ScanString(QELSysJSONScanner& scanner, const char* text, size_t length,
                                             jsmntok* tokens, uint32_t room) {
  // Every failure leaves the position on the opening quote, so only success stores it.
  const uint32_t start = scanner.pos;
  const int64_t close = StringStop(text, length, start + 1);
  if (close < 0) return int(close);
  if (tokens != nullptr) {
    jsmntok* t = TakeRecord(scanner, tokens, room);
    if (t == nullptr) return kScanNoRoom;
    *t = {QELSysJSONTokenString, int32_t(start + 1), int32_t(close), 0, scanner.toksuper};
  }
  scanner.pos = uint32_t(close);
  return 0;
}

}  // namespace

int ScanJsonString(QELSysJSONScanner& scanner, const char* text, size_t length, jsmntok* tokens, uint32_t room) {
  return ScanString(scanner, text, length, tokens, room);
}

bool MembersWellFormed(const jsmntok* tokens, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t parent = tokens[i].parent;
    if (parent < 0 || uint32_t(parent) >= count || tokens[parent].type != QELSysJSONTokenObject) continue;
    if (tokens[i].type != QELSysJSONTokenString || tokens[i].size != 1) return false;
  }
  return true;
}

namespace {

// A comma ends the value of a key: the key's container becomes the super token again.
[[gnu::always_inline]] inline void AfterComma(QELSysJSONScanner& scanner, const jsmntok* tokens) {
  if (tokens != nullptr && scanner.toksuper != -1 && tokens[scanner.toksuper].type != QELSysJSONTokenArray &&
      tokens[scanner.toksuper].type != QELSysJSONTokenObject) {
    scanner.toksuper = tokens[scanner.toksuper].parent;
  }
}

template <bool Valued>
[[gnu::always_inline]] inline int ScanTokens(QELSysJSONScanner& scanner, const char* text, size_t length, jsmntok* tokens,
                                            uint32_t room) {
  if constexpr (Valued)
    if (tokens == nullptr) __builtin_unreachable();  // a document's scan always fills records
  int count = int(scanner.toknext);
  for (; scanner.pos < length && text[scanner.pos] != '\0'; scanner.pos++) {
    const char c = text[scanner.pos];
    switch (c) {
      case '{':
      case '[': {
        count++;
        if (tokens == nullptr) break;
        jsmntok* t = TakeRecord(scanner, tokens, room);
        if (t == nullptr) return kScanNoRoom;
        if (scanner.toksuper != -1) {
          tokens[scanner.toksuper].size++;
          t->parent = scanner.toksuper;
        }
        t->type = c == '{' ? QELSysJSONTokenObject : QELSysJSONTokenArray;
        t->start = int32_t(scanner.pos);
        scanner.toksuper = int32_t(scanner.toknext - 1);
        break;
      }
      case '}':
      case ']': {
        if (tokens == nullptr) break;
        const int r = CloseContainer(scanner, tokens, c == '}' ? QELSysJSONTokenObject : QELSysJSONTokenArray);
        if (r < 0) return r;
        if (scanner.pos + 1 < length && text[scanner.pos + 1] == ',') {  // as after a string
          scanner.pos++;
          AfterComma(scanner, tokens);
        }
        break;
      }
      case '"': {
        const int r = ScanString(scanner, text, length, tokens, room);
        if (r < 0) return r;
        count++;
        if (scanner.toksuper != -1 && tokens != nullptr) tokens[scanner.toksuper].size++;
        // A key's colon, or the comma after a value, mostly follows at once: taken here, it costs
        // no round through the dispatch.
        if (scanner.pos + 1 < length) {
          const char next = text[scanner.pos + 1];
          if (next == ':') {
            scanner.pos++;
            scanner.toksuper = int32_t(scanner.toknext) - 1;
          } else if (next == ',') {
            scanner.pos++;
            AfterComma(scanner, tokens);
          }
        }
        break;
      }
      case '\t': case '\r': case '\n': case ' ':
        break;
      case ':':
        scanner.toksuper = int32_t(scanner.toknext) - 1;
        break;
      case ',':
        AfterComma(scanner, tokens);
        break;
      default: {
        const int r = ScanPrimitive<Valued>(scanner, text, length, tokens, room);
        if (r < 0) return r;
        count++;
        if (scanner.toksuper != -1 && tokens != nullptr) tokens[scanner.toksuper].size++;
        // The delimiter that ended the primitive is the next byte; a comma is taken here, as above.
        if (scanner.pos + 1 < length && text[scanner.pos + 1] == ',') {
          scanner.pos++;
          AfterComma(scanner, tokens);
        }
        break;
      }
    }
  }
  if (tokens != nullptr) {
    // Every open container lies on the parent chain of the super token: opening one makes it the
    // super token, a colon makes the last record it (below every open one), and closing or a comma
    // only climbs. So the chain answers for the whole array.
    for (int32_t i = scanner.toksuper; i != -1; i = tokens[i].parent) {
      if (IsOpen(tokens[i])) return kScanPartial;
    }
  }
  return count;
}

}  // namespace

int ScanJsonTokens(QELSysJSONScanner& scanner, const char* text, size_t length, jsmntok* tokens, uint32_t room) {
  // A local copy, written back whatever the result: stores into the records could alias the
  // caller's scanner, whose fields would then be reloaded at every byte.
  QELSysJSONScanner local = scanner;
  const int result = ScanTokens<false>(local, text, length, tokens, room);
  scanner = local;
  return result;
}

int ScanJsonDocument(QELSysJSONScanner& scanner, const char* text, size_t length, jsmntok* tokens, uint32_t room) {
  QELSysJSONScanner local = scanner;  // as above
  const int result = ScanTokens<true>(local, text, length, tokens, room);
  scanner = local;
  return result;
}

HRESULT TokenizeGrowing(const TokenizeTarget& target, const char* text, size_t length, void* trace) {
  jsmntok*& tokens = target.tokens;
  uint32_t& room = target.room;
  auto drop = [&](HRESULT hr) {
    std::free(tokens);
    tokens = nullptr;
    room = target.count = 0;
    target.text = nullptr;
    return hr;
  };
  if (length > kMaximumTextLength) return drop(E_FAIL);
  target.scanner = {0, 0, -1};
  target.text = text;
  if (tokens == nullptr) {
    room = std::max<uint32_t>(kMinimumRoom, uint32_t(length / 2));
    tokens = static_cast<jsmntok*>(std::malloc(size_t(room) * sizeof(jsmntok)));
    if (tokens == nullptr) return drop(E_POINTER);
  }
  for (;;) {
    const int r = ScanJsonTokens(target.scanner, text, length, tokens, room);
    if (r >= 0) {
      target.count = uint32_t(r);
      target.positioned = 0;
      return S_OK;
    }
    if (r != kScanNoRoom) {
      TraceError(trace, SourceName(__FILE__), __LINE__, kTraceParseError, unsigned(target.scanner.pos));
      return drop(E_FAIL);
    }
    if (room > std::numeric_limits<uint32_t>::max() / 2) return drop(E_POINTER);
    auto* grown = static_cast<jsmntok*>(std::realloc(tokens, size_t(room) * 2 * sizeof(jsmntok)));
    if (grown == nullptr) return drop(E_POINTER);
    tokens = grown;
    room *= 2;
  }
}

uint32_t SubtreeSize(const jsmntok* tokens, uint32_t count, uint32_t index) {
  // Every record counts itself in its parent's size, so pending records drop to 0 at the end.
  int64_t pending = 1;
  uint32_t i = index;
  while (pending > 0 && i < count) {
    pending += int64_t(tokens[i].size) - 1;
    i++;
  }
  return i - index;
}

void PrimitiveValue(const char* bytes, size_t n, int32_t& type, int64_t& scalar) {
  if (ReadCommonNumber(bytes, n, type, scalar)) return;
  scalar = 0;
  type = QELSysJSONTypeNull;
  if (n == 4 && std::memcmp(bytes, "true", 4) == 0) {
    type = QELSysJSONTypeBoolean;
    scalar = 1;
    return;
  }
  if (n == 5 && std::memcmp(bytes, "false", 5) == 0) {
    type = QELSysJSONTypeBoolean;
    return;
  }
  if ((n == 4 && std::memcmp(bytes, "null", 4) == 0) || n >= kPrimitiveBuffer) return;
  // The bytes up to a NUL decide: a full stop, a comma or an exponent letter make a double.
  size_t used = 0;
  bool isDouble = false;
  bool hasComma = false;
  for (; used < n && bytes[used] != '\0'; used++) {
    const char c = bytes[used];
    hasComma = hasComma || c == ',';
    isDouble = isDouble || c == '.' || c == 'e' || c == 'E';
  }
  if (!isDouble && !hasComma) {
    type = QELSysJSONTypeInteger;
    scalar = ParseInteger(bytes, used);
    return;
  }
  type = QELSysJSONTypeDouble;
  double d;
  if (!hasComma && ReadPlainDouble(bytes, used, d)) {
    std::memcpy(&scalar, &d, sizeof d);
    return;
  }
  char buffer[kPrimitiveBuffer];
  std::memcpy(buffer, bytes, used);
  buffer[used] = '\0';
  // Read in the C locale, so the first comma stands for the decimal point.
  if (char* comma = static_cast<char*>(std::memchr(buffer, ',', used))) *comma = '.';
  if (!ReadPlainDouble(buffer, used, d)) d = vek::platform::ParseDoubleC(buffer);
  std::memcpy(&scalar, &d, sizeof d);
}

std::string FormatTraceLine(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  const int n = vek::platform::FormatV(line, sizeof line, format, args);
  va_end(args);
  return n < 0 ? std::string() : std::string(line);
}

void TraceInfo(void* channel, const char* format, ...) {
  if (channel == nullptr) return;
  va_list args;
  va_start(args, format);
  static_cast<QELSysTrace*>(channel)->InfoV(format, args);
  va_end(args);
}

void TraceError(void* channel, const char* file, int line, const char* format, ...) {
  if (channel == nullptr) return;
  va_list args;
  va_start(args, format);
  static_cast<QELSysTrace*>(channel)->ErrorV(file, line, format, args);
  va_end(args);
}

}  // namespace vek::json
