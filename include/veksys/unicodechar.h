// The character value types of the string library and the fully validating decoding of one UTF-8
// character on which they and the UTF-8 checks rest.
#pragma once

#include "veksys/export.h"

// Outcome of decoding one UTF-8 character with full validation.
enum QELSysUTF8Status : int {
  QELSysUTF8_OK = 0,                  // decoded; the cursor moved past the character
  QELSysUTF8_NoRoom = 1,              // the range ends before the character does
  QELSysUTF8_InvalidLead = 2,         // a continuation byte (80-BF) or F8-FF in lead position
  QELSysUTF8_Incomplete = 3,          // a following byte is not 10xxxxxx
  QELSysUTF8_Overlong = 4,            // a shorter form could hold the value
  QELSysUTF8_InvalidCodePoint = 5,    // a surrogate (D800-DFFF) or a value above 10FFFF
};

// Decodes the character at cursor, reading nothing at or after end. On QELSysUTF8_OK stores the code point
// and moves cursor past the character; on any other status leaves cursor and codePoint unchanged.
// Thread-safe; no state.
VEK_API QELSysUTF8Status QELSysUTF8DecodeChar(const char*& cursor, const char* end, unsigned int& codePoint);

#include <cstddef>

// One character of a VEKUnicodeString: a code point and a cache of its narrow form in the
// environment code page (built on demand). A plain value; one object is used by one thread.
class VEK_API VEKUnicodeChar {
 public:
  VEKUnicodeChar() : m_codePoint(0), m_mbChar{} {}
  VEKUnicodeChar(const VEKUnicodeChar& other) = default;
  VEKUnicodeChar& operator=(const VEKUnicodeChar& other) = default;
  ~VEKUnicodeChar() = default;

  // A byte below 128 is the character; other bytes decode as BuildFromChar(&c, 1).
  VEKUnicodeChar(char c);
  VEKUnicodeChar& operator=(char c);
  VEKUnicodeChar& operator=(const char* text);

  // Decodes the first character of text in the environment code page, reading at most length
  // bytes (SIZE_MAX: unbounded). 0 on success; 1 when the result is '?' (null text, length 0,
  // an invalid or cut character, or a decoded '?').
  int BuildFromChar(const char* text, size_t length);
  void BuildFromUC2Bytes(const unsigned short& unit);
  static VEKUnicodeChar BuildFromUCChar32(unsigned int codePoint);
  static VEKUnicodeChar BuildFromChar32(char32_t codePoint);

  unsigned int ConvertToUCChar32() const { return m_codePoint; }
  char32_t ConvertToChar32() const { return m_codePoint; }
  unsigned short ConvertToUC2Bytes() const { return static_cast<unsigned short>(m_codePoint); }
  // The narrow form (NUL-terminated), built first when not cached.
  const char* ConvertToChar() const;
  operator char() const;

  bool operator==(const VEKUnicodeChar& other) const { return m_codePoint == other.m_codePoint; }
  bool operator!=(const VEKUnicodeChar& other) const { return m_codePoint != other.m_codePoint; }
  // Collation order of the current C locale.
  bool operator<(const VEKUnicodeChar& other) const;
  bool operator<=(const VEKUnicodeChar& other) const;
  bool operator>(const VEKUnicodeChar& other) const;
  bool operator>=(const VEKUnicodeChar& other) const;

  // Wide classification of the low 16 bits of the code point.
  bool IsAlnum() const;
  bool IsAlpha() const;
  bool IsCntrl() const;
  bool IsDigit() const;
  bool IsGraph() const;
  bool IsLower() const;
  bool IsPrint() const;
  bool IsPunct() const;
  bool IsSpace() const;
  bool IsUpper() const;
  bool IsXDigit() const;

  // Case mapping in place: ASCII by the fixed rule, other characters through the locale.
  void ToLower();
  void ToUpper();

 private:
  void _BuildFromChar(char c);
  char* _EnsureMbChar() const;
  void SetMapped(unsigned int codePoint);

  unsigned int m_codePoint;
  mutable char m_mbChar[5];
};
