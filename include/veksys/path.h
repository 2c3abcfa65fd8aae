// The path value QELSysPath and the object behind it, QELSysPathImpl: a path held as UTF-16 text in
// its Windows form, classified, validated, canonicalised ("\\?\C:\dir\f", "\\?\UNC\srv\share\x")
// and edited as text, and the cached file record of the file it names.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>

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

 private:
  // One uncached file query of the path's text (the real path for a logical name).
  HRESULT stat(std::shared_ptr<const QELSysPathFileInfo64>& out) const;
  // The cached translation of a logical name, else the outside library's: E_UNEXPECTED for
  // another path or one without text, E_NOTIMPL without the library, else its HRESULT (S_OK
  // with out empty when it found no real path).
  HRESULT TranslateDLName(std::shared_ptr<const std::u16string>& out) const;
  // Forgets the file record and keeps the translation (after the file was changed or removed).
  void DropCachedFileInfo() const;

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
  QELSysPathImpl* m_pImpl;
};

VEK_API bool operator==(const char* utf8, const QELSysPath& path);
VEK_API bool operator==(const char16_t* text, const QELSysPath& path);

// QELSysPathImpl::getBaseName.
VEK_API HRESULT QELSysPathBaseName(const QELSysPath& path, VEKUnicodeString& out);
