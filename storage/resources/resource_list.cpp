// Listing resource folders: the list files of bundles, every file of a bundle, directories on
// disk, the item cache of a search path; and the deployment of a bundle's detachable entries.
#include <veksys/resourcelist.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <veksys/bundlehandler.h>
#include <veksys/bundleindex.h>
#include <veksys/directoryiterator.h>
#include <veksys/resourcehandle.h>
#include <veksys/trace.h>

#include "files/directory_entry.h"
#include "platform/fs/path_map.h"
#include "storage/bundles/bundle_bytes.h"
#include "storage/resources/resource_paths.h"

namespace vek::storage {
namespace {

// The item cache of a search path: it owns its items.
class ListFilesItemCache : public QELSysList {
 public:
  // The items must be removed here: once the base destructor runs, virtual calls no longer reach
  // this class's ChildDeleteItem and the items would leak.
  ~ListFilesItemCache() override { removeall(); }

 protected:
  // Returns the pointer itself, so adding an item hands its ownership to the list.
  void* ChildCopyItem(const void* item) const override { return const_cast<void*>(item); }
  void ChildDeleteItem(void* item) const override { delete static_cast<QELSysRscListFilesItemImpl*>(item); }
  int ChildCompareItem(const void* first, const void* second) const override { return first == second ? 0 : 1; }
};

VEKUnicodeString FromUtf8(const std::string& text) {
  VEKUnicodeString out;
  out.BuildFromUTF8(text.data(), text.size());
  return out;
}

// The list file of the folder text: the header token, then the text with "\" read as "/" and
// every "/" as the separator token.
std::string ListFileName(const QELSysBundleHandlerImpl& handler, const char* text) {
  // With header "H." and separator "#", the folder "a\b" gives "H.a#b"; a null text gives the
  // header alone.
  std::string name = handler.GetListFileHeader();
  const std::string separator = handler.GetListFileSeparator();
  for (const char* p = text ? text : ""; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/') name += separator;
    else name.push_back(*p);
  }
  return name;
}

// The folder a list-file name stands for, undone with the tokens of the bundle that built it.
std::string FolderOfListFile(const std::string& name, const std::string& header, const std::string& separator) {
  std::string rest = name.starts_with(header) ? name.substr(header.size()) : name;
  // An empty separator would match at every place without moving the index, and the loop below
  // would never end.
  if (separator.empty()) return rest;
  std::string folder;
  for (size_t i = 0; i < rest.size();) {
    if (rest.compare(i, separator.size(), separator) == 0) {
      folder.push_back('/');
      i += separator.size();
    } else {
      folder.push_back(rest[i++]);
    }
  }
  return folder;
}

// Drive, UNC and Linux paths; the path class takes "/x" as rooted on the current drive.
bool IsAbsoluteText(const std::string& text) {
  // A drive needs a slash after its colon: "C:\data" is absolute, while "C:data" is not and is
  // looked for under the install directories.
  return text.starts_with("/") || text.starts_with("\\") ||
         (text.size() > 2 && text[1] == ':' && (text[2] == '\\' || text[2] == '/'));
}

// Filled at each try in an open bundle, whether or not the file is found. After a miss it still
// holds the last try, from which GetListFiles recovers the folder.
struct ListFileOpening {
  std::string lastName;
  std::string header, separator;  // of the bundle that built lastName
};

// Tries every search text in every bundle, numbering the pairs bundle by bundle; a null position
// tries them all, otherwise only the pair with that number. With two bundles and three texts,
// position 4 is the second text in the second bundle. On return the position is one past the pair
// that was found, here 5, or the total of 6 after a miss, so a caller can go on from there.
HRESULT OpenListFile(QELSysRscInstallPathHandler array, void** slot, QELSysRscSearchPathImpl* searchPath,
                     int* position, ListFileOpening& opening) {
  if (array == nullptr) array = EnsureProcessInstallPathArray();
  if (slot == nullptr || searchPath == nullptr || searchPath->GetList() == nullptr) return E_FAIL;
  std::atomic_ref<void*> shared(*slot);
  // Swapping the slot to null before deleting means that two callers can't delete the same handle.
  delete static_cast<QELSysRscHandle*>(shared.exchange(nullptr));
  // Filled privately, published at the end, as the opener does.
  auto handle = std::make_unique<QELSysRscHandle>();

  QELSysRscListSearchPath* list = searchPath->GetList();
  int visited = 0;
  HRESULT last = E_FAIL;
  bool found = false;
  for (QELSysRscInstallPathEntry** entry = array; entry != nullptr && *entry != nullptr && !found; ++entry) {
    QELSysBundleHandlerImpl& handler = (*entry)->GetHandler();
    QELSysTrace* trace = (*entry)->GetTrace();
    void* item = list->GetFirst();
    // An empty search list still gives each bundle one try, with the name made of the header
    // alone.
    const bool noText = item == nullptr;
    for (; noText || item != nullptr; item = list->GetNext()) {
      const char* text = noText ? nullptr : static_cast<const char*>(item);
      // Counted before the bundle is checked, so closed bundles use up numbers too and a position
      // keeps its meaning whichever bundles are open.
      const int at = visited++;
      if (position == nullptr || at == *position) {
        if (!handler.GetIsOpen()) {
          last = E_FAIL;
        } else {
          opening.lastName = ListFileName(handler, text);
          opening.header = handler.GetListFileHeader();
          opening.separator = handler.GetListFileSeparator();
          QELSysIndexEntry* listFile = nullptr;
          last = handler.GetIndexForName(listFile, FromUtf8(opening.lastName), nullptr);
          if (last == S_OK) {
            if (trace) trace->Info("  Open in bundle : %s", opening.lastName.c_str());
            handle->m_kind = 0;
            handle->m_entry = listFile;
            // The handle only points to the bundle's handler, so the install path entry must
            // outlive it.
            handle->m_handler = &handler;
            found = true;
            break;
          }
        }
      }
      if (noText) break;
    }
    if (trace) trace->Warning("Max Supported search paths reached for %s !", opening.lastName.c_str());
  }
  if (position != nullptr) *position = visited;
  void* expected = nullptr;
  // If another thread has filled the slot meanwhile, its handle stays and this one is deleted. A
  // miss publishes an empty handle too, so callers have to close the slot even after a failure.
  if (shared.compare_exchange_strong(expected, handle.get())) handle.release();
  return found ? S_OK : last;
}

QELSysRscListFilesItemImpl* CachedItem(QELSysList*& cache, int position, int count) {
  if (cache == nullptr) cache = new ListFilesItemCache;
  // Every position above the count answers the same empty item: a far position allocates nothing.
  const uint64_t index = position < 0 ? 0 : static_cast<uint64_t>(std::min(position, count + 1));
  while (cache->Count() <= index) cache->Add(new QELSysRscListFilesItemImpl);
  uint64_t at = 0;
  for (void* item = cache->GetFirst(); item != nullptr; item = cache->GetNext(), ++at)
    if (at == index) return static_cast<QELSysRscListFilesItemImpl*>(item);
  return nullptr;
}

// Lists only the first bundle of the array. Entries whose path can't be built are skipped, so the
// item may hold fewer names than were allocated.
bool ListAllFiles(QELSysRscInstallPathHandler array, QELSysRscListFilesItemImpl& item) {
  if (array == nullptr || array[0] == nullptr) return false;
  QELSysBundleHandlerImpl& handler = array[0]->GetHandler();
  if (!handler.GetIsOpen()) return false;
  item.AllocListNb(static_cast<int>(handler.GetNbFiles()));
  QELSysIndexEntry* entry = nullptr;
  for (handler.GetFirstIndex(entry); entry != nullptr; handler.GetNextIndex(entry)) {
    QELSysPath relative;
    if (SUCCEEDED(handler.GetFullRelativePath(entry, relative))) item.AddFilePath(relative.ToString());
  }
  return true;
}

bool ReadListFile(void* handle, QELSysRscListFilesItemImpl& item) {
  _stat64 info{};
  // A negative size would turn into a huge allocation in the cast below.
  if (FAILED(QELSysRscGetInfo(handle, info, nullptr)) || info.st_size < 0) return false;
  std::vector<char> content(static_cast<size_t>(info.st_size));
  if (!content.empty() && FAILED(QELSysRscRead(handle, content.data(), content.size()))) return false;
  // An empty or damaged list file still counts as read: the item keeps the names decoded up to the
  // fault, possibly none.
  DecodeListFile(content.data(), content.size(), item);
  return true;
}

// The regular files of a directory, in iteration order.
void ListDirectory(const QELSysPath& directory, QELSysRscListFilesItemImpl& item) {
  // The names are gathered first because the item's array has a fixed size, which must be known
  // before the first one is added.
  std::vector<VEKUnicodeString> names;
  VEKUnicodeString name;
  for (QELSysDirectoryIterator it = directory.Begin(), end = directory.End(); it != end; ++it)
    if (vek::files::DirectoryEntryAccess::CurrentIsFile(it, &name)) names.push_back(std::move(name));
  if (names.empty()) return;
  item.AllocListNb(static_cast<int>(names.size()));
  for (const VEKUnicodeString& name : names) item.AddFilePath(name);
}

}  // namespace

// The content is a little-endian 32-bit count, then for each name a 32-bit byte length and its
// UTF-8 text. The 15 bytes of count 2, length 1 "a", length 2 "bc" give two names. Had the count
// said 1000, the 11 bytes after it would limit it to 11 / 4 = 2. Returns how many names were
// stored.
int DecodeListFile(const char* content, uint64_t size, QELSysRscListFilesItemImpl& item) {
  if (content == nullptr || size < 4) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(content);
  const auto announced = static_cast<int32_t>(LoadLe32(p));
  p += 4;
  uint64_t left = size - 4;
  // Every name takes at least its 4-byte length: the content bounds the count.
  const uint64_t count = std::min<uint64_t>(announced > 0 ? static_cast<uint64_t>(announced) : 0, left / 4);
  if (count == 0 || FAILED(item.AllocListNb(static_cast<int>(count)))) return 0;
  int stored = 0;
  for (uint64_t i = 0; i < count && left >= 4; ++i) {
    const uint32_t length = LoadLe32(p);
    p += 4;
    left -= 4;
    // Checked before the text is touched, so a length running past the end stops the decoding and
    // keeps the earlier names.
    if (length > left) break;
    VEKUnicodeString name;
    name.BuildFromUTF8(reinterpret_cast<const char*>(p), length);
    if (FAILED(item.AddFilePath(name))) break;
    p += length;
    left -= length;
    ++stored;
  }
  return stored;
}

}  // namespace vek::storage

