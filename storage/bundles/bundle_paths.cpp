// The bundle path functions: separator positions, parent and last component, folder and name,
// separator conversion and the extended-length prefixes, on texts and on byte buffers.
#include <veksys/bundlepaths.h>

#include <cstring>
#include <string_view>

#include "files/path_internal.h"

namespace {

using vek::files::IsSeparator;
using vek::files::UnitsOf;

// Index of the last separator among units, -1 without one.
int LastSeparatorIn(std::u16string_view units) {
  // k is tested before it is lowered, so the unsigned counter ends at 0 without wrapping and an
  // empty text gives -1. "a/b/c" gives 3.
  for (size_t k = units.size(); k-- > 0;)
    if (IsSeparator(units[k])) return static_cast<int>(k);
  return -1;
}

// Byte-wise search works on UTF-8, where the bytes of a multi-byte character are all 0x80 or above
// and cannot equal a separator.
bool IsSeparatorByte(char c) { return c == '\\' || c == '/'; }

bool BeginsWith(const char* buffer, uint32_t length, std::string_view prefix) {
  return length >= prefix.size() && std::memcmp(buffer, prefix.data(), prefix.size()) == 0;
}

// On a premature NUL the bytes before it have already been replaced, so a failure does not mean an
// unchanged buffer.
HRESULT ReplaceBytes(char* buffer, uint32_t length, char from, char to) {
  if (!buffer) return E_FAIL;
  for (uint32_t k = 0; k < length; ++k) {
    if (buffer[k] == '\0') return E_FAIL;  // a shorter text than the caller said: stop there
    if (buffer[k] == from) buffer[k] = to;
  }
  return S_OK;
}

}  // namespace

int GetLastSeparator(const VEKUnicodeString& text) { return LastSeparatorIn(UnitsOf(text)); }

// lastName receives the last component of the parent, not of the path: "C:\dir\file" gives the
// parent "C:\dir" and the name "dir". Without a separator the parent is emptied and the call
// fails.
HRESULT QELSysGetParentDirectory(const VEKUnicodeString& path, VEKUnicodeString& parent, VEKUnicodeString* lastName) {
  const std::u16string_view units = UnitsOf(path);
  const int i = LastSeparatorIn(units);
  if (i < 0) {
    parent = VEKUnicodeString();
    return E_FAIL;
  }
  // A separator at 2 is a drive root's ("C:\dir"): the parent keeps it.
  const int end = i == 2 ? 3 : i;
  // Both results taken before either output is written: an output may be the path itself.
  VEKUnicodeString p = path.SubString(0, end);
  // Searched in the parent part only. When no separator is found at index 1 or later, lastName
  // keeps its earlier value.
  const int j = LastSeparatorIn(units.substr(0, end));
  if (lastName && j >= 1) *lastName = path.SubString(j + 1, end - j - 1);
  parent = p;
  return S_OK;
}

HRESULT QELSysGetParentDirectory(const QELSysPath& path, QELSysPath& parent, VEKUnicodeString* lastName) {
  VEKUnicodeString text = path.ToString();
  // The prefix has to go first, because the drive root rule looks for a separator at index 2: in
  // "\\?\C:\dir" it stands at 6.
  RemoveUNCHeader(text);
  VEKUnicodeString parentText;
  const HRESULT found = QELSysGetParentDirectory(text, parentText, lastName);
  const HRESULT built = parent.Set(parentText);
  if (FAILED(found)) return found;
  return FAILED(built) ? built : S_OK;
}

// Splits at the last separator and takes the root out of the folder: "/srv/data/a.txt" with root
// "/srv" gives "data" and "a.txt". A path without a separator is all name, and folder is then left
// untouched.
HRESULT QELSysParsePath(const VEKUnicodeString& path, const VEKUnicodeString& root, VEKUnicodeString& folder,
                        VEKUnicodeString* name) {
  const int i = GetLastSeparator(path);
  if (i < 0) {
    if (name) *name = path;
    return S_OK;
  }
  VEKUnicodeString f = path.SubString(0, i);
  VEKUnicodeString n = path.SubString(i + 1, path.GetLengthInChar() - i - 1);
  // An empty root is not found: removing "" and then the folder's first unit cut a real folder.
  const int at = root.IsEmpty() ? -1 : f.SearchSubString(root, 0);
  if (at >= 0) {
    f.Remove(at, root.GetLengthInChar());
    if (!f.IsEmpty()) f.Remove(0, 1);  // the separator after the root
  }
  folder = f;
  if (name) *name = n;
  return S_OK;
}

