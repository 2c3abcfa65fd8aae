/*
 * Opens a bundle file, reads its fixed header and the index that runs to the end of the file, then
 * serves or extracts the contents which that index describes. OpenBundle settles the destinations
 * and opens the lock bytes, and LoadHeaderAndIndex fills the version, offsets and index table that
 * lookups, walks and extraction rely on. Walks share one cursor in the handler, so two of them
 * cannot be interleaved. Extraction goes through ExtractOne, and DeployFiles can also have the
 * tools library rewrite the bundle, after which the index is loaded anew. The free read functions
 * at the end need no handler.
 */
#include <veksys/bundlehandler.h>

#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <veksys/bundleindex.h>
#include <veksys/bundlepaths.h>
#include <veksys/lockbytes.h>
#include <veksys/trace.h>
#include <veksys/unicodestring.h>

#include "codecs/compress/lz4_block.h"
#include "platform/fs/confined_names.h"
#include "platform/fs/file_io.h"
#include "platform/fs/replacing_writer.h"
#include "storage/bundles/bundle_bytes.h"
#include "storage/bundles/bundle_tools.h"

namespace {

// Byte 0 is the flag '0' or '1', bytes 1 to 3 the version text, then three 8-byte offsets follow
// at 4, 12 and 20: 4 + 3 * 8 = 28.
constexpr uint32_t kHeaderSize = 28;
constexpr uint32_t kBlockSize = 4096;
// Sizes below this use stack arrays and sizes from it upwards the heap. GetContentForIndex can
// hold two such arrays at once, one for the stored block and one for the decoded bytes.
constexpr uint64_t kStagingOnStack = 4096;
// LZ4 cannot expand a block more than this many times.
constexpr uint64_t kLz4MaxRatio = 255;

// The call with a null buffer asks for the size and the second call fills a string of that size.
// The last resize follows the size the second call reports; a size of 0 skips that call and gives
// an empty string.
std::string Utf8Of(const VEKUnicodeString& text) {
  size_t size = 0;
  text.ConvertToUTF8(nullptr, &size);
  std::string out(size, '\0');
  if (size != 0) text.ConvertToUTF8(out.data(), &size);
  out.resize(size);
  return out;
}

std::string Utf8Of(const QELSysPath& path) { return Utf8Of(path.ToString()); }

// Folder then name, "/" separated, as the index holds them.
std::string RelativePathOf(const QELSysIndexEntry* entry) {
  // A null or empty folder adds no "/", otherwise an entry at the root would turn into the
  // absolute "/a.txt". Folder "data/img" and name "a.png" give "data/img/a.png".
  std::string out;
  if (const QELSysPathEntry* folder = entry->GetPathEntry(); folder != nullptr && folder->GetRelativePathSizeB() != 0) {
    out.assign(folder->GetRelativePath(), folder->GetRelativePathSizeB());
    out.push_back('/');
  }
  out.append(entry->GetFileName2(), entry->GetFileNameSizeB());
  return out;
}

// The view borrows the path entry's bytes, so it must not outlive them. A missing path entry gives
// the same empty view as a folder of length 0.
std::string_view FolderOf(const QELSysIndexEntry* entry) {
  const QELSysPathEntry* folder = entry->GetPathEntry();
  if (folder == nullptr) return {};
  return {folder->GetRelativePath(), folder->GetRelativePathSizeB()};
}

}  // namespace

QELSysBundleHandlerImpl::QELSysBundleHandlerImpl() { QELSysTraceCreate__(&m_trace, "RSC"); }

// CloseBundle cleans up whatever m_open says, so what a failed opening left behind is released
// here too.
QELSysBundleHandlerImpl::~QELSysBundleHandlerImpl() {
  CloseBundle();
  QELSysTraceDestroy__(&m_trace);
}

// Replaces the current lock bytes with new ones on m_bundlePath. The object is kept in m_lockBytes
// even when the opening fails, so that ReleaseLockBytes can free it; callers must therefore go by
// the result and not by a non-null pointer.
HRESULT QELSysBundleHandlerImpl::OpenLockBytes(DWORD mode) {
  ReleaseLockBytes();
  const VEKUnicodeString text = m_bundlePath.ToString();
  HRESULT hr = E_FAIL;
  // The name is the path's own text: the name filter's cut at "\" would break a Linux path.
  auto* lockBytes = new VEKBuffFileILB(reinterpret_cast<const char16_t*>(text.ConvertToUCChar()),
                                       mode | VEKSTGM_NONAMEFILTER, VEKSTG_OPEN, &hr, kBlockSize, nullptr);
  m_lockBytes = lockBytes;
  return hr;
}