using namespace vek::storage;

QELSysRscListFilesItem::QELSysRscListFilesItem() = default;

QELSysRscListFilesItem::~QELSysRscListFilesItem() {
  delete[] m_files;
  m_files = nullptr;
  delete m_folderPath;
  m_folderPath = nullptr;
  m_nbFiles = 0;
  m_capacity = 0;
}

QELSysPath QELSysRscListFilesItem::GetFolderPath() const { return m_folderPath ? *m_folderPath : QELSysPath(); }

QELSysRscListFilesItemImpl::QELSysRscListFilesItemImpl() = default;

QELSysRscListFilesItemImpl::~QELSysRscListFilesItemImpl() = default;

// Drops the old names first, so a failure leaves the item empty. The size is final: AddFilePath
// refuses names beyond it instead of growing the array.
HRESULT QELSysRscListFilesItemImpl::AllocListNb(int n) {
  delete[] m_files;
  m_files = nullptr;
  m_nbFiles = 0;
  m_capacity = 0;
  if (n <= 0) return E_FAIL;
  m_files = new (std::nothrow) VEKUnicodeString[static_cast<size_t>(n)];
  if (m_files == nullptr) return E_OUTOFMEMORY;
  m_capacity = n;
  return S_OK;
}

HRESULT QELSysRscListFilesItemImpl::AddFilePath(const VEKUnicodeString& name) {
  if (m_files == nullptr || m_nbFiles >= m_capacity) return E_FAIL;
  m_files[m_nbFiles++] = name;
  return S_OK;
}

