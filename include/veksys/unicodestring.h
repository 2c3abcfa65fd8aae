// VEKUnicodeString, the library's shared copy-on-write text type, and the exported switches of
// the per-thread string block pools.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>

#include <veksys/bstr.h>
#include <veksys/export.h>
#include <veksys/unicodechar.h>
#include <veksys/wintypes.h>

class VEKString;
class VEKSysTSUnicodeString;
class QELStringRepAccess;

// Main representation of a string's block.
enum QELStringMainRepEncoding { QELStringMainRepNone = 0, QELStringMainRepNarrow = 1, QELStringMainRepUTF16 = 2 };

// Text held in one shared, reference-counted block, either narrow (the environment code page) or
// UTF-16. Copies share the block; a change takes a private block first. Positions and lengths
// count UTF-16 units. A moved-from string holds no block and every operation accepts it. One
// object must not be used by two threads at once; strings sharing a block may.
class VEK_API VEKUnicodeString {
 public:
  enum VEKSearchMode { VEKSearchForward = 1, VEKSearchBackward = 2 };
  // Strip modes: bit 0 leading, bit 1 trailing; 4 removes every occurrence.
  enum VEKStripMode { VEKStripLeading = 1, VEKStripTrailing = 2, VEKStripBoth = 3, VEKStripAll = 4 };

  VEKUnicodeString();
  VEKUnicodeString(const VEKUnicodeString& other) : m_pData(other.m_pData) {
    if (m_pData != nullptr) AddRefBlock(m_pData);
  }
  VEKUnicodeString(VEKUnicodeString&& other) noexcept : m_pData(other.m_pData) { other.m_pData = nullptr; }
  // Narrow text up to its NUL; null or "" give the empty string.
  VEKUnicodeString(const char* text);
  // The first min(n, length of text) bytes; n = (size_t)-1 means up to the NUL.
  VEKUnicodeString(const char* text, size_t n);
  // s repeated count times, in s's main representation.
  VEKUnicodeString(const VEKUnicodeString& s, size_t count);
  // count copies of c as UTF-16 (a surrogate pair above U+FFFF); empty for count 0 or U+0000.
  VEKUnicodeString(const VEKUnicodeChar& c, size_t count);
  ~VEKUnicodeString() {
    if (m_pData != nullptr) ReleaseBlock(m_pData);
    m_pData = nullptr;
  }

  VEKUnicodeString& operator=(const VEKUnicodeString& other) {
    char* incoming = other.m_pData;
    if (incoming != m_pData) {
      if (incoming != nullptr) AddRefBlock(incoming);
      char* old = m_pData;
      m_pData = incoming;
      if (old != nullptr) ReleaseBlock(old);
    }
    return *this;
  }
  VEKUnicodeString& operator=(VEKUnicodeString&& other) noexcept;  // swaps the two blocks
  // Narrow text up to its NUL; null empties the string. A moved-from string stays unchanged.
  VEKUnicodeString& operator=(const char* text);

  // Same text (narrow pairs by bytes, otherwise by UTF-16 units); a moved-from string equals
  // nothing but itself.
  bool operator==(const VEKUnicodeString& other) const;
  bool operator!=(const VEKUnicodeString& other) const;
  // Against narrow text in the environment code page; a null text equals the empty string.
  bool operator==(const char* text) const;
  bool operator!=(const char* text) const;
  // Orders by SortCompare (raw bytes or UTF-16 units); a moved-from string sorts first.
  bool operator<(const VEKUnicodeString& other) const;
  bool operator<=(const VEKUnicodeString& other) const;
  bool operator>(const VEKUnicodeString& other) const;
  bool operator>=(const VEKUnicodeString& other) const;
  // -1, 0 or 1 by unsigned bytes (both narrow) or UTF-16 units; -1 when this is moved-from.
  int SortCompare(const VEKUnicodeString& other) const;
  // As above with mode bit 0 clear; with bit 0 set, the collation of the C locale's collation
  // locale (ignoring character width) on the UTF-16 forms, falling back to the units on failure.
  int SortCompare(const VEKUnicodeString& other, int mode) const;

