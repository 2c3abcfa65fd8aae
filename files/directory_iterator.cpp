// QELSysDirectoryIterator over the native file finder, and the iterator hooks of QELSysPathImpl.
#include <veksys/directoryiterator.h>
#include <veksys/path.h>

#include <new>

#include "files/directory_entry.h"
#include "files/file_finder.h"
#include "files/path_internal.h"

using namespace vek::files;

namespace {

constexpr uint32_t kOnEntry = 0;
constexpr uint32_t kPastEnd = 1;
constexpr uint32_t kInvalid = 0xFFFFFFFFu;
constexpr HRESULT kNoMoreFiles = HRESULT_FROM_WIN32(ERROR_NO_MORE_FILES);

bool IsDotOrDotDot(const VEKUnicodeString& name) {
  const std::u16string_view units = UnitsOf(name);
  return units == u"." || units == u"..";
}

// Directories whose entries' paths map to directory + "/" + name as the listing opened it: no
// current directory, server, translation or URL in between.
constexpr uint32_t kIndirectDirectory = QELSysPathBitUnclassified | QELSysPathBitRelative | QELSysPathBitUNC |
                                        QELSysPathBitHttp | QELSysPathBitHttps | QELSysPathBitLogical;
// Well below the path layer's 4,095 bytes at three bytes a unit.
constexpr size_t kDirectPathUnits = 1300;

// A name the path layer neither refuses nor reads apart.
bool NameTakenAsItIs(std::u16string_view name) {
  if (name.empty() || name.back() == u'.' || name.back() == u' ') return false;
  for (char16_t c : name)
    if (c < 0x20 || c == u'"' || c == u'*' || c == u'/' || c == u':' || c == u'<' || c == u'>' || c == u'?' ||
        c == u'\\' || c == u'|')
      return false;
  return true;
}

bool SameOptions(const QELSysFNMatchOptions& a, const QELSysFNMatchOptions& b) {
  return a.caseMode == b.caseMode && a.option == b.option;
}

}  // namespace

struct QELSysDirectoryIterator::State {
  QELSysPath current;
  VEKUnicodeString pattern;
  QELSysFileFinderCtx* finder = nullptr;
  const QELSysPathImpl* directory = nullptr;  // borrowed from the path that made the iterator
  uint32_t state = kInvalid;
  HRESULT entryResult = E_UNEXPECTED;
  QELSysFNMatchOptions options;
  uint32_t position = 0;
};

QELSysDirectoryIterator::QELSysDirectoryIterator() : m_state(new (std::nothrow) State) {}

QELSysDirectoryIterator::QELSysDirectoryIterator(const QELSysDirectoryIterator& other)
    : m_state(new (std::nothrow) State) {
  if (m_state != nullptr && other.m_state != nullptr) StartCopyOf(*other.m_state);
}

QELSysDirectoryIterator::QELSysDirectoryIterator(QELSysDirectoryIterator&& other) noexcept : m_state(other.m_state) {
  other.m_state = nullptr;
}

QELSysDirectoryIterator::~QELSysDirectoryIterator() {
  CloseFinder();
  delete m_state;
}

QELSysDirectoryIterator& QELSysDirectoryIterator::operator=(const QELSysDirectoryIterator& other) {
  if (&other == this) return *this;
  if (m_state == nullptr) {
    m_state = new (std::nothrow) State;
    if (m_state == nullptr) return *this;
  } else {
    CloseFinder();
    m_state->state = kInvalid;
    m_state->directory = nullptr;
    m_state->position = 0;
  }
  if (other.m_state != nullptr) StartCopyOf(*other.m_state);
  return *this;
}

QELSysDirectoryIterator& QELSysDirectoryIterator::operator=(QELSysDirectoryIterator&& other) noexcept {
  State* mine = m_state;
  m_state = other.m_state;
  other.m_state = mine;
  return *this;
}

