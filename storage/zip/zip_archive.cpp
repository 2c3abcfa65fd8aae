// The zip archive object: opening in each mode over a file or a multi-buffer, the ".lock" holder
// file, the working copy that a written archive is put in place from, the browsing table, and
// the entry operations on its minizip handle.
#include <unzip.h>
#include <zip.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <veksys/filefunctions.h>
#include <veksys/filestreams.h>
#include <veksys/locks.h>
#include <veksys/memlockbytes.h>
#include <veksys/path.h>
#include <veksys/simplehashtable.h>
#include <veksys/syserrors.h>
#include <veksys/tsunicodestring.h>
#include <veksys/unicodestring.h>
#include <veksys/zipentry.h>
#include <veksys/zipfile.h>

#include "storage/zip/zip_io.h"

#include "platform/fs/file_io.h"
#include "platform/fs/file_ops.h"
#include "platform/fs/path_text.h"
#include "platform/fs/replacing_writer.h"
#include "platform/system/environ.h"
#include "platform/system/errors.h"

// What an archive shares with its clones.
struct l_VEKSysZipShared {
  // archiveLock guards users and the references that clones take and drop. mutex serialises work
  // on the lock bytes and on a handle's current entry. tableLock guards table and its records, so
  // a record pointer is good only while that lock is held.
  VEKResourceLock archiveLock{1};
  VEKMutex mutex{0, 1};
  VEKResourceLock tableLock{1};
  // Counts the creating archive itself as well as its clones; whoever brings it to 0 deletes the
  // table and this block.
  int users = 1;
  VEKSysSimpleHashTable* table = nullptr;
};

namespace {

// This mark and the two entry bits live in m_state, whose lowest four bits hold the level of the
// entry being written. The two constants after them belong to m_fileFlags, so the equal values of
// kCloneMark and kTemporaryCopy do not clash.
constexpr uint32_t kCloneMark = 0x10000000u;
constexpr uint32_t kEntryWriting = 0x10u;
constexpr uint32_t kEntryReading = 0x20u;
constexpr uint32_t kTemporaryCopy = 0x10000000u;
constexpr uint32_t kHoldsLockFile = 0x01000000u;

std::string Utf8Of(const VEKUnicodeString& text) { return vek::platform::PathUtf16ToUtf8(vek::storage::ZipUnitsOf(text)); }

bool IsUrl(const QELSysPath& path) {
  const QELSysPathType type = path.getType();
  return type == QELSysPathTypeHttp || type == QELSysPathTypeHttps;
}

int AppendStatus(int mode) {
  // Mode 2 keeps the entries already in the archive and adds to them; a mode other than 1 and 2
  // starts a new one.
  return mode == 1 ? APPEND_STATUS_CREATEAFTER : (mode == 2 ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE);
}

// The entry name of a caller's name as the table keeps it (a new[] block), or null.
char* EntryNameOf(const char16_t* name, int zipFlags) {
  VEKUnicodeString text;
  text.BuildFromWChar(name);
  char* entry = nullptr;
  if (FAILED(BuildName(&text, nullptr, &entry, 0, zipFlags))) return nullptr;
  return entry;
}

void DeleteTable(VEKSysSimpleHashTable* table) {
  if (table == nullptr) return;
  // Deleting the table does not delete its records, so they go first, from the last index down.
  for (int i = table->Size() - 1; i >= 0; --i) delete static_cast<ZipInfo*>(table->Get(i));
  delete table;
}

}  // namespace

l_VEKSysZipFile::l_VEKSysZipFile(int zipFlags)
    : m_state(0),
      m_mode(-1),
      m_handle(nullptr),
      m_shared(new l_VEKSysZipShared),
      m_path(new QELSysPath),
      m_lockPath(new QELSysPath),
      m_buffer(nullptr),
      m_fileFlags(0),
      m_lockBytes(nullptr),
      m_errorSlot(nullptr),
      m_lockFd(-1),
      m_zipFlags(static_cast<uint32_t>(zipFlags)),
      m_working(nullptr) {}

// Makes a clone: it shares the table and locks and holds its own references on the lock bytes and
// buffer, but has no minizip handle until it is opened. The lock-file and temporary-copy flags are
// left out, because the source alone may release that file or remove that copy.
l_VEKSysZipFile::l_VEKSysZipFile(const l_VEKSysZipFile& source)
    : QELSysZipFile(),
      m_state(kCloneMark),
      m_mode(-1),
      m_handle(nullptr),
      m_shared(source.m_shared),
      m_path(new QELSysPath(*source.m_path)),
      m_lockPath(new QELSysPath),
      m_buffer(nullptr),
      m_fileFlags(0),
      m_lockBytes(nullptr),
      m_errorSlot(nullptr),
      m_lockFd(-1),
      m_zipFlags(source.m_zipFlags),
      m_working(nullptr) {
  // The source's fields are read under the write lock, since Close drops the lock bytes under the
  // read side of the same lock.
  m_shared->archiveLock.WriteLock();
  m_shared->tableLock.WriteLock();
  ++m_shared->users;
  m_mode = source.m_mode;
  m_lockBytes = source.m_lockBytes;
  if (m_lockBytes != nullptr) m_lockBytes->AddRef();
  m_buffer = source.m_buffer;
  if (m_buffer != nullptr) m_buffer->AddRef();
  m_fileFlags = source.m_fileFlags & ~(kHoldsLockFile | kTemporaryCopy);
  m_shared->tableLock.WriteUnlock();
  m_shared->archiveLock.WriteUnlock();
}

l_VEKSysZipFile::~l_VEKSysZipFile() {
  if (!IsClone()) {
    // Close works through m_shared, so it has to run before ReleaseLocks gives that up.
    if (m_mode != -1 || m_handle != nullptr || m_lockBytes != nullptr) Close(0);
    if (m_shared != nullptr) ReleaseLocks();
    // A lock file kept by Close(0x10000000) goes with its holder.
    if ((m_fileFlags & kHoldsLockFile) != 0) {
      vek::platform::ReleaseLockFile(vek::platform::PathText(Utf8Of(m_lockPath->ToString())), m_lockFd);
    }
  } else {
    // The handle goes before the lock bytes are released, because closing it still works through
    // them.
    if (m_handle != nullptr) {
      if (ReadMode()) {
        unzClose(m_handle);
      } else {
        zipClose(m_handle, nullptr);
      }
      m_handle = nullptr;
    }
    l_VEKSysZipShared* shared = m_shared;
    shared->archiveLock.WriteLock();
    if (m_lockBytes != nullptr) m_lockBytes->Release();
    if (m_buffer != nullptr) m_buffer->Release();
    // Decided under the lock, acted on after unlocking: the lock is part of the block about to be
    // deleted, and exactly one user sees the count reach 0.
    const bool last = --shared->users <= 0;
    shared->archiveLock.WriteUnlock();
    if (last) {
      DeleteTable(shared->table);
      delete shared;
    }
  }
  delete m_path;
  delete m_lockPath;
  delete m_working;
}

