// Path-text functions shared by the bundle handler, the resource opener and the bundle tools: last
// separator, parent and last component, folder and name, separator conversion and the removal of
// the extended-length prefixes. Pure text; "\" and "/" both separate. Thread-safe on distinct
// arguments.
#pragma once

#include <cstdint>

#include <veksys/export.h>
#include <veksys/path.h>
#include <veksys/unicodestring.h>
#include <veksys/wintypes.h>

// The unit index of the last "\" or "/"; -1 when there is none.
VEK_API int GetLastSeparator(const VEKUnicodeString& text);

// parent: the text before the last separator, the drive root kept ("C:\dir" gives "C:\"); lastName,
// when given, the parent's own last component when the parent holds a separator after its first
// unit ("C:\dir\sub" gives "dir"), else unchanged. E_FAIL, parent empty, without a separator.
VEK_API HRESULT QELSysGetParentDirectory(const VEKUnicodeString& path, VEKUnicodeString& parent,
                                         VEKUnicodeString* lastName = nullptr);
// The same on the path's text without its "\\?\" prefix; parent is built from the parent text
// (empty without a separator: E_FAIL). A failed build of the parent is the result.
VEK_API HRESULT QELSysGetParentDirectory(const QELSysPath& path, QELSysPath& parent,
                                         VEKUnicodeString* lastName = nullptr);

// folder: the text before the last separator with the first occurrence of root removed, and with it
// the separator that follows (an empty root is never found); name, when given, the text after it.
// Without a separator only name changes, to the whole path. S_OK.
VEK_API HRESULT QELSysParsePath(const VEKUnicodeString& path, const VEKUnicodeString& root, VEKUnicodeString& folder,
                                VEKUnicodeString* name = nullptr);

// Splits length bytes at buffer (which holds length + 1) in place: zeros at the last separator and
// at length; folder after a leading "./" or "/" up to the separator (length 0 without one), name
// after it (the whole text without one). S_OK; E_FAIL for a null buffer.
VEK_API HRESULT QELSysParseRelativePath(char*& buffer, uint32_t length, char*& folder, uint32_t& folderLength,
                                        char*& name, uint32_t& nameLength);
// folder: the text after a leading "./" or ".\" up to the last separator; name: the text after it.
// E_FAIL, outputs unchanged, without a separator after the first unit.
VEK_API HRESULT QELSysParseRelativePath(const VEKUnicodeString& path, VEKUnicodeString& folder,
                                        VEKUnicodeString& name);

// Every "\" among the first length bytes becomes "/". E_FAIL for a null buffer or a zero byte
// before length (the bytes before it converted); S_OK otherwise, also for length 0.
VEK_API HRESULT QELSysConvertFromBSlashToSlash(char*& buffer, uint32_t length);
VEK_API HRESULT QELSysConvertFromBSlashToSlash(VEKUnicodeString& text);
// Every "/" becomes "\"; results as above.
VEK_API HRESULT QELSysConvertFromSlashToBSlash(char*& buffer, uint32_t length);
VEK_API HRESULT QELSysConvertFromSlashToBSlash(VEKUnicodeString& text);

// The first "\\?\UNC" becomes "\" ("\\srv\share"), else the first "\\?\" goes; then a text of 5
// units or more with ":\" at index 0 to 3 gets its first character in upper case. S_OK.
VEK_API HRESULT RemoveUNCHeader(VEKUnicodeString& text);
// out points into buffer past a leading "\\?\UNC" (whose "C" becomes "\"; length 8 or more) or
// "\\?\" (length 5 or more), length shrinking by 6 or 4; then a lower-case drive letter before ":\"
// (length 3 or more) is put in upper case, in the buffer. S_OK; E_FAIL for a null buffer.
VEK_API HRESULT RemoveUNCHeader(char*& buffer, uint32_t& length, char*& out);
