// VEKUnicodeString core: construction, assignment, concatenation, character access, the two
// character views, lengths, hash, and the block sharing across the string classes.
#include <climits>
#include <cstring>

#include <veksys/unicodestring.h>

#include "strings/block/string_access.h"
#include "strings/encoding/utf_codec.h"

using namespace vek::strings;
using Access = QELStringRepAccess;

namespace {

// Bytes of text up to its NUL, or of the first n (stopping at a NUL); (size_t)-1 means up to the
// NUL. -1 when the text is longer than a block can hold.
int NarrowLength(const char* text, size_t n) {
  if (n == static_cast<size_t>(-1)) n = std::strlen(text);
  const void* nul = std::memchr(text, 0, n);
  const size_t length = nul != nullptr ? size_t(static_cast<const char*>(nul) - text) : n;
  // Block lengths are int. Callers must check for -1 before using the result as a size.
  return length > size_t(INT_MAX) ? -1 : static_cast<int>(length);
}

// The test below 1 catches both empty text and the -1 of NarrowLength, so text that is too long
// gives an empty string.
Rep* NarrowBlock(const char* text, int length) {
  return length < 1 ? EmptyRep() : StringRep_SetNarrow(EmptyRep(), text, length);
}

// A new block of count copies of the n units at units (in the given encoding).
Rep* RepeatedBlock(const char* units, int n, size_t count, bool wide) {
  // Dividing avoids overflow in the product: for n = 3 the largest count let through is 715827882,
  // which makes 2147483646 units.
  if (n < 1 || count == 0 || count > size_t(INT_MAX) / size_t(n)) return EmptyRep();
  Rep* rep = StringRep_Alloc(static_cast<int>(size_t(n) * count), wide);
  // A failed allocation comes back as the common empty block, which must not be written to.
  if (rep == EmptyRep()) return rep;
  // n counts units, so a UTF-16 copy takes twice as many bytes.
  const size_t bytes = size_t(n) * (wide ? 2 : 1);
  char* out = CharsOf(rep);
  for (size_t i = 0; i < count; ++i, out += bytes) std::memcpy(out, units, bytes);
  return rep;
}

}  // namespace

// The constructors here start on the common empty block, so m_pData is not null afterwards. The
// null tests in the other methods are for a moved-from string.
VEKUnicodeString::VEKUnicodeString() : m_pData(EmptyChars()) {}

VEKUnicodeString::VEKUnicodeString(const char* text) : m_pData(EmptyChars()) {
  if (text != nullptr && text[0] != 0) SetRep(m_pData, NarrowBlock(text, NarrowLength(text, size_t(-1))));
}

VEKUnicodeString::VEKUnicodeString(const char* text, size_t n) : m_pData(EmptyChars()) {
  if (text == nullptr) return;
  // Any other count is taken as a signed 32-bit number.
  if (n != size_t(-1) && static_cast<int32_t>(n) < 1) return;
  // On a 64-bit size_t, 0x100000005 is cut to 5, while 0x80000000 turns negative and has already
  // returned with an empty string. The limit is an upper bound; a NUL before it still ends the
  // text.
  const size_t limit = n == size_t(-1) ? n : size_t(static_cast<int32_t>(n));
  SetRep(m_pData, NarrowBlock(text, NarrowLength(text, limit)));
}

// The copies keep the encoding of s and use its stored length, so NULs inside s are repeated too.
VEKUnicodeString::VEKUnicodeString(const VEKUnicodeString& s, size_t count) : m_pData(EmptyChars()) {
  if (s.m_pData == nullptr) return;
  Rep* source = RepOf(s.m_pData);
  SetRep(m_pData, RepeatedBlock(s.m_pData, source->length, count, IsWide(source)));
}

// Character 0 gives an empty string whatever the count. Otherwise the block is UTF-16: U+1F600
// with count 3 takes n = 2 units and makes a block of 6.
VEKUnicodeString::VEKUnicodeString(const VEKUnicodeChar& c, size_t count) : m_pData(EmptyChars()) {
  const uint32_t codePoint = c.ConvertToUCChar32();
  if (codePoint == 0) return;
  unsigned short units[2];
  const int n = static_cast<int>(vek::PutUtf16(codePoint, units) - units);
  SetRep(m_pData, RepeatedBlock(reinterpret_cast<const char*>(units), n, count, true));
}

