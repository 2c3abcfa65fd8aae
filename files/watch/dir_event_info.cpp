// The directory change records and the content typing of changed files.
#include <veksys/direvent.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <veksys/path.h>
#include <veksys/ucalgorithm.h>
#include <veksys/unicodestring.h>

#include "platform/fs/path_text.h"

namespace {

// Holds the data of one directory change: a directory, an origin and a target, each with text that
// the object owns as a malloc copy. Setters replace such a copy and free the old one, and UTF-8
// input is checked and converted on the way in. A file's name is not stored apart but points into
// its relative path. Whole paths are joined on request in one buffer per record, which origin and
// target share. A separate function tells a file's type from its first bytes.
size_t Length16(const char16_t* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// Copies n units and adds the terminator, so s needs none of its own. With n of 0, s is not read
// at all.
char16_t* Duplicate16(const char16_t* s, size_t n) {
  auto* copy = static_cast<char16_t*>(std::malloc((n + 1) * sizeof(char16_t)));
  if (copy == nullptr) return nullptr;
  if (n != 0) std::memcpy(copy, s, n * sizeof(char16_t));
  copy[n] = 0;
  return copy;
}

char16_t* Duplicate16(const char16_t* s) { return s == nullptr ? nullptr : Duplicate16(s, Length16(s)); }

// Null for null or invalid UTF-8.
char16_t* FromUtf8(const char* utf8) {
  if (utf8 == nullptr) return nullptr;
  const char* p = utf8;
  // The check gets its own pointer p, so the conversion below starts from the first byte in any
  // case.
  if (QELSysUCAlgorithm::IsUTF8(p, static_cast<size_t>(-1)) != 0) return nullptr;
  std::u16string text = vek::platform::PathUtf8ToUtf16(utf8);
  return Duplicate16(text.data(), text.size());
}

}  // namespace

// ---- QELSysDirEventInfoFile ------------------------------------------------------------------

QELSysDirEventInfoFile::QELSysDirEventInfoFile(const QELSysDirEventInfoFile& other) { *this = other; }

QELSysDirEventInfoFile& QELSysDirEventInfoFile::operator=(const QELSysDirEventInfoFile& other) {
  if (this == &other) return *this;
  m_type = other.m_type;
  SetTimes(other);
  m_size = other.m_size;
  m_inode = other.m_inode;
  // A null source path gives an empty, non-null copy.
  const char16_t* source = other.m_relativePath != nullptr ? other.m_relativePath : u"";
  // The copy is made before AdoptPath frees the old path.
  AdoptPath(Duplicate16(source));
  return *this;
}

QELSysDirEventInfoFile::~QELSysDirEventInfoFile() { std::free(m_relativePath); }

// Takes ownership of a malloc block, or of null. m_name points into that block, just after the
// last separator of either kind, and so must never be freed by itself: "a/b.txt" gives "b.txt",
// "b.txt" gives the whole text, and "a/" gives an empty name.
void QELSysDirEventInfoFile::AdoptPath(char16_t* path) {
  std::free(m_relativePath);
  m_relativePath = path;
  m_name = path;
  if (path == nullptr) return;
  for (const char16_t* p = path; *p != 0; ++p) {
    if (*p == u'\\' || *p == u'/') m_name = p + 1;
  }
}

// A null pointer skips that time, so a caller can ask for just the ones it needs.
void QELSysDirEventInfoFile::GetTimes(int64_t* modification, int64_t* access, int64_t* creation) const {
  if (modification != nullptr) *modification = m_modificationTime;
  if (access != nullptr) *access = m_accessTime;
  if (creation != nullptr) *creation = m_creationTime;
}

void QELSysDirEventInfoFile::SetTimes(const int64_t* modification, const int64_t* access,
                                      const int64_t* creation) {
  if (modification != nullptr) m_modificationTime = *modification;
  if (access != nullptr) m_accessTime = *access;
  if (creation != nullptr) m_creationTime = *creation;
}

void QELSysDirEventInfoFile::SetTimes(const QELSysDirEventInfoFile& other) {
  m_creationTime = other.m_creationTime;
  m_modificationTime = other.m_modificationTime;
  m_accessTime = other.m_accessTime;
}

// The argument is copied before the old path is freed, so it may point into the current path. Null
// input or a failed allocation leaves both path and name null.
void QELSysDirEventInfoFile::SetRelativePath(const char16_t* path) { AdoptPath(Duplicate16(path)); }

void QELSysDirEventInfoFile::SetRelativePath(const char* utf8) { AdoptPath(FromUtf8(utf8)); }

// ---- QELSysDirEventInfo ----------------------------------------------------------------------

QELSysDirEventInfo::QELSysDirEventInfo(const char* directoryUtf8) : m_directory(FromUtf8(directoryUtf8)) {}

// Assignment frees the old strings first, so this relies on the members starting with the initial
// values of their declaration.
QELSysDirEventInfo::QELSysDirEventInfo(const QELSysDirEventInfo& other) { *this = other; }

// The whole-path buffer is not copied; each record grows its own when a whole path is asked for.
QELSysDirEventInfo& QELSysDirEventInfo::operator=(const QELSysDirEventInfo& other) {
  if (this == &other) return *this;
  m_type = other.m_type;
  SetDirectoryPath(other.m_directory);
  m_origin = other.m_origin;
  m_target = other.m_target;
  return *this;
}

QELSysDirEventInfo::~QELSysDirEventInfo() {
  std::free(m_directory);
  std::free(m_wholePath);
}

// Clears the type and the directory only. With no directory, the whole-path getters return null
// until one is set again.
void QELSysDirEventInfo::Reset() {
  m_type = QELSysDirEventNone;
  std::free(m_directory);
  m_directory = nullptr;
}

void QELSysDirEventInfo::SetDirectoryPath(const char16_t* path) {
  // Copying first lets path be the current m_directory itself.
  char16_t* copy = Duplicate16(path);
  std::free(m_directory);
  m_directory = copy;
}

void QELSysDirEventInfo::SetDirectoryPath(const char* utf8) {
  char16_t* copy = FromUtf8(utf8);
  std::free(m_directory);
  m_directory = copy;
}

void QELSysDirEventInfo::SetDirectoryPath(const VEKUnicodeString& path) {
  std::u16string units(path.ConvertToWChar(nullptr), u'\0');
  path.ConvertToWChar(units.data());
  SetDirectoryPath(units.c_str());
}

void QELSysDirEventInfo::SetDirectoryPath(const QELSysPath& path) {
  // The old directory goes before the conversion, so a failure leaves null and not a stale path.
  std::free(m_directory);
  m_directory = nullptr;
  HRESULT result = 0;
  VEKUnicodeString text = path.ToString(&result);
  if (result < 0) return;
  SetDirectoryPath(text);
}

// Joins the two texts without adding a separator, so the directory has to end with one: "C:/w/"
// and "a.txt" give "C:/w/a.txt". The result belongs to the record and lasts until the next call
// for origin or target, which overwrites it. A null relative path gives the directory alone.
const char16_t* QELSysDirEventInfo::WholePath(const char16_t* relative) {
  if (m_directory == nullptr) return nullptr;
  size_t directoryLength = Length16(m_directory);
  size_t relativeLength = relative != nullptr ? Length16(relative) : 0;
  // For "C:/w/" and "a.txt" this is 5 + 5 + 2 = 12 units, which covers the terminator.
  size_t needed = directoryLength + relativeLength + 2;
  if (m_wholeCapacity < needed) {
    // The result goes to a separate pointer because a failed realloc leaves the old block
    // allocated, and m_wholePath must still own it.
    auto* grown = static_cast<char16_t*>(std::realloc(m_wholePath, needed * sizeof(char16_t)));
    if (grown == nullptr) return nullptr;
    m_wholePath = grown;
    m_wholeCapacity = needed;
  }
  std::memcpy(m_wholePath, m_directory, directoryLength * sizeof(char16_t));
  if (relativeLength != 0) std::memcpy(m_wholePath + directoryLength, relative, relativeLength * sizeof(char16_t));
  m_wholePath[directoryLength + relativeLength] = 0;
  return m_wholePath;
}

const char16_t* QELSysDirEventInfo::GetWholePathOrigin() { return WholePath(m_origin.GetRelativePath()); }

const char16_t* QELSysDirEventInfo::GetWholePathTarget() { return WholePath(m_target.GetRelativePath()); }

// ---- content typing --------------------------------------------------------------------------

namespace vek {

QELSysDirEventFileType_t ClassifyDirEventContent(const unsigned char* b, size_t n) {
  // This bound also lets the tests below read their leading bytes, at most 8, without further
  // length checks.
  if (b == nullptr || n < 32) return QELSysDirEventFileUnknown;
  auto starts = [&](const void* sign, size_t k) { return std::memcmp(b, sign, k) == 0; };
  if ((starts("U9_CFV", 6) && b[6] >= '1' && b[6] <= '4' && b[7] == 0)) return QELSysDirEventFileOwnDocument;
  if (starts("AVI ", 4)) return QELSysDirEventFileAvi;
  if (starts("BM", 2)) return QELSysDirEventFileBitmap;
  if (starts("MZ", 2)) return QELSysDirEventFileExecutable;
  if (starts("\xFF\xD8\xFF", 3)) return QELSysDirEventFileJpeg;
  if (starts("%PDF", 4)) return QELSysDirEventFilePdf;
  if (starts("\x89PNG", 4)) return QELSysDirEventFilePng;
  // Must come before the plain zip test, whose 4 bytes also begin this signature. The length is
  // given because the signature contains zero bytes.
  if (starts("PK\x03\x04\x14\x00\x06\x00", 8)) return QELSysDirEventFileOfficeXml;
  if (starts("{\\rtf1", 6)) return QELSysDirEventFileRtf;
  if (starts("\xEF\xBB\xBF", 3)) return QELSysDirEventFileUtf8Bom;
  if (starts("PK\x03\x04", 4)) return QELSysDirEventFileZip;
  return QELSysDirEventFileUnknown;
}

}  // namespace vek
