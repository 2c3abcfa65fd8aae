// The folders and entries of a bundle index, the UTF-8 form of their texts, and the entries'
// SHA-256 checksum.
#include <veksys/bundleindex.h>

#include <cstring>
#include <new>

#include <openssl/evp.h>

#include <veksys/unicodestring.h>

#include "codecs/crypto/fetched_digest.h"
#include "storage/bundles/bundle_bytes.h"

namespace vek::storage {

// Room for size bytes, on the stack when they fit; null without memory (the text is then empty).
char* Utf8Bytes::Room(size_t size) {
  if (size <= sizeof(m_small)) return m_small;
  m_large.reset(new (std::nothrow) char[size + 1]);
  return m_large.get();
}

// The rest of the constructor: a copy of the string's own bytes when they hold a backslash (with
// slashes), or the conversion of any other text.
void Utf8Bytes::Convert(const VEKUnicodeString& text, bool slashes) {
  char* bytes = nullptr;
  // m_data away from m_small means it still points at the string's own bytes, m_size of them. They
  // are copied so that the slashes are written here and not into the string.
  if (m_data != m_small) {
    if (!(bytes = Room(m_size))) {
      m_data = m_small;
      m_size = 0;
      return;
    }
    std::memcpy(bytes, m_data, m_size);
  } else {
    // A UTF-16 text takes at most 3 bytes per unit; a narrow one tells its size without a scan.
    const char* chars = QELStringRepAccess::Data(text);
    size_t size = 0;
    if (chars && strings::IsWide(strings::RepOf(chars)))
      size = 3 * static_cast<size_t>(text.GetLengthInChar());
    else
      text.ConvertToUTF8(nullptr, &size);
    if (!(bytes = Room(size))) return;
    // The second conversion reports the bytes really written, which replace the upper bound: 10
    // wide ASCII letters reserve 30 bytes and leave m_size at 10.
    size = 0;
    text.ConvertToUTF8(bytes, &size);
    m_size = static_cast<uint32_t>(size);
  }
  m_data = bytes;
  // Going byte by byte is enough, since no multi-byte UTF-8 sequence contains the backslash byte.
  if (slashes)
    for (uint32_t i = 0; i < m_size; ++i)
      if (bytes[i] == '\\') bytes[i] = '/';
}

}  // namespace vek::storage

namespace {

// The copy is the caller's to delete[]. It ends in a zero byte that length does not count, so
// length 0 still yields a valid, empty text.
char* CopyBytes(const char* bytes, uint32_t length) {
  char* copy = new (std::nothrow) char[size_t(length) + 1];
  if (!copy) return nullptr;
  if (bytes && length) std::memcpy(copy, bytes, length);
  copy[length] = '\0';
  return copy;
}

}  // namespace

QELSysPathEntry::QELSysPathEntry(const char* path, uint32_t length, uint32_t pathHash, uint32_t pathId)
    : m_relativePathSizeB(path ? length : 0),
      m_relativePath(CopyBytes(path, path ? length : 0)),
      m_pathHash(pathHash),
      m_pathId(pathId) {
  // A failed copy leaves a null text of size 0, and Store refuses such a folder.
  if (!m_relativePath) m_relativePathSizeB = 0;
}

QELSysPathEntry::~QELSysPathEntry() { delete[] m_relativePath; }

// The copy holds its own reference to the same folder. The id is set again because Link takes it
// from the folder: an unlinked entry with m_pathId 500 would otherwise be copied with 0.
QELSysIndexEntry::QELSysIndexEntry(const QELSysIndexEntry& other) : QELSysIndexEntry(other, other.m_pathEntry) {
  m_pathId = other.m_pathId;
}

QELSysIndexEntry::QELSysIndexEntry(const QELSysIndexEntry& other, QELSysPathEntry* pathEntry)
    : m_nameHash(other.m_nameHash),
      m_offset(other.m_offset),
      m_compSize(other.m_compSize),
      m_rawSize(other.m_rawSize),
      m_flag(other.m_flag) {
  CopyName(other.m_name, other.m_nameSizeB);
  std::memcpy(m_checksum, other.m_checksum, sizeof(m_checksum));
  Link(pathEntry);
}

QELSysIndexEntry::QELSysIndexEntry(const VEKUnicodeString& name, QELSysPathEntry* pathEntry)
    : QELSysIndexEntry(name, pathEntry, 0, 0, 0, nullptr, 0) {}

