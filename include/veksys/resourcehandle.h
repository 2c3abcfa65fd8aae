// Opening resources along a search path: in each install directory's bundle, then as a plain file
// under the install directory or the search-path directory (FB1), then relative to the current
// directory (FB2); and reading them through an opaque handle held in a void* slot.
#pragma once

#include <cstdint>

#include <veksys/export.h>
#include <veksys/filefunctions.h>
#include <veksys/filestreams.h>
#include <veksys/resourcepaths.h>
#include <veksys/wintypes.h>

class QELSysIndexEntry;
class VEKILockBytes;

// An open resource: an entry of a bundle (kind 0) or an open file (kind -1). It points into the
// handler of its install-path entry, so it is closed before that array is finalised or its bundles
// are closed. Used by one thread at a time.
class VEK_API QELSysRscHandle {
 public:
  QELSysRscHandle();
  virtual ~QELSysRscHandle();
  QELSysRscHandle(const QELSysRscHandle&) = delete;
  QELSysRscHandle& operator=(const QELSysRscHandle&) = delete;

  // Kind -1, no path, the descriptor cleared (a stream it held is closed).
  void Reset();

  int32_t m_kind = -1;
  QELSysFileDescriptor m_file;
  char* m_filePath = nullptr;
  _stat64* m_info = nullptr;
  QELSysIndexEntry* m_entry = nullptr;
  QELSysBundleHandlerImpl* m_handler = nullptr;
};

// Open name along the search path into *slot (a handle already there is deleted first). The
// array is the process-wide one (QELSysRscOpen; with the YRB mode on, the calling thread's context's
// array) or the given one (Ex; null: the process-wide one). With a position, only the text at that
// search-path position is tried (null: every text). S_OK; E_FAIL for an empty or null name (the
// slot untouched), a search path without list, a position outside it, or a resource found nowhere
// without bundle lookup; else the failure of the last bundle lookup (0x8FEE0002, 0x8FEE0634). A
// failed open leaves the slot empty. Two threads opening into one slot leave one handle in it.
VEK_API HRESULT QELSysRscOpen(void** slot, QELSysRscSearchPath& searchPath, const VEKUnicodeString& name);
VEK_API HRESULT QELSysRscOpen(void** slot, QELSysRscSearchPath& searchPath, const VEKUnicodeString& name,
                              int* position);
VEK_API HRESULT QELSysRscOpen(void** slot, QELSysRscSearchPath& searchPath, const char* name);
VEK_API HRESULT QELSysRscOpen(void** slot, QELSysRscSearchPath& searchPath, const char* name, int* position);
VEK_API HRESULT QELSysRscOpenEx(QELSysRscInstallPathHandler array, void** slot, QELSysRscSearchPath& searchPath,
                                const VEKUnicodeString& name);
VEK_API HRESULT QELSysRscOpenEx(QELSysRscInstallPathHandler array, void** slot, QELSysRscSearchPath& searchPath,
                                const VEKUnicodeString& name, int* position);
VEK_API HRESULT QELSysRscOpenEx(QELSysRscInstallPathHandler array, void** slot, QELSysRscSearchPath& searchPath,
                                const char* name);
VEK_API HRESULT QELSysRscOpenEx(QELSysRscInstallPathHandler array, void** slot, QELSysRscSearchPath& searchPath,
                                const char* name, int* position);
VEK_API HRESULT QELSysRscOpenImpl(QELSysRscInstallPathHandler array, void** slot, QELSysRscSearchPathImpl* searchPath,
                                  const VEKUnicodeString& name);

// Reads size bytes (below 2^32): a bundle resource from its first byte at every call (at most its
// size), a file from where it stands (E_FAIL when fewer came). E_FAIL for a null handle.
VEK_API HRESULT QELSysRscRead(void* handle, char* buffer, uint64_t size);
// The raw size of a bundle resource, the file's size otherwise.
VEK_API HRESULT QELSysRscGetFileSize(void* handle, uint64_t& size);
// The file record (a bundle resource: the bundle file's, with the resource's raw size), cached in
// the handle; relativePath, when given, receives a bundle resource's folder and name.
VEK_API HRESULT QELSysRscGetInfo(void* handle, _stat64& info, QELSysPath* relativePath);
// The whole resource as lock bytes: a memory lock bytes that owns its buffer for a bundle
// resource, a buffered file lock bytes on the file's path otherwise (null and S_OK without path).
// The caller releases it. E_FAIL for a null out pointer or a failed read or creation.
VEK_API HRESULT QELSysRscGetILB(void* handle, VEKILockBytes** lockBytes);
// A bundle resource's folder and name; out unchanged otherwise.
VEK_API HRESULT QELSysGetEntirePath(void* handle, QELSysPath& out);
// Empties the slot and deletes its handle. S_OK, also for an empty slot.
VEK_API HRESULT QELSysRscClose(void** slot);
