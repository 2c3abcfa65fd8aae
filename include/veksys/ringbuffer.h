// QELSysRingBuffer, a locked ring of untyped pointers that passes values from producing threads
// to a consumer in push order; a full ring still takes values, queued behind its newest slot.
#pragma once

#include <veksys/export.h>

// Opaque; reached only through the functions below.
struct QELSysRingBuffer;

// Creates a ring of slotCount slots (at least 4; it holds slotCount - 1 slots of values at once)
// into *ring, but only when ring is not null and *ring is null. *ring stays null when memory is
// short. Not locked: create the ring before sharing it.
VEK_API void QELSysRingBufferAlloc(QELSysRingBuffer** ring, int slotCount);

// Frees the ring and the cells still queued (not the values they point to) and sets *ring to
// null; nothing for a null ring or address. No other thread may still use the ring.
VEK_API void QELSysRingBufferFree(QELSysRingBuffer** ring);

// Queues value (a null value uses a slot and pops as null). 0, or -1 for a null ring, a ring
// without lock or when memory for the value is short (nothing is queued then). Thread-safe.
VEK_API int QELSysRingBufferPush(QELSysRingBuffer* ring, void* value);

// Takes the oldest value into *value (null when the ring is empty) and returns 0; -1 for a null
// ring, a ring without lock or a null value address (nothing is taken then). Thread-safe.
VEK_API int QELSysRingBufferPop(QELSysRingBuffer* ring, void** value);

// 0 when the ring is empty; -1 when it holds something to pop, and for a null ring or a ring
// without lock. Thread-safe.
VEK_API int QELSysRingBufferIsEmpty(QELSysRingBuffer* ring);
