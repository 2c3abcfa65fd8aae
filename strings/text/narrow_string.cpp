// VEKString core: construction, assignment, the narrow character accessors and lengths.
#include <climits>
#include <cstring>
#include <ostream>
#include <utility>

#include <veksys/locks.h>
#include <veksys/narrowstring.h>

#include "strings/text/narrow_string.h"
#include "strings/block/string_access.h"

using namespace vek::strings;

namespace vek::strings {

Rep* NarrowBlockOf(const char* text) {
  const size_t n = std::strlen(text);
  if (n == 0 || n > size_t(INT_MAX)) return EmptyRep();
  return StringRep_SetNarrow(EmptyRep(), text, static_cast<int>(n));
}

}  // namespace vek::strings

namespace {

// A new narrow block of count copies of the n bytes at bytes.
Rep* RepeatedNarrow(const char* bytes, int n, size_t count) {
  if (n < 1 || count == 0 || count > size_t(INT_MAX) / size_t(n)) return EmptyRep();
  Rep* rep = StringRep_AllocNarrow(static_cast<int>(size_t(n) * count));
  if (rep == EmptyRep()) return rep;
  char* out = NarrowChars(rep);
  for (size_t i = 0; i < count; ++i, out += n) std::memcpy(out, bytes, size_t(n));
  return rep;
}

// A private block of length 0: CastToCharPtr never hands out the static empty block, which a
// caller could otherwise write through for every string in the process.
char* PrivateEmptyChars(char*& slot) {
  Rep* rep = StringRep_AllocNarrow(1);
  if (rep == EmptyRep()) {
    thread_local char scratch[1];
    scratch[0] = 0;
    return scratch;
  }
  rep->length = 0;
  NarrowChars(rep)[0] = 0;
  StringRep_Release(RepOf(slot));
  SetRep(slot, rep);
  return NarrowChars(rep);
}

}  // namespace

std::ostream& operator<<(std::ostream& stream, const VEKChar& c) { return stream << char(c); }

VEKString::VEKString() : m_pData(EmptyChars()) {}

VEKString::VEKString(const VEKString& other) : m_pData(other.m_pData) {
  if (m_pData == nullptr) {
    QELDebugBreak(1);
    m_pData = EmptyChars();
    return;
  }
  StringRep_AddRef(RepOf(m_pData));
}

VEKString::VEKString(const char* text) : m_pData(EmptyChars()) {
  if (text == nullptr || text[0] == 0 || !NarrowTextAccepted(text)) return;
  SetRep(m_pData, NarrowBlockOf(text));
}

VEKString::VEKString(char* text) : VEKString(static_cast<const char*>(text)) {}

VEKString::VEKString(const VEKString& s, size_t count) : m_pData(EmptyChars()) {
  if (count == 0) return;
  Rep* source = NarrowSlot(s.m_pData);
  if (count == 1) {
    StringRep_AddRef(source);
    SetRep(m_pData, source);
    return;
  }
  SetRep(m_pData, RepeatedNarrow(NarrowChars(source), source->length, count));
}

VEKString::VEKString(VEKChar c, size_t count) : m_pData(EmptyChars()) {
  const char byte = c;
  SetRep(m_pData, RepeatedNarrow(&byte, 1, count));
}

VEKString::~VEKString() {
  if (m_pData != nullptr) StringRep_Release(RepOf(m_pData));
  m_pData = nullptr;
}

VEKString& VEKString::operator=(const VEKString& other) {
  ShareInto(m_pData, other.m_pData);
  return *this;
}

VEKString& VEKString::operator=(VEKString&& other) noexcept {
  std::swap(m_pData, other.m_pData);
  return *this;
}

VEKString& VEKString::operator=(const char* text) {
  if (m_pData == nullptr) {
    QELDebugBreak(1);
    m_pData = EmptyChars();
  }
  Rep* old = RepOf(m_pData);
  // The new block is made before the old one goes: text may point into it.
  Rep* fresh = EmptyRep();
  if (text != nullptr && text[0] != 0 && NarrowTextAccepted(text)) fresh = NarrowBlockOf(text);
  SetRep(m_pData, fresh);
  StringRep_Release(old);
  return *this;
}

VEKString::operator const char*() const { return NarrowChars(NarrowSlot(m_pData)); }
const char* VEKString::ConvertToChar() const { return NarrowChars(NarrowSlot(m_pData)); }

char* VEKString::CastToCharPtr() {
  Rep* rep = NarrowSlot(m_pData);
  if (rep != EmptyRep() && rep->refCount.load(std::memory_order_acquire) > 1) {
    *this = NarrowChars(rep);
    rep = RepOf(m_pData);
  }
  if (rep == EmptyRep()) return PrivateEmptyChars(m_pData);
  // The caller may write the characters: the view and the cached hash must not outlive them.
  StringRep_PrepareWrite(rep);
  StringRep_SetHashDirty(rep);
  return NarrowChars(rep);
}

char* VEKString::getMBCSString() { return CastToCharPtr(); }
char* VEKString::getUnicodeString() { return CastToCharPtr(); }

int VEKString::Length() const { return NarrowSlot(m_pData)->length; }
int VEKString::length() const { return Length(); }
int VEKString::GetLengthInByte() const { return Length(); }
int VEKString::GetLengthInChar() const { return Length(); }
bool VEKString::IsNull() const { return IsEmpty(); }

VEKChar VEKString::operator[](int i) const {
  Rep* rep = NarrowSlot(m_pData);
  if (i < 0 || i >= rep->length) return VEKChar();
  return VEKChar(NarrowChars(rep)[i]);
}

GUID& VEKString::ClassId() {
  static GUID id;
  std::memset(&id, 0, sizeof id);
  return id;
}

std::ostream& operator<<(std::ostream& stream, const VEKString& s) { return stream << s.ConvertToChar(); }

HRESULT VEKSysUTF8Str(VEKString* s, char* text) {
  if (s == nullptr || text == nullptr) return S_OK;
  char*& slot = QELStringRepAccess::LayoutSlot(*s);
  if (slot == nullptr)
    QELDebugBreak(1);
  else
    StringRep_Release(RepOf(slot));
  slot = EmptyChars();
  if (text[0] == 0) return E_FAIL;
  // Stored as given, without the content check: UTF-8 text stays UTF-8.
  SetRep(slot, NarrowBlockOf(text));
  return S_OK;
}
