// Path arithmetic of QELSysPathImpl: joining a component, the extension operations and the cut
// into parent and last component. Every edit of the text drops the cached values.
#include <veksys/encodingviews.h>
#include <veksys/path.h>
#include <veksys/ucalgorithm.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "files/path_internal.h"

using namespace vek::files;

namespace {

// A UTF-16 copy of valid UTF-8 text: inline up to 256 units.
class Utf8Units {
 public:
  // False without memory.
  bool Convert(const char* text, size_t bytes) {
    char16_t* out = m_inline;
    // UTF-16 needs at most one unit per UTF-8 byte, so bytes + 1 covers the text and its
    // terminator. 255 bytes still fit inline, 256 go to the heap.
    if (bytes + 1 > sizeof m_inline / sizeof m_inline[0]) {
      m_heap.reset(new (std::nothrow) char16_t[bytes + 1]);
      if (!m_heap) return false;
      out = m_heap.get();
    }
    char16_t* end = QELSysUCAlgorithm::unchecked::utf8to16(text, text + bytes, out);
    *end = u'\0';
    m_units = out;
    m_length = size_t(end - out);
    return true;
  }
  const char16_t* Units() const { return m_units; }
  size_t Length() const { return m_length; }

 private:
  char16_t m_inline[256];
  std::unique_ptr<char16_t[]> m_heap;
  // May point into m_inline of this same object, so the object has to stay in place while Units()
  // is in use.
  const char16_t* m_units = nullptr;
  size_t m_length = 0;
};

// The UTF-16 units of s; n is 0 for an empty or moved-from string.
const char16_t* UnitsOf(const VEKUnicodeString& s, size_t& n) {
  n = 0;
  const unsigned short* units = s.ConvertToUCChar();
  if (units == nullptr) return nullptr;
  n = size_t(s.GetLengthInChar());
  return reinterpret_cast<const char16_t*>(units);
}

bool IsValidUtf8(const char* text, size_t bytes) {
  const char* cursor = text;
  // Zero means well-formed. Both callers test this before Convert, whose unchecked decoder relies
  // on it.
  return QELSysUCAlgorithm::IsUTF8(cursor, bytes) == 0;
}

}  // namespace

// tail must not point into m_text: realloc may free the old block before memcpy reads it. The type
// mask stays as it is, so the caller decides whether the text has to be canonicalised again.
bool QELSysPathImpl::STR_APPEND(const char16_t* tail, size_t n) {
  // The sum must fit the 16-bit length field; wrapping it would cut the text.
  const size_t total = size_t(m_length) + n;
  // For example, 65,530 units plus 10 make 65,540, which a 16-bit field would store as 4.
  if (total > kMaxTextLength) return false;
  auto* grown = static_cast<char16_t*>(std::realloc(m_text, (total + 1) * sizeof(char16_t)));
  // A failed realloc keeps the old block, so m_text and m_length still describe the old text.
  if (grown == nullptr) return false;
  std::memcpy(grown + m_length, tail, n * sizeof(char16_t));
  grown[total] = u'\0';
  m_text = grown;
  m_length = static_cast<uint16_t>(total);
  return true;
}

// Checks the component on its own, strips one separator from each end, joins it and canonicalises
// the whole, which is what resolves dots: ".." joined to "\\?\C:\a\b" first gives "\\?\C:\a\b\.."
// and then "\\?\C:\a". c must not point into this object's text.
HRESULT QELSysPathImpl::AppendUnits(const char16_t* c, size_t n) {
  if (c == nullptr) n = 0;
  if (m_text == nullptr) return E_FAIL;
  // "." changes nothing, so this returns before the cached values are dropped.
  if (n == 1 && c[0] == u'.') return S_OK;
  DropCachedValues();
  HRESULT hr = CheckPath(c, n, 0);
  if (FAILED(hr)) return hr;
  // Refuses ':' and '?' too, so no absolute path and no query string gets joined.
  if (n > 0 && FAILED(CheckForbiddenCharacters(c, n, 0))) return E_FAIL;
  // A lone "\" brings n to 0 here, so the next test has to check n again before it reads c[0].
  if (n > 0 && IsSeparator(c[n - 1])) --n;
  if (n > 0 && IsSeparator(c[0])) {
    ++c;
    --n;
  }
  if (n > 0) {
    const char16_t separator = IsUrl() ? u'/' : u'\\';
    // A drive root already ends in its separator: "\\?\C:\" and "x" give "\\?\C:\x". The length is
    // tested first, as an empty text has no last unit to read.
    const bool needSeparator = m_length == 0 || m_text[m_length - 1] != separator;
    // The whole sum is tested before the separator goes in, so a component that is too long leaves
    // the text as it was.
    if (size_t(m_length) + (needSeparator ? 1 : 0) + n > kMaxTextLength) return E_FAIL;
    if (needSeparator && !STR_APPEND(&separator, 1)) return E_OUTOFMEMORY;
    if (!STR_APPEND(c, n)) return E_OUTOFMEMORY;
  }
  // CleanAndCanonicalize returns at once while this bit is set, and the joined dots would stay in
  // the text.
  m_typeMask &= ~uint32_t(QELSysPathBitCanonical);
  return CleanAndCanonicalize();
}