HRESULT QELSysRscListFilesItemImpl::AddFilePath(const char* utf8) {
  if (utf8 == nullptr) return E_FAIL;
  VEKUnicodeString name;
  name.BuildFromUTF8(utf8, std::strlen(utf8));
  return AddFilePath(name);
}

HRESULT QELSysRscListFilesItemImpl::SetFolderPath(const QELSysPath& path) {
  if (m_folderPath == nullptr) m_folderPath = new QELSysPath(path);
  else *m_folderPath = path;
  return S_OK;
}

// The result is not an HRESULT: 1 means there was no list to sort, 0 that it was sorted.
int QELSysRscListFilesItemImpl::Sort() {
  if (m_files == nullptr) return 1;
  // SortCompare is a total order: any correct sort gives the exchange sort's order.
  std::sort(m_files, m_files + m_nbFiles,
            [](const VEKUnicodeString& a, const VEKUnicodeString& b) { return a.SortCompare(b) < 0; });
  return 0;
}

HRESULT QELSysRscOpenForListingFilesEx(QELSysRscInstallPathHandler array, void** slot,
                                       QELSysRscSearchPathImpl* searchPath, int* position,
                                       VEKUnicodeString* listName) {
  ListFileOpening opening;
  const HRESULT hr = OpenListFile(array, slot, searchPath, position, opening);
  // Set on failure as well, to the last name tried; it is empty if no open bundle was tried.
  if (listName != nullptr) *listName = FromUtf8(opening.lastName);
  return hr;
}

