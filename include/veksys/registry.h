// Registry keys: the HKEY type with its predefined roots and constants, and the two key wrappers
// QELSysHKEY (Win32 results, growing reads, transactions) and QELSysRegKey (S_OK / E_FAIL).
#pragma once

#include <cstdint>
#include <vector>

#include <veksys/export.h>
#include <veksys/unicodestring.h>
#include <veksys/wintypes.h>

struct HKEY__;
using HKEY = HKEY__*;
using REGSAM = DWORD;
using LSTATUS = LONG;

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  void* lpSecurityDescriptor;
  BOOL bInheritHandle;
};


inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(uintptr_t{0x80000000u});
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(uintptr_t{0x80000001u});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(uintptr_t{0x80000002u});
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(uintptr_t{0x80000003u});
inline HKEY const HKEY_PERFORMANCE_DATA = reinterpret_cast<HKEY>(uintptr_t{0x80000004u});

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_LINK = 6;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Access rights.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM DELETE = 0x00010000;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_EXECUTE = 0x20019;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000;

// Key options and create dispositions.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_OPTION_VOLATILE = 1;
constexpr DWORD REG_OPTION_CREATE_LINK = 2;
constexpr DWORD REG_OPTION_BACKUP_RESTORE = 4;
constexpr DWORD REG_OPTION_OPEN_LINK = 8;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// RegGetValueW type filter and flags.
constexpr DWORD RRF_RT_REG_NONE = 0x00000001;
constexpr DWORD RRF_RT_REG_SZ = 0x00000002;
constexpr DWORD RRF_RT_REG_EXPAND_SZ = 0x00000004;
constexpr DWORD RRF_RT_REG_BINARY = 0x00000008;
constexpr DWORD RRF_RT_REG_DWORD = 0x00000010;
constexpr DWORD RRF_RT_REG_MULTI_SZ = 0x00000020;
constexpr DWORD RRF_RT_REG_QWORD = 0x00000040;
constexpr DWORD RRF_RT_DWORD = RRF_RT_REG_BINARY | RRF_RT_REG_DWORD;
constexpr DWORD RRF_RT_QWORD = RRF_RT_REG_BINARY | RRF_RT_REG_QWORD;
constexpr DWORD RRF_RT_ANY = 0x0000FFFF;
constexpr DWORD RRF_SUBKEY_WOW6464KEY = 0x00010000;
constexpr DWORD RRF_SUBKEY_WOW6432KEY = 0x00020000;
constexpr DWORD RRF_NOEXPAND = 0x10000000;
constexpr DWORD RRF_ZEROONFAILURE = 0x20000000;

// The answer of the growing reads for HKEY_PERFORMANCE_DATA.
constexpr LONG QELSYS_HKEY_PERFORMANCE_DATA_REFUSED = 16386;

// One open registry key and, optionally, the transaction it was opened in. Move-only; one thread at
// a time. Results are Win32 codes (0 = success) passed through from the registry store.
class VEK_API QELSysHKEY {
 public:
  QELSysHKEY() noexcept = default;
  QELSysHKEY(QELSysHKEY&& other) noexcept;
  // Exchanges the contents of the two objects.
  QELSysHKEY& operator=(QELSysHKEY&& other) noexcept;
  QELSysHKEY(const QELSysHKEY&) = delete;
  QELSysHKEY& operator=(const QELSysHKEY&) = delete;
  // Closes the key, then rolls back and closes a transaction still held.
  ~QELSysHKEY();

  operator HKEY() const noexcept { return m_key; }

  // Closes the key; a transaction is committed (commit) or rolled back and closed. 0, or the
  // last error of a failed commit or roll-back. Nothing held gives 0.
  LONG Close(bool commit);

  // Opens (or with create, creates or opens) subkey of parent; on success target holds the new
  // key and what it held before is released. A failure leaves target as it was.
  static LONG RegOpenKeyW(HKEY parent, const char16_t* subkey, REGSAM access, QELSysHKEY& target,
                          bool create);
  static LONG RegOpenCreateKey(HKEY parent, const char16_t* subkey, char16_t* className, DWORD options,
                               REGSAM access, const SECURITY_ATTRIBUTES* security, QELSysHKEY& target,
                               DWORD* disposition);
  // The same inside a new transaction (description: subkey, at most 260 units), which target then
  // holds; until Close(true) the changes made through the key are invisible to other readers.
  static LONG RegOpenKeyTransactedW(HKEY parent, const char16_t* subkey, REGSAM access,
                                    QELSysHKEY& target, bool create);
  static LONG RegOpenCreateKeyTransacted(HKEY parent, const char16_t* subkey, char16_t* className,
                                         DWORD options, REGSAM access, const SECURITY_ATTRIBUTES* security,
                                         QELSysHKEY& target, DWORD* disposition);