// Null counts as an empty component here, while the UTF-8 overload answers E_INVALIDARG.
HRESULT QELSysPathImpl::append(const char16_t* component) { return AppendUnits(component, UnitLength(component)); }

HRESULT QELSysPathImpl::append(const char* utf8) {
  if (utf8 == nullptr) return E_INVALIDARG;
  const size_t bytes = std::strlen(utf8);
  if (!IsValidUtf8(utf8, bytes)) return E_INVALIDARG;
  if (m_text == nullptr) return E_FAIL;
  Utf8Units units;
  if (!units.Convert(utf8, bytes)) return E_OUTOFMEMORY;
  return AppendUnits(units.Units(), units.Length());
}

HRESULT QELSysPathImpl::append(const VEKUnicodeString& component) {
  if (m_text == nullptr) return E_FAIL;
  size_t n = 0;
  const char16_t* units = UnitsOf(component, n);
  return AppendUnits(units, n);
}

HRESULT QELSysPathImpl::append(const QELSysPath& component) {
  if (m_text == nullptr) return E_FAIL;
  const QELSysPathImpl* other = component.m_pImpl;
  if (other == nullptr) return E_FAIL;
  if (other == this) {
    // Our own text is about to be reallocated: join a copy of it.
    std::unique_ptr<char16_t[]> copy(new (std::nothrow) char16_t[size_t(m_length) + 1]);
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(copy.get(), m_text, (size_t(m_length) + 1) * sizeof(char16_t));
    return AppendUnits(copy.get(), m_length);
  }
  // A component without text arrives as null and counts as empty. A canonical drive or UNC path is
  // refused in AppendUnits because of the '?' in its prefix.
  return AppendUnits(other->m_text, other->m_length);
}

HRESULT QELSysPathImpl::AddExtensionUnits(const char16_t* extension, size_t n, bool addDot) {
  // With addDot, "txt" and ".txt" give the same result, and an empty extension adds a bare dot.
  const bool dot = addDot && (n == 0 || extension[0] != u'.');
  if (size_t(m_length) + (dot ? 1 : 0) + n > kMaxTextLength) return E_FAIL;
  if (dot && !STR_APPEND(u".", 1)) return E_OUTOFMEMORY;
  if (n > 0 && !STR_APPEND(extension, n)) return E_OUTOFMEMORY;
  return S_OK;
}

HRESULT QELSysPathImpl::addExtension(const char16_t* extension) {
  if (m_text == nullptr) return E_FAIL;
  DropCachedValues();
  if (extension == nullptr) return E_FAIL;
  // After a separator the extension would become a component of its own, as in "dir\.txt".
  if (m_length > 0 && IsSeparator(m_text[m_length - 1])) return E_FAIL;
  return AddExtensionUnits(extension, UnitLength(extension), true);
}

HRESULT QELSysPathImpl::addExtension(const char* utf8) {
  if (m_text == nullptr) return E_FAIL;
  DropCachedValues();
  if (utf8 == nullptr) return E_FAIL;
  if (m_length > 0 && IsSeparator(m_text[m_length - 1])) return E_FAIL;
  const size_t bytes = std::strlen(utf8);
  if (!IsValidUtf8(utf8, bytes)) return E_INVALIDARG;
  Utf8Units units;
  if (!units.Convert(utf8, bytes)) return E_OUTOFMEMORY;
  return AddExtensionUnits(units.Units(), units.Length(), true);
}

// Unlike the pointer overloads this one supplies no dot: "txt" added to "\\?\C:\a" gives
// "\\?\C:\atxt", so the caller passes ".txt". An empty extension is refused.
HRESULT QELSysPathImpl::addExtension(const VEKUnicodeString& extension) {
  if (m_text == nullptr) return E_FAIL;
  DropCachedValues();
  size_t n = 0;
  const char16_t* units = UnitsOf(extension, n);
  if (n == 0) return E_FAIL;
  if (m_length > 0 && IsSeparator(m_text[m_length - 1])) return E_FAIL;
  return AddExtensionUnits(units, n, false);
}

