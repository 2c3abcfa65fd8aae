// QELSysCodePage: conversions between one multibyte encoding (a Windows code page or UTF-8) and
// UTF-16, the process-wide environment converter, and the VEKSysTSCodePage shortcuts.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <veksys/export.h>
#include <veksys/wintypes.h>

struct QELSysNLSEnv;

// Immutable after construction: one converter may be used by any number of threads.
class VEK_API QELSysCodePage {
 public:
  // "UTF-8" or "65001" give UTF-8 (maximum character size 4); another supported page number
  // ("1252", "932", ...) its code page (size 5); anything else the identity converter, named
  // "Identity", which widens bytes to units and narrows units to their low byte.
  explicit QELSysCodePage(const char* name);
  virtual ~QELSysCodePage();

  QELSysCodePage(const QELSysCodePage&) = delete;
  QELSysCodePage& operator=(const QELSysCodePage&) = delete;

  // The converter of the environment's encoding, built on first use and rebuilt whenever the NLS
  // core is reconfigured. The reference stays valid for the life of the process.
  static const QELSysCodePage& GetEnvConverter();

  const char* GetCodePageName() const;
  // The longest multibyte form of one character, in bytes (4 for UTF-8).
  int GetMultiByteCharMaxSize() const;
  bool IsUTF8() const;
  // False for the identity converter.
  bool IsValid() const;

  // Converts length bytes (a code page also takes -1: up to and including the NUL); destination
  // must hold the whole result and a NUL unit, which is written. *produced (may be null) receives
  // the units.
  void ConvertMBCSToUTF16(const char* source, int length, unsigned short* destination, int* produced) const;
  // Chunked form: converts at most capacity units, advances source and length past what was
  // consumed (source becomes null when nothing remains) and returns the units written, or
  // (size_t)-1 when nothing could be converted. A NUL follows the units only when it fits.
  size_t ConvertMBCSToUTF16(const char*& source, size_t& length, unsigned short* destination,
                            size_t capacity) const;
  // Converts length units; destination must hold the whole result and a NUL byte
  // (GetMultiByteCharMaxSize() bytes per unit and one). *produced (may be null) receives the bytes.
  // Characters a code page lacks become "?".
  void ConvertUTF16ToMBCS(const unsigned short* source, int length, char* destination, int* produced) const;

  // 0 when every character of the text survives a round trip (also for null or empty text), -1
  // otherwise.
  int CanConvertMBCSToUTF16(const char* text, size_t length) const;
  int CanConvertUTF16ToMBCS(const unsigned short* text, int length) const;

  // The next character at cursor as UTF-16 (room for 2 units), UTF-32 or UTF-8 (room for 4 bytes,
  // no terminator); cursor and remaining move past the bytes taken. Return the units or bytes
  // written (for UTF-32 the UTF-16 units it spans); 0 at the end of the text or on failure. The
  // _unsafe forms read a NUL-terminated text until the character ends, never past the NUL. In UTF-8 a
  // maximal ill-formed subpart is one character, U+FFFD (EF BF BD as UTF-8).
  int GetNextMultiByteCharAsUTF16(unsigned short* destination, const char*& cursor, size_t& remaining) const;
  int GetNextMultiByteCharAsUTF32(unsigned int& codePoint, const char*& cursor, size_t& remaining) const;
  int GetNextMultiByteCharAsUTF8(char* destination, const char*& cursor, size_t& remaining) const;
  int GetNextMultiByteCharAsUTF16_unsafe(unsigned short* destination, const char*& cursor) const;
  int GetNextMultiByteCharAsUTF32_unsafe(unsigned int& codePoint, const char*& cursor) const;
  int GetNextMultiByteCharAsUTF8_unsafe(char* destination, const char*& cursor) const;

 private:
  using ToUTF16 = uint64_t (QELSysCodePage::*)(const char*& source, int& sourceLength, unsigned short* destination,
                                               int& destinationSize) const;
  using FromUTF16 = void (QELSysCodePage::*)(const unsigned short* source, int length, char* destination,
                                             int* produced) const;

  // The environment converter's: the size given, then the pair chosen from the name.
  QELSysCodePage(const char* name, int maxCharSize, const char* langString);
  void _Reinitialize(const char* name, int maxCharSize, const char* langString);
  void ParseName(const char* name);

  // destinationSize -1 (or 0) converts the whole source into a destination large enough;
  // above 0 it bounds the chunk, and source and sourceLength move past what was converted.
  uint64_t _CPtoUC2(const char*& source, int& sourceLength, unsigned short* destination, int& destinationSize) const;
  uint64_t _UTF8toUTF16(const char*& source, int& sourceLength, unsigned short* destination,
                        int& destinationSize) const;
  uint64_t _CPtoUC2ByIdentity(const char*& source, int& sourceLength, unsigned short* destination,
                              int& destinationSize) const;
  void _UC2toCP(const unsigned short* source, int length, char* destination, int* produced) const;
  void _UTF16toUTF8(const unsigned short* source, int length, char* destination, int* produced) const;
  void _UC2toCPByIdentity(const unsigned short* source, int length, char* destination, int* produced) const;

  // One code-page character (remaining (size_t)-1: unknown) as 1 or 2 UTF-16 units.
  int NextCodePageChar(unsigned short* destination, const char*& cursor, size_t& remaining) const;
  int NextAsUTF32(unsigned int& codePoint, const char*& cursor, size_t& remaining) const;
  int NextAsUTF8(char* destination, const char*& cursor, size_t& remaining) const;

  static void OnChangeNLSCore(const QELSysNLSEnv& env);

  static std::atomic<QELSysCodePage*> _sCPConverter;

  char* m_name = nullptr;
  ToUTF16 m_toUTF16;
  FromUTF16 m_fromUTF16;
  unsigned int m_codePage = 0;
  int m_maxCharSize = 5;
  bool m_isUTF8 = false;
};

// Static shortcuts over the environment converter, the UTF-8 conversions and the Base64 coder.
class VEK_API VEKSysTSCodePage {
 public:
  VEKSysTSCodePage() = default;
  VEKSysTSCodePage(const VEKSysTSCodePage&) = default;
  // The class has no state: assignments do nothing.
  VEKSysTSCodePage& operator=(const VEKSysTSCodePage&) { return *this; }
  VEKSysTSCodePage& operator=(VEKSysTSCodePage&&) noexcept { return *this; }

  // Narrow text of the environment (up to its NUL, or length bytes) into UTF-16 with a NUL.
  static void ConvertStrToUcs(const char* source, unsigned short* destination, int* produced);
  static void ConvertStrToUcs(const char* source, int length, unsigned short* destination, int* produced);
  // UTF-16 into narrow text of the environment, with a NUL.
  static void ConvertUcsToStr(const unsigned short* source, int length, char* destination, int* produced);
  // Trusting UTF-16/UTF-8 conversions without a terminator; return 0.
  static int ConvertUCS2ToUTF8(unsigned short* source, int units, char* destination, size_t* produced);
  static int ConvertUTF8ToUCS2(const char* source, size_t bytes, unsigned short* destination, int* produced);
  // QELSysConverter's Base64 coder: the caller frees text and data with free. E_FAIL for null
  // data, a null text, a length that is not a multiple of 4 or a character outside the alphabet;
  // E_OUTOFMEMORY without memory. The decoded length is narrowed to 32 bits.
  static HRESULT ConvertToBase64(unsigned char* data, unsigned int length, char*& text);
  static HRESULT ConvertFromBase64(const char* text, unsigned char*& data, unsigned int& length);
};
