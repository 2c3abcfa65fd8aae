// The life-cycle registry: modules register up to three callbacks under a priority number, and the
// session functions and the application frame dispatch initialisation, state changes, system calls
// and finalisation to them in a fixed order. The registry also loads libraries by base name so that
// the registrations of a library's static initialisers join a list of that library.
#pragma once

#include <cstdint>

#include <veksys/export.h>

// The priority number of a registration: 0xA000 and above form the priority list (initialised first,
// finalised last, sorted by ascending number); below, the normal list (order of registration).
using QELSysLifeCyclePriorFlag = uint16_t;

constexpr QELSysLifeCyclePriorFlag QELSysLifeCyclePriorityThreshold = 0xA000;

// The three callback kinds; none returns anything and any may be null (a null callback is skipped).
using QELSysLifeCycleInitializationFunc = void (*)(void* context);
using QELSysLifeCycleStateChangeFunc = void (*)(int state);
using QELSysLifeCycleSystemCallFunc = void (*)(int code);

// One registration. The registry keeps its own copy of every record.
struct QELSysLifeCycleStruct {
  QELSysLifeCyclePriorFlag priority = 0;
  QELSysLifeCycleInitializationFunc initialization = nullptr;  // called once with the registry's context
  QELSysLifeCycleStateChangeFunc stateChange = nullptr;        // finalisation calls it with 0, then clears it
  QELSysLifeCycleSystemCallFunc systemCall = nullptr;
};

// Registers a record with the given priority number. 0, or -1 when nothing was registered (a null
// initialisation callback, or no memory). If initialisation has already been dispatched, the record's
// initialisation callback runs at once, before this returns. Thread-safe.
VEK_API int QELSysLifeCycleGlobalFactoryPrivate(QELSysLifeCyclePriorFlag priority,
                                                QELSysLifeCycleInitializationFunc initialization,
                                                QELSysLifeCycleStateChangeFunc stateChange,
                                                QELSysLifeCycleSystemCallFunc systemCall);

// The same with priority number 0.
VEK_API int QELSysLifeCycleGlobalFactory(QELSysLifeCycleInitializationFunc initialization,
                                         QELSysLifeCycleStateChangeFunc stateChange,
                                         QELSysLifeCycleSystemCallFunc systemCall);

// The worker of both factories; libraryName is accepted and ignored (the list is chosen by the priority
// number and the library being loaded). Returns the registry's own copy of the record, owned by the
// registry and valid until the process ends (or the library's list is dropped on a reload), or null.
VEK_API QELSysLifeCycleStruct* QELSysLifeCycleGlobalFactoryInternal(
    const char* libraryName, QELSysLifeCycleInitializationFunc initialization,
    QELSysLifeCycleStateChangeFunc stateChange, QELSysLifeCycleSystemCallFunc systemCall,
    unsigned short priority);

// Finalises one stored record early: calls its state-change callback with 0 and clears it. -1 when the
// registry does not exist, record is null or its state-change callback is already cleared.
VEK_API int QELSysLifeCycleGlobalFactoryInternalCheck(QELSysLifeCycleStruct* record);

// Dispatches initialisation with a null context (see the Ex form).
VEK_API int QELSysLifeCycleDispatchInitialization();

// Calls the initialisation callback of every priority record, then of every normal record, with
// context; exactly once per process, even when several threads call at once. 0 for the call that
// dispatched; -1 for every other call, including a nested call from a callback and a call after
// finalisation.
VEK_API int QELSysLifeCycleDispatchInitializationEx(void* context);

// Calls the state-change (system-call) callback of every priority and normal record with the number;
// records of dynamically loaded libraries are not visited. Nothing without a registry.
VEK_API void QELSysLifeCycleDispatchStateChange(int state);
VEK_API void QELSysLifeCycleDispatchSystemCall(int code);

// Calls every set state-change callback with 0 and clears it: the records of loaded libraries (first
// loaded first, each from its last record back), then the normal list and the priority list, each from
// last to first. Records of a library that was unloaded and not loaded again are skipped. A second
// finalisation calls nothing.
VEK_API void QELSysLifeCycleDispatchFinalization();

// Loads the library named by baseName (the Windows file "<baseName>.dll"; here lib<baseName>.so, then
// <baseName>.so, from this library's directory first, then the loader's search path; a baseName with a
// directory part names that directory). When module is given and the library is already loaded in the
// process, 0 with its handle and no registry bookkeeping. Otherwise loads only after initialisation has
// been dispatched and before finalisation: its registrations below 0xA000 join the library's own list
// and are initialised at once. 0 with *module set, or -1.
VEK_API int QELSysLifeCycleDynamicLoad(const char* baseName, void** module);

// Unloads a module that QELSysLifeCycleDynamicLoad loaded and clears *module: 0 (also when the module
// is not one of the registry's libraries, which is then left alone), -1 when the unload fails (or
// when no library was ever loaded through the registry and the loader is not built yet). The
// library's records stay but are never called again; they are dropped when it is loaded again.
VEK_API int QELSysLifeCycleDynamicUnload(void** module);

// The address of the named entry point of module, or null (also for a null module or name).
VEK_API void* QELSysLifeCycleDynamicGetFunction(void* module, const char* name);