// Clearing the pointer lets this run repeatedly, as happens when DeployFiles releases the lock
// bytes and OpenLockBytes then releases them again.
void QELSysBundleHandlerImpl::ReleaseLockBytes() {
  if (m_lockBytes != nullptr) m_lockBytes->Release();
  m_lockBytes = nullptr;
}

// ReadAt takes a 32-bit length, so larger reads are cut into parts of at most 0x40000000 bytes:
// 0x90000000 becomes two full parts and one of 0x10000000. A part that comes back short is a
// failure, and a size of 0 succeeds without touching the buffer.
HRESULT QELSysBundleHandlerImpl::ReadAtExactly(uint64_t offset, char* buffer, uint64_t size) {
  if (m_lockBytes == nullptr) return E_FAIL;
  uint64_t done = 0;
  while (done < size) {
    const ULONG part = static_cast<ULONG>(std::min<uint64_t>(size - done, 0x40000000u));
    ULARGE_INTEGER at;
    at.QuadPart = offset + done;
    ULONG read = 0;
    if (FAILED(m_lockBytes->ReadAt(at, buffer + done, part, &read)) || read != part) return E_FAIL;
    done += part;
  }
  return S_OK;
}

// A destination slot that is already set is kept, so opening again without CloseBundle ignores
// newly given destinations. With none given, the slot becomes the bundle's parent directory; if
// that cannot be found it stays null, and DeployFiles skips the entries meant for it.
HRESULT QELSysBundleHandlerImpl::OpenBundle(const QELSysPath& bundle, const QELSysPath* secableDestination,
                                           const QELSysPath* libraryDestination) {
  if (!bundle.Exists(1)) return RSC_E_NOT_FOUND;
  auto setDestination = [&](QELSysPath*& slot, const QELSysPath* given) {
    if (slot != nullptr) return;
    if (given != nullptr) {
      slot = new QELSysPath(*given);
      return;
    }
    slot = new QELSysPath();
    if (FAILED(QELSysGetParentDirectory(bundle, *slot))) {
      delete slot;
      slot = nullptr;
    }
  };
  setDestination(m_secableDestination, secableDestination);
  setDestination(m_libraryDestination, libraryDestination);

  // A second opening replaces what the first held.
  delete m_indexTable;
  m_indexTable = nullptr;
  delete m_fileInfo;
  m_fileInfo = nullptr;
  m_open = false;
  m_nbFiles = 0;
  m_cursor = 0;

  // The path must be set first because OpenLockBytes reads it from the member. m_open turns true
  // only once the header and index are loaded, which is what GetBundlePath and GetBundleFileInfo
  // wait for.
  m_bundlePath = bundle;
  const HRESULT opened = OpenLockBytes(STGM_SHARE_DENY_NONE);
  if (FAILED(opened)) return opened;
  const HRESULT hr = LoadHeaderAndIndex();
  if (SUCCEEDED(hr)) m_open = true;
  return hr;
}

HRESULT QELSysBundleHandlerImpl::OpenBundle(const VEKUnicodeString& bundle, const VEKUnicodeString* secableDestination,
                                           const VEKUnicodeString* libraryDestination) {
  const QELSysPath path(bundle);
  // These paths may go at the end of the call, since the other overload stores copies of them in
  // its slots.
  std::unique_ptr<QELSysPath> secable(secableDestination ? new QELSysPath(*secableDestination) : nullptr);
  std::unique_ptr<QELSysPath> library(libraryDestination ? new QELSysPath(*libraryDestination) : nullptr);
  return OpenBundle(path, secable.get(), library.get());
}

