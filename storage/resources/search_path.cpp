// Search paths of resources: the list of normalised texts, the search-path objects with their
// positions, and the merging of install-directory-based texts into one installation-relative one.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <veksys/bundlepaths.h>
#include <veksys/encodingviews.h>
#include <veksys/resourcepaths.h>

#include "storage/resources/resource_paths.h"

namespace {

// An item holds its normalised text and, behind it, the text as a bundle folder ("\" as "/"),
// built once so that opening looks it up without converting the text again.
size_t FolderOffset(size_t textSize) {
  // The text with its NUL, rounded up to the alignment of VEKUnicodeString. With an alignment of
  // 8, a text of 5 bytes gives (5 + 1 + 7) / 8 * 8 = 8 and one of 8 bytes gives 16.
  constexpr size_t align = alignof(VEKUnicodeString);
  return (textSize + 1 + align - 1) / align * align;
}

char* NormalisedCopy(const char* text) {
  const size_t size = std::strlen(text);
  // Room is measured on the text as given, before a header is taken off; the folder object is
  // placed by the normalised length, so it fits as long as normalising does not lengthen the text.
  const size_t room = FolderOffset(size) + sizeof(VEKUnicodeString);
  char* copy = static_cast<char*>(std::malloc(room));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, size + 1);
  char* buffer = copy;
  char* out = copy;
  uint32_t length = static_cast<uint32_t>(size);
  RemoveUNCHeader(buffer, length, out);
  // The text must begin at the start of the block, because that address is what is handed out and
  // later freed. Source and target overlap, hence memmove.
  if (out != copy) std::memmove(copy, out, length);
  copy[length] = '\0';
  // Slashes are turned only in a text that begins like a rooted drive path: "C:\a/b" becomes
  // "C:\a\b", while "C:/a" and "a/b" keep theirs.
  if (length > 2 && copy[1] == ':' && copy[2] == '\\')
    for (char* p = copy; *p != '\0'; ++p)
      if (*p == '/') *p = '\\';
  try {
    std::string slashed(copy, length);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    // Placed by the normalised length, which is what the item's readers measure.
    new (copy + FolderOffset(length)) VEKUnicodeString(slashed.c_str());
  } catch (const std::bad_alloc&) {
    // No folder object exists yet at this point, so freeing the raw block is enough; the caller
    // sees null, as for a failed malloc.
    std::free(copy);
    return nullptr;
  }
  return copy;
}

// t + "\" + relative, or t alone when relative is empty.
std::string Joined(const char* text, const char* relative) {
  // An empty text stays empty whatever relative is, and a separator of either kind at the end is
  // not doubled: "a" and "a\" with "b" both give "a\b".
  std::string out = text;
  if (relative != nullptr && *relative != '\0' && !out.empty()) {
    if (out.back() != '\\' && out.back() != '/') out.push_back('\\');
    out += relative;
  }
  return out;
}

}  // namespace

QELSysRscListSearchPath::QELSysRscListSearchPath() : QELSysList(QELSysListUnsorted, true) {}

// Emptied here rather than left to the base destructor, where a virtual call no longer reaches
// this class's ChildDeleteItem.
QELSysRscListSearchPath::~QELSysRscListSearchPath() { removeall(); }

const char* QELSysRscListSearchPath::Append(const char* text) {
  return text == nullptr ? nullptr : static_cast<const char*>(ItemOf(Add(text)));
}

void* QELSysRscListSearchPath::ChildCopyItem(const void* item) const {
  return NormalisedCopy(static_cast<const char*>(item));
}

void QELSysRscListSearchPath::ChildDeleteItem(void* item) const {
  // The folder object was built by placement new inside a malloc block, so its destructor is run
  // by hand before free. Its place is found again from the text's length, so an item's text must
  // not change length while it is in the list.
  if (item == nullptr) return;
  auto* text = static_cast<char*>(item);
  std::launder(reinterpret_cast<VEKUnicodeString*>(text + FolderOffset(std::strlen(text))))->~VEKUnicodeString();
  std::free(item);
}