  // Whole-string case mapping: ASCII by the fixed rule, other characters through the locale.
  // An already-mapped string keeps its block untouched (still shared); a changed block is made
  // private first. Nothing for a moved-from or empty string.
  void ToLower();
  void ToUpper();

  // 2 identical, 1 equal except for letter case, 0 different.
  int Compare(const VEKUnicodeString& other) const;

  // Appends other's text; the result is UTF-16 when either part is. Growth is by half the
  // capacity, so repeated appends are linear. Nothing when either string is moved-from.
  VEKUnicodeString& operator+=(const VEKUnicodeString& other);
  VEKUnicodeString& Append(const VEKUnicodeString& other);
  // Appends c as UTF-16 (one unit or a surrogate pair); the string becomes UTF-16.
  VEKUnicodeString& operator+=(const VEKUnicodeChar& c);
  VEKUnicodeString operator+(const VEKUnicodeString& other) const;
  VEKUnicodeString operator+(const char* text) const;

  // The character starting at UTF-16 unit i (a surrogate pair combined); the default character
  // when i is out of range.
  VEKUnicodeChar operator[](size_t i) const;

  // The narrow form ("" when empty or moved-from) and the UTF-16 form (null when moved-from),
  // NUL-terminated, valid until the string is next changed or destroyed.
  operator const char*() const;
  const char* ConvertToChar() const;
  operator const unsigned short*() const;
  const unsigned short* ConvertToUCChar() const;

  // UTF-16 length, and the length of the narrow form in bytes; 0 when moved-from.
  int GetLengthInChar() const;
  int GetLengthInByte() const;
  bool IsEmpty() const;
  bool IsNull() const;
  // Releases the block; the string becomes empty.
  void Reset();

  // The cached 31-bit hash of the UTF-16 text, the same for either main representation.
  unsigned int ComputeHashKey() const;

  // First position of sub at or after start (backward mode: counted from the end); -1 when
  // absent, for an empty sub or a start outside the text.
  int SearchSubString(const VEKUnicodeString& sub, int start, VEKSearchMode mode = VEKSearchForward) const;
  int FindPosition(const VEKUnicodeString& sub, int start = 0) const;

  // 1 when this whole string matches pattern, else 0. anyString stands for any run of units; a
  // stretch between two quote characters is literal; two adjacent quotes stand for one; when the
  // pattern after its last unquoted anyString holds an unclosed quote, that part is literal,
  // quotes included. Exact and case-sensitive. U+0000 as either character stands for nothing.
  // Neither string changes (safe beside readers); time is polynomial in the lengths.
  unsigned char WildMatch(const VEKUnicodeString& pattern, const VEKUnicodeChar& anyString,
                          const VEKUnicodeChar& quote) const;

  // A new UTF-16 string of units [start, start + count); empty for a moved-from string or a bad
  // range (start < 0, count <= 0, or past the end).
  VEKUnicodeString SubString(int start, int count) const;
  // Inserts all units of s before unit index (0 to length); the result is UTF-16, also for an
  // empty s. Nothing for a bad index or a moved-from string or s.
  void Insert(int index, const VEKUnicodeString& s);
  // Removes units [index, index + count); nothing for a bad range.
  void Remove(int index, int count);
  // Replaces units [index, index + count) by all units of s, or by exactly length units (the
  // first of s, filled up with spaces). Nothing for a bad range; the result is UTF-16.
  void ReplaceSubString(int index, int count, const VEKUnicodeString& s);
  void ReplaceSubString(int index, int count, const VEKUnicodeString& s, int length);
  // Replaces the first occurrence of old and returns its position; -1 when absent.
  int ReplaceSubString(const VEKUnicodeString& old, const VEKUnicodeString& s);
  // Replaces every occurrence, left to right without overlap; an empty old matches nothing. The
  // result is narrow when all three strings are (and the code page has no double-byte
  // characters); without a match the block stays untouched and shared.
  void ReplaceAll(const VEKUnicodeString& old, const VEKUnicodeString& s);