// Needs open lock bytes and no live index table: m_indexTable is assigned without freeing an older
// one, so both callers, OpenBundle and DeployFiles, delete it beforehand.
HRESULT QELSysBundleHandlerImpl::LoadHeaderAndIndex() {
  char header[kHeaderSize] = {};
  ULARGE_INTEGER at;
  at.QuadPart = 0;
  ULONG read = 0;
  const HRESULT readResult = m_lockBytes->ReadAt(at, header, kHeaderSize, &read);
  // The header array starts zeroed, so a read that delivered nothing fails here and is traced. The
  // test for a failed or short read comes only after the first byte has been accepted.
  if (header[0] != '0' && header[0] != '1') {
    if (m_trace) m_trace->Error(__FILE__, __LINE__, "First bundle byte not valued to expected value");
    return E_FAIL;
  }
  m_secable = header[0] == '1' ? 1 : 0;
  if (FAILED(readResult) || read != kHeaderSize) return E_FAIL;

  std::memset(m_listHeader, 0, sizeof m_listHeader);
  std::memset(m_listSeparator, 0, sizeof m_listSeparator);
  // "DU0" stands for version 0 and the other headers carry a number. The choice also fixes the
  // marker that begins the names of list files, "ROOTSLASH" or "?#". Its length is kept beside it
  // because IsListFile compares exactly that many bytes.
  if (std::memcmp(header + 1, "DU0", 3) == 0) {
    m_version = 0;
    std::memcpy(m_listHeader, "ROOTSLASH", 9);
    m_listHeaderLength = 9;
    std::memcpy(m_listSeparator, "SLASH", 5);
    m_listSeparatorLength = 5;
  } else {
    char digits[4] = {header[1], header[2], header[3], 0};
    const auto version = static_cast<int8_t>(static_cast<uint8_t>(std::atoi(digits)));
    // atoi gives 0 for "000" and also for text that does not begin with a number, so both are
    // refused here; a genuine version 0 was taken by the "DU0" case above.
    if (version == 0) {
      if (m_trace) m_trace->Error(__FILE__, __LINE__, "Bad Version read");
      return RSC_E_BAD_VERSION;
    }
    if (version < 0 || version > m_upToDateVersion) return RSC_E_BAD_VERSION;
    m_version = version;
    std::memcpy(m_listHeader, "?#", 2);
    m_listHeaderLength = 2;
    std::memcpy(m_listSeparator, "?", 1);
    m_listSeparatorLength = 1;
  }

  m_secableOffset = vek::storage::LoadLe64(reinterpret_cast<const unsigned char*>(header + 4));
  m_listFileOffset = vek::storage::LoadLe64(reinterpret_cast<const unsigned char*>(header + 12));
  m_indexOffset = vek::storage::LoadLe64(reinterpret_cast<const unsigned char*>(header + 20));
  if (m_secableOffset == 0 || m_listFileOffset == 0 || m_indexOffset == 0) {
    if (m_trace) m_trace->Error(__FILE__, __LINE__, "One of main offsets at 0. It shouldn't");
    return E_FAIL;
  }

  STATSTG stat{};
  if (FAILED(m_lockBytes->Stat(&stat, STATFLAG_NONAME))) return E_FAIL;
  m_fileSize = stat.cbSize.QuadPart;
  // Checked before the subtraction below, which would otherwise wrap to a huge size. Equality is
  // refused too, so at least one index byte remains.
  if (m_indexOffset >= m_fileSize) {
    if (m_trace) m_trace->Error(__FILE__, __LINE__, "Indextable offset behind end of file");
    return E_FAIL;
  }
  const uint64_t indexSize = m_fileSize - m_indexOffset;
  // The read length and the size handed to the index table are both 32 bits wide, so a larger
  // index would be truncated by the casts.
  if (indexSize > 0xFFFFFFFFu) {
    if (m_trace) m_trace->Error(__FILE__, __LINE__, "Cannot read IndexTable");
    return E_FAIL;
  }
  std::unique_ptr<char[]> index(new char[indexSize]);
  at.QuadPart = m_indexOffset;
  read = 0;
  if (FAILED(m_lockBytes->ReadAt(at, index.get(), static_cast<ULONG>(indexSize), &read)) || read != indexSize) {
    if (m_trace) m_trace->Error(__FILE__, __LINE__, "Cannot read IndexTable");
    return E_FAIL;
  }
  HRESULT built = E_FAIL;
  // The constructor reports through built, and the member is set either way. A table that failed
  // to build thus stays owned by the handler until the next opening or CloseBundle deletes it.
  m_indexTable = new QELSysBundleIndexTable(index.get(), static_cast<uint32_t>(indexSize),
                                            static_cast<char>(m_version), &built);
  if (SUCCEEDED(built)) m_indexTable->GetNbFile(m_nbFilesTot);
  return built;
}

