// Free functions beside QELSysPath: the platform's file records and their conversion into
// C-runtime stat records, a classifier of path texts, name checks, joining and splitting of plain
// path strings, and the file functions (stat, temporary names, streams, deletion, times).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <veksys/export.h>
#include <veksys/unicodestring.h>
#include <veksys/wintypes.h>


struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
};

// The C runtime's file records, with its field names. glibc's <sys/stat.h> owns the name
// `struct stat`, so the record with the 32-bit size carries the runtime's other name for it,
// _stat64i32. That header also makes st_atime a macro for st_atim.tv_sec: each time field is
// reachable under both spellings, so a source may include both headers.
#pragma push_macro("st_atime")
#pragma push_macro("st_mtime")
#pragma push_macro("st_ctime")
#undef st_atime
#undef st_mtime
#undef st_ctime
struct QELSysStatSeconds {
  int64_t tv_sec;
};
// One layout; only the size field's width differs.
template <class Size>
struct QELSysStatRecord {
  uint32_t st_dev;
  uint16_t st_ino;
  uint16_t st_mode;
  int16_t st_nlink;
  int16_t st_uid;
  int16_t st_gid;
  uint32_t st_rdev;
  Size st_size;
  union {
    int64_t st_atime;
    QELSysStatSeconds st_atim;
  };
  union {
    int64_t st_mtime;
    QELSysStatSeconds st_mtim;
  };
  union {
    int64_t st_ctime;
    QELSysStatSeconds st_ctim;
  };
};
struct _stat64 : QELSysStatRecord<int64_t> {};
struct _stat64i32 : QELSysStatRecord<int32_t> {};
#pragma pop_macro("st_ctime")
#pragma pop_macro("st_mtime")
#pragma pop_macro("st_atime")

// The storage results (facility 3); a Win32 file error e becomes 0x80030000 | e.
constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);
constexpr HRESULT STG_E_FILENOTFOUND = static_cast<HRESULT>(0x80030002u);
constexpr HRESULT STG_E_PATHNOTFOUND = static_cast<HRESULT>(0x80030003u);
constexpr HRESULT STG_E_TOOMANYOPENFILES = static_cast<HRESULT>(0x80030004u);
constexpr HRESULT STG_E_ACCESSDENIED = static_cast<HRESULT>(0x80030005u);
constexpr HRESULT STG_E_INVALIDHANDLE = static_cast<HRESULT>(0x80030006u);
constexpr HRESULT STG_E_INSUFFICIENTMEMORY = static_cast<HRESULT>(0x80030008u);
constexpr HRESULT STG_E_INVALIDPOINTER = static_cast<HRESULT>(0x80030009u);
constexpr HRESULT STG_E_NOMOREFILES = static_cast<HRESULT>(0x80030012u);
constexpr HRESULT STG_E_DISKISWRITEPROTECTED = static_cast<HRESULT>(0x80030013u);
constexpr HRESULT STG_E_SEEKERROR = static_cast<HRESULT>(0x80030019u);
constexpr HRESULT STG_E_WRITEFAULT = static_cast<HRESULT>(0x8003001Du);
constexpr HRESULT STG_E_READFAULT = static_cast<HRESULT>(0x8003001Eu);
constexpr HRESULT STG_E_SHAREVIOLATION = static_cast<HRESULT>(0x80030020u);
constexpr HRESULT STG_E_LOCKVIOLATION = static_cast<HRESULT>(0x80030021u);
constexpr HRESULT STG_E_FILEALREADYEXISTS = static_cast<HRESULT>(0x80030050u);
constexpr HRESULT STG_E_INVALIDPARAMETER = static_cast<HRESULT>(0x80030057u);
constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070u);
constexpr HRESULT STG_E_INVALIDHEADER = static_cast<HRESULT>(0x800300FBu);
constexpr HRESULT STG_E_INVALIDNAME = static_cast<HRESULT>(0x800300FCu);
constexpr HRESULT STG_E_UNKNOWN = static_cast<HRESULT>(0x800300FDu);
constexpr HRESULT STG_E_UNIMPLEMENTEDFUNCTION = static_cast<HRESULT>(0x800300FEu);
constexpr HRESULT STG_E_INVALIDFLAG = static_cast<HRESULT>(0x800300FFu);
constexpr HRESULT STG_E_INUSE = static_cast<HRESULT>(0x80030100u);
constexpr HRESULT STG_E_NOTCURRENT = static_cast<HRESULT>(0x80030101u);
constexpr HRESULT STG_E_REVERTED = static_cast<HRESULT>(0x80030102u);
constexpr HRESULT STG_E_CANTSAVE = static_cast<HRESULT>(0x80030103u);
constexpr HRESULT STG_E_OLDFORMAT = static_cast<HRESULT>(0x80030104u);
constexpr HRESULT STG_E_SHAREREQUIRED = static_cast<HRESULT>(0x80030106u);
constexpr HRESULT STG_E_NOTFILEBASEDSTORAGE = static_cast<HRESULT>(0x80030107u);
constexpr HRESULT STG_E_DOCFILECORRUPT = static_cast<HRESULT>(0x80030109u);
constexpr HRESULT STG_E_DOCFILETOOLARGE = static_cast<HRESULT>(0x80030111u);
constexpr HRESULT STG_E_NOTSIMPLEFORMAT = static_cast<HRESULT>(0x80030112u);
constexpr HRESULT STG_E_INCOMPLETE = static_cast<HRESULT>(0x80030201u);
constexpr HRESULT STG_E_TERMINATED = static_cast<HRESULT>(0x80030202u);

