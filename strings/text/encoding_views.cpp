// The encoding views of a string and of narrow text, the character iterators and UTF-8 stream
// output.
#include <veksys/encodingviews.h>

#include <climits>
#include <ostream>

#include <veksys/codepage.h>
#include <veksys/ucalgorithm.h>

#include "strings/block/string_access.h"
#include "strings/encoding/utf_codec.h"

using namespace vek::strings;

namespace {

// Stands in for a null unit pointer, so callers get NUL-terminated text even for an empty result.
const unsigned short kNoUnits[1] = {0};

bool EnvIsUTF8() { return QELSysCodePage::GetEnvConverter().IsUTF8(); }

// Units of the character at p: a pair only when a low surrogate follows, so a lone high
// surrogate before the terminating NUL takes one unit and the NUL stays the end.
long long CharUnitsAt(const unsigned short* p) {
  return vek::IsHighSurrogate(p[0]) && vek::IsLowSurrogate(p[1]) ? 2 : 1;
}

}  // namespace

namespace QEL::UCS::internal {

// The result may point at a literal, at the characters of s or into buffer, so it is usable only
// while s stays unchanged and buffer lives.
void _GetStringAs(const char*& text, unsigned int& length, const VEKUnicodeString& s,
                  OptimizedBuffer<char, 32>& buffer) {
  const char* data = QELStringRepAccess::Data(s);
  if (data == nullptr) {
    text = "";
    length = 0;
    return;
  }
  // UTF-8 bytes already in the block (its narrow characters or view) are the answer.
  if (EnvIsUTF8() && (!IsWide(RepOf(data)) || QEL::internal::IsSecondViewAvailable(s))) {
    text = s.ConvertToChar();
    length = static_cast<unsigned int>(s.GetLengthInByte());
    return;
  }
  // 4 bytes per unit covers UTF-8's worst case of 3 (a pair takes 4 for 2 units).
  char* out = buffer.Reserve(4 * size_t(s.GetLengthInChar()) + 1);
  size_t written = 0;
  s.ConvertToUTF8(out, &written);
  out[written] = 0;
  text = out;
  length = static_cast<unsigned int>(written);
}

void _GetStringAs(const unsigned short*& units, unsigned int& length, const VEKUnicodeString& s,
                  OptimizedBuffer<unsigned short, 16>&) {
  // No copy is made, so the buffer stays unused and the units are valid only as long as s keeps
  // them.
  const unsigned short* own = s.ConvertToUCChar();
  units = own != nullptr ? own : kNoUnits;
  length = own != nullptr ? static_cast<unsigned int>(s.GetLengthInChar()) : 0;
}

void _GetStringAs(const unsigned int*& codePoints, unsigned int& length, const VEKUnicodeString& s,
                  OptimizedBuffer<unsigned int, 8>& buffer) {
  const char* data = QELStringRepAccess::Data(s);
  // A string without data is treated as the empty block, so it needs no branch of its own and ends
  // with length 0.
  Rep* rep = data != nullptr ? RepOf(data) : EmptyRep();
  unsigned int* out;
  unsigned int* end;
  // UTF-8 bytes with no second view are decoded directly, without asking for UTF-16 units first.
  // Each code point takes at least one byte, so length + 1 entries hold the result and its
  // terminator.
  if (EnvIsUTF8() && !IsWide(rep) && !QEL::internal::IsSecondViewAvailable(s)) {
    const char* bytes = NarrowChars(rep);
    out = buffer.Reserve(size_t(rep->length) + 1);
    end = QELSysUCAlgorithm::unchecked::utf8to32(bytes, bytes + rep->length, out);
  } else {
    int n = 0;
    const unsigned short* units = StringRep_WideUnits(rep, &n);
    // A surrogate pair becomes one code point, so n units never need more than n entries plus the
    // terminator.
    out = buffer.Reserve(size_t(n) + 1);
    end = QELSysUCAlgorithm::unchecked::utf16to32(units, units + n, out);
  }
  *end = 0;
  codePoints = out;
  length = static_cast<unsigned int>(end - out);
}

// length goes in as bytes and comes out as UTF-16 units. One unit per byte is room enough: a
// 4-byte UTF-8 character, for instance, becomes 2 units.
const unsigned short* _GetStringAs(const char* text, size_t& length, OptimizedBuffer<unsigned short, 16>& buffer) {
  if (text == nullptr) length = 0;
  // The converter counts in int.
  if (length > size_t(INT_MAX) - 1) throw std::bad_alloc();
  unsigned short* out = buffer.Reserve(length + 1);
  int produced = 0;
  if (length > 0)
    QELSysCodePage::GetEnvConverter().ConvertMBCSToUTF16(text, static_cast<int>(length), out, &produced);
  // A negative count from the converter is taken as no output, which keeps the terminator's index
  // in range.
  if (produced < 0) produced = 0;
  out[produced] = 0;
  length = size_t(produced);
  return out;
}

const char* _GetStringAs(const char* text, size_t& length, OptimizedBuffer<char, 32>& buffer) {
  if (text == nullptr) {
    length = 0;
    return "";
  }
  // In a UTF-8 environment the caller's own pointer and length go back untouched: nothing is
  // copied and no NUL is added.
  if (EnvIsUTF8()) return text;
  // This buffer dies on return, so the units are only a stopover and the final bytes must go into
  // the caller's buffer.
  OptimizedBuffer<unsigned short, 16> wide;
  const unsigned short* units = _GetStringAs(text, length, wide);
  char* out = buffer.Reserve(4 * length + 1);
  char* end = QELSysUCAlgorithm::unchecked::utf16to8(units, units + length, out);
  *end = 0;
  length = size_t(end - out);
  return out;
}

const unsigned int* _GetStringAs(const char* text, size_t& length, OptimizedBuffer<unsigned int, 8>& buffer) {
  OptimizedBuffer<unsigned short, 16> wide;
  const unsigned short* units = _GetStringAs(text, length, wide);
  // length was rewritten by the call above and now counts UTF-16 units, not bytes.
  unsigned int* out = buffer.Reserve(length + 1);
  unsigned int* end = QELSysUCAlgorithm::unchecked::utf16to32(units, units + length, out);
  *end = 0;
  length = size_t(end - out);
  return out;
}

std::ostream& StreamInsertUTF8(std::ostream& stream, const VEKUnicodeChar& c) {
  // Holds the 4 bytes of the longest UTF-8 character; the zero fill supplies the NUL.
  char bytes[5] = {};
  const unsigned int codePoint = c.ConvertToUCChar32();
  QELSysUCAlgorithm::unchecked::utf32to8(&codePoint, &codePoint + 1, bytes);
  return stream << bytes;
}

std::ostream& StreamInsertUTF8(std::ostream& stream, const VEKUnicodeString& s) {
  OptimizedBuffer<char, 32> buffer;
  const char* text = nullptr;
  unsigned int length = 0;
  _GetStringAs(text, length, s, buffer);
  return stream << text;
}

}  // namespace QEL::UCS::internal

