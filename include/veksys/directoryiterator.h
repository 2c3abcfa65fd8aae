// Directory listings: the native file finder (QELSysFileFinder...: blocks of directory records
// filtered by a '*'/'?' pattern) and QELSysDirectoryIterator, the forward iterator over the
// entries of a directory that QELSysPath::Begin and End hand out.
#pragma once

#include <cstdint>

#include <veksys/export.h>
#include <veksys/filefunctions.h>
#include <veksys/tsunicodestring.h>
#include <veksys/unicodestring.h>
#include <veksys/wintypes.h>

class QELSysPath;
class QELSysPathImpl;
namespace vek::files {
struct DirectoryEntryAccess;
}

// caseMode 1 re-checks every name against the pattern with exact case after the listing's own
// case-insensitive filter; other values leave the filter alone. option is carried and compared.
struct QELSysFNMatchOptions {
  uint8_t caseMode = 0;
  uint8_t option = 0;
};
static_assert(sizeof(QELSysFNMatchOptions) == 2);

// One open listing; made by QELSysFileFinderFirst, freed by QELSysFileFinderClose. One thread at
// a time.
struct QELSysFileFinderCtx;

// Opens directory (drive, UNC or relative path, logical name or "VEKDLN://" name) and moves to the
// first entry matching pattern ("" every entry, "." and ".." included). S_OK with ctx set; ctx null
// and E_INVALIDARG for an empty directory, a pattern unit below U+0020, U+007F or "/:<>\| or an
// untranslatable logical name; E_NOTIMPL for a URL; E_UNEXPECTED without the native listing;
// E_OUTOFMEMORY; else the Win32 error (0x80070012 when nothing matches).
VEK_API HRESULT QELSysFileFinderFirst(QELSysFileFinderCtx*& ctx, const VEKUnicodeString& directory,
                                      const VEKUnicodeString& pattern, const QELSysFNMatchOptions& options);
// The next matching entry: S_OK; 0x80070012 at the end; E_INVALIDARG for a null context;
// E_OUTOFMEMORY when a record needs a bigger block than can be had (the listing stays usable).
VEK_API HRESULT QELSysFileFinderNext(QELSysFileFinderCtx* ctx);
// The current entry's name; E_INVALIDARG for a null context or one without a current entry.
VEK_API HRESULT QELSysFileFinderCurrentName(QELSysFileFinderCtx* ctx, VEKUnicodeString& out);
// The current entry's record as WIN32DataToStat makes it; E_INVALIDARG as above, the Win32 error
// when the entry is gone.
VEK_API HRESULT QELSysFileFinderCurrentStat(QELSysFileFinderCtx* ctx, _stat64& out);
// Frees the context: S_OK; S_FALSE for null.
VEK_API HRESULT QELSysFileFinderClose(QELSysFileFinderCtx* ctx);

// Forward iterator over the entries of a directory without "." and "..", each as a QELSysPath of
// the directory joined with the name. It borrows the QELSysPathImpl of the path that made it and
// must not outlive that path. A copy starts its own listing at the first entry. Invalid (default,
// after an error) and past-the-end iterators of one directory compare equal. One thread at a time.
class VEK_API QELSysDirectoryIterator {
 public:
  QELSysDirectoryIterator();
  QELSysDirectoryIterator(const QELSysDirectoryIterator& other);
  QELSysDirectoryIterator(QELSysDirectoryIterator&& other) noexcept;
  ~QELSysDirectoryIterator();
  QELSysDirectoryIterator& operator=(const QELSysDirectoryIterator& other);
  QELSysDirectoryIterator& operator=(QELSysDirectoryIterator&& other) noexcept;  // exchanges

  bool operator==(const QELSysDirectoryIterator& other) const;
  bool operator!=(const QELSysDirectoryIterator& other) const { return !(*this == other); }

  // The current entry (past the end: the last one; invalid: a path without text).
  const QELSysPath& operator*() const;
  const QELSysPath* operator->() const { return &**this; }
  // Both advance and return this iterator.
  QELSysDirectoryIterator& operator++();
  QELSysDirectoryIterator& operator++(int);
  // Advances: S_OK; 0x80070012 at the end; E_FAIL when invalid; the listing's failure otherwise.
  HRESULT next();

  // E_FAIL when invalid; E_INVALIDARG past the end.
  HRESULT GetCurrentName(VEKSysTSUnicodeString& out) const;
  // The failure of building the entry's path, E_FAIL when invalid, else S_OK with a copy.
  HRESULT GetCurrentPath(QELSysPath& out) const;

 private:
  friend class QELSysPathImpl;
  friend struct vek::files::DirectoryEntryAccess;
  struct State;

  // Lists directory from its first entry: S_OK, S_FALSE for an empty directory, E_FAIL for a null
  // directory or one that is not a directory, the listing's failure otherwise. An iterator on the
  // first entry of the same listing stays as it is.
  HRESULT DirectoryIterator_Restart(const QELSysPathImpl* directory, const VEKUnicodeString* pattern,
                                    const QELSysFNMatchOptions& options);
  HRESULT DirectoryIterator_Advance();
  void CloseFinder();
  void StartCopyOf(const State& source);
  // What an iterator without state (moved from) reads as.
  static const State& DefaultState();

  State* m_state;
};