void VEKUnicodeString::FreeBlock(char* data) { StringRep_Free(RepOf(data)); }

// Swapping needs no allocation or release: the old block passes to other, which lets go of it
// later. Moving a string onto itself changes nothing.
VEKUnicodeString& VEKUnicodeString::operator=(VEKUnicodeString&& other) noexcept {
  char* mine = m_pData;
  m_pData = other.m_pData;
  other.m_pData = mine;
  return *this;
}

// A moved-from string stays as it is, even when text is not empty. Null text, or text too long for
// a block, leaves the string empty.
VEKUnicodeString& VEKUnicodeString::operator=(const char* text) {
  if (m_pData == nullptr) return *this;
  Rep* rep = RepOf(m_pData);
  if (text == nullptr) {
    StringRep_Release(rep);
    m_pData = EmptyChars();
    return *this;
  }
  const int length = NarrowLength(text, size_t(-1));
  if (length < 0) {
    StringRep_Release(rep);
    m_pData = EmptyChars();
    return *this;
  }
  // StringRep_SetNarrow gets the current block and may answer with a different one, so its result
  // has to be stored; the old pointer must not be used after this.
  SetRep(m_pData, StringRep_SetNarrow(rep, text, length));
  return *this;
}

namespace {
// Kept out of line so that the in-place path saves no registers.
[[gnu::noinline]] void AppendBlock(char*& slot, const char* other) {
  SetRep(slot, StringRep_Append(RepOf(slot), RepOf(other)));
}
}  // namespace

// The in-place append is a short loop body of its caller: starting on a cache line of its own, it
// keeps one speed whatever is linked before it.
[[gnu::aligned(64)]] VEKUnicodeString& VEKUnicodeString::operator+=(const VEKUnicodeString& other) {
  if (m_pData == nullptr || other.m_pData == nullptr) return *this;
  // AppendBlock runs only when the in-place attempt reports false, and it may change m_pData.
  // Pointers taken from the string earlier should not be kept across an append.
  if (!StringRep_TryAppendInPlace(RepOf(m_pData), RepOf(other.m_pData))) AppendBlock(m_pData, other.m_pData);
  return *this;
}

VEKUnicodeString& VEKUnicodeString::Append(const VEKUnicodeString& other) { return *this += other; }

VEKUnicodeString& VEKUnicodeString::operator+=(const VEKUnicodeChar& c) {
  if (m_pData == nullptr) return *this;
  const int units = c.ConvertToUCChar32() > 0xFFFF ? 2 : 1;
  // Added in 64 bits, so a length near INT_MAX cannot wrap. For length 5 and U+1F600 the new
  // length is 7; above INT_MAX the character is not appended.
  const int64_t n = int64_t(GetLengthInChar()) + units;
  if (n <= INT_MAX) Resize(static_cast<int>(n), c, 1);
  return *this;
}

VEKUnicodeString VEKUnicodeString::operator+(const VEKUnicodeString& other) const {
  VEKUnicodeString result(*this);
  result += other;
  return result;
}

// The text becomes a temporary string first, so null text adds nothing.
VEKUnicodeString VEKUnicodeString::operator+(const char* text) const {
  VEKUnicodeString result(*this);
  if (m_pData != nullptr) result += VEKUnicodeString(text);
  return result;
}

VEKUnicodeString operator+(const char* text, const VEKUnicodeString& s) {
  VEKUnicodeString result(text);
  result += s;
  return result;
}

// The index counts UTF-16 units, not characters, and narrow text is read through its UTF-16 view.
// For units 0061 D83D DE00, index 1 gives U+1F600 and index 2 starts on the pair's second half. An
// index at or past the end gives a default character.
VEKUnicodeChar VEKUnicodeString::operator[](size_t i) const {
  if (m_pData == nullptr) return VEKUnicodeChar();
  int length = 0;
  const unsigned short* units = StringRep_WideUnits(RepOf(m_pData), &length);
  if (i >= size_t(length)) return VEKUnicodeChar();
  const unsigned short* cursor = units + i;
  return VEKUnicodeChar::BuildFromUCChar32(vek::NextUtf16(cursor, units + length));
}

