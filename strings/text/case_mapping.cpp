// Whole-string case mapping of UTF-16 and narrow blocks, behind ToLower and ToUpper of the three
// string classes. Both scan first and touch the block only when a character changes.
#include <cstring>
#include <string>

#include <veksys/narrowstring.h>
#include <veksys/unicodechar.h>
#include <veksys/unicodestring.h>

#include "strings/text/narrow_string.h"
#include "strings/block/string_access.h"

using namespace vek::strings;

namespace {

uint32_t MapCodePoint(uint32_t v, bool upper) {
  if (v < 0x80) {
    if (upper) return v >= 'a' && v <= 'z' ? v - 0x20 : v;
    return v >= 'A' && v <= 'Z' ? v + 0x20 : v;
  }
  VEKUnicodeChar c = VEKUnicodeChar::BuildFromUCChar32(v);
  if (upper)
    c.ToUpper();
  else
    c.ToLower();
  return c.ConvertToUCChar32();
}

// The character at units[i] of n: a high surrogate followed by any unit is combined with it
// (unchecked); the last unit and every other unit stand for themselves.
uint32_t ReadWide(const unsigned short* units, int i, int n, int* taken) {
  const uint32_t u = units[i];
  if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
    *taken = 2;
    return (u << 10) + units[i + 1] - 0x35FDC00u;
  }
  *taken = 1;
  return u;
}

void MapWideBlock(char*& slot, bool upper) {
  Rep* rep = RepOf(slot);
  const int n = rep->length;
  const unsigned short* units = WideChars(rep);
  int start = 0;
  for (int taken = 1; start < n; start += taken) {
    const uint32_t v = ReadWide(units, start, n, &taken);
    if (MapCodePoint(v, upper) != v) break;
  }
  if (start == n) return;  // nothing changes: the block stays as it is, shared or not
  rep = StringRep_MakeWritable(rep, n, true);
  SetRep(slot, rep);
  if (rep == EmptyRep()) return;
  unsigned short* out = WideChars(rep);
  for (int i = start, taken = 1; i < n; i += taken) {
    const uint32_t v = ReadWide(out, i, n, &taken);
    const uint32_t mapped = MapCodePoint(v, upper);
    if (mapped == v) continue;
    // A mapping that needs another number of units leaves the character as it was.
    if ((mapped > 0xFFFF ? 2 : 1) != taken) continue;
    if (taken == 1) {
      out[i] = static_cast<unsigned short>(mapped);
    } else {
      out[i] = static_cast<unsigned short>(0xD7C0 + (mapped >> 10));
      out[i + 1] = static_cast<unsigned short>(0xDC00 + (mapped & 0x3FF));
    }
  }
  StringRep_FinishWrite(rep, n);
}

// One narrow character at p (before end): its code point, bytes taken and mapped narrow form.
struct NarrowChar {
  uint32_t codePoint;
  uint32_t mapped;
  int taken;
  char form[8];
  int formLength;
};

NarrowChar ReadNarrow(const char* p, const char* end, bool upper) {
  NarrowChar c{};
  const auto byte = static_cast<unsigned char>(*p);
  if (byte < 0x80) {
    c.codePoint = byte;
    c.mapped = MapCodePoint(byte, upper);
    c.taken = 1;
    c.form[0] = static_cast<char>(c.mapped);
    c.formLength = 1;
    return c;
  }
  VEKUnicodeChar decoded;
  // Bounded by the block's end, so an embedded NUL or a cut character is never read past.
  decoded.BuildFromChar(p, size_t(end - p));
  const size_t own = std::strlen(decoded.ConvertToChar());
  c.taken = static_cast<int>(own < 1 ? 1 : own > size_t(end - p) ? size_t(end - p) : own);
  c.codePoint = decoded.ConvertToUCChar32();
  c.mapped = MapCodePoint(c.codePoint, upper);
  if (c.mapped != c.codePoint) {
    const VEKUnicodeChar mapped = VEKUnicodeChar::BuildFromUCChar32(c.mapped);
    const char* form = mapped.ConvertToChar();
    c.formLength = static_cast<int>(strnlen(form, sizeof c.form - 1));
    std::memcpy(c.form, form, size_t(c.formLength));
  }
  return c;
}

// The mapped bytes of own[start, n). Characters whose mapping keeps the code point keep their
// bytes too: an undecodable byte reads as '?' and must not be replaced by it.
void MapNarrowTail(const char* own, int start, int n, bool upper, std::string& result, bool& sameLength) {
  for (int i = start; i < n;) {
    const NarrowChar c = ReadNarrow(own + i, own + n, upper);
    if (c.mapped == c.codePoint) {
      result.append(own + i, size_t(c.taken));
    } else {
      result.append(c.form, size_t(c.formLength));
      sameLength = sameLength && c.formLength == c.taken;
    }
    i += c.taken;
  }
}

void MapNarrowBlock(char*& slot, bool upper) {
  Rep* rep = RepOf(slot);
  const int n = rep->length;
  const char* text = NarrowChars(rep);
  int start = 0;
  while (start < n) {
    const NarrowChar c = ReadNarrow(text + start, text + n, upper);
    if (c.mapped != c.codePoint) break;
    start += c.taken;
  }
  if (start >= n) return;  // nothing changes: the block stays as it is, shared or not
  rep = StringRep_MakeWritable(rep, n, false);
  SetRep(slot, rep);
  if (rep == EmptyRep()) return;
  char* own = NarrowChars(rep);
  std::string result;
  bool sameLength = true;
  try {
    MapNarrowTail(own, start, n, upper, result, sameLength);
  } catch (...) {
    // No memory for the mapped text: the string becomes empty, as after any allocation failure.
    StringRep_Release(rep);
    slot = EmptyChars();
    return;
  }
  const int64_t total = int64_t(start) + int64_t(result.size());
  if (sameLength && total == n) {
    std::memcpy(own + start, result.data(), result.size());
    StringRep_FinishWrite(rep, n);
    return;
  }
  // The byte count changed: the text continues in a new block of exactly the result's size.
  Rep* fresh = total > INT32_MAX ? EmptyRep() : StringRep_AllocNarrow(static_cast<int>(total));
  if (fresh != EmptyRep()) {
    std::memcpy(NarrowChars(fresh), own, size_t(start));
    std::memcpy(NarrowChars(fresh) + start, result.data(), result.size());
  }
  StringRep_Release(rep);
  SetRep(slot, fresh);
}

void MapSlot(char*& slot, bool upper) {
  if (slot == nullptr || slot == EmptyChars()) return;
  if (IsWide(RepOf(slot)))
    MapWideBlock(slot, upper);
  else
    MapNarrowBlock(slot, upper);
}

}  // namespace

void VEKUnicodeString::ToLower() { MapSlot(m_pData, false); }
void VEKUnicodeString::ToUpper() { MapSlot(m_pData, true); }

void VEKString::ToLower() {
  NarrowSlot(m_pData);
  MapSlot(m_pData, false);
}

void VEKString::ToUpper() {
  NarrowSlot(m_pData);
  MapSlot(m_pData, true);
}

void VEKString::toLower() { ToLower(); }
void VEKString::toUpper() { ToUpper(); }