// Cleans up in every case and answers 1, which is still a success code, when no bundle was open.
// The work cannot depend on m_open, because a failed opening can leave lock bytes, destinations
// and a table behind.
HRESULT QELSysBundleHandlerImpl::CloseBundle() {
  const HRESULT wasClosed = m_open ? 0 : 1;
  ReleaseLockBytes();
  delete m_secableDestination;
  m_secableDestination = nullptr;
  delete m_libraryDestination;
  m_libraryDestination = nullptr;
  delete m_indexTable;
  m_indexTable = nullptr;
  delete m_fileInfo;
  m_fileInfo = nullptr;
  std::memset(m_listHeader, 0, sizeof m_listHeader);
  std::memset(m_listSeparator, 0, sizeof m_listSeparator);
  m_listHeaderLength = m_listSeparatorLength = 0;
  m_listFileOffset = m_secableOffset = m_indexOffset = m_fileSize = 0;
  m_nbFiles = m_nbFilesTot = 0;
  m_cursor = 0;
  // 255 here and -1 for the version are values outside what an accepted header sets: 0 or 1 for
  // the flag, 0 or more for the version.
  m_secable = 255;
  m_open = false;
  m_version = -1;
  return wasClosed;
}

HRESULT QELSysBundleHandlerImpl::GetBundlePath(QELSysPath& path) const {
  if (!m_open) return E_FAIL;
  path = m_bundlePath;
  return S_OK;
}

// The first answer is kept in m_fileInfo and later calls copy it. OpenBundle, CloseBundle and the
// removing part of DeployFiles drop it, since by then the path may name another file or the file
// may have been rewritten.
HRESULT QELSysBundleHandlerImpl::GetBundleFileInfo(_stat64& info) {
  if (m_fileInfo != nullptr) {
    info = *m_fileInfo;
    return S_OK;
  }
  if (!m_open) return E_FAIL;
  const HRESULT hr = m_bundlePath.Stat(info, 1);
  m_fileInfo = new _stat64(info);
  return hr;
}

// A list file is known by the start of its name: with the marker "?#", "?#data" is one and
// "data?#" is not. The zero-length test is needed because comparing 0 bytes would match every
// name, and the size test keeps memcmp inside the name.
bool QELSysBundleHandlerImpl::IsListFile(const QELSysIndexEntry* entry) const {
  return m_listHeaderLength != 0 && entry->GetFileNameSizeB() >= m_listHeaderLength &&
         std::memcmp(entry->GetFileName2(), m_listHeader, m_listHeaderLength) == 0;
}

// Takes the list files off the total, so 10 entries with 2 list files give 8. The result is cached
// with 0 meaning not counted yet. It uses its own index and leaves m_cursor alone, so calling it
// does not disturb a walk.
uint32_t QELSysBundleHandlerImpl::GetNbFiles() {
  if (m_indexTable == nullptr || m_nbFiles != 0) return m_nbFiles;
  uint32_t count = m_nbFilesTot;
  for (uint32_t i = 0; i < m_nbFilesTot; ++i) {
    QELSysIndexEntry* entry = nullptr;
    if (SUCCEEDED(m_indexTable->GetElem(entry, i)) && entry != nullptr && IsListFile(entry)) --count;
  }
  m_nbFiles = count;
  return m_nbFiles;
}

HRESULT QELSysBundleHandlerImpl::GetFirstIndex(QELSysIndexEntry*& entry) {
  if (m_indexTable == nullptr) return E_FAIL;
  m_cursor = 0;
  return GetNextIndex(entry);
}

// The end of a walk shows as a null entry, not as a failure: the result is S_OK there too, so
// callers must test the entry. List files are stepped over. When GetElem fails the cursor stays
// where it is.
HRESULT QELSysBundleHandlerImpl::GetNextIndex(QELSysIndexEntry*& entry) {
  entry = nullptr;
  if (m_indexTable == nullptr) return S_OK;
  do {
    entry = nullptr;
    if (FAILED(m_indexTable->GetElem(entry, m_cursor))) entry = nullptr;
    else ++m_cursor;
  } while (entry != nullptr && IsListFile(entry));
  return S_OK;
}

