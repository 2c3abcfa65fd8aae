// The lock-bytes factory, the real-path resolver and the safe-save lock bytes.
#include <veksys/filefunctions.h>
#include <veksys/lockbytes.h>
#include <veksys/path.h>
#include <veksys/trace.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "files/file_info.h"
#include "platform/fs/file_ops.h"
#include "platform/fs/path_text.h"
#include "platform/fs/replacing_writer.h"
#include "platform/system/environ.h"

namespace {

// Opens files through one of four lock-bytes classes, chosen from mode bits and environment, and
// builds on them a document object that saves through a temporary file. Open resolves the real
// path, keeps the old document under a backup name and sends reads and writes to the temporary
// file; Close puts that file in the document's place or, on discard or a late error, restores the
// old one. New documents and those opened read-only or transacted are used directly. Opens are
// counted, and only the last Close commits. The files report errors into m_error, which Close
// reads after releasing the main file.
struct Settings {
  int stgBuff = 0;     // VEKSysSTGBuff
  char qxdir = 'd';    // first character of QXDIR
};

const Settings& TheSettings() {
  // The initialiser runs once per process, so changing these variables after the first call has no
  // effect.
  static const Settings settings = [] {
    Settings s;
    std::string value;
    if (vek::platform::GetEnvironmentValue("VEKSysSTGBuff", &value)) s.stgBuff = std::atoi(value.c_str());
    if (vek::platform::GetEnvironmentValue("QXDIR", &value) && !value.empty()) s.qxdir = value[0];
    return s;
  }();
  return settings;
}

std::string Narrow(const char16_t* text) {
  return text != nullptr ? vek::platform::PathUtf16ToUtf8(text) : std::string();
}

char16_t* Duplicate(std::u16string_view text) {
  // The view need not end in a zero, so one is added here. The caller owns the copy and must free
  // it with std::free, as FreeName does.
  auto* out = static_cast<char16_t*>(std::malloc((text.size() + 1) * sizeof(char16_t)));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text.data(), text.size() * sizeof(char16_t));
  out[text.size()] = 0;
  return out;
}

// The resolver without the group library: the name is its own real path.
HRESULT BuiltInRealPath(const char16_t* name, char16_t** realPath, void** rights, uint32_t* value, int) {
  if (name == nullptr || realPath == nullptr) return E_INVALIDARG;
  *realPath = Duplicate(name);
  if (*realPath == nullptr) return E_OUTOFMEMORY;
  if (rights != nullptr) *rights = nullptr;
  if (value != nullptr) *value = 0;
  return S_OK;
}

bool IsUrlKind(int kind) { return kind == 2 || kind == 10; }

bool HasWriteAccess(DWORD mode) {
  // Access is a number in a field, not a set of flags: STGM_WRITE is 1 and STGM_READWRITE is 2, so
  // testing a single bit would miss one of them.
  const DWORD access = mode & STGM_ACCESS_MASK;
  return access == STGM_WRITE || access == STGM_READWRITE;
}

void ReleaseLockBytes(VEKFileLockBytes*& lockBytes) {
  if (lockBytes != nullptr) lockBytes->Release();
  lockBytes = nullptr;
}

void FreeName(char16_t*& name) {
  std::free(name);
  name = nullptr;
}

// "\\?\" before a long path, "\\?\UNC\" in place of a UNC path's two backslashes.
std::u16string LongPathForm(const char16_t* real, int kind) {
  std::u16string path = real;
  // A path of 222 characters stays as it is and one of 223 gets the prefix, unless it already has
  // one. Open builds the temporary and backup names from this result, so they inherit the prefix.
  if (path.rfind(u"\\\\?", 0) == 0 || path.size() < 223 || IsUrlKind(kind)) return path;
  if (path[0] == u'\\') return u"\\\\?\\UNC\\" + path.substr(2);
  return u"\\\\?\\" + path;
}

}  // namespace

