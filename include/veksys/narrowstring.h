// VEKString, the narrow-text string over the blocks of VEKUnicodeString, with its development-stage
// content checks, and VEKChar, the plain narrow character it takes for filling and stripping.
#pragma once

#include <cstddef>
#include <iosfwd>

#include <veksys/export.h>
#include <veksys/unicodestring.h>
#include <veksys/wintypes.h>

// One signed narrow character in a polymorphic wrapper.
class VEK_API VEKChar {
 public:
  VEKChar() : m_value(0) {}
  VEKChar(char c) : m_value(c) {}
  VEKChar(const VEKChar& other) = default;
  virtual ~VEKChar() {}
  VEKChar& operator=(const VEKChar& other) = default;
  VEKChar& operator=(char c) {
    m_value = c;
    return *this;
  }
  operator char() const { return m_value; }

 private:
  char m_value;
};

// Comparisons of the values as signed chars.
inline bool operator==(const VEKChar& a, const VEKChar& b) { return char(a) == char(b); }
inline bool operator!=(const VEKChar& a, const VEKChar& b) { return char(a) != char(b); }
inline bool operator<(const VEKChar& a, const VEKChar& b) { return char(a) < char(b); }
inline bool operator<=(const VEKChar& a, const VEKChar& b) { return char(a) <= char(b); }
inline bool operator>(const VEKChar& a, const VEKChar& b) { return char(a) > char(b); }
inline bool operator>=(const VEKChar& a, const VEKChar& b) { return char(a) >= char(b); }
// Inserts the value as one formatted character.
VEK_API std::ostream& operator<<(std::ostream& stream, const VEKChar& c);

// Narrow text (bytes of the environment code page) in a block shared with VEKUnicodeString.
// Every operation works on the narrow form: one that meets a UTF-16 block first replaces it by
// a narrow one, even a const operation, so an object holding UTF-16 must not be read by two
// threads at once. Lengths and positions count bytes. While the development-stage flag is on,
// text given as const char* holding control characters other than TAB, LF, CR (or, unless the
// code page is UTF-8, bytes of 0x7F and above) is refused with a printed warning.
class VEK_API VEKString {
 public:
  // The modes of Strip: 1 leading, 2 trailing, 3 both ends, 4 every occurrence.
  enum VEKStripMode { VEKStripLeading = 1, VEKStripTrailing = 2, VEKStripBoth = 3, VEKStripAll = 4 };

  VEKString();
  // Shares other's block; a moved-from other gives the empty string.
  VEKString(const VEKString& other);
  VEKString(VEKString&& other) noexcept : m_pData(other.m_pData) { other.m_pData = nullptr; }
  // The bytes up to the NUL; empty for null, "" or text refused by the content check.
  VEKString(const char* text);
  VEKString(char* text);
  // count 0 empty, 1 shares s's block, more: s's narrow text repeated count times.
  VEKString(const VEKString& s, size_t count);
  // count copies of the byte of c; empty for count 0.
  VEKString(VEKChar c, size_t count);
  ~VEKString();

  VEKString& operator=(const VEKString& other);
  VEKString& operator=(VEKString&& other) noexcept;  // swaps the two blocks
  // null or "" empty the string; refused text empties it; else a new block with the bytes.
  VEKString& operator=(const char* text);

  // The narrow characters, NUL-terminated, valid until the string next changes.
  operator const char*() const;
  const char* ConvertToChar() const;
  // A writable pointer to characters this object holds alone (a shared block is first replaced
  // through operator= from text, so the content check applies). An empty string first takes a
  // private empty block, so the pointer never reaches the shared static empty block.
  char* CastToCharPtr();
  char* getMBCSString();
  char* getUnicodeString();

  // Length of the narrow form in bytes.
  int Length() const;
  int length() const;
  int GetLengthInByte() const;
  int GetLengthInChar() const;
  bool IsNull() const;

  // The byte at i; the default VEKChar when i is out of range.
  VEKChar operator[](int i) const;

  // The all-zero class identifier.
  static GUID& ClassId();

  // XOR of the little-endian 32-bit groups of the bytes (zero padded), 0 when empty; not cached.
  unsigned int ComputeHashKey() const;
  unsigned int hash() const;

  // -1, 0 or 1 by unsigned bytes up to the first NUL; a null text compares as "".
  int Compare(const VEKString& other) const;
  int compare(const VEKString& other) const;
  int Compare(const char* text) const;
  int compare(const char* text) const;
  bool operator==(const VEKString& other) const { return Compare(other) == 0; }
  bool operator!=(const VEKString& other) const { return Compare(other) != 0; }
  bool operator<(const VEKString& other) const { return Compare(other) < 0; }
  bool operator<=(const VEKString& other) const { return Compare(other) <= 0; }
  bool operator>(const VEKString& other) const { return Compare(other) > 0; }
  bool operator>=(const VEKString& other) const { return Compare(other) >= 0; }
  bool operator==(const char* text) const { return Compare(text) == 0; }
  bool operator!=(const char* text) const { return Compare(text) != 0; }
  bool operator<(const char* text) const { return Compare(text) < 0; }
  bool operator<=(const char* text) const { return Compare(text) <= 0; }
  bool operator>(const char* text) const { return Compare(text) > 0; }
  bool operator>=(const char* text) const { return Compare(text) >= 0; }

