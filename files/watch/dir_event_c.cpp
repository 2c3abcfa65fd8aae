// The plain interface of the directory watcher and its path functions.
#include <veksys/direvent.h>
#include <veksys/direventc.h>
#include <veksys/path.h>
#include <veksys/unicodestring.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "platform/fs/file_ops.h"

namespace {

// Puts a plain function interface over the C++ watcher and over a few path and file calls.
// Starting a watch allocates one record that ties the watcher to the user's callback; that record
// is both the opaque handle and the data pointer of the two internal callbacks. A change or
// heartbeat from the watcher becomes a flat struct that is passed on to the user. Stopping frees
// the watcher and its record and clears the handle. The path functions share one separator
// rewrite, and the file functions answer 0 or -1.
struct WatchRecord {
  QELSysDirEvent* watcher;
  QELSysDirEventUserCallback callback;
  void* user;
};

void DirEventCallUserCallback(int stage, const char16_t* directory, QELSysDirEventInfo* record, void* data) {
  auto* watch = static_cast<WatchRecord*>(data);
  if (stage != 0 || directory == nullptr || record == nullptr || watch == nullptr || watch->callback == nullptr)
    return;
  const QELSysDirEventInfoFile& origin = record->GetInfoOrigin();
  // The struct is a local and takes the path pointers as the record returns them, so a callback
  // that needs the values later has to copy them.
  QELSysDirEventStruct change{};
  change.type = record->GetType();
  change.isDirectory = origin.GetType() == QELSysDirEventFileDirectory;
  origin.GetTimes(&change.modificationTime, &change.accessTime, &change.creationTime);
  change.size = origin.GetSize();
  change.originPath = origin.GetRelativePath();
  change.targetPath = change.type == QELSysDirEventRenamed ? record->GetRelativePathTarget() : nullptr;
  change.directory = record->GetDirectoryPath();
  watch->callback(&change, watch->user);
}

void DirEventHeartbeat(void* data) {
  auto* watch = static_cast<WatchRecord*>(data);
  if (watch == nullptr || watch->callback == nullptr) return;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // All three paths are null here, so a user callback has to look at the type before it reads
  // them.
  QELSysDirEventStruct signal{QELSysDirEventStartSignal, false, now, now, now, 0, nullptr, nullptr, nullptr};
  watch->callback(&signal, watch->user);
}

std::u16string TextOf(const VEKUnicodeString& s) {
  std::u16string units(s.ConvertToWChar(nullptr), u'\0');
  units.resize(s.ConvertToWChar(units.data()));
  return units;
}

bool Exists(const char16_t* path) {
  return vek::platform::GetFileAttributes(vek::platform::PathText(path)) != INVALID_FILE_ATTRIBUTES;
}

size_t Length(const char16_t* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// When s is shorter than the prefix, its terminator is the mismatch, so nothing is read past it.
bool StartsWith(const char16_t* s, const char16_t* prefix) {
  for (; *prefix != 0; ++s, ++prefix)
    if (*s != *prefix) return false;
  return true;
}

// Steps 2 to 4 of the canonizing: '/' separators after the "\\xx" of a network path, no final one.
void RewriteSeparators(char16_t* text) {
  const size_t n = Length(text);
  // "\\?\UNC\" also starts with "\\", so the four-unit rule decides for it too.
  const size_t start = StartsWith(text, u"\\\\") ? std::min<size_t>(4, n) : 0;
  // For "\\srv\a\" the scan starts at unit 4, and the result after the last step is "\\srv/a".
  for (size_t i = start; i < n; ++i)
    if (text[i] == u'\\') text[i] = u'/';
  // The test against start also keeps text[n - 1] from being read when the text is empty.
  if (n > start && text[n - 1] == u'/') text[n - 1] = 0;
}

}  // namespace

void QELSysDirEventStart(QELSysDirEventHandle* handle, const QELSysPath& directory,
                         QELSysDirEventUserCallback callback, void* user) {
  // The handle must be null on entry, and it stays null when an allocation fails.
  if (handle == nullptr || callback == nullptr || *handle != nullptr) return;
  auto* watch = static_cast<WatchRecord*>(std::calloc(1, sizeof(WatchRecord)));
  if (watch == nullptr) return;
  watch->watcher = new (std::nothrow) QELSysDirEvent;
  if (watch->watcher == nullptr) {
    std::free(watch);
    return;
  }
  // The record is the data pointer of both callbacks, so its fields are filled before Start.
  watch->callback = callback;
  watch->user = user;
  HRESULT result = 0;
  const std::u16string text = TextOf(directory.ToString(&result));
  watch->watcher->Start(text.c_str(), &DirEventCallUserCallback, watch, &DirEventHeartbeat, watch);
  *handle = watch;
}

void QELSysDirEventStop(QELSysDirEventHandle* handle) {
  if (handle == nullptr || *handle == nullptr) return;
  auto* watch = static_cast<WatchRecord*>(*handle);
  *handle = nullptr;
  // The watcher is deleted before the record, because its callbacks were given the record as data.
  delete watch->watcher;
  std::free(watch);
}

int QELSysDirEventAccess(const char16_t* path) {
  if (path == nullptr) return -1;
  QELSysPath p;
  if (p.Set(path) < 0) return -1;
  return p.Exists() ? 0 : -1;
}

int QELSysDirEventDirCreate(const char16_t* path, bool hidden) {
  if (path == nullptr) return -1;
  // A path that already exists counts as success, and the hidden attributes are still applied to
  // it.
  if (!Exists(path) && !vek::platform::CreateDirectory(vek::platform::PathText(path))) return -1;
  if (hidden && !vek::platform::SetFileAttributes(vek::platform::PathText(path),
                                                 FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))
    return -1;
  return 0;
}

int QELSysDirEventDirDel(const char16_t* path) {
  if (path == nullptr) return -1;
  QELSysPath target;
  return target.Set(path) >= 0 && target.Remove(1) >= 0 ? 0 : -1;
}

int QELSysDirEventFileDel(const char16_t* path) {
  if (path == nullptr) return -1;
  return vek::platform::DeleteFile(vek::platform::PathText(path)) ? 0 : -1;
}

int QELSysDirEventFileOrDirRename(const char16_t* first, const char16_t* second) {
  if (first == nullptr || second == nullptr) return -1;
  QELSysPath source, destination;
  // The arguments run destination first: what lies at second is moved to first.
  if (source.Set(second) < 0 || destination.Set(first) < 0) return -1;
  return source.Move(destination) >= 0 ? 0 : -1;
}

char16_t* QELSysDirEventCanonizePathAlloc(const char16_t* path) {
  if (path == nullptr) return nullptr;
  const std::u16string_view text(path);
  size_t from = 0;
  // The longer prefix is tested first because it contains the shorter one. "\\?\UNC\srv\a" becomes
  // "srv/a", and "\\?\C:\a\" becomes "C:/a".
  if (text.find(u"\\\\?\\UNC\\") != std::u16string_view::npos) {
    from = 8;
  } else if (text.find(u"\\\\?\\") != std::u16string_view::npos) {
    from = 4;
  }
  from = std::min(from, text.size());
  const size_t n = text.size() - from;
  // The result comes from malloc, so the caller releases it with free.
  auto* copy = static_cast<char16_t*>(std::malloc((n + 1) * sizeof(char16_t)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, path + from, n * sizeof(char16_t));
  copy[n] = 0;
  RewriteSeparators(copy);
  return copy;
}

// Works in place, which is possible because the rewrite never lengthens the text. No prefix is cut
// off here: "\\?\C:\a" becomes "\\?\C:/a".
char16_t* QELSysDirEventWinBackSlashes(char16_t* path) {
  if (path == nullptr) return nullptr;
  RewriteSeparators(path);
  return path;
}
