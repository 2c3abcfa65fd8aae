// VEKSysTSUnicodeString, the string type of the VEKSysTS containers: the blocks and most routines
// of VEKUnicodeString, plus range and multi-argument appends, HRESULT results and placement new.
#pragma once

#include <cstddef>
#include <new>

#include <veksys/export.h>
#include <veksys/unicodestring.h>
#include <veksys/wintypes.h>

struct VEKInterUnicodeString;
class VEKSysTSVectorOfUnicodeString;

// Text in one shared, reference-counted block (narrow or UTF-16), as VEKUnicodeString; positions
// count UTF-16 units. A moved-from string holds no block and every operation accepts it. One
// object must not be used by two threads at once; strings sharing a block may.
class VEK_API VEKSysTSUnicodeString {
 public:
  VEKSysTSUnicodeString();
  VEKSysTSUnicodeString(const VEKSysTSUnicodeString& other);
  VEKSysTSUnicodeString(VEKSysTSUnicodeString&& other) noexcept : m_pData(other.m_pData) {
    other.m_pData = nullptr;
  }
  // Narrow text up to its NUL; empty for null.
  VEKSysTSUnicodeString(const char* text);
  // UTF-16 text up to its NUL unit; empty for null or "".
  VEKSysTSUnicodeString(const char16_t* text);
  // BuildFromUCChar(units, n).
  VEKSysTSUnicodeString(const unsigned short* units, int n);
  // UTF-16 units start to end - 1 of s; empty when s is moved-from, start < 0, start > end or
  // end is above the UTF-16 length of s.
  VEKSysTSUnicodeString(const VEKSysTSUnicodeString& s, int start, int end);
  ~VEKSysTSUnicodeString();

  // Placement forms for the containers: construct in storage the caller owns.
  static void* operator new(size_t, void* where) noexcept { return where; }
  static void operator delete(void*, void*) noexcept {}
  // The ordinary forms stay available beside the placement ones.
  static void* operator new(size_t size) { return ::operator new(size); }
  static void operator delete(void* p) noexcept { ::operator delete(p); }

  VEKSysTSUnicodeString& operator=(const VEKSysTSUnicodeString& other);
  VEKSysTSUnicodeString& operator=(VEKSysTSUnicodeString&& other) noexcept;  // swaps the blocks
  // A moved-from string stays unchanged. Narrow text rebuilds a narrow block (null empties the
  // string); UTF-16 text a UTF-16 block, in place when possible (null gives length 0).
  VEKSysTSUnicodeString& operator=(const char* text);
  VEKSysTSUnicodeString& operator=(const char16_t* text);

  // Same text; false when either is moved-from (unless both are the same object).
  unsigned char operator==(const VEKSysTSUnicodeString& other) const;
  unsigned char operator!=(const VEKSysTSUnicodeString& other) const;
  // Raw order (unsigned bytes when both are narrow, else UTF-16 units); moved-from sorts first.
  unsigned char operator<(const VEKSysTSUnicodeString& other) const;
  unsigned char operator<=(const VEKSysTSUnicodeString& other) const;
  unsigned char operator>(const VEKSysTSUnicodeString& other) const;
  unsigned char operator>=(const VEKSysTSUnicodeString& other) const;
  // -1, 0 or 1 on the UTF-16 forms up to the first NUL; ignoreCase != 0 compares the simple
  // lower-case mappings. A moved-from string counts as empty.
  int Compare(const VEKSysTSUnicodeString& other, unsigned char ignoreCase) const;

  // Appends other's text; the result is UTF-16 when either part is.
  VEKSysTSUnicodeString& Append(const VEKSysTSUnicodeString& other);
  // Appends two or three strings in one step, keeping this string's main representation; an
  // argument may be this string (its text before the call). Nothing when this is moved-from.
  VEKSysTSUnicodeString& Append(const VEKSysTSUnicodeString& a, const VEKSysTSUnicodeString& b);
  VEKSysTSUnicodeString& Append(const VEKSysTSUnicodeString& a, const VEKSysTSUnicodeString& b,
                                const VEKSysTSUnicodeString& c);
  // Appends units start to end - 1 of s in this string's representation; an empty receiver
  // becomes the UTF-16 units of s instead. Bad ranges change nothing.
  VEKSysTSUnicodeString& Append(const VEKSysTSUnicodeString& s, int start, int end);

