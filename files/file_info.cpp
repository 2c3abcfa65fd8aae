// The file record cache of QELSysPathImpl, the translation of logical names and the process-wide
// list of servers that answered ERROR_BAD_NETPATH.
#include <veksys/locks.h>
#include <veksys/path.h>
#include <veksys/syserrors.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "files/file_info.h"
#include "files/path_internal.h"

using namespace vek::files;

namespace {

constexpr int kWin32Facility = 7;
// "\\?\UNC\" is 8 units; the entry starts with the '\' before the server.
constexpr size_t kServerStart = 7;

// Entries "\srv" joined by ':'; only ever grows. Built on first use and never destroyed, so
// threads still querying at process exit find it.
struct UnreachableServers {
  VEKResourceLock lock;
  std::u16string entries;
  std::atomic<bool> present{false};  // lets the common case skip the lock
};

UnreachableServers& Servers() {
  static UnreachableServers* const servers = new UnreachableServers;
  return *servers;
}

// Whole entries: a listed \abc must not refuse \ab (a substring test did). Called under a lock.
bool Listed(std::u16string_view entries, std::u16string_view entry) {
  size_t start = 0;
  while (start <= entries.size()) {
    size_t end = entries.find(u':', start);
    if (end == entries.npos) end = entries.size();
    if (entries.substr(start, end - start) == entry) return true;
    start = end + 1;
  }
  return false;
}

struct ServerLookup {
  bool isUnc = false;
  std::u16string_view entry;  // into the looked-up text; empty when it names no server
  bool notListed = false;
};

ServerLookup LookUpServer(std::u16string_view text) {
  ServerLookup result;
  if (text.size() <= 3) return result;
  result.isUnc = text[0] == u'\\' && text[1] == u'\\';
  // Only the canonical form puts the server at index 7; reading other texts there gave garbage
  // entries ("\\srv\share" gave "are").
  if (StartsWith(text.data(), text.size(), kExtendedUncPrefix)) {
    const size_t end = text.find(u'\\', kServerStart + 1);
    result.entry = text.substr(kServerStart, (end == text.npos ? text.size() : end) - kServerStart);
    if (result.entry.size() < 2) result.entry = {};
  }
  UnreachableServers& servers = Servers();
  if (result.entry.empty() || !servers.present.load(std::memory_order_acquire)) {
    result.notListed = true;
    return result;
  }
  servers.lock.ReadLock();
  result.notListed = !Listed(servers.entries, result.entry);
  servers.lock.ReadUnlock();
  return result;
}

void AddServer(std::u16string_view entry) {
  UnreachableServers& servers = Servers();
  servers.lock.WriteLock();
  // Each server once, so a path queried again and again cannot grow the list.
  if (!Listed(servers.entries, entry)) {
    try {
      if (!servers.entries.empty()) servers.entries += u':';
      servers.entries.append(entry);
      servers.present.store(true, std::memory_order_release);
    } catch (const std::bad_alloc&) {
      // Not remembered: the server is only asked again next time.
    }
  }
  servers.lock.WriteUnlock();
}

// The fast refusal of a name on a listed server; the lookup is kept for the failure path.
bool Refused(std::u16string_view name, ServerLookup& lookup, bool& looked) {
  if (!Servers().present.load(std::memory_order_acquire)) return false;
  lookup = LookUpServer(name);
  looked = true;
  return !lookup.notListed;
}

}  // namespace

HRESULT QELSysPathImpl::FileInfoGet(std::shared_ptr<const QELSysPathFileInfo64>& out, bool refresh) const {
  if (!refresh) {
    if (auto cached = m_fileInfo.load(std::memory_order_acquire)) {
      out = std::move(cached);
      return S_OK;
    }
  }
  std::shared_ptr<const QELSysPathFileInfo64> fresh;
  const HRESULT hr = stat(fresh);
  // A failed refresh keeps the older record.
  if (FAILED(hr)) return hr;
  // A URL's data belongs to a server that may change it at any time: never cached.
  if (!IsUrl()) m_fileInfo.store(fresh, std::memory_order_release);
  out = std::move(fresh);
  return hr;
}