QELSysIndexEntry::QELSysIndexEntry(const VEKUnicodeString& name, QELSysPathEntry* pathEntry, uint64_t offset,
                                   uint32_t compSize, uint32_t rawSize, const char* checksum, uint32_t flags)
    : m_offset(offset), m_compSize(compSize), m_rawSize(rawSize), m_flag(flags) {
  const vek::storage::Utf8Bytes utf8(name);
  CopyName(utf8.Data(), utf8.Size());
  m_nameHash = vek::storage::BundleTextHash(utf8.Data(), utf8.Size());
  if (checksum) std::memcpy(m_checksum, checksum, sizeof(m_checksum));
  Link(pathEntry);
}

QELSysIndexEntry::QELSysIndexEntry(const char* name, uint32_t nameLength, QELSysPathEntry* pathEntry, uint64_t offset,
                                   uint32_t compSize, uint32_t rawSize, const char* checksum, uint32_t flags,
                                   uint32_t nameHash)
    : m_nameHash(nameHash), m_offset(offset), m_compSize(compSize), m_rawSize(rawSize), m_flag(flags) {
  CopyName(name, name ? nameLength : 0);
  if (checksum) std::memcpy(m_checksum, checksum, sizeof(m_checksum));
  Link(pathEntry);
}

QELSysIndexEntry::~QELSysIndexEntry() {
  // The folder is written to here, so it must outlive its entries.
  if (m_pathEntry && m_pathEntry->m_refCount > 0) --m_pathEntry->m_refCount;
  // A short name lies inside the entry itself; only a longer one is on the heap.
  if (m_name != m_shortName) delete[] m_name;
}

// No earlier folder is released, so this suits an entry that has none yet, as in the constructors.
void QELSysIndexEntry::Link(QELSysPathEntry* pathEntry) {
  m_pathEntry = pathEntry;
  m_pathId = pathEntry ? pathEntry->m_pathId : 0;
  if (pathEntry) ++pathEntry->m_refCount;
}

void QELSysIndexEntry::CopyName(const char* name, uint32_t length) {
  // Strictly less, to leave a place for the final zero: a name exactly as long as m_shortName goes
  // to the heap.
  if (length < sizeof(m_shortName)) {
    m_name = m_shortName;
    if (length) std::memcpy(m_name, name, length);
    m_name[length] = '\0';
  } else {
    // Without memory m_name is null and the size 0, and InsertBuilt refuses the entry.
    m_name = CopyBytes(name, length);
  }
  m_nameSizeB = m_name ? length : 0;
}

// Copies m_nameSizeB bytes and no final zero, so the caller's buffer needs that much room.
HRESULT QELSysIndexEntry::GetFileName(char* buffer) const {
  if (!m_name || !buffer) return E_FAIL;
  std::memcpy(buffer, m_name, m_nameSizeB);
  return S_OK;
}

char QELSysIndexEntry::GetCompType() const {
  // The first flag set wins, in this order; -1 means none of the three is set.
  if (m_flag & RSC_FLAG_COMP_LZ4) return 1;
  if (m_flag & RSC_FLAG_COMP_STORED) return 0;
  if (m_flag & RSC_FLAG_COMP_TYPE2) return 2;
  return -1;
}

void QELSysIndexEntry::SetWasFromEditedBundleFlag(bool on) {
  if (on)
    m_flag |= RSC_FLAG_FROM_EDITED_BUNDLE;
  else
    m_flag &= ~RSC_FLAG_FROM_EDITED_BUNDLE;
}

HRESULT QELSysComputeCrc(const char*& data, uint32_t length, char*& out) {
  const EVP_MD* sha256 = vek::crypto::FetchedDigest(vek::crypto::DigestKind::Sha256);
  if (!sha256 || !out || (!data && length)) return E_FAIL;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (!context) return E_FAIL;
  unsigned int produced = 0;
  // Each step runs only if the one before succeeded, and the context is freed either way. out must
  // have room for the whole digest.
  const bool done = EVP_DigestInit_ex(context, sha256, nullptr) == 1 &&
                    EVP_DigestUpdate(context, data, length) == 1 &&
                    EVP_DigestFinal_ex(context, reinterpret_cast<unsigned char*>(out), &produced) == 1;
  EVP_MD_CTX_free(context);
  return done && produced == RSC_CHECKSUM_SIZE ? S_OK : E_FAIL;
}