  // A new string without the occurrences of c (U+0020 by default) that mode names; this string is
  // not changed. A moved-from string gives a moved-from result, U+0000 a copy.
  VEKUnicodeString Strip(VEKStripMode mode, const VEKUnicodeChar& c) const;
  VEKUnicodeString Strip(VEKStripMode mode) const;

  // n < 1 empties the string. Otherwise grows to n units with fill (a pair never crosses n) or,
  // when truncate != 0, cuts to n. The result is UTF-16.
  void Resize(int n);
  void Resize(int n, const VEKUnicodeChar& fill, int truncate);

  // Replaces the text by n UTF-8 bytes: kept as narrow text when the environment code page is
  // UTF-8 (not validated), else decoded to UTF-16. Null bytes or n = 0 empty the string. Returns
  // the converter's status, 0 (the decoder reports no problem); a moved-from string is unchanged.
  int BuildFromUTF8(const char* bytes, size_t n);
  // Writes the UTF-8 bytes without NUL into buffer and their count into *size (size may be null).
  // A null buffer only reports a size hint: 0 for no bytes, else at least the count. Size the
  // buffer by the hint, or 3 bytes per UTF-16 unit. A moved-from string reports 0.
  void ConvertToUTF8(char* buffer, size_t* size) const;
  // The text becomes value formatted by the printf-style format (Windows dialect, e.g. "%I64d").
  // Returns the count of characters; below 1 (0 for an empty result, negative for a failure,
  // 0 for a moved-from string) the string is unchanged.
  int BuildFromNum(int value, const char* format);
  int BuildFromNum(unsigned int value, const char* format);
  int BuildFromNum(__int64 value, const char* format);
  int BuildFromNum(ULONGLONG value, const char* format);
  int BuildFromNum(double value, const char* format);
  // Reads *value from the narrow text with the scanf-style format (same dialect): the scan count,
  // 1 when a number was read, 0 when none, -1 for an empty text; 0 for a null value or format.
  int ConvertToNum(int* value, const char* format) const;
  int ConvertToNum(unsigned int* value, const char* format) const;
  int ConvertToNum(__int64* value, const char* format) const;
  int ConvertToNum(ULONGLONG* value, const char* format) const;
  int ConvertToNum(double* value, const char* format) const;
  // As above; for long a format of exactly "%d" is taken as "%ld", for unsigned long "%u" as "%lu".
  int BuildFromNum(long value, const char* format);
  int BuildFromNum(unsigned long value, const char* format);
  int BuildFromNum(long double value, const char* format);
  int ConvertNumToString(int value, const char* format);
  int ConvertNumToString(long value, const char* format);
  int ConvertNumToString(unsigned long value, const char* format);
  int ConvertNumToString(double value, const char* format);
  int ConvertNumToString(long double value, const char* format);
  int ConvertToNum(long* value, const char* format) const;
  int ConvertToNum(unsigned long* value, const char* format) const;
  int ConvertToNum(long double* value, const char* format) const;

  // UTF-16 text up to its NUL unit (nothing for null), or n units (none for null or n < 1). 1,
  // or -1 when the result is the static empty string (no text and no block to reuse, or no
  // memory); -1 and unchanged for a moved-from string.
  int BuildFromUCChar(const unsigned short* units);
  int BuildFromUCChar(const unsigned short* units, int n);
  // BuildFromUCChar(units, n) for non-null units and n > 0; otherwise the string becomes empty
  // and the result is -1.
  int BuildFromUTF16(const unsigned short* units, size_t n);
  // UTF-16 text up to its NUL, or n units ((size_t)-1: up to the NUL); results as BuildFromUCChar.
  int BuildFromWChar(const char16_t* text);
  int BuildFromWChar(const char16_t* text, size_t n);
  // The SysStringLen units of text: 0 when built or text is empty, -1 otherwise; a null BSTR
  // empties the string and gives -1.
  int BuildFromBSTR(const BSTR& text);
  // Decodes a STEP (ISO 10303-21) string: "..." with one byte per unit, \X2\ with 4 hex digits
  // per unit, \X4\ with 8 (a value above FFFF keeps its low 16 bits, reported on stderr). 0 on
  // success; -1 for a null text (the string becomes empty), an unknown form or no whole group
  // (unchanged), or a group that is not hexadecimal (the string becomes empty).
  int BuildFromSTEP(const char* text);
  // Replaces the text by the next line of in (narrow text, the line feed consumed and dropped),
  // after dropping leading white space when skipLeadingSpace != 0. A moved-from string still
  // consumes the line.
  std::istream& BuildFromStream(std::istream& in, int skipLeadingSpace);