HRESULT QELSysRscOpenForListingFiles(void** slot, QELSysRscSearchPathImpl* searchPath, int* position,
                                     VEKUnicodeString* listName) {
  QELSysRscInstallPathHandler array = nullptr;
  if (FAILED(ArrayForCaller(array))) return E_FAIL;
  return QELSysRscOpenForListingFilesEx(array, slot, searchPath, position, listName);
}

HRESULT QELSysRscSearchPathImpl::GetListFiles(QELSysRscListFilesItem*& item, int position) {
  QELSysRscInstallPathHandler array = nullptr;
  if (FAILED(ArrayForCaller(array))) return E_FAIL;
  return GetListFiles(array, item, position);
}

// Fills the cached item for a position on first use and returns it from then on. The names come
// from the first source that applies: all files of the first bundle for "*", the list file in a
// bundle, then a directory on disk, either absolute or below an install directory. The item stays
// the property of the search path's cache, so the caller must not delete it; on failure the
// argument is left as it was.
HRESULT QELSysRscSearchPathImpl::GetListFiles(QELSysRscInstallPathHandler array, QELSysRscListFilesItem*& item,
                                              int position) {
  if (array == nullptr) array = EnsureProcessInstallPathArray();
  const int count = GetCount();
  QELSysRscListFilesItemImpl* cached = CachedItem(m_itemCache, position, count);
  if (cached == nullptr) return E_OUTOFMEMORY;
  // Either an earlier call filled the item, or the position lies past the end, which succeeds with
  // an empty item.
  if (cached->GetFileList() != nullptr || position > count) {
    item = cached;
    return S_OK;
  }

  const int mapped = MapPosition(position);
  // A copy, because OpenListFile overwrites its position while the mapped one is still needed to
  // look up the text.
  int visited = mapped;
  void* listFile = nullptr;
  ListFileOpening opening;
  const HRESULT opened = OpenListFile(array, &listFile, this, &visited, opening);
  std::string folder;
  if (!opening.lastName.empty()) {
    folder = FolderOfListFile(opening.lastName, opening.header, opening.separator);
  } else if (const char* text = TextAt(mapped)) {
    // No bundle built a list-file name: the folder is the text itself.
    folder = text;
    std::replace(folder.begin(), folder.end(), '\\', '/');
  }

  bool listed = false;
  // Tested before the list file, so "*" lists the bundle even if a list file of that name was
  // opened.
  if (folder == "*") listed = ListAllFiles(array, *cached);
  else if (opened == S_OK) listed = ReadListFile(listFile, *cached);
  QELSysRscClose(&listFile);

  if (!listed && !folder.empty() && !IsAbsoluteText(folder)) {
    std::string local = folder;
    std::replace(local.begin(), local.end(), '/', '\\');
    // The first install directory that has the folder wins: with C:\app and the text "a/b" the
    // candidate is C:\app\a\b. Storing it in folder makes the text absolute, so the block below
    // walks it.
    for (QELSysRscInstallPathEntry** entry = array; entry != nullptr && *entry != nullptr; ++entry) {
      const std::string candidate = Utf8Of((*entry)->GetInstallDirectory()) + "\\" + local;
      QELSysPath directory;
      if (SUCCEEDED(directory.Set(candidate.c_str())) && directory.IsDirectory(1)) {
        folder = candidate;
        listed = true;
        break;
      }
    }
  }
  QELSysPath folderPath;
  if (!folder.empty()) folderPath.Set(folder.c_str());
  if (IsAbsoluteText(folder) && folderPath.IsDirectory(1)) {
    // The path class reads a Linux path as rooted on the current drive, which costs every entry a
    // look at the current directory: the directory is walked in its Windows form.
    QELSysPath walked(folderPath);
    if (folder.starts_with("/")) walked.Set(vek::platform::WindowsFormOfNativePath(folder).c_str());
    ListDirectory(walked, *cached);
    listed = true;
  }
  if (!listed) {
    // A missing list file, or one that opened but could not be read, is reported as plain E_FAIL;
    // other errors reach the caller unchanged.
    if (opened == RSC_E_NOT_FOUND || SUCCEEDED(opened)) return E_FAIL;
    return opened;
  }
  cached->Sort();
  cached->SetFolderPath(folderPath);
  item = cached;
  return S_OK;
}

