// The registry store: the Win32 registry and kernel-transaction calls over hive files of our own.
//
// One file per hive (HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS) in the
// directory named by VEKRegistryRoot (default $XDG_CONFIG_HOME/veksys or ~/.config/veksys).
// Every change takes the hive's flock, re-reads the file, applies itself and replaces the file
// atomically, so processes sharing a hive never lose each other's changes and a killed writer
// leaves the old or the new content. HKEY_PERFORMANCE_DATA is an empty key that refuses writes.
// Names compare without case; the 64-bit view is the only view. All calls are thread-safe and
// return Win32 codes; handles must not be used after they are closed.
#pragma once

#include <veksys/export.h>
#include <veksys/registry.h>

namespace vek::platform {

// The environment setting that names the root directory of the hive files.
inline constexpr const char* kRegistryRootVariable = "VEKRegistryRoot";

VEK_API LSTATUS RegOpenKeyExW(HKEY key, const char16_t* subKey, DWORD options, REGSAM access, HKEY* result);
VEK_API LSTATUS RegCreateKeyExW(HKEY key, const char16_t* subKey, DWORD reserved, char16_t* className,
                                DWORD options, REGSAM access, const SECURITY_ATTRIBUTES* security, HKEY* result,
                                DWORD* disposition);
// The key belongs to transaction: changes through it (and through keys opened below it) are
// journaled and reach the hive only when the transaction commits.
VEK_API LSTATUS RegOpenKeyTransactedW(HKEY key, const char16_t* subKey, DWORD options, REGSAM access,
                                      HKEY* result, HANDLE transaction, void* extendedParameter);
VEK_API LSTATUS RegCreateKeyTransactedW(HKEY key, const char16_t* subKey, DWORD reserved, char16_t* className,
                                        DWORD options, REGSAM access, const SECURITY_ATTRIBUTES* security,
                                        HKEY* result, DWORD* disposition, HANDLE transaction,
                                        void* extendedParameter);
// ERROR_INVALID_HANDLE for a key that is not open; the predefined roots close as a no-op.
VEK_API LSTATUS RegCloseKey(HKEY key);

// Type filter of flags (RRF_RT_*), strings NUL-terminated on the way out, REG_EXPAND_SZ expanded
// (reported as REG_SZ) unless RRF_NOEXPAND. A null data asks for the size; a short buffer gives
// ERROR_MORE_DATA with *size set to what is needed.
VEK_API LSTATUS RegGetValueW(HKEY key, const char16_t* subKey, const char16_t* value, DWORD flags, DWORD* type,
                             void* data, DWORD* size);
VEK_API LSTATUS RegQueryValueExW(HKEY key, const char16_t* value, DWORD* reserved, DWORD* type, BYTE* data,
                                 DWORD* size);
VEK_API LSTATUS RegSetValueExW(HKEY key, const char16_t* value, DWORD reserved, DWORD type, const BYTE* data,
                               DWORD size);
VEK_API LSTATUS RegSetKeyValueW(HKEY key, const char16_t* subKey, const char16_t* value, DWORD type,
                                const void* data, DWORD size);

// Subkeys enumerate in case-insensitive order, values in the order they were created. *nameSize
// is the buffer in units (NUL included) and receives the length without the NUL; a name that
// does not fit gives ERROR_MORE_DATA; past the end ERROR_NO_MORE_ITEMS.
VEK_API LSTATUS RegEnumKeyExW(HKEY key, DWORD index, char16_t* name, DWORD* nameSize, DWORD* reserved,
                              char16_t* className, DWORD* classSize, FILETIME* lastWriteTime);
VEK_API LSTATUS RegEnumValueW(HKEY key, DWORD index, char16_t* name, DWORD* nameSize, DWORD* reserved,
                              DWORD* type, BYTE* data, DWORD* dataSize);

VEK_API LSTATUS RegDeleteValueW(HKEY key, const char16_t* value);
VEK_API LSTATUS RegDeleteKeyValueW(HKEY key, const char16_t* subKey, const char16_t* value);
// A key with subkeys is refused with ERROR_ACCESS_DENIED, as is a hive root.
VEK_API LSTATUS RegDeleteKeyW(HKEY key, const char16_t* subKey);
VEK_API LSTATUS RegDeleteKeyExW(HKEY key, const char16_t* subKey, REGSAM access, DWORD reserved);
// With a subkey, deletes it and everything below it; with none, every subkey and value of key.
VEK_API LSTATUS RegDeleteTreeW(HKEY key, const char16_t* subKey);

// Whether two value or key names name the same entry (the store's case-insensitive comparison).
VEK_API bool RegNamesEqual(const char16_t* a, const char16_t* b);

// Kernel transactions: a journal that CommitTransaction applies to every hive it touched (each
// hive whole, under its lock) and RollbackTransaction drops. CreateTransaction gives
// INVALID_HANDLE_VALUE with the last error set on failure; the others FALSE with it set.
VEK_API HANDLE CreateTransaction(SECURITY_ATTRIBUTES* attributes, void* unitOfWork, DWORD createOptions,
                                 DWORD isolationLevel, DWORD isolationFlags, DWORD timeout,
                                 char16_t* description);
VEK_API BOOL CommitTransaction(HANDLE transaction);
VEK_API BOOL RollbackTransaction(HANDLE transaction);
// CloseHandle for a transaction; one still active is rolled back.
VEK_API BOOL CloseTransactionHandle(HANDLE transaction);

}  // namespace vek::platform
