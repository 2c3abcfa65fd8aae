// Views of a VEKUnicodeString in UTF-8, UTF-16 or UTF-32 that convert only when the block lacks
// the encoding, the small-buffer store of converted copies, the character iterators and UTF-8
// stream output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iosfwd>
#include <new>

#include <veksys/export.h>
#include <veksys/unicodechar.h>
#include <veksys/unicodestring.h>

namespace QEL::internal {

// N elements inline; a larger reserve moves to the heap. One owner; not copyable.
template <class T, size_t N>
class OptimizedBuffer {
 public:
  OptimizedBuffer() = default;
  OptimizedBuffer(const OptimizedBuffer&) = delete;
  OptimizedBuffer& operator=(const OptimizedBuffer&) = delete;
  ~OptimizedBuffer() {
    if (m_data != m_inline) std::free(m_data);
  }

  // Room for n elements, the content not kept: the inline storage up to N, else a heap block.
  // n = 0 returns null and changes nothing. Throws std::bad_alloc without memory.
  T* Reserve(size_t n) {
    if (n == 0) return nullptr;
    if (n <= N) {
      if (m_data != m_inline) std::free(m_data);
      m_data = m_inline;
    } else {
      if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
      void* block = m_data == m_inline ? std::malloc(n * sizeof(T)) : std::realloc(m_data, n * sizeof(T));
      if (block == nullptr) throw std::bad_alloc();
      m_data = static_cast<T*>(block);
    }
    m_size = n;
    return m_data;
  }
  T* Data() const { return m_data; }
  // The element count of the last reserve.
  uint64_t Size() const { return m_size; }
  bool IsInline() const { return m_data == m_inline; }

 private:
  T m_inline[N];
  T* m_data = nullptr;
  uint64_t m_size = 0;
};

// The kind of an iterator position.
enum SType { STypeNarrow = 1, STypeUTF16 = 2 };

// The first (Begin) or one past the last (End) unit of s: UTF-16 units when the main
// representation is UTF-16, else narrow bytes ("" for a moved-from string).
VEK_API void _GetIteratorBegin(const VEKUnicodeString& s, const void*& position, SType& type);
VEK_API void _GetIteratorEnd(const VEKUnicodeString& s, const void*& position, SType& type);

// One character at p, which must lie before the end of a NUL-terminated text. Each returns the
// units or bytes taken (at least 1) and never takes a terminating NUL as part of a character: a
// high surrogate pairs only with a following low surrogate, and a UTF-8 sequence cut by a NUL
// ends before it. The out forms write the character and a NUL (room: 3 units, 5 bytes).
VEK_API long long _GetNext(unsigned int& codePoint, const unsigned short* p);
VEK_API long long _GetNext(unsigned short* out, const unsigned short* p);
VEK_API long long _GetNext(char* out, const unsigned short* p);
// Copies one UTF-8 character; a maximal ill-formed subpart (Unicode chapter 3) is written as U+FFFD
// (EF BF BD). Returns the bytes taken.
VEK_API long long _GetNext(char* out, const char* p);
// One character of the environment code page (the converter's unbounded stepping).
VEK_API long long _GetNextMbcs(unsigned int& codePoint, const char* p);
VEK_API long long _GetNextMbcs(char* out, const char* p);
VEK_API long long _GetNextMbcs(unsigned short* out, const char* p);

}  // namespace QEL::internal

namespace QEL::UCS::internal {

using QEL::internal::OptimizedBuffer;

// The UTF-8 form of s: s's own narrow characters when the environment is UTF-8 and they are at
// hand, else a NUL-terminated copy in buffer (4 bytes per UTF-16 unit and 1 reserved). Valid
// while s is unchanged and buffer lives. Throws std::bad_alloc without memory.
VEK_API void _GetStringAs(const char*& text, unsigned int& length, const VEKUnicodeString& s,
                          OptimizedBuffer<char, 32>& buffer);
// The UTF-16 form of s, from s itself (its view built when needed); buffer is not used.
VEK_API void _GetStringAs(const unsigned short*& units, unsigned int& length, const VEKUnicodeString& s,
                          OptimizedBuffer<unsigned short, 16>& buffer);
// The UTF-32 form of s, always converted into buffer and ended with a 0 element.
VEK_API void _GetStringAs(const unsigned int*& codePoints, unsigned int& length, const VEKUnicodeString& s,
                          OptimizedBuffer<unsigned int, 8>& buffer);

// Narrow text of length bytes in the environment code page as UTF-8 (text itself in a UTF-8
// environment), UTF-16 or UTF-32, NUL-terminated; length becomes the result's count. A null text
// is empty. Throws std::bad_alloc without memory.
VEK_API const char* _GetStringAs(const char* text, size_t& length, OptimizedBuffer<char, 32>& buffer);
VEK_API const unsigned short* _GetStringAs(const char* text, size_t& length,
                                           OptimizedBuffer<unsigned short, 16>& buffer);
VEK_API const unsigned int* _GetStringAs(const char* text, size_t& length, OptimizedBuffer<unsigned int, 8>& buffer);

// Writes c, or s, as UTF-8 text up to its first NUL.
VEK_API std::ostream& StreamInsertUTF8(std::ostream& stream, const VEKUnicodeChar& c);
VEK_API std::ostream& StreamInsertUTF8(std::ostream& stream, const VEKUnicodeString& s);

}  // namespace QEL::UCS::internal

namespace QEL::internal {

// A string's form in the encoding of Unit, computed on the first Get and kept. The string must
// outlive the view and stay unchanged while it is used; a view belongs to one thread. A
// conversion that fails (no memory) ends the process.
template <class Unit, size_t N>
class LazyStringView {
 public:
  explicit LazyStringView(const VEKUnicodeString& s) : m_source(&s) {}
  LazyStringView(const LazyStringView&) = delete;
  LazyStringView& operator=(const LazyStringView&) = delete;

  const Unit* Get() noexcept {
    if (m_result == nullptr) QEL::UCS::internal::_GetStringAs(m_result, m_length, *m_source, m_buffer);
    return m_result;
  }
  // Bytes or units of the result, NUL not counted.
  unsigned int GetLength() noexcept {
    Get();
    return m_length;
  }

 private:
  const VEKUnicodeString* m_source;
  const Unit* m_result = nullptr;
  unsigned int m_length = 0;
  OptimizedBuffer<Unit, N> m_buffer;
};

}  // namespace QEL::internal

// The UTF-8 form of one string.
class LazyCharView : public QEL::internal::LazyStringView<char, 32> {
 public:
  using LazyStringView::LazyStringView;
};

// The UTF-16 form of one string.
class LazyUCCharView : public QEL::internal::LazyStringView<unsigned short, 16> {
 public:
  using LazyStringView::LazyStringView;
};
