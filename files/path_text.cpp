// The path-text functions on plain strings: the classifier, the name filter, and splitting and
// joining of path strings.
#include <veksys/environ.h>
#include <veksys/filefunctions.h>
#include <veksys/syserrors.h>

#include <cstdlib>
#include <string_view>

#include "files/path_internal.h"

using namespace vek::files;

namespace {

// Classifies, checks, splits and joins path strings by their characters alone, without asking the
// file system whether anything exists. Apart from the classifier, the functions pick the separator
// by one test: text holding "://" anywhere is cut or joined at '/', other text at '\' first. The
// name filter and the split both find the last component through SearchStart and LastOf, so the
// backslash that ends a logical prefix never counts as a cut. No call depends on an earlier one.
const HRESULT kNullArgument = QELConvertError(ERROR_INVALID_HANDLE, 7);

bool Contains(std::u16string_view text, std::u16string_view part) { return text.find(part) != text.npos; }

// Where the search for the last separator starts: after a logical name's prefix.
size_t SearchStart(std::u16string_view text) {
  return StartsWith(text.data(), text.size(), kLogicalPrefix) ? 3 : 0;
}

// The last occurrence of c at or after start, or npos.
size_t LastOf(std::u16string_view text, char16_t c, size_t start) {
  const size_t k = text.rfind(c);
  // The last match overall is enough: if it lies before start, there is none at or after start.
  return k != text.npos && k >= start ? k : text.npos;
}

}  // namespace

HRESULT QELSysGetPathType(const char16_t* text, int* type, size_t length) {
  if (text == nullptr || type == nullptr) return kNullArgument;
  // A length of 0 means the text is NUL-terminated and gets measured; any other length is used as
  // given.
  const size_t n = length != 0 ? length : UnitLength(text);
  const std::u16string_view t(text, n);
  // More than three units makes the fixed indexes below valid. "C:\" has exactly three, so it
  // skips the block and ends as 6.
  if (n > 3) {
    if (StartsWith(text, n, kLogicalPrefix)) return *type = 5, S_OK;
    if (n > 7 && StartsWith(text, n, kHttpPrefix)) return *type = 2, S_OK;
    if (n >= 9 && StartsWith(text, n, kHttpsPrefix)) return *type = 10, S_OK;
    if (text[1] == u':' && text[2] == u'\\' && IsLetter(text[0])) return *type = 4, S_OK;
    if (text[0] == u'\\' && text[1] == u'\\') return *type = 18, S_OK;
    if (n > 9 && t.starts_with(u"VEKDLN://")) return *type = 9, S_OK;
  }
  if (Contains(t, u"://")) return *type = 16, S_OK;
  // Empty text, a single unit and names with one leading backslash, such as "\dir", are left over
  // and give -1 with E_FAIL.
  if (n >= 2 && text[0] != u'\\') return *type = 6, S_OK;
  *type = -1;
  return E_FAIL;
}

HRESULT QELSysNameFilter(const char16_t* name, char** out, int strict) {
  if (name == nullptr) return kNullArgument;
  const std::u16string_view text(name, UnitLength(name));
  const size_t start = SearchStart(text);
  const size_t cut = LastOf(text, Contains(text, u"://") ? u'/' : u'\\', start);
  std::u16string_view examined = text.substr(cut != text.npos ? cut + 1 : start);
  // The '?' that opens a query would fail the strict check, so "a?b" is examined as "a".
  if (text.starts_with(kHttpPrefix) || text.starts_with(kHttpsPrefix)) examined = examined.substr(0, examined.find(u'?'));
  for (const char16_t c : examined) {
    if (c < 32 || c > 127) return STG_E_INVALIDNAME;
    if (strict != 0 && std::u16string_view(u"*?:|<>\"/\\").find(c) != std::u16string_view::npos)
      return STG_E_INVALIDNAME;
  }
  // A rejected name has already returned, leaving *out untouched. The conversion takes the whole
  // name, not just the examined component.
  if (out != nullptr) {
    // Sized by the code page's longest character per unit, so UTF-8 text never overruns it.
    *out = nullptr;
    if (text.empty()) {
      *out = static_cast<char*>(::operator new(1, std::nothrow));
      if (*out == nullptr) return STG_E_INSUFFICIENTMEMORY;
      **out = '\0';
    } else if (FAILED(VEKConvertUcsToStr(reinterpret_cast<const unsigned short*>(name), out, text.size()))) {
      return STG_E_INSUFFICIENTMEMORY;
    }
  }
  return S_OK;
}

HRESULT QELSysSplitPath(const VEKUnicodeString& path, VEKUnicodeString& directory, VEKUnicodeString& name) {
  if (&path == &directory && &directory == &name) return QELConvertError(ERROR_INVALID_PARAMETER, 7);
  // Both results come from the text on entry, as either output may be the path itself.
  const VEKUnicodeString entry = path;
  const std::u16string_view text = UnitsOf(entry);
  const size_t start = SearchStart(text);
  size_t cut = text.npos;
  // A backslash wins over a later slash: "a/b\c/d" splits into "a/b" and "c/d".
  if (!Contains(text, u"://")) cut = LastOf(text, u'\\', start);
  if (cut == text.npos) cut = LastOf(text, u'/', start);
  if (cut == text.npos) {
    directory = VEKUnicodeString();
    name = entry;
    return S_OK;
  }
  // The separator goes to neither half: "C:\dir\f.txt" is cut at 6, giving "C:\dir" and "f.txt".
  VEKUnicodeString head, tail;
  head.BuildFromWChar(text.data(), cut);
  tail.BuildFromWChar(text.data() + cut + 1, text.size() - cut - 1);
  directory = head;
  name = tail;
  return S_OK;
}

HRESULT QELSysMakePath(char16_t*& directory, const char16_t* name) {
  if (directory == nullptr) return E_INVALIDARG;
  const std::u16string_view text(directory, UnitLength(directory));
  const char16_t* separator = nullptr;
  if (text.empty())
    separator = u"\\";
  else if (Contains(text, u"://"))
    separator = text.back() == u'/' ? nullptr : u"/";
  else
    separator = text.back() == u'\\' ? nullptr : u"\\";
  // A null name is skipped, yet the separator is still added: "C:\a" becomes "C:\a\".
  for (const char16_t* piece : {separator, name}) {
    if (piece == nullptr) continue;
    char16_t* grown = QXwstrappend(directory, piece);
    if (grown == nullptr) return E_OUTOFMEMORY;
    // The old block is released only once its successor exists, so after a failed append directory
    // still points to valid text, perhaps with the separator already added. The caller's buffer
    // must therefore be one that free accepts.
    std::free(directory);
    directory = grown;
  }
  return S_OK;
}

HRESULT QELSysMakePath(VEKUnicodeString& directory, const VEKUnicodeString& name) {
  const std::u16string_view text = UnitsOf(directory);
  // Unlike the pointer form, which starts an empty directory with "\", this one refuses it.
  if (text.empty()) return E_INVALIDARG;
  // Chosen before directory is changed, because text views its units.
  const char16_t* separator = nullptr;
  if (Contains(text, u"://"))
    separator = text.back() == u'/' ? nullptr : u"/";
  else
    separator = text.back() == u'\\' ? nullptr : u"\\";
  if (separator != nullptr) {
    VEKUnicodeString piece;
    piece.BuildFromWChar(separator, 1);
    directory += piece;
  }
  if (!UnitsOf(name).empty()) directory += name;
  return S_OK;
}
