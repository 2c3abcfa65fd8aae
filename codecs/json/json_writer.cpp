// The JSON writer: compact and pretty text of values, pairs, arrays and objects, numbers included.
#include <veksys/json.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/json/json_model.h"
#include "codecs/json/json_prefetch.h"
#include "codecs/json/json_text.h"
#include "strings/block/string_access.h"

namespace vek::json {

namespace {

// Collects the text in the environment code page and appends it to the output once, so that each
// piece is a copy of bytes rather than a string append. A string whose main form is UTF-16 is
// appended as a string of its own, keeping every unit exactly.
class Sink {
 public:
  Sink(VEKUnicodeString& output, const VEKUnicodeString& indentation)
      : m_output(output), m_indentation(indentation), m_hasIndentation(!indentation.IsEmpty()) {
    m_buffer.swap(t_scratch);
    m_data = m_buffer.data();
    m_room = m_buffer.size();
  }
  ~Sink() {
    Flush();
    // The buffer's room is kept for the thread's next document, up to a bound.
    if (m_buffer.size() <= kScratchKept) m_buffer.swap(t_scratch);
  }

  // The pieces go straight into the room of one growing buffer, which is sized up front and
  // written through a pointer, not appended to piece by piece.
  void Put(std::string_view bytes) {
    if (bytes.size() > m_room - m_size) Grow(bytes.size());
    std::memcpy(m_data + m_size, bytes.data(), bytes.size());
    m_size += bytes.size();
  }
  [[gnu::always_inline]] void Put(char c) {
    if (m_size == m_room) Grow(1);
    m_data[m_size++] = c;
  }
  void PutTabs(size_t n) {
    if (n > m_room - m_size) Grow(n);
    std::memset(m_data + m_size, '\t', n);
    m_size += n;
  }
  // One look at the block header decides and gives the bytes: the header is the first touch of
  // a string that the walk reaches, so it is read once.
  void PutText(const VEKUnicodeString& s) {
    const char* data = QELStringRepAccess::Data(s);
    if (data == nullptr) return;  // moved-from: no text
    const vek::strings::Rep* rep = vek::strings::RepOf(data);
    if (!vek::strings::IsWide(rep)) {
      const size_t n = size_t(rep->length);
      if (n > m_room - m_size) Grow(n);
      vek::strings::CopyBytes(m_data + m_size, data, n);
      m_size += n;
      return;
    }
    Flush();
    m_output += s;
  }

  // Room for n bytes at the end, to be written in place and then counted with Wrote.
  char* Reserve(size_t n) {
    if (n > m_room - m_size) Grow(n);
    return m_data + m_size;
  }
  void Wrote(size_t n) { m_size += n; }

  // A text between quotes, then the bytes after it (the closing quote, with a colon after a key),
  // with one test of the room: as Put('"'), PutText(s), Put(after).
  template <size_t N>
  void PutQuoted(const VEKUnicodeString& s, const char (&after)[N]) {
    constexpr size_t kAfter = N - 1;
    const char* data = QELStringRepAccess::Data(s);
    const vek::strings::Rep* rep = data != nullptr ? vek::strings::RepOf(data) : nullptr;
    if (rep == nullptr || vek::strings::IsWide(rep)) [[unlikely]] {
      Put('"');
      PutText(s);
      Put(std::string_view(after, kAfter));
      return;
    }
    const size_t n = size_t(rep->length);
    if (n + 1 + kAfter > m_room - m_size) Grow(n + 1 + kAfter);
    char* out = m_data + m_size;
    out[0] = '"';
    std::memcpy(out + 1, data, n);  // not CopyBytes: its further uses push it out of line for the readers
    std::memcpy(out + 1 + n, after, kAfter);
    m_size += n + 1 + kAfter;
  }

