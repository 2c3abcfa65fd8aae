// The handle layer: waitable kernel-style objects (events with pulse, semaphores, owned mutexes,
// signals that thread and process handles set once) and a wait on one or several of them.
//
// All objects share one dispatcher lock, as the NT kernel does: a wait on several objects then
// tests and acquires them atomically, and a pulse reaches exactly the threads waiting at that
// moment. Objects hold no file descriptor; a wait that must also poll descriptors wakes through
// the waiter's own eventfd (see Waiter in handles.cpp).
#pragma once

#include <veksys/export.h>
#include <veksys/wintypes.h>

#include <cstddef>

namespace vek::platform {

struct HandleObject;
using Handle = HandleObject*;

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Events. A manual-reset event stays signalled until reset; an auto-reset one releases one waiter.
// Return null only when memory is short (last error ERROR_NOT_ENOUGH_MEMORY).
VEK_API Handle CreateEventObject(bool manualReset, bool initiallySignalled);
VEK_API bool SetEventObject(Handle event);
VEK_API bool ResetEventObject(Handle event);
// Releases the threads waiting at this moment (all of them, or one for an auto-reset event) and
// leaves the event non-signalled.
VEK_API bool PulseEventObject(Handle event);

// Semaphores: 0 <= initial <= maximum, maximum > 0, else null with ERROR_INVALID_PARAMETER.
VEK_API Handle CreateSemaphoreObject(LONG initialCount, LONG maximumCount);
// Adds count (> 0); refuses with ERROR_TOO_MANY_POSTS past the maximum. previous may be null.
VEK_API bool ReleaseSemaphoreObject(Handle semaphore, LONG count, LONG* previous);

// Owned, re-entrant mutexes; a wait acquires them for the waiting thread.
VEK_API Handle CreateMutexObject(bool initiallyOwned);
// Fails with ERROR_NOT_OWNER when the calling thread does not own it.
VEK_API bool ReleaseMutexObject(Handle mutex);

// A one-shot signal for thread and process handles: non-signalled until SetSignalObject.
VEK_API Handle CreateSignalObject();
VEK_API bool SetSignalObject(Handle signal);

// Drops the caller's reference; a wait in progress keeps the object alive until it returns.
VEK_API bool CloseHandleObject(Handle object);

// A second reference to the same object (closed on its own); null with ERROR_INVALID_HANDLE for null.
VEK_API Handle DuplicateHandleObject(Handle object);

// Number of waits registered on the object right now; for tests and diagnostics.
VEK_API size_t PendingWaiters(Handle object);

// WAIT_OBJECT_0 + index, WAIT_TIMEOUT, or WAIT_FAILED with the last error set (null or
// duplicate handles in a wait-all, a count outside 1..64). INFINITE waits without limit.
VEK_API DWORD WaitForObject(Handle object, DWORD milliseconds);
VEK_API DWORD WaitForObjects(DWORD count, const Handle* objects, bool waitAll, DWORD milliseconds);

// A wait for any one of the objects (count may be 0) or for one of the descriptors to become
// readable (POLLIN; a hang-up or error counts as readable). WAIT_OBJECT_0 + i for object i,
// WAIT_OBJECT_0 + count + j for descriptor j (objects win when both are ready), WAIT_TIMEOUT, or
// WAIT_FAILED (nothing to wait for, more than 64 objects, a null handle or a negative descriptor).
// The waiter registers on the objects with an eventfd of its thread, which a signaller writes.
VEK_API DWORD WaitForObjectsOrDescriptors(DWORD count, const Handle* objects, size_t descriptorCount,
                                          const int* descriptors, DWORD milliseconds);

}  // namespace vek::platform