void QELSysDirectoryIterator::StartCopyOf(const State& source) {
  // A copy lists on its own from the first entry; it shares neither finder nor position.
  if (source.directory == nullptr || !source.directory->isDirectory(0)) return;
  m_state->directory = source.directory;
  m_state->options = source.options;
  m_state->pattern = source.pattern;
  m_state->state = kOnEntry;
  m_state->position = 0;
  DirectoryIterator_Advance();
}

void QELSysDirectoryIterator::CloseFinder() {
  if (m_state == nullptr || m_state->finder == nullptr) return;
  QELSysFileFinderClose(m_state->finder);
  m_state->finder = nullptr;
}

bool QELSysDirectoryIterator::operator==(const QELSysDirectoryIterator& other) const {
  const State& a = m_state != nullptr ? *m_state : DefaultState();
  const State& b = other.m_state != nullptr ? *other.m_state : DefaultState();
  if (a.directory != b.directory) return false;
  const auto mapped = [](uint32_t s) { return s == kInvalid ? kPastEnd : s; };
  if (mapped(a.state) != mapped(b.state)) return false;
  // An invalid iterator equals the end of its directory, so loops against End() stop after errors.
  if (a.state == kPastEnd || b.state == kPastEnd) return true;
  return SameOptions(a.options, b.options) && UnitsOf(a.pattern) == UnitsOf(b.pattern) && a.position == b.position;
}

const QELSysPath& QELSysDirectoryIterator::operator*() const {
  return m_state != nullptr ? m_state->current : DefaultState().current;
}

QELSysDirectoryIterator& QELSysDirectoryIterator::operator++() {
  DirectoryIterator_Advance();
  return *this;
}

QELSysDirectoryIterator& QELSysDirectoryIterator::operator++(int) {
  DirectoryIterator_Advance();
  return *this;
}

HRESULT QELSysDirectoryIterator::next() { return DirectoryIterator_Advance(); }

HRESULT QELSysDirectoryIterator::GetCurrentName(VEKSysTSUnicodeString& out) const {
  if (m_state == nullptr || m_state->state == kInvalid) return E_FAIL;
  VEKUnicodeString name;
  const HRESULT hr = QELSysFileFinderCurrentName(m_state->finder, name);
  if (SUCCEEDED(hr)) QEL::Move(out, name);
  return hr;
}

HRESULT QELSysDirectoryIterator::GetCurrentPath(QELSysPath& out) const {
  if (m_state == nullptr) return E_FAIL;
  if (FAILED(m_state->entryResult)) return m_state->entryResult;
  if (m_state->state == kInvalid) return E_FAIL;
  out = m_state->current;
  return S_OK;
}

HRESULT QELSysDirectoryIterator::DirectoryIterator_Advance() {
  if (m_state == nullptr || m_state->state == kInvalid || m_state->directory == nullptr) return E_FAIL;
  State& s = *m_state;
  // Only a restart, copy or assignment leaves the end; an increment there must not start over.
  if (s.state == kPastEnd) return kNoMoreFiles;
  const VEKUnicodeString directoryText = QEL::VUSFrom(s.directory->getText(), s.directory->getLength(), nullptr);
  HRESULT hr = S_OK;
  HRESULT nameResult = S_OK;
  VEKUnicodeString name;
  do {
    hr = s.finder == nullptr ? QELSysFileFinderFirst(s.finder, directoryText, s.pattern, s.options)
                             : QELSysFileFinderNext(s.finder);
    if (FAILED(hr)) break;
    nameResult = QELSysFileFinderCurrentName(s.finder, name);
  } while (SUCCEEDED(nameResult) && IsDotOrDotDot(name));
  if (FAILED(hr)) {
    s.state = hr == kNoMoreFiles ? kPastEnd : kInvalid;
    CloseFinder();
    return hr;
  }
  HRESULT entry = nameResult;
  if (SUCCEEDED(entry)) entry = s.current.Set(directoryText);
  if (SUCCEEDED(entry)) entry = s.current.Append(name);
  s.entryResult = SUCCEEDED(entry) ? S_OK : entry;
  ++s.position;
  return hr;
}

