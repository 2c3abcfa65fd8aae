// QELSysPath, the path value: one owned QELSysPathImpl and the forwarding of its operations, with
// the chained-result rule and the thread-safe string forms; the file operations, the file record
// and the directory iterators.
#include <veksys/path.h>

#include <cstring>
#include <new>

namespace {

// A chained operation runs unless its result already holds a failure.
bool Skipped(const HRESULT* result) { return result != nullptr && FAILED(*result); }

// Callers may pass null when they do not want the result; the code is then dropped.
void Store(HRESULT* result, HRESULT hr) {
  if (result != nullptr) *result = hr;
}

// A missing implementation object reads as a path without text.
const QELSysPathImpl& ImplOf(const QELSysPathImpl* impl) {
  // One shared object serves all paths that lack their own. It is handed out as const; operations
  // that change a path test m_pImpl themselves and return an error instead of coming here.
  static const QELSysPathImpl empty;
  return impl != nullptr ? *impl : empty;
}

}  // namespace

// A failed allocation does not throw but leaves m_pImpl null, which is why the members below test
// for it or go through ImplOf.
QELSysPath::QELSysPath() : m_pImpl(new (std::nothrow) QELSysPathImpl()) {}

// The result of the build is dropped here. A caller who needs the reason for a failure constructs
// an empty path and calls Set; otherwise IsValid tells whether the path can be used.
QELSysPath::QELSysPath(const VEKUnicodeString& text) : m_pImpl(new (std::nothrow) QELSysPathImpl()) {
  if (m_pImpl != nullptr) m_pImpl->BuildFromString(text);
}

// Each path owns its implementation alone, so a copy gets a new object. A source without one gives
// a copy without one.
QELSysPath::QELSysPath(const QELSysPath& other)
    : m_pImpl(other.m_pImpl != nullptr ? new (std::nothrow) QELSysPathImpl(*other.m_pImpl) : nullptr) {}

// The source is left without an implementation: Set on it then answers E_POINTER and Append
// E_FAIL, until an assignment gives it an object again.
QELSysPath::QELSysPath(QELSysPath&& other) noexcept : m_pImpl(other.m_pImpl) { other.m_pImpl = nullptr; }

QELSysPath::~QELSysPath() { delete m_pImpl; }

// Reuses the object this path already has and allocates only when it has none. That allocation may
// fail, which leaves the path without an implementation and is not reported.
QELSysPath& QELSysPath::operator=(const QELSysPath& other) {
  if (&other == this) return *this;
  if (m_pImpl != nullptr) {
    // The object is kept and marked invalid, not deleted, so a later Set on this path still works.
    if (other.m_pImpl == nullptr)
      m_pImpl->SetInvalid();
    else
      *m_pImpl = *other.m_pImpl;
  } else if (other.m_pImpl != nullptr) {
    m_pImpl = new (std::nothrow) QELSysPathImpl(*other.m_pImpl);
  }
  return *this;
}

// Swaps the two pointers, so nothing is allocated or freed here: the old object goes to the source
// and is deleted with it. Moving a path onto itself changes nothing.
QELSysPath& QELSysPath::operator=(QELSysPath&& other) noexcept {
  QELSysPathImpl* mine = m_pImpl;
  m_pImpl = other.m_pImpl;
  other.m_pImpl = mine;
  return *this;
}

// Two paths without an implementation are compared as the same empty object.
bool QELSysPath::operator==(const QELSysPath& other) const {
  return ImplOf(m_pImpl) == ImplOf(other.m_pImpl);
}
bool QELSysPath::operator==(const VEKUnicodeString& text) const { return ImplOf(m_pImpl) == text; }
bool QELSysPath::operator==(const char* utf8) const { return ImplOf(m_pImpl) == utf8; }
bool QELSysPath::operator==(const char16_t* text) const { return ImplOf(m_pImpl) == text; }
bool operator==(const char* utf8, const QELSysPath& path) { return path == utf8; }
bool operator==(const char16_t* text, const QELSysPath& path) { return path == text; }