int l_VEKSysZipFile::GetNbrCopies() const { return m_shared != nullptr ? m_shared->users : 0; }

// Gives up this object's share and answers how many users remain. Clones keep the block alive, but
// m_shared is null here afterwards, so the archive must not be opened again; a second call just
// answers 0.
int l_VEKSysZipFile::ReleaseLocks() {
  if (m_shared == nullptr) return 0;
  if (m_mode != -1 || m_lockBytes != nullptr) Close(0);
  l_VEKSysZipShared* shared = m_shared;
  shared->archiveLock.WriteLock();
  if (shared->users > 0) --shared->users;
  const int left = shared->users;
  shared->archiveLock.WriteUnlock();
  m_shared = nullptr;
  if (left == 0) {
    DeleteTable(shared->table);
    delete shared;
  }
  return left;
}

HRESULT l_VEKSysZipFile::OpenZip(QELSysMultiBuffer* buffer, VEKSysZipOpenMode mode) { return OpenZip(buffer, mode, 0); }

HRESULT l_VEKSysZipFile::OpenZip(QELSysMultiBuffer* buffer, VEKSysZipOpenMode mode, int zipFlags) {
  // Three steps in fixed order: lock bytes, then the table of names, then the minizip handle. The
  // last two work on the lock bytes, and a failure anywhere is undone by Close(0), which copes
  // with steps that were not reached.
  HRESULT hr = Internal_OpenILBForZip(buffer, mode, zipFlags);
  if (SUCCEEDED(hr)) hr = Internal_Check_Build_Table();
  if (SUCCEEDED(hr)) hr = Internal_OpenZipOnILB(zipFlags);
  if (FAILED(hr)) Close(0);
  return hr;
}

HRESULT l_VEKSysZipFile::OpenZip(QELSysPath& path, VEKSysZipOpenMode mode, int zipFlags) {
  HRESULT hr = Internal_OpenILBForZip(path, mode, zipFlags);
  if (SUCCEEDED(hr)) hr = Internal_Check_Build_Table();
  if (SUCCEEDED(hr)) hr = Internal_OpenZipOnILB(zipFlags);
  if (FAILED(hr)) Close(0);
  return hr;
}

HRESULT l_VEKSysZipFile::Internal_OpenILBForZip(QELSysMultiBuffer* buffer, VEKSysZipOpenMode mode, int) {
  // A clone already took its lock bytes in the copy constructor, so this step has nothing to open.
  if (IsClone()) return S_OK;
  if (buffer == nullptr) return ZIP_E_BADARGUMENT;
  if (m_lockBytes != nullptr) Close(0);
  // A buffer has no file to copy or to lock, so both special modes come down to plain reading.
  m_mode = mode == VEKSysZipTemporaryCopy || mode == VEKSysZipLockFile ? 4 : mode;
  m_buffer = buffer;
  // Held until Close. When creating the lock bytes fails, this reference stays and is given back
  // by the Close(0) of OpenZip.
  m_buffer->AddRef();
  VEKILockBytes* lockBytes = nullptr;
  const HRESULT hr = QELSysCreateILockBytesOnBuffers(&lockBytes, buffer);
  if (FAILED(hr)) {
    if (lockBytes != nullptr) lockBytes->Release();
    return hr;
  }
  m_lockBytes = lockBytes;
  return S_OK;
}

// The archive's temporary copy beside it: empty, or (copyArchive) the archive's bytes; its
// lock bytes becomes the archive's.
HRESULT l_VEKSysZipFile::OpenWorkingCopy(bool copyArchive) {
  const std::string target = Utf8Of(m_path->ToString());
  auto* writer = new vek::platform::ReplacingWriter;
  if (!writer->Begin(vek::platform::PathText(target), 0666)) {
    delete writer;
    return vek::storage::ZipLastErrorResult();
  }
  // The writer names its file without a folder, so the target's folder is put before it: for
  // "/a/b.zip" the copy is "/a/" plus that name. In the same folder the final step can be a plain
  // rename.
  const size_t cut = target.find_last_of("/\\");
  const std::string temporary = (cut == std::string::npos ? std::string() : target.substr(0, cut + 1)) +
                                writer->TemporaryName();
  if (copyArchive && !vek::platform::CopyFile(vek::platform::PathText(target), vek::platform::PathText(temporary),
                                              false)) {
    // The error is read before the writer is deleted, since its clean-up could change the last
    // error.
    const HRESULT hr = vek::storage::ZipLastErrorResult();
    delete writer;
    return hr;
  }
  DWORD mode = 0, creation = 0;
  // The modes of mode 2 are used even for an empty copy, whatever mode the archive itself was
  // opened in.
  BuildModes(2, &mode, &creation);
  if ((m_zipFlags & 0x0F) != 0) mode |= VEKSTGM_LARGE;
  VEKUnicodeString text;
  text.BuildFromUTF8(temporary.data(), temporary.size());
  const HRESULT hr = ZipLockBytesOpen(m_lockBytes, m_errorSlot, QELSysPath(text), mode, creation);
  if (FAILED(hr)) {
    delete writer;
    return hr;
  }
  // Handed over only after everything succeeded; on an earlier return m_working is untouched and
  // the writer is already gone.
  m_working = writer;
  return S_OK;
}

// The finished working copy over the archive in one rename (its lock bytes already closed).
HRESULT l_VEKSysZipFile::PutWorkingCopyInPlace() {
  vek::platform::ReplacingWriter* writer = m_working;
  // Cleared before the commit, so a failed rename leaves no writer behind that Close would try
  // again. Without a writer there is nothing to do and the answer is S_OK.
  m_working = nullptr;
  if (writer == nullptr) return S_OK;
  const bool done = writer->Commit();
  const HRESULT hr = done ? S_OK : vek::storage::ZipLastErrorResult();
  delete writer;
  return hr;
}