HRESULT QELSysDirectoryIterator::DirectoryIterator_Restart(const QELSysPathImpl* directory,
                                                           const VEKUnicodeString* pattern,
                                                           const QELSysFNMatchOptions& options) {
  if (directory == nullptr) return E_FAIL;
  if (m_state == nullptr) {
    m_state = new (std::nothrow) State;
    if (m_state == nullptr) return E_OUTOFMEMORY;
  }
  State& s = *m_state;
  const std::u16string_view wanted = pattern != nullptr ? UnitsOf(*pattern) : std::u16string_view();
  // Already on the first entry of this very listing.
  if (s.state == kOnEntry && s.position == 1 && s.directory == directory && SameOptions(s.options, options) &&
      UnitsOf(s.pattern) == wanted)
    return S_OK;
  if (!directory->isDirectory(0)) {
    // An open listing of another directory must not go on under this one's name.
    CloseFinder();
    s.state = kInvalid;
    return E_FAIL;
  }
  s.directory = directory;
  s.options = options;
  s.pattern = pattern != nullptr ? *pattern : VEKUnicodeString();
  CloseFinder();
  s.state = kOnEntry;
  s.position = 0;
  const HRESULT hr = DirectoryIterator_Advance();
  return hr == kNoMoreFiles ? S_FALSE : hr;
}

bool vek::files::DirectoryEntryAccess::CurrentIsFile(const QELSysDirectoryIterator& it, VEKUnicodeString* name) {
  const auto askThePath = [&] {
    const bool file = (*it).IsFile();
    if (file && name != nullptr) *name = (*it).GetName().ToString();
    return file;
  };
  const QELSysDirectoryIterator::State* s = it.m_state;
  if (s == nullptr || s->state != kOnEntry || s->finder == nullptr || s->directory == nullptr ||
      FAILED(s->entryResult) || (s->directory->getTypeMask() & kIndirectDirectory) != 0)
    return askThePath();
  const std::u16string_view listed = UnitsOf(s->finder->currentName);
  const QELSysPathImpl& entry = *s->current.m_pImpl;
  const std::u16string_view path = entry.getText() != nullptr
                                       ? std::u16string_view(entry.getText(), entry.getLength())
                                       : std::u16string_view();
  // The entry's path must end in exactly the listed name, so both name one file.
  if (!NameTakenAsItIs(listed) || path.size() > kDirectPathUnits || path.size() <= listed.size() ||
      path.substr(path.size() - listed.size()) != listed ||
      (path[path.size() - listed.size() - 1] != u'\\' && path[path.size() - listed.size() - 1] != u'/'))
    return askThePath();
  bool file = false;
  // An entry gone since the listing read it is no file, as its path's status query would find.
  if (FAILED(FinderCurrentIsFile(s->finder, file)) || !file) return false;
  if (name != nullptr) *name = s->finder->currentName;
  return true;
}

const QELSysDirectoryIterator::State& QELSysDirectoryIterator::DefaultState() {
  // Never destroyed: iterators in static objects may still read it at exit.
  static const State* const state = new State;
  return *state;
}

HRESULT QELSysPathImpl::getDirectoryIteratorBegin(QELSysDirectoryIterator& it) const {
  return getDirectoryIteratorBegin(it, VEKUnicodeString(), QELSysFNMatchOptions{});
}

HRESULT QELSysPathImpl::getDirectoryIteratorBegin(QELSysDirectoryIterator& it, const VEKUnicodeString& pattern,
                                                  const QELSysFNMatchOptions& options) const {
  const HRESULT hr = it.DirectoryIterator_Restart(this, &pattern, options);
  // A failed start still belongs to this directory, so it compares equal to its end.
  if (it.m_state != nullptr) it.m_state->directory = this;
  return hr;
}

QELSysDirectoryIterator QELSysPathImpl::getDirectoryIteratorEnd() const {
  QELSysDirectoryIterator it;
  if (it.m_state != nullptr) {
    it.m_state->directory = this;
    it.m_state->state = kPastEnd;
  }
  return it;
}
