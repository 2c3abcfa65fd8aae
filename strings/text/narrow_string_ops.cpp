// VEKString comparisons, the XOR hash, the byte search, the appends and concatenations.
#include <climits>
#include <cstring>
#include <string_view>

#include <veksys/locks.h>
#include <veksys/narrowstring.h>

#include "platform/text/format.h"
#include "strings/text/narrow_string.h"
#include "strings/block/string_access.h"

using namespace vek::strings;

namespace {

// Compares, hashes, searches and joins strings as narrow bytes. NarrowSlot hands the methods a
// block whose bytes and length they read directly, and because it works on the handle itself,
// const methods and const operands may have their block narrowed too. Lower-case names forward to
// their counterparts, while the in-place appends end in AppendNarrowExact, apart from the shortcut
// for an empty receiver. Numbers become text first and then take the path of the C string append.
// The member concatenations copy the left operand and append to the copy.
int CompareBytesToNul(const char* a, const char* b) {
  const int c = std::strcmp(a, b);  // compares as unsigned char
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Setting bit 0x20 folds 'A' (0x41) onto 'a' (0x61), so one range test covers both cases. '@'
// becomes 0x60, just below the range, and bytes from 0x80 up stay above it.
bool IsAsciiLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// The view borrows the block's bytes, so it must not outlive the block. It spans the stored length
// and therefore includes embedded NULs.
std::string_view BytesOf(Rep* rep) { return {NarrowChars(rep), size_t(rep->length)}; }

}  // namespace

// The order is decided up to the first NUL, so bytes behind an embedded NUL do not count here,
// though they do in CompareByCase and the hash.
int VEKString::Compare(const VEKString& other) const {
  Rep* a = NarrowSlot(m_pData);
  Rep* b = NarrowSlot(other.m_pData);
  return CompareBytesToNul(NarrowChars(a), NarrowChars(b));
}

int VEKString::compare(const VEKString& other) const { return Compare(other); }

int VEKString::Compare(const char* text) const {
  return CompareBytesToNul(NarrowChars(NarrowSlot(m_pData)), text != nullptr ? text : "");
}

int VEKString::compare(const char* text) const { return Compare(text); }

// Not an ordering: 0 means different, 1 identical, 2 equal except for ASCII case. "Ab" against
// "aB" gives 2, "a1" against "a2" gives 0.
int VEKString::CompareByCase(const VEKString& other) const {
  const std::string_view a = BytesOf(NarrowSlot(m_pData));
  const std::string_view b = BytesOf(NarrowSlot(other.m_pData));
  if (a.size() != b.size()) return 0;
  int result = 1;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    // Both letter tests are needed: '@' (0x40) and '`' (0x60) also differ only in bit 0x20 but are
    // no case pair.
    if (!IsAsciiLetter(x) || !IsAsciiLetter(y) || (x | 0x20) != (y | 0x20)) return 0;
    result = 2;
  }
  return result;
}

int VEKString::equal(const VEKString& other) const { return CompareByCase(other); }

// Byte i is XORed in at bit 8 * (i % 4). For "abcde" the first four bytes give 0x64636261 and 'e'
// (0x65) turns that into 0x64636204. Swapping whole groups of four keeps the hash, and the empty
// string gives 0.
unsigned int VEKString::ComputeHashKey() const {
  const std::string_view bytes = BytesOf(NarrowSlot(m_pData));
  uint32_t hash = 0;
  // Leftover bytes go into the low bytes of the hash: the same as zero padding.
  for (size_t i = 0; i < bytes.size(); ++i)
    hash ^= uint32_t(static_cast<unsigned char>(bytes[i])) << (8 * (i % 4));
  return hash;
}

unsigned int VEKString::hash() const { return ComputeHashKey(); }

