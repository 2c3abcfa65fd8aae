// For helper programs that test allocation failure: replaces the program's operator new and
// delete so that chosen allocations fail, and counts failed checks. Include it in exactly one
// source file of a probe program (it defines the replacement functions).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <new>

#include "tests/support/probe_check.h"

namespace vek::test {

inline int g_passFirst = 0;  // after this many allocations succeed...
inline int g_failNext = 0;   // ...this many fail

inline void FailAllocations(int pass, int fail) {
  g_passFirst = pass;
  g_failNext = fail;
}

inline void* Allocate(std::size_t size) {
  if (g_passFirst > 0) {
    --g_passFirst;
  } else if (g_failNext > 0) {
    --g_failNext;
    return nullptr;
  }
  return std::malloc(size == 0 ? 1 : size);
}


}  // namespace vek::test

// Every form is replaced: a sanitizer's own nothrow forms would otherwise bypass the failures.
void* operator new(std::size_t size) {
  void* p = vek::test::Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return vek::test::Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return vek::test::Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