HRESULT QELSysBundleHandlerImpl::GetIndexForName(QELSysIndexEntry*& entry, const VEKUnicodeString& name,
                                                const VEKUnicodeString* folder) {
  if (m_indexTable == nullptr) return E_FAIL;
  return m_indexTable->GetIndexEntryForName(entry, name, folder);
}

// Every size is checked against the file before a byte is allocated: the index is untrusted.
bool QELSysBundleHandlerImpl::ContentFits(const QELSysIndexEntry* entry) const {
  const uint64_t offset = entry->GetOffset();
  const uint64_t compSize = entry->GetCompSize();
  const uint64_t rawSize = entry->GetRawSize();
  const char type = entry->GetCompType();
  if (type != 0 && type != 1) return false;
  // An entry of type 0 is stored as it is, so its raw size is what lies in the file and its
  // compressed size plays no part.
  const uint64_t stored = type == 0 ? rawSize : compSize;
  // Subtracting avoids the wrap that offset + stored could have. In a file of 1000 bytes, offset
  // 900 leaves 100, so a stored size of 200 is refused.
  if (offset > m_fileSize || stored > m_fileSize - offset) return false;
  // For LZ4 the ratio bounds the raw size by the stored bytes: 100 stored bytes allow at most
  // 25500. The limits of 0x7FFFFFFF are there because the decoder takes its sizes as int.
  return type == 0 || (rawSize <= compSize * kLz4MaxRatio && compSize <= 0x7FFFFFFF && rawSize <= 0x7FFFFFFF);
}

// Fills the caller's own buffer, which must hold the bytes asked for; nothing is allocated for the
// caller, although the pointer comes by reference.
HRESULT QELSysBundleHandlerImpl::GetContentForIndex(char*& buffer, const QELSysIndexEntry* entry, uint64_t size) {
  if (entry == nullptr || m_lockBytes == nullptr) return E_FAIL;
  const uint64_t offset = entry->GetOffset();
  const uint64_t compSize = entry->GetCompSize();
  const uint64_t rawSize = entry->GetRawSize();
  const char type = entry->GetCompType();
  if (!ContentFits(entry)) return E_FAIL;

  // A size of 0, or one above the raw size, means the whole content. A part still costs a full
  // read and decode: 100 bytes of a 5000-byte content are staged in a 5000-byte heap block, and
  // only 100 are copied out.
  const uint64_t copy = size == 0 || size > rawSize ? rawSize : size;
  // A null buffer is accepted only when there is nothing to copy, which means an empty content.
  if (copy != 0 && buffer == nullptr) return E_POINTER;
  // A whole content goes straight into the caller's buffer; only a part is staged. Reads and
  // decodes are exact, so no staging byte is left unwritten.
  char stackStaging[kStagingOnStack];
  std::unique_ptr<char[]> heapStaging;
  char* staging = copy == rawSize ? buffer : stackStaging;
  if (copy != rawSize && rawSize >= kStagingOnStack) {
    heapStaging.reset(new char[rawSize]);
    staging = heapStaging.get();
  }
  if (type == 0) {
    if (FAILED(ReadAtExactly(offset, staging, rawSize))) return E_FAIL;
  } else {
    char stackBlock[kStagingOnStack];
    std::unique_ptr<char[]> heapBlock;
    char* block = stackBlock;
    if (compSize >= kStagingOnStack) {
      heapBlock.reset(new char[compSize]);
      block = heapBlock.get();
    }
    if (FAILED(ReadAtExactly(offset, block, compSize))) return E_FAIL;
    // The bounded decode answers the raw size only for a block that ends exactly at its size.
    if (vek::codecs::Lz4DecodeBlock(block, static_cast<int>(compSize), staging, static_cast<int>(rawSize)) !=
        static_cast<int>(rawSize))
      return E_FAIL;
  }
  if (copy != 0 && staging != buffer) std::memcpy(buffer, staging, copy);
  return S_OK;
}

HRESULT QELSysBundleHandlerImpl::GetContentForName(char*& buffer, const VEKUnicodeString& name,
                                                  const VEKUnicodeString* folder) {
  QELSysIndexEntry* entry = nullptr;
  const HRESULT found = GetIndexForName(entry, name, folder);
  // Tested against S_OK rather than with FAILED, so any other success code of the lookup is also
  // handed back without reading content. The caller's buffer must hold the entry's whole raw size.
  if (found != S_OK) return found;
  return GetContentForIndex(buffer, entry, 0);
}