VEKFileLockBytes* FileLockBytesCreate(const char16_t* name, DWORD mode, DWORD flags, DWORD creation, HRESULT* result,
                                      STGErrorInfo* error) {
  const Settings& settings = TheSettings();
  HRESULT ignored = S_OK;
  HRESULT& hr = result != nullptr ? *result : ignored;
  const DWORD working = mode | (flags & VEKSTGM_NOFLUSH);
  QELSysTrace* const trace = LockBytesTrace();
  const std::string narrow = Narrow(name);
  if (trace != nullptr) trace->Info("Opening file %s", narrow.c_str());
  if ((mode & VEKSTGM_NONAMEFILTER) == 0) {
    hr = QELSysNameFilter(name, nullptr, 1);
    if (trace != nullptr) trace->Info("Name filter return code is %x", unsigned(hr));
    if (FAILED(hr)) return nullptr;
  }
  VEKFileLockBytes* made = nullptr;
  // The name filter may succeed with a code other than S_OK, which must not pass for the result of
  // the open.
  hr = S_OK;
  const int buff = settings.stgBuff;
  // Settings 1 and 2 override the mode bits, while 3 only replaces the regular class: under 3, a
  // mode with VEKSTGM_BUFFERED still gets the buffered one, and a mode with neither buffering nor
  // mapping gets the positioned one.
  if (((mode & VEKSTGM_BUFFERED) != 0 && buff != 2) || buff == 1) {
    if (trace != nullptr) trace->Info("Creating buffered FLB");
    made = new VEKBuffFileILB(name, working, creation, &hr, 0, error);
  } else if ((mode & VEKSTGM_MAPPED) != 0 || buff == 2) {
    if (trace != nullptr) trace->Info("Creating MemoryMapped FLB");
    made = new VEKMapFileLockBytes(name, working, creation, &hr, error);
  } else if ((mode & VEKSTGM_POSITIONED) == 0 && buff != 3) {
    if (trace != nullptr) trace->Info("Creating regular FLB");
    made = new VEKFileLockBytes(name, working, creation, &hr, error);
  } else {
    if (trace != nullptr) trace->Info("Creating pread enabled FLB");
    made = new VEKFileLockBytesEx(name, working, creation, &hr, error);
  }
  if (FAILED(hr)) {
    if (trace != nullptr) trace->Warning("Failed creating FLB, return code was %x", unsigned(hr));
    // The constructors report failure through hr, so an object exists even then and has to be
    // released. The caller gets either one reference to an open file or null.
    made->Release();
    return nullptr;
  }
  return made;
}

VEKRealPathFunction LockBytesRealPathResolver() {
  // One lookup, shared with the path cache; the built-in stands in when it found nothing.
  static const VEKRealPathFunction resolver = [] {
    const VEKRealPathFunction found = vek::files::RealPathFunction();
    return found != nullptr ? found : &BuiltInRealPath;
  }();
  return resolver;
}

VEKFileLockBytes2::VEKFileLockBytes2()
    : m_count(1), m_pathKind(-1), m_state(0), m_openCount(0), m_rights(nullptr), m_error(nullptr), m_main(nullptr),
      m_backup(nullptr), m_name(nullptr), m_tempName(nullptr), m_backupName(nullptr), m_backupIsLink(false) {}

VEKFileLockBytes2::VEKFileLockBytes2(const char16_t* name, HRESULT* result, int) : VEKFileLockBytes2() {
  if (QELSysTrace* trace = LockBytesTrace())
    trace->Info("pilb2=%p FLB2 CTOR on file %s ", static_cast<void*>(this), Narrow(name).c_str());
  HRESULT hr = S_OK;
  if (name == nullptr) {
    hr = STG_E_INVALIDNAME;
  } else {
    std::u16string_view text(name);
    // One trailing dot is dropped from names of three characters or more: "ab." becomes "ab",
    // while "a." and ".." stay.
    if (text.size() >= 3 && text.back() == u'.') text.remove_suffix(1);
    m_name = Duplicate(text);
    if (m_name == nullptr) hr = E_OUTOFMEMORY;
  }
  if (result != nullptr) *result = hr;
}

