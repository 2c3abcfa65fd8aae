// Little-endian integers of the bundle formats, and the UTF-8 form and hashes of bundle names and
// folders. Internal to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include <veksys/codepage.h>
#include <veksys/ucalgorithm.h>
#include <veksys/unicodestring.h>

#include "strings/block/string_access.h"

class VEKSysSimpleHashTable;

namespace vek::storage {

inline uint32_t LoadLe32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t LoadLe64(const unsigned char* p) { return LoadLe32(p) | uint64_t(LoadLe32(p + 4)) << 32; }
inline void StoreLe32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void StoreLe64(unsigned char* p, uint64_t v) {
  StoreLe32(p, static_cast<uint32_t>(v));
  StoreLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

// VEKSysTSUnicodeString::HashFunc of the text that these UTF-8 bytes make, without building it:
// both hash the units of the one UTF-8 decoding and clear bit 31.
inline uint32_t BundleTextHash(const char* bytes, size_t n) {
  return QELSysUCAlgorithm::HashV3FromUTF8(bytes, n, 0) & 0x7FFFFFFFu;
}
// The name key of a table of that version: the unmasked V3 hash below version 3.
inline uint32_t BundleNameKey(const char* bytes, size_t n, char version) {
  return version < 3 ? QELSysUCAlgorithm::HashV3FromUTF8(bytes, n, 0) : BundleTextHash(bytes, n);
}

// The UTF-8 bytes of a string: the string's own bytes when it holds them (narrow text in a UTF-8
// environment), else a conversion, on the stack when short. With slashes, "\\" reads as "/" (copied
// only when there is one). Valid while the string is unchanged. Not copyable.
class Utf8Bytes {
 public:
  // Inline for the lookups' common case, the string's own bytes.
  explicit Utf8Bytes(const VEKUnicodeString& text, bool slashes = false) {
    m_small[0] = '\0';
    const char* chars = QELStringRepAccess::Data(text);
    if (chars && !strings::IsWide(strings::RepOf(chars)) && QELSysCodePage::GetEnvConverter().IsUTF8()) {
      m_data = chars;
      m_size = static_cast<uint32_t>(strings::RepOf(chars)->length);
      if (!slashes || !std::memchr(chars, '\\', m_size)) return;
    }
    Convert(text, slashes);
  }
  Utf8Bytes() { m_small[0] = '\0'; }  // the empty text
  Utf8Bytes(const Utf8Bytes&) = delete;
  Utf8Bytes& operator=(const Utf8Bytes&) = delete;

  const char* Data() const { return m_data; }
  uint32_t Size() const { return m_size; }

 private:
  void Convert(const VEKUnicodeString& text, bool slashes);
  char* Room(size_t size);

  char m_small[192];
  std::unique_ptr<char[]> m_large;
  const char* m_data = m_small;
  uint32_t m_size = 0;
};

// The entry hash table of an index: keyed by name hash, equal entries share folder, path id, name
// hash and name bytes. Null when it cannot be allocated.
VEKSysSimpleHashTable* NewEntryHashTable(uint32_t sizeHint);

}  // namespace vek::storage