HRESULT QELSysBundleHandlerImpl::GetFullRelativePath(const QELSysIndexEntry* entry, QELSysPath& path) const {
  if (m_indexTable == nullptr) return E_FAIL;
  return m_indexTable->GetFullRelativePath(entry, path);
}

HRESULT QELSysBundleHandlerImpl::GetCopyOfIndexTable(QELSysBundleIndexTable*& target) const {
  if (m_indexTable == nullptr) return E_FAIL;
  return m_indexTable->GetCopyOfIndexTable(target);
}

// The entry's folder and name must stay beneath destination (checked as text, then by the
// descriptor walk), and the file is replaced whole or not at all.
HRESULT QELSysBundleHandlerImpl::ExtractOne(const QELSysPath& destination, const QELSysIndexEntry* entry) {
  const std::string relative = RelativePathOf(entry);
  const HRESULT named = vek::platform::CheckConfinedName(relative);
  if (FAILED(named)) return named;
  // Either separator counts. "data/img/a.png" is cut at 8, giving the parent "data/img" and the
  // leaf "a.png"; without a separator the parent is empty and the file goes straight into the
  // destination.
  const size_t cut = relative.find_last_of("/\\");
  const std::string parent = cut == std::string::npos ? std::string() : relative.substr(0, cut);
  const std::string leaf = cut == std::string::npos ? relative : relative.substr(cut + 1);
  // A path that ends in a separator has an empty leaf, and "." is the directory itself; neither
  // names a file to write.
  if (leaf.empty() || leaf == ".") return E_FAIL;

  QELSysPath root(destination);
  // The result of MakeDir is not tested here: if the directory is still missing, opening it below
  // fails and ends the extraction.
  if (!root.Exists(1)) root.MakeDir();
  vek::platform::ConfinedDirectory confined;
  HRESULT hr = confined.Open(Utf8Of(destination));
  if (FAILED(hr)) return hr;
  int dirFd = confined.Descriptor();
  // ownFd is the descriptor that this method has to close. dirFd is only the one to write into;
  // without a parent folder it is the one that confined supplies, and ownFd stays -1.
  int ownFd = -1;
  if (!parent.empty()) {
    hr = confined.MakeDirectories(parent);
    if (FAILED(hr)) return hr;
    // Opened by way of the confined directory, so the writer works from this descriptor and the
    // leaf alone, with no path left to resolve again.
    ownFd = confined.OpenFile(parent, O_RDONLY | O_DIRECTORY, 0, false, &hr);
    if (ownFd < 0) return FAILED(hr) ? hr : E_FAIL;
    dirFd = ownFd;
  }
  struct CloseAtEnd {
    int fd;
    ~CloseAtEnd() { vek::platform::CloseFileHandle(fd); }
  } closeAtEnd{ownFd};

  const uint64_t rawSize = entry->GetRawSize();
  std::vector<char> content;
  if (rawSize != 0) {
    // GetContentForIndex makes the same check, but it has to come before resize here, or a wrong
    // raw size in the index could demand a huge allocation. An entry of raw size 0 skips reading
    // and becomes an empty file.
    if (!ContentFits(entry)) return E_FAIL;
    content.resize(rawSize);
    char* data = content.data();
    if (FAILED(GetContentForIndex(data, entry, 0))) return E_FAIL;
  }
  // Starts only after the content has been read and decoded, so a bad entry fails before any write
  // begins. Being declared after closeAtEnd, the writer is destroyed first, while the directory
  // descriptor is still open.
  vek::platform::ReplacingWriter writer;
  if (!writer.BeginAt(dirFd, leaf, 0666)) return E_FAIL;
  if (!content.empty() && !writer.Write(content.data(), content.size())) return E_FAIL;
  return writer.Commit() ? S_OK : E_FAIL;
}

// Only E_ACCESSDENIED ends the walk; other failures are passed over and the result is still S_OK,
// so S_OK does not prove that each file was written.
HRESULT QELSysBundleHandlerImpl::ExtractFileAll(const QELSysPath& destination) {
  if (m_indexTable == nullptr) return E_FAIL;
  const uint32_t files = GetNbFiles();
  QELSysIndexEntry* entry = nullptr;
  GetFirstIndex(entry);
  for (uint32_t i = 0; i < files && entry != nullptr; ++i, GetNextIndex(entry)) {
    if (ExtractOne(destination, entry) == E_ACCESSDENIED) return E_ACCESSDENIED;
  }
  return S_OK;
}

