// VEKSysTSUnicodeString's multi-argument and range appends, which keep the receiver's main
// representation, and its number conversions through the library's formatter.
#include <algorithm>
#include <climits>
#include <cstring>

#include <veksys/tsunicodestring.h>

#include "platform/text/format.h"
#include "strings/block/string_access.h"
#include "strings/text/tsunicodestring_shared.h"

using namespace vek::strings;

namespace {

// The units of a block in the given representation (a view when it has the other one).
const char* UnitsIn(Rep* rep, bool wide, int* length) {
  if (wide) return reinterpret_cast<const char*>(StringRep_WideUnits(rep, length));
  return StringRep_NarrowUnits(rep, length);
}

struct Piece {
  const char* units;
  int length;
  int selfOffset;  // >= 0: the receiver's own units from there, read after the block is writable
};

// Appends the pieces behind the receiver's text in its representation.
void AppendPieces(char*& slot, Piece* pieces, int count) {
  Rep* rep = RepOf(slot);
  const bool wide = IsWide(rep);
  const int length = rep->length;
  int64_t total = length;
  for (int i = 0; i < count; ++i) total += pieces[i].length;
  if (total <= length) return;
  if (total > INT_MAX) return;
  rep = StringRep_MakeWritable(rep, static_cast<int>(total), wide);
  SetRep(slot, rep);
  if (rep == EmptyRep()) return;
  const size_t width = wide ? 2 : 1;
  char* out = CharsOf(rep);
  size_t at = size_t(length) * width;
  for (int i = 0; i < count; ++i) {
    const size_t bytes = size_t(pieces[i].length) * width;
    // The receiver's own text (its first length units) is never overwritten; the old block may
    // be gone, so it is read from the writable one.
    const char* from = pieces[i].selfOffset >= 0 ? out + size_t(pieces[i].selfOffset) * width : pieces[i].units;
    std::memcpy(out + at, from, bytes);
    at += bytes;
  }
  StringRep_FinishWrite(rep, static_cast<int>(total));
}

Piece PieceOf(const char* receiver, const char* data, bool wide, int start = 0, int end = -1) {
  if (data == nullptr) return Piece{nullptr, 0, -1};
  int length = 0;
  const char* units = UnitsIn(RepOf(data), wide, &length);
  if (end < 0) end = length;
  const size_t width = wide ? 2 : 1;
  return Piece{units + size_t(start) * width, end - start, data == receiver ? start : -1};
}

}  // namespace

VEKSysTSUnicodeString& VEKSysTSUnicodeString::Append(const VEKSysTSUnicodeString& a,
                                                     const VEKSysTSUnicodeString& b) {
  if (m_pData == nullptr) return *this;
  const bool wide = IsWide(RepOf(m_pData));
  Piece pieces[2] = {PieceOf(m_pData, a.m_pData, wide), PieceOf(m_pData, b.m_pData, wide)};
  AppendPieces(m_pData, pieces, 2);
  return *this;
}

VEKSysTSUnicodeString& VEKSysTSUnicodeString::Append(const VEKSysTSUnicodeString& a, const VEKSysTSUnicodeString& b,
                                                     const VEKSysTSUnicodeString& c) {
  if (m_pData == nullptr) return *this;
  const bool wide = IsWide(RepOf(m_pData));
  Piece pieces[3] = {PieceOf(m_pData, a.m_pData, wide), PieceOf(m_pData, b.m_pData, wide),
                     PieceOf(m_pData, c.m_pData, wide)};
  AppendPieces(m_pData, pieces, 3);
  return *this;
}

VEKSysTSUnicodeString& VEKSysTSUnicodeString::Append(const VEKSysTSUnicodeString& s, int start, int end) {
  if (m_pData == nullptr) return *this;
  if (m_pData == EmptyChars()) {
    // An empty receiver takes the UTF-16 units of s, whatever s's representation.
    *this = VEKSysTSUnicodeString(s, start, end);
    return *this;
  }
  if (s.m_pData == nullptr || start < 0 || start >= end) return *this;
  const bool wide = IsWide(RepOf(m_pData));
  int length = 0;
  UnitsIn(RepOf(s.m_pData), wide, &length);
  if (end > length) return *this;
  Piece piece = PieceOf(m_pData, s.m_pData, wide, start, end);
  AppendPieces(m_pData, &piece, 1);
  return *this;
}

namespace {
// A single number in at most 47 characters: longer output is cut at the buffer, never written
// past it.
constexpr size_t kNumberBuffer = 48;
}  // namespace

HRESULT VEKSysTSUnicodeString::BuildFromNum(int value, const char* format) {
  if (m_pData == nullptr) return S_OK;
  char text[kNumberBuffer];
  const int n = vek::platform::Format(text, sizeof text, format, value);
  if (n < 1) return E_FAIL;
  const int kept = std::min(n, static_cast<int>(kNumberBuffer) - 1);
  SetRep(m_pData, StringRep_SetNarrow(RepOf(m_pData), text, kept));
  return S_OK;
}

HRESULT VEKSysTSUnicodeString::ConvertToNum(int& value, const char* format) const {
  return AsUnicode(*this).ConvertToNum(&value, format) < 1 ? E_FAIL : S_OK;
}
