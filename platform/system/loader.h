// The one loader of outside libraries (the stand-in for LoadLibrary, GetModuleHandle, FreeLibrary and
// GetProcAddress). A Windows file name "X.dll" names libX.so, then X.so, looked for in this library's
// own directory first, then along the dynamic loader's search path; a name with a directory part
// ('/' or '\') names that directory only. Every function is thread-safe.
#pragma once

#include <string>
#include <vector>

#include <veksys/export.h>

namespace vek::platform {

// The files that fileName stands for, in the order they are tried: full paths in this library's
// directory, then bare names for the search path (or, with a directory part, paths in that directory).
// A name that does not end in ".dll" is tried as given, alone. Exported for the tests.
VEK_API std::vector<std::string> LoaderCandidates(const char* fileName);

// The directory of libveksys.so itself, without a trailing '/'; empty when unknown.
VEK_API std::string LoaderOwnDirectory();

// True for "KR4MT", "VEKSysTS" and "wininet" (any case), the base names under which the library's
// message classes, its TLS driver's builder and the WebSocket driver's lookups name the library
// itself: "KR4MT.dll" loads libveksys.so, not a file of that name.
VEK_API bool LoaderIsOwnAlias(const char* baseName);
// Test hook: baseName is no longer an alias of this library (a later load looks for a file of
// that name). Call it before the first lookup: the library manager caches what it found. False
// for a name that is no alias.
VEK_API bool WithdrawOwnAliasForTest(const char* baseName);

// The path (without ".dll") that names baseName's file in this library's own directory, when
// lib<baseName>.so or <baseName>.so is a regular file there; else empty. baseName has no directory part.
std::string LoaderOwnDirectoryLibrary(const char* baseName);

// The module of fileName when it is already loaded in the process, else null. Takes no reference
// (like GetModuleHandle): the handle stays valid only while the library stays loaded.
void* LoaderFindLoaded(const char* fileName);

// The entry point name of the main program itself (not of a library it loaded), or null.
void* LoaderMainProgramFunction(const char* name);

// Loads fileName (resolving all symbols now) and returns its module, or null with the last error
// set (126, the module was not found or could not be loaded). Each success takes one reference.
void* LoaderLoad(const char* fileName);

// Drops one reference taken by LoaderLoad; false (last error set) when that fails.
bool LoaderUnload(void* module);

// The address of the entry point name in module, or null (last error 127) when there is none.
void* LoaderGetFunction(void* module, const char* name);

// True when address lies in the code or data of module.
bool LoaderAddressInModule(const void* address, void* module);

// True when address lies in some loaded object.
bool LoaderAddressIsMapped(const void* address);

}  // namespace vek::platform