namespace vek::storage {

const VEKUnicodeString& FolderOfItem(const char* item, size_t size) {
  // size must be exactly strlen(item); another value points beside the object.
  return *std::launder(reinterpret_cast<const VEKUnicodeString*>(item + FolderOffset(size)));
}

}  // namespace vek::storage

int QELSysRscListSearchPath::ChildCompareItem(const void* first, const void* second) const {
  return std::strcmp(static_cast<const char*>(first), static_cast<const char*>(second));
}

QELSysRscSearchPathImpl::QELSysRscSearchPathImpl() : m_list(new QELSysRscListSearchPath) {}

QELSysRscSearchPathImpl::~QELSysRscSearchPathImpl() {
  delete m_itemCache;
  delete m_list;
}

HRESULT QELSysRscSearchPathImpl::Add(const QELSysPath& path) {
  if (m_list == nullptr) return E_FAIL;
  QEL::internal::OptimizedBuffer<char, 32> buffer;
  const char* text = nullptr;
  unsigned int length = 0;
  QEL::UCS::internal::_GetStringAs(text, length, path.ToString(), buffer);
  // The converted text comes with a length, so it goes through a string that surely ends in NUL.
  return Add(std::string(text, length).c_str());
}

HRESULT QELSysRscSearchPathImpl::Add(const char* text) {
  if (m_list == nullptr || text == nullptr) return E_FAIL;
  return m_list->Append(text) != nullptr ? S_OK : E_FAIL;
}

int QELSysRscSearchPathImpl::AddEnvVariable(const char* list) {
  if (list == nullptr || m_list == nullptr) return 0;
  // Empty pieces in the middle are offered to the list too, an empty last one is not: "a;;b;"
  // offers "a", "" and "b".
  return vek::storage::ForEachListPiece(list, false, [this](const char* piece) { return m_list->Append(piece) != nullptr; });
}

int QELSysRscSearchPathImpl::GetCountInternal() { return m_list == nullptr ? 0 : static_cast<int>(m_list->Count()); }

int QELSysRscSearchPathImpl::GetCount() {
  if (m_list == nullptr) return 0;
  // A merged run is one item in the list but counts as the positions it had before. With 2 items
  // and a merged count of 3 the answer is 2 - 1 + 3 = 4; without a merge it is the item count.
  return GetCountInternal() - 1 + (m_mergedCount >= 1 ? m_mergedCount : 1);
}

void QELSysRscSearchPathImpl::Get(void** list) {
  if (list != nullptr) *list = m_list;
}

void QELSysRscSearchPathImpl::GetMergedInfo(int& start, int& count) const {
  start = m_mergedStart;
  count = m_mergedCount;
}

void QELSysRscSearchPathImpl::SetMergedInfo(int start, int count) {
  m_mergedStart = start;
  m_mergedCount = count;
}

int QELSysRscSearchPathImpl::MapPosition(int position) const {
  // Turns a position as GetCount counts them into a list index. With start 1 and count 2, position
  // 0 stays 0, positions 1 and 2 both give 1, and position 3 gives 2.
  if (m_mergedStart < 0 || m_mergedCount < 1 || position < m_mergedStart) return position;
  if (position < m_mergedStart + m_mergedCount) return m_mergedStart;
  return position - (m_mergedCount - 1);
}

const char* QELSysRscSearchPathImpl::TextAt(int index) {
  if (m_list == nullptr || index < 0) return nullptr;
  // Walks with the list's own cursor, so it must not be called from inside another
  // GetFirst/GetNext walk over the same list.
  int at = 0;
  for (void* item = m_list->GetFirst(); item != nullptr; item = m_list->GetNext(), ++at)
    if (at == index) return static_cast<const char*>(item);
  return nullptr;
}

HRESULT QELSysRscSearchPathImpl::GetSearchPath(QELSysPath*& path, int position) {
  if (m_list == nullptr || path == nullptr) return E_FAIL;
  const char* text = TextAt(MapPosition(position));
  if (text == nullptr) return E_FAIL;
  return path->Set(text);
}