  // The line start of depth d: the caller's indentation and d tabs.
  void PutLineStart(int depth) {
    if (m_hasIndentation) PutText(m_indentation);
    PutTabs(size_t(depth));
  }
  // The closing line of a container at depth d writes its working string: the indentation of its
  // elements (the caller's indentation and d + 1 tabs) without its first character.
  void PutClosingLineStart(int depth) {
    if (!m_hasIndentation) {
      PutTabs(size_t(depth));
      return;
    }
    PutText(IndentationTail());
    PutTabs(size_t(depth) + 1);
  }
  // That working string as a string, shared between the containers of one depth.
  const VEKUnicodeString& ClosingWorking(int depth) {
    while (m_closing.size() <= size_t(depth)) {
      const size_t d = m_closing.size();
      VEKUnicodeString working;
      if (!m_hasIndentation) {
        const std::string tabs(d, '\t');
        working = VEKUnicodeString(tabs.data(), tabs.size());
      } else {
        working = IndentationTail();
        const std::string tabs(d + 1, '\t');
        working += VEKUnicodeString(tabs.data(), tabs.size());
      }
      m_closing.push_back(std::move(working));
    }
    return m_closing[size_t(depth)];
  }

  void Flush() {
    if (m_size == 0) return;
    VEKUnicodeString text(m_data, m_size);
    if (m_output.IsEmpty() && QEL::GetMainRepEncoding(m_output) != QELStringMainRepNone)
      m_output = std::move(text);
    else
      m_output += text;
    m_size = 0;
  }

 private:
  const VEKUnicodeString& IndentationTail() {
    if (!m_tailReady) {
      const auto* units = reinterpret_cast<const char16_t*>(m_indentation.ConvertToUCChar());
      const int n = m_indentation.GetLengthInChar();
      if (units != nullptr && n > 1) AssignUtf16(m_tail, units + 1, size_t(n - 1));
      m_tailReady = true;
    }
    return m_tail;
  }

  static constexpr size_t kScratchKept = size_t(4) << 20;
  static thread_local std::string t_scratch;

  VEKUnicodeString& m_output;
  const VEKUnicodeString& m_indentation;
  const bool m_hasIndentation;
  VEKUnicodeString m_tail;
  bool m_tailReady = false;
  std::vector<VEKUnicodeString> m_closing;
  void Grow(size_t more) {
    m_buffer.resize(std::max({m_buffer.size() * 2, m_size + more, size_t(4096)}));
    m_data = m_buffer.data();
    m_room = m_buffer.size();
  }