namespace QEL::internal {

void _GetIteratorBegin(const VEKUnicodeString& s, const void*& position, SType& type) {
  if (GetMainRepEncoding(s) == QELStringMainRepUTF16) {
    type = STypeUTF16;
    position = s.ConvertToUCChar();
  } else {
    type = STypeNarrow;
    position = s.ConvertToChar();
  }
}

void _GetIteratorEnd(const VEKUnicodeString& s, const void*& position, SType& type) {
  // The end is derived from the begin position, so both share one encoding and one base pointer. s
  // must not change between the two calls, or the pair no longer belongs together.
  _GetIteratorBegin(s, position, type);
  if (type == STypeUTF16)
    position = static_cast<const unsigned short*>(position) + s.GetLengthInChar();
  else
    position = static_cast<const char*>(position) + s.GetLengthInByte();
}

// Returns the units to step over. D83D DE00 gives code point 1F600 and 2; D83D before a NUL gives
// D83D itself and 1.
long long _GetNext(unsigned int& codePoint, const unsigned short* p) {
  const long long taken = CharUnitsAt(p);
  codePoint = taken == 2 ? vek::CombinePair(p[0], p[1]) : p[0];
  return taken;
}

long long _GetNext(unsigned short* out, const unsigned short* p) {
  const long long taken = CharUnitsAt(p);
  out[0] = p[0];
  if (taken == 2) out[1] = p[1];
  // out needs room for three units: a full pair and its terminator.
  out[taken] = 0;
  return taken;
}

// out needs five bytes, four for the longest character and one for the NUL written where the
// encoder stopped.
long long _GetNext(char* out, const unsigned short* p) {
  unsigned int codePoint = 0;
  const long long taken = _GetNext(codePoint, p);
  *vek::Utf8EncodeCodePoint(codePoint, out) = 0;
  return taken;
}

long long _GetNext(char* out, const char* p) {
  // The terminating NUL cannot continue a sequence, so the decoding stops before it.
  const char* cursor = p;
  uint32_t codePoint;
  vek::Utf8Next<false>(cursor, nullptr, codePoint);
  *vek::Utf8EncodeCodePoint(codePoint, out) = 0;
  // Counts the bytes consumed at p, not those written to out.
  return cursor - p;
}

long long _GetNextMbcs(unsigned int& codePoint, const char* p) {
  const char* cursor = p;
  QELSysCodePage::GetEnvConverter().GetNextMultiByteCharAsUTF32_unsafe(codePoint, cursor);
  // Reports at least 1 even if the converter did not move the cursor, so an iterator stepping by
  // the result cannot stall.
  return cursor > p ? cursor - p : 1;
}

long long _GetNextMbcs(char* out, const char* p) {
  const char* cursor = p;
  const int written = QELSysCodePage::GetEnvConverter().GetNextMultiByteCharAsUTF8_unsafe(out, cursor);
  // A zero or negative count yields an empty string and never a negative index.
  out[written > 0 ? written : 0] = 0;
  return cursor > p ? cursor - p : 1;
}

long long _GetNextMbcs(unsigned short* out, const char* p) {
  const char* cursor = p;
  const int written = QELSysCodePage::GetEnvConverter().GetNextMultiByteCharAsUTF16_unsafe(out, cursor);
  out[written > 0 ? written : 0] = 0;
  return cursor > p ? cursor - p : 1;
}

}  // namespace QEL::internal
