// The calls on a caller's callback object.
#include "http/workers/async_object_calls.h"

#include <veksys/wintypes.h>

namespace vek::http {

bool AsyncObjectRunsAsync(void*) { return false; }
bool AsyncObjectSendsPieces(void*) { return false; }
long AsyncObjectNextPiece(void*, VEKHttpBodyRecord*) { return E_NOTIMPL; }
long AsyncObjectTakeResult(void*, VEKHttpBodyRecord*) { return E_NOTIMPL; }
void AsyncObjectAddRef(void*) {}
void AsyncObjectRelease(void*) {}

}  // namespace vek::http