// Finds where the last component starts, then the last dot inside it. "a.tar.gz" gives "gz",
// without the dot; on failure out is not touched.
HRESULT QELSysPathImpl::getExtension(VEKUnicodeString& out) const {
  if (m_text == nullptr) return E_FAIL;
  const char16_t separator = IsUrl() ? u'/' : u'\\';
  const size_t n = m_length;
  size_t start = n;
  while (start > 0 && m_text[start - 1] != separator) --start;
  if (start == 0) {
    if (IsUrl() || isAbsolute()) return E_FAIL;
    // A single relative component: a leading dot (".profile") is no extension.
    if ((m_typeMask & QELSysPathBitRelative) != 0) start = 1;
  }
  // The value n stands for "no dot found".
  size_t dot = n;
  for (size_t i = n; i > start; --i) {
    if (m_text[i - 1] == u'.') {
      dot = i - 1;
      break;
    }
  }
  // A dot at the very end, as in "name.", counts as no extension.
  if (dot == n || dot + 1 == n) return E_FAIL;
  out.BuildFromWChar(m_text + dot + 1, n - dot - 1);
  return S_OK;
}

// Walks back to the last dot of the last component and rebuilds the path from what precedes it:
// "\\?\C:\a.tar.gz" becomes "\\?\C:\a.tar". If that rebuild fails, the object is left unclassified
// and does not return to its old value.
HRESULT QELSysPathImpl::removeExtension() {
  if (m_text == nullptr) return E_FAIL;
  const char16_t separator = IsUrl() ? u'/' : u'\\';
  size_t i = m_length;
  bool found = false;
  while (i > 0) {
    const char16_t c = m_text[i - 1];
    if (c == separator) return E_FAIL;
    if (c == u'.') {
      found = true;
      break;
    }
    --i;
  }
  if (!found) return E_FAIL;
  const size_t dot = i - 1;
  if (dot == 0) return E_FAIL;
  // ".profile" and "..x" have no extension.
  if (m_text[dot - 1] == u'.' && (dot < 2 || m_text[dot - 2] == separator)) return E_FAIL;
  if (m_text[dot - 1] == separator) return E_FAIL;
  // BuildFromWCHAR frees m_text before it reads its argument, so the stem has to be a separate
  // copy.
  std::unique_ptr<char16_t[]> stem(new (std::nothrow) char16_t[dot + 1]);
  if (!stem) return E_OUTOFMEMORY;
  std::memcpy(stem.get(), m_text, dot * sizeof(char16_t));
  stem[dot] = u'\0';
  return BuildFromWCHAR(stem.get());
}

// Removes the extension only if the name ends in exactly this text; the comparison is
// case-sensitive, so ".TXT" does not match "a.txt". The stem is joined to the parent again, and
// this path is assigned last.
HRESULT QELSysPathImpl::removeExtension(const VEKUnicodeString& extension) {
  if (m_text == nullptr) return E_FAIL;
  if (m_length > 0 && IsSeparator(m_text[m_length - 1])) return E_FAIL;
  VEKUnicodeString e = extension;
  size_t givenLength = 0;
  const char16_t* given = UnitsOf(extension, givenLength);
  // The dot is optional for the caller. An empty extension becomes ".", which takes the final dot
  // off "a.".
  if (givenLength == 0 || given[0] != u'.') {
    e.BuildFromWChar(u".", 1);
    e += extension;
  }
  QELSysPathImpl parent;
  VEKUnicodeString name;
  const HRESULT cut = split(parent, name);
  if (FAILED(cut)) return cut;
  size_t nameLength = 0;
  const char16_t* nameUnits = UnitsOf(name, nameLength);
  size_t extLength = 0;
  const char16_t* extUnits = UnitsOf(e, extLength);
  // The name must be longer than the extension, so the stem is not empty and the memcmp offset
  // cannot wrap. "report.txt" has 10 units and ".txt" has 4, which leaves the 6 of "report".
  if (nameLength <= extLength ||
      std::memcmp(nameUnits + nameLength - extLength, extUnits, extLength * sizeof(char16_t)) != 0)
    return E_FAIL;
  const size_t stemLength = nameLength - extLength;
  // Without a separator there is no parent to join to: split left it empty, and AppendUnits would
  // fail on it. The stem alone is the new path.
  if (cut == S_FALSE) {
    VEKUnicodeString stem;
    stem.BuildFromWChar(nameUnits, stemLength);
    return BuildFromString(stem);
  }
  // Reported, not swallowed: a stem that cannot be joined leaves this path as it was.
  const HRESULT joined = parent.AppendUnits(nameUnits, stemLength);
  if (FAILED(joined)) return joined;
  *this = parent;
  return S_OK;
}

