// The path value QELSysPath and the object behind it, QELSysPathImpl: a path held as UTF-16 text in
// its Windows form, classified, validated, canonicalised ("\\?\C:\dir\f", "\\?\UNC\srv\share\x")
// and edited as text, the cached file record of the file it names, the file operations on it and
// the standard directories.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <veksys/directoryiterator.h>
#include <veksys/export.h>
#include <veksys/filefunctions.h>
#include <veksys/tsunicodestring.h>
#include <veksys/unicodestring.h>
#include <veksys/wintypes.h>

// The low 8 bits of a path's type mask.
enum QELSysPathType {
  QELSysPathTypeUnclassified = 1,
  QELSysPathTypeRelative = 4,
  QELSysPathTypeDrive = 10,
  QELSysPathTypeUNC = 18,
  QELSysPathTypeHttp = 32,
  QELSysPathTypeHttps = 64,
  QELSysPathTypeLogical = 128,
};

// Type mask bits of QELSysPathImpl::getTypeMask.
enum QELSysPathTypeBits : uint32_t {
  QELSysPathBitUnclassified = 1,
  QELSysPathBitAbsolute = 2,
  QELSysPathBitRelative = 4,
  QELSysPathBitDrive = 8,
  QELSysPathBitUNC = 16,
  QELSysPathBitHttp = 32,
  QELSysPathBitHttps = 64,
  QELSysPathBitLogical = 128,
  QELSysPathBitCanonical = 0x100,
};

class QELSysPath;

namespace vek {

// A shared pointer read and replaced atomically: a reader gets the whole value or none. A small
// spin lock stands in for std::atomic<std::shared_ptr>, whose load in libstdc++ 12 releases its
// lock with relaxed order (a race under the memory model, reported by ThreadSanitizer).
template <class T>
class AtomicSharedPtr {
 public:
  AtomicSharedPtr() = default;
  AtomicSharedPtr(std::shared_ptr<T> value) : m_value(std::move(value)) {}
  AtomicSharedPtr(const AtomicSharedPtr&) = delete;
  AtomicSharedPtr& operator=(const AtomicSharedPtr&) = delete;

  std::shared_ptr<T> load(std::memory_order = std::memory_order_seq_cst) const {
    Lock();
    std::shared_ptr<T> copy = m_value;
    Unlock();
    return copy;
  }
  void store(std::shared_ptr<T> value, std::memory_order = std::memory_order_seq_cst) {
    Lock();
    m_value.swap(value);
    Unlock();
    // The old value is released outside the lock: its destructor may run arbitrary code.
  }

 private:
  void Lock() const {
    while (m_busy.exchange(true, std::memory_order_acquire))
      while (m_busy.load(std::memory_order_relaxed)) std::this_thread::yield();
  }
  void Unlock() const { m_busy.store(false, std::memory_order_release); }

  mutable std::atomic<bool> m_busy{false};
  std::shared_ptr<T> m_value;
};

}  // namespace vek

// What one file query found about a path: the C runtime's record and the platform's attribute
// record (all zero for a URL, whose outside query fills the stat data only). Immutable once made;
// shared by the path objects that cached it.
struct QELSysPathFileInfo64 {
  _stat64 statData;
  WIN32_FILE_ATTRIBUTE_DATA attributeData;
};

// One path as UTF-16 text. A successful build leaves a local absolute path canonical (the
// extended-length prefix, '\' only, separators collapsed, dot components resolved below 260
// units), a relative path or logical name with '\' only, a URL as given less one trailing
// separator; a failed build leaves mask 1. Not synchronised: one thread at a time per object.
class VEK_API QELSysPathImpl {
 public:
  QELSysPathImpl();
  QELSysPathImpl(const QELSysPathImpl& other);
  QELSysPathImpl& operator=(const QELSysPathImpl& other);
  virtual ~QELSysPathImpl();

  // Builds from NUL-terminated UTF-16 text: S_OK; E_FAIL for null or empty text, a bare root
  // prefix, more than 32,767 units (URLs: 65,535), a component over 255 units in a text over 255,
  // a forbidden unit or text of no class; the canonicaliser's code when its result exceeds 260.
  HRESULT BuildFromWCHAR(const char16_t* text);
  // As BuildFromWCHAR from UTF-8; E_FAIL for null text, E_INVALIDARG for "" or invalid UTF-8.
  // Every failure writes "BuildFromUTF8 Failed : Path is ..." to the "QELSysPath" channel.
  HRESULT BuildFromUTF8(const char* text);
  // As BuildFromWCHAR from the string's UTF-16 form; E_FAIL for an empty or moved-from string.
  HRESULT BuildFromString(const VEKUnicodeString& text);