  // 1 identical, 2 equal except for the case of ASCII letters, 0 otherwise (different lengths
  // included); note the order differs from VEKUnicodeString::Compare.
  int CompareByCase(const VEKString& other) const;
  int equal(const VEKString& other) const;

  // First byte position p >= start where sub occurs; -1 when start is negative or past the
  // end, sub is longer than the rest, or absent. An empty sub is found at start.
  int FindPosition(const VEKString& sub, int start) const;
  int index(const VEKString& sub, int start) const;

  // Appends the bytes (an empty receiver on the static empty block shares other's block). The
  // block grows to exactly the needed length; appending a string to itself doubles it.
  VEKString& operator+=(const VEKString& other);
  VEKString& Append(const VEKString& other);
  VEKString& operator+=(const VEKChar& c);
  // Nothing for null, "" or text refused by the content check.
  VEKString& operator+=(const char* text);
  // The number in decimal ("%d", "%u", "%ld", "%lu", "%I64d", "%I64u"), appended as text.
  VEKString& operator+=(int value);
  VEKString& operator+=(unsigned int value);
  VEKString& operator+=(long value);
  VEKString& operator+=(unsigned long value);
  VEKString& operator+=(__int64 value);
  VEKString& operator+=(ULONGLONG value);
  VEKString operator+(const VEKString& other) const;
  VEKString operator+(const char* text) const;

  // Whole-string case mapping of the narrow form: ASCII by the fixed rule, other characters
  // through the locale; an already-mapped string keeps its (possibly shared) block untouched.
  void ToLower();
  void ToUpper();
  void toLower();
  void toUpper();

  // True when the narrow text has no bytes (a moved-from string first becomes empty).
  bool IsEmpty() const;
  // A new string of bytes [start, start + count); a bad or empty range gives a copy of the whole
  // string (sharing its block).
  VEKString SubString(size_t start, size_t count) const;
  // Replaces bytes [index, index + count) by the bytes of s, in a new block. Nothing when this
  // string is empty (so an insertion into an empty string does nothing) or the range is bad.
  void ReplaceSubString(int index, int count, const VEKString& s);
  // The same with s cut or filled with spaces to exactly length bytes.
  void ReplaceSubString(int index, int count, const VEKString& s, int length);
  // Replaces the first occurrence of old (an empty old is found at 0); its position, or -1.
  int ReplaceSubString(const VEKString& old, const VEKString& s);
  int replace(const VEKString& old, const VEKString& s);
  void replace(int start, int count, const VEKString& s);
  void Insert(int index, const VEKString& s);
  void insert(int index, const VEKString& s);
  void Remove(int index, int count);
  void remove(int index, int count);

  // n >= length: a new block of n bytes, the text filled up with fill; n < length: cut to n
  // (n < 1 empties) when truncate != 0, else nothing. The forms without fill use a blank.
  void Resize(int n, VEKChar fill, int truncate);
  void Resize(int n);
  void Resize(int n, VEKChar fill);
  void pad(int n, char c, int mode);
  // A new string without the bytes c (a blank by default) that mode names; Strip() and strip(c)
  // strip leading ones.
  VEKString Strip(VEKStripMode mode, VEKChar c) const;
  VEKString Strip(VEKStripMode mode) const;
  VEKString Strip() const;
  VEKString strip(char c) const;
  // Reads one line (without its line feed) into this string in chunks of up to 79 bytes,
  // skipping leading white space first when asked; never throws. At the end of the stream the
  // text read so far is kept and the stream is left failed.
  std::istream& ReadLine(std::istream& is, int skipLeadingSpace);

 private:
  friend class QELStringRepAccess;

  // Narrowing replaces the block even in const operations; the layout stays one char*.
  mutable char* m_pData;  // first character of the block; null only when moved-from
};

// text followed by s: shares s's block when text is null, "" or refused by the content check.
VEK_API VEKString operator+(const char* text, const VEKString& s);
// Writes the narrow characters.
VEK_API std::ostream& operator<<(std::ostream& stream, const VEKString& s);

// Stores the bytes of text in *s unchecked: 0, or E_FAIL for an empty text (s left empty);
// 0 and no change when s or text is null.
VEK_API HRESULT VEKSysUTF8Str(VEKString* s, char* text);
