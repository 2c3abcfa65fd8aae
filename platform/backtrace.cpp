// Stack capture through the C library's backtrace() and symbols through dladdr.
#include "platform/backtrace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vek::platform {

[[gnu::noinline]] int CaptureFrames(void** frames, int max, int skip) {
  if (frames == nullptr || max < 1 || skip < 0) return 0;
  constexpr int kLimit = 256;
  void* all[kLimit];
  const int total = ::backtrace(all, kLimit);
  // Our caller's frame is found by its return address: an intercepting backtrace (sanitizers)
  // may add frames of its own before it.
  const void* caller = __builtin_return_address(0);
  int begin = 1;
  for (int i = 0; i < total; ++i) {
    if (all[i] == caller) {
      begin = i;
      break;
    }
  }
  begin += skip;
  if (begin > total) begin = total;
  int count = total - begin;
  if (count > max) count = max;
  for (int i = 0; i < count; ++i) frames[i] = all[begin + i];
  return count;
}

namespace {
void CopyText(char* out, size_t size, const char* text) {
  std::snprintf(out, size, "%s", text != nullptr ? text : "");
}
}  // namespace

bool DescribeFrame(const void* address, FrameSymbol* symbol) {
  if (symbol == nullptr) return false;
  *symbol = FrameSymbol{};
  Dl_info info{};
  if (::dladdr(address, &info) == 0) return false;
  CopyText(symbol->module, sizeof symbol->module, info.dli_fname);
  symbol->symbolAddress = reinterpret_cast<uintptr_t>(info.dli_fbase);
  if (info.dli_sname != nullptr) {
    int status = -1;
    char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    CopyText(symbol->function, sizeof symbol->function, status == 0 && demangled != nullptr ? demangled : info.dli_sname);
    std::free(demangled);
    symbol->symbolAddress = reinterpret_cast<uintptr_t>(info.dli_saddr);
  }
  return true;
}

}  // namespace vek::platform