  // Texts compare without regard to case (ASCII always, other letters by the current C locale);
  // two paths without text are equal. A text operand is built into a path first: a failed UTF-8
  // or UTF-16 build compares unequal, a VEKUnicodeString build compares whatever it gave.
  bool operator==(const QELSysPathImpl& other) const;
  bool operator==(const VEKUnicodeString& text) const;
  bool operator==(const char* utf8) const;
  bool operator==(const char16_t* text) const;
  bool operator!=(const QELSysPathImpl& other) const { return !(*this == other); }
  bool operator!=(const VEKUnicodeString& text) const { return !(*this == text); }
  bool operator!=(const char* utf8) const { return !(*this == utf8); }
  bool operator!=(const char16_t* text) const { return !(*this == text); }

  // The text, prefix included: S_OK, or E_FAIL when the path has no text (out unchanged).
  HRESULT getAsString(VEKUnicodeString& out) const;
  // The text without "\\?\" ("\\?\UNC\srv\s" gives "\\srv\s"); empty without text.
  static VEKUnicodeString ToString_NoExtendedLengthPrefix(const QELSysPath& path);

  uint32_t getTypeMask() const { return m_typeMask; }
  QELSysPathType GetTypeFromMask() const { return static_cast<QELSysPathType>(m_typeMask & 0xFF); }
  bool IsValid() const { return (m_typeMask & QELSysPathBitUnclassified) == 0; }
  bool IsUrl() const { return (m_typeMask & (QELSysPathBitHttp | QELSysPathBitHttps)) != 0; }
  bool isAbsolute() const { return (m_typeMask & QELSysPathBitAbsolute) != 0; }
  bool isRelative() const { return (m_typeMask & QELSysPathBitRelative) != 0; }
  // Marks the path invalid (mask 1); the text stays.
  void SetInvalid() { m_typeMask = QELSysPathBitUnclassified; }
  // The length of the text in UTF-16 units and the text itself (null without one).
  unsigned short getLength() const { return m_length; }
  const char16_t* getText() const { return m_text; }

  // Writes "<label> : Path is <text>" as an information line of the "QELSysPath" channel, when
  // that channel was configured at the first call in the process. Always S_OK.
  HRESULT printInTrace(const char* label, int) const;

  // Joins one relative component (separator added, '/' for URLs), then canonicalises again: S_OK;
  // E_FAIL without text, for a component holding 0-31 or "*:<>?| or an invalid path; "." changes
  // nothing; a joined text past 65,535 units fails unchanged. UTF-8: E_INVALIDARG for null or
  // invalid text.
  HRESULT append(const char16_t* component);
  HRESULT append(const char* utf8);
  HRESULT append(const VEKUnicodeString& component);
  // The other path's canonical text as a component (only relative paths pass); E_FAIL when it
  // has no implementation object.
  HRESULT append(const QELSysPath& component);

  // Appends ".ext" (UTF-16 and UTF-8 forms add the '.' when missing; the VEKUnicodeString form
  // appends as given). E_FAIL without text, for a null or empty extension, a path ending in a
  // separator or a result past 65,535 units; E_INVALIDARG for invalid UTF-8. Not re-validated.
  HRESULT addExtension(const char16_t* extension);
  HRESULT addExtension(const char* utf8);
  HRESULT addExtension(const VEKUnicodeString& extension);
  // The units after the last '.' of the last component; E_FAIL when there is none.
  HRESULT getExtension(VEKUnicodeString& out) const;
  // Removes the last extension (the path is rebuilt); E_FAIL without one (.profile has none).
  HRESULT removeExtension();
  // Removes the given extension (case-sensitive, '.' optional); E_FAIL when the name lacks it.
  HRESULT removeExtension(const VEKUnicodeString& extension);

