// The standard directories (temporary, home, install, documents, desktop) computed once and
// published by compare-and-swap, the temporary names and home of QELSysPathImpl, the free path
// functions over them, and the search of a relative path along the install path.
#include <veksys/environ.h>
#include <veksys/path.h>
#include <veksys/syserrors.h>
#include <veksys/token.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "files/path_internal.h"
#include "platform/system/errors.h"
#include "platform/fs/known_folders.h"
#include "platform/fs/path_map.h"
#include "platform/fs/path_text.h"
#include "platform/fs/temp_files.h"

using namespace vek::files;
namespace vp = vek::platform;

namespace {

constexpr int kWin32Facility = 7;
// GetTempPathW's buffer and MAX_PATH, terminators included.
constexpr size_t kTempPathBuffer = 261;
constexpr size_t kMaxPath = 260;

// Publishes a heap copy of text unless another thread did first; the cache holds the winner.
template <class Char>
const Char* Publish(std::atomic<const Char*>& cache, const std::basic_string<Char>& text) {
  Char* copy = static_cast<Char*>(std::malloc((text.size() + 1) * sizeof(Char)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(Char));
  const Char* expected = nullptr;
  if (cache.compare_exchange_strong(expected, copy, std::memory_order_acq_rel)) return copy;
  std::free(copy);
  return expected;
}

template <class Compute>
const char* CachedUtf8(std::atomic<const char*>& cache, Compute compute) {
  if (const char* cached = cache.load(std::memory_order_acquire)) return cached;
  try {
    const std::string text = compute();
    return text.empty() ? nullptr : Publish(cache, text);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::string EnvironmentUtf8(const char* name) {
  VEKUnicodeString value;
  if (!_QELGetEnvironmentVariableFromOS(name, value)) return {};
  return vp::PathUtf16ToUtf8(UnitsOf(value));
}

std::atomic<const char16_t*> s_temporaryW{nullptr};
std::atomic<const char*> s_temporaryA{nullptr};
std::atomic<const char*> s_home{nullptr};
std::atomic<const char*> s_install{nullptr};
std::atomic<const char*> s_documents{nullptr};
std::atomic<const char*> s_desktop{nullptr};

HRESULT LastWin32Error() {
  const DWORD error = vp::GetLastError();
  // A missing source that left no error must not read as success.
  return error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

}  // namespace

const char16_t* QELSysPathImplGetTemporaryDirectoryPathW() {
  if (const char16_t* cached = s_temporaryW.load(std::memory_order_acquire)) return cached;
  try {
    std::u16string text = vp::PathUtf8ToUtf16(vp::GetTempPath());
    if (text.empty() || text.size() > kTempPathBuffer) return nullptr;
    while (text.size() > 1 && text.back() == u'\\') text.pop_back();
    return Publish(s_temporaryW, text);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

const char* QELSysPathImplGetTemporaryDirectoryPathA() {
  return CachedUtf8(s_temporaryA, [] {
    const char16_t* wide = QELSysPathImplGetTemporaryDirectoryPathW();
    return wide != nullptr ? vp::PathUtf16ToUtf8(wide) : std::string();
  });
}

const char* QELSysPathImplGetHomeDirectoryPathUTF8() {
  return CachedUtf8(s_home, [] {
    std::string home = EnvironmentUtf8("USERPROFILE");
    if (!home.empty() && home.front() == '/') home = vp::WindowsFormOfNativePath(home);
    return home.empty() ? vp::HomeDirectoryPath() : home;
  });
}

const char* QELSysPathImplGetInstallDirectoryPathUTF8() {
  if (const char* cached = s_install.load(std::memory_order_acquire)) return cached;
  try {
    const std::string value = EnvironmentUtf8("VEKInstallPath");
    if (value.empty()) return nullptr;
    if (value.front() != ';') return Publish(s_install, value.substr(0, value.find(';')));
    // A value that starts with ';' is answered from its start to the end of its first entry and
    // not kept; the text lives until the thread's next call.
    thread_local std::string uncached;
    uncached = value.substr(0, value.find(';', 1));
    return uncached.c_str();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

const char* QELSysPathImplGetDocumentDirectoryPathUTF8() {
  return CachedUtf8(s_documents, [] { return vp::DocumentsDirectoryPath(); });
}

const char* QELSysPathImplGetDesktopDirectoryPathUTF8() {
  return CachedUtf8(s_desktop, [] { return vp::DesktopDirectoryPath(); });
}

HRESULT QELSysPathImpl::getTempDirectory(QELSysPath& out) {
  const char16_t* directory = QELSysPathImplGetTemporaryDirectoryPathW();
  if (directory == nullptr) return LastWin32Error();
  return out.Set(directory);
}

HRESULT QELSysPathImpl::getTempFilePath(QELSysPath& out, const VEKUnicodeString* prefix, const QELSysPath* directory) {
  if (out.m_pImpl == nullptr) return QELConvertError(ERROR_INVALID_PARAMETER, kWin32Facility);
  if (directory == nullptr) {
    if (const HRESULT hr = getTempDirectory(out); FAILED(hr)) return hr;
  } else {
    out = *directory;
  }
  const QELSysPathImpl& impl = *out.m_pImpl;
  if (impl.m_text == nullptr) return QELConvertError(ERROR_PATH_NOT_FOUND, kWin32Facility);
  try {
    const std::string prefixUtf8 = prefix != nullptr ? vp::PathUtf16ToUtf8(UnitsOf(*prefix)) : std::string();
    // Reserved by creating the file (from a random number on): a name handed out uncreated could be
    // planted, as a link, before the caller opens it.
    const std::string directoryUtf8 = vp::PathUtf16ToUtf8(std::u16string_view(impl.m_text, impl.m_length));
    if (vp::PathUtf8ToUtf16(vp::TempFileName(directoryUtf8, prefixUtf8, 0xFFFF)).size() >= kMaxPath)
      return QELConvertError(ERROR_FILENAME_EXCED_RANGE, kWin32Facility);
    std::string reserved;
    if (!vp::ReserveTempFileName(directoryUtf8, prefixUtf8, reserved))
      return QELConvertError(static_cast<int>(vp::GetLastError()), kWin32Facility);
    return out.Set(vp::PathUtf8ToUtf16(reserved).c_str());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT QELSysPathImpl::getHomeDirectory(QELSysPath& out) { return out.Set(QELSysPathImplGetHomeDirectoryPathUTF8()); }

HRESULT QELSysPathDesktop(QELSysPath& out) { return out.Set(QELSysPathImplGetDesktopDirectoryPathUTF8()); }
HRESULT QELSysPathDocument(QELSysPath& out) { return out.Set(QELSysPathImplGetDocumentDirectoryPathUTF8()); }
HRESULT QELSysPathHome(QELSysPath& out) { return QELSysPathImpl::getHomeDirectory(out); }
HRESULT QELSysPathTemporary(QELSysPath& out) { return QELSysPathImpl::getTempDirectory(out); }

bool QELFindFileByRelPath(const VEKUnicodeString& relativePath, VEKUnicodeString& out, const VEKUnicodeString* list) {
  VEKUnicodeString entries;
  if (list != nullptr)
    entries = *list;
  else if (!QELGetEnvInt("VEKInstallPath", &entries))
    return false;
  const VEKUnicodeString separator = QEL::VUSFrom(u";", 1, nullptr);
  VEKToken token(entries, 0);
  for (;;) {
    unsigned char found = 0;
    const VEKUnicodeString entry = token.GetNextToken(separator, &found);
    if (found == 0) return false;
    QELSysPath candidate;
    // An entry that does not build or join names nothing; its kept text must not answer.
    if (FAILED(candidate.Set(entry)) || FAILED(candidate.Append(relativePath))) continue;
    if (candidate.IsFile(0) || candidate.IsDirectory(0)) {
      out = QELSysPathImpl::ToString_NoExtendedLengthPrefix(candidate);
      return true;
    }
  }
}