// Settles the real mode, deals with the lock file and the temporary copy, then opens the lock
// bytes. Readers and URLs open their path directly; writers of a file get a working copy beside
// it, so the archive itself stays as it was until Close or Commit. Failures may leave flags and
// members set, which OpenZip clears by calling Close(0).
HRESULT l_VEKSysZipFile::Internal_OpenILBForZip(QELSysPath& path, VEKSysZipOpenMode mode, int zipFlags) {
  if (IsClone()) return S_OK;
  if (path.ToString().IsEmpty()) return ZIP_E_BADARGUMENT;
  if (m_lockBytes != nullptr) Close(0);
  const bool url = IsUrl(path);
  int resolved = mode;
  if (mode == VEKSysZipTemporaryCopy) resolved = 4;
  // The lock taker reads an archive that exists and creates one that does not; SwitchMode moves it
  // to another mode later.
  if (mode == VEKSysZipLockFile) resolved = path.Exists(1) ? 4 : 1;
  m_mode = resolved;
  *m_path = path;
  // Set before the lock bytes are opened, because OpenWorkingCopy takes its large-file bit from
  // here.
  m_zipFlags = static_cast<uint32_t>(zipFlags);
  DWORD lockBytesMode = 0, creation = 0;
  BuildModes(resolved, &lockBytesMode, &creation);
  if ((zipFlags & 0x0F) != 0) lockBytesMode |= VEKSTGM_LARGE;

  if (!url) {
    *m_lockPath = path;
    m_lockPath->AddExtension("lock");
    // Another holder of the lock file keeps readers and lock takers out.
    const bool tested = mode == VEKSysZipLockFile || ((mode == 3 || mode == 4) && (m_fileFlags & kHoldsLockFile) == 0);
    // An archive that holds the lock file itself is not tested when it reopens for reading;
    // otherwise SwitchMode would be refused by its own lock. Modes 0, 1 and 2 are not tested.
    if (tested && vek::platform::LockFileIsHeld(vek::platform::PathText(Utf8Of(m_lockPath->ToString())))) {
      return STG_E_SHAREVIOLATION;
    }
    if (mode == VEKSysZipTemporaryCopy) {
      QELSysPath copy;
      const VEKUnicodeString prefix("QELSysZipFile");
      HRESULT hr = QELSysPath::GetTempFilePath(copy, &prefix, nullptr);
      if (SUCCEEDED(hr)) hr = QELSysFCopy(path, copy, 0);
      if (FAILED(hr)) {
        if (!copy.ToString().IsEmpty()) copy.Remove();
        return hr;
      }
      *m_path = copy;
      // Set only once m_path names the copy. Close removes whatever m_path names when this flag is
      // on, so setting it earlier would put the caller's archive at risk.
      m_fileFlags |= kTemporaryCopy;
    }
    if (mode == VEKSysZipLockFile) {
      // With resolved 1 there is no archive yet whose write permission could be asked.
      if (resolved != 1 && !path.CanWrite(1)) return E_ACCESSDENIED;
      m_lockFd = vek::platform::CreateHeldLockFile(vek::platform::PathText(Utf8Of(m_lockPath->ToString())));
      if (m_lockFd < 0) return vek::storage::ZipLastErrorResult();
      // From here on Close(0) or the destructor releases the lock file.
      m_fileFlags |= kHoldsLockFile;
    }
  }
  m_shared->mutex.Lock();
  HRESULT hr;
  if (!url && !ReadMode()) {
    // Only adding needs the old bytes in the working copy; modes 0 and 1 begin with an empty one.
    hr = OpenWorkingCopy(resolved == 2);
  } else {
    hr = ZipLockBytesOpen(m_lockBytes, m_errorSlot, *m_path, lockBytesMode, creation);
  }
  m_shared->mutex.Unlock();
  return hr;
}

HRESULT l_VEKSysZipFile::Internal_OpenZipOnILB(int zipFlags) {
  // The variable counts by being set, whatever its value. Bit 0x10 makes entry names be handled as
  // UTF-8.
  if (vek::platform::GetEnvironmentValue("QELZIP_3MF")) zipFlags |= 0x10;
  m_zipFlags = static_cast<uint32_t>(zipFlags);
  if (m_lockBytes == nullptr) return ZIP_E_WRONGMODE;
  HRESULT hr = S_OK;
  if (ReadMode()) {
    hr = OpenForUnzip(&m_handle, m_lockBytes);
  } else {
    // minizip takes the lock bytes where it would expect a file name and passes them on to these
    // functions, which do the reading and writing on them.
    zlib_filefunc64_def functions;
    FillLockBytesFileFunctions(&functions);
    m_handle = zipOpen2_64(m_lockBytes, AppendStatus(m_mode), nullptr, &functions);
    if (m_handle == nullptr) hr = ZIP_E_BADARCHIVE;
  }
  // A clone holds just a reference here and gives it back in its destructor, so it must not close
  // the lock bytes the source is using.
  if (FAILED(hr) && !IsClone()) {
    if (FileArchive()) {
      ZipLockBytesClose(m_lockBytes, m_errorSlot, nullptr);
    } else {
      m_lockBytes->Release();
      m_lockBytes = nullptr;
    }
  }
  return hr;
}

// Makes sure the table of names exists. One that is already there, as for a clone, is kept; mode 1
// starts with an empty one; the other modes read it from the archive through a short-lived unzip
// handle of its own, so m_handle plays no part.
HRESULT l_VEKSysZipFile::Internal_Check_Build_Table() {
  m_shared->tableLock.WriteLock();
  const bool exists = m_shared->table != nullptr;
  if (!exists && m_mode == 1) {
    m_shared->table = new (std::nothrow) VEKSysSimpleHashTable(10, ZipInfo::Hash, ZipInfo::Compare);
  }
  m_shared->tableLock.WriteUnlock();
  if (exists || m_mode == 1) return m_shared->table != nullptr ? S_OK : E_OUTOFMEMORY;
  // Mode 0 writes a new archive from nothing: the names come from the archive as it stands.
  VEKILockBytes* source = m_lockBytes;
  STGErrorInfo* slot = nullptr;
  // The lock bytes of mode 0 are the empty working copy, so the old archive is opened for itself,
  // with the modes of mode 3.
  if (m_mode == 0 && FileArchive() && !IsUrl(*m_path)) {
    DWORD mode = 0, creation = 0;
    BuildModes(3, &mode, &creation);
    source = nullptr;
    const HRESULT hr = ZipLockBytesOpen(source, slot, *m_path, mode, creation);
    if (FAILED(hr)) return hr;
  }
  void* handle = nullptr;
  HRESULT hr = OpenForUnzip(&handle, source);
  if (SUCCEEDED(hr)) {
    hr = BuildBrowsingTable(handle);
    CloseUnzFile(handle);
  }
  // Closes just the lock bytes opened here, after the handle that reads through them.
  if (source != m_lockBytes) ZipLockBytesClose(source, slot, nullptr);
  return hr;
}

