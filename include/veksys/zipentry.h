// The per-entry work of zip archives on minizip handles: entry names from paths and back to
// Unicode, adding files, directory trees and memory blocks, extracting one entry beneath a
// destination, the result mapping, the browsing-table records and the CRC-32 of a file.
// Handles are minizip's zipFile and unzFile (void* in minizip 1.1); one thread per handle.
#pragma once

#include <cstdint>

#include <veksys/export.h>
#include <veksys/wintypes.h>

class QELSysPath;
class VEKILockBytes;
class VEKUnicodeString;
struct unz_file_info64_s;
struct unz64_file_pos_s;
struct tm_unz_s;

// The library's extra field, written into both headers of every entry made here:
// identifier 0xCA50, size 2, value 16 (bytes 50 CA 02 00 10 00). An entry that carries it with
// a value of at least 16 keeps the file's mode in the high 16 bits of its external attributes.
constexpr uint16_t kZipLibraryExtraId = 0xCA50;
constexpr uint16_t kZipLibraryExtraValue = 16;

// The results of this family (facility 0xFFE).
constexpr HRESULT ZIP_E_WRONGMODE = static_cast<HRESULT>(0x8FFE0001u);
constexpr HRESULT ZIP_E_NOTFOUND = static_cast<HRESULT>(0x8FFE0002u);
constexpr HRESULT ZIP_E_BADNAME = static_cast<HRESULT>(0x8FFE0003u);
constexpr HRESULT ZIP_E_NOMEMORY = static_cast<HRESULT>(0x8FFE0008u);
constexpr HRESULT ZIP_E_VERSION = static_cast<HRESULT>(0x8FFE000Bu);
constexpr HRESULT ZIP_E_BADARCHIVE = static_cast<HRESULT>(0x8FFE000Du);
constexpr HRESULT ZIP_E_CANTOPENENTRY = static_cast<HRESULT>(0x8FFE0056u);
constexpr HRESULT ZIP_E_BADARGUMENT = static_cast<HRESULT>(0x8FFE0057u);
constexpr HRESULT ZIP_E_CRC = static_cast<HRESULT>(0x8FFE007Au);
constexpr HRESULT ZIP_E_ALREADYPRESENT = static_cast<HRESULT>(0x8FFE00B7u);

// minizip's (or zlib's) result as an HRESULT: 0 S_OK; -1 and -101 QELConvertError(last error, 7);
// zlib's -2 to -6 as VEKSysZlibResult; -102 0x8FFE0057, -103 0x8FFE000D, -104 0x8FFE0008,
// -105 0x8FFE007A, -106 0x8FFE000B; below -106 E_FAIL; anything else (-100, end of list) S_OK.
VEK_API HRESULT ZipResultToHRESULT(int result);

// The lock-bytes mode and creation for a zip open mode (3 read buffered; 4 read positioned deny
// none; 1 read-write replacing, creation 1; others read-write buffered; all without name filter).
// Always S_OK.
VEK_API HRESULT BuildModes(int zipOpenMode, DWORD* lockBytesMode, DWORD* creation);

// The entry name of a path. With a root that begins name, the root and one separator are dropped;
// otherwise "\\?\", a UNC server and share (0x8FFE0003 without the separator after the share), a
// drive "X:\" or a rooted "\" are. zipFlags & 0xF0 == 0x10: '\' becomes '/', a directory ends in
// '/', and entryName is UTF-8; else entryName is the environment code page and backslashes stay.
// name receives the remaining text. entryName (may be null) is a new[] block the caller deletes
// with delete[]. 0x8FFE0057 for a null name.
VEK_API HRESULT BuildName(VEKUnicodeString* name, const QELSysPath* root, char** entryName, int isDirectory,
                          int zipFlags);

// Opens a new entry for name at level (0 stored, 1-9 deflate) with the current local time and
// external attributes 0x81800000; zipFlags & 0x0F asks for zip64 records. 0x8FFE0057 for a null
// handle or name or a level outside -1..9.
VEK_API HRESULT OpenFileInZipW(void* zipHandle, int level, const char16_t* name, DWORD flagBase,
                               const char* password, int zipFlags);
// Writes length bytes into the open entry. 0x8FFE0057 for a null handle or bytes, a bad level.
VEK_API HRESULT AddBufferInZip(void* zipHandle, int level, DWORD unused, const void* bytes,
                               unsigned long long length, const char* unusedText);