HRESULT QELSysBundleHandlerImpl::ExtractFileForIndex(const QELSysPath& destination, const QELSysIndexEntry* entry) {
  if (m_indexTable == nullptr || entry == nullptr) return E_FAIL;
  return ExtractOne(destination, entry);
}

HRESULT QELSysBundleHandlerImpl::ExtractFileForRelPath(const QELSysPath& destination, VEKUnicodeString relPath) {
  if (m_indexTable == nullptr || m_indexTable->GetPathTable() == nullptr) return E_FAIL;
  // The text names a folder, and the index holds "/", so "data\img\" is brought to "data/img"
  // before comparing. An empty text, or one of separators only, selects every entry. No match at
  // all is also S_OK.
  std::string wanted = Utf8Of(relPath);
  for (char& c : wanted)
    if (c == '\\') c = '/';
  while (!wanted.empty() && wanted.back() == '/') wanted.pop_back();
  const uint32_t files = GetNbFiles();
  QELSysIndexEntry* entry = nullptr;
  GetFirstIndex(entry);
  for (uint32_t i = 0; i < files && entry != nullptr; ++i, GetNextIndex(entry)) {
    const std::string_view folder = FolderOf(entry);
    // Whole folders only: "data" is not a beginning of "database".
    const bool inside = wanted.empty() || folder == wanted ||
                        (folder.size() > wanted.size() && folder.substr(0, wanted.size()) == wanted &&
                         folder[wanted.size()] == '/');
    if (!inside) continue;
    // The index gives pointers with lengths, while %s needs terminated text, hence the copies.
    const std::string folderText(folder);
    const std::string nameText(entry->GetFileName2(), entry->GetFileNameSizeB());
    const HRESULT hr = ExtractOne(destination, entry);
    if (SUCCEEDED(hr)) {
      if (m_trace) m_trace->Info("Extracted file %s/%s", folderText.c_str(), nameText.c_str());
    } else {
      if (m_trace) m_trace->Error(__FILE__, __LINE__, "Cannot extract file %s/%s", folderText.c_str(), nameText.c_str());
      if (hr == E_ACCESSDENIED) return hr;
    }
  }
  return S_OK;
}

// Writes library and secable entries to their destinations, and with remove then has the tools
// library delete the secable ones from the bundle. The first failed extraction ends the call
// before anything is deleted. If the tools cannot be resolved, the files are still deployed and
// the bundle is left as it was.
HRESULT QELSysBundleHandlerImpl::DeployFiles(char remove) {
  if (m_indexTable == nullptr) return E_FAIL;
  vek::storage::BundleTools tools;
  bool haveTools = false;
  if (remove) {
    ReleaseLockBytes();
    tools = vek::storage::LoadBundleTools();
    haveTools = tools.initialize != nullptr && tools.entryDelete != nullptr && tools.finalize != nullptr;
    if (!haveTools) if (m_trace) m_trace->Error(__FILE__, __LINE__, " Cannot retrieve functions");
    if (FAILED(OpenLockBytes(0))) return E_FAIL;
  }

  const uint32_t files = GetNbFiles();
  QELSysIndexEntry* entry = nullptr;
  GetFirstIndex(entry);
  for (uint32_t i = 0; i < files && entry != nullptr; ++i, GetNextIndex(entry)) {
    const QELSysPath* destination = nullptr;
    // The library flag is asked first, so an entry with both flags goes to the library
    // destination. An entry with neither flag, or whose destination is null, is skipped.
    if (entry->GetIsLib()) destination = m_libraryDestination;
    else if (entry->GetIsSecable()) destination = m_secableDestination;
    if (destination == nullptr) continue;
    const HRESULT hr = ExtractOne(*destination, entry);
    if (FAILED(hr)) return hr;
  }
  if (!remove || !haveTools) return S_OK;

  // The handler's own lock bytes are released before the tools work on the file. The walk below
  // still runs, because it needs only the index table in memory.
  ReleaseLockBytes();
  HRESULT result = S_OK;
  void* handle = nullptr;
  const HRESULT initialized = tools.initialize(&handle, &m_bundlePath, 0, 0, 0);
  if (SUCCEEDED(initialized)) {
    GetFirstIndex(entry);
    for (uint32_t i = 0; i < files && entry != nullptr && m_secableDestination != nullptr; ++i, GetNextIndex(entry)) {
      if (!entry->GetIsSecable()) continue;
      if (FAILED(tools.entryDelete(handle, RelativePathOf(entry).c_str()))) {
        result = E_FAIL;
        break;
      }
    }
    // Called even after a failed delete, so that a handle that was initialized is also finalized.
    // The delete's failure takes precedence over this result.
    const HRESULT finalized = tools.finalize(&handle);
    result = FAILED(result) ? result : finalized;
  }
  if (FAILED(OpenLockBytes(0))) return E_FAIL;
  // The rewritten file moved the contents: the index read before no longer fits it.
  delete m_indexTable;
  m_indexTable = nullptr;
  delete m_fileInfo;
  m_fileInfo = nullptr;
  // GetNbFiles treats a value other than 0 as already counted, so the old count has to be cleared
  // for it to count the new index.
  m_nbFiles = m_nbFilesTot = 0;
  m_cursor = 0;
  const HRESULT reloaded = LoadHeaderAndIndex();
  if (FAILED(reloaded)) {
    m_open = false;
    return reloaded;
  }
  return result;
}