HRESULT l_VEKSysZipFile::BuildBrowsingTable(void* unzipHandle) {
  if (unzipHandle == nullptr) return E_FAIL;
  m_shared->tableLock.ReadLock();
  bool exists = m_shared->table != nullptr;
  m_shared->tableLock.ReadUnlock();
  if (exists) return S_OK;
  m_shared->tableLock.WriteLock();
  // Asked again, because another thread may have built the table between giving up the read lock
  // and getting the write lock.
  if (m_shared->table != nullptr) {
    m_shared->tableLock.WriteUnlock();
    return S_OK;
  }
  auto* table = new (std::nothrow) VEKSysSimpleHashTable(10, ZipInfo::Hash, ZipInfo::Compare);
  HRESULT result = table != nullptr ? S_OK : E_OUTOFMEMORY;
  unz_global_info64 global{};
  if (table != nullptr && unzGetGlobalInfo64(unzipHandle, &global) == UNZ_OK && global.number_entry != 0) {
    std::vector<char> name(4096);
    int rc = unzGoToFirstFile(unzipHandle);
    for (; rc == UNZ_OK; rc = unzGoToNextFile(unzipHandle)) {
      unz_file_info64 info;
      if (unzGetCurrentFileInfo64(unzipHandle, &info, name.data(), name.size(), nullptr, 0, nullptr, 0) != UNZ_OK) {
        rc = UNZ_BADZIPFILE;
        break;
      }
      // The buffer need not end in NUL when a name fills it, so the length goes along. A name of
      // 5000 bytes is kept as its first 4096.
      const unsigned long length = info.size_filename < name.size() ? info.size_filename : name.size();
      auto* record = new (std::nothrow) ZipInfo(name.data(), length);
      if (record == nullptr) {
        result = ZIP_E_NOMEMORY;
        // The walk goes on with the other entries, but the call reports the failure.
        continue;
      }
      *record->m_info = info;
      // The stored position lets OpenFileInZip jump straight to the entry instead of searching the
      // directory.
      unzGetFilePos64(unzipHandle, record->m_position);
      // The last of duplicated names wins, as a reader of the central directory finds it.
      if (auto* older = static_cast<ZipInfo*>(table->Locate(record))) {
        table->Remove(older);
        delete older;
      }
      if (table->Insert(record) < 0) {
        delete record;
        result = E_UNEXPECTED;
      }
    }
    // The walk may end only at the end of the list. Any other code means a damaged directory, and
    // then the whole table is dropped rather than published with names lacking.
    if (rc != UNZ_END_OF_LIST_OF_FILE) {
      DeleteTable(table);
      table = nullptr;
      result = ZIP_E_BADARCHIVE;
    }
  }
  m_shared->table = table;
  m_shared->tableLock.WriteUnlock();
  return result;
}

// Frees the records as well, so nobody may hold a ZipInfo from the table past tableLock.
HRESULT l_VEKSysZipFile::InternalClearBrowsingTable() {
  m_shared->tableLock.WriteLock();
  DeleteTable(m_shared->table);
  m_shared->table = nullptr;
  m_shared->tableLock.WriteUnlock();
  return S_OK;
}

// Finishes in a strict order: the minizip handle, which for a writer still writes the central
// directory; the lock bytes, with the upload of a written URL archive; the rename of the working
// copy; then the temporary copy, the lock file and the table. A clone closes just its handle and
// leaves the rest to its destructor. A failure of lock bytes or rename is reported before one of
// minizip.
HRESULT l_VEKSysZipFile::Close(DWORD flags) {
  int rc = 0;
  if (m_handle != nullptr) {
    rc = ReadMode() ? unzClose(m_handle) : zipClose(m_handle, nullptr);
    m_handle = nullptr;
  }
  // Forgets an entry left open and its level; being a clone is the one thing that outlasts a
  // close.
  m_state &= kCloneMark;
  if (IsClone()) return S_OK;
  HRESULT first = S_OK;
  // Clones take and drop their references under the write side, so none comes or goes while the
  // lock bytes are being closed.
  m_shared->archiveLock.ReadLock();
  m_shared->mutex.Lock();
  if (m_lockBytes != nullptr) {
    if (FileArchive()) {
      // The url text is passed on only for modes 1 and 2; with null the lock bytes are closed
      // without an upload.
      const bool upload = IsUrl(*m_path) && (m_mode == 1 || m_mode == 2);
      const std::string url = upload ? Utf8Of(m_path->ToString()) : std::string();
      first = ZipLockBytesClose(m_lockBytes, m_errorSlot, upload ? url.c_str() : nullptr);
    } else {
      m_lockBytes->Release();
      m_lockBytes = nullptr;
    }
  }
  // The lock bytes on the working copy are closed by now, so the renamed file is complete. On
  // failure the writer is deleted uncommitted and the old archive stays in place.
  if (m_working != nullptr) {
    // Only a finished archive replaces the old one.
    if (rc == 0 && SUCCEEDED(first)) {
      first = PutWorkingCopyInPlace();
    } else {
      delete m_working;
      m_working = nullptr;
    }
  }
  m_shared->mutex.Unlock();
  m_shared->archiveLock.ReadUnlock();
  if (m_buffer != nullptr) {
    m_buffer->Release();
    m_buffer = nullptr;
  }
  if ((m_fileFlags & kTemporaryCopy) != 0) {
    m_path->Remove();
    m_fileFlags &= ~kTemporaryCopy;
  }
  // SwitchMode passes the keep flag so that nobody else can take the lock between its close and
  // its reopen.
  if ((m_fileFlags & kHoldsLockFile) != 0 && (flags & kZipCloseKeepLockFile) == 0) {
    vek::platform::ReleaseLockFile(vek::platform::PathText(Utf8Of(m_lockPath->ToString())), m_lockFd);
    m_lockFd = -1;
    m_fileFlags &= ~kHoldsLockFile;
  }
  // Clones may still look names up, so the table is cleared only when this archive is the sole
  // user.
  if (m_shared->users == 1) InternalClearBrowsingTable();
  m_mode = -1;
  if (FAILED(first)) return first;
  return ZipResultToHRESULT(rc);
}

