// Helper process for the WildMatch memory bound: counts the bytes held through operator new while
// one match runs, and gives up (exit 3) as soon as they pass the cap instead of exhausting memory.
//   wildmatch_memory_probe <pattern repeats of "*a"> <subject "a" count> <cap in MiB>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include <veksys/unicodestring.h>

namespace {

std::atomic<size_t> g_live{0};
std::atomic<size_t> g_peak{0};
size_t g_cap = ~size_t(0);
constexpr size_t kHeader = 16;  // keeps the caller's block 16-byte aligned

void* Allocate(size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) return nullptr;
  *reinterpret_cast<size_t*>(block) = size;
  const size_t live = g_live.fetch_add(size) + size;
  size_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  if (live > g_cap) {
    std::printf("over the cap: %zu bytes held\n", live);
    std::fflush(stdout);
    std::_Exit(3);
  }
  return block + kHeader;
}

void Free(void* p) {
  if (p == nullptr) return;
  auto* block = static_cast<unsigned char*>(p) - kHeader;
  g_live.fetch_sub(*reinterpret_cast<size_t*>(block));
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const int repeats = std::atoi(argv[1]);
  const int subjectLength = std::atoi(argv[2]);
  std::string pattern;
  for (int k = 0; k < repeats; ++k) pattern += "*a";
  const VEKUnicodeString subject = VEKUnicodeString(VEKUnicodeString("a"), subjectLength) + "b";
  const VEKUnicodeString patternText(pattern.c_str());
  const size_t before = g_live.load();
  g_peak.store(before);
  g_cap = before + (size_t(std::atoi(argv[3])) << 20);
  const int answer = subject.WildMatch(patternText, VEKUnicodeChar('*'), VEKUnicodeChar('\''));
  std::printf("answer=%d peak=%zu\n", answer, g_peak.load() - before);
  return 0;
}
