// The plain interface of the directory watcher: a flat change structure through a plain
// callback, and the path functions that such clients use around a watch. Texts are UTF-16.
#pragma once

#include <cstdint>

#include <veksys/export.h>

class QELSysPath;

// One change; the pointers are valid only during the callback.
struct QELSysDirEventStruct {
  int32_t type;              // QELSysDirEventType_t, 16 for the start signal
  bool isDirectory;
  int64_t accessTime;        // seconds since 1970 UTC
  int64_t creationTime;
  int64_t modificationTime;
  uint64_t size;
  const char16_t* originPath;   // relative to the watched directory
  const char16_t* targetPath;   // type 4 only, else null
  const char16_t* directory;    // the watched directory
};

using QELSysDirEventUserCallback = void (*)(const QELSysDirEventStruct* change, void* user);
using QELSysDirEventHandle = void*;

// Starts a watch into *handle (nothing for a null handle or callback, or a handle that holds a
// watch). The first call back is the start signal (type 16), then merged changes. A watch that did
// not start is still handed back, never calls back, and is ended with QELSysDirEventStop.
VEK_API void QELSysDirEventStart(QELSysDirEventHandle* handle, const QELSysPath& directory,
                                 QELSysDirEventUserCallback callback, void* user);
// Ends the watch and empties *handle; nothing for null or an empty handle.
VEK_API void QELSysDirEventStop(QELSysDirEventHandle* handle);

// These return 0 for success and -1 for failure (also for null).
VEK_API int QELSysDirEventAccess(const char16_t* path);
// Creates the directory unless the path exists; hidden sets hidden and system afterwards.
VEK_API int QELSysDirEventDirCreate(const char16_t* path, bool hidden);
// Removes the directory and everything below it.
VEK_API int QELSysDirEventDirDel(const char16_t* path);
VEK_API int QELSysDirEventFileDel(const char16_t* path);
// Moves the object named by second to the name first.
VEK_API int QELSysDirEventFileOrDirRename(const char16_t* first, const char16_t* second);

// A malloc'ed copy without "\\?\" or "\\?\UNC\" prefix and with '/' separators and no final one
// (after the first four units of a "\\" path); null for null or when memory runs out.
VEK_API char16_t* QELSysDirEventCanonizePathAlloc(const char16_t* path);
// The same separators rewrite in place, without the prefix step; returns path.
VEK_API char16_t* QELSysDirEventWinBackSlashes(char16_t* path);
