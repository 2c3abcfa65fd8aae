// QELSysCodePage: conversions between one multibyte encoding and UTF-16, and the process-wide
// environment converter through which every string converts narrow text.
#pragma once

#include <cstddef>

#include <veksys/export.h>

class VEK_API QELSysCodePage {
 public:
  // A converter for the code page named by text ("UTF-8", "65001", "1252", ...).
  explicit QELSysCodePage(const char* name);
  virtual ~QELSysCodePage();

  QELSysCodePage(const QELSysCodePage&) = delete;
  QELSysCodePage& operator=(const QELSysCodePage&) = delete;

  // The converter of the environment's encoding; built on first use, never null. The reference
  // stays valid for the life of the process, also after the environment changes.
  static const QELSysCodePage& GetEnvConverter();

  const char* GetCodePageName() const;
  // The longest multibyte form of one character, in bytes (4 for UTF-8).
  int GetMultiByteCharMaxSize() const;
  bool IsUTF8() const;
  // False for the identity converter that stands in for an unknown code page.
  bool IsValid() const;

  // Converts length bytes; destination must hold the whole result and a NUL unit. *produced
  // (may be null) receives the units written, the NUL not counted.
  void ConvertMBCSToUTF16(const char* source, int length, unsigned short* destination,
                          int* produced) const;
  // Chunked form: converts at most capacity units, advances source and length past what was
  // consumed (source becomes null when nothing remains) and returns the units written, or
  // (size_t)-1 on failure.
  size_t ConvertMBCSToUTF16(const char*& source, size_t& length, unsigned short* destination,
                            size_t capacity) const;
  // Converts length units; destination must hold the whole result and a NUL byte
  // (GetMultiByteCharMaxSize() bytes per unit and one). *produced (may be null) receives the bytes.
  void ConvertUTF16ToMBCS(const unsigned short* source, int length, char* destination,
                          int* produced) const;

  // The next character at cursor as 1 or 2 UTF-16 units in destination (room for 2); advances
  // cursor and remaining past the bytes taken and returns the units written (0 on failure).
  // The _unsafe form reads until the character ends, never past a NUL.
  int GetNextMultiByteCharAsUTF16(unsigned short* destination, const char*& cursor, size_t& remaining) const;
  int GetNextMultiByteCharAsUTF16_unsafe(unsigned short* destination, const char*& cursor) const;

 private:
  char* m_name;
  unsigned int m_codePage;
  int m_maxCharSize;
  bool m_isUTF8;
};
