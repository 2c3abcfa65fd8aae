// A library the stack probe loads after its first capture, so that a capture through it finds an
// address in no known module.
#include <veksys/export.h>

extern "C" VEK_API [[gnu::noinline]] int StackLateCall(int (*callback)(void*), void* data) {
  const int depth = callback(data);
  return depth + 0 * *static_cast<volatile int*>(data);  // not a tail call: this frame stays
}