  // Growing reads: *data is the caller's malloc block (may be null) and *size its size (taken as
  // 0 for a null size); the block is realloc'ed until the value fits. *data always names the
  // block held, also after a failure; the caller frees it. 16386 for HKEY_PERFORMANCE_DATA, 87
  // for a null data; 234 when the block cannot grow.
  LONG RegGetValueW(const char16_t* subkey, const char16_t* value, DWORD flags, DWORD* type, BYTE** data,
                    DWORD* size) const;
  static LONG RegGetValueW(HKEY key, const char16_t* subkey, const char16_t* value, DWORD flags, DWORD* type,
                           BYTE** data, DWORD* size);
  LONG RegQueryValueExW(const char16_t* value, DWORD* type, BYTE** data, DWORD* size) const;
  static LONG RegQueryValueExW(HKEY key, const char16_t* value, DWORD* type, BYTE** data, DWORD* size);

  // Writes the value oldName of subkey under newName with its type and bytes, then deletes
  // oldName; the first failing step's code.
  LONG RegRenameValue(const char16_t* subkey, const char16_t* oldName, const char16_t* newName);

 private:
  QELSysHKEY(HKEY key, HANDLE transaction) noexcept : m_key(key), m_transaction(transaction) {}
  void Release() noexcept;
  // Releases what is held, then holds key and transaction.
  void Adopt(HKEY key, HANDLE transaction) noexcept;

  HKEY m_key = nullptr;
  HANDLE m_transaction = nullptr;
};

class QELSysTrace;

// A registry key for client programs: names and values are VEKUnicodeString, every result is
// S_OK or E_FAIL. Move-only; one thread at a time.
class VEK_API QELSysRegKey {
 public:
  QELSysRegKey();
  QELSysRegKey(QELSysRegKey&& other) noexcept;
  QELSysRegKey& operator=(QELSysRegKey&& other) noexcept;
  QELSysRegKey(const QELSysRegKey&) = delete;
  QELSysRegKey& operator=(const QELSysRegKey&) = delete;
  ~QELSysRegKey();

  // Open or create name under parent; the new key replaces the one held (closed afterwards, so
  // parent may be this object). A failure keeps the key held.
  HRESULT OpenKey(HKEY parent, const VEKUnicodeString& name, REGSAM access);
  HRESULT OpenKey(const QELSysRegKey& parent, const VEKUnicodeString& name, REGSAM access);
  HRESULT CreateKey(HKEY parent, const VEKUnicodeString& name, REGSAM access = KEY_ALL_ACCESS);
  HRESULT CreateKey(const QELSysRegKey& parent, const VEKUnicodeString& name, REGSAM access = KEY_ALL_ACCESS);
  // E_FAIL also when no key is open.
  HRESULT CloseKey();

  // DWORD: REG_DWORD or REG_DWORD_BIG_ENDIAN of 4 bytes, read as stored; QWORD: REG_QWORD of 8.
  HRESULT QueryDWORDValue(const VEKUnicodeString& name, DWORD& value);
  HRESULT QueryQWORDValue(const VEKUnicodeString& name, ULONGLONG& value);
  // REG_SZ only; the text up to the first NUL (a value stored without one is read whole).
  HRESULT QueryStringValue(const VEKUnicodeString& name, VEKUnicodeString& value);
  // REG_MULTI_SZ only; appends each string up to the first empty one (values is not cleared).
  HRESULT QueryMultiStringValue(const VEKUnicodeString& name, std::vector<VEKUnicodeString>& values);

  HRESULT SetDWORDValue(const VEKUnicodeString& name, DWORD value);
  HRESULT SetQWORDValue(const VEKUnicodeString& name, ULONGLONG value);
  // REG_SZ with its terminating NUL.
  HRESULT SetStringValue(const VEKUnicodeString& name, const VEKUnicodeString& value);
  // REG_MULTI_SZ: each string and its NUL, then two more NULs ({} is 4 zero bytes).
  HRESULT SetMultiStringValue(const VEKUnicodeString& name, const std::vector<VEKUnicodeString>& values);

  // Append the names (not cleared first); a name of 512 units or more gives E_FAIL with the
  // names found so far kept.
  HRESULT GetSubkeys(std::vector<VEKUnicodeString>& names);
  HRESULT GetValueNames(std::vector<VEKUnicodeString>& names);

  HRESULT DeleteValue(const VEKUnicodeString& name);
  // Only a subkey without subkeys of its own.
  HRESULT DeleteSubKey(const VEKUnicodeString& name);
  // The subkey with everything below it; an empty name empties the open key itself.
  HRESULT RecurseDeleteKey(const VEKUnicodeString& name);

 private:
  HRESULT Replace(HKEY parent, const VEKUnicodeString& name, REGSAM access, bool create);

  HKEY m_key = nullptr;
  QELSysTrace* m_trace = nullptr;
};
