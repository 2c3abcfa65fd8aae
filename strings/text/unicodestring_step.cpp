// VEKUnicodeString in the string forms of the STEP exchange format (ISO 10303-21), and lines read
// from an input stream.
#include <veksys/unicodestring.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <istream>
#include <new>
#include <string>

#include "platform/text/format.h"
#include "strings/block/string_access.h"
#include "strings/text/tsunicodestring_shared.h"

using namespace vek::strings;

namespace {

constexpr char kEscape16[] = "\\X2\\";
constexpr char kEscape32[] = "\\X4\\";
constexpr size_t kEscapeLength = 4;

void ReportDataLoss(const char* text, unsigned int value) {
  std::fputs("Message from  VEKUnicodeString::BuildFromSTEP\n", stderr);
  std::fputs("Conversion from a 4 bytes Unicode character to a 2 bytes unicode character\n", stderr);
  std::fputs("with data loss\n", stderr);
  // The whole text goes out as it is, however long.
  std::fputs("Express String : ", stderr);
  std::fputs(text, stderr);
  std::fputs("\n", stderr);
  char line[40];
  vek::platform::Format(line, sizeof line, "Unicode value  : %x", value);
  std::fputs(line, stderr);
  std::fflush(stderr);
}

// The slot receives n UTF-16 units, unit i being unitAt(i). 0 when built; -1 when a unit fails
// (unitAt gives a negative value) or memory is short, and the string becomes an empty UTF-16
// string.
template <class UnitAt>
int BuildUnits(char*& slot, size_t n, UnitAt unitAt) {
  std::u16string units;
  try {
    units.resize(n);
  } catch (const std::bad_alloc&) {
    SetWideUnits(slot, nullptr, 0);
    return -1;
  }
  for (size_t i = 0; i < n; ++i) {
    const long value = unitAt(i);
    if (value < 0) {
      SetWideUnits(slot, nullptr, 0);
      return -1;
    }
    units[i] = static_cast<char16_t>(value);
  }
  SetWideUnits(slot, reinterpret_cast<const unsigned short*>(units.data()), static_cast<int>(n));
  return n > 0 && RepOf(slot) == EmptyRep() ? -1 : 0;
}

// The groups of width hexadecimal digits after the escape, each one unit; a trailing partial
// group is ignored. 0 when all convert; -1 when there is no whole group (unchanged) or a group
// fails (the string becomes an empty UTF-16 string).
int DecodeGroups(char*& slot, const char* text, size_t length, size_t width) {
  const char* digits = text + kEscapeLength;
  const size_t groups = (length - kEscapeLength) / width;
  if (groups == 0) return -1;
  return BuildUnits(slot, groups, [&](size_t g) -> long {
    // sscanf must not read on into the next group: each gets a terminated copy.
    char group[9] = {};
    std::memcpy(group, digits + g * width, width);
    if (width == 4) {
      unsigned short unit = 0;
      return vek::platform::Scan(group, "%hx", &unit) == 1 ? long(unit) : -1;
    }
    unsigned int value = 0;
    if (vek::platform::Scan(group, "%x", &value) != 1) return -1;
    if (value > 0xFFFF) ReportDataLoss(text, value);
    return long(value & 0xFFFF);
  });
}

}  // namespace

int VEKUnicodeString::BuildFromSTEP(const char* text) {
  if (m_pData == nullptr) return -1;
  if (text == nullptr) {
    Reset();
    return -1;
  }
  const size_t length = std::strlen(text);
  if (length > size_t(INT_MAX)) return -1;
  if (length >= 2 && text[0] == '"' && text[length - 1] == '"') {
    // Each byte between the quotes is the unit of its value.
    return BuildUnits(m_pData, length - 2, [&](size_t i) -> long { return static_cast<unsigned char>(text[i + 1]); });
  }
  if (std::strncmp(text, kEscape16, kEscapeLength) == 0) return DecodeGroups(m_pData, text, length, 4);
  if (std::strncmp(text, kEscape32, kEscapeLength) == 0) return DecodeGroups(m_pData, text, length, 8);
  return -1;
}

void VEKUnicodeString::ConvertToSTEP(char* out) const {
  if (out == nullptr || m_pData == nullptr) return;
  int length = 0;
  const unsigned short* units = StringRep_WideUnits(RepOf(m_pData), &length);
  unsigned int all = 0;
  for (int i = 0; i < length; ++i) all |= units[i];
  if (all < 256) {
    *out++ = '"';
    for (int i = 0; i < length; ++i) *out++ = static_cast<char>(units[i]);
    *out++ = '"';
    *out = 0;
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::memcpy(out, kEscape16, kEscapeLength);
  out += kEscapeLength;
  for (int i = 0; i < length; ++i) {
    const unsigned int u = units[i];
    *out++ = kHex[(u >> 12) & 0xF];
    *out++ = kHex[(u >> 8) & 0xF];
    *out++ = kHex[(u >> 4) & 0xF];
    *out++ = kHex[u & 0xF];
  }
  *out = 0;
}

std::istream& VEKUnicodeString::BuildFromStream(std::istream& in, int skipLeadingSpace) {
  // A moved-from string reads the line all the same and keeps nothing.
  bool stored = m_pData != nullptr;
  Reset();
  if (skipLeadingSpace != 0) {
    int c;
    while ((c = in.get()) != std::char_traits<char>::eof() && std::isspace(static_cast<unsigned char>(c))) {
    }
    if (c != std::char_traits<char>::eof()) in.putback(static_cast<char>(c));
  }
  std::string line;
  for (;;) {
    char chunk[80];
    in.get(chunk, sizeof chunk, '\n');
    const std::streamsize got = in.gcount();
    // An empty chunk before a line feed sets failbit; only the end of the input may stop here.
    if (got == 0 && !in.eof()) in.clear();
    // A line beyond what a block can count, or beyond memory, is still consumed, not stored.
    if (stored && line.size() + size_t(got) <= size_t(INT_MAX)) {
      try {
        line.append(chunk, size_t(got));
      } catch (const std::bad_alloc&) {
        stored = false;
      }
    } else {
      stored = false;
    }
    const int next = in.get();
    if (in.fail() || in.bad() || next == '\n') break;
    in.putback(static_cast<char>(next));
  }
  if (stored && !line.empty()) SetRep(m_pData, StringRep_SetNarrow(RepOf(m_pData), line.data(), int(line.size())));
  return in;
}