// Without an implementation the Set forms answer E_POINTER, while Append and the extension calls
// answer E_FAIL.
HRESULT QELSysPath::Set(const VEKUnicodeString& text) {
  return m_pImpl != nullptr ? m_pImpl->BuildFromString(text) : E_POINTER;
}
// The implementation works on a plain VEKUnicodeString, so the shared string is copied to a local
// one first and the build never reads the caller's object.
HRESULT QELSysPath::Set(const VEKSysTSUnicodeString& text) {
  if (m_pImpl == nullptr) return E_POINTER;
  VEKUnicodeString copy;
  QEL::Copy(copy, text);
  return m_pImpl->BuildFromString(copy);
}
HRESULT QELSysPath::Set(const char* utf8) { return m_pImpl != nullptr ? m_pImpl->BuildFromUTF8(utf8) : E_POINTER; }
HRESULT QELSysPath::Set(const char16_t* text) {
  return m_pImpl != nullptr ? m_pImpl->BuildFromWCHAR(text) : E_POINTER;
}

HRESULT QELSysPath::Append(const QELSysPath& component) {
  return m_pImpl != nullptr ? m_pImpl->append(component) : E_FAIL;
}
HRESULT QELSysPath::Append(const VEKUnicodeString& component) {
  return m_pImpl != nullptr ? m_pImpl->append(component) : E_FAIL;
}
HRESULT QELSysPath::Append(const char* utf8) { return m_pImpl != nullptr ? m_pImpl->append(utf8) : E_FAIL; }
HRESULT QELSysPath::Append(const char16_t* component) {
  return m_pImpl != nullptr ? m_pImpl->append(component) : E_FAIL;
}
// Needs no null test of its own, as Append makes it after the copy.
HRESULT QELSysPath::append(const VEKSysTSUnicodeString& component) {
  VEKUnicodeString copy;
  QEL::Copy(copy, component);
  return Append(copy);
}

// Made for chains such as path.Add(a, &hr).Add(b, &hr): when a fails, b is not appended and hr
// keeps the first failure. The result is read before it is written, so the caller must set it to
// S_OK before the chain. With a null result each step runs and its failure is lost.
QELSysPath& QELSysPath::Add(const QELSysPath& component, HRESULT* result) {
  if (!Skipped(result)) Store(result, Append(component));
  return *this;
}
QELSysPath& QELSysPath::Add(const VEKUnicodeString& component, HRESULT* result) {
  if (!Skipped(result)) Store(result, Append(component));
  return *this;
}

HRESULT QELSysPath::AddExtension(const VEKUnicodeString& extension) {
  return m_pImpl != nullptr ? m_pImpl->addExtension(extension) : E_FAIL;
}
HRESULT QELSysPath::AddExtension(const char* utf8) {
  return m_pImpl != nullptr ? m_pImpl->addExtension(utf8) : E_FAIL;
}
HRESULT QELSysPath::AddExtension(const char16_t* extension) {
  return m_pImpl != nullptr ? m_pImpl->addExtension(extension) : E_FAIL;
}
HRESULT QELSysPath::addExtension(const VEKSysTSUnicodeString& extension) {
  VEKUnicodeString copy;
  QEL::Copy(copy, extension);
  return AddExtension(copy);
}

// Follows the chain rule of Add, so it can stand between Add calls that share one result.
QELSysPath& QELSysPath::RemExtension(HRESULT* result) {
  if (!Skipped(result)) Store(result, m_pImpl != nullptr ? m_pImpl->removeExtension() : E_FAIL);
  return *this;
}
HRESULT QELSysPath::RemExtension(const VEKUnicodeString& extension) {
  return m_pImpl != nullptr ? m_pImpl->removeExtension(extension) : E_FAIL;
}
HRESULT QELSysPath::removeExtension(const VEKSysTSUnicodeString& extension) {
  VEKUnicodeString copy;
  QEL::Copy(copy, extension);
  return RemExtension(copy);
}

HRESULT QELSysPath::GetExtension(VEKUnicodeString& out) const {
  return m_pImpl != nullptr ? m_pImpl->getExtension(out) : E_FAIL;
}
// The local string is moved out on failure too, so callers must go by the HRESULT and not by what
// out holds.
HRESULT QELSysPath::getExtension(VEKSysTSUnicodeString& out) const {
  VEKUnicodeString extension;
  const HRESULT hr = GetExtension(extension);
  QEL::Move(out, extension);
  return hr;
}