int VEKString::FindPosition(const VEKString& sub, int start) const {
  const std::string_view text = BytesOf(NarrowSlot(m_pData));
  const std::string_view needle = BytesOf(NarrowSlot(sub.m_pData));
  // start is checked against the size before being subtracted from it, so the unsigned difference
  // cannot wrap. An empty needle is found at start itself, even at the very end.
  if (start < 0 || size_t(start) > text.size() || needle.size() > text.size() - size_t(start)) return -1;
  const size_t p = text.find(needle, size_t(start));
  return p == std::string_view::npos ? -1 : static_cast<int>(p);
}

int VEKString::index(const VEKString& sub, int start) const { return FindPosition(sub, start); }

VEKString& VEKString::operator+=(const VEKString& other) {
  if (m_pData == nullptr) m_pData = EmptyChars();
  if (other.m_pData == nullptr) other.m_pData = EmptyChars();
  if (m_pData == EmptyChars()) {
    // Takes a share of other's block as it is, UTF-16 included: the next operation narrows it.
    ShareInto(m_pData, other.m_pData);
    return *this;
  }
  NarrowSlot(m_pData);
  Rep* source = NarrowSlot(other.m_pData);
  AppendNarrowExact(m_pData, NarrowChars(source), source->length);
  return *this;
}

VEKString& VEKString::Append(const VEKString& other) { return *this += other; }

VEKString& VEKString::operator+=(const VEKChar& c) {
  NarrowSlot(m_pData);
  const char byte = c;
  AppendNarrowExact(m_pData, &byte, 1);
  return *this;
}

VEKString& VEKString::operator+=(const char* text) {
  NarrowSlot(m_pData);
  if (text == nullptr || text[0] == 0 || !NarrowTextAccepted(text)) return *this;
  const size_t n = std::strlen(text);
  if (n > size_t(INT_MAX)) return *this;
  AppendNarrowExact(m_pData, text, static_cast<int>(n));
  return *this;
}

namespace {
// Numbers are formatted in the Windows dialect by the library's formatter, then appended as text.
template <typename T>
VEKString& AppendNumber(VEKString& s, const char* format, T value) {
  char text[32];
  vek::platform::Format(text, sizeof text, format, value);
  return s += static_cast<const char*>(text);
}
}  // namespace

VEKString& VEKString::operator+=(int value) { return AppendNumber(*this, "%d", value); }
VEKString& VEKString::operator+=(unsigned int value) { return AppendNumber(*this, "%u", value); }
VEKString& VEKString::operator+=(long value) { return AppendNumber(*this, "%ld", value); }
VEKString& VEKString::operator+=(unsigned long value) { return AppendNumber(*this, "%lu", value); }
VEKString& VEKString::operator+=(__int64 value) { return AppendNumber(*this, "%I64d", value); }
VEKString& VEKString::operator+=(ULONGLONG value) { return AppendNumber(*this, "%I64u", value); }

VEKString VEKString::operator+(const VEKString& other) const {
  VEKString result(*this);
  result += other;
  return result;
}

VEKString VEKString::operator+(const char* text) const {
  VEKString result(*this);
  result += text;
  return result;
}

VEKString operator+(const char* text, const VEKString& s) {
  if (text == nullptr || text[0] == 0 || !NarrowTextAccepted(text)) return s;
  Rep* right = NarrowSlot(QELStringRepAccess::LayoutSlot(const_cast<VEKString&>(s)));
  const size_t n = std::strlen(text);
  VEKString result;
  // Written as a subtraction so that the test cannot overflow; a sum beyond INT_MAX yields the
  // empty string.
  if (n > size_t(INT_MAX) - size_t(right->length)) return result;
  Rep* rep = StringRep_AllocNarrow(static_cast<int>(n) + right->length);
  // The static empty block is shared and must not be written to; if it comes back, the result is
  // simply empty.
  if (rep != EmptyRep()) {
    std::memcpy(NarrowChars(rep), text, n);
    std::memcpy(NarrowChars(rep) + n, NarrowChars(right), size_t(right->length));
  }
  SetRep(QELStringRepAccess::LayoutSlot(result), rep);
  return result;
}