HRESULT l_VEKSysZipFile::SwitchMode(VEKSysZipOpenMode mode) {
  if (mode < 1 || mode > 4) return ZIP_E_BADARGUMENT;
  if (mode == m_mode) return S_FALSE;
  // Only the holder of the lock file moves between modes under it.
  if ((m_fileFlags & kHoldsLockFile) == 0 || m_lockFd < 0) return E_FAIL;
  Close(kZipCloseKeepLockFile);
  // Must be on when OpenZip runs: it tells the held-lock test that the lock file is this archive's
  // own.
  m_fileFlags |= kHoldsLockFile;
  // OpenZip assigns its argument to *m_path, so it gets a copy rather than that object itself.
  QELSysPath path(*m_path);
  const HRESULT hr = OpenZip(path, mode, static_cast<int>(m_zipFlags));
  // After a failed switch the archive is closed and its lock file released, not back in the former
  // mode.
  if (FAILED(hr)) Close(0);
  return hr;
}

// Puts what was written so far in place and goes on writing. minizip writes the central directory
// only on closing, so the handle is closed and reopened for adding. A file archive also swaps its
// working copy: close, rename, fresh copy of the result. An archive over a buffer reopens on the
// same lock bytes.
HRESULT l_VEKSysZipFile::Commit() {
  if (ReadMode()) return S_FALSE;
  if (m_handle == nullptr) return ZIP_E_WRONGMODE;
  m_shared->mutex.Lock();
  int rc = zipClose(m_handle, nullptr);
  // Stays null if a later step fails, so that further writes answer ZIP_E_WRONGMODE instead of
  // using a closed handle.
  m_handle = nullptr;
  m_state &= kCloneMark;
  HRESULT hr = rc == 0 ? S_OK : vek::storage::ZipFailure(rc);
  if (SUCCEEDED(hr) && FileArchive() && m_working != nullptr) {
    hr = ZipLockBytesClose(m_lockBytes, m_errorSlot, nullptr);
    if (SUCCEEDED(hr)) hr = PutWorkingCopyInPlace();
    // Writing goes on in a fresh copy of what was just put in place.
    if (SUCCEEDED(hr)) hr = OpenWorkingCopy(true);
  }
  if (SUCCEEDED(hr)) {
    // The archive now has entries to keep, whatever mode it was opened in; the creating modes
    // would start over.
    m_mode = 2;
    zlib_filefunc64_def functions;
    FillLockBytesFileFunctions(&functions);
    m_handle = zipOpen2_64(m_lockBytes, APPEND_STATUS_ADDINZIP, nullptr, &functions);
    if (m_handle == nullptr) hr = ZIP_E_BADARCHIVE;
  }
  m_shared->mutex.Unlock();
  return hr;
}

HRESULT l_VEKSysZipFile::Internal_OpenFileInZipAtPosition(const char* name, unz64_file_pos_s* position, int level,
                                                          DWORD flagBase) {
  // A position means reading an entry found in the table; null means starting a new entry under
  // name. The caller has checked m_handle.
  if (position != nullptr) {
    if (unzGoToFilePos64(m_handle, position) != UNZ_OK || unzOpenCurrentFilePassword(m_handle, nullptr) != UNZ_OK) {
      return ZIP_E_CANTOPENENTRY;
    }
    m_state = (m_state & ~0xFFu) | kEntryReading;
    return S_OK;
  }
  VEKUnicodeString text;
  if ((m_zipFlags & 0xF0) == 0x10) {
    text.BuildFromUTF8(name, std::strlen(name));
  } else {
    text = name;
  }
  const std::u16string units = vek::storage::ZipUnitsOf(text);
  const HRESULT hr = ::OpenFileInZipW(m_handle, level, units.c_str(), flagBase, nullptr, static_cast<int>(m_zipFlags));
  // Keeps the level beside the writing bit for AddBufferInZip: level 6 makes the low byte 0x16.
  // The bits above that byte, with the clone mark, are kept.
  if (SUCCEEDED(hr)) m_state = (m_state & ~0xFFu) | (static_cast<uint32_t>(level) & 0x0F) | kEntryWriting;
  return hr;
}

// For reading, the name is looked up in the table and the entry opened at its stored position. For
// writing, a name already in the table is refused, and the new one is entered once minizip has
// started the entry.
HRESULT l_VEKSysZipFile::OpenFileInZip(const char16_t* name, int level, DWORD flagBase) {
  if (m_handle == nullptr || name == nullptr) return ZIP_E_BADARGUMENT;
  if (ReadMode()) {
    const int forms[2] = {static_cast<int>(m_zipFlags), static_cast<int>(m_zipFlags) | 0x10};
    // Without bit 0x10 the name is tried in the caller's form first and then as UTF-8; with the
    // bit set both forms would be the same.
    const int tries = (m_zipFlags & 0x10) != 0 ? 1 : 2;
    for (int i = 0; i < tries; ++i) {
      char* entry = EntryNameOf(name, forms[i]);
      if (entry == nullptr) continue;
      ZipInfo probe(entry, std::strlen(entry));
      delete[] entry;
      m_shared->tableLock.ReadLock();
      auto* found = m_shared->table != nullptr ? static_cast<ZipInfo*>(m_shared->table->Locate(&probe)) : nullptr;
      unz64_file_pos position{};
      // Copied under the lock, because the record may be deleted as soon as the lock is given up.
      if (found != nullptr) position = *found->m_position;
      m_shared->tableLock.ReadUnlock();
      if (found != nullptr) return Internal_OpenFileInZipAtPosition(probe.m_name, &position, level, flagBase);
    }
    return ZIP_E_NOTFOUND;
  }
  char* entry = EntryNameOf(name, static_cast<int>(m_zipFlags));
  if (entry == nullptr) return ZIP_E_BADARGUMENT;
  auto* record = new ZipInfo(entry, std::strlen(entry));
  delete[] entry;
  m_shared->tableLock.ReadLock();
  const bool present = m_shared->table != nullptr && m_shared->table->Locate(record) != nullptr;
  m_shared->tableLock.ReadUnlock();
  if (present) {
    delete record;
    return ZIP_E_ALREADYPRESENT;
  }
  const HRESULT hr = Internal_OpenFileInZipAtPosition(record->m_name, nullptr, level, flagBase);
  if (FAILED(hr)) {
    delete record;
    return hr;
  }
  m_shared->tableLock.WriteLock();
  // A record the table does not take has no other owner and is deleted here; the entry stays open
  // for writing all the same.
  if (m_shared->table == nullptr || m_shared->table->Insert(record) != 1) delete record;
  m_shared->tableLock.WriteUnlock();
  return hr;
}