// Works in place: folder and name point into the buffer, and a NUL is written at the cut and at
// b[length], so the buffer needs length + 1 writable bytes. "./data/a.txt" has its cut at 6 and a
// prefix of 2, giving "data" with 4 and "a.txt" with 5.
HRESULT QELSysParseRelativePath(char*& buffer, uint32_t length, char*& folder, uint32_t& folderLength, char*& name,
                                uint32_t& nameLength) {
  char* const b = buffer;
  if (!b) return E_FAIL;
  int64_t s = -1;
  for (uint32_t k = length; k-- > 0;) {
    if (IsSeparatorByte(b[k])) {
      s = k;
      break;
    }
  }
  const uint32_t p = length > 2 && b[0] == '.' && b[1] == '/' ? 2 : length > 1 && b[0] == '/' ? 1 : 0;
  if (s >= 0) b[s] = '\0';
  b[length] = '\0';
  folder = b + p;
  // For "/a" the cut lies before the end of the prefix, so the folder length is 0 although folder
  // then points at the name. Callers must go by the length.
  folderLength = s < int64_t{p} ? 0 : static_cast<uint32_t>(s - p);
  name = s < 0 ? b : b + s + 1;
  nameLength = s < 0 ? length : static_cast<uint32_t>(length - s - 1);
  return S_OK;
}

// Unlike the byte form this fails without a folder part, and it drops only a leading "./":
// "/data/a" keeps the folder "/data".
HRESULT QELSysParseRelativePath(const VEKUnicodeString& path, VEKUnicodeString& folder, VEKUnicodeString& name) {
  const std::u16string_view units = UnitsOf(path);
  const int s = LastSeparatorIn(units);
  if (s < 1) return E_FAIL;
  const int p = units.size() >= 2 && units[0] == u'.' && IsSeparator(units[1]) ? 2 : 0;
  VEKUnicodeString f = path.SubString(p, s - p);
  VEKUnicodeString n = path.SubString(s + 1, static_cast<int>(units.size()) - s - 1);
  folder = f;
  name = n;
  return S_OK;
}

HRESULT QELSysConvertFromBSlashToSlash(char*& buffer, uint32_t length) { return ReplaceBytes(buffer, length, '\\', '/'); }

HRESULT QELSysConvertFromSlashToBSlash(char*& buffer, uint32_t length) { return ReplaceBytes(buffer, length, '/', '\\'); }

HRESULT QELSysConvertFromBSlashToSlash(VEKUnicodeString& text) {
  text.ReplaceAll(VEKUnicodeString("\\"), VEKUnicodeString("/"));
  return S_OK;
}

HRESULT QELSysConvertFromSlashToBSlash(VEKUnicodeString& text) {
  text.ReplaceAll(VEKUnicodeString("/"), VEKUnicodeString("\\"));
  return S_OK;
}

// The longer prefix is tried first, since it begins with the shorter one: "\\?\UNC\server\share"
// must become "\\server\share", not "UNC\server\share".
HRESULT RemoveUNCHeader(VEKUnicodeString& text) {
  if (text.ReplaceSubString(VEKUnicodeString("\\\\?\\UNC"), VEKUnicodeString("\\")) < 0)
    text.ReplaceSubString(VEKUnicodeString("\\\\?\\"), VEKUnicodeString(""));
  const std::u16string_view units = UnitsOf(text);
  // The loop looks as far as units[4], so it needs five units.
  if (units.size() < 5) return S_OK;
  for (size_t k = 0; k <= 3; ++k) {
    if (units[k] == u':' && units[k + 1] == u'\\') {
      VEKUnicodeChar first = text[0];
      const int width = first.ConvertToUCChar32() > 0xFFFF ? 2 : 1;
      first.ToUpper();
      text.ReplaceSubString(0, width, VEKUnicodeString(first, 1));
      // Leaving at once is needed: units still views the text as it was before the replacement.
      break;
    }
  }
  return S_OK;
}

// Moves out past the prefix instead of shifting bytes, so buffer keeps its start while length
// counts from out. The drive letter is raised in the buffer itself, and only for a to z.
HRESULT RemoveUNCHeader(char*& buffer, uint32_t& length, char*& out) {
  if (!buffer) return E_FAIL;
  out = buffer;
  if (length >= 8 && BeginsWith(out, length, "\\\\?\\UNC")) {
    out += 6;
    *out = '\\';  // the "C": "\\server\share" remains
    length -= 6;
  } else if (length >= 5 && BeginsWith(out, length, "\\\\?\\")) {
    out += 4;
    length -= 4;
  }
  if (length >= 3 && out[1] == ':' && out[2] == '\\' && out[0] >= 'a' && out[0] <= 'z') out[0] -= 'a' - 'A';
  return S_OK;
}
