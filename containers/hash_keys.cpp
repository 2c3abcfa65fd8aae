// The byte hash of the string-keyed maps, read from the string's own block where it can be.
#include <veksys/hashmaps.h>

#include "strings/block/string_access.h"

namespace {

using namespace vek::strings;

// The fold of the bytes b0..bn-1: h = h * 131 + b, each byte sign-widened. Four bytes a step:
// h * 131^4 + b0 * 131^3 + b1 * 131^2 + b2 * 131 + b3 is the same sum with one multiply of h.
unsigned int FoldBytes(const char* bytes, unsigned int size) {
  const auto b = [bytes](unsigned int i) { return static_cast<unsigned int>(static_cast<signed char>(bytes[i])); };
  unsigned int h = 0;
  unsigned int i = 0;
  for (; i + 4 <= size; i += 4)
    h = h * (131u * 131u * 131u * 131u) + (b(i) * (131u * 131u * 131u) + b(i + 1) * (131u * 131u) + b(i + 2) * 131u + b(i + 3));
  for (; i < size; ++i) h = h * 131u + b(i);
  return h;
}

// A narrow text of ASCII characters 1 to 127 has the same bytes as unit values in every code
// page, so its UTF-16 bytes are c, 0 for each character c: the fold without the UTF-16 view (a
// second block, a dependent read of cold memory in a rehash). False, and h untouched, for any
// other byte, which the view then converts.
bool FoldAsciiAsUnits(const unsigned char* text, int n, unsigned int& h) {
  unsigned int sum = 0;
  unsigned int outside = 0;
  int i = 0;
  for (; i + 2 <= n; i += 2) {
    const unsigned int c0 = text[i];
    const unsigned int c1 = text[i + 1];
    outside |= static_cast<unsigned int>(c0 - 1u >= 0x7Fu) | static_cast<unsigned int>(c1 - 1u >= 0x7Fu);
    // Bytes c0, 0, c1, 0.
    sum = sum * (131u * 131u * 131u * 131u) + (c0 * (131u * 131u * 131u) + c1 * 131u);
  }
  if (i < n) {
    const unsigned int c = text[i];
    outside |= static_cast<unsigned int>(c - 1u >= 0x7Fu);
    sum = sum * (131u * 131u) + c * 131u;
  }
  if (outside != 0) return false;
  h = sum;
  return true;
}

}  // namespace

namespace vek {

unsigned int ByteHash::Of(const VEKSysTSUnicodeString& key) {
  const char* data = QELStringRepAccess::LayoutData(key);
  if (data == nullptr) return 0;
  Rep* rep = RepOf(data);
  if (!IsWide(rep)) {
    unsigned int h = 0;
    if (FoldAsciiAsUnits(reinterpret_cast<const unsigned char*>(NarrowChars(rep)), rep->length, h))
      return h & 0x7FFFFFFFu;
  }
  int length = 0;
  const unsigned short* units = StringRep_WideUnits(rep, &length);
  return FoldBytes(reinterpret_cast<const char*>(units), 2u * static_cast<unsigned int>(length)) & 0x7FFFFFFFu;
}

void ByteHash::Prefetch(const VEKSysTSUnicodeString& key) {
  const char* data = QELStringRepAccess::LayoutData(key);
  if (data == nullptr) return;
  __builtin_prefetch(RepOf(data));
  __builtin_prefetch(data + 16);
}

}  // namespace vek