  // n UTF-16 units (0 for null units), in place when the block allows.
  void BuildFromUCChar(const unsigned short* units, int n);
  // n bytes of UTF-8; null or 0 empties the string. Always 0.
  int BuildFromUTF8(const char* bytes, size_t n);
  // The UTF-8 bytes without NUL, or for a null buffer the size hint; as VEKUnicodeString's.
  void ConvertToUTF8(char* buffer, size_t* size) const;
  // value formatted with a printf-style format (the Windows dialect included) into at most 47
  // characters (longer output is cut, never written past the buffer); E_FAIL and no change for
  // empty output. S_OK and no change for a moved-from string.
  HRESULT BuildFromNum(int value, const char* format);
  // Reads value from the narrow text with a scanf-style format; E_FAIL when no field was read.
  HRESULT ConvertToNum(int& value, const char* format) const;

  // The narrow form ("" when moved-from) and the UTF-16 form (null when moved-from),
  // NUL-terminated, valid until the string next changes.
  const char* ConvertToChar() const;
  const unsigned short* ConvertToUCChar() const;
  // The UTF-16 text as raw bytes: size = 2 x UTF-16 length; null and 0 when moved-from.
  const char* GetBinDump(unsigned int& size) const;

  int GetLengthInChar() const;
  int GetLengthInByte() const;
  // The cached 31-bit hash of the UTF-16 text (h = h * 37 + unit); 0 when moved-from.
  unsigned int HashFunc() const;

  // Whole-string case mapping (ASCII by the fixed rule, others through the locale); an
  // already-mapped string keeps its block untouched.
  void ToLower();
  void ToUpper();

  // Positions of sub in UTF-16 units: the first at or after start, or (backward) the rightmost
  // ending at or before length - start; -1 when absent, for an empty sub, a start outside the
  // text or a moved-from string.
  int SearchSubString(const VEKSysTSUnicodeString& sub, int start = 0) const;
  int SearchSubStringBackward(const VEKSysTSUnicodeString& sub, int start = 0) const;
  // Whether the units at index are those of sub; false for a range outside the text.
  unsigned char IsSubStringAt(int index, const VEKSysTSUnicodeString& sub) const;
  // Units [first, last) (an end index, not a count); empty for a bad or empty range.
  VEKSysTSUnicodeString SubString(int first, int last) const;
  // The editing operations return S_OK, or E_FAIL and change nothing for a bad range or a
  // moved-from string or argument. Results are UTF-16, except an insertion at the end of the
  // main representation, which appends as Append(s, from, to).
  HRESULT Insert(int index, const VEKSysTSUnicodeString& s);
  HRESULT Insert(int index, const VEKSysTSUnicodeString& s, int from, int to);
  // Replaces units [first, last) by all units of s.
  HRESULT ReplaceRange(int first, int last, const VEKSysTSUnicodeString& s);
  // Replaces the first occurrence of old at or after from and returns its position, else -1.
  int ReplaceSubString(const VEKSysTSUnicodeString& old, const VEKSysTSUnicodeString& s, int from = 0);
  // Replaces every occurrence in UTF-16 units, left to right without overlap; a moved-from s is
  // taken as empty, and a string without a match keeps its (shared) block.
  void ReplaceAll(const VEKSysTSUnicodeString& old, const VEKSysTSUnicodeString& s);
  // Reserves room for n units in the current main representation; n < 1 empties the string.
  void SetCapacity(int n);
  // Clears out and fills it with the pieces between occurrences of sep (see QEL::Split in
  // veksys/vectors.h).
  void Split(const VEKSysTSUnicodeString& sep, VEKSysTSVectorOfUnicodeString& out) const;

 private:
  friend class QELStringRepAccess;

  // A private block of the given encoding (utf16 != 0: UTF-16) with room for n units holding the
  // text (cut to n only when a new block is made); n < 1 empties. Returns the block now held.
  VEKInterUnicodeString* _SetCapacity(int n, unsigned char utf16);
  // E_FAIL for a moved-from string or unless 0 <= first <= last <= GetLengthInChar(); else S_OK.
  HRESULT _CheckRange(int first, int last) const;

  char* m_pData;  // first character of the block; null only when moved-from
};
