// Binary opens, path lists, the packer and the unpacker of packed file trees ("CU0").
#include <veksys/archivepack.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <veksys/filestreams.h>
#include <veksys/itemlist.h>
#include <veksys/librarymanager.h>
#include <veksys/path.h>
#include <veksys/unicodestring.h>

#include "platform/fs/confined_names.h"
#include "platform/fs/file_io.h"
#include "platform/fs/file_ops.h"
#include "platform/fs/path_text.h"
#include "platform/fs/replacing_writer.h"
#include "storage/archives/pack_record.h"
#include "storage/bundles/bundle_bytes.h"

namespace {

using vek::platform::kAtFilePosition;

constexpr unsigned char kPackMagic[4] = {0x43, 0x55, 0x30, 0x00};  // "CU0"
constexpr char16_t kProgressTitle[] = u"Work In Progress...";

std::atomic<const char*> s_progressLibrary{"QELSysProgressHandler"};

using ProgressCreate = int (*)(void** handle, const char16_t* title, int steps);
using ProgressUpdate = int (*)(void* handle, int done);
using ProgressDelete = int (*)(void** handle);

void* ProgressEntry(const char* name) {
  return VEKThrLibraryManager::GetFunctionAddress(s_progressLibrary.load(std::memory_order_acquire), name).address;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The position of the last separator within the first n characters, one less when the character
// before it is a separator too; 0 when there is none.
uint64_t PrefixWithin(const char* path, size_t n) {
  size_t at = n;
  while (at > 0 && !IsSeparator(path[at - 1])) --at;
  if (at == 0) return 0;
  size_t pos = at - 1;
  if (pos > 0 && IsSeparator(path[pos - 1])) --pos;
  return pos;
}

void FillNameDetails(QELSysArchivePathEntry& entry) {
  char* path = entry.path;
  size_t n = std::strlen(path);
  size_t end = n;
  while (end > 0 && path[end - 1] == '/') --end;
  size_t start = end;
  while (start > 0 && path[start - 1] != '/') --start;
  entry.name = path + start;
  size_t pend = start > 0 ? start - 1 : 0;
  size_t pstart = pend;
  while (pstart > 0 && path[pstart - 1] != '/') --pstart;
  entry.parent = start > 0 ? path + pstart : nullptr;
  const char* dot = static_cast<const char*>(std::memchr(path + start, '.', end - start));
  const char* last = dot;
  while (dot) {
    last = dot;
    dot = static_cast<const char*>(std::memchr(dot + 1, '.', static_cast<size_t>(path + end - dot - 1)));
  }
  size_t base = last ? static_cast<size_t>(last - (path + start)) : end - start;
  entry.baseLength = static_cast<unsigned char>(std::min<size_t>(base, 0xFF));
  entry.extension = last && last + 1 < path + end ? static_cast<unsigned char>(last[1]) : 0;
}

bool WriteAll(int fd, const void* data, size_t size) {
  size_t done = 0;
  return vek::platform::WriteFully(fd, data, size, kAtFilePosition, &done) == 0;
}

// A file read whole through the file streams; false when it cannot be opened, sized or read, or is
// too large for the record's 32-bit lengths.
bool ReadWhole(const char* path, std::vector<unsigned char>& buffer, uint32_t* size) {
  QELSysFileDescriptor file;
  if (FAILED(QELSysFOpen(path, "rb", file, 0))) return false;
  ULONGLONG total = 0;
  // The record's own 32-bit bound, with its path, is checked by the caller.
  bool ok = SUCCEEDED(QELSysFSize(file, &total)) && total <= 0xFFFFFFFFull;
  if (ok && total > 0) {
    try {
      buffer.resize(static_cast<size_t>(total));
    } catch (const std::bad_alloc&) {
      QELSysFClose(file);
      return false;
    }
    unsigned got = 0;
    ok = SUCCEEDED(QELSysFRead(file, reinterpret_cast<char*>(buffer.data()), static_cast<unsigned>(total), &got)) &&
         got == total;
  }
  QELSysFClose(file);
  *size = static_cast<uint32_t>(total);
  return ok;
}

// The frame of one entry, [L][record], built in place: its data part starts at this offset
// (the length, then the record up to its data).
size_t FrameDataOffset(size_t pathLength) { return 4 + vek::storage::kPackRecordFixed + pathLength; }

// True when a record with a path of p bytes and d bytes of data fits the format's 32-bit lengths.
bool RecordFits(uint64_t pathLength, uint64_t dataLength) {
  return pathLength + vek::storage::kPackRecordFixed + dataLength <= 0xFFFFFFFFull;
}

// The packed file's frames, built in one buffer and written in batches: one write for many small
// entries instead of one each, which left the kernel a part page to fill again at every frame.
class FrameBatch {
 public:
  explicit FrameBatch(int fd) : fd_(fd) {}
  // Room for n bytes after what is pending, which is written first when the two would pass the
  // batch size; null without the memory (the entry is then left out). Valid until the next call.
  unsigned char* Reserve(size_t n) {
    if (used_ > 0 && used_ + n > kBatchBytes) Flush();
    if (bytes_.size() < used_ + n) {
      try {
        bytes_.resize(used_ + n);
      } catch (const std::bad_alloc&) {
        return nullptr;
      }
    }
    return bytes_.data() + used_;
  }
  void Commit(size_t n) { used_ += n; }
  // Writes what is pending; false once any write failed.
  bool Flush() {
    if (used_ > 0 && !failed_) failed_ = !WriteAll(fd_, bytes_.data(), used_);
    used_ = 0;
    return !failed_;
  }
  bool Failed() const { return failed_; }

 private:
  static constexpr size_t kBatchBytes = 256 * 1024;
  int fd_;
  std::vector<unsigned char> bytes_;
  size_t used_ = 0;
  bool failed_ = false;
};

enum class EntryKind { kSkipped, kDirectory, kFile };

// The text of path as the file streams would open it, when it names a file of the file system
// plainly: a drive or relative path, and neither a URL, a logical name, a share (whose servers the
// path class remembers) nor one of the standard stream names. Empty otherwise.
std::string PlainFileText(const char* path) {
  QELSysPath entry;
  if (FAILED(entry.Set(path)) || !entry.IsValid()) return {};
  const uint32_t mask = entry.GetTypeMask();
  if ((mask & (QELSysPathBitDrive | QELSysPathBitRelative)) == 0 ||
      (mask & (QELSysPathBitUNC | QELSysPathBitHttp | QELSysPathBitHttps | QELSysPathBitLogical)) != 0)
    return {};
  VEKUnicodeString text;
  if (FAILED(entry.GetAsString(text))) return {};
  const unsigned short* units = text.ConvertToUCChar();
  if (!units) return {};
  const std::u16string_view view(reinterpret_cast<const char16_t*>(units), static_cast<size_t>(text.GetLengthInChar()));
  if (view.empty() || view == u"VEKSysSTDOUT" || view == u"VEKSysSTDERR") return {};
  return vek::platform::PathUtf16ToUtf8(view);
}

// An entry named plainly, read through the file-system layer: one open of a regular file, which
// gives its size, and one read into its frame; a name that opens as no regular file is
// a directory when its information says so (a link to one too), else skipped.
EntryKind ReadPlainEntry(const std::string& text, size_t pathLength, FrameBatch& batch, unsigned char** frame,
                         uint32_t* size) {
  uint64_t fileSize = 0;
  const int fd = vek::platform::OpenFileForReading(text, &fileSize);
  if (fd < 0) {
    vek::platform::FileInformation info;
    return vek::platform::GetFileInformation(text, info) && (info.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
               ? EntryKind::kDirectory
               : EntryKind::kSkipped;
  }
  EntryKind kind = EntryKind::kSkipped;
  if (RecordFits(pathLength, fileSize)) {
    const size_t dataAt = FrameDataOffset(pathLength);
    *frame = batch.Reserve(dataAt + static_cast<size_t>(fileSize));
    // The loop stops at the size, so a failure or an end before it leaves fewer bytes done.
    size_t done = 0;
    if (*frame && fileSize > 0) vek::platform::ReadFully(fd, *frame + dataAt, static_cast<size_t>(fileSize), 0, &done);
    if (*frame && done == fileSize) {
      kind = EntryKind::kFile;
      *size = static_cast<uint32_t>(fileSize);
    }
  }
  vek::platform::CloseFileHandle(fd);
  return kind;
}

// Any other entry, through the path class and the file streams.
EntryKind ReadOtherEntry(const char* path, size_t pathLength, std::vector<unsigned char>& data, FrameBatch& batch,
                         unsigned char** frame, uint32_t* size) {
  QELSysPath entryPath{VEKUnicodeString(path)};
  if (!entryPath.Exists(1)) return EntryKind::kSkipped;
  if (entryPath.IsDirectory()) return EntryKind::kDirectory;
  if (!ReadWhole(path, data, size) || !RecordFits(pathLength, *size)) return EntryKind::kSkipped;
  const size_t dataAt = FrameDataOffset(pathLength);
  *frame = batch.Reserve(dataAt + *size);
  if (!*frame) return EntryKind::kSkipped;
  if (*size > 0) std::memcpy(*frame + dataAt, data.data(), *size);
  return EntryKind::kFile;
}

}  // namespace

namespace vek::storage {
void SetProgressLibraryName(const char* baseName) {
  if (baseName) s_progressLibrary.store(strdup(baseName), std::memory_order_release);
}
}  // namespace vek::storage

extern "C" {

int QELSysArchiveBinaryOpenReadOnlyA(int* fd, const char* path) {
  if (!fd || !path) return -1;
  int opened = vek::platform::OpenFileHandle(path, GENERIC_READ, vek::platform::OPEN_EXISTING);
  if (opened < 0) return -1;
  *fd = opened;
  return 0;
}

int QELSysArchiveBinaryOpenWriteOnlyA(int* fd, const char* path) {
  if (!fd || !path) return -1;
  int opened = vek::platform::OpenFileHandle(path, GENERIC_WRITE, vek::platform::OPEN_ALWAYS);
  if (opened < 0) return -1;
  *fd = opened;
  return 0;
}

int QELSysArchiveBinaryClose(int* fd) {
  if (!fd || *fd < 0) return -1;
  // Linux releases the descriptor even when close reports an error: it never stays.
  bool closed = vek::platform::CloseFileHandle(*fd);
  *fd = -1;
  return closed ? 0 : -1;
}

int QELSysArchivePathListCreateA(QELSysArchivePathList** list) {
  if (!list) return -1;
  auto* made = new (std::nothrow) QELSysArchivePathList;
  if (!made) return -1;
  made->entries = new (std::nothrow) QELSysListPtr(QELSysList::QELSysListUnsorted, true);
  if (!made->entries) {
    delete made;
    return -1;
  }
  *list = made;
  return 0;
}

int QELSysArchivePathListAddA(QELSysArchivePathList* list, const char* path) {
  if (!list || !list->entries || !path) return -1;
  auto* entry = new (std::nothrow) QELSysArchivePathEntry;
  if (!entry) return -1;
  entry->path = strdup(path);
  if (!entry->path) {
    delete entry;
    return -1;
  }
  entry->index = static_cast<uint32_t>(list->entries->Count());
  // The runtime's status call with a 32-bit size: 0 for a size it cannot hold.
  uint64_t size = 0;
  if (vek::platform::GetFileSizeOfPath(path, size) && size <= 0x7FFFFFFF) entry->size = static_cast<uint32_t>(size);
  FillNameDetails(*entry);
  if (!list->entries->AddPtr(entry)) {
    std::free(entry->path);
    delete entry;
    return -1;
  }
  return 0;
}

int QELSysArchivePathListAttachToArrayA(QELSysArchivePathEntry** array, size_t* count, QELSysArchivePathList* list) {
  if (!array || !count || !list || !list->entries) return -1;
  size_t n = static_cast<size_t>(list->entries->Count());
  if (n == 0) return -1;
  if (!list->array) {
    auto* made = new (std::nothrow) QELSysArchivePathEntry[n];
    if (!made) return -1;
    size_t i = 0;
    for (void* item = list->entries->GetFirst(); item && i < n; item = list->entries->GetNext(), ++i) {
      const auto* entry = static_cast<const QELSysArchivePathEntry*>(item);
      made[i].index = static_cast<uint32_t>(i);
      made[i].path = entry->path;
      made[i].size = entry->size;
      list->totalSize += entry->size;
    }
    uint64_t prefix = list->prefixLength;
    if (n == 1) {
      // A single path: its own directory is the common one.
      prefix = std::min<uint64_t>(prefix, PrefixWithin(made[0].path, std::strlen(made[0].path)));
    }
    for (size_t k = 1; k < n; ++k) {
      const char* a = made[k - 1].path;
      const char* b = made[k].path;
      size_t common = 0;
      while (a[common] && a[common] == b[common]) ++common;
      prefix = std::min<uint64_t>(prefix, PrefixWithin(a, common));
    }
    list->prefixLength = prefix;
    list->array = made;
  }
  *array = list->array;
  *count = n;
  return 0;
}

int QELSysArchivePathListDeleteA(QELSysArchivePathList** list) {
  if (!list || !*list) return -1;
  QELSysArchivePathList* doomed = *list;
  delete[] doomed->array;
  if (doomed->entries) {
    for (void* item = doomed->entries->GetFirst(); item; item = doomed->entries->GetNext()) {
      auto* entry = static_cast<QELSysArchivePathEntry*>(item);
      std::free(entry->path);
      delete entry;
    }
    delete doomed->entries;
  }
  delete doomed;
  *list = nullptr;
  return 0;
}

int QELSysArchivePathPackFileTreeCustomA(const char* packedFile, QELSysArchivePathList* list) {
  QELSysArchivePathEntry* array = nullptr;
  size_t count = 0;
  if (!list || !packedFile || QELSysArchivePathListAttachToArrayA(&array, &count, list) != 0 || count == 0) return -1;
  int fd = vek::platform::OpenFileHandle(packedFile, GENERIC_WRITE, vek::platform::CREATE_ALWAYS);
  if (fd < 0) return -1;

  auto create = reinterpret_cast<ProgressCreate>(ProgressEntry("QELSysProgressHandlerCreateUIW"));
  bool windowed = create != nullptr;
  if (!create) create = reinterpret_cast<ProgressCreate>(ProgressEntry("QELSysProgressHandlerCreateSHW"));
  ProgressUpdate update = nullptr;
  ProgressDelete drop = nullptr;
  void* uiHandle = nullptr;
  void* shellHandle = nullptr;
  if (create) {
    update = reinterpret_cast<ProgressUpdate>(ProgressEntry("QELSysProgressHandlerUpdate"));
    drop = reinterpret_cast<ProgressDelete>(ProgressEntry("QELSysProgressHandlerDelete"));
    create(windowed ? &uiHandle : &shellHandle, kProgressTitle, static_cast<int>(count));
  }

  // The magic alone first: a file that takes no write is found before any entry is read.
  int result = WriteAll(fd, kPackMagic, sizeof kPackMagic) ? 0 : -1;
  FrameBatch batch(fd);
  // Only entries that the path class reads pass through a second buffer.
  std::vector<unsigned char> data;
  const uint64_t prefix = list->prefixLength;
  for (size_t i = 0; i < count && result == 0 && !batch.Failed(); ++i) {
    if (update) {
      update(uiHandle, static_cast<int>(i));
      update(shellHandle, static_cast<int>(i));
    }
    const char* path = array[i].path;
    const size_t length = std::strlen(path);
    // A record whose relative path would be empty is not written.
    if (prefix >= length) continue;
    const char* relative = path + prefix;
    const size_t pathLength = length - static_cast<size_t>(prefix);
    if (!RecordFits(pathLength, 0)) continue;
    uint32_t size = 0;
    unsigned char* frame = nullptr;
    const std::string text = PlainFileText(path);
    const EntryKind kind = !text.empty() ? ReadPlainEntry(text, pathLength, batch, &frame, &size)
                                         : ReadOtherEntry(path, pathLength, data, batch, &frame, &size);
    if (kind == EntryKind::kSkipped) continue;
    if (kind == EntryKind::kDirectory) frame = batch.Reserve(FrameDataOffset(pathLength));
    if (!frame) continue;
    const auto recordLength = static_cast<uint32_t>(pathLength + vek::storage::kPackRecordFixed + size);
    vek::storage::StoreLe32(frame, recordLength);
    vek::storage::StorePackRecordHead(frame + 4, recordLength, kind == EntryKind::kDirectory ? 1 : 0, relative,
                                      static_cast<uint32_t>(pathLength), size);
    vek::storage::ForwardSlashes(reinterpret_cast<char*>(frame) + 16, pathLength);
    batch.Commit(FrameDataOffset(pathLength) + size);
  }
  if (!batch.Flush()) result = -1;

  if (drop) {
    drop(&uiHandle);
    drop(&shellHandle);
  }
  if (!vek::platform::CloseFileHandle(fd)) result = -1;
  return result;
}

int QELSysArchivePathPackExpandableSectionCustomA(void*, QELSysArchivePathEntry*, size_t) { return -1; }
int QELSysArchivePathPackArchivedSectionA(void*, QELSysArchivePathEntry*, size_t) { return -1; }

int QELSysArchiveUnpackA(const char* targetDirectory, const char* packedFile) {
  if (!targetDirectory || !packedFile) return -1;
  int fd = vek::platform::OpenFileHandle(packedFile, GENERIC_READ, vek::platform::OPEN_EXISTING);
  if (fd < 0) return -1;
  unsigned char head[4];
  size_t done = 0;
  int64_t end = vek::platform::SeekFile(fd, 0, SEEK_END);
  if (end < 4 || vek::platform::ReadFully(fd, head, 4, 0, &done) != 0 || done != 4 ||
      std::memcmp(head, kPackMagic, 4) != 0) {
    vek::platform::CloseFileHandle(fd);
    return -1;
  }
  vek::platform::ConfinedDirectory target;
  const bool haveTarget = SUCCEEDED(target.Open(targetDirectory));
  int result = 0;
  bool writeFailed = false;
  int64_t at = 4;
  std::vector<unsigned char> frame;
  for (;;) {
    if (vek::platform::ReadFully(fd, head, 4, at, &done) != 0) {
      result = -1;
      break;
    }
    if (done < 4) break;  // the end of the file (a cut length too)
    at += 4;
    uint32_t length = vek::storage::LoadLe32(head);
    if (length < 1) continue;
    // Bounded before any allocation: a frame cannot be longer than what the file still holds.
    if (length > end - at) {
      result = -1;
      break;
    }
    frame.resize(std::max<size_t>(frame.size(), length));
    if (vek::platform::ReadFully(fd, frame.data(), length, at, &done) != 0) {
      result = -1;
      break;
    }
    at += static_cast<int64_t>(done);
    if (done != length) continue;
    QELSysArchiveCustomPack pack;
    if (pack.BuildFromData(frame.data(), length) != 0 || !pack.GetRelativePath()) continue;
    // The whole path field, so that a NUL inside the name is seen and refused.
    std::string_view name(pack.GetRelativePath(), vek::storage::LoadLe32(frame.data() + 8) - 1);
    unsigned char* data = nullptr;
    size_t dataLength = pack.GetData(&data);
    if (!name.empty() && name[0] == '/') name.remove_prefix(1);  // the one leading '/' of every record
    HRESULT check = vek::platform::CheckConfinedName(name);
    if (check == E_ACCESSDENIED) {
      result = -1;
      break;
    }
    if (FAILED(check) || !haveTarget) continue;
    if (pack.GetType() == 1) {
      HRESULT made = target.MakeDirectories(name);
      if (made == E_ACCESSDENIED) {
        result = -1;
        break;
      }
      if (FAILED(made)) writeFailed = true;
      continue;
    }
    // A file: its directories beneath the target, then one replacing write in its parent.
    size_t cut = name.find_last_of("/\\");
    std::string_view parent = cut == std::string_view::npos ? std::string_view() : name.substr(0, cut);
    std::string_view leaf = cut == std::string_view::npos ? name : name.substr(cut + 1);
    int parentFd = target.Descriptor();
    int ownParent = -1;
    if (!parent.empty()) {
      HRESULT hr = target.MakeDirectories(parent);
      if (SUCCEEDED(hr)) ownParent = target.OpenFile(parent, O_RDONLY | O_DIRECTORY, 0, false, &hr);
      if (hr == E_ACCESSDENIED) {
        result = -1;
        break;
      }
      if (ownParent < 0) {
        writeFailed = true;
        continue;
      }
      parentFd = ownParent;
    }
    vek::platform::ReplacingWriter writer;
    bool written = writer.BeginAt(parentFd, leaf, 0666) && (dataLength == 0 || writer.Write(data, dataLength)) &&
                   writer.Commit();
    if (!written) writeFailed = true;
    if (ownParent >= 0) vek::platform::CloseFileHandle(ownParent);
  }
  if (!vek::platform::CloseFileHandle(fd)) result = -1;
  if (result == 0 && writeFailed) result = -1;
  return result;
}

}  // extern "C"
