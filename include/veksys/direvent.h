// Directory change records: what changed under a watched directory, with the object before and
// after (origin and target), and the content typing of changed files.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <veksys/export.h>

class VEKUnicodeString;
class QELSysPath;

typedef int32_t QELSysDirEventType_t;
enum : int32_t {
  QELSysDirEventNone = 0,       // dropped by merging; never delivered
  QELSysDirEventModified = 1,   // content or attributes, also a detected save-by-swap
  QELSysDirEventCreated = 2,
  QELSysDirEventDeleted = 3,
  QELSysDirEventRenamed = 4,    // origin -> target
  QELSysDirEventStartSignal = 16
};

typedef int32_t QELSysDirEventFileType_t;
enum : int32_t {
  QELSysDirEventFileUnknown = -1,
  QELSysDirEventFileUndetermined = 0,
  QELSysDirEventFileDirectory = 1,
  QELSysDirEventFileAvi = 2,
  QELSysDirEventFileBitmap = 4,
  QELSysDirEventFileOwnDocument = 8,
  QELSysDirEventFileExecutable = 16,
  QELSysDirEventFileJpeg = 64,
  QELSysDirEventFilePdf = 512,
  QELSysDirEventFilePng = 1024,
  QELSysDirEventFileOfficeXml = 2048,
  QELSysDirEventFileRtf = 4096,
  QELSysDirEventFileUtf8Bom = 16384,
  QELSysDirEventFileZip = 32768
};

// The object a change is about. Owns its relative path; the name points into it.
class VEK_API QELSysDirEventInfoFile {
 public:
  QELSysDirEventInfoFile() = default;
  QELSysDirEventInfoFile(const QELSysDirEventInfoFile& other);
  QELSysDirEventInfoFile& operator=(const QELSysDirEventInfoFile& other);
  virtual ~QELSysDirEventInfoFile();

  QELSysDirEventFileType_t GetType() const { return m_type; }
  void SetType(QELSysDirEventFileType_t type) { m_type = type; }
  bool IsDirectory() const { return m_type == QELSysDirEventFileDirectory; }
  // Text after the last '\' or '/' of the relative path (all of it without one); null without path.
  const char16_t* GetName() const { return m_name; }
  const char16_t* GetRelativePath() const { return m_relativePath; }
  uint64_t GetInode() const { return m_inode; }
  uint64_t GetSize() const { return m_size; }
  void SetSize(uint64_t size) { m_size = size; }
  // Seconds since 1970 UTC; null pointers are skipped.
  void GetTimes(int64_t* modification, int64_t* access, int64_t* creation) const;
  void SetTimes(const int64_t* modification, const int64_t* access, const int64_t* creation);
  // UTF-16: duplicated (null clears path and name). UTF-8: converted; invalid UTF-8 clears them.
  void SetRelativePath(const char16_t* path);
  void SetRelativePath(const char* utf8);

 protected:
  friend class QELSysDirEventInfo;
  friend class QELSysDirEvent;
  void SetTimes(const QELSysDirEventInfoFile& other);
  void SetInode(uint64_t inode) { m_inode = inode; }

 private:
  void AdoptPath(char16_t* path);

  QELSysDirEventFileType_t m_type = 0;
  int64_t m_creationTime = 0;
  int64_t m_modificationTime = 0;
  int64_t m_accessTime = 0;
  uint64_t m_size = 0;
  const char16_t* m_name = nullptr;
  char16_t* m_relativePath = nullptr;
  uint64_t m_inode = 0;
};

// One change under a watched directory. Owns its strings; allocated on the heap by the watcher
// and deleted after delivery.
class VEK_API QELSysDirEventInfo {
 public:
  // Null or invalid UTF-8 leaves the directory null.
  explicit QELSysDirEventInfo(const char* directoryUtf8 = nullptr);
  // Copies type, directory and both file records; not the whole-path buffer.
  QELSysDirEventInfo(const QELSysDirEventInfo& other);
  QELSysDirEventInfo& operator=(const QELSysDirEventInfo& other);
  virtual ~QELSysDirEventInfo();
  // Event type 0, directory cleared.
  virtual void Reset();

  QELSysDirEventType_t GetType() const { return m_type; }
  void SetType(QELSysDirEventType_t type) { m_type = type; }
  bool IsDirectory() const { return m_origin.IsDirectory(); }
  bool IsFile() const { return !m_origin.IsDirectory(); }

  const char16_t* GetDirectoryPath() const { return m_directory; }
  void SetDirectoryPath(const VEKUnicodeString& path);
  // The path's text; when it cannot be had the directory is null.
  void SetDirectoryPath(const QELSysPath& path);
  void SetDirectoryPath(const char* utf8);
  void SetDirectoryPath(const char16_t* path);