  // Cuts at the last separator: S_OK with the parent and the last component; S_FALSE for a
  // single component (parent untouched here; the QELSysPath form leaves it without text);
  // E_FAIL for an invalid path.
  HRESULT split(QELSysPathImpl& parent, VEKUnicodeString& name) const;
  HRESULT split(QELSysPath& parent, VEKUnicodeString& name) const;
  // \\?\C:\a\b\f.tar.gz: upper \\?\C:\a, directory b, stem f.tar, extension gz.
  HRESULT split(QELSysPath& upperDirectory, VEKUnicodeString& directoryName, VEKUnicodeString& stem,
                VEKUnicodeString& extension) const;
  // out = stem + "." + extension of path's last component; out is empty on failure.
  static HRESULT getBaseName(const QELSysPath& path, VEKUnicodeString& out);

  // The file record: the cached one unless refresh is set or there is none, else a new query
  // (cached unless the path is a URL; URLs go to the outside library every time). A failed query
  // keeps the older record and returns E_FAIL without text, 0x80070035 for a server that once
  // answered ERROR_BAD_NETPATH (without asking it again), E_NOTIMPL or the library's code for a
  // logical name that cannot be translated, 0x8007045A for a URL without the outside library,
  // QELConvertError (error, 7) for a failed file-system query. out is unchanged on failure.
  HRESULT FileInfoGet(std::shared_ptr<const QELSysPathFileInfo64>& out, bool refresh) const;
  // The real path of a logical name (cached, shared with copies): true with out set; false (out
  // unchanged) for other paths, a failed or empty translation, or without the outside library.
  bool getTranslatedPath(VEKUnicodeString& out) const;

  // Answers from the file record (refresh: a fresh query); false without text or on any failure.
  bool exists(int refresh) const;
  bool isFile(int refresh) const;
  bool isDirectory(int refresh) const;
  // Probes: a directory or read-only file reads; other files are opened for reading. A directory
  // is writable when a new temporary file can be created in it (created exclusively, gone at
  // close); a read-only file is not, other files are opened for writing. URLs: canRead asks for a
  // fresh record, canWrite is false. A logical name is probed through its real path.
  bool canRead(int refresh) const;
  bool canWrite(int refresh) const;

  // Seconds since 1970 from the cached record: S_OK; E_FAIL without text or record; 0x80070035 on
  // a server listed unreachable (outputs untouched).
  HRESULT getTimes(__int64& modificationTime, __int64& accessTime) const;
  // _wutime64 and _wchmod (CRT_S_IWRITE 0x80: writable) on the text; the cached record is kept.
  // S_OK; E_FAIL without text; 0x80070035 on a listed server; QELConvertError (error, 7).
  HRESULT setTimes(__int64 modificationTime, __int64 accessTime);
  HRESULT chmod(long mode);
  // MoveFile to destination, never replacing (0x800700B7 when it exists); only drive, UNC and
  // relative paths move (E_FAIL otherwise, nothing touched). Caches are kept.
  HRESULT move(const QELSysPath& destination);
  // Deletes the file: E_FAIL when the cached record is not a file; QELConvertError (error, 7).
  HRESULT removeFile();
  // Removes the directory after its files and, with recursive 1, its subdirectories. A symbolic
  // link is removed as a link, never followed. The first failure ends the walk and is returned
  // (without recursion a subdirectory makes the final removal fail); E_FAIL for no directory.
  HRESULT removeDirectory(int recursive);
  // Creates the directory with its missing ancestors: S_OK (also when it exists as a directory);
  // 0x800700B7 when a file has the name; QELConvertError (error, 7).
  HRESULT createDirectory();

  // The temporary directory (no trailing ''): QELSysPath::Set's result, or the Win32 error.
  static HRESULT getTempDirectory(QELSysPath& out);
  // A new temporary file name (none created) in directory (null: the temporary directory):
  // up to three units of prefix, four random hexadecimal digits, ".TMP". QELConvertError (error,
  // 7) when out has no implementation object or the name passes 259 units.
  static HRESULT getTempFilePath(QELSysPath& out, const VEKUnicodeString* prefix, const QELSysPath* directory);
  // The user's home directory; E_FAIL when it cannot be found.
  static HRESULT getHomeDirectory(QELSysPath& out);

  // Points it at this directory and lists from the first entry (no pattern, default options):
  // the restart's result (S_FALSE for an empty directory).
  HRESULT getDirectoryIteratorBegin(QELSysDirectoryIterator& it) const;
  HRESULT getDirectoryIteratorBegin(QELSysDirectoryIterator& it, const VEKUnicodeString& pattern,
                                    const QELSysFNMatchOptions& options) const;
  // The past-the-end iterator of this directory.
  QELSysDirectoryIterator getDirectoryIteratorEnd() const;

