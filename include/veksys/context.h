// The execution context: a current context pointer per thread, with the process's root context (the
// first non-null context ever set) and the context set last by any thread. Every function is
// thread-safe.
#pragma once

#include <veksys/export.h>

// Allocates the thread-local slot if there is none. 0 when a slot exists afterwards, -1 when the
// allocation fails. Called by the 0xA001 initialisation callback; calling it again allocates nothing.
VEK_API int QELSysContextInitialize();

// Frees the slot and clears the root and the last context together, so no thread is handed a context
// that its owner has deleted. 0, or -1 when freeing the slot fails (also when there is none).
VEK_API int QELSysContextFinalize();

// Makes context the calling thread's current context and the last context. The first non-null context
// becomes the root (and clears the last context). Allocates the slot if there is none. 0, or -1 when
// the thread's value cannot be stored.
VEK_API int QELSysContextSetCurrentContext(void* context);

// The calling thread's current context: without a slot the root; a thread whose own value is the root,
// or that set nothing, sees the last context when there is one; else the thread's own value, or the
// root when it has none.
VEK_API void* QELSysContextGetCurrentContext();

// The root context, or null.
VEK_API void* QELSysContextGetRootContext();
