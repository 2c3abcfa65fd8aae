// Listing the resource files of a search-path position's folder: from the folder's list file in a
// bundle, every file of the bundle for "*", or the directory on disk; and deploying a bundle's
// library and secable entries.
#pragma once

#include <cstdint>

#include <veksys/export.h>
#include <veksys/path.h>
#include <veksys/resourcepaths.h>
#include <veksys/unicodestring.h>
#include <veksys/wintypes.h>

// The names of one listed folder. Items belong to the search path that listed them; callers read
// them and never delete them. Not copyable: a copy would share the owned names and folder path.
class VEK_API QELSysRscListFilesItem {
 public:
  QELSysRscListFilesItem();
  virtual ~QELSysRscListFilesItem();
  QELSysRscListFilesItem(const QELSysRscListFilesItem&) = delete;
  QELSysRscListFilesItem& operator=(const QELSysRscListFilesItem&) = delete;

  int GetNbFiles() const { return m_nbFiles; }
  // The names (GetNbFiles of them), or null when none were allocated.
  VEKUnicodeString* GetFileList() const { return m_files; }
  // A copy of the folder path; the empty path when none is set.
  QELSysPath GetFolderPath() const;

 protected:
  int32_t m_nbFiles = 0;
  QELSysPath* m_folderPath = nullptr;
  VEKUnicodeString* m_files = nullptr;
  int32_t m_capacity = 0;  // the element count of the name array
};

class VEK_API QELSysRscListFilesItemImpl : public QELSysRscListFilesItem {
 public:
  QELSysRscListFilesItemImpl();
  ~QELSysRscListFilesItemImpl() override;

  // Room for n names (an earlier array and its names are dropped). n <= 0: no array and E_FAIL.
  HRESULT AllocListNb(int n);
  // Stores the name after the last one. E_FAIL without array, when it is full, or for null text.
  HRESULT AddFilePath(const VEKUnicodeString& name);
  HRESULT AddFilePath(const char* utf8);
  HRESULT SetFolderPath(const QELSysPath& path);
  // Orders the names by VEKUnicodeString::SortCompare, ascending: 0; 1 without array.
  int Sort();
};

// Opens the list file of a search-path position (null: every text) as a resource handle in *slot
// (a handle there is deleted first; the slot keeps the new one, found or not). position, when
// given, receives the number of texts visited; listName the last list-file name built. The array is
// chosen by the context rule (the first form) or given (null: the process-wide one). S_OK when
// found; else E_FAIL or the bundle lookup's failure.
VEK_API HRESULT QELSysRscOpenForListingFiles(void** slot, QELSysRscSearchPathImpl* searchPath, int* position,
                                             VEKUnicodeString* listName);
VEK_API HRESULT QELSysRscOpenForListingFilesEx(QELSysRscInstallPathHandler array, void** slot,
                                               QELSysRscSearchPathImpl* searchPath, int* position,
                                               VEKUnicodeString* listName);

// QELSysRscSearchPathImpl::GetListFiles of the search path. E_FAIL for a search path without
// implementation.
VEK_API HRESULT QELSysRscListFilesInSearchPath(QELSysRscListFilesItem*& item, QELSysRscSearchPath& searchPath,
                                               uint32_t position);
VEK_API HRESULT QELSysRscListFilesInSearchPath(QELSysRscInstallPathHandler array, QELSysRscListFilesItem*& item,
                                               QELSysRscSearchPath& searchPath, uint32_t position);
VEK_API HRESULT QELSysRscListFilesInSearchPathEx(QELSysRscInstallPathHandler array, QELSysRscListFilesItem*& item,
                                                 QELSysRscSearchPath& searchPath, uint32_t position);

// Deploys the bundle's library entries to libraryDestination (set to secableDestination when it
// does not exist) and its secable entries to secableDestination, then cuts the secable entries out
// of the bundle (KR4RSCTools). S_OK; E_FAIL when the opening or the deployment fails.
VEK_API HRESULT QELSysRscObbDeploy(const QELSysPath& bundle, const QELSysPath& secableDestination,
                                   QELSysPath& libraryDestination);

namespace vek::storage {

// Decodes a list file's content into item: a little-endian 32-bit count, then that many names,
// each a 32-bit length and its UTF-8 bytes. The count and every length are bounded by the content
// left; decoding stops at the first name that does not fit; a count of 0 or less lists nothing.
// The number of names stored.
VEK_API int DecodeListFile(const char* content, uint64_t size, QELSysRscListFilesItemImpl& item);

}  // namespace vek::storage