  QELSysDirEventInfoFile& GetInfoOrigin() { return m_origin; }
  QELSysDirEventInfoFile& GetInfoTarget() { return m_target; }
  const QELSysDirEventInfoFile& GetInfoOrigin() const { return m_origin; }
  const QELSysDirEventInfoFile& GetInfoTarget() const { return m_target; }
  void SetInfoOrigin(const QELSysDirEventInfoFile& file) { m_origin = file; }
  void SetInfoTarget(const QELSysDirEventInfoFile& file) { m_target = file; }
  const char16_t* GetRelativePathOrigin() const { return m_origin.GetRelativePath(); }
  const char16_t* GetRelativePathTarget() const { return m_target.GetRelativePath(); }
  void SetInodeOrigin(uint64_t inode) { m_origin.SetInode(inode); }
  void SetInodeTarget(uint64_t inode) { m_target.SetInode(inode); }
  void SetTypeOrigin(QELSysDirEventFileType_t type) { m_origin.SetType(type); }
  void SetTimesOrigin(const int64_t* modification, const int64_t* access, const int64_t* creation) {
    m_origin.SetTimes(modification, access, creation);
  }
  void SetTimesOrigin(const QELSysDirEventInfoFile& file) { m_origin.SetTimes(file); }

  // Directory + relative path in the record's scratch buffer, valid until the next such call;
  // null without a directory or when the buffer cannot grow.
  const char16_t* GetWholePathOrigin();
  const char16_t* GetWholePathTarget();

 private:
  const char16_t* WholePath(const char16_t* relative);

  QELSysDirEventType_t m_type = 0;
  char16_t* m_directory = nullptr;
  size_t m_wholeCapacity = 0;
  char16_t* m_wholePath = nullptr;
  QELSysDirEventInfoFile m_origin;
  QELSysDirEventInfoFile m_target;
};

namespace vek {
// Content type of a file from its first bytes (up to 512): -1 below 32 bytes or unknown.
VEK_API QELSysDirEventFileType_t ClassifyDirEventContent(const unsigned char* bytes, size_t n);
}  // namespace vek

class QELSysTrace;
class QELSysThread;
class QELSysConsumer;
class VEKEvent;
struct QELSysRingBuffer;
namespace vek::platform {
struct DirectoryWatch;
}

// stage -1: a raw change at once (flush thread); 0: a merged change (consumer thread). The record
// belongs to the watcher and is deleted after the call.
using QELSysDirEventCallback = void (*)(int stage, const char16_t* directory, QELSysDirEventInfo* record, void* data);

// Watches one directory tree and reports its changes, merged once 500 ms pass without a new one.
// Callbacks must return promptly and must not Stop their own watcher.
class VEK_API QELSysDirEvent {
 public:
  QELSysDirEvent();
  virtual ~QELSysDirEvent();
  QELSysDirEvent(const QELSysDirEvent&) = delete;
  QELSysDirEvent& operator=(const QELSysDirEvent&) = delete;

  // 0 started; -1 while already watching, for a URL, a drive that is neither fixed nor remote, a
  // missing path, an open or thread failure, or (without a start hook) a flush thread that did not
  // start within 2 s (that watch still runs until Stop). The hook runs once on the flush thread.
  int Start(const char16_t* directory, QELSysDirEventCallback callback, void* callbackData,
            void (*startHook)(void*) = nullptr, void* startHookData = nullptr);
  // Ends the watch, waits for its threads and frees what is queued. Never from a callback.
  void Stop();
  bool IsReady() const;

 protected:
  void CentralExchangeStart();
  void CentralExchangeStop();
  static int QELSysDirEventThreadFunction(void* watcher);
  static int QELSysDirEventNotifyInformationFlushThreadFunc(void* watcher);
  static void QELSysDirEventNotifyProducerFunc(int kind, int cancel, void* record, void* watcher);
  static void NotifyTimeOutFunc(void* watcher);

 private:
  friend struct QELSysDirEventTestAccess;  // drives the parser with made-up buffers
  void QELSysDirEventNotifyInformationFlush(const unsigned char* buffer);
  void QELSysDirEventNotify(const char16_t* origin, const char16_t* target, int action, int exists);

  QELSysTrace* m_trace = nullptr;
  char16_t* m_directory = nullptr;
  QELSysDirEventCallback m_callback = nullptr;
  void* m_callbackData = nullptr;
  std::atomic<uint32_t> m_ready{0};
  void (*m_startHook)(void*) = nullptr;
  void* m_startHookData = nullptr;
  QELSysThread* m_watcherThread = nullptr;
  std::atomic<uint32_t> m_stop{0};
  size_t m_mergeCapacity = 0;
  void* m_mergeArray = nullptr;  // the merge's working array, kept between batches
  vek::platform::DirectoryWatch* m_directoryHandle = nullptr;
  void* m_watcherThreadHandle = nullptr;
  VEKEvent* m_wakeEvent = nullptr;
  QELSysThread* m_flushThread = nullptr;
  QELSysRingBuffer* m_rawRing = nullptr;
  QELSysRingBuffer* m_centralRing = nullptr;
  QELSysConsumer* m_consumer = nullptr;
};