VEKUnicodeString::operator const char*() const { return ConvertToChar(); }

// The pointer belongs to the block, not to the caller, who must not free it or use it once the
// block is gone. A moved-from string gives "" here, but null from ConvertToUCChar.
const char* VEKUnicodeString::ConvertToChar() const {
  if (m_pData == nullptr) return "";
  int length = 0;
  return StringRep_NarrowUnits(RepOf(m_pData), &length);
}

VEKUnicodeString::operator const unsigned short*() const { return ConvertToUCChar(); }

const unsigned short* VEKUnicodeString::ConvertToUCChar() const {
  if (m_pData == nullptr) return nullptr;
  int length = 0;
  return StringRep_WideUnits(RepOf(m_pData), &length);
}

// The length comes from the narrow form, so on a UTF-16 string this call needs the conversion to
// narrow text, not just a stored number.
int VEKUnicodeString::GetLengthInByte() const {
  if (m_pData == nullptr) return 0;
  int length = 0;
  StringRep_NarrowUnits(RepOf(m_pData), &length);
  return length;
}

bool VEKUnicodeString::IsNull() const { return IsEmpty(); }

// Gives up this string's hold on the block before pointing at the empty one; other strings sharing
// the block keep it.
void VEKUnicodeString::Reset() {
  if (m_pData == nullptr) return;
  StringRep_Release(RepOf(m_pData));
  m_pData = EmptyChars();
}

unsigned int VEKUnicodeString::ComputeHashKey() const {
  return m_pData == nullptr ? 0 : StringRep_Hash(RepOf(m_pData));
}

// Returns -1 for a moved-from string, whatever sub is.
int VEKUnicodeString::FindPosition(const VEKUnicodeString& sub, int start) const {
  return m_pData == nullptr ? -1 : SearchSubString(sub, start, VEKSearchForward);
}

GUID& VEKUnicodeString::ClassId() {
  static GUID id;
  // The one static object is cleared on each call, so a value written through an earlier reference
  // is lost.
  std::memset(&id, 0, sizeof id);
  return id;
}

namespace QEL {

namespace {
// The one routine behind the six pairs: all three classes are one block pointer.
template <class D, class S>
void ShareAcross(D& destination, const S& source) {
  ShareInto(Access::LayoutSlot(destination), Access::LayoutData(source));
}
}  // namespace

// The destination comes first in these overloads. They go through the block pointer, so the text
// is not converted on the way.
void Copy(VEKString& d, const VEKUnicodeString& s) { ShareAcross(d, s); }
void Copy(VEKUnicodeString& d, const VEKString& s) { ShareAcross(d, s); }
void Copy(VEKSysTSUnicodeString& d, const VEKUnicodeString& s) { ShareAcross(d, s); }
void Copy(VEKUnicodeString& d, const VEKSysTSUnicodeString& s) { ShareAcross(d, s); }
void Copy(VEKString& d, const VEKSysTSUnicodeString& s) { ShareAcross(d, s); }
void Copy(VEKSysTSUnicodeString& d, const VEKString& s) { ShareAcross(d, s); }

namespace {
// Reports the encoding of the block's own characters; a second view built beside them does not
// change the answer. Null data gives QELStringMainRepNone.
QELStringMainRepEncoding EncodingOf(const char* data) {
  if (data == nullptr) return QELStringMainRepNone;
  return IsWide(RepOf(data)) ? QELStringMainRepUTF16 : QELStringMainRepNarrow;
}
}  // namespace

QELStringMainRepEncoding GetMainRepEncoding(const VEKUnicodeString& s) { return EncodingOf(Access::Data(s)); }
QELStringMainRepEncoding GetMainRepEncoding(const VEKString& s) { return EncodingOf(Access::LayoutData(s)); }

namespace internal {
bool IsSecondViewAvailable(const VEKUnicodeString& s) {
  const char* data = Access::Data(s);
  // Looks without building the view, unlike ConvertToChar. The pointer is atomic because another
  // holder of the block may add the view at any moment, so a false answer can soon be out of date.
  return data != nullptr && RepOf(data)->secondView.load(std::memory_order_acquire) != nullptr;
}
}  // namespace internal

}  // namespace QEL
