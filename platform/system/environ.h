// The process environment: its one reader and one writer. glibc's getenv racing setenv is
// undefined, so every read and write of the library goes through here, under one lock.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <veksys/export.h>

namespace vek::platform {

// The value of name into *value (when not null); false when name is null, empty or not defined.
// An empty value is defined. Never throws: without memory it answers false. Thread-safe.
VEK_API bool GetEnvironmentValue(const char* name, std::string* value = nullptr);

// Several variables in one pass over the environment, under one lock: values[i] and defined[i]
// for names[i], as GetEnvironmentValue gives them; a name met twice takes its first entry, as
// getenv does. False, with nothing defined, for a null or empty name or without memory. Values
// are assigned, so strings kept from an earlier call are reused without allocating. Thread-safe.
VEK_API bool GetEnvironmentValues(const char* const* names, size_t count, std::string* values, bool* defined);

// A count setting: the decimal value of name (digits only: no sign, blank or other text), or
// fallback when it is unset, empty, anything else or above what 64 bits hold. Thread-safe.
VEK_API unsigned long long EnvironmentCount(const char* name, unsigned long long fallback);

// Defines name as value, or removes it when value is null; false for a null, empty or '='-holding
// name or without memory. Thread-safe against every reader here.
VEK_API bool SetEnvironmentValue(const char* name, const char* value);

// Every variable as "NAME=value", in the environment's order. Empty without memory. Thread-safe.
VEK_API std::vector<std::string> EnvironmentSnapshot();

// Test hook: while table is not null, the reader, the writer and the snapshot use it in place of
// the process environment (a name absent from it is undefined); null goes back to the process
// environment. The table stays the caller's and must outlive its use.
VEK_API void SetEnvironmentForTest(std::map<std::string, std::string>* table);

}  // namespace vek::platform
