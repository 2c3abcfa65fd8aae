// QELSysRegKey: registry access for client programs, every failure folded into E_FAIL.
#include <veksys/encodingviews.h>
#include <veksys/registry.h>
#include <veksys/trace.h>

#include <string>
#include <string_view>
#include <utility>

#include "platform/registry/registry_store.h"

namespace {

// In UTF-16 units, with room for the NUL included.
constexpr DWORD kEnumNameUnits = 512;

// The UTF-16 form of a string as the store takes it.
class Units {
 public:
  explicit Units(const VEKUnicodeString& s) : m_view(s) {}
  const char16_t* Get() { return reinterpret_cast<const char16_t*>(m_view.Get()); }
  DWORD Length() { return m_view.GetLength(); }

 private:
  LazyUCCharView m_view;
};

HRESULT Fold(LONG result) { return result == ERROR_SUCCESS ? S_OK : E_FAIL; }

// Reads a value of one of the accepted types and exactly size bytes into out.
HRESULT QueryFixed(HKEY key, const VEKUnicodeString& name, DWORD typeA, DWORD typeB, DWORD size, void* out) {
  Units n(name);
  DWORD type = REG_NONE;
  DWORD stored = 0;
  // A null buffer asks for type and size alone, so nothing is written to out before both are
  // checked.
  if (vek::platform::RegQueryValueExW(key, n.Get(), nullptr, &type, nullptr, &stored) != ERROR_SUCCESS) return E_FAIL;
  if ((type != typeA && type != typeB) || stored != size) return E_FAIL;
  // stored equals size here and acts as the capacity of out: a value that has grown since the
  // first call fails with ERROR_MORE_DATA instead of writing past the end.
  return Fold(vek::platform::RegQueryValueExW(key, n.Get(), nullptr, &type, static_cast<BYTE*>(out), &stored));
}

// Reads a value of type into units: its data, NUL-terminated after the data. An empty value
// gives no units and S_OK.
HRESULT QueryText(HKEY key, const VEKUnicodeString& name, DWORD wanted, std::u16string& units) {
  // Works in two calls, size first and then data, and the value may change between them. On E_FAIL
  // units may be partly filled, so callers discard it.
  Units n(name);
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (vek::platform::RegQueryValueExW(key, n.Get(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return E_FAIL;
  if (type != wanted) return E_FAIL;
  units.clear();
  if (size == 0) return S_OK;
  // Rounded up: an odd size ends in half a unit, and the NUL must come after it.
  units.assign((size + 1) / 2 + 1, u'\0');
  if (vek::platform::RegQueryValueExW(key, n.Get(), nullptr, &type, reinterpret_cast<BYTE*>(units.data()), &size) !=
          ERROR_SUCCESS ||
      type != wanted)
    return E_FAIL;
  // The second read may have returned less, so the length is computed again from its size. 5 bytes
  // give (5 + 1) / 2 + 1 = 4 units, three for the data and one for the NUL; 6 bytes also give 4.
  units.resize((size + 1) / 2 + 1);
  units.back() = u'\0';
  return S_OK;
}

// size is in bytes, not in UTF-16 units.
HRESULT SetValue(HKEY key, const VEKUnicodeString& name, DWORD type, const void* data, size_t size) {
  Units n(name);
  return Fold(vek::platform::RegSetValueExW(key, n.Get(), 0, type, static_cast<const BYTE*>(data),
                                            static_cast<DWORD>(size)));
}

VEKUnicodeString FromUnits(const char16_t* units, size_t n) {
  VEKUnicodeString s;
  s.BuildFromWChar(units, n);
  return s;
}

// Index 0 upward, each name in a buffer of 512 units, until ERROR_NO_MORE_ITEMS (S_OK).
template <class Next>
HRESULT Enumerate(std::vector<VEKUnicodeString>& names, Next next) {
  // Names are appended, so what the vector held before stays, and after a failure it also keeps
  // the names read so far.
  for (DWORD index = 0;; ++index) {
    char16_t name[kEnumNameUnits];
    // Set again for each name: the call takes the capacity with the NUL and returns the length
    // without it.
    DWORD size = kEnumNameUnits;
    const LONG r = next(index, name, &size);
    if (r == ERROR_NO_MORE_ITEMS) return S_OK;
    // This includes ERROR_MORE_DATA: a name too long for the buffer ends the enumeration.
    if (r != ERROR_SUCCESS) return E_FAIL;
    names.push_back(FromUnits(name, size));
  }
}

}  // namespace

QELSysRegKey::QELSysRegKey() { QELSysTraceCreate__(&m_trace, "QELSYSREGKEY"); }

// Both handles leave the source, so its destructor cannot close the key that now belongs here.
QELSysRegKey::QELSysRegKey(QELSysRegKey&& other) noexcept : m_key(other.m_key), m_trace(other.m_trace) {
  other.m_key = nullptr;
  other.m_trace = nullptr;
}

// The key held so far passes to other and stays open until other closes it.
QELSysRegKey& QELSysRegKey::operator=(QELSysRegKey&& other) noexcept {
  std::swap(m_key, other.m_key);
  std::swap(m_trace, other.m_trace);
  return *this;
}

QELSysRegKey::~QELSysRegKey() {
  if (m_key != nullptr) vek::platform::RegCloseKey(m_key);
  QELSysTraceDestroy__(&m_trace);
}

// The new key is opened before the old one is given up, so on E_FAIL the object still holds its
// previous key. This also lets an object step down the tree by passing itself as the parent.
HRESULT QELSysRegKey::Replace(HKEY parent, const VEKUnicodeString& name, REGSAM access, bool create) {
  Units n(name);
  HKEY key = nullptr;
  const LONG r = create ? vek::platform::RegCreateKeyExW(parent, n.Get(), 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                                         nullptr, &key, nullptr)
                        : vek::platform::RegOpenKeyExW(parent, n.Get(), 0, access, &key);
  if (r != ERROR_SUCCESS) return E_FAIL;
  // Closed only now: parent may be the key this object holds.
  if (m_key != nullptr) vek::platform::RegCloseKey(m_key);
  m_key = key;
  return S_OK;
}

HRESULT QELSysRegKey::OpenKey(HKEY parent, const VEKUnicodeString& name, REGSAM access) {
  return Replace(parent, name, access, false);
}

HRESULT QELSysRegKey::OpenKey(const QELSysRegKey& parent, const VEKUnicodeString& name, REGSAM access) {
  return Replace(parent.m_key, name, access, false);
}

HRESULT QELSysRegKey::CreateKey(HKEY parent, const VEKUnicodeString& name, REGSAM access) {
  return Replace(parent, name, access, true);
}

HRESULT QELSysRegKey::CreateKey(const QELSysRegKey& parent, const VEKUnicodeString& name, REGSAM access) {
  return Replace(parent.m_key, name, access, true);
}

HRESULT QELSysRegKey::CloseKey() {
  const LONG r = vek::platform::RegCloseKey(m_key);
  // Cleared even if the close failed, so the destructor does not close the handle again.
  m_key = nullptr;
  return Fold(r);
}

HRESULT QELSysRegKey::QueryDWORDValue(const VEKUnicodeString& name, DWORD& value) {
  return QueryFixed(m_key, name, REG_DWORD, REG_DWORD_BIG_ENDIAN, sizeof value, &value);
}

HRESULT QELSysRegKey::QueryQWORDValue(const VEKUnicodeString& name, ULONGLONG& value) {
  return QueryFixed(m_key, name, REG_QWORD, REG_QWORD, sizeof value, &value);
}

HRESULT QELSysRegKey::QueryStringValue(const VEKUnicodeString& name, VEKUnicodeString& value) {
  std::u16string units;
  if (QueryText(m_key, name, REG_SZ, units) != S_OK) return E_FAIL;
  // The string ends at its first NUL. "ab" stored with its NUL is 6 bytes, which QueryText turns
  // into 4 units, and 2 of them are kept; stored without a NUL it gives the same result, thanks to
  // the NUL that QueryText adds.
  value = units.empty() ? VEKUnicodeString() : FromUnits(units.c_str(), std::u16string_view(units.c_str()).size());
  return S_OK;
}

// Appends to values without clearing it. For "a", "bc" stored as a 0 b c 0 0, end is 6: pos 0 has
// length 1, pos 2 has length 2, and pos 5 has length 0, which ends the list. A last string without
// its NUL is still taken, and pos then passes end.
HRESULT QELSysRegKey::QueryMultiStringValue(const VEKUnicodeString& name, std::vector<VEKUnicodeString>& values) {
  std::u16string units;
  if (QueryText(m_key, name, REG_MULTI_SZ, units) != S_OK) return E_FAIL;
  const size_t end = units.empty() ? 0 : units.size() - 1;  // the added NUL is not data
  for (size_t pos = 0; pos < end;) {
    const size_t length = std::u16string_view(units.c_str() + pos).size();
    if (length == 0) break;
    values.push_back(FromUnits(units.c_str() + pos, length));
    pos += length + 1;
  }
  return S_OK;
}

HRESULT QELSysRegKey::SetDWORDValue(const VEKUnicodeString& name, DWORD value) {
  return SetValue(m_key, name, REG_DWORD, &value, sizeof value);
}

HRESULT QELSysRegKey::SetQWORDValue(const VEKUnicodeString& name, ULONGLONG value) {
  return SetValue(m_key, name, REG_QWORD, &value, sizeof value);
}

HRESULT QELSysRegKey::SetStringValue(const VEKUnicodeString& name, const VEKUnicodeString& value) {
  Units v(value);
  // The size covers the NUL: "abc" is stored as (3 + 1) * 2 = 8 bytes. Widening to size_t first
  // keeps the sum from wrapping in DWORD.
  return SetValue(m_key, name, REG_SZ, v.Get(), (size_t{v.Length()} + 1) * 2);
}

HRESULT QELSysRegKey::SetMultiStringValue(const VEKUnicodeString& name, const std::vector<VEKUnicodeString>& values) {
  // "a" and "bc" become a 0 b c 0 followed by two NULs, 7 units or 14 bytes; an empty list is
  // stored as the two NULs alone. An empty string adds a lone NUL, at which QueryMultiStringValue
  // stops reading.
  std::u16string data;
  for (const VEKUnicodeString& s : values) {
    Units u(s);
    data.append(u.Get(), u.Length());
    data.push_back(u'\0');
  }
  data.append(2, u'\0');
  return SetValue(m_key, name, REG_MULTI_SZ, data.data(), data.size() * 2);
}

HRESULT QELSysRegKey::GetSubkeys(std::vector<VEKUnicodeString>& names) {
  return Enumerate(names, [this](DWORD index, char16_t* name, DWORD* size) {
    return vek::platform::RegEnumKeyExW(m_key, index, name, size, nullptr, nullptr, nullptr, nullptr);
  });
}

HRESULT QELSysRegKey::GetValueNames(std::vector<VEKUnicodeString>& names) {
  return Enumerate(names, [this](DWORD index, char16_t* name, DWORD* size) {
    // Type and data are passed as null because only the names are wanted.
    return vek::platform::RegEnumValueW(m_key, index, name, size, nullptr, nullptr, nullptr, nullptr);
  });
}

HRESULT QELSysRegKey::DeleteValue(const VEKUnicodeString& name) {
  Units n(name);
  return Fold(vek::platform::RegDeleteValueW(m_key, n.Get()));
}

HRESULT QELSysRegKey::DeleteSubKey(const VEKUnicodeString& name) {
  Units n(name);
  // Fails for a key that still has subkeys; RecurseDeleteKey handles those. The flag selects the
  // 64-bit view of the registry.
  return Fold(vek::platform::RegDeleteKeyExW(m_key, n.Get(), KEY_WOW64_64KEY, 0));
}

HRESULT QELSysRegKey::RecurseDeleteKey(const VEKUnicodeString& name) {
  Units n(name);
  // With a null subkey the call deletes the subkeys and values of the open key but keeps the key
  // itself, so an empty name empties this key. Any other name removes that subkey with everything
  // below it.
  return Fold(vek::platform::RegDeleteTreeW(m_key, name.IsEmpty() ? nullptr : n.Get()));
}