  // The directory a listing opens for directory's text: the path as built; a logical or
  // "VEKDLN://" name rebuilt from its real path (E_INVALIDARG when that fails, as for a text the
  // classifier refuses); E_NOTIMPL for a URL.
  HRESULT ResolveFinderPath(const VEKUnicodeString& directory);
  short getPrefixLength() const { return m_prefixLength; }

 private:
  // One uncached file query of the path's text (the real path for a logical name).
  HRESULT stat(std::shared_ptr<const QELSysPathFileInfo64>& out) const;
  // The cached translation of a logical name, else the outside library's: E_UNEXPECTED for
  // another path or one without text, E_NOTIMPL without the library, else its HRESULT (S_OK
  // with out empty when it found no real path).
  HRESULT TranslateDLName(std::shared_ptr<const std::u16string>& out) const;
  // Forgets the file record and keeps the translation (after the file was changed or removed).
  void DropCachedFileInfo() const;
  // True for a UNC path whose server is listed unreachable.
  bool OnUnreachableServer() const;
  // The name a probe opens: the real path of a logical name, else the text; false without one.
  bool ProbeName(std::u16string& out) const;

  void Reset();
  // Takes n units of text (a copy); false without memory.
  bool TakeCopy(const char16_t* text, size_t n);
  HRESULT BuildFromCopy();
  HRESULT _BuildFromString(const char16_t* text, size_t count);
  HRESULT InitPathType(size_t n);
  HRESULT _CheckPath(size_t n) const;
  static HRESULT CheckPath(const char16_t* text, size_t n, int isUrl);
  static HRESULT CheckForbiddenCharacters(const char16_t* text, size_t n, int isUrl);
  void RemoveTrailingSeparator();
  // capacity: units the text buffer holds (0: length + 1), so the result may stay in place.
  HRESULT CleanAndCanonicalize(size_t capacity = 0);
  void checkCleanedAndCanonicalized() const;
  // Appends n units; false (nothing changed) when the sum passes 65,535 or memory runs out.
  bool STR_APPEND(const char16_t* tail, size_t n);
  HRESULT AppendUnits(const char16_t* component, size_t n);
  HRESULT AddExtensionUnits(const char16_t* extension, size_t n, bool addDot);
  void DropCachedValues();
  bool EqualsText(const QELSysPathImpl& other) const;

  char16_t* m_text;
  // The real path of a logical name and the last file query's record, shared by copies; filled
  // by the file-information layer and dropped by every edit.
  mutable vek::AtomicSharedPtr<const std::u16string> m_translatedPath;
  mutable vek::AtomicSharedPtr<const QELSysPathFileInfo64> m_fileInfo;
  uint32_t m_typeMask;
  uint16_t m_length;
  int16_t m_prefixLength;
};

// The path value: one owned QELSysPathImpl, or none after a move (then it behaves as a path
// without text). Chained operations take an optional result: one that already holds a failure
// makes them do nothing; otherwise it receives their HRESULT.
class VEK_API QELSysPath {
 public:
  QELSysPath();
  // Built with BuildFromString; a failed build leaves an invalid path.
  QELSysPath(const VEKUnicodeString& text);
  QELSysPath(const QELSysPath& other);
  QELSysPath(QELSysPath&& other) noexcept;
  virtual ~QELSysPath();
  // From a path without implementation object: this one becomes invalid, its text kept.
  QELSysPath& operator=(const QELSysPath& other);
  QELSysPath& operator=(QELSysPath&& other) noexcept;  // exchanges the implementations

  bool operator==(const QELSysPath& other) const;
  bool operator==(const VEKUnicodeString& text) const;
  bool operator==(const char* utf8) const;
  bool operator==(const char16_t* text) const;
  bool operator!=(const QELSysPath& other) const { return !(*this == other); }
  bool operator!=(const VEKUnicodeString& text) const { return !(*this == text); }
  bool operator!=(const char* utf8) const { return !(*this == utf8); }
  bool operator!=(const char16_t* text) const { return !(*this == text); }

  // The builds of QELSysPathImpl; E_POINTER without implementation object.
  HRESULT Set(const VEKUnicodeString& text);
  HRESULT Set(const VEKSysTSUnicodeString& text);
  HRESULT Set(const char* utf8);
  HRESULT Set(const char16_t* text);
  HRESULT BuildFromTSString(const VEKSysTSUnicodeString& text) { return Set(text); }
  HRESULT BuildFromUTF8(const char* utf8) { return Set(utf8); }
  HRESULT BuildFromWCHAR(const char16_t* text) { return Set(text); }