// Adds count files (and, with UTF-8 names, directories as "x/" entries) with their mode, time and
// content; names relative to root when given. The first failure is returned (its entry closed).
VEK_API HRESULT AddFileInZip(void* zipHandle, int level, const QELSysPath* root, DWORD flagBase,
                             const QELSysPath* files, unsigned count, const char* password, int zipFlags);
// Adds the tree under directory (itself too with UTF-8 names). E_FAIL for a path that is not a
// directory; the first failure is returned.
VEK_API HRESULT AddDirInZip(void* zipHandle, int level, const QELSysPath* root, DWORD flagBase,
                            QELSysPath& directory, const char* password, int zipFlags);
// zipCloseFileInZip; 0x8FFE0057 for a null handle.
VEK_API HRESULT CloseFileInZip(void* zipHandle);
// unzClose (minizip's null-handle result mapped).
VEK_API HRESULT CloseUnzFile(void* unzipHandle);
// An unzip handle over lockBytes (which must outlive it) in *unzipHandle (null on failure).
VEK_API HRESULT OpenForUnzip(void** unzipHandle, VEKILockBytes* lockBytes);

// Extracts the current entry beneath destination: folders non-zero recreates its folders,
// overwrite 0 skips an existing file. The name must stay beneath destination (E_ACCESSDENIED for
// "..", rooted, drive names and links leading out); a file is written beside its name and put in
// place by one rename once its CRC is checked, so a failed entry leaves no file. With the library
// extra field the stored execute bits (never set-id or sticky) and the write bit are applied.
// 0 extracted, 1 skipped, negative: a failure (a negative read result of minizip unchanged).
VEK_API int ExtractFileInZip(QELSysPath& destination, void* unzipHandle, const int* folders, int* overwrite,
                             const char* password);

// The date record as local time in seconds since 1970 (daylight saving by the zone's rules).
VEK_API void DosTimeToTime_t(const tm_unz_s* date, __int64* time);

// The Unicode form of an entry name: UTF-8 under general-purpose bit 0x800; else a valid Unicode
// path record (0x7075, version 1, the CRC-32 of the raw name) of the extra field (read from the
// current entry when extraLength is given without bytes); else code page 437 for a name with a
// byte of 128 or more; else the raw name as narrow text.
VEK_API void ZipEntryNameToUnicode(VEKUnicodeString& out, void* unzipHandle, unsigned long flags, const char* rawName,
                                   unsigned long nameLength, unsigned long extraLength, const unsigned char* extra);

// minizip's 64-bit forms.
VEK_API int unzGetCurrentFileInfo_w(void* unzipHandle, unz_file_info64_s* info, char* name, unsigned long nameSize,
                                    void* extra, unsigned long extraSize, char* comment, unsigned long commentSize);
VEK_API int unzGoToFirstFile_w(void* unzipHandle);
VEK_API int unzGoToNextFile_w(void* unzipHandle);
// The entry number and central-directory offset of the current entry: -102 for a null argument,
// -100 without a current entry.
VEK_API int unzGetFilePos_w(void* unzipHandle, unz64_file_pos_s* position);

// A record of the browsing table: the entry's information, its position and its raw name, each
// on the heap and owned by the record.
class VEK_API ZipInfo {
 public:
  // The first length bytes of rawName (null: no name), with fresh information and position.
  ZipInfo(const char* rawName, unsigned long length);
  ZipInfo();
  ~ZipInfo();
  ZipInfo(const ZipInfo&) = delete;
  ZipInfo& operator=(const ZipInfo&) = delete;

  // 1 when both raw names are equal byte for byte, else 0; -1 when either is null.
  static int Compare(void* a, void* b);
  // The name's bytes as signed chars: h = (h + c) * 1025, h ^= h >> 6 (arithmetic), then
  // h *= 9, h ^= h >> 11, h *= 32769. 0xFFFFFFFF for null.
  static unsigned int Hash(void* a);

  unz_file_info64_s* m_info;
  unz64_file_pos_s* m_position;
  char* m_name;
};

// The CRC-32 of a file, read in 4,096-byte blocks. E_FAIL for null arguments, a file that cannot
// be opened or read, and an empty file.
VEK_API HRESULT QELSysMakeCRC32(const char16_t* path, unsigned int* crc);