HRESULT QELSysPathImpl::stat(std::shared_ptr<const QELSysPathFileInfo64>& out) const {
  if (m_text == nullptr || m_length == 0) return E_FAIL;
  // A path whose build failed is queried with the text it kept ("C:" as "C:\").
  char16_t root[4];
  std::u16string_view name = QueryName(m_text, m_length, root);
  ServerLookup server;
  bool looked = false;
  if ((m_typeMask & QELSysPathBitUNC) != 0 && Refused(name, server, looked))
    return HRESULT_FROM_WIN32(ERROR_BAD_NETPATH);

  std::shared_ptr<const std::u16string> real;
  if ((m_typeMask & QELSysPathBitLogical) != 0) {
    const HRESULT hr = TranslateDLName(real);
    if (FAILED(hr)) return hr;
    // A translation without a real path names nothing (it was dereferenced as if it did).
    if (real == nullptr || real->empty()) return QELConvertError(ERROR_PATH_NOT_FOUND, kWin32Facility);
    name = *real;
    // A real path on a listed server is refused like the server's own paths.
    if (Refused(name, server, looked)) return HRESULT_FROM_WIN32(ERROR_BAD_NETPATH);
  }

  std::shared_ptr<QELSysPathFileInfo64> record;
  try {
    record = std::make_shared<QELSysPathFileInfo64>();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }

  if (IsUrl()) {
    const HRESULT hr = QueryUrl(HttpInfoFunction(), name, &record->statData);
    if (SUCCEEDED(hr)) out = std::move(record);
    return hr;
  }

  const DWORD error = GetFileAttributesExW(name, record->attributeData);
  if (error == ERROR_SUCCESS) {
    WIN32DataToStat(&record->attributeData, &record->statData);
    out = std::move(record);
    return S_OK;
  }
  if (error == ERROR_BAD_NETPATH) {
    if (!looked) server = LookUpServer(name);
    if (server.isUnc && !server.entry.empty()) AddServer(server.entry);
  }
  return QELConvertError(static_cast<int>(error), kWin32Facility);
}

HRESULT QELSysPathImpl::TranslateDLName(std::shared_ptr<const std::u16string>& out) const {
  if ((m_typeMask & QELSysPathBitLogical) == 0) return E_UNEXPECTED;
  if (auto cached = m_translatedPath.load(std::memory_order_acquire)) {
    out = std::move(cached);
    return S_OK;
  }
  if (m_text == nullptr) return E_UNEXPECTED;
  const RealPathEntry entry = RealPathFunction();
  if (entry == nullptr) return E_NOTIMPL;
  char16_t* real = nullptr;
  const HRESULT hr = entry(m_text, &real, nullptr, nullptr, 1);
  if (FAILED(hr)) return hr;
  out.reset();
  if (real != nullptr) {
    std::shared_ptr<const std::u16string> copy;
    try {
      copy = std::make_shared<const std::u16string>(real);
    } catch (const std::bad_alloc&) {
      std::free(real);
      return E_OUTOFMEMORY;
    }
    std::free(real);
    m_translatedPath.store(copy, std::memory_order_release);
    out = std::move(copy);
  }
  return hr;
}

bool QELSysPathImpl::getTranslatedPath(VEKUnicodeString& out) const {
  std::shared_ptr<const std::u16string> real;
  if (FAILED(TranslateDLName(real)) || real == nullptr || real->empty()) return false;
  out = QEL::VUSFrom(real->data(), real->size(), nullptr);
  return true;
}

void QELSysPathImpl::DropCachedFileInfo() const { m_fileInfo.store(nullptr, std::memory_order_release); }

bool QELSysPathImpl::OnUnreachableServer() const {
  if ((m_typeMask & QELSysPathBitUNC) == 0 || m_text == nullptr) return false;
  ServerLookup lookup;
  bool looked = false;
  return Refused({m_text, m_length}, lookup, looked);
}