  // QELSysPathImpl::append; E_FAIL without implementation object.
  HRESULT Append(const QELSysPath& component);
  HRESULT Append(const VEKUnicodeString& component);
  HRESULT Append(const char* utf8);
  HRESULT Append(const char16_t* component);
  HRESULT append(const QELSysPath& component) { return Append(component); }
  HRESULT append(const VEKUnicodeString& component) { return Append(component); }
  HRESULT append(const char* utf8) { return Append(utf8); }
  HRESULT append(const char16_t* component) { return Append(component); }
  HRESULT append(const VEKSysTSUnicodeString& component);
  QELSysPath& Add(const QELSysPath& component, HRESULT* result = nullptr);
  QELSysPath& Add(const VEKUnicodeString& component, HRESULT* result = nullptr);

  // QELSysPathImpl::addExtension; the VEKSysTSUnicodeString form adds no '.'.
  HRESULT AddExtension(const VEKUnicodeString& extension);
  HRESULT AddExtension(const char* utf8);
  HRESULT AddExtension(const char16_t* extension);
  HRESULT addExtension(const char* utf8) { return AddExtension(utf8); }
  HRESULT addExtension(const char16_t* extension) { return AddExtension(extension); }
  HRESULT addExtension(const VEKSysTSUnicodeString& extension);
  QELSysPath& RemExtension(HRESULT* result = nullptr);
  HRESULT RemExtension(const VEKUnicodeString& extension);
  HRESULT removeExtension(const VEKSysTSUnicodeString& extension);
  HRESULT GetExtension(VEKUnicodeString& out) const;
  // out receives the result even after a failure (empty then).
  HRESULT getExtension(VEKSysTSUnicodeString& out) const;

  HRESULT GetAsString(VEKUnicodeString& out) const;
  // out is always replaced, empty after a failure.
  HRESULT getAsString(VEKSysTSUnicodeString& out) const;
  // The text; empty when skipped or failed.
  VEKUnicodeString ToString(HRESULT* result = nullptr) const;

  bool IsValid() const;
  bool IsAbsolute() const;
  bool IsRelative() const;
  bool isAbsolute() const { return IsAbsolute(); }
  bool isRelative() const { return IsRelative(); }
  // 0 without implementation object.
  uint32_t GetTypeMask() const;
  // QELSysPathTypeUnclassified without implementation object.
  QELSysPathType getType() const;

  // The file operations of QELSysPathImpl; a path without implementation object has no text.
  bool Exists(int refresh = 0) const;
  bool IsFile(int refresh = 0) const;
  bool IsDirectory(int refresh = 0) const;
  bool CanRead(int refresh = 0) const;
  bool CanWrite(int refresh = 0) const;
  bool exists(int refresh = 0) const { return Exists(refresh); }
  bool isFile(int refresh = 0) const { return IsFile(refresh); }
  bool isDirectory(int refresh = 0) const { return IsDirectory(refresh); }
  bool canRead(int refresh = 0) const { return CanRead(refresh); }
  bool canWrite(int refresh = 0) const { return CanWrite(refresh); }
  HRESULT GetTimes(__int64& modificationTime, __int64& accessTime) const;
  HRESULT SetTimes(__int64 modificationTime, __int64 accessTime);
  HRESULT Chmod(long mode);
  HRESULT Move(const QELSysPath& destination);
  HRESULT MakeDir();
  HRESULT getTimes(__int64& modificationTime, __int64& accessTime) const { return GetTimes(modificationTime, accessTime); }
  HRESULT setTimes(__int64 modificationTime, __int64 accessTime) { return SetTimes(modificationTime, accessTime); }
  HRESULT chmod(long mode) { return Chmod(mode); }
  HRESULT move(const QELSysPath& destination) { return Move(destination); }
  HRESULT createDirectory() { return MakeDir(); }
  // removeFile of a file, else removeDirectory (recursive) of a directory (cached records), else
  // E_FAIL. removeFile and removeDirectory both remove whichever kind the path names.
  HRESULT Remove(int recursive = 0);
  HRESULT removeFile() { return Remove(0); }
  HRESULT removeDirectory(int recursive = 0) { return Remove(recursive); }
  // The file record's stat data: FileInfoGet's result, out written on success.
  HRESULT Stat(_stat64& out, int refresh = 0) const;
  HRESULT stat(_stat64& out, int refresh = 0) const { return Stat(out, refresh); }

