// Single registry values in narrow text for the HTTP tools, over the registry store.
#include "http/client/registry_values.h"

#include <cstring>
#include <string>
#include <vector>

#include <veksys/unicodestring.h>

#include "platform/registry/registry_store.h"

namespace vek::http {
namespace {

// UTF-16 of a UTF-8 text; a null text stays null.
class Wide {
 public:
  // m_set keeps a null text apart from an empty one, which a bare string member could not do.
  explicit Wide(const char* text) {
    if (text == nullptr) return;
    m_text.BuildFromUTF8(text, std::strlen(text));
    m_set = true;
  }
  // Callers use the pointer only while the object lives; a temporary Wide lasts to the end of the
  // full expression, which covers the registry call.
  const char16_t* Get() const {
    return m_set ? reinterpret_cast<const char16_t*>(m_text.ConvertToUCChar()) : nullptr;
  }

 private:
  VEKUnicodeString m_text;
  bool m_set = false;
};

// Ties an opened key to a scope, so each early return of the readers closes it. Get is meaningful
// only after IsOpen has returned true.
class OpenKey {
 public:
  OpenKey(HKEY root, const char* path, REGSAM access) {
    m_result = vek::platform::RegOpenKeyExW(root, Wide(path).Get(), 0, access, &m_key);
  }
  ~OpenKey() {
    if (m_result == 0) vek::platform::RegCloseKey(m_key);
  }
  // Two copies would close the same handle twice.
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  bool IsOpen() const { return m_result == 0; }
  HKEY Get() const { return m_key; }

 private:
  HKEY m_key = nullptr;
  LONG m_result = 1;
};

}  // namespace

LONG ReadTextValue(HKEY root, const char* keyPath, const char* valueName, char* buffer, unsigned long& size) {
  OpenKey key(root, keyPath, KEY_READ);
  if (!key.IsOpen()) return E_FAIL;
  DWORD type = 0, bytes = 0;
  const Wide name(valueName);
  // With no data buffer, this first query only reports the type and the byte count.
  LONG result = vek::platform::RegQueryValueExW(key.Get(), name.Get(), nullptr, &type, nullptr, &bytes);
  if (result != 0) return result;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_FILE_NOT_FOUND;
  // The two spare zero bytes also give an empty value a non-null buffer.
  std::vector<BYTE> data(bytes + 2);
  result = vek::platform::RegQueryValueExW(key.Get(), name.Get(), nullptr, &type, data.data(), &bytes);
  if (result != 0) return result;
  // Stored text may or may not include its terminator, so trailing NULs are trimmed: 6 bytes
  // holding "hi" and a NUL are 3 units, cut to 2.
  size_t units = bytes / 2;
  const auto* text = reinterpret_cast<const char16_t*>(data.data());
  while (units > 0 && text[units - 1] == 0) --units;
  VEKUnicodeString value;
  value.BuildFromWChar(text, units);
  const char* narrow = value.ConvertToChar();
  const size_t needed = std::strlen(narrow) + 1;
  // A null buffer is a size request and gets the same answer as one that is too small.
  if (buffer == nullptr || needed > size) {
    size = static_cast<unsigned long>(needed);
    return ERROR_MORE_DATA;
  }
  std::memcpy(buffer, narrow, needed);
  size = static_cast<unsigned long>(needed);
  return 0;
}

// *value is written only on success; the query fills a local first, so a value of the wrong type
// never reaches the caller.
LONG ReadDwordValue(HKEY root, const char* keyPath, const char* valueName, DWORD* value) {
  OpenKey key(root, keyPath, KEY_READ);
  if (!key.IsOpen()) return E_FAIL;
  DWORD type = 0, bytes = sizeof(DWORD), read = 0;
  const LONG result = vek::platform::RegQueryValueExW(key.Get(), Wide(valueName).Get(), nullptr, &type,
                                                      reinterpret_cast<BYTE*>(&read), &bytes);
  if (result != 0) return result;
  if (type != REG_DWORD || bytes != sizeof(DWORD)) return ERROR_FILE_NOT_FOUND;  // no 4-byte value of that name
  *value = read;
  return 0;
}

LONG WriteDwordValue(HKEY root, const char* keyPath, DWORD options, const char* valueName, DWORD value,
                     LONG* createError) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  *createError = vek::platform::RegCreateKeyExW(root, Wide(keyPath).Get(), 0, nullptr, options, KEY_ALL_ACCESS,
                                                nullptr, &key, &disposition);
  if (*createError != 0) return *createError;
  const LONG result = vek::platform::RegSetValueExW(key, Wide(valueName).Get(), 0, REG_DWORD,
                                                    reinterpret_cast<const BYTE*>(&value), sizeof value);
  // Closed whether or not the write succeeded; result already holds the write's code.
  vek::platform::RegCloseKey(key);
  return result;
}

}  // namespace vek::http
