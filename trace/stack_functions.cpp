// The plain stack functions: the address walk, the decoding of addresses and the captured context.
#include <veksys/stacktrace.h>

#include <cstring>

#include "platform/debug/backtrace.h"
#include "platform/debug/backtrace_inline.h"
#include "platform/system/errors.h"
#include "platform/text/format.h"
#include "trace/stack_internal.h"

namespace {

using namespace vek::trace;
namespace platform = vek::platform;

// One decoded line of address; lookup is the address the symbols are asked for.
void PrintAddress(FILE* stream, void* address, uint64_t lookup) {
  DecodedPc decoded;
  DecodePc(lookup, &decoded);
  if (!decoded.symbol)
    platform::Format(decoded.name, sizeof decoded.name, "???unknown_pc=0x%p_%-d???", address,
                     int(platform::GetLastError()));
  ModuleAt module;
  FindModule(lookup, &module);
  void* const end = reinterpret_cast<void*>(module.base + module.size);
  const uint64_t pc = reinterpret_cast<uintptr_t>(address);
  const uint64_t displacement = decoded.symbol ? pc - decoded.symbolAddress : 0;
  if (decoded.symbol && decoded.line)
    PrintTo(stream, "%s+0x%tx <%s:%-5d> [pc:0x%p load=%s(0x%p:0x%p)]\n", decoded.name,
            static_cast<ptrdiff_t>(displacement), decoded.file, decoded.lineNumber, address, module.name,
            reinterpret_cast<void*>(module.base), end);
  else
    PrintTo(stream, "%s +0x%p [pc:0x%p func:0x%p lf=0x%x load=%s(0x%p:0x%p)]\n", decoded.name,
            reinterpret_cast<void*>(displacement), address, reinterpret_cast<void*>(decoded.symbolAddress),
            unsigned(decoded.symbolSize), module.name, reinterpret_cast<void*>(module.base), end);
  std::fflush(stream);
}

CONTEXT g_context;

}  // namespace

// Never inlined: frame 0 of an own-thread walk is this function's frame.
[[gnu::noinline]] int VEKSysGetIPStack(CONTEXT* context, int skip, int limit, void** addresses, int size) {
  if (addresses == nullptr || size <= 0) return -1;
  if (!Settings().enabled) return 0;
  platform::StackWalk walk;
  walk.context = context;
  walk.interrupted = context != nullptr;
  walk.skip = skip;
  walk.limit = limit;
  walk.pcs = addresses;
  walk.size = size;
  walk.clear = true;
  const platform::StackWalkResult result = platform::WalkHere(walk);
  if (result.failed) {
    static const char kMessage[] = "unable to finish stack overflow\n";
    platform::WriteStandardError(kMessage, sizeof kMessage - 1);
  }
  return result.walked;
}

int VEKSysDecodeIPStack(void** addresses, int count, FILE* stream) {
  if (addresses == nullptr || stream == nullptr) return -1;
  if (count <= 0 || !Settings().enabled) return 0;
  InitSymbolHandler(0);
  // Walked addresses are return addresses: the call lies one byte back.
  const auto lookup = [](void* a) { return a != nullptr ? reinterpret_cast<uintptr_t>(a) - 1 : 0; };
  for (int i = 0; i < count; ++i) LoadModuleInfoForPc(lookup(addresses[i]));
  for (int i = 0; i < count; ++i) PrintAddress(stream, addresses[i], lookup(addresses[i]));
  return count;
}

int VEKSysGetSymbol(void* address, FILE* stream, int, int, int) {
  if (!Settings().enabled || address == nullptr) return 0;
  if (stream != nullptr) {
    InitSymbolHandler(0);
    const uint64_t pc = reinterpret_cast<uintptr_t>(address);
    LoadModuleInfoForPc(pc);
    PrintAddress(stream, address, pc);
  }
  return -1;
}

int VEKSysGetSymbolFromMethodPointer(const void* methodPointer, FILE* stream, int unused1, int unused2, int unused3) {
  if (methodPointer == nullptr) return 0;
  // A pointer to member function starts with the function's address; an odd value is a
  // virtual function's table offset, which names no address without an object.
  uintptr_t address = 0;
  std::memcpy(&address, methodPointer, sizeof address);
  if (address == 0 || (address & 1) != 0) return 0;
  return VEKSysGetSymbol(reinterpret_cast<void*>(address), stream, unused1, unused2, unused3);
}

CONTEXT* VEKSysObtainAndChangeContext(DWORD, DWORD, DWORD) {
  Settings();
  if (!platform::CaptureContext(&g_context)) return nullptr;
  return &g_context;
}
