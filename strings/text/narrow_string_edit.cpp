// VEKString positional editing, sizing, stripping and line reading, all in bytes of the narrow
// form (every operation narrows the block first).
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>
#include <istream>
#include <utility>

#include <veksys/locks.h>
#include <veksys/narrowstring.h>

#include "strings/text/narrow_string.h"
#include "strings/block/string_access.h"
#include "strings/text/unicodestring_edit.h"

using namespace vek::strings;

namespace {

// Bytes [index, index + count) of slot's text replaced by the bytes of source, always in a new
// block; nothing when the text is empty or the range is bad.
void ReplaceBytes(char*& slot, int index, int count, char*& sourceSlot) {
  NarrowSlot(slot);
  Rep* source = NarrowSlot(sourceSlot);
  Rep* rep = RepOf(slot);  // narrowing the source may have been narrowing this very string
  const int length = rep->length;
  if (length == 0 || index < 0 || index > length || count < 0 || int64_t(index) + count > length) return;
  const int64_t wanted = int64_t(length) - count + source->length;
  Rep* fresh = wanted > INT_MAX ? EmptyRep() : StringRep_AllocNarrow(static_cast<int>(wanted));
  if (fresh != EmptyRep()) {
    char* out = NarrowChars(fresh);
    std::memcpy(out, NarrowChars(rep), size_t(index));
    std::memcpy(out + index, NarrowChars(source), size_t(source->length));
    std::memcpy(out + index + source->length, NarrowChars(rep) + index + count, size_t(length - index - count));
  }
  StringRep_Release(rep);
  SetRep(slot, fresh);
}

}  // namespace

bool VEKString::IsEmpty() const {
  if (m_pData == nullptr) m_pData = EmptyChars();
  return RepOf(m_pData) == EmptyRep() || NarrowSlot(m_pData)->length == 0;
}

VEKString VEKString::SubString(size_t start, size_t count) const {
  Rep* rep = NarrowSlot(m_pData);
  const size_t length = size_t(rep->length);
  if (length == 0 || count == 0 || start > length || count > length - start) return *this;
  VEKString piece;
  SetRep(piece.m_pData, StringRep_SetNarrow(EmptyRep(), NarrowChars(rep) + start, static_cast<int>(count)));
  return piece;
}

void VEKString::ReplaceSubString(int index, int count, const VEKString& s) {
  ReplaceBytes(m_pData, index, count, s.m_pData);
}

void VEKString::ReplaceSubString(int index, int count, const VEKString& s, int length) {
  VEKString piece(s);  // a moved-from s: the empty string, after the debug break of the copy
  piece.Resize(length, VEKChar(' '), 1);
  ReplaceBytes(m_pData, index, count, piece.m_pData);
}

int VEKString::ReplaceSubString(const VEKString& old, const VEKString& s) {
  const int position = FindPosition(old, 0);
  if (position < 0) return -1;
  ReplaceBytes(m_pData, position, old.Length(), s.m_pData);
  return position;
}

int VEKString::replace(const VEKString& old, const VEKString& s) { return ReplaceSubString(old, s); }
void VEKString::replace(int start, int count, const VEKString& s) { ReplaceSubString(start, count, s); }
void VEKString::Insert(int index, const VEKString& s) { ReplaceSubString(index, 0, s); }
void VEKString::insert(int index, const VEKString& s) { ReplaceSubString(index, 0, s); }
void VEKString::Remove(int index, int count) { ReplaceSubString(index, count, VEKString()); }
void VEKString::remove(int index, int count) { ReplaceSubString(index, count, VEKString()); }

void VEKString::Resize(int n, VEKChar fill, int truncate) {
  Rep* rep = NarrowSlot(m_pData);
  const int length = rep->length;
  if (n >= length) {
    Rep* fresh = StringRep_AllocNarrow(n);
    if (fresh != EmptyRep()) {
      std::memcpy(NarrowChars(fresh), NarrowChars(rep), size_t(length));
      std::memset(NarrowChars(fresh) + length, char(fill), size_t(n - length));
    }
    StringRep_Release(rep);
    SetRep(m_pData, fresh);
    return;
  }
  if (truncate == 0) return;
  rep = SetCapacityOfSlot(m_pData, n, false);
  if (rep != EmptyRep()) StringRep_FinishWrite(rep, n);
}

void VEKString::Resize(int n) { Resize(n, VEKChar(' '), 1); }
void VEKString::Resize(int n, VEKChar fill) { Resize(n, fill, 1); }
void VEKString::pad(int n, char c, int mode) { Resize(n, VEKChar(c), mode); }

VEKString VEKString::Strip(VEKStripMode mode, VEKChar c) const {
  Rep* rep = NarrowSlot(m_pData);
  VEKString result;
  if (rep->length == 0)
    result = *this;
  else
    SetRep(result.m_pData, StripNarrowBytes(rep, mode, static_cast<unsigned char>(char(c))));
  return result;
}

VEKString VEKString::Strip(VEKStripMode mode) const { return Strip(mode, VEKChar(' ')); }
VEKString VEKString::Strip() const { return Strip(VEKStripLeading, VEKChar(' ')); }
VEKString VEKString::strip(char c) const { return Strip(VEKStripLeading, VEKChar(c)); }

std::istream& VEKString::ReadLine(std::istream& is, int skipLeadingSpace) {
  VEKString line;
  try {
    if (skipLeadingSpace != 0) {
      int c;
      while ((c = is.get()) != std::char_traits<char>::eof() && std::isspace(c)) {
      }
      if (c != std::char_traits<char>::eof()) is.putback(char(c));
    }
    for (;;) {
      char chunk[80];
      chunk[0] = 0;
      is.get(chunk, sizeof chunk, '\n');
      if (is.fail()) is.clear();  // an empty chunk (an empty line) is no failure here
      const size_t n = std::strlen(chunk);
      if (n > 0 && NarrowTextAccepted(chunk)) AppendNarrowExact(line.m_pData, chunk, static_cast<int>(n));
      const int c = is.get();
      if (is.fail() || c == '\n') break;
      is.putback(char(c));
    }
  } catch (...) {
    // A stream that throws on failure ends the line; the text read so far is kept.
  }
  *this = std::move(line);
  return is;
}