// Opens an entry as lock bytes of its own. A clone gets a separate minizip handle, so reading the
// entry does not disturb the current entry of this archive or of other clones. Level and flags
// play no part in reading.
HRESULT l_VEKSysZipFile::OpenFileInZip(const char16_t* name, int, DWORD, VEKILockBytes2*& out) {
  out = nullptr;
  if (!FileArchive()) return E_FAIL;
  // The clone opens its own handle on the shared lock bytes: only readers may share it.
  if (!ReadMode()) return ZIP_E_WRONGMODE;
  auto* clone = new l_VEKSysZipFile(*this);
  // For a clone OpenZip skips the step that uses path and finds the shared table, so in effect it
  // just opens the handle.
  QELSysPath path(*m_path);
  const HRESULT hr = clone->OpenZip(path, static_cast<VEKSysZipOpenMode>(m_mode), 0);
  if (FAILED(hr)) {
    delete clone;
    return hr;
  }
  auto* entry = new (std::nothrow) VEKSysZipLockBytes2(clone, name);
  if (entry == nullptr) {
    delete clone;
    return hr;
  }
  out = entry;
  return S_OK;
}

// The overloads below bring their name to char16_t text and end in the two functions above. The
// temporary text lives until the call returns.
HRESULT l_VEKSysZipFile::OpenFileInZip(const VEKUnicodeString& name, int level, DWORD flagBase, VEKILockBytes2*& out) {
  return OpenFileInZip(vek::storage::ZipUnitsOf(name).c_str(), level, flagBase, out);
}
HRESULT l_VEKSysZipFile::OpenFileInZip(const VEKUnicodeString& name, int level, DWORD flagBase) {
  return OpenFileInZip(vek::storage::ZipUnitsOf(name).c_str(), level, flagBase);
}
HRESULT l_VEKSysZipFile::OpenFileInZip(VEKSysTSUnicodeString& name, int level, DWORD flagBase, VEKILockBytes2*& out) {
  VEKUnicodeString text;
  text.BuildFromUCChar(name.ConvertToUCChar(), name.GetLengthInChar());
  return OpenFileInZip(text, level, flagBase, out);
}
HRESULT l_VEKSysZipFile::OpenFileInZip(VEKSysTSUnicodeString& name, int level, DWORD flagBase) {
  VEKUnicodeString text;
  text.BuildFromUCChar(name.ConvertToUCChar(), name.GetLengthInChar());
  return OpenFileInZip(text, level, flagBase);
}
HRESULT l_VEKSysZipFile::OpenFileInZip(const unsigned short* name, int level, DWORD flagBase, VEKILockBytes2*& out) {
  return OpenFileInZip(reinterpret_cast<const char16_t*>(name), level, flagBase, out);
}
HRESULT l_VEKSysZipFile::OpenFileInZip(const unsigned short* name, int level, DWORD flagBase) {
  return OpenFileInZip(reinterpret_cast<const char16_t*>(name), level, flagBase);
}

HRESULT l_VEKSysZipFile::AddBufferInZip(const void* bytes, unsigned long long length) {
  // Needs an entry opened by OpenFileInZip; the level it stored in the low four bits is handed on
  // with each buffer.
  if (m_handle == nullptr || ReadMode() || (m_state & 0xF0) == 0) return ZIP_E_WRONGMODE;
  return ::AddBufferInZip(m_handle, static_cast<int>(m_state & 0x0F), 0, bytes, length, nullptr);
}

HRESULT l_VEKSysZipFile::ReadBufferInZip(void* bytes, unsigned long long length, unsigned long long* count) {
  if (!ReadMode() || m_handle == nullptr) return ZIP_E_WRONGMODE;
  unsigned long long done = 0;
  char* at = static_cast<char*>(bytes);
  int rc = 0;
  do {
    // minizip answers the byte count as an int, so a piece is kept below that limit. A request of
    // 0xC0000000 bytes asks for 0x7FFFFFFE first and, if that is filled, for the remaining
    // 0x40000002.
    const unsigned piece = length - done > 0x7FFFFFFEull ? 0x7FFFFFFEu : static_cast<unsigned>(length - done);
    rc = unzReadCurrentFile(m_handle, at + done, piece);
    if (rc > 0) done += static_cast<unsigned>(rc);
  } while (rc > 0 && done < length);
  if (rc < 0) {
    std::printf("error %d with zipfile in unzReadCurrentFile\n", rc);
    if (count != nullptr) *count = 0;
    // Every negative result is a failure, so that a corrupt entry never reads as a short one.
    return vek::storage::ZipFailure(rc);
  }
  if (count != nullptr) *count = done;
  return S_OK;
}

HRESULT l_VEKSysZipFile::CloseFileInZip() {
  if (m_handle == nullptr) return ZIP_E_BADARGUMENT;
  if ((m_state & 0xF0) == 0) return ZIP_E_NOTFOUND;
  const int rc = ReadMode() ? unzCloseCurrentFile(m_handle) : zipCloseFileInZip(m_handle);
  // The entry counts as closed even when closing failed. For a fully read entry this is where
  // minizip reports a checksum that does not match.
  m_state &= ~0xFFu;
  return ZipResultToHRESULT(rc);
}