// S_OK with the fields copied and the size's low 32 bits stored; 0x8007006F
// (ERROR_BUFFER_OVERFLOW) and out untouched for a size above 4,294,967,295.
VEK_API HRESULT VEKStat64ToStat32(const _stat64& in, _stat64i32& out);
// out zeroed, then the three times through FileTimeToTimeT, the size and a mode of 0x100
// (read-only) or 0x1C0 with 0x4000 (directory) or 0x8000. E_FAIL for a null argument.
VEK_API HRESULT WIN32DataToStat(const WIN32_FILE_ATTRIBUTE_DATA* data, _stat64* out);
VEK_API HRESULT WIN32DataToStat(const WIN32_FILE_ATTRIBUTE_DATA* data, _stat64i32* out);
// Seconds since 1970 of a file time. When VEKDSTSETTING is set (read once per process), the
// time goes through local time and the variable's value in seconds is added when daylight
// saving is in force at that time. Nothing for a null argument. Thread-safe.
VEK_API void FileTimeToTimeT(const FILETIME* fileTime, __int64* out);

// Kind of a path text: 5 logical name, 2 http, 10 https, 4 drive, 18 UNC, 9 "VEKDLN://", 16 other
// URL, 6 relative; -1 and E_FAIL otherwise. length 0 means up to the NUL; 0x80070006 for a null
// argument.
VEK_API HRESULT QELSysGetPathType(const char16_t* text, int* type, size_t length);
// Checks the last component (up to a '?' for http names): units 32..127, and with strict none of
// *?:|<>"/\; else STG_E_INVALIDNAME. With out given, *out receives the whole name as narrow text
// of the environment code page, which the caller releases with ::operator delete.
VEK_API HRESULT QELSysNameFilter(const char16_t* name, char** out, int strict);
// Cuts at the last '\' (at the last '/' when there is none or the path holds "://"): directory
// and name; no separator gives "" and the path. 0x80070057 when all three are one object.
VEK_API HRESULT QELSysSplitPath(const VEKUnicodeString& path, VEKUnicodeString& directory, VEKUnicodeString& name);
// Appends a separator ('/' after a URL) unless there is one, then name (may be null). The heap
// string (malloc) is replaced by a new one and the old freed. E_INVALIDARG for a null directory,
// E_OUTOFMEMORY when the allocation fails (directory kept).
VEK_API HRESULT QELSysMakePath(char16_t*& directory, const char16_t* name);
// The same on strings; E_INVALIDARG for an empty directory.
VEK_API HRESULT QELSysMakePath(VEKUnicodeString& directory, const VEKUnicodeString& name);

constexpr HRESULT TYPE_E_CANTCREATETMPFILE = static_cast<HRESULT>(0x80028CA3u);

// The stat record of a file, directory or http(s) URL (a bare "X:" is its drive's root). S_OK;
// 0x80070006 for a null argument; 0x8007045A for a URL without the outside library, else its
// HRESULT; QELConvertError (error, 7) when the file-system query fails. Thread-safe.
VEK_API HRESULT QELSysFileStat(const char16_t* name, _stat64* out);
// A temporary file name "<directory>\<up to 3 prefix units><hex>.TMP" in directory (null: the
// temporary directory), reserved by creating it as a new empty file (mode 0600, never through a
// link; a taken name tries the next number). TYPE_E_CANTCREATETMPFILE when the directory is
// unknown or cannot take the file, every name is taken, or the name would not fit 260 units.
VEK_API HRESULT QELSysGetTempFileName(VEKUnicodeString& out, const char* prefix, const VEKUnicodeString* directory);
// fopen with the C runtime's mode letters; a name of 260 units or more goes with "\\?\" in
// front. S_OK with stream set; else QELConvertError (error, 3), stream null. The caller closes
// it with QELSysLocalFileClose.
VEK_API HRESULT QELSysLocalFileOpen(const char16_t* name, const char* mode, FILE*& stream);
VEK_API HRESULT QELSysLocalFileOpen(const VEKUnicodeString& name, const char* mode, FILE*& stream);
// fclose: S_OK; E_FAIL for null; QELConvertError (error, 3) when flushing or closing failed
// (the stream is gone either way).
VEK_API HRESULT QELSysLocalFileClose(FILE* stream);
// Deletes a file (not a directory): S_OK or QELConvertError (error, 7); E_INVALIDARG for null.
VEK_API HRESULT QELSysDeleteFile(const VEKUnicodeString& name);
VEK_API HRESULT QELSysDeleteFile(const char16_t* name);
// Sets the access and modification times (seconds since 1970): S_OK or QELConvertError (error, 7);
// E_INVALIDARG for null.
VEK_API HRESULT QELSysFSetTimes(const VEKUnicodeString& name, __int64 accessTime, __int64 modificationTime);
VEK_API HRESULT QELSysFSetTimes(const char16_t* name, __int64 accessTime, __int64 modificationTime);