  std::string m_buffer;  // its size is the room; m_size bytes of it are written
  char* m_data;
  size_t m_size = 0;
  size_t m_room;
};

thread_local std::string Sink::t_scratch;

[[gnu::always_inline]] inline HRESULT WriteValue(QELSysJSONValue& value, Sink& sink, bool compact, int depth);

[[gnu::always_inline]] inline HRESULT WritePair(QELSysJSONPair& pair, Sink& sink, bool compact, int depth) {
  sink.PutQuoted(A::Key(pair), "\":");
  return WriteValue(A::Value(pair), sink, compact, depth);
}

HRESULT WriteElement(QELSysJSONValue& v, Sink& sink, bool compact, int depth) {
  return WriteValue(v, sink, compact, depth);
}
HRESULT WriteElement(QELSysJSONPair& p, Sink& sink, bool compact, int depth) { return WritePair(p, sink, compact, depth); }

// An array or object at the given depth; its elements are one level deeper.
template <class C>
HRESULT WriteContainer(C& container, char open, char close, Sink& sink, bool compact, int depth) {
  if (A::WithoutStorage(container)) return E_POINTER;
  sink.Put(open);
  if (!compact) {
    sink.Put('\n');
    sink.PutLineStart(depth + 1);
  }
  HRESULT result = S_OK;
  if (auto* items = A::Items(container)) {
    auto* const elements = items->data();
    const size_t n = items->size();
    PrefetchStart(elements, n, depth > 0);
    for (size_t i = 0; i < n; ++i) {
      if (i != 0) {
        sink.Put(',');
        if (!compact) {
          sink.Put('\n');
          sink.PutLineStart(depth + 1);
        }
      }
      PrefetchAhead(elements, n, i);
      if (FAILED(WriteElement(elements[i], sink, compact, depth + 1))) result = E_FAIL;
    }
  }
  if (!compact) {
    sink.Put('\n');
    sink.PutClosingLineStart(depth);
    A::Working(container) = sink.ClosingWorking(depth);
  }
  sink.Put(close);
  return result;
}

// The "%.17g" text of d in printf's fixed form (decimal exponent -4 to 16), ".0" appended where it
// has no full stop; 0 for other values, which to_chars writes. Worked out exactly: the 17
// significant digits are m * 10^k / 2^s in 128-bit integers, rounded half to even as printf and
// to_chars round, which costs a fraction of to_chars' general path with a precision.
size_t FormatDoubleFixed(double d, char* out) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  const int biased = int((bits >> 52) & 0x7FF);
  const int e2 = biased - 1023;  // 2^e2 <= |d| < 2^(e2 + 1)
  // 2^-17 < 1e-5 and 2^56 < 1e17: beyond these bounds the exponent is outside -4 to 16 anyway.
  if (biased == 0 || e2 < -17 || e2 > 56) return 0;
  const uint64_t m = (bits & ((uint64_t(1) << 52) - 1)) | (uint64_t(1) << 52);
  const int shift = 52 - e2;  // |d| = m / 2^shift (shift may be negative)
  static constexpr auto kPow10 = [] {
    std::array<unsigned __int128, 22> p{};
    p[0] = 1;
    for (size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
    return p;
  }();
  constexpr uint64_t kLow = 10000000000000000ull;  // 10^16: the 17-digit numbers start here
  // floor(e2 * log10(2)) is the decimal exponent or one less; the digits below correct it.
  int x = (e2 * 78913) >> 18;
  uint64_t digits = 0;
  for (int tries = 0;; ++tries) {
    const int k = 16 - x;
    if (x < -5 || x > 16 || tries == 3) return 0;
    const unsigned __int128 product = (unsigned __int128)m * kPow10[size_t(k)];
    unsigned __int128 q;
    if (shift <= 0) {
      q = product << -shift;
    } else {
      q = product >> shift;
      const unsigned __int128 rest = product - (q << shift);
      const unsigned __int128 half = (unsigned __int128)1 << (shift - 1);
      if (rest > half || (rest == half && (q & 1) != 0)) ++q;
    }
    if (q < kLow) {
      --x;
    } else if (q >= kLow * 10) {
      ++x;
    } else {
      digits = uint64_t(q);
      break;
    }
  }
  if (x < -4) return 0;  // printf's exponent form
  // Two digits at a time, in 32-bit halves of 9 and 8 digits.
  static constexpr char kPairs[] =
      "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243444546474849"
      "5051525354555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";
  char text[17];
  uint32_t high = uint32_t(digits / 100000000u);
  uint32_t low = uint32_t(digits % 100000000u);
  for (int i = 15; i >= 9; i -= 2) {
    std::memcpy(text + i, kPairs + 2 * (low % 100), 2);
    low /= 100;
  }
  for (int i = 7; i >= 1; i -= 2) {
    std::memcpy(text + i, kPairs + 2 * (high % 100), 2);
    high /= 100;
  }
  text[0] = char('0' + high);
  int last = 16;  // trailing zeros of the fraction go
  while (last > 0 && last > x && text[last] == '0') --last;
  char* o = out;
  if ((bits >> 63) != 0) *o++ = '-';
  if (x >= 0) {
    std::memcpy(o, text, size_t(x) + 1);
    o += x + 1;
    *o++ = '.';
    if (last > x) {
      std::memcpy(o, text + x + 1, size_t(last - x));
      o += last - x;
    } else {
      *o++ = '0';
    }
  } else {
    *o++ = '0';
    *o++ = '.';
    for (int i = -1; i > x; --i) *o++ = '0';
    std::memcpy(o, text, size_t(last) + 1);
    o += last + 1;
  }
  return size_t(o - out);
}

// "%.17g" text of a double, adjusted: a decimal comma becomes a full stop, and a text with neither
// a full stop nor an e gets ".0". to_chars gives printf's text in the C locale whatever the
// process locale, infinities and NaN included ("inf.0", "-nan.0").
size_t FormatDouble(double d, char* out, size_t room) {
  if (const size_t n = FormatDoubleFixed(d, out)) return n;
  const std::to_chars_result r = std::to_chars(out, out + room - 3, d, std::chars_format::general, 17);
  if (r.ec != std::errc()) return 0;
  size_t n = size_t(r.ptr - out);
  if (char* comma = static_cast<char*>(std::memchr(out, ',', n))) {
    *comma = '.';
  } else if (std::memchr(out, '.', n) == nullptr && std::memchr(out, 'e', n) == nullptr) {
    out[n++] = '.';
    out[n++] = '0';
  }
  return n;
}

// Numbers and parts out of line, so that the walk's step over texts, booleans and nulls (inlined
// into the container loops) saves no registers.
[[gnu::noinline]] HRESULT WriteNumber(QELSysJSONValue& value, Sink& sink) {
  // Formatted straight into the sink's room.
  constexpr size_t kNumberRoom = 64;
  char* const number = sink.Reserve(kNumberRoom);
  if (A::Type(value) == QELSysJSONTypeInteger) {
    const std::to_chars_result r = std::to_chars(number, number + kNumberRoom, A::Scalar(value));
    if (r.ec != std::errc() || r.ptr == number) return E_FAIL;
    sink.Wrote(size_t(r.ptr - number));
    return S_OK;
  }
  const size_t n = FormatDouble(value.ToDouble(), number, kNumberRoom);
  if (n == 0) return E_FAIL;
  sink.Wrote(n);
  return S_OK;
}

// A part in place is written directly; an absent one is made as the readers make it.
[[gnu::noinline]] HRESULT WritePart(QELSysJSONValue& value, Sink& sink, bool compact, int depth) {
  if (A::Type(value) == QELSysJSONTypeObject) {
    QELSysJSONObject* part = A::ObjectPart(value);
    return WriteContainer(part != nullptr ? *part : value.ToObject(), '{', '}', sink, compact, depth);
  }
  QELSysJSONArray* part = A::ArrayPart(value);
  return WriteContainer(part != nullptr ? *part : value.ToArray(), '[', ']', sink, compact, depth);
}

inline HRESULT WriteValue(QELSysJSONValue& value, Sink& sink, bool compact, int depth) {
  switch (A::Type(value)) {
    case QELSysJSONTypeNull: sink.Put("null"); return S_OK;
    case QELSysJSONTypeBoolean: sink.Put((A::Scalar(value) & 0xFF) != 0 ? "true" : "false"); return S_OK;
    case QELSysJSONTypeInteger:
    case QELSysJSONTypeDouble: return WriteNumber(value, sink);
    case QELSysJSONTypeString:
      sink.PutQuoted(A::Text(value), "\"");
      return S_OK;
    case QELSysJSONTypeObject:
    case QELSysJSONTypeArray: return WritePart(value, sink, compact, depth);
    default: return E_FAIL;
  }
}

}  // namespace

}  // namespace vek::json

using vek::json::Sink;

HRESULT QELSysJSONValue::ChildSaveAsJSON(VEKUnicodeString& output, bool compact, VEKUnicodeString indentation) {
  Sink sink(output, indentation);
  return vek::json::WriteValue(*this, sink, compact, 0);
}

HRESULT QELSysJSONPair::ChildSaveAsJSON(VEKUnicodeString& output, bool compact, VEKUnicodeString indentation) {
  Sink sink(output, indentation);
  return vek::json::WritePair(*this, sink, compact, 0);
}

HRESULT QELSysJSONArray::ChildSaveAsJSON(VEKUnicodeString& output, bool compact, VEKUnicodeString indentation) {
  Sink sink(output, indentation);
  return vek::json::WriteContainer(*this, '[', ']', sink, compact, 0);
}

HRESULT QELSysJSONObject::ChildSaveAsJSON(VEKUnicodeString& output, bool compact, VEKUnicodeString indentation) {
  Sink sink(output, indentation);
  return vek::json::WriteContainer(*this, '{', '}', sink, compact, 0);
}
