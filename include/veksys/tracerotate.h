// QELSysTraceRotate, a text file kept below a size limit by moving it into a numbered series of
// files, and QELSysSnwprintf, bounded formatting of UTF-16 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <veksys/export.h>
#include <veksys/unicodestring.h>

// Called after the current file was moved to numberedName (UTF-8, valid during the call only).
using QELSysTraceRotateCallback = void (*)(const char* numberedName, void* data);

// The current file "dir\stem.ext" moves, when a write would pass the maximum size, to
// "dir\stem.N.ext" (N from 1 to the file count, zero-padded to the count's digits), filling the
// series in order and then overwriting it round-robin from the file with the oldest last-write
// time found at construction. Holds no lock: its owner calls it from one thread at a time.
class VEK_API QELSysTraceRotate {
 public:
  // name: UTF-8 (null is empty). maximumSize 0 means 1024 bytes, fileCount 0 one file. With
  // rotateAtDestruction the destructor moves the last non-empty current file into the series.
  QELSysTraceRotate(const char* name, QELSysTraceRotateCallback callback, void* data, uint64_t maximumSize,
                    uint64_t fileCount, bool rotateAtDestruction);
  QELSysTraceRotate(const char* name, uint64_t maximumSize, uint64_t fileCount);
  virtual ~QELSysTraceRotate();
  QELSysTraceRotate(const QELSysTraceRotate&) = delete;
  QELSysTraceRotate& operator=(const QELSysTraceRotate&) = delete;

  // Opens the current file for appending (created 0600, a final symbolic link not followed); 0,
  // or -1 when it cannot be opened. A file still open is closed first.
  int Open();
  // Writes text and flushes, rotating first when it would not fit (a text longer than the
  // maximum goes whole into a fresh file). The count of bytes written, or -1 without an open
  // file, for null text, or when the write or the flush failed.
  int Write(const char* text);
  // Closes the current file; an empty one is deleted.
  void Close();
  VEKUnicodeString GetBaseFileName() const;

 protected:
  void Build(const char* name, QELSysTraceRotateCallback callback, void* data, uint64_t maximumSize,
             uint64_t fileCount, bool rotateAtDestruction);
  // True when the current size is at most the maximum and length fits in what is left.
  bool IsMoreWriteAllowed(uint64_t length) const;
  // Rotates when a write of length would not fit.
  void PrepareToWrite(uint64_t length);
  // Moves the current file into the numbered series (a copy when the move fails).
  void RenameFile();

  FILE* m_file = nullptr;
  uint64_t m_maximumSize = 0;
  VEKUnicodeString m_fullName;
  VEKUnicodeString m_stem;
  VEKUnicodeString m_extension;
  uint64_t m_nextIndex = 1;
  uint64_t m_oldestIndex = 1;
  uint64_t m_fileCount = 1;
  char16_t m_numberedFormat[64] = {};
  QELSysTraceRotateCallback m_callback = nullptr;
  void* m_callbackData = nullptr;
  int32_t m_rotateAtDestruction = 0;

 private:
  // The stdio position of the open file, kept here: ftell on an appending stream asks the
  // kernel each time.
  uint64_t m_size = 0;

  uint64_t CurrentSize() const;
  // Numbered name index into name (260 units); false when it cannot be formed.
  bool NumberedName(uint64_t index, char16_t* name) const;
  // RenameFile's work: true when the current file's content is safe in the series (or there was
  // none), so the current file may be reopened empty.
  bool MoveIntoSeries();
  bool OpenCurrent(const char* mode);
};

// _snwprintf_s: formats (swprintf's dialect: "%s" is UTF-16 text, "%S" narrow) into buffer of
// capacity units, at most count units ((size_t)-1: as many as fit) and a NUL. The unit count, or
// -1 when the output was cut, the format failed, or buffer is null or capacity 0.
VEK_API int QELSysSnwprintf(char16_t* buffer, size_t capacity, size_t count, const char16_t* format, ...);