HRESULT QELSysPath::GetAsString(VEKUnicodeString& out) const {
  return m_pImpl != nullptr ? m_pImpl->getAsString(out) : E_FAIL;
}
HRESULT QELSysPath::getAsString(VEKSysTSUnicodeString& out) const {
  VEKUnicodeString text;
  const HRESULT hr = GetAsString(text);
  QEL::Move(out, text);
  return hr;
}
// Returns an empty text when an earlier step of the chain has failed, and leaves that failure in
// result.
VEKUnicodeString QELSysPath::ToString(HRESULT* result) const {
  VEKUnicodeString text;
  if (Skipped(result)) return text;
  const HRESULT hr = GetAsString(text);
  Store(result, hr);
  // Drops whatever a failed call left in the text, so a caller who passed no result gets an empty
  // string and not a partial one.
  if (FAILED(hr)) text = VEKUnicodeString();
  return text;
}

bool QELSysPath::IsValid() const { return m_pImpl != nullptr && m_pImpl->IsValid(); }
// Without an implementation this and IsRelative are both false, so a path that is not absolute is
// not thereby relative.
bool QELSysPath::IsAbsolute() const { return m_pImpl != nullptr && m_pImpl->isAbsolute(); }
bool QELSysPath::IsRelative() const { return m_pImpl != nullptr && m_pImpl->isRelative(); }
uint32_t QELSysPath::GetTypeMask() const { return m_pImpl != nullptr ? m_pImpl->getTypeMask() : 0; }
QELSysPathType QELSysPath::getType() const {
  return m_pImpl != nullptr ? m_pImpl->GetTypeFromMask() : QELSysPathTypeUnclassified;
}

HRESULT QELSysPath::PrintInTrace(const char* label, int level) const { return ImplOf(m_pImpl).printInTrace(label, level); }

HRESULT QELSysPath::split(QELSysPath& parent, VEKSysTSUnicodeString& name) const {
  // Returns before either output is touched; past this point name is overwritten even when the
  // split fails.
  if (m_pImpl == nullptr) return E_FAIL;
  VEKUnicodeString last;
  const HRESULT hr = m_pImpl->split(parent, last);
  QEL::Move(name, last);
  return hr;
}

// Splits into four parts under the same rules: the three texts are collected in local strings and
// moved out whatever the result.
HRESULT QELSysPath::split(QELSysPath& upperDirectory, VEKSysTSUnicodeString& directoryName,
                          VEKSysTSUnicodeString& stem, VEKSysTSUnicodeString& extension) const {
  if (m_pImpl == nullptr) return E_FAIL;
  VEKUnicodeString directory, base, ext;
  const HRESULT hr = m_pImpl->split(upperDirectory, directory, base, ext);
  QEL::Move(directoryName, directory);
  QEL::Move(stem, base);
  QEL::Move(extension, ext);
  return hr;
}

// The last component as a path of its own, with the chain rule of Add; on failure the returned
// path is the empty one built here.
QELSysPath QELSysPath::GetName(HRESULT* result) const {
  QELSysPath name;
  if (Skipped(result)) return name;
  // The second test is for the new path: its allocation may have failed, and it is written through
  // its implementation below.
  if (m_pImpl == nullptr || name.m_pImpl == nullptr) {
    Store(result, E_FAIL);
    return name;
  }
  QELSysPath parent;
  VEKUnicodeString last;
  HRESULT hr = m_pImpl->split(parent, last);
  if (FAILED(hr)) {
    Store(result, hr);
    return name;
  }
  // An invalid parent after a successful split means there was nothing before the last component.
  // For "a\b" the name is built from the text "b"; for "a" the whole implementation is copied.
  if (parent.IsValid()) {
    Store(result, name.m_pImpl->BuildFromString(last));
  } else {
    // A single component names itself.
    *name.m_pImpl = *m_pImpl;
    Store(result, S_OK);
  }
  return name;
}

QELSysPath QELSysPath::GetParent(HRESULT* result) const {
  QELSysPath parent;
  if (Skipped(result)) return parent;
  if (m_pImpl == nullptr) {
    Store(result, E_FAIL);
    return parent;
  }
  VEKUnicodeString last;
  // The split is an argument, so it runs even when result is null. It can succeed and still leave
  // parent invalid, as GetName relies on for a single component; callers should test the returned
  // path as well as the result.
  Store(result, m_pImpl->split(parent, last));
  return parent;
}

HRESULT QELSysPathBaseName(const QELSysPath& path, VEKUnicodeString& out) {
  return QELSysPathImpl::getBaseName(path, out);
}

