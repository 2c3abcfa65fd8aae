// Heap UTF-16 strings: conversion from and to narrow text and concatenation, on malloc'd buffers
// that the caller frees.
#include <veksys/environ.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include <veksys/codepage.h>

namespace {

size_t WideLength(const char16_t* wide) {
  size_t n = 0;
  while (wide[n] != 0) ++n;
  return n;
}

char16_t* AllocateWide(size_t units) {
  if (units >= SIZE_MAX / sizeof(char16_t)) return nullptr;
  return static_cast<char16_t*>(std::calloc(units + 1, sizeof(char16_t)));
}

// Converts length bytes of narrow text into out, which holds at least length + 1 units (a narrow
// character never gives more units than it has bytes). Returns the units produced.
size_t NarrowIntoWide(const char* text, size_t length, char16_t* out) {
  if (length == 0 || length > INT_MAX) return 0;
  int produced = 0;
  VEKSysTSCodePage::ConvertStrToUcs(text, static_cast<int>(length), reinterpret_cast<unsigned short*>(out),
                                    &produced);
  return produced > 0 ? static_cast<size_t>(produced) : 0;
}

}  // namespace

uint64_t QXstrTowstr(const char* text, char16_t*& wide) {
  wide = nullptr;
  if (text == nullptr) return 0;
  const size_t length = std::strlen(text);
  wide = AllocateWide(length);
  if (wide == nullptr) return 0;
  return NarrowIntoWide(text, length, wide);
}

uint64_t QXwstrTostr(const char16_t* wide, char*& text) {
  text = nullptr;
  if (wide == nullptr) return 0;
  const size_t units = WideLength(wide);
  // UTF-8 takes up to 3 bytes per UTF-16 unit (a surrogate pair 4 for 2), a code page at most 2:
  // twice the units, as the Windows form sized it, overflows on CJK text.
  constexpr size_t kBytesPerUnit = 3;
  if (units > INT_MAX || units >= (SIZE_MAX - 1) / kBytesPerUnit) return 0;
  text = static_cast<char*>(std::calloc(units * kBytesPerUnit + 1, 1));
  if (text == nullptr || units == 0) return 0;
  int produced = 0;
  VEKSysTSCodePage::ConvertUcsToStr(reinterpret_cast<const unsigned short*>(wide), static_cast<int>(units), text,
                                    &produced);
  return produced > 0 ? static_cast<uint64_t>(produced) : 0;
}

char16_t* QXwstrappend(const char16_t* wide, const char* text) {
  const size_t head = wide != nullptr ? WideLength(wide) : 0;
  const size_t tail = text != nullptr ? std::strlen(text) : 0;
  if (tail >= SIZE_MAX / sizeof(char16_t) - head - 1) return nullptr;
  char16_t* result = AllocateWide(head + tail);
  if (result == nullptr) return nullptr;
  if (head != 0) std::memcpy(result, wide, head * sizeof(char16_t));
  NarrowIntoWide(text, tail, result + head);
  return result;
}

char16_t* QXwstrappend(const char16_t* first, const char16_t* second) {
  const size_t head = first != nullptr ? WideLength(first) : 0;
  const size_t tail = second != nullptr ? WideLength(second) : 0;
  char16_t* result = AllocateWide(head + tail);
  if (result == nullptr) return nullptr;
  if (head != 0) std::memcpy(result, first, head * sizeof(char16_t));
  if (tail != 0) std::memcpy(result + head, second, tail * sizeof(char16_t));
  return result;
}

char16_t* QXwstrdup(const char16_t* wide) {
  if (wide == nullptr) return nullptr;
  return QXwstrappend(wide, static_cast<const char16_t*>(nullptr));
}
