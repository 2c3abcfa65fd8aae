// C-style file streams over the runtime's buffered streams: ordinary files, "http://" and
// "https://" URLs read through a downloaded temporary copy, the process's standard output and
// error ("VEKSysSTDOUT", "VEKSysSTDERR"), and temporary files deleted when closed. Every function
// returns an HRESULT: S_FALSE (1) means nothing was done (end of file, nothing to read, write or
// close); system failures are 0x8007xxxx, a short transfer without a stream error E_UNEXPECTED.
// A descriptor is used by one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>

#include <veksys/export.h>
#include <veksys/unicodestring.h>
#include <veksys/wintypes.h>

class QELSysPath;

// The caller's record of one open stream: null stream means closed. A successful open gives the
// stream to the descriptor until QELSysFClose; a failed one leaves the descriptor as it was.
struct QELSysFileDescriptor {
  FILE* m_pFile = nullptr;
  void* m_reserved = nullptr;
};

// Opens name with a runtime mode ("rb", "w+b", ...). A name starting "http://" or "https://" is a
// URL: "a" or "w" in the mode gives E_ACCESSDENIED, else the body of a GET is downloaded into a
// temporary file read from its first byte (a failed request, an empty body, a failed write
// (0x80070052) give an error and leave no file). "VEKSysSTDOUT"/"VEKSysSTDERR" give a stream on a
// duplicate of fd 1/2 (the mode is ignored; closing leaves the standard stream open). flags not 0:
// the file (a new "HTP" temporary file for an empty name) is created or truncated for reading and
// writing and deleted when closed, whatever the mode. An empty name with flags 0: 0x80070006.
VEK_API HRESULT QELSysFOpen(const VEKUnicodeString& name, const char* mode, QELSysFileDescriptor& descriptor, int flags);
// The same with the path's type (URL types 32 and 64) and text.
VEK_API HRESULT QELSysFOpen(const QELSysPath& path, const char* mode, QELSysFileDescriptor& descriptor, int flags);
// The same with a path built from UTF-8 text.
VEK_API HRESULT QELSysFOpen(const char* utf8, const char* mode, QELSysFileDescriptor& descriptor, int flags);

// A new temporary file in directory (the temporary directory when directory is not one; the path
// is replaced by it), named from up to three characters of prefix and a random number, created
// exclusively and deleted when closed; directory receives the file's name and the descriptor a
// stream in mode "a+" (reads anywhere, writes at the end).
VEK_API HRESULT QELSysCreateTempFile(QELSysFileDescriptor& descriptor, QELSysPath& directory,
                                     const VEKUnicodeString* prefix = nullptr);

// Reads up to count bytes: S_OK for a complete read or a short one at end of file that read
// something; S_FALSE with 0 read for count 0 or at end of file; else the error. read may be null.
VEK_API HRESULT QELSysFRead(QELSysFileDescriptor& descriptor, char* buffer, unsigned count, unsigned* read);
// Writes count bytes: S_OK when all were written, S_FALSE for count 0, else the error; written,
// when given, receives the count written.
VEK_API HRESULT QELSysFWrite(QELSysFileDescriptor& descriptor, const char* buffer, unsigned count,
                             unsigned* written = nullptr);
// The next byte in *value: S_OK; S_FALSE with *value EOF at end of file; else the error.
VEK_API HRESULT QELSysFGetc(QELSysFileDescriptor& descriptor, int* value);
// A line as fgets reads it (newline kept, NUL-terminated in size bytes): S_OK; S_FALSE at end of
// file; E_INVALIDARG for a null buffer or a size below 1.
VEK_API HRESULT QELSysFGets(char* buffer, int size, QELSysFileDescriptor& descriptor);
VEK_API HRESULT QELSysFPutc(QELSysFileDescriptor& descriptor, int character);
// Writes the NUL-terminated text; the third argument is not used.
VEK_API HRESULT QELSysFPuts(const char* text, QELSysFileDescriptor& descriptor, int* unused = nullptr);
// True at end of file (and for a closed descriptor).
VEK_API bool QELSysFEof(QELSysFileDescriptor& descriptor);
VEK_API HRESULT QELSysFFlush(QELSysFileDescriptor& descriptor);
// fseek with SEEK_SET, SEEK_CUR or SEEK_END.
VEK_API HRESULT QELSysFSeek(QELSysFileDescriptor& descriptor, LONG offset, int origin);
VEK_API HRESULT QELSysFSeek(QELSysFileDescriptor& descriptor, __int64 offset, int origin);
// The stream's position; the 32-bit form fails with 0x80070216 (overflow) past 2 GiB - 1.
VEK_API HRESULT QELSysFTell(QELSysFileDescriptor& descriptor, LONG* position);
VEK_API HRESULT QELSysFTell(QELSysFileDescriptor& descriptor, __int64* position);
// The size of the underlying file (unflushed bytes not counted); the 32-bit form gives the low
// 32 bits of a larger size. 0x80070006 for a stream without a system file.
VEK_API HRESULT QELSysFSize(QELSysFileDescriptor& descriptor, unsigned* size);
VEK_API HRESULT QELSysFSize(QELSysFileDescriptor& descriptor, ULONGLONG* size);
// Flushes the stream, then sets the end of the underlying file at size; the stream is left at
// size, where the system file pointer goes.
VEK_API HRESULT QELSysFTruncate(QELSysFileDescriptor& descriptor, __int64 size);
// Closes and clears the descriptor: S_OK; S_FALSE when it was closed; E_FAIL when the close fails
// (the descriptor is cleared all the same).
VEK_API HRESULT QELSysFClose(QELSysFileDescriptor& descriptor);
// Copies the rest of source to target in 64 KiB blocks: S_OK when something was copied, S_FALSE
// when source was at its end, else the read or write error.
VEK_API HRESULT QELSysFCopy(QELSysFileDescriptor& source, QELSysFileDescriptor& target);
// Copies the file (or URL) source to target ("rb" and "w+b" through QELSysFOpen); flags bit 0
// also copies the source's access and modification times. S_OK, also for an empty source, or the
// first failure; both streams are closed.
VEK_API HRESULT QELSysFCopy(const QELSysPath& source, const QELSysPath& target, int flags);