HRESULT QELSysRscListFilesInSearchPathEx(QELSysRscInstallPathHandler array, QELSysRscListFilesItem*& item,
                                         QELSysRscSearchPath& searchPath, uint32_t position) {
  QELSysRscSearchPathImpl* impl = searchPath.GetSearchPathImpl();
  if (impl == nullptr) return E_FAIL;
  // Without the limit 0xFFFFFFFF would turn into -1, which CachedItem takes for the first
  // position; limited, it lies past the end and yields the empty item.
  const int at = position > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(position);
  return impl->GetListFiles(array, item, at);
}

HRESULT QELSysRscListFilesInSearchPath(QELSysRscInstallPathHandler array, QELSysRscListFilesItem*& item,
                                       QELSysRscSearchPath& searchPath, uint32_t position) {
  return QELSysRscListFilesInSearchPathEx(array, item, searchPath, position);
}

HRESULT QELSysRscListFilesInSearchPath(QELSysRscListFilesItem*& item, QELSysRscSearchPath& searchPath,
                                       uint32_t position) {
  if (searchPath.GetSearchPathImpl() == nullptr) return E_FAIL;
  QELSysRscInstallPathHandler array = nullptr;
  if (FAILED(ArrayForCaller(array))) return E_FAIL;
  return QELSysRscListFilesInSearchPathEx(array, item, searchPath, position);
}

HRESULT QELSysRscObbDeploy(const QELSysPath& bundle, const QELSysPath& secableDestination,
                           QELSysPath& libraryDestination) {
  // Changes the caller's own object, so after the call it shows where the libraries were meant to
  // go.
  if (!libraryDestination.Exists(1)) libraryDestination = secableDestination;
  auto handler = std::make_unique<QELSysBundleHandlerImpl>();
  const HRESULT opened = handler->OpenBundle(bundle, &secableDestination, &libraryDestination);
  // The bundle is closed after a failed open too, and either failure is reported as E_FAIL without
  // its original code.
  const HRESULT deployed = SUCCEEDED(opened) ? handler->DeployFiles(1) : E_FAIL;
  handler->CloseBundle();
  return SUCCEEDED(opened) && SUCCEEDED(deployed) ? S_OK : E_FAIL;
}
