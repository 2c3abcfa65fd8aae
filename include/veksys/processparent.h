// The parent/child request protocol: a parent starts a child program, or attaches to one that
// runs already, and both exchange numbered requests as local RPC records on the loop-back address.
// Each side serves its own port and answers only peers of its own user. Procedures 0 to 1023 are
// the protocol's own (0 exit, 1 register an attached parent, 2 unregister it); the applications
// use the others. Handles are opaque; every function takes a null handle without effect.
#pragma once

#include <cstdint>

#include <veksys/export.h>

// A request's callback: the procedure and its text (null for none). Returns malloc'ed text
// (the answer; the library frees it) or null.
using QELSysProcessMessageCallback = char* (*)(int procedure, const char* message, void* user);
// The child's main function, given the argument copies and the child handle.
using QELSysProcessChildMainFunction = int (*)(int count, char** arguments, void* childHandle, void* user);
// (3, exit code) when a kept-alive child ended, (2, -1) once it runs again.
using QELSysProcessEndCallback = void (*)(int state, int code, void* user);

// Starts the program of commandLine with "--pport P --ppid N" added, and "--cport C" with a
// callback, whose requests it then serves on C. With a callback and "--attach PID" among the
// arguments, attaches to that running child instead. *handle is set on success only; nothing
// for a null pointer, a null command line or a handle already set.
VEK_API void QELSysProcessParentStartByCommandLine(void** handle, const char* commandLine, bool keepAlive,
                                                   QELSysProcessMessageCallback callback, void* messageUser,
                                                   QELSysProcessEndCallback endCallback, void* endUser);
// Attaches to the running child childId through its application card: registers with it
// (procedure 1), which must answer 200. QELSysProcessParentAttachWait tries 20 times a second
// for up to seconds.
VEK_API void QELSysProcessParentAttach(void** handle, int childId, QELSysProcessMessageCallback callback, void* user);
VEK_API void QELSysProcessParentAttachWait(void** handle, int childId, QELSysProcessMessageCallback callback,
                                           void* user, int64_t seconds);
// One request to the child: 0 with *answer (when answer is given and *answer null) a malloc'ed
// copy of the answer's text, the caller frees it; -1 for a null handle, a reserved procedure
// (0 to 1023, nothing sent) or a failed request. Thread-safe per handle.
VEK_API int QELSysProcessParentSendMessage(void* handle, int procedure, const char* text, char** answer);
// 0 while the child runs, -1 when it does not (or for a null handle).
VEK_API int QELSysProcessParentIsChildrenRunning(void* handle);
// The child's identifier of a parent handle, the own one of a child handle; -1 for null.
VEK_API int QELSysProcessParentGetPid(void* handle);
// Ends a started child (procedure 0, then terminated when it still runs) or unregisters from an
// attached one (procedure 2), stops the parent's server and frees the handle: *handle is null.
VEK_API void QELSysProcessParentStop(void** handle);

// Installs the child side from the arguments ("--pport", "--ppid", "--cport", any case, first
// one each). Without "--ppid" the child publishes an application card; with it, it watches the
// parent and exits its server when the parent ends. With main, main runs on a thread of its own
// and this call serves requests until procedure 0 (when a callback is given); without main the
// requests are served on a thread and the call returns at once. *handle is set on success.
VEK_API void QELSysProcessChildInstall(void** handle, int count, const char** arguments, int joinFlag,
                                       QELSysProcessChildMainFunction main, void* mainUser,
                                       QELSysProcessMessageCallback callback, void* messageUser);
// The same field as QELSysProcessParentGetPid.
VEK_API int QELSysProcessChildGetPid(void* handle);
// A sender of messages to the parent and every attached parent: 0 with *sender set, -1.
VEK_API int QELSysProcessChildSendMessagePrepare(void** sender, void* childHandle);
// Queues one message, delivered in posting order on the child's consumer thread with up to 10
// retries: 0 queued; -1 for a reserved procedure (0 to 1023), -1 (never deliverable) or a
// sender without consumer.
VEK_API int QELSysProcessChildSendMessage(void* sender, int procedure, const char* text);
// Prepare, send, unprepare: returns once the message was delivered or given up.
VEK_API int QELSysProcessChildSendMessageUnit(void* childHandle, int procedure, const char* text);
// Waits up to 20 s for the sender's queued messages, then frees it (kept when they still run).
VEK_API void QELSysProcessChildSendMessageUnprepare(void** sender);
// Ends the child side and frees a child handle: *handle is null. A parent handle is left alone.
VEK_API void QELSysProcessChildUninstall(void** handle);