QELSysRscSearchPath::QELSysRscSearchPath() : m_impl(new QELSysRscSearchPathImpl) {}

QELSysRscSearchPath::~QELSysRscSearchPath() { delete m_impl; }

HRESULT QELSysRscSearchPath::Add(const QELSysPath& path) { return m_impl ? m_impl->Add(path) : E_FAIL; }

HRESULT QELSysRscSearchPath::Add(const char* text) { return m_impl ? m_impl->Add(text) : E_FAIL; }

int QELSysRscSearchPath::AddEnvVariable(const char* list) { return m_impl ? m_impl->AddEnvVariable(list) : E_FAIL; }

int QELSysRscSearchPath::GetCount() { return m_impl ? m_impl->GetCount() : E_FAIL; }

// Collapses the run of texts that lie under the n install directories into one
// installation-relative text and joins relativePath to every text. With directories "C:\A" and
// "C:\B", texts "X", "C:\A\r", "C:\B\r" and relativePath "s", the list becomes "X\s", "r\s"; count
// is 2 and the merged info is start 1, count 2. With no install directories the list and count
// stay untouched.
HRESULT QELSysSOProcessEx(QELSysRscInstallPathHandler array, QELSysRscSearchPath* searchPath,
                          const char* relativePath, int* count) {
  std::vector<std::string> install;
  if (!vek::storage::InstallDirectoryTexts(array, install)) return E_FAIL;
  const size_t n = install.size();
  if (n == 0 || searchPath == nullptr || searchPath->GetSearchPathImpl() == nullptr) return S_OK;
  QELSysRscSearchPathImpl* impl = searchPath->GetSearchPathImpl();
  QELSysRscListSearchPath* list = impl->GetList();
  if (list == nullptr) return E_FAIL;
  const std::vector<std::string> texts = vek::storage::ListTexts(list);

  // The first run of n texts that begin with the install directories in order; a partial run
  // is passed over.
  size_t start = texts.size();
  if (texts.size() >= n) {
    for (size_t s = 0; s + n <= texts.size() && start == texts.size(); ++s) {
      bool matches = true;
      for (size_t k = 0; k < n && matches; ++k) matches = texts[s + k].compare(0, install[k].size(), install[k]) == 0;
      if (matches) start = s;
    }
  }
  const bool merged = start != texts.size();

  std::vector<std::string> result;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (merged && i >= start && i < start + n) {
      if (i != start + n - 1) continue;
      const std::string& last = texts[i];
      // Skips the directory and one separator: for "C:\B\r" the offset is 5, leaving "r". When
      // nothing is left behind them, relativePath stands alone, since Joined would keep an empty
      // text empty.
      const size_t offset = last.size() > install[n - 1].size() + 1 ? install[n - 1].size() + 1 : 0;
      if (offset == 0) result.emplace_back(relativePath != nullptr ? relativePath : "");
      else result.push_back(Joined(last.c_str() + offset, relativePath));
      continue;
    }
    result.push_back(Joined(texts[i].c_str(), relativePath));
  }
  // The result was built from string copies, so erasing the items first leaves no dangling text.
  // Append normalises each joined text again.
  list->Erase();
  for (const std::string& text : result) list->Append(text.c_str());
  if (count != nullptr) *count = static_cast<int>(result.size());
  // Lets GetCount and MapPosition go on answering in positions from before the merge.
  if (merged) impl->SetMergedInfo(static_cast<int>(start), static_cast<int>(n));
  return S_OK;
}

HRESULT QELSysSOProcess(QELSysRscSearchPath* searchPath, const char* relativePath, int* count) {
  QELSysRscInstallPathHandler array = vek::storage::ProcessInstallPathArray();
  // The call that finds no published array has it built but still fails, leaving the search path
  // as it was; a later call can use the array.
  if (array == nullptr) {
    vek::storage::EnsureProcessInstallPathArray();
    return E_FAIL;
  }
  return QELSysSOProcessEx(array, searchPath, relativePath, count);
}