  // Iterators over the directory's entries; they must not outlive this path. Begin returns a
  // default iterator when skipped.
  QELSysDirectoryIterator Begin(HRESULT* result = nullptr) const;
  QELSysDirectoryIterator Begin(const VEKUnicodeString& pattern, const QELSysFNMatchOptions& options,
                                HRESULT* result = nullptr) const;
  QELSysDirectoryIterator begin() const { return Begin(); }
  QELSysDirectoryIterator End() const;
  QELSysDirectoryIterator end() const { return End(); }
  HRESULT GetDirectoryIterator(QELSysDirectoryIterator& out) const;
  HRESULT getDirectoryIterator(QELSysDirectoryIterator& out) const { return GetDirectoryIterator(out); }

  // A temporary file name in directory (null: the temporary directory), reserved by creating it
  // as QELSysGetTempFileName does; QELConvertError (last error, 7) when it cannot be.
  static HRESULT GetTempFilePath(QELSysPath& out, const VEKUnicodeString* prefix, const QELSysPath* directory);
  static HRESULT getTempFilePath(QELSysPath& out, const VEKSysTSUnicodeString* prefix, const QELSysPath* directory);
  static HRESULT getTempDirectory(QELSysPath& out) { return QELSysPathImpl::getTempDirectory(out); }
  static HRESULT getHomeDirectory(QELSysPath& out) { return QELSysPathImpl::getHomeDirectory(out); }

  HRESULT PrintInTrace(const char* label, int level) const;
  HRESULT printInTrace(const char* label, int level) const { return PrintInTrace(label, level); }

  // QELSysPathImpl::split with the strings moved out.
  HRESULT split(QELSysPath& parent, VEKSysTSUnicodeString& name) const;
  HRESULT split(QELSysPath& upperDirectory, VEKSysTSUnicodeString& directoryName, VEKSysTSUnicodeString& stem,
                VEKSysTSUnicodeString& extension) const;
  // The last component as a relative path (a single component: a copy of this path).
  QELSysPath GetName(HRESULT* result = nullptr) const;
  // The parent; S_FALSE and a path without text for a single component.
  QELSysPath GetParent(HRESULT* result = nullptr) const;

 private:
  friend class QELSysPathImpl;
  friend struct vek::files::DirectoryEntryAccess;
  QELSysPathImpl* m_pImpl;
};

VEK_API bool operator==(const char* utf8, const QELSysPath& path);
VEK_API bool operator==(const char16_t* text, const QELSysPath& path);

// QELSysPathImpl::getBaseName.
VEK_API HRESULT QELSysPathBaseName(const QELSysPath& path, VEKUnicodeString& out);

// The standard directories, computed on first use and kept for the process (do not free); null,
// with nothing kept, when a source is missing. Temporary: GetTempPath without trailing '\';
// home: USERPROFILE, else HOME, else the password database; install: the first entry of
// VEKInstallPath; documents and desktop: the user's XDG folders (created when missing). Texts
// are in Windows form. Thread-safe.
VEK_API const char16_t* QELSysPathImplGetTemporaryDirectoryPathW();
VEK_API const char* QELSysPathImplGetTemporaryDirectoryPathA();
VEK_API const char* QELSysPathImplGetHomeDirectoryPathUTF8();
VEK_API const char* QELSysPathImplGetInstallDirectoryPathUTF8();
VEK_API const char* QELSysPathImplGetDocumentDirectoryPathUTF8();
VEK_API const char* QELSysPathImplGetDesktopDirectoryPathUTF8();

// The desktop and documents folders built into out: BuildFromUTF8's result; E_POINTER when out
// has no implementation object. Home and temporary: getHomeDirectory and getTempDirectory.
VEK_API HRESULT QELSysPathDesktop(QELSysPath& out);
VEK_API HRESULT QELSysPathDocument(QELSysPath& out);
VEK_API HRESULT QELSysPathHome(QELSysPath& out);
VEK_API HRESULT QELSysPathTemporary(QELSysPath& out);

// The first entry of list (';'-separated; null: VEKInstallPath) under which relativePath names a
// file or directory: true with out its text without "\\?\"; false with out unchanged.
VEK_API bool QELFindFileByRelPath(const VEKUnicodeString& relativePath, VEKUnicodeString& out,
                                  const VEKUnicodeString* list = nullptr);
