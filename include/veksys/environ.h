// The library's lookup of configuration variables and the installation directory, and small
// helpers for heap UTF-16 strings.
#pragma once

#include <cstdint>

#include <veksys/export.h>

class VEKUnicodeString;

// Looks name up in the process environment, then in the application frame's environment, and,
// for "VEKInstallPath" only, takes the installation directory. On a hit stores the value through
// value (when not null) and returns true; otherwise false, value untouched. An empty value counts
// as absent. Never fails loudly. Thread-safe.
VEK_API bool QELGetEnvInt(const char* name, VEKUnicodeString* value = nullptr);

// The process environment alone: true and the value when name (UTF-8) is set to a non-empty value.
VEK_API bool _QELGetEnvironmentVariableFromOS(const char* name, VEKUnicodeString& value);

// The installation directory in UTF-8: the library file's path without its last three components
// (the file and the two directories above it), in Windows form (C:\opt\app for /opt/app with
// the default drive table). Computed once; "" when the library file cannot be named. The text
// lives as long as the process. Thread-safe.
VEK_API const char* QELGetMainInstallPath();

// Heap UTF-16 helpers; every buffer comes from malloc and the caller frees it with free.
// Converts narrow text of the environment into a new zeroed buffer; returns the units produced.
// wide is null (and the result 0) when the allocation fails or text is null.
VEK_API uint64_t QXstrTowstr(const char* text, char16_t*& wide);
// Converts UTF-16 into a new zeroed narrow buffer; returns the bytes produced (0 when the
// conversion fails). text is null (and the result 0) when the allocation fails or wide is null.
VEK_API uint64_t QXwstrTostr(const char16_t* wide, char*& text);
// A new buffer holding wide followed by text converted as QXstrTowstr does; wide is not freed.
// Null when the allocation fails.
VEK_API char16_t* QXwstrappend(const char16_t* wide, const char* text);
// A new buffer holding first followed by second. Null when the allocation fails.
VEK_API char16_t* QXwstrappend(const char16_t* first, const char16_t* second);
// A new copy of wide; null for a null string or a failed allocation.
VEK_API char16_t* QXwstrdup(const char16_t* wide);

// Puts "NAME=value" into the process environment ("NAME=" removes NAME), through the library's one
// environment writer: 0, or -1 for a text without '=' or an empty name, or when the write fails.
VEK_API int QELSysPutEnv(const VEKUnicodeString& assignment);

namespace vek {
// The application frame's environment lookup: true and the value when the frame knows name.
// Installed by the frame when it exists; until then nothing is found there.
using ApplicationEnvironmentLookup = bool (*)(const char* name, VEKUnicodeString& value);
// Installs lookup (null removes it) and returns the one installed before. Thread-safe.
VEK_API ApplicationEnvironmentLookup SetApplicationEnvironmentLookup(ApplicationEnvironmentLookup lookup);
}  // namespace vek