// Enters the names of the files in the table first, under one write lock, and writes the files
// afterwards. A name already there undoes the whole call: for files a, b, a the third is found
// present, a and b are taken out again and nothing is written.
HRESULT l_VEKSysZipFile::AddFile(QELSysPath* files, unsigned count, int level, QELSysPath* root, DWORD flagBase) {
  if (m_handle == nullptr || ReadMode()) return ZIP_E_WRONGMODE;
  if (count == 0) return S_FALSE;
  if (files == nullptr) return ZIP_E_BADARGUMENT;
  std::vector<ZipInfo*> added;
  m_shared->tableLock.WriteLock();
  HRESULT hr = S_OK;
  for (unsigned i = 0; i < count && SUCCEEDED(hr); ++i) {
    VEKUnicodeString text = files[i].ToString();
    char* entry = nullptr;
    if (FAILED(BuildName(&text, root, &entry, files[i].IsDirectory(1) ? 1 : 0, static_cast<int>(m_zipFlags)))) break;
    auto* record = new ZipInfo(entry, std::strlen(entry));
    delete[] entry;
    if (m_shared->table == nullptr || m_shared->table->Locate(record) != nullptr) {
      delete record;
      hr = ZIP_E_ALREADYPRESENT;
      break;
    }
    m_shared->table->Insert(record);
    added.push_back(record);
  }
  // Takes out just the records this call put in; those of earlier entries stay.
  if (FAILED(hr)) {
    for (ZipInfo* record : added) {
      m_shared->table->Remove(record);
      delete record;
    }
  }
  m_shared->tableLock.WriteUnlock();
  if (FAILED(hr)) return hr;
  return ::AddFileInZip(m_handle, level, root, flagBase, files, count, nullptr, static_cast<int>(m_zipFlags));
}

HRESULT l_VEKSysZipFile::AddDirectory(QELSysPath& directory, int level, QELSysPath* root, DWORD flagBase) {
  if (m_handle == nullptr || ReadMode()) return ZIP_E_WRONGMODE;
  return ::AddDirInZip(m_handle, level, root, flagBase, directory, nullptr, static_cast<int>(m_zipFlags));
}

HRESULT l_VEKSysZipFile::ExtractCurrent(QELSysPath& destination, DWORD flags) {
  // The high four bits choose about folders, the low four about overwriting: 0x12 gives 0x10 and
  // 2. The caller has already made the wanted entry the current one and holds the mutex.
  const int folders = static_cast<int>(flags & 0xF0);
  int overwrite = static_cast<int>(flags & 0x0F);
  return ExtractFileInZip(destination, m_handle, &folders, &overwrite, nullptr);
}

HRESULT l_VEKSysZipFile::ExtractAll(QELSysPath& destination, DWORD flags, unsigned* count) {
  if (m_handle == nullptr || !ReadMode()) return ZIP_E_WRONGMODE;
  if (count != nullptr) *count = 0;
  // Held for the whole walk, since the handle has a single current entry that another call could
  // move.
  m_shared->mutex.Lock();
  HRESULT result = S_OK;
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(m_handle, &global) == UNZ_OK && global.number_entry != 0) {
    const int folders = static_cast<int>(flags & 0xF0);
    // Declared with state outside the loop, so what the extraction of one entry changes in them
    // carries over to the next.
    int overwrite = static_cast<int>(flags & 0x0F);
    vek::storage::ZipExtractState state;
    int rc = unzGoToFirstFile(m_handle);
    for (; rc == UNZ_OK; rc = unzGoToNextFile(m_handle)) {
      const HRESULT hr = vek::storage::ZipExtractCurrent(destination, m_handle, &folders, &overwrite, nullptr, state);
      if (FAILED(hr)) {
        result = hr;
        break;
      }
      // Counts finished entries, so after a failure count tells how many were extracted before it.
      if (count != nullptr) ++*count;
    }
    if (SUCCEEDED(result) && rc != UNZ_END_OF_LIST_OF_FILE) result = vek::storage::ZipFailure(rc);
  }
  m_shared->mutex.Unlock();
  return result;
}

HRESULT l_VEKSysZipFile::ExtractFile(QELSysPath& destination, const VEKUnicodeString& name, DWORD flags) {
  if (name.IsEmpty() || !ReadMode() || m_handle == nullptr) return ZIP_E_WRONGMODE;
  // The name must have the bytes it has in the archive: UTF-8 with bit 0x10, the converted char
  // text otherwise.
  std::string entry;
  if ((m_zipFlags & 0x10) != 0) {
    entry = Utf8Of(name);
  } else {
    entry = name.ConvertToChar();
  }
  m_shared->mutex.Lock();
  // Searches the archive's directory itself, not the table; the 1 asks for a case-sensitive match.
  // Locating and extracting share one hold of the mutex, so the current entry cannot change
  // between them.
  HRESULT hr = unzLocateFile(m_handle, entry.c_str(), 1) == UNZ_OK ? ExtractCurrent(destination, flags)
                                                                   : ZIP_E_NOTFOUND;
  m_shared->mutex.Unlock();
  return hr;
}

HRESULT l_VEKSysZipFile::ExtractFile(QELSysPath& destination, VEKSysTSUnicodeString& name, DWORD flags) {
  VEKUnicodeString text;
  text.BuildFromUCChar(name.ConvertToUCChar(), name.GetLengthInChar());
  return ExtractFile(destination, text, flags);
}

HRESULT l_VEKSysZipFile::GetCurrentInfo(fz_info_s* info) {
  if (!ReadMode() || info == nullptr || m_handle == nullptr) return E_FAIL;
  unz_file_info64 entry;
  std::vector<char> name(sizeof info->name);
  if (unzGetCurrentFileInfo64(m_handle, &entry, name.data(), name.size(), nullptr, 0, nullptr, 0) != UNZ_OK) {
    return E_FAIL;
  }
  // Sizes that do not fit read 0xFFFFFFFF: a reader then reads to the entry's end.
  auto fit = [](ZPOS64_T size) { return size >= 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(size); };
  info->crc = static_cast<uint32_t>(entry.crc);
  info->uncompressedSize = fit(entry.uncompressed_size);
  info->compressedSize = fit(entry.compressed_size);
  std::memset(info->name, 0, sizeof info->name);
  // A name that does not fit is cut one byte short of the field, so the last byte keeps the 0 set
  // above.
  std::memcpy(info->name, name.data(), entry.size_filename < name.size() ? entry.size_filename : name.size() - 1);
  return S_OK;
}