VEKFileLockBytes2::~VEKFileLockBytes2() {
  if (m_main != nullptr) {
    // Forces the count to 1 so that Close acts however many opens are outstanding. Its argument 0
    // means that dropping the last reference without a Close commits the changes instead of
    // discarding them.
    m_openCount = 1;
    Close(0);
  }
  FreeName(m_name);
  FreeName(m_tempName);
  FreeName(m_backupName);
  delete m_error;
}

HRESULT VEKFileLockBytes2::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (iid == IID_VEKILockBytes2 || iid == IID_VEKIFileLockBytes2 || iid == IID_VEKILockBytes) {
    *object = static_cast<VEKILockBytes2*>(this);
    AddRef();
    return S_OK;
  }
  // This interface leads to another object, the reader on the document's old content. It exists
  // only between a safe-save Open with a backup and the last Close.
  if (iid == IID_VEKILockBytesTmp && m_backup != nullptr) {
    m_backup->AddRef();
    *object = static_cast<VEKILockBytes*>(m_backup);
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG VEKFileLockBytes2::AddRef() { return ++m_count; }

ULONG VEKFileLockBytes2::Release() {
  if (m_count <= 1) {
    delete this;
    return 0;
  }
  return --m_count;
}

HRESULT VEKFileLockBytes2::ReadAt(ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* read) {
  return m_main != nullptr ? m_main->ReadAt(offset, buffer, count, read) : STG_E_INVALIDHANDLE;
}

HRESULT VEKFileLockBytes2::WriteAt(ULARGE_INTEGER offset, const void* buffer, ULONG count, ULONG* written) {
  return m_main != nullptr ? m_main->WriteAt(offset, buffer, count, written) : STG_E_INVALIDHANDLE;
}

// Before Open and after the last Close there is nothing to write out, so this succeeds where reads
// and writes return STG_E_INVALIDHANDLE.
HRESULT VEKFileLockBytes2::Flush() { return m_main != nullptr ? m_main->Flush() : S_OK; }

HRESULT VEKFileLockBytes2::SetSize(ULARGE_INTEGER size) {
  return m_main != nullptr ? m_main->SetSize(size) : STG_E_INVALIDHANDLE;
}

HRESULT VEKFileLockBytes2::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_UNIMPLEMENTEDFUNCTION; }

HRESULT VEKFileLockBytes2::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
  return STG_E_UNIMPLEMENTEDFUNCTION;
}

HRESULT VEKFileLockBytes2::Stat(STATSTG* stat, DWORD flags) {
  return m_main != nullptr ? m_main->Stat(stat, flags) : STG_E_INVALIDHANDLE;
}

HRESULT VEKFileLockBytes2::Purge() { return S_OK; }

HRESULT VEKFileLockBytes2::GetTmpLockBytes(VEKILockBytes** lockBytes) {
  if (lockBytes == nullptr) return E_POINTER;
  *lockBytes = nullptr;
  if (m_backup == nullptr) return E_FAIL;
  m_backup->AddRef();
  *lockBytes = m_backup;
  return S_OK;
}

HRESULT VEKFileLockBytes2::RestoreBackup() {
  // A hard link left the document's own name in place: nothing to move back.
  if (m_backupIsLink) return S_OK;
  // Once Open has renamed the document away, the backup name holds its only copy until this rename
  // succeeds. Callers therefore drop the backup only on success.
  return FileRename(m_backupName, m_name);
}

void VEKFileLockBytes2::DropBackupName() {
  if (m_backupName != nullptr) FileDelete(m_backupName);
  FreeName(m_backupName);
  m_backupIsLink = false;
}