// An offset of -1 reads from the current file position; other offsets are sought from the start.
// Fewer bytes than asked for is a failure. position, when given, receives the place after the
// read: offset 4 and length 8 give 12.
HRESULT QELSysBundleRead(char* buffer, uint32_t length, QELSysFileDescriptor& file, int64_t offset,
                         uint64_t* position) {
  if (offset != -1 && FAILED(QELSysFSeek(file, static_cast<__int64>(offset), SEEK_SET))) return E_FAIL;
  unsigned read = 0;
  if (FAILED(QELSysFRead(file, buffer, length, &read)) || read != length) return E_FAIL;
  if (position != nullptr) {
    __int64 at = 0;
    if (FAILED(QELSysFTell(file, &at))) return E_FAIL;
    *position = static_cast<uint64_t>(at);
  }
  return S_OK;
}

// Lock bytes are read at an explicit offset, so -1 has no special meaning here, and the position
// argument is left unwritten.
HRESULT QELSysBundleRead(char* buffer, uint32_t length, VEKBuffFileILB& file, int64_t offset, uint64_t*) {
  ULARGE_INTEGER at;
  at.QuadPart = static_cast<uint64_t>(offset);
  ULONG read = 0;
  if (FAILED(file.ReadAt(at, buffer, length, &read)) || read != length) return E_FAIL;
  return S_OK;
}

namespace {

// A little-endian value through the byte form of the same source.
template <typename Value, typename File>
HRESULT ReadValue(Value* value, File& file, int64_t offset, uint64_t* position) {
  // Reading into bytes first makes the result independent of the machine's byte order: 01 02 00 00
  // gives 513. Value must be 4 or 8 bytes wide, since any size but 4 is loaded as 8. On failure
  // *value is left as it was.
  unsigned char bytes[sizeof(Value)];
  const HRESULT hr = QELSysBundleRead(reinterpret_cast<char*>(bytes), sizeof(Value), file, offset, position);
  if (SUCCEEDED(hr)) {
    *value = static_cast<Value>(sizeof(Value) == 4 ? vek::storage::LoadLe32(bytes) : vek::storage::LoadLe64(bytes));
  }
  return hr;
}

}  // namespace

HRESULT QELSysBundleRead(int* value, QELSysFileDescriptor& file, int64_t offset, uint64_t* position) {
  return ReadValue(value, file, offset, position);
}
HRESULT QELSysBundleRead(int64_t* value, QELSysFileDescriptor& file, int64_t offset, uint64_t* position) {
  return ReadValue(value, file, offset, position);
}
HRESULT QELSysBundleRead(int* value, VEKBuffFileILB& file, int64_t offset, uint64_t* position) {
  return ReadValue(value, file, offset, position);
}
HRESULT QELSysBundleRead(int64_t* value, VEKBuffFileILB& file, int64_t offset, uint64_t* position) {
  return ReadValue(value, file, offset, position);
}