  // Copies the UTF-16 units (no NUL) and sets *size to their count; a null buffer only sets *size
  // to a hint of at least the count (0 for none). A null size reports nothing.
  void ConvertToUTF16(unsigned short* buffer, size_t* size) const;
  // Copies the UTF-16 units and a NUL and returns the unit count; a null buffer returns the
  // units to allocate, NUL included (a multiple of 4).
  size_t ConvertToWChar(char16_t* buffer) const;
  // *out receives a new BSTR of the UTF-16 units (the caller frees it with SysFreeString);
  // nothing for a null out or a moved-from string.
  void ConvertToBSTR(BSTR* out) const;
  // Writes the STEP form and a NUL: "..." when every unit is below 256 (3 + length bytes), else
  // \X2\ and 4 upper-case hex digits per unit (5 + 4 x length bytes). Nothing for a null out
  // or a moved-from string.
  void ConvertToSTEP(char* out) const;

  // The all-zero class identifier.
  static GUID& ClassId();

 private:
  friend class QELStringRepAccess;

  // Copies and releases are inline: the block header ends right before the characters, with the
  // capacity 14 bytes and the reference count 6 bytes before them. The static empty
  // representation (capacity 0) is never counted.
  static bool IsCountedBlock(const char* data) { return *reinterpret_cast<const uint32_t*>(data - 14) != 0; }
  static void AddRefBlock(char* data) {
    if (IsCountedBlock(data)) __atomic_fetch_add(reinterpret_cast<int32_t*>(data - 6), 1, __ATOMIC_RELAXED);
  }
  static void ReleaseBlock(char* data) {
    if (!IsCountedBlock(data)) return;
    auto* count = reinterpret_cast<int32_t*>(data - 6);
    // A count of 1 is ours alone: nobody else can add a reference, so the atomic step is spared.
    if (__atomic_load_n(count, __ATOMIC_ACQUIRE) == 1 || __atomic_sub_fetch(count, 1, __ATOMIC_ACQ_REL) == 0)
      FreeBlock(data);
  }
  // Frees a block whose last reference was dropped.
  static void FreeBlock(char* data);

  char* m_pData;  // first character of the block; null only when moved-from
};

VEK_API VEKUnicodeString operator+(const char* text, const VEKUnicodeString& s);

