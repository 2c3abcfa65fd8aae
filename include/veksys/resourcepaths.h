// The installation paths of the resource bundles and the search paths of resources: the
// process-wide install-path handler array (one entry per install directory with its bundle), the
// arrays made for callers, the bundle name, the install-directory list, and the search-path
// objects with the merging of install-directory-based texts into installation-relative ones.
#pragma once

#include <cstdint>

#include <veksys/bundlehandler.h>
#include <veksys/export.h>
#include <veksys/itemlist.h>
#include <veksys/path.h>
#include <veksys/unicodestring.h>
#include <veksys/wintypes.h>

class QELSysTrace;
class QELSysRscListFilesItem;

// A list of owned, normalised copies of C strings, appended at the tail, duplicates allowed. The
// copy drops a "\\?\" or "\\?\UNC" prefix, puts a lower-case drive letter in upper case and, for a
// text with ":\" at bytes 1 and 2, turns every "/" into "\". Equal texts compare 0.
class VEK_API QELSysRscListSearchPath : public QELSysList {
 public:
  QELSysRscListSearchPath();
  ~QELSysRscListSearchPath() override;

  // The list's copy, or null for a null text or no memory.
  const char* Append(const char* text);

 protected:
  void* ChildCopyItem(const void* item) const override;
  void ChildDeleteItem(void* item) const override;
  int ChildCompareItem(const void* first, const void* second) const override;
};

// One install directory and its bundle. Built and set up by QELSysRscInstallPathInitialize, freed by
// the array's finalisation; the handler is used by one thread at a time.
class VEK_API QELSysRscInstallPathEntry {
 public:
  QELSysRscInstallPathEntry();
  virtual ~QELSysRscInstallPathEntry();
  QELSysRscInstallPathEntry(const QELSysRscInstallPathEntry&) = delete;
  QELSysRscInstallPathEntry& operator=(const QELSysRscInstallPathEntry&) = delete;

  // The install directory, with the bundle name appended once set up with one.
  const QELSysPath& GetPath() const { return m_path; }
  QELSysBundleHandlerImpl& GetHandler() { return m_handler; }
  // The directory as given, without its extended-length prefix.
  const VEKUnicodeString& GetInstallDirectory() const { return m_installDirectory; }
  QELSysRscListSearchPath* GetInstallDirectoryList() const { return m_installDirectoryList; }
  QELSysTrace* GetTrace() const { return m_trace; }
  // -1 until set up, then 0 (the second fallback off) or 1 (on).
  int8_t GetSecondFallback() const { return m_secondFallback; }

  // Sets the entry up for install directory and bundle name (empty: no bundle); a bundle that
  // does not open is no failure. E_FAIL for a null directory.
  HRESULT SetUp(const char* directory, const char* bundleName);

 private:
  friend class QELSysRscInstallPaths;

  QELSysPath m_path;
  QELSysBundleHandlerImpl m_handler;
  VEKUnicodeString m_installDirectory;
  QELSysRscListSearchPath* m_installDirectoryList = nullptr;  // first entry of an array only
  QELSysTrace* m_trace = nullptr;
  int8_t m_secondFallback = -1;
};

// A null-terminated array of entries, one per directory of an install path list.
using QELSysRscInstallPathHandler = QELSysRscInstallPathEntry**;

// The bundle name: VEKBundleName, or "Bundle.QELRsc" when it is unset or empty (read once). S_OK.
// The text form stays valid for the process.
VEK_API HRESULT QELSysRscGetBundleName(VEKUnicodeString& name);
VEK_API HRESULT QELSysRscGetBundleName(const char*& name);

// Builds an array for the ";"-separated install path list and the bundle name (null or empty: the
// name above), opening each directory's bundle. With a slot, stores it there (an array it held is
// freed), builds its install-directory list from VEKInstallPath and remembers the slot for the
// library's finalisation; without one, publishes it as the process-wide array unless one is
// published already (the new one is then dropped) and builds that array's install-directory list.
// S_OK; E_FAIL for a null or empty list or a failed entry; E_OUTOFMEMORY. Thread-safe.
VEK_API HRESULT QELSysRscInstallPathInitialize(const char* installPathList, const char* bundleName,
                                               QELSysRscInstallPathHandler* slot);
VEK_API HRESULT QELSysRscInitializeEx(const char* installPathList, const char* bundleName,
                                      QELSysRscInstallPathHandler* slot);

// Takes the array out of slot (null: the process-wide one) atomically and frees it, its
// install-directory list included. S_OK, also when the slot is empty. No handle opened in its
// bundles may still be open.
VEK_API HRESULT QELSysRscInstallPathFinalize(QELSysRscInstallPathHandler* slot);
VEK_API HRESULT QELSysRscFinalizeEx(QELSysRscInstallPathHandler* slot);

// Opens the bundle of every entry whose bundle is closed (failures passed over), or closes every
// open bundle, of array (null: the process-wide one). S_OK. Not while handles are open in them.
VEK_API HRESULT QELSysRscOpenBundleHandler(QELSysRscInstallPathHandler array);
VEK_API HRESULT QELSysRscCloseBundleHandler(QELSysRscInstallPathHandler array);

