// QELSysPathImpl: construction, the three builds with their classification and validation, the
// comparisons, the text forms and the trace line.
#include <veksys/encodingviews.h>
#include <veksys/locks.h>
#include <veksys/path.h>
#include <veksys/trace.h>
#include <veksys/ucalgorithm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "files/path_internal.h"
#include "platform/text/text_case.h"

namespace vek::files {

// Letters beyond ASCII count as well, so InitPathType accepts them as drive letters if the
// platform classes them as alphabetic.
bool IsLetter(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
  return vek::platform::IsCharClass(c, vek::platform::CharClass::Alpha);
}

// Null has length 0, which lets callers such as append pass a null pointer on without a test.
size_t UnitLength(const char16_t* text) {
  if (text == nullptr) return 0;
  size_t n = 0;
  while (text[n] != u'\0') ++n;
  return n;
}

namespace {

// ASCII is folded by arithmetic, 'A' (65) to 'a' (97). Other units go through the platform's
// current locale, so their result can depend on it.
char16_t FoldCase(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
  return static_cast<char16_t>(vek::platform::ToLowerCodePointCurrentLocale(c));
}

}  // namespace

bool EqualIgnoringCase(const char16_t* a, size_t an, const char16_t* b, size_t bn) {
  if (an != bn) {
    // Folding keeps every unit a single unit, so different lengths never compare equal.
    return false;
  }
  // Equal units skip the folding, which keeps the usual comparison cheap.
  for (size_t i = 0; i < an; ++i)
    if (a[i] != b[i] && FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

}  // namespace vek::files

using namespace vek::files;

namespace {

// Written once inside call_once, so later readers need no lock. If it stays null, printInTrace
// writes nothing.
QELSysTrace* s_pathTrace = nullptr;
std::once_flag s_pathTraceOnce;

// The first call decides for the life of the process, as the channel slot is never retried.
QELSysTrace* PathTrace() {
  std::call_once(s_pathTraceOnce, [] { QELSysTraceCreate__(&s_pathTrace, "QELSysPath"); });
  return s_pathTrace;
}

}  // namespace

// The empty state: no text, unclassified, no prefix. Reset restores the same values.
QELSysPathImpl::QELSysPathImpl()
    : m_text(nullptr), m_typeMask(QELSysPathBitUnclassified), m_length(0), m_prefixLength(0) {}

// Makes its own copy of the text and takes over the cached values. A constructor cannot return an
// error, so without memory the copy ends up empty and unclassified.
QELSysPathImpl::QELSysPathImpl(const QELSysPathImpl& other)
    : m_text(nullptr),
      m_translatedPath(other.m_translatedPath.load()),
      m_fileInfo(other.m_fileInfo.load()),
      m_typeMask(other.m_typeMask),
      m_length(other.m_length),
      m_prefixLength(other.m_prefixLength) {
  if (other.m_text != nullptr && !TakeCopy(other.m_text, other.m_length)) {
    m_typeMask = QELSysPathBitUnclassified;
    m_length = 0;
    m_prefixLength = 0;
  }
}

QELSysPathImpl& QELSysPathImpl::operator=(const QELSysPathImpl& other) {
  // Without this test the free below would destroy the text about to be copied.
  if (&other == this) return *this;
  std::free(m_text);
  // TakeCopy frees m_text itself, so a stale pointer here would be freed twice.
  m_text = nullptr;
  m_typeMask = other.m_typeMask;
  m_length = other.m_length;
  m_prefixLength = other.m_prefixLength;
  if (other.m_text != nullptr && !TakeCopy(other.m_text, other.m_length)) {
    m_typeMask = QELSysPathBitUnclassified;
    m_length = 0;
    m_prefixLength = 0;
  }
  m_translatedPath.store(other.m_translatedPath.load());
  m_fileInfo.store(other.m_fileInfo.load());
  return *this;
}

QELSysPathImpl::~QELSysPathImpl() { std::free(m_text); }

// The public-style builds call this before they read their argument, so that argument must not
// point into this object's own text; split and removeExtension make copies for this reason.
void QELSysPathImpl::Reset() {
  std::free(m_text);
  m_text = nullptr;
  DropCachedValues();
  m_typeMask = QELSysPathBitUnclassified;
  m_length = 0;
  m_prefixLength = 0;
}

void QELSysPathImpl::DropCachedValues() {
  m_translatedPath.store(nullptr);
  m_fileInfo.store(nullptr);
}

// Room for the longest canonical prefix on top ("\\" becomes "\\?\UNC\"), so that a build's
// canonical text usually stays in the buffer it was copied into.
constexpr size_t kPrefixGrowth = 6;

// Copies before it frees, so a failure leaves the old text in place. n must already fit the 16-bit
// length. The block has exactly n + 1 units, without the spare room that BuildFromCopy expects.
bool QELSysPathImpl::TakeCopy(const char16_t* text, size_t n) {
  auto* copy = static_cast<char16_t*>(std::malloc((n + 1) * sizeof(char16_t)));
  if (copy == nullptr) return false;
  std::memcpy(copy, text, n * sizeof(char16_t));
  copy[n] = u'\0';
  std::free(m_text);
  m_text = copy;
  m_length = static_cast<uint16_t>(n);
  return true;
}

// Sets the type bits and the prefix length from the first units. S_OK does not mean classified:
// malformed shapes return it with the unclassified bit still set, and CleanAndCanonicalize refuses
// them later. Bits are added to the mask, so callers reset it first.
HRESULT QELSysPathImpl::InitPathType(size_t n) {
  if (m_text == nullptr) return E_FAIL;
  const char16_t* t = m_text;
  m_typeMask |= QELSysPathBitUnclassified;
  // The prefix is the part that split does not cut into and _CheckPath exempts from the character
  // test.
  auto classify = [this](uint32_t bits, int16_t prefix) {
    m_typeMask = (m_typeMask & ~uint32_t(QELSysPathBitUnclassified)) | bits;
    m_prefixLength = prefix;
    return S_OK;
  };
  if (StartsWith(t, n, kLogicalPrefix)) return classify(QELSysPathBitLogical, 3);
  if (StartsWith(t, n, kHttpPrefix)) return classify(QELSysPathBitHttp, 7);
  if (StartsWith(t, n, kHttpsPrefix)) return classify(QELSysPathBitHttps, 8);
  if (n == 0) return E_FAIL;
  // Settles single units here, as the tests below read t[1].
  if (n == 1) return classify(QELSysPathBitRelative, 0);
  if (IsLetter(t[0]) && t[1] == u':') return classify(QELSysPathBitAbsolute | QELSysPathBitDrive, 2);
  if (t[0] == u'\\' && t[1] == u'\\') {
    if (n < 4) return classify(QELSysPathBitAbsolute | QELSysPathBitUNC, 2);
    // Has to come before the plain "\\?\" test, which this prefix also matches.
    if (StartsWith(t, n, kExtendedUncPrefix)) {
      // "\\?\UNC\C:" is neither a share nor a drive.
      if (n >= 10 && IsLetter(t[8]) && t[9] == u':') return S_OK;
      return classify(QELSysPathBitAbsolute | QELSysPathBitUNC, 8);
    }
    if (StartsWith(t, n, kExtendedPrefix)) {
      // After "\\?\" a letter and a colon have to follow, so at least 6 units are needed.
      if (n < 6 || !(IsLetter(t[4]) && t[5] == u':')) return S_OK;
      return classify(QELSysPathBitAbsolute | QELSysPathBitDrive, 6);
    }
    return classify(QELSysPathBitAbsolute | QELSysPathBitUNC, 2);
  }
  // "a\b" would read as a drive letter that lost its colon.
  if (IsLetter(t[0]) && t[1] == u'\\') return S_OK;
  // A text with one leading separator, such as "\dir", ends up here too.
  return classify(QELSysPathBitRelative, 0);
}

// Checks lengths only; characters are the task of CheckForbiddenCharacters. URLs have no limit
// here beyond the length field.
HRESULT QELSysPathImpl::CheckPath(const char16_t* text, size_t n, int isUrl) {
  if (isUrl != 0) return S_OK;
  if (n > kMaxBuildLength) return E_FAIL;
  size_t i = 0;
  // The prefix's own separators are no component ends, so measuring starts behind it.
  if (StartsWith(text, n, kExtendedPrefix)) i = 4;
  // If the whole text is within the component limit, so is each component.
  if (n <= kMaxComponentLength) return S_OK;
  // Components followed by a separator are measured; the last one is not. '/' counts too, as
  // canonicalisation turns it into '\': otherwise "C:/<300 units>/f" would build into a text
  // that no longer builds.
  size_t start = i;
  for (; i < n; ++i) {
    if (!IsSeparator(text[i])) continue;
    if (i - start > kMaxComponentLength) return E_FAIL;
    start = i + 1;
  }
  return S_OK;
}

// Separators pass, but ':' and '?' do not, so a caller with a full path has to skip its prefix.
// URLs are limited to the codes 32 to 125, which leaves non-ASCII text out.
HRESULT QELSysPathImpl::CheckForbiddenCharacters(const char16_t* text, size_t n, int isUrl) {
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = text[i];
    if (isUrl != 0) {
      if (c < 32 || c > 125) return E_FAIL;
      continue;
    }
    if (c < 32) return E_FAIL;
    switch (c) {
      case u'"':
      case u'*':
      case u':':
      case u'<':
      case u'>':
      case u'?':
      case u'|':
        return E_FAIL;
      default:
        break;
    }
  }
  return S_OK;
}

HRESULT QELSysPathImpl::_CheckPath(size_t n) const {
  // Something has to follow the prefix: "C:" and "\\" have 2 units with a prefix of 2 and fail,
  // "C:\" passes.
  if (n <= size_t(m_prefixLength < 0 ? 0 : m_prefixLength)) return E_FAIL;
  const HRESULT hr = CheckPath(m_text, n, IsUrl() ? 1 : 0);
  if (FAILED(hr)) return hr;
  if (m_prefixLength < 0) return E_FAIL;
  return CheckForbiddenCharacters(m_text + m_prefixLength, n - size_t(m_prefixLength), IsUrl() ? 1 : 0);
}

void QELSysPathImpl::RemoveTrailingSeparator() {
  // A drive root keeps its separator: "C:\" stays, "C:\dir\" loses it.
  const size_t keep = size_t(m_prefixLength) + ((m_typeMask & QELSysPathBitDrive) != 0 ? 1 : 0);
  if (m_length > keep && IsSeparator(m_text[m_length - 1])) m_text[--m_length] = u'\0';
}

// The common end of the three builds. The order matters: InitPathType sets the prefix length that
// the check and the trimming use, and canonicalisation needs the type bits. On failure the text
// may remain, but the path is unclassified.
HRESULT QELSysPathImpl::BuildFromCopy() {
  // Taken before trimming shortens m_length, and true only if the caller allocated that much.
  // "\\srv\share" has 11 units, so capacity is 18; "\\?\UNC\srv\share" has 17 and just fits with
  // its terminator.
  const size_t capacity = size_t(m_length) + 1 + kPrefixGrowth;
  HRESULT hr = InitPathType(m_length);
  if (SUCCEEDED(hr)) hr = _CheckPath(m_length);
  if (SUCCEEDED(hr)) {
    RemoveTrailingSeparator();
    hr = CleanAndCanonicalize(capacity);
  }
  if (FAILED(hr)) m_typeMask = QELSysPathBitUnclassified;
  return hr;
}

HRESULT QELSysPathImpl::BuildFromWCHAR(const char16_t* text) {
  Reset();
  if (text == nullptr) return E_FAIL;
  const size_t n = UnitLength(text);
  // The length field holds 65,535 units; only URLs may come near it.
  if (n == 0 || n > kMaxTextLength) return E_FAIL;
  auto* copy = static_cast<char16_t*>(std::malloc((n + 1 + kPrefixGrowth) * sizeof(char16_t)));
  if (copy == nullptr) return E_OUTOFMEMORY;
  // Copies the terminator along with the text.
  std::memcpy(copy, text, (n + 1) * sizeof(char16_t));
  m_text = copy;
  m_length = static_cast<uint16_t>(n);
  return BuildFromCopy();
}

// Counts the UTF-16 units first, so that the length limit is tested before memory is taken. Empty
// or malformed text gives E_INVALIDARG, and each failure is traced.
HRESULT QELSysPathImpl::BuildFromUTF8(const char* text) {
  Reset();
  HRESULT hr = S_OK;
  if (text == nullptr) {
    hr = E_FAIL;
  } else {
    const size_t bytes = std::strlen(text);
    const char* cursor = text;
    if (bytes == 0 || QELSysUCAlgorithm::IsUTF8(cursor, bytes) != 0) {
      hr = E_INVALIDARG;
    } else {
      // Valid UTF-8: one unit per lead byte, two for the four-byte ones.
      size_t units = 0;
      for (size_t i = 0; i < bytes; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        // Continuation bytes (10xxxxxx) add nothing, and a lead byte from 0xF0 up stands for a
        // surrogate pair. One ASCII letter, one two-byte and one four-byte character are 7 bytes
        // and 1 + 1 + 2 = 4 units.
        if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
      }
      if (units > kMaxTextLength) {
        hr = E_FAIL;
      } else {
        // The trusting decoder asks for one unit of room per byte, whatever it writes.
        auto* copy = static_cast<char16_t*>(std::malloc((bytes + 1 + kPrefixGrowth) * sizeof(char16_t)));
        if (copy == nullptr) {
          hr = E_OUTOFMEMORY;
        } else {
          QELSysUCAlgorithm::unchecked::utf8to16(text, text + bytes, copy);
          copy[units] = u'\0';
          m_text = copy;
          m_length = static_cast<uint16_t>(units);
          hr = BuildFromCopy();
        }
      }
    }
  }
  if (FAILED(hr)) {
    m_typeMask = QELSysPathBitUnclassified;
    printInTrace("BuildFromUTF8 Failed", 0);
  }
  return hr;
}

HRESULT QELSysPathImpl::BuildFromString(const VEKUnicodeString& text) {
  Reset();
  QEL::internal::OptimizedBuffer<unsigned short, 16> unused;
  const unsigned short* units = nullptr;
  unsigned int n = 0;
  try {
    // An exception must not leave this method; any one is reported as lack of memory.
    QEL::UCS::internal::_GetStringAs(units, n, text, unused);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  if (units == nullptr || n == 0 || n > kMaxTextLength) return E_FAIL;
  auto* copy = static_cast<char16_t*>(std::malloc((n + 1 + kPrefixGrowth) * sizeof(char16_t)));
  if (copy == nullptr) return E_OUTOFMEMORY;
  // Copied by length, so an embedded NUL gets this far; CheckForbiddenCharacters then refuses it
  // as a code below 32.
  std::memcpy(copy, units, n * sizeof(char16_t));
  copy[n] = u'\0';
  m_text = copy;
  m_length = static_cast<uint16_t>(n);
  return BuildFromCopy();
}

// The short build that split uses for a parent. It skips the length and character checks and marks
// the result canonical, so the text has to be the front part of a path that is already canonical.
HRESULT QELSysPathImpl::_BuildFromString(const char16_t* text, size_t count) {
  Reset();
  if (text == nullptr || count > kMaxTextLength) return E_FAIL;
  if (!TakeCopy(text, count)) return E_OUTOFMEMORY;
  HRESULT hr = InitPathType(count);
  // A bare root ("\\?\C:") becomes the root itself ("\\?\C:\").
  if (SUCCEEDED(hr) && m_length == size_t(m_prefixLength)) hr = CleanAndCanonicalize();
  if (SUCCEEDED(hr)) m_typeMask |= QELSysPathBitCanonical;
  return hr;
}

// A debugging aid that stops when a path was used before canonicalisation. URLs and unclassified
// paths are exempt, as canonicalisation does not mark them.
void QELSysPathImpl::checkCleanedAndCanonicalized() const {
  if (!QELIsInHBV() || m_text == nullptr || IsUrl()) return;
  if ((m_typeMask & (QELSysPathBitCanonical | QELSysPathBitUnclassified)) != 0) return;
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", "bCanonicalized", "QELSysPathImpl", __LINE__);
  std::fflush(stderr);
  QELDebugBreak(1);
}

bool QELSysPathImpl::EqualsText(const QELSysPathImpl& other) const {
  // Two paths without text are equal; one with text and one without are not.
  if (m_text == nullptr || other.m_text == nullptr) return m_text == other.m_text;
  return EqualIgnoringCase(m_text, m_length, other.m_text, other.m_length);
}

bool QELSysPathImpl::operator==(const QELSysPathImpl& other) const {
  checkCleanedAndCanonicalized();
  return EqualsText(other);
}

// Builds the operand first, so that "c:/dir" becomes "\\?\c:\dir" and equals "\\?\C:\Dir". The
// build result is not tested: an empty string leaves the operand without text, equal to a path
// without text, where the pointer overloads answer false.
bool QELSysPathImpl::operator==(const VEKUnicodeString& text) const {
  checkCleanedAndCanonicalized();
  QELSysPathImpl operand;
  operand.BuildFromString(text);
  return EqualsText(operand);
}

bool QELSysPathImpl::operator==(const char* utf8) const {
  checkCleanedAndCanonicalized();
  QELSysPathImpl operand;
  return SUCCEEDED(operand.BuildFromUTF8(utf8)) && EqualsText(operand);
}

bool QELSysPathImpl::operator==(const char16_t* text) const {
  checkCleanedAndCanonicalized();
  QELSysPathImpl operand;
  return SUCCEEDED(operand.BuildFromWCHAR(text)) && EqualsText(operand);
}

HRESULT QELSysPathImpl::getAsString(VEKUnicodeString& out) const {
  checkCleanedAndCanonicalized();
  if (m_text == nullptr) return E_FAIL;
  // A negative result counts as an error only if there was text to copy.
  if (out.BuildFromWChar(m_text, m_length) < 0 && m_length > 0) return E_OUTOFMEMORY;
  return S_OK;
}

VEKUnicodeString QELSysPathImpl::ToString_NoExtendedLengthPrefix(const QELSysPath& path) {
  VEKUnicodeString out;
  const QELSysPathImpl* impl = path.m_pImpl;
  if (impl == nullptr || impl->m_text == nullptr) return out;
  impl->checkCleanedAndCanonicalized();
  const char16_t* t = impl->m_text;
  const size_t n = impl->m_length;
  // Tested before the shorter "\\?\", which would match as well and leave "UNC\srv".
  if (StartsWith(t, n, kExtendedUncPrefix)) {
    // "\\?\UNC\srv" keeps its two leading backslashes: "\\srv".
    out.BuildFromWChar(u"\\\\", 2);
    VEKUnicodeString rest;
    rest.BuildFromWChar(t + 8, n - 8);
    out += rest;
  } else if (StartsWith(t, n, kExtendedPrefix)) {
    // "\\?\C:\x" becomes "C:\x".
    out.BuildFromWChar(t + 4, n - 4);
  } else {
    out.BuildFromWChar(t, n);
  }
  return out;
}

// Returns S_OK on each path, so tracing does not change the outcome of the caller.
HRESULT QELSysPathImpl::printInTrace(const char* label, int) const {
  QELSysTrace* trace = PathTrace();
  if (trace == nullptr) return S_OK;
  char* utf8 = nullptr;
  if (m_text != nullptr) {
    // A unit takes at most 3 bytes in UTF-8; a surrogate pair takes 4 for its two units, so the
    // room is enough.
    utf8 = static_cast<char*>(std::malloc(size_t(m_length) * 3 + 1));
    if (utf8 == nullptr) return S_OK;
    *QELSysUCAlgorithm::unchecked::utf16to8(m_text, m_text + m_length, utf8) = '\0';
  }
  trace->Info("%s : Path is %s", label, utf8);
  std::free(utf8);
  return S_OK;
}
