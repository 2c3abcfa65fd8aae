// One zip entry as a read-only lock bytes: decompressed once, at the first Open, into 64 KiB
// segments of a multi-buffer, and served from there.
#include <cstring>
#include <vector>

#include <veksys/filefunctions.h>
#include <veksys/memlockbytes.h>
#include <veksys/zipfile.h>

namespace {

// Also the most that LoadEntry asks of the archive in one read.
constexpr unsigned long long kSegment = 65536;

// The copy includes the terminator and belongs to the caller, who frees it with delete[]. A null
// name stays null.
char16_t* CopyName(const char16_t* name) {
  if (name == nullptr) return nullptr;
  size_t n = 0;
  while (name[n] != u'\0') ++n;
  auto* copy = new char16_t[n + 1];
  std::memcpy(copy, name, (n + 1) * sizeof(char16_t));
  return copy;
}

// The whole entry into buffer: the size the archive reports, or up to the entry's end when it
// reports 0xFFFFFFFF (4 GiB or more).
HRESULT LoadEntry(QELSysZipFile* archive, const char16_t* name, QELSysMultiBuffer* buffer) {
  HRESULT hr = archive->OpenFileInZip(name, 0, 0);
  if (FAILED(hr)) return hr;
  fz_info_s info;
  hr = archive->GetCurrentInfo(&info);
  if (SUCCEEDED(hr)) {
    const bool toTheEnd = info.uncompressedSize == 0xFFFFFFFFu;
    const unsigned long long size = info.uncompressedSize;
    std::vector<unsigned char> transfer(kSegment);
    unsigned long long done = 0;
    while (toTheEnd || done < size) {
      // An entry of 100000 bytes is read as 65536 and then 34464; one of unknown size asks for
      // full segments until a read returns nothing.
      const unsigned long long want = toTheEnd || size - done > kSegment ? kSegment : size - done;
      unsigned long long read = 0;
      hr = archive->ReadBufferInZip(transfer.data(), want, &read);
      // The only successful way out for an entry read to its end, as done is not compared with a
      // size there.
      if (FAILED(hr) || read == 0) break;
      unsigned long long written = 0;
      hr = buffer->CopyTo(done, transfer.data(), read, &written);
      if (FAILED(hr)) break;
      done += read;
    }
  }
  // Runs after failed reads too, so that the archive has no entry left open. Its own failure is
  // returned only if the load went well, which keeps the first error.
  const HRESULT closed = archive->CloseFileInZip();
  return FAILED(hr) ? hr : (FAILED(closed) ? closed : S_OK);
}

}  // namespace

// The count starts at 1, the creator's reference, so one Release without any AddRef destroys the
// object.
VEKSysZipLockBytes2::VEKSysZipLockBytes2()
    : m_count(1), m_archive(nullptr), m_name(nullptr), m_bytes(nullptr), m_mode(0), m_openCount(0) {}

// Takes over the archive, which the destructor closes and deletes, but copies the name. The
// archive isn't touched until Open.
VEKSysZipLockBytes2::VEKSysZipLockBytes2(QELSysZipFile* archive, const char16_t* entryName)
    : m_count(1), m_archive(archive), m_name(CopyName(entryName)), m_bytes(nullptr), m_mode(0), m_openCount(0) {}

VEKSysZipLockBytes2::~VEKSysZipLockBytes2() {
  if (m_bytes != nullptr) m_bytes->Release();
  if (m_archive != nullptr) {
    // Runs after m_bytes is released and before the delete; the flag is passed so that the
    // archive's lock file is kept.
    m_archive->Close(kZipCloseKeepLockFile);
    delete m_archive;
  }
  delete[] m_name;
}

HRESULT VEKSysZipLockBytes2::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_INVALIDARG;
  // One pointer serves both interfaces; for other ids the caller's pointer is set to null.
  if (iid == IID_VEKILockBytes2 || iid == IID_VEKILockBytes) {
    *object = static_cast<VEKILockBytes2*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG VEKSysZipLockBytes2::AddRef() { return ++m_count; }

ULONG VEKSysZipLockBytes2::Release() {
  const ULONG count = --m_count;
  if (count == 0) delete this;
  return count;
}

// Works only between a successful Open and the matching last Close; outside that, m_bytes is null
// and the call fails. The region calls and Stat follow the same rule.
HRESULT VEKSysZipLockBytes2::ReadAt(ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* read) {
  return m_bytes != nullptr ? m_bytes->ReadAt(offset, buffer, count, read) : E_FAIL;
}

HRESULT VEKSysZipLockBytes2::WriteAt(ULARGE_INTEGER, const void*, ULONG, ULONG*) { return E_FAIL; }

HRESULT VEKSysZipLockBytes2::Flush() { return E_FAIL; }

HRESULT VEKSysZipLockBytes2::SetSize(ULARGE_INTEGER) { return E_FAIL; }

HRESULT VEKSysZipLockBytes2::LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER length, DWORD lockType) {
  return m_bytes != nullptr ? m_bytes->LockRegion(offset, length, lockType) : E_FAIL;
}

HRESULT VEKSysZipLockBytes2::UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER length, DWORD lockType) {
  return m_bytes != nullptr ? m_bytes->UnlockRegion(offset, length, lockType) : E_FAIL;
}

HRESULT VEKSysZipLockBytes2::Stat(STATSTG* stat, DWORD flags) {
  return m_bytes != nullptr ? m_bytes->Stat(stat, flags) : E_FAIL;
}

// Openings are counted: only the first one loads the entry and sets m_mode, and later ones succeed
// whatever mode they ask for.
HRESULT VEKSysZipLockBytes2::Open(DWORD mode, DWORD, unsigned long long, ULARGE_INTEGER*) {
  if (m_openCount++ > 0) return S_OK;
  m_mode = static_cast<int32_t>(mode);
  QELSysMultiBuffer* buffer = nullptr;
  if (FAILED(QELSysCreateMultiBuffer(&buffer, kSegment, 0x2)) || buffer == nullptr) {
    --m_openCount;
    return E_FAIL;
  }
  HRESULT hr = S_OK;
  // Modes of exactly 1 or 2 skip the load, so the object then serves an empty buffer and needs no
  // archive.
  if (mode != 1 && mode != 2) {
    hr = m_archive == nullptr ? STG_E_INVALIDHANDLE : LoadEntry(m_archive, m_name, buffer);
  }
  if (SUCCEEDED(hr)) {
    VEKILockBytes* bytes = nullptr;
    hr = QELSysCreateILockBytesOnBuffers(&bytes, buffer);
    if (SUCCEEDED(hr)) {
      m_bytes = bytes;
    } else if (bytes != nullptr) {
      // A pointer handed out along with a failure is released rather than kept.
      bytes->Release();
    }
  }
  // Gives up this function's reference on success and failure alike; from here on m_bytes has to
  // keep the buffer alive.
  buffer->Release();
  // A failed Open leaves the object closed, so that a later Open tries again.
  if (FAILED(hr)) --m_openCount;
  return hr;
}

// After two Opens the first Close keeps the data and the second frees it. A Close without an Open
// changes nothing and still succeeds. Opening again after the last Close decompresses the entry
// anew.
HRESULT VEKSysZipLockBytes2::Close(DWORD) {
  if (m_openCount > 0 && --m_openCount == 0 && m_bytes != nullptr) {
    m_bytes->Release();
    m_bytes = nullptr;
  }
  return S_OK;
}

HRESULT VEKSysZipLockBytes2::Purge() { return S_OK; }