// Fills the parallel arrays for all BrowseZip forms, in table order. make is called once with
// index -1 to allocate the names and then once for each entry to store one. The arrays come from
// new[] and pass to the caller; with no entries they stay null and count is 0.
template <class Names, class Make>
HRESULT l_VEKSysZipFile::Browse(Names& names, unsigned* count, unsigned long long** uncompressedSizes,
                                unsigned long long** compressedSizes, long long** times, Make make) {
  if (m_handle == nullptr || !ReadMode()) return ZIP_E_WRONGMODE;
  names = nullptr;
  if (uncompressedSizes != nullptr) *uncompressedSizes = nullptr;
  if (compressedSizes != nullptr) *compressedSizes = nullptr;
  if (times != nullptr) *times = nullptr;
  // Held to the end, so that neither the size nor the records change while the arrays are filled.
  m_shared->tableLock.ReadLock();
  const int n = m_shared->table != nullptr ? m_shared->table->Size() : 0;
  if (count != nullptr) *count = static_cast<unsigned>(n);
  if (n > 0) {
    make(names, n, -1, VEKUnicodeString());
    if (uncompressedSizes != nullptr) *uncompressedSizes = new unsigned long long[n];
    if (compressedSizes != nullptr) *compressedSizes = new unsigned long long[n];
    if (times != nullptr) *times = new long long[n];
    for (int i = 0; i < n; ++i) {
      auto* record = static_cast<ZipInfo*>(m_shared->table->Get(i));
      const unz_file_info64& info = *record->m_info;
      VEKUnicodeString decoded;
      // A Unicode path record needs 9 bytes: shorter fields (the library's 6) are not read again.
      const bool readExtra = (info.flag & 0x800) == 0 && info.size_file_extra >= 9;
      // Reading the extra field means moving the handle to the entry, hence the mutex. Names
      // flagged 0x800 are UTF-8 already in the ZIP format and need no such visit.
      if (readExtra) {
        m_shared->mutex.Lock();
        unz64_file_pos position = *record->m_position;
        unzGoToFilePos64(m_handle, &position);
        ZipEntryNameToUnicode(decoded, m_handle, info.flag, record->m_name, std::strlen(record->m_name),
                              info.size_file_extra, nullptr);
        m_shared->mutex.Unlock();
      } else {
        ZipEntryNameToUnicode(decoded, nullptr, info.flag, record->m_name, std::strlen(record->m_name), 0, nullptr);
      }
      make(names, n, i, decoded);
      if (uncompressedSizes != nullptr) (*uncompressedSizes)[i] = info.uncompressed_size;
      if (compressedSizes != nullptr) (*compressedSizes)[i] = info.compressed_size;
      if (times != nullptr) {
        __int64 t = 0;
        DosTimeToTime_t(&info.tmu_date, &t);
        (*times)[i] = t;
      }
    }
  }
  m_shared->tableLock.ReadUnlock();
  return S_OK;
}

namespace {

// The text as a NUL-terminated new[] block for the caller to delete.
template <class Unit>
Unit* HeapUnits(const VEKUnicodeString& text) {
  const std::u16string units = vek::storage::ZipUnitsOf(text);
  auto* copy = new Unit[units.size() + 1];
  for (size_t i = 0; i < units.size(); ++i) copy[i] = static_cast<Unit>(units[i]);
  copy[units.size()] = 0;
  return copy;
}

}  // namespace

HRESULT l_VEKSysZipFile::BrowseZip(char16_t**& names, unsigned* count, unsigned long long** uncompressedSizes,
                                   unsigned long long** compressedSizes, long long** times) {
  return Browse(names, count, uncompressedSizes, compressedSizes, times,
                [](char16_t**& out, int n, int i, const VEKUnicodeString& name) {
                  // Index -1 is the allocating call; the others fill one slot, so the caller has
                  // to delete every name and then the array.
                  if (i < 0) {
                    out = new char16_t*[n];
                  } else {
                    out[i] = HeapUnits<char16_t>(name);
                  }
                });
}

HRESULT l_VEKSysZipFile::BrowseZip(unsigned short**& names, unsigned* count, unsigned long long** uncompressedSizes,
                                   unsigned long long** compressedSizes, long long** times) {
  return Browse(names, count, uncompressedSizes, compressedSizes, times,
                [](unsigned short**& out, int n, int i, const VEKUnicodeString& name) {
                  if (i < 0) {
                    out = new unsigned short*[n];
                  } else {
                    out[i] = HeapUnits<unsigned short>(name);
                  }
                });
}

HRESULT l_VEKSysZipFile::BrowseZip(VEKUnicodeString** names, unsigned* count, unsigned long long** uncompressedSizes,
                                   unsigned long long** compressedSizes, long long** times) {
  VEKUnicodeString* list = nullptr;
  const HRESULT hr = Browse(list, count, uncompressedSizes, compressedSizes, times,
                            [](VEKUnicodeString*& out, int n, int i, const VEKUnicodeString& name) {
                              if (i < 0) {
                                out = new VEKUnicodeString[n];
                              } else {
                                out[i] = name;
                              }
                            });
  // list is still null when Browse refused or found nothing, so *names is set in every case. A
  // caller without names gets the sizes and times, and the list is dropped here.
  if (names != nullptr) {
    *names = list;
  } else {
    delete[] list;
  }
  return hr;
}

HRESULT l_VEKSysZipFile::BrowseZip(VEKSysTSUnicodeString** names, unsigned* count,
                                   unsigned long long** uncompressedSizes, unsigned long long** compressedSizes,
                                   long long** times) {
  VEKSysTSUnicodeString* list = nullptr;
  const HRESULT hr = Browse(list, count, uncompressedSizes, compressedSizes, times,
                            [](VEKSysTSUnicodeString*& out, int n, int i, const VEKUnicodeString& name) {
                              if (i < 0) {
                                out = new VEKSysTSUnicodeString[n];
                              } else {
                                // The units are passed with their length, so the copy does not
                                // depend on a terminator.
                                out[i].BuildFromUCChar(name.ConvertToUCChar(), name.GetLengthInChar());
                              }
                            });
  if (names != nullptr) {
    *names = list;
  } else {
    delete[] list;
  }
  return hr;
}

HRESULT QELSysMakeZipFile(QELSysZipFile** archive) {
  // The caller owns the new, still unopened archive; with a null pointer nothing is made and the
  // answer is S_OK too.
  if (archive != nullptr) *archive = new l_VEKSysZipFile(0);
  return S_OK;
}

HRESULT QELSysZipMakeZipFile(l_VEKSysZipFile** archive, int zipFlags) {
  if (archive != nullptr) *archive = new l_VEKSysZipFile(zipFlags);
  return S_OK;
}