// Builds the array of slot (null: the process-wide one) from VEKInstallPath when it holds none;
// false when there is still none, else true unless VEKBundleDisable is set.
VEK_API bool QELSysRscIsInitialized(QELSysRscInstallPathHandler* slot);

// The install-directory list of the array's first entry (the Ex forms; else the process-wide
// array's), built from the ";"-separated list (every piece, empty ones too) when the entry has
// none; reset != 0 deletes an existing list first. Null without array or first entry, or when
// there is no list and none is given. The list belongs to the entry.
VEK_API QELSysRscListSearchPath* QELSysSOProcessRegVEKInstallPath(const char* installPathList, char reset);
VEK_API QELSysRscListSearchPath* QELSysSOProcessRegVEKInstallPathEx(QELSysRscInstallPathHandler array,
                                                                    const char* installPathList, char reset);

// Deletes the first entry's install-directory list; returns null.
VEK_API QELSysRscListSearchPath* QELSysSOProcessCleanVEKInstallPath();
VEK_API QELSysRscListSearchPath* QELSysSOProcessCleanVEKInstallPathEx(QELSysRscInstallPathHandler array);

class QELSysRscSearchPathImpl;

// A search path: folders relative to the installation, absolute directories or URLs, in order.
// Not shared between threads. Not copyable: a copy would share the owned implementation.
class VEK_API QELSysRscSearchPath {
 public:
  QELSysRscSearchPath();
  ~QELSysRscSearchPath();
  QELSysRscSearchPath(const QELSysRscSearchPath&) = delete;
  QELSysRscSearchPath& operator=(const QELSysRscSearchPath&) = delete;

  // Appends a normalised copy of the text (the path's text in the environment code page). S_OK;
  // E_FAIL without implementation or list.
  HRESULT Add(const QELSysPath& path);
  HRESULT Add(const char* text);
  // Appends every piece of a ";"-separated list, empty pieces included; the number appended (0 for
  // null), E_FAIL without implementation.
  int AddEnvVariable(const char* list);
  // The number of positions: texts, with a merged run counted as the entries it replaced.
  int GetCount();
  QELSysRscSearchPathImpl* GetSearchPathImpl() const { return m_impl; }

 private:
  QELSysRscSearchPathImpl* m_impl;
};

class VEK_API QELSysRscSearchPathImpl {
 public:
  QELSysRscSearchPathImpl();
  virtual ~QELSysRscSearchPathImpl();
  QELSysRscSearchPathImpl(const QELSysRscSearchPathImpl&) = delete;
  QELSysRscSearchPathImpl& operator=(const QELSysRscSearchPathImpl&) = delete;

  HRESULT Add(const QELSysPath& path);
  HRESULT Add(const char* text);
  int AddEnvVariable(const char* list);
  int GetCount();
  // The number of texts in the list.
  int GetCountInternal();
  // The path list (a QELSysRscListSearchPath) in *list.
  void Get(void** list);
  void GetMergedInfo(int& start, int& count) const;
  void SetMergedInfo(int start, int count);
  // *path becomes the text at position (mapped through the merged run). S_OK; E_FAIL without list
  // or path, or for a position outside the list.
  HRESULT GetSearchPath(QELSysPath*& path, int position);

  // The list index that position addresses: as it is before the merged run, the merged entry
  // inside it, shifted back by count - 1 after it.
  int MapPosition(int position) const;
  // The text at a list index, or null past the end.
  const char* TextAt(int index);
  QELSysRscListSearchPath* GetList() const { return m_list; }

  // The listing of a position's folder (resourcelist.h), cached for good per position: the
  // array chosen by the context rule (QELSysRscOpen), or the given one (null: the process-wide
  // one). S_OK with item set (an empty item for a position above GetCount); else the failure
  // (0x8FEE0002 as E_FAIL), item unchanged. The item belongs to this search path.
  HRESULT GetListFiles(QELSysRscListFilesItem*& item, int position);
  HRESULT GetListFiles(QELSysRscInstallPathHandler array, QELSysRscListFilesItem*& item, int position);

 private:
  QELSysRscListSearchPath* m_list;
  int m_mergedStart = -1;
  int m_mergedCount = 0;
  QELSysList* m_itemCache = nullptr;
};

// Merges search path against the install-directory list L of the array's first entry: the first
// run of len(L) texts beginning with L's texts becomes one relative entry (the last text after
// its install directory), every other text gets relativePath appended; count (when given) receives
// the number of texts. S_OK, also when L is empty or the search path has no implementation;
// E_FAIL without array, list or path list. QELSysSOProcess uses the process-wide array and, when
// there is none yet, builds it and answers E_FAIL.
VEK_API HRESULT QELSysSOProcess(QELSysRscSearchPath* searchPath, const char* relativePath, int* count);
VEK_API HRESULT QELSysSOProcessEx(QELSysRscInstallPathHandler array, QELSysRscSearchPath* searchPath,
                                  const char* relativePath, int* count);
