// The calls the worker threads and the driver make on a caller's callback object.
#pragma once

#include <veksys/export.h>

struct VEKHttpBodyRecord;

namespace vek::http {

// The request runs on the callback thread.
bool AsyncObjectRunsAsync(void* object);
// The request body is given in pieces.
bool AsyncObjectSendsPieces(void* object);
// The next body piece into piece (length and data; the data is then the stack's to free).
long AsyncObjectNextPiece(void* object, VEKHttpBodyRecord* piece);
// Hands a result record to the object.
long AsyncObjectTakeResult(void* object, VEKHttpBodyRecord* record);
void AsyncObjectAddRef(void* object);
void AsyncObjectRelease(void* object);

}  // namespace vek::http