HRESULT VEKFileLockBytes2::Open(DWORD mode, DWORD flags, unsigned long long, ULARGE_INTEGER*) {
  QELSysTrace* const trace = LockBytesTrace();
  void* const self = static_cast<void*>(this);
  if (trace != nullptr) trace->Info("pilb2=%p Open FLB2", self);
  // The low four bits of m_state are kept apart from these: they become 1 when Open creates the
  // document itself, which tells the failure path and a discarding Close that the file may be
  // deleted.
  m_state |= flags & 0xF0;
  if (m_name == nullptr) return STG_E_INVALIDNAME;
  if (m_main != nullptr) {
    STATSTG stat;
    InitStat(&stat);
    const HRESULT hr = m_main->Stat(&stat, 0x10);
    if (trace != nullptr)
      trace->Warning("pilb2=%p, File %s was already opened , stat returned %x", self, Narrow(m_name).c_str(),
                     unsigned(hr));
    // A repeated Open must ask for the same access as the first. It only raises the count, so
    // after two opens the first Close leaves the file open.
    if (FAILED(hr) || (stat.grfMode & STGM_ACCESS_MASK) != (mode & STGM_ACCESS_MASK)) return STG_E_SHAREVIOLATION;
    ++m_openCount;
    return S_OK;
  }
  DWORD effective = mode;
  if (TheSettings().qxdir == 'T') effective |= STGM_TRANSACTED;
  if ((mode & 0x4000) == 0) effective |= VEKSTGM_LARGE;

  const VEKRealPathFunction resolve = LockBytesRealPathResolver();
  // Mode STGM_READWRITE with flags 0 takes the safe-save route; adding STGM_TRANSACTED, by the
  // caller or through QXDIR above, makes Open use the document directly.
  const bool safeSave = (effective & 0xF0000) != STGM_TRANSACTED && HasWriteAccess(effective) && (flags & 0xF) != 2;
  char16_t* real = nullptr;
  void* rights = nullptr;
  uint32_t value = 0;
  HRESULT hr = resolve(m_name, &real, &rights, &value, safeSave ? 1 : 0);
  if (hr != 0) return hr;
  if (real == nullptr) return STG_E_INVALIDNAME;  // a success without a path names nothing

  int kind = -1;
  QELSysGetPathType(real, &kind, 0);
  m_pathKind = kind;
  char16_t* name = Duplicate(LongPathForm(real, kind));
  std::free(real);
  if (name == nullptr) return E_OUTOFMEMORY;
  // The old name is freed only once its replacement exists, so running out of memory leaves the
  // object with a usable name.
  FreeName(m_name);
  m_name = name;

  if (m_error == nullptr) m_error = new STGErrorInfo{};
  m_error->hr = S_OK;

  VEKFileLockBytes* main = nullptr;
  VEKFileLockBytes* backup = nullptr;
  _stat64 record{};
  if (FAILED(QELSysFileStat(m_name, &record))) {
    if (trace != nullptr) trace->Info("pilb2=%p, File is not on disk", self);
    if (!HasWriteAccess(effective)) {
      hr = STG_E_INVALIDFLAG;
    } else {
      main = FileLockBytesCreate(m_name, mode, flags, VEKSTG_CREATE, &hr, m_error);
      // Set even when the creation failed, so that the cleanup below deletes whatever was left
      // under the name.
      m_state |= 1;
    }
  } else if (trace != nullptr) {
    trace->Info("pilb2=%p File is on disk", self);
  }
  const bool exists = (m_state & 0xF) != 1 && hr == S_OK && main == nullptr;
  if (exists && !safeSave) {
    const DWORD share = (effective & STGM_SHARE_MASK) == STGM_SHARE_DENY_NONE ? effective : effective | 0x10;
    main = FileLockBytesCreate(m_name, share, flags, 0, &hr, m_error);
    if (main == nullptr && trace != nullptr)
      trace->Info("pilb2=%p origin FLB Building, return code was %x", self, unsigned(hr));
  } else if (exists) {
    char16_t* uid = nullptr;
    hr = GiveUidName(&uid);
    if (SUCCEEDED(hr)) {
      const std::u16string u = uid;
      std::free(uid);
      const bool url = IsUrlKind(kind);
      if (!url) {
        if (trace != nullptr) trace->Info("pilb2=%p File is on absolute path", self);
        const std::u16string whole = m_name;
        const size_t sep = whole.find_last_of(u"\\/");
        const std::u16string d = sep == std::u16string::npos ? std::u16string() : whole.substr(0, sep + 1);
        const std::u16string b = sep == std::u16string::npos ? whole : whole.substr(sep + 1);
        // Both names lie in the document's own folder, which keeps the hard link and the renames
        // on one volume. For C:\docs\a.x and the unique name U1 they are C:\docs\U1 and
        // C:\docs\U1.a.x.bck.
        m_tempName = Duplicate(d + u);
        m_backupName = Duplicate(d + u + u"." + b + u".bck");
        if (m_tempName == nullptr || m_backupName == nullptr) {
          hr = E_OUTOFMEMORY;
        } else if (vek::platform::CreateHardLink(m_backupName, m_name)) {
          // A second name keeps the document under its own name for the whole cycle.
          m_backupIsLink = true;
          hr = S_OK;
        } else {
          hr = FileRename(m_name, m_backupName);  // a file system without hard links
        }
      } else {
        if (trace != nullptr) trace->Info("pilb2=%p File is on http", self);
        m_tempName = Duplicate(std::u16string(QELSysPathImplGetTemporaryDirectoryPathW()) + u"\\" + u);
        m_backupName = nullptr;
        if (m_tempName == nullptr) hr = E_OUTOFMEMORY;
      }
      if (trace != nullptr) trace->Info("pilb2=%p File was moved to backup, return code is %x", self, unsigned(hr));
      if (SUCCEEDED(hr) && (flags & VEKFLB2_NOBACKUP) == 0) {
        // Read, never written: a flush at its release would only sync the link count again.
        const DWORD backupMode = 0x10012 | (mode & VEKSTGM_NONAMEFILTER);
        // A URL document is neither linked nor renamed, so its old content is read under its own
        // name.
        backup = FileLockBytesCreate(url ? m_name : m_backupName, backupMode, flags | VEKSTGM_NOFLUSH, 0, &hr, m_error);
      }
      if (FAILED(hr)) {
        if (trace != nullptr) trace->Info("pilb2=%p backup FLB Building failed , return code was %x", self, unsigned(hr));
        if (!url && m_backupName != nullptr) {
          if (SUCCEEDED(RestoreBackup())) DropBackupName();  // a failed move-back keeps the backup
        }
        if (m_tempName != nullptr) FileDelete(m_tempName);
      } else {
        // From here on writes reach only the temporary file; the old content stays intact until
        // Close.
        main = FileLockBytesCreate(m_tempName, mode, flags, VEKSTG_CREATE, &hr, m_error);
        if (main == nullptr) {
          if (trace != nullptr) trace->Info("pilb2=%p temp FLB Building failed , return code was %x", self, unsigned(hr));
          // The reader goes first, because on Windows an open handle can block the rename or
          // delete that follows.
          ReleaseLockBytes(backup);
          if (!url && SUCCEEDED(RestoreBackup())) DropBackupName();
          FileDelete(m_tempName);
        }
      }
      if (FAILED(hr)) {
        // A backup name still set is a document that could not be moved back: the file stays.
        FreeName(m_tempName);
        FreeName(m_backupName);
        m_backupIsLink = false;
      }
    }
  }
  if (FAILED(hr) || main == nullptr) {
    if (SUCCEEDED(hr)) hr = E_FAIL;
    ReleaseLockBytes(main);
    ReleaseLockBytes(backup);
    if ((m_state & 0xF) == 1) FileDelete(m_name);
    // Clearing the mark lets a later Open look at the disk afresh instead of taking the document
    // for one it created.
    m_state &= ~0xFu;
    return hr;
  }
  // The members are set only after every step has succeeded, so a failed Open leaves m_main null
  // and the count unchanged.
  m_main = main;
  m_backup = backup;
  m_rights = rights;
  ++m_openCount;
  return hr;
}