// S_OK means both outputs were set; S_FALSE means no separator was found past the prefix, and
// parent was not touched. "\\?\C:\a" is cut at index 6: the text before it, "\\?\C:", becomes the
// root "\\?\C:\" in _BuildFromString, and the name is "a".
HRESULT QELSysPathImpl::split(QELSysPathImpl& parent, VEKUnicodeString& name) const {
  if ((m_typeMask & QELSysPathBitUnclassified) != 0 || m_text == nullptr) return E_FAIL;
  size_t n = m_length;
  if (n > 0 && IsSeparator(m_text[n - 1])) --n;
  const size_t prefix = m_prefixLength < 0 ? 0 : size_t(m_prefixLength);
  auto findLast = [&](char16_t separator) -> size_t {
    for (size_t k = n; k > prefix; --k)
      if (m_text[k - 1] == separator) return k - 1;
    return SIZE_MAX;
  };
  size_t k = findLast(IsUrl() ? u'/' : u'\\');
  // '/' is looked for only if the text has no '\' past the prefix.
  if (k == SIZE_MAX && !IsUrl()) k = findLast(u'/');
  if (k == SIZE_MAX) {
    // The name is then the whole text less a final separator, so the root "\\?\C:\" gives
    // "\\?\C:".
    name.BuildFromWChar(m_text, n);
    return S_FALSE;
  }
  // Both outputs come from this text: the parent may be this very object.
  VEKUnicodeString last;
  last.BuildFromWChar(m_text + k + 1, n - k - 1);
  // _BuildFromString frees its own text before copying, so cutting an object into itself needs a
  // copy first.
  if (&parent == this) {
    std::unique_ptr<char16_t[]> copy(new (std::nothrow) char16_t[k + 1]);
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(copy.get(), m_text, k * sizeof(char16_t));
    parent._BuildFromString(copy.get(), k);
  } else {
    parent._BuildFromString(m_text, k);
  }
  name = last;
  return S_OK;
}

// Cuts into a local object first, so parent may be the path that holds this one. On S_FALSE the
// local is still empty, and parent becomes an empty, unclassified path.
HRESULT QELSysPathImpl::split(QELSysPath& parent, VEKUnicodeString& name) const {
  QELSysPathImpl cut;
  const HRESULT hr = split(cut, name);
  if (hr == S_OK || hr == S_FALSE) {
    if (parent.m_pImpl == nullptr) parent.m_pImpl = new (std::nothrow) QELSysPathImpl();
    if (parent.m_pImpl != nullptr) *parent.m_pImpl = cut;
  }
  return hr;
}

// "\\?\C:\dir\a.b.txt" gives the upper directory "\\?\C:\", the directory name "dir", the stem
// "a.b" and the extension "txt". A path without an extension fails at the first step.
HRESULT QELSysPathImpl::split(QELSysPath& upperDirectory, VEKUnicodeString& directoryName, VEKUnicodeString& stem,
                              VEKUnicodeString& extension) const {
  if (m_text == nullptr) return E_FAIL;
  HRESULT hr = getExtension(extension);
  if (FAILED(hr)) return hr;
  QELSysPathImpl parent;
  VEKUnicodeString name;
  hr = split(parent, name);
  if (FAILED(hr)) return hr;
  size_t n = 0;
  const char16_t* units = UnitsOf(name, n);
  size_t dot = n;
  while (dot > 0 && units[dot - 1] != u'.') --dot;
  stem.BuildFromWChar(units, dot > 0 ? dot - 1 : n);
  hr = parent.split(upperDirectory, directoryName);
  // S_FALSE becomes S_OK: for "\\?\C:\a.txt" the parent is the root, which cannot be cut further.
  return FAILED(hr) ? hr : S_OK;
}

// Puts stem, dot and extension together again, so the result includes the extension. out is
// cleared first and stays empty if the split fails.
HRESULT QELSysPathImpl::getBaseName(const QELSysPath& path, VEKUnicodeString& out) {
  out = VEKUnicodeString();
  if (path.m_pImpl == nullptr) return E_FAIL;
  QELSysPath upper;
  VEKUnicodeString directory, stem, extension;
  const HRESULT hr = path.m_pImpl->split(upper, directory, stem, extension);
  if (SUCCEEDED(hr)) {
    VEKUnicodeString dot;
    dot.BuildFromWChar(u".", 1);
    out = stem + dot + extension;
  }
  return hr;
}