namespace QEL {
// The destination shares the source's block, unconverted: a VEKString that receives UTF-16
// narrows it on its next operation. VEKString and VEKSysTSUnicodeString have the same
// one-pointer layout as VEKUnicodeString.
VEK_API void Copy(VEKString& destination, const VEKUnicodeString& source);
VEK_API void Copy(VEKUnicodeString& destination, const VEKString& source);
VEK_API void Copy(VEKSysTSUnicodeString& destination, const VEKUnicodeString& source);
VEK_API void Copy(VEKUnicodeString& destination, const VEKSysTSUnicodeString& source);
VEK_API void Copy(VEKString& destination, const VEKSysTSUnicodeString& source);
VEK_API void Copy(VEKSysTSUnicodeString& destination, const VEKString& source);

VEK_API QELStringMainRepEncoding GetMainRepEncoding(const VEKUnicodeString& s);
VEK_API QELStringMainRepEncoding GetMainRepEncoding(const VEKString& s);

// strcoll of the narrow texts when both are narrow and the code page is not UTF-8, else wcscoll
// of the texts, under the current C locale; the C library's value as it is. -1 when a is
// moved-from; a moved-from b counts as empty.
VEK_API int StrCollate(const VEKUnicodeString& a, const VEKUnicodeString& b);

// Whether s.SubString(index, length of sub) is sub's block or holds sub's text (so an empty sub
// matches at any index).
VEK_API unsigned char IsSubStringAt(const VEKUnicodeString& s, int index, const VEKUnicodeString& sub);

// Replaces a shared block by a private copy of the same encoding; nothing for an unshared block.
VEK_API void Isolate(VEKString& s);
VEK_API void Isolate(VEKUnicodeString& s);
// Replaces a UTF-16 block holding only ASCII by a narrow one: 1 when replaced, else 0.
VEK_API int Pack(VEKString& s);
VEK_API int Pack(VEKUnicodeString& s);
// Releases target's block and hands it source's block unconverted; source becomes empty (a
// moved-from source leaves both moved-from). Move(a, a) empties a.
VEK_API void Move(VEKString& target, VEKString& source);
VEK_API void Move(VEKString& target, VEKUnicodeString& source);
VEK_API void Move(VEKString& target, VEKSysTSUnicodeString& source);
VEK_API void Move(VEKUnicodeString& target, VEKString& source);
VEK_API void Move(VEKUnicodeString& target, VEKUnicodeString& source);
VEK_API void Move(VEKUnicodeString& target, VEKSysTSUnicodeString& source);
VEK_API void Move(VEKSysTSUnicodeString& target, VEKString& source);
VEK_API void Move(VEKSysTSUnicodeString& target, VEKUnicodeString& source);
VEK_API void Move(VEKSysTSUnicodeString& target, VEKSysTSUnicodeString& source);

namespace internal {
// True when the block already holds its view in the other encoding.
VEK_API bool IsSecondViewAvailable(const VEKUnicodeString& s);
}  // namespace internal
}  // namespace QEL

// 0 when a and b are the same object, share a block or hold the same text; -1 when a is
// moved-from; else 1 when a sorts at or after b, -1 before.
VEK_API int QELSysCompareUnicodeStrings(VEKUnicodeString& a, VEKUnicodeString& b);
// 0 when both are null, 1 when one is, else QELSysCompareUnicodeStrings.
VEK_API int QELSysCmpUnicodeStrings(VEKUnicodeString* a, VEKUnicodeString* b);

namespace QEL {
// A new string of n UTF-16 units, or up to the NUL when n is (size_t)-1; empty for null units.
// The wchar_t form takes Linux wide text (UTF-32) and converts it. *status (when not null) is 0.
VEK_API VEKUnicodeString VUSFrom(const unsigned short* units, size_t n, long* status);
VEK_API VEKUnicodeString VUSFrom(const char16_t* units, size_t n, long* status);
VEK_API VEKUnicodeString VUSFrom(const wchar_t* text, size_t n, long* status);
}  // namespace QEL

// Converts n UTF-16 units (0: up to the NUL) to narrow text of the environment code page in a
// zeroed buffer from ::operator new sized for the converter's longest characters; *out receives
// it and the caller releases it with ::operator delete. S_OK, or E_FAIL without memory or for a
// null out.
VEK_API HRESULT VEKConvertUcsToStr(const unsigned short* units, char** out, size_t n);

extern "C" {
// Pointer to the debugger flags word: bit 0 set while narrow text is UTF-8.
VEK_API extern uint32_t* s_pVUSFlagsForDebugger;

// Sets the development-stage flag, then switches the calling thread's pool on; returns the
// result of QELStringPoolSetForCurrentThrd(1).
VEK_API int QELStringInit(int developmentStage);
// Switches the calling thread's pool off (emptying it); returns 0.
VEK_API int QELStringDeInit(int);
// Switches the calling thread's block pool: S_OK when switched, S_FALSE when already so,
// E_ACCESSDENIED when pooling is not allowed in this process (ReplayPurify).
VEK_API HRESULT QELStringPoolSetForCurrentThrd(unsigned char on);
// Frees the blocks held by the calling thread's pool: 1 when it held any, else 0.
VEK_API int QELStringPoolFlush();
}