HRESULT VEKFileLockBytes2::Close(DWORD discard) {
  QELSysTrace* const trace = LockBytesTrace();
  void* const self = static_cast<void*>(this);
  if (m_openCount > 0) --m_openCount;
  if (trace != nullptr) trace->Info("pilb2=%p FLB2 Close", self);
  if (m_openCount > 0) return S_OK;
  ReleaseLockBytes(m_main);  // flushes and closes; a late failure lands in the error slot
  HRESULT hr = S_OK;
  // Releasing the main file may have failed to write its last data. The save then becomes a
  // discard, so an incomplete temporary file never replaces the document, and the caller gets the
  // error.
  if (m_error != nullptr && FAILED(m_error->hr) && discard == 0) {
    if (trace != nullptr) trace->Info("pilb2=%p Late error on FLB2 Close, error is %x", self, unsigned(m_error->hr));
    discard = 1;
    hr = m_error->hr;
  }
  bool keepBackup = false;  // the backup name holds the only copy of the document
  if (!IsUrlKind(m_pathKind)) {
    ReleaseLockBytes(m_backup);
    // All three names are set only after a safe-save Open of a document outside the URL kinds.
    if (m_name != nullptr && m_tempName != nullptr && m_backupName != nullptr) {
      if (discard != 0) {
        FileDelete(m_tempName);
        const HRESULT restored = RestoreBackup();
        if (FAILED(restored)) {
          keepBackup = true;
          hr = restored;
        }
      } else {
        // Must run before the rename, which takes the temporary name away.
        FileSetRight(m_backupName, m_tempName);
        // If Open made a hard link, the document's name still holds the old content up to this
        // replacement. If Open had to rename instead, a failure here requires the move back, and a
        // failed move back makes the backup the only copy.
        if (vek::platform::RenameOver(m_tempName, m_name)) {
          FileDelete(m_backupName);
        } else {
          hr = TYPE_E_CANTCREATETMPFILE;
          const HRESULT restored = RestoreBackup();
          if (FAILED(restored)) {
            keepBackup = true;
            hr = restored;
          }
          FileDelete(m_tempName);
        }
      }
    } else if ((m_state & 0xF) == 1) {
      // A document created by Open was written under its final name, so a commit only applies the
      // rights the resolver returned, and a discard deletes the file.
      if (discard != 0)
        FileDelete(m_name);
      else if (m_rights != nullptr)
        FileSetRights(m_name, m_rights);
    }
  } else {
    ReleaseLockBytes(m_backup);
    if (discard != 0) {
      if ((m_state & 0xF) == 1 && m_tempName != nullptr) FileDelete(m_tempName);
    } else if (m_name != nullptr && m_tempName != nullptr) {
      char16_t* real = nullptr;
      const HRESULT resolved = LockBytesRealPathResolver()(m_tempName, &real, nullptr, nullptr, 0);
      if (resolved != 0 || real == nullptr) {
        hr = resolved != 0 ? resolved : STG_E_INVALIDNAME;
      } else {
        // The local temporary file is sent to the URL document only here, after the main file's
        // release has flushed it.
        hr = FileCommitToTarget(real, m_name);
        std::free(real);
      }
    }
  }
  // Both files were given this slot when they were opened, so it may go only after both are
  // released.
  delete m_error;
  m_error = nullptr;
  // For the URL kinds this removes the local copy, committed or not.
  if (m_tempName != nullptr) FileDelete(m_tempName);
  FreeName(m_tempName);
  if (keepBackup) {
    FreeName(m_backupName);  // the file stays: it is the document
    m_backupIsLink = false;
  } else {
    DropBackupName();
  }
  m_state = 0;
  return hr;
}
