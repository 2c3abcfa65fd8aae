// files/watch: the directory watcher, its event records, the merging of bursts and its C interface.
// Calls the inotify layer of platform/fs and the waits of platform/wait.
// The directory watcher: a reading thread, a flush thread that examines each change, and a
// consumer thread that merges a burst and delivers it.
#include <veksys/consumer.h>
#include <veksys/direvent.h>
#include <veksys/locks.h>
#include <veksys/path.h>
#include <veksys/ringbuffer.h>
#include <veksys/threads.h>
#include <veksys/threadwrappers.h>
#include <veksys/trace.h>
#include <veksys/unicodestring.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "files/watch/dir_event_merge.h"
#include "platform/wait/cancellation.h"
#include "platform/fs/dir_watch.h"
#include "platform/fs/file_io.h"
#include "platform/fs/file_ops.h"
#include "platform/wait/handles.h"
#include "platform/fs/path_map.h"
#include "platform/wait/thread_info.h"

namespace {

// Turns raw change buffers for one directory into event records, passed along two ring buffers.
// The watcher thread pushes each buffer to m_rawRing and sets m_wakeEvent; the flush thread parses
// it, looks at each object on disk, builds a record and posts it to the consumer, which collects
// records in m_centralRing until its timeout function merges them. The callback is called at two
// points: with -1 for a fresh record and with 0 for one that the merge delivers. Start sets up the
// state before the threads that read it, and Stop ends the reading side first, because each stage
// feeds the next.
constexpr size_t kRawBufferBytes = 0x20000;
// Far less than the 131072 bytes allocated. The buffers come zeroed from calloc, so what lies
// behind the data reads as an entry with action 0, where the parser stops.
constexpr DWORD kReadBytes = 8192;
// Tags the items posted to the consumer; QELSysDirEventNotifyProducerFunc ignores other kinds.
constexpr int kProducerKind = 18;
// The "on" value of m_stop and m_ready; their readers test only for nonzero.
constexpr uint32_t kAllBits = 0xFFFFFFFFu;

using Records = std::vector<QELSysDirEventInfo*>;

using vek::DirEventWide;

// The copy includes the terminating zero and belongs to the caller, who releases it with
// std::free, not delete. Null when memory runs out.
char16_t* Duplicate(const std::u16string& text) {
  auto* copy = static_cast<char16_t*>(std::malloc((text.size() + 1) * sizeof(char16_t)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  return copy;
}

bool StartsWithIgnoringCase(const std::u16string& text, const char* prefix) {
  for (size_t i = 0; prefix[i] != 0; ++i) {
    if (i >= text.size()) return false;
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != static_cast<char16_t>(prefix[i])) return false;
  }
  return true;
}

std::u16string TextOf(const VEKUnicodeString& s) {
  // The first call, without a buffer, gives the size to reserve; the second fills the buffer and
  // returns the length to keep.
  std::u16string units(s.ConvertToWChar(nullptr), u'\0');
  const size_t n = s.ConvertToWChar(units.data());
  units.resize(n);
  return units;
}

// What the examination of an object found.
enum class Examined { Missing, Unopenable, Done };

// Status, content type, size and times of the object at path into file.
Examined Examine(const char16_t* path, QELSysDirEventInfoFile& file) {
  vek::platform::FileInformation info;
  // Missing covers a null path and any failed query, not only an object that is gone.
  if (path == nullptr || !vek::platform::GetFileInformation(vek::platform::PathText(path), info))
    return Examined::Missing;
  // What is not a regular file, a FIFO or a socket for instance, is handled as a directory and so
  // never opened; opening a FIFO could block this thread.
  if ((info.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || (info.mode & 0170000) != 0100000) {
    file.SetType(QELSysDirEventFileDirectory);
  } else {
    FILE* stream = vek::platform::OpenCrtStream(vek::platform::PathText(path), "rb");
    // Returns before anything is set, so file keeps the values it came with.
    if (stream == nullptr) return Examined::Unopenable;
    unsigned char head[512];
    // At most the first 512 bytes decide the content type; for an empty file n is 0.
    const size_t n = std::fread(head, 1, sizeof head, stream);
    std::fclose(stream);
    file.SetType(vek::ClassifyDirEventContent(head, n));
  }
  file.SetSize(info.size);
  const int64_t m = vek::DirEventSecondsOfFileTime(info.lastWriteTime);
  const int64_t a = vek::DirEventSecondsOfFileTime(info.lastAccessTime);
  const int64_t c = vek::DirEventSecondsOfFileTime(info.creationTime);
  // The order is modification, access, creation.
  file.SetTimes(&m, &a, &c);
  return Examined::Done;
}

// 0 stands for no index, on a null path or a failed query.
uint64_t FileIndex(const char16_t* path) {
  vek::platform::FileIdentity identity;
  if (path == nullptr || !vek::platform::GetFileIdentity(vek::platform::PathText(path), identity)) return 0;
  return identity.inode;
}

// 0 missing, 1 a file, -1 a directory.
int ExistenceOf(const std::u16string& path) {
  const DWORD attributes = vek::platform::GetFileAttributes(vek::platform::PathText(path));
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? -1 : 1;
}

// The source's warnings (queue overflow, watch limit) go to the watcher's channel.
void TraceWarningLine(void* trace, const char* text) {
  // The text goes in as an argument and not as the format, so a percent sign in a path is printed
  // as it is.
  if (trace != nullptr) static_cast<QELSysTrace*>(trace)->Warning("%s", text);
}

}  // namespace

// Nothing runs until Start. The consumer may be null here when memory is short;
// CentralExchangeStart tries again.
QELSysDirEvent::QELSysDirEvent() {
  QELSysTraceCreate__(&m_trace, "QELSysDirEvent");
  m_consumer = new (std::nothrow) QELSysConsumer;
  m_wakeEvent = CreateVEKEvent(0);
}

QELSysDirEvent::~QELSysDirEvent() {
  vek::platform::CancellationBarrier barrier;  // the stop waits; never end a thread in here
  Stop();
  // Kept across Stop and Start and released only here, after Stop has ended the consumer that uses
  // it. The cast gives delete the real type behind the untyped pointer.
  delete static_cast<Records*>(m_mergeArray);
  delete m_wakeEvent;
  QELSysTraceDestroy__(&m_trace);
}

// Set by the flush thread as it begins, cleared by Stop and by the next Start.
bool QELSysDirEvent::IsReady() const { return m_ready.load() != 0; }

// Returns 0 or -1. With a start hook it returns as soon as the watcher thread runs, and the hook,
// called on the flush thread, signals that the watch is up. Without one it waits up to 2000 ms for
// IsReady.
int QELSysDirEvent::Start(const char16_t* directory, QELSysDirEventCallback callback, void* callbackData,
                          void (*startHook)(void*), void* startHookData) {
  // Only Stop clears m_watcherThread after a successful start, so Stop is needed before another
  // Start even when the watch ended by itself.
  if (m_watcherThread != nullptr) return -1;
  std::free(m_directory);
  m_directory = nullptr;
  m_ready.exchange(0);
  m_callback = nullptr;
  m_callbackData = nullptr;
  m_startHook = nullptr;
  m_startHookData = nullptr;
  if (directory == nullptr) return -1;

  const std::u16string given(directory);
  if (given.size() > 7 && (StartsWithIgnoringCase(given, "http://") || StartsWithIgnoringCase(given, "https://"))) {
    std::u16string url = given;
    if (!url.empty() && url.back() == u'\\') url.pop_back();
    m_directory = Duplicate(url);
    // URLs cannot be watched: the open below fails.
  } else {
    std::u16string withSlash = given;
    // The added backslash serves only the drive check; the stored directory comes from the
    // canonical path below.
    if (withSlash.empty() || (withSlash.back() != u'\\' && withSlash.back() != u'/')) withSlash += u'\\';
    const UINT drive = vek::platform::DriveTypeOfPath(vek::platform::PathText(withSlash));
    // Only fixed and remote drives are watched.
    if (drive != vek::platform::DRIVE_FIXED && drive != vek::platform::DRIVE_REMOTE) return -1;
    QELSysPath path;
    if (path.Set(directory) < 0) return -1;
    HRESULT result = 0;
    const VEKUnicodeString text = path.ToString(&result);
    if (result < 0) return -1;
    const std::u16string canonical = TextOf(text);
    if (ExistenceOf(canonical) == 0) return -1;
    // This canonical text, not the caller's spelling, is what the records and the callback receive
    // as the directory.
    m_directory = Duplicate(canonical);
    if (m_directory == nullptr) return -1;
  }

  // Stored before CentralExchangeStart, because the consumer's timeout function reads m_callback.
  m_callback = callback;
  m_callbackData = callbackData;
  // An earlier Stop leaves this set, and the flush thread would then leave its loop at once.
  m_stop.exchange(0);
  CentralExchangeStart();

  const bool url = StartsWithIgnoringCase(given, "http://") || StartsWithIgnoringCase(given, "https://");
  m_directoryHandle = url ? nullptr
                          : vek::platform::OpenDirectoryWatch(vek::platform::PathText(directory), &TraceWarningLine,
                                                              m_trace);
  if (m_directoryHandle == nullptr) {
    std::free(m_directory);
    m_directory = nullptr;
    return -1;
  }
  // Stored before the threads start: the flush thread reads the hook as it begins, so a hook
  // stored afterwards could be missed and the start signal never sent.
  m_startHook = startHook;
  m_startHookData = startHookData;
  m_watcherThread = new (std::nothrow) QELSysThread;
  if (m_watcherThread == nullptr ||
      m_watcherThread->SetFunction(&QELSysDirEvent::QELSysDirEventThreadFunction, this, 0) != 0 ||
      m_watcherThread->Run() != 0) {
    delete m_watcherThread;
    m_watcherThread = nullptr;
    m_startHook = nullptr;
    m_startHookData = nullptr;
    vek::platform::CloseDirectoryWatch(m_directoryHandle);
    m_directoryHandle = nullptr;
    std::free(m_directory);
    m_directory = nullptr;
    return -1;
  }
  // Stop waits on this handle with a time limit, which lets it repeat its cancel.
  m_watcherThreadHandle = QELSysGetThreadHandle(*m_watcherThread->GetThread());

  if (startHook != nullptr) return 0;
  const int64_t poll = 20;
  auto ready = [](void* self) { return static_cast<QELSysDirEvent*>(self)->IsReady() ? 1 : 0; };
  // IsReady is asked once more because the flag may be set just as the wait gives up.
  return QELSysThreadWaitWithTimeOut(2000, ready, this, &poll) > 0 || IsReady() ? 0 : -1;
}

void QELSysDirEvent::CentralExchangeStart() {
  // A stopped object watches again with a consumer of its own.
  if (m_consumer == nullptr) m_consumer = new (std::nothrow) QELSysConsumer;
  // The ring also shows whether the exchange has been started: while it exists, a further call
  // does not start the consumer again.
  if (m_centralRing == nullptr) {
    // Allocated before the consumer starts, since the consumer's functions use it.
    QELSysRingBufferAlloc(&m_centralRing, 512);
    if (m_consumer != nullptr) m_consumer->Start(500, &QELSysDirEvent::NotifyTimeOutFunc, this);
  }
}

// The consumer stops first because its functions push to and pop from the ring. Records still
// waiting there are deleted without being delivered.
void QELSysDirEvent::CentralExchangeStop() {
  if (m_consumer != nullptr) {
    m_consumer->Stop();
    delete m_consumer;
    m_consumer = nullptr;
  }
  if (m_centralRing != nullptr) {
    void* value = nullptr;
    while (QELSysRingBufferPop(m_centralRing, &value) == 0 && value != nullptr) {
      delete static_cast<QELSysDirEventInfo*>(value);
      value = nullptr;
    }
    QELSysRingBufferFree(&m_centralRing);
  }
}

void QELSysDirEvent::Stop() {
  // Set before the wake event, so that the flush thread finds it when it wakes.
  m_stop.exchange(kAllBits);
  // The flush thread waits on this event without a time limit and would otherwise sleep on.
  if (m_wakeEvent != nullptr) m_wakeEvent->Set();
  auto handle = static_cast<vek::platform::Handle>(m_watcherThreadHandle);
  while (handle != nullptr) {
    // Repeated after each 500 ms in which the thread has not ended, so a cancel that did not end
    // the reading is followed by another.
    vek::platform::CancelDirectoryWatchRead(m_directoryHandle);
    const DWORD wait = vek::platform::WaitForObject(handle, 500);
    if (wait != vek::platform::WAIT_TIMEOUT) break;
  }
  m_watcherThreadHandle = nullptr;
  if (m_watcherThread != nullptr) m_watcherThread->Join();
  delete m_watcherThread;
  m_watcherThread = nullptr;
  // Closed only after the join, as the watcher thread reads from this handle until it ends.
  vek::platform::CloseDirectoryWatch(m_directoryHandle);
  m_directoryHandle = nullptr;
  if (m_rawRing != nullptr) {
    void* value = nullptr;
    while (QELSysRingBufferPop(m_rawRing, &value) == 0 && value != nullptr) {
      std::free(value);
      value = nullptr;
    }
  }
  // Comes after the join: the watcher thread joins the flush thread, which posts to m_consumer up
  // to its end. The directory text is freed later still, because both the flush thread and the
  // merged delivery use it.
  CentralExchangeStop();
  std::free(m_directory);
  m_directory = nullptr;
  m_ready.exchange(0);
}

// Reads buffers until a read fails or is cancelled, and owns the flush thread and m_rawRing for
// that time. A buffer belongs to this thread until the ring accepts it.
int QELSysDirEvent::QELSysDirEventThreadFunction(void* raw) {
  auto* self = static_cast<QELSysDirEvent*>(raw);
  if (self == nullptr) return -1;
  auto* buffer = static_cast<unsigned char*>(std::calloc(1, kRawBufferBytes));
  if (buffer == nullptr) return -1;
  self->m_flushThread = new (std::nothrow) QELSysThread;
  if (self->m_flushThread == nullptr) {
    std::free(buffer);
    return -1;
  }
  // Must exist before the flush thread runs, since that thread pops from it.
  QELSysRingBufferAlloc(&self->m_rawRing, 512);
  self->m_flushThread->SetFunction(&QELSysDirEvent::QELSysDirEventNotifyInformationFlushThreadFunc, self, 0);
  self->m_flushThread->Run();

  DWORD written = 0;
  while (vek::platform::ReadDirectoryWatch(self->m_directoryHandle, buffer, kReadBytes, &written)) {
    // An accepted buffer is freed by whoever pops it. A refused one is freed here, and the changes
    // in it are lost. Either way the next read gets a new buffer.
    if (QELSysRingBufferPush(self->m_rawRing, buffer) != 0) std::free(buffer);
    if (self->m_wakeEvent != nullptr) self->m_wakeEvent->Set();
    buffer = static_cast<unsigned char*>(std::calloc(1, kRawBufferBytes));
    if (buffer == nullptr) {
      self->m_stop.exchange(kAllBits);
      break;
    }
  }
  std::free(buffer);
  // Stop sets the wake event before cancelling; a directory that went away needs it here.
  self->m_stop.exchange(kAllBits);
  if (self->m_wakeEvent != nullptr) self->m_wakeEvent->Set();
  // The flush thread must have ended before the ring it pops from is freed below.
  self->m_flushThread->Join();
  if (self->m_flushThread->GetThreadReturnCode() != 0 && self->m_trace != nullptr)
    self->m_trace->Warning("Directory change thread seems to have fail");
  delete self->m_flushThread;
  self->m_flushThread = nullptr;
  // Buffers can remain here when they were pushed after the flush thread's last drain, or when
  // that thread returned early for want of a wake event.
  void* value = nullptr;
  while (QELSysRingBufferPop(self->m_rawRing, &value) == 0 && value != nullptr) {
    std::free(value);
    value = nullptr;
  }
  QELSysRingBufferFree(&self->m_rawRing);
  return 0;
}

// Sets m_ready, calls the start hook, then parses buffers until m_stop is set. Parsing, the disk
// checks and the first callback all run on this thread.
int QELSysDirEvent::QELSysDirEventNotifyInformationFlushThreadFunc(void* raw) {
  auto* self = static_cast<QELSysDirEvent*>(raw);
  if (self == nullptr || self->m_wakeEvent == nullptr) return -1;
  self->m_ready.exchange(kAllBits);
  // No buffer is parsed until the hook returns.
  if (self->m_startHook != nullptr) self->m_startHook(self->m_startHookData);
  while (self->m_stop.load() == 0) {
    if (WaitForSingleEvent(self->m_wakeEvent, -1) != 0) break;
    // Reset before the ring is emptied: a buffer pushed meanwhile sets the event again and gets
    // another round. Reset afterwards, that signal could be wiped out and the buffer left waiting.
    self->m_wakeEvent->Reset();
    vek::platform::SleepMilliseconds(100);  // parse a burst of buffers together
    void* value = nullptr;
    while (QELSysRingBufferPop(self->m_rawRing, &value) == 0 && value != nullptr) {
      // On a stop the remaining buffers are freed unparsed, so that Stop is not held up by their
      // disk checks.
      if (self->m_stop.load() != 0) {
        std::free(value);
        break;
      }
      self->QELSysDirEventNotifyInformationFlush(static_cast<const unsigned char*>(value));
      std::free(value);
      value = nullptr;
    }
  }
  void* value = nullptr;
  while (QELSysRingBufferPop(self->m_rawRing, &value) == 0 && value != nullptr) {
    std::free(value);
    value = nullptr;
  }
  return 0;
}

// Walks the entries of one buffer and sends each to QELSysDirEventNotify, leaving out repeated
// modifications and joining the two halves of a rename. The actions are 1 created, 2 deleted, 3
// modified, 4 old name and 5 new name.
void QELSysDirEvent::QELSysDirEventNotifyInformationFlush(const unsigned char* buffer) {
  if (m_directory == nullptr || buffer == nullptr) return;
  const std::u16string directory(m_directory);
  struct Entry {
    DWORD next, action;
    std::u16string name;
  };
  // An entry holds three 4-byte fields (the distance to the next entry, 0 in the last one; the
  // action; the name's length in bytes), then the name from byte 12 on, without a terminating
  // zero.
  auto read = [&](size_t offset) {
    Entry e;
    DWORD length = 0;
    std::memcpy(&e.next, buffer + offset, 4);
    std::memcpy(&e.action, buffer + offset + 4, 4);
    std::memcpy(&length, buffer + offset + 8, 4);
    // The length is capped by what the buffer holds behind this header, then halved from bytes to
    // UTF-16 units: 10 bytes give 5 units.
    length = std::min<DWORD>(length, kRawBufferBytes - offset - 12) / 2;
    e.name.resize(length);
    std::memcpy(e.name.data(), buffer + offset + 12, length * 2);
    return e;
  };
  std::u16string lastModified;
  bool haveModified = false;
  size_t offset = 0;
  for (;;) {
    Entry e = read(offset);
    if (e.action == 0) break;
    int exists = ExistenceOf(directory + u'\\' + e.name);
    bool skip = false;
    // A modification is skipped when the last modified name in this buffer was the same: changes
    // to a, a, b, a are reported as a, b, a. The next buffer starts afresh.
    if (e.action == 3) {
      if (haveModified && e.name == lastModified) skip = true;
      lastModified = e.name;
      haveModified = true;
    }
    const std::u16string origin = u'\\' + e.name;
    std::u16string target;
    int action = static_cast<int>(e.action);
    // The entry after an old name is read as its other half. Action 4 with "a.txt" and then 5 with
    // "b.txt" become one call with origin "\a.txt", target "\b.txt" and action 5. Taking over the
    // second entry's next makes the walk go on behind the pair.
    if (e.action == 4 && e.next != 0) {
      offset += e.next;
      Entry second = read(offset);
      exists = ExistenceOf(directory + u'\\' + second.name);
      target = u'\\' + second.name;
      action = static_cast<int>(second.action);
      e.next = second.next;
    }
    if (!skip) QELSysDirEventNotify(origin.c_str(), target.empty() ? nullptr : target.c_str(), action, exists);
    // The next header of 12 bytes must still fit into the buffer before the step is taken.
    if (e.next == 0 || offset + e.next + 12 > kRawBufferBytes) break;
    offset += e.next;
  }
}

// Builds one record, shows it to the callback and posts it to the consumer. exists is a result of
// ExistenceOf. The retries sleep on the flush thread, up to 250 ms for a rename and 500 ms for a
// creation or modification, and later entries wait that long.
void QELSysDirEvent::QELSysDirEventNotify(const char16_t* origin, const char16_t* target, int action, int exists) {
  if (m_callback == nullptr || origin == nullptr || action == 0 || m_directory == nullptr || *m_directory == 0)
    return;
  // A deletion is exempt, as its object is expected to be missing.
  if (action != 2 && exists == 0) return;  // already gone
  auto* record = new (std::nothrow) QELSysDirEventInfo;
  if (record == nullptr) return;
  record->SetDirectoryPath(m_directory);
  record->GetInfoOrigin().SetRelativePath(origin);
  if (target != nullptr && *target != 0) record->GetInfoTarget().SetRelativePath(target);
  const std::u16string wholeOrigin = record->GetWholePathOrigin() != nullptr ? record->GetWholePathOrigin() : u"";
  const std::u16string wholeTarget =
      target != nullptr && record->GetWholePathTarget() != nullptr ? record->GetWholePathTarget() : u"";
  QELSysDirEventInfoFile& o = record->GetInfoOrigin();
  QELSysDirEventInfoFile& t = record->GetInfoTarget();

  if (action == 2) {
    record->SetType(QELSysDirEventDeleted);
    o.SetType(QELSysDirEventFileUndetermined);
    // Examined into a separate object, so that a failed look leaves the origin undetermined.
    QELSysDirEventInfoFile now;
    if (Examine(wholeOrigin.c_str(), now) == Examined::Done) {
      // Removed and there again: a change.
      record->SetType(QELSysDirEventModified);
      o.SetType(now.IsDirectory() ? QELSysDirEventFileDirectory : QELSysDirEventFileUnknown);
      o.SetSize(now.GetSize());
      o.SetTimes(now);
    } else {
      // No file is left to ask, so the present moment stands for all three times.
      const int64_t current = static_cast<int64_t>(std::time(nullptr));
      o.SetTimes(&current, &current, &current);
    }
  } else if (action == 4 || action == 5) {
    record->SetType(QELSysDirEventRenamed);
    const QELSysDirEventFileType_t kind = exists == -1 ? QELSysDirEventFileDirectory : QELSysDirEventFileUnknown;
    o.SetType(kind);
    t.SetType(kind);
    // Up to five rounds, each after 50 ms, give the object time to appear under its new name. If
    // no round finds it, the record still goes out with the kind taken from exists.
    for (int attempt = 0; attempt < 5; ++attempt) {
      vek::platform::SleepMilliseconds(50);
      if (!wholeTarget.empty() && ExistenceOf(wholeTarget) != 0) {
        const Examined found = Examine(wholeTarget.c_str(), t);
        // It vanished between the two checks, so further rounds are not tried.
        if (found == Examined::Missing) break;
        if (found == Examined::Unopenable) {
          t.SetType(QELSysDirEventFileUnknown);
          break;
        }
        // Both names mean the same object, so the origin gets the target's type, size, times and
        // inode.
        o.SetType(t.GetType());
        o.SetSize(t.GetSize());
        o.SetTimes(t);
        const uint64_t index = FileIndex(wholeTarget.c_str());
        o.SetInode(index);
        t.SetInode(index);
        break;
      }
      // With no target in sight, the old path supplies the data for both sides. There is no break,
      // so later rounds still look for the target and replace these values if it appears; once the
      // origin has a type, this part is not repeated.
      if (o.GetType() == QELSysDirEventFileUnknown && ExistenceOf(wholeOrigin) != 0) {
        if (Examine(wholeOrigin.c_str(), o) != Examined::Done) continue;
        if (o.GetType() != QELSysDirEventFileUnknown) {
          t.SetType(o.GetType());
          t.SetSize(o.GetSize());
          t.SetTimes(o);
          const uint64_t index = FileIndex(wholeOrigin.c_str());
          o.SetInode(index);
          t.SetInode(index);
        }
      }
    }
  } else {
    bool done = false;
    // A new file may not be readable yet, so both a missing and an unopenable object are tried
    // again after 100 ms.
    for (int attempt = 0; attempt < 5 && !done; ++attempt) {
      const Examined found = Examine(wholeOrigin.c_str(), o);
      if (found != Examined::Done) {
        vek::platform::SleepMilliseconds(100);
        continue;
      }
      if (action == 1) {
        record->SetType(QELSysDirEventCreated);
      } else if (action == 3) {
        record->SetType(QELSysDirEventModified);
      } else {
        // Actions 2, 4 and 5 were handled above, so only a code outside 1 to 5 gets here, and its
        // record is dropped.
        if (m_trace != nullptr)
          m_trace->Warning("NOT created NOR modified (%d, '%ls')", action, DirEventWide(origin).c_str());
        delete record;
        return;
      }
      o.SetInode(FileIndex(wholeOrigin.c_str()));
      done = true;
    }
    // After five failed looks the change is dropped with a warning, and neither the callback nor
    // the consumer sees it.
    if (!done) {
      if (m_trace != nullptr) m_trace->Warning("Could NOT get object status (%d, '%ls')", action, DirEventWide(origin).c_str());
      delete record;
      return;
    }
  }

  // The early delivery, before any merging and on the flush thread. The record stays owned by this
  // code, which may delete it soon afterwards, so the callback must not keep the pointer.
  m_callback(-1, m_directory, record, m_callbackData);
  if (m_consumer == nullptr) {
    delete record;
    return;
  }
  // Passed by address so that data can be cleared once the record is taken; deleting null does
  // nothing, so the delete below frees only a record that was left behind.
  void* data = record;
  QELSysProducer(*m_consumer, kProducerKind, &QELSysDirEvent::QELSysDirEventNotifyProducerFunc, &data, this);
  delete static_cast<QELSysDirEventInfo*>(data);  // not posted
}

// Takes over the record: it goes into m_centralRing or is deleted. A nonzero cancel drops it
// together with everything waiting in the ring.
void QELSysDirEvent::QELSysDirEventNotifyProducerFunc(int kind, int cancel, void* raw, void* watcher) {
  if (kind != kProducerKind) return;
  auto* self = static_cast<QELSysDirEvent*>(watcher);
  auto* record = static_cast<QELSysDirEventInfo*>(raw);
  if (cancel != 0) {
    auto drop = [&](QELSysDirEventInfo* r) {
      if (self->m_trace != nullptr)
        self->m_trace->Info("DirectoryEvent Cancel : '%ls' (%d)", DirEventWide(r->GetRelativePathOrigin()).c_str(),
                            r->GetType());
      delete r;
    };
    if (record != nullptr) drop(record);
    void* value = nullptr;
    while (QELSysRingBufferPop(self->m_centralRing, &value) == 0 && value != nullptr) {
      drop(static_cast<QELSysDirEventInfo*>(value));
      value = nullptr;
    }
    return;
  }
  if (record == nullptr) return;
  if (QELSysRingBufferPush(self->m_centralRing, record) == 0) {
    if (self->m_trace != nullptr)
      self->m_trace->Info("DirectoryEvent : '%ls' (%d)", DirEventWide(record->GetRelativePathOrigin()).c_str(),
                          record->GetType());
  } else {
    if (self->m_trace != nullptr)
      self->m_trace->Error(__FILE__, __LINE__, "DirectoryEvent : '%ls' (%d)",
                           DirEventWide(record->GetRelativePathOrigin()).c_str(), record->GetType());
    // The ring refused the record, so nothing else would free it.
    delete record;
  }
}

// Called by the consumer on its timeout. It empties the central ring in one go, so that the
// changes of a burst are merged together rather than one at a time.
void QELSysDirEvent::NotifyTimeOutFunc(void* raw) {
  auto* self = static_cast<QELSysDirEvent*>(raw);
  if (self == nullptr || self->m_centralRing == nullptr || self->m_callback == nullptr ||
      QELSysRingBufferIsEmpty(self->m_centralRing) == 0)
    return;
  Records arrived;
  void* value = nullptr;
  while (QELSysRingBufferPop(self->m_centralRing, &value) == 0 && value != nullptr) {
    arrived.push_back(static_cast<QELSysDirEventInfo*>(value));
    value = nullptr;
  }
  // The array is kept from one call to the next. If it cannot be allocated, scratch takes its
  // place for this call alone.
  if (self->m_mergeArray == nullptr) self->m_mergeArray = new (std::nothrow) Records;
  Records scratch;
  Records& merge = self->m_mergeArray != nullptr ? *static_cast<Records*>(self->m_mergeArray) : scratch;
  vek::DirEventBatchHooks hooks;
  hooks.trace = self->m_trace;
  hooks.refresh = &vek::RefreshDirEventTimes;
  // The 0 tells the callback that this is the merged delivery, as opposed to the -1 of
  // QELSysDirEventNotify.
  hooks.deliver = [self](QELSysDirEventInfo& record) {
    self->m_callback(0, self->m_directory, &record, self->m_callbackData);
  };
  vek::MergeAndDeliverDirEvents(arrived, merge, hooks);
  self->m_mergeCapacity = merge.capacity();
}
