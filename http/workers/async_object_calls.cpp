// The calls on a caller's callback object, which the driver keeps as an untyped counted pointer.
#include "http/workers/async_object_calls.h"

#include <veksys/httpclient.h>

namespace vek::http {

namespace {
VEKHttpAsyncObject* Object(void* object) { return static_cast<VEKHttpAsyncObject*>(object); }
}  // namespace

bool AsyncObjectRunsAsync(void* object) { return object != nullptr && Object(object)->IsAsynchronous(0); }
bool AsyncObjectSendsPieces(void* object) { return object != nullptr && Object(object)->IsChunked(0); }

long AsyncObjectNextPiece(void* object, VEKHttpBodyRecord* piece) {
  return object != nullptr ? Object(object)->GetNextPiece(0, piece) : E_POINTER;
}

long AsyncObjectTakeResult(void* object, VEKHttpBodyRecord* record) {
  return object != nullptr ? Object(object)->ReceiveCallBack(0, record) : E_POINTER;
}

void AsyncObjectAddRef(void* object) {
  if (object != nullptr) Object(object)->AddRef();
}

void AsyncObjectRelease(void* object) {
  if (object != nullptr) Object(object)->Release();
}

}  // namespace vek::http
