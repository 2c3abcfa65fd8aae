// Stack capture and frame symbols for the stack-trace objects.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vek::platform {

// Fills frames with at most max return addresses of the calling thread, skipping the first skip
// frames (this function's own frame is never included); returns the count written.
int CaptureFrames(void** frames, int max, int skip);

struct FrameSymbol {
  char function[128];  // demangled name, empty when unknown
  char module[128];    // file of the module holding the address, empty when unknown
  uintptr_t symbolAddress;  // start of the function, or the module's base without a symbol
};

// The symbol of a frame address (texts cut to fit, NUL-terminated). False when no module holds it.
bool DescribeFrame(const void* address, FrameSymbol* symbol);

}  // namespace vek::platform