// The file operations, the file record and the directory iterators.
bool QELSysPath::Exists(int refresh) const { return ImplOf(m_pImpl).exists(refresh); }
bool QELSysPath::IsFile(int refresh) const { return ImplOf(m_pImpl).isFile(refresh); }
bool QELSysPath::IsDirectory(int refresh) const { return ImplOf(m_pImpl).isDirectory(refresh); }
bool QELSysPath::CanRead(int refresh) const { return ImplOf(m_pImpl).canRead(refresh); }
bool QELSysPath::CanWrite(int refresh) const { return ImplOf(m_pImpl).canWrite(refresh); }

// Modification time comes first, as in SetTimes.
HRESULT QELSysPath::GetTimes(__int64& modificationTime, __int64& accessTime) const {
  return ImplOf(m_pImpl).getTimes(modificationTime, accessTime);
}
// Changes the file, so a path without an implementation is refused here and not sent to the shared
// empty object.
HRESULT QELSysPath::SetTimes(__int64 modificationTime, __int64 accessTime) {
  return m_pImpl != nullptr ? m_pImpl->setTimes(modificationTime, accessTime) : E_FAIL;
}
HRESULT QELSysPath::Chmod(long mode) { return m_pImpl != nullptr ? m_pImpl->chmod(mode) : E_FAIL; }
HRESULT QELSysPath::Move(const QELSysPath& destination) {
  return m_pImpl != nullptr ? m_pImpl->move(destination) : E_FAIL;
}
HRESULT QELSysPath::MakeDir() { return m_pImpl != nullptr ? m_pImpl->createDirectory() : E_FAIL; }

// Looks at the kind first, with refresh 0, and picks the matching removal. The recursive flag
// matters only for directories; a path that is neither kind, such as one that does not exist,
// gives E_FAIL.
HRESULT QELSysPath::Remove(int recursive) {
  if (m_pImpl == nullptr) return E_FAIL;
  if (m_pImpl->isFile(0)) return m_pImpl->removeFile();
  if (m_pImpl->isDirectory(0)) return m_pImpl->removeDirectory(recursive);
  return E_FAIL;
}

// A nonzero refresh skips the cached record and queries again. A URL is queried on each call,
// since FileInfoGet does not store its record.
HRESULT QELSysPath::Stat(_stat64& out, int refresh) const {
  std::shared_ptr<const QELSysPathFileInfo64> record;
  const HRESULT hr = ImplOf(m_pImpl).FileInfoGet(record, refresh != 0);
  // The record may be shared with the cache and other threads, so it is copied out; the shared
  // pointer keeps it alive even if a refresh replaces it meanwhile. On failure out is left
  // untouched.
  if (SUCCEEDED(hr) && record != nullptr) std::memcpy(&out, &record->statData, sizeof out);
  return hr;
}

// When an earlier step has failed, the directory is not opened and a default iterator is returned.
QELSysDirectoryIterator QELSysPath::Begin(HRESULT* result) const {
  QELSysDirectoryIterator it;
  if (Skipped(result)) return it;
  Store(result, ImplOf(m_pImpl).getDirectoryIteratorBegin(it));
  return it;
}

QELSysDirectoryIterator QELSysPath::Begin(const VEKUnicodeString& pattern, const QELSysFNMatchOptions& options,
                                          HRESULT* result) const {
  QELSysDirectoryIterator it;
  if (Skipped(result)) return it;
  Store(result, ImplOf(m_pImpl).getDirectoryIteratorBegin(it, pattern, options));
  return it;
}

QELSysDirectoryIterator QELSysPath::End() const { return ImplOf(m_pImpl).getDirectoryIteratorEnd(); }

// Same start as Begin but without the chain rule: it runs in any case and returns its code
// directly.
HRESULT QELSysPath::GetDirectoryIterator(QELSysDirectoryIterator& out) const {
  return ImplOf(m_pImpl).getDirectoryIteratorBegin(out);
}

HRESULT QELSysPath::GetTempFilePath(QELSysPath& out, const VEKUnicodeString* prefix, const QELSysPath* directory) {
  return QELSysPathImpl::getTempFilePath(out, prefix, directory);
}

HRESULT QELSysPath::getTempFilePath(QELSysPath& out, const VEKSysTSUnicodeString* prefix, const QELSysPath* directory) {
  // A null prefix is passed on as null and not as an empty string, so the implementation can still
  // tell that none was given.
  if (prefix == nullptr) return QELSysPathImpl::getTempFilePath(out, nullptr, directory);
  VEKUnicodeString copy;
  QEL::Copy(copy, *prefix);
  return QELSysPathImpl::getTempFilePath(out, &copy, directory);
}
