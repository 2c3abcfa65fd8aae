// QELSysHKEY: an owned registry key with its optional transaction, and the growing reads.
#include <veksys/registry.h>

#include <atomic>
#include <cstdlib>

#include "platform/system/errors.h"
#include "platform/wait/handles.h"
#include "platform/registry/registry_store.h"
#include "system/registry/growing_read.h"

namespace vek {
namespace {

void* SystemRealloc(void* block, size_t size) { return std::realloc(block, size); }

std::atomic<BlockRealloc> g_realloc{&SystemRealloc};

// In UTF-16 units without the NUL, for which the buffer adds one more.
constexpr size_t kMaxTransactionDescription = 260;

// Repeats call(block, &size) with a block grown to the size the store reports, until the value
// fits. A size-0 value still gets a block of one byte: realloc(p, 0) may free p and return null.
template <class Call>
LONG GrowingRead(HKEY key, BYTE** data, DWORD* size, Call call) {
  // For this key Windows leaves the reported size undefined when the buffer is too small, so
  // growing by that size could not work.
  if (key == HKEY_PERFORMANCE_DATA) return QELSYS_HKEY_PERFORMANCE_DATA_REFUSED;
  if (data == nullptr) return ERROR_INVALID_PARAMETER;
  // *data must be null or a block that realloc accepts, and *size its capacity in bytes. The
  // caller frees *data after a failure too, since it may already have been replaced while *size
  // kept its old number.
  DWORD capacity = size != nullptr ? *size : 0;
  for (;;) {
    // A fresh copy for each pass, because the call overwrites it and capacity is still needed for
    // the comparison below.
    DWORD reported = capacity;
    const LONG r = call(*data, &reported);
    // Success with a null block was just a size query. Reading 12 bytes from a null block and size
    // 0: the first pass reports 12, a block of 12 is allocated, and the second pass fills it and
    // ends here. If the value has grown to 20 in between, that pass reports ERROR_MORE_DATA with
    // 20 and the block grows once more.
    if (r == ERROR_SUCCESS && *data != nullptr) {
      if (size != nullptr) *size = reported;
      return ERROR_SUCCESS;
    }
    if (r != ERROR_SUCCESS && r != ERROR_MORE_DATA) return r;
    // A store that asks for no more than the block already holds would loop for ever.
    if (r == ERROR_MORE_DATA && reported <= capacity) return r;
    // The result goes to a separate pointer because a failed realloc leaves the old block
    // allocated; *data still owns it.
    void* grown = g_realloc.load(std::memory_order_relaxed)(*data, reported > 0 ? reported : 1);
    // Also after a size query: success without data would read as a value that was never read.
    if (grown == nullptr) return ERROR_MORE_DATA;
    *data = static_cast<BYTE*>(grown);
    capacity = reported;
  }
}

}  // namespace

// The returned function can be passed back to restore the earlier state; the first call returns
// SystemRealloc.
BlockRealloc SetGrowingReadReallocForTests(BlockRealloc realloc) {
  return g_realloc.exchange(realloc != nullptr ? realloc : &SystemRealloc);
}

}  // namespace vek

// The source is emptied so that its destructor does not close the same handles a second time.
QELSysHKEY::QELSysHKEY(QELSysHKEY&& other) noexcept : m_key(other.m_key), m_transaction(other.m_transaction) {
  other.m_key = nullptr;
  other.m_transaction = nullptr;
}

// The old handles of this object move into other and stay open, an unfinished transaction
// included, until other is destroyed or reused. Self-assignment changes nothing.
QELSysHKEY& QELSysHKEY::operator=(QELSysHKEY&& other) noexcept {
  std::swap(m_key, other.m_key);
  std::swap(m_transaction, other.m_transaction);
  return *this;
}

QELSysHKEY::~QELSysHKEY() { Release(); }

// Uncommitted work is rolled back, so a transacted key whose changes must last needs Close(true)
// before it is destroyed or opened again.
void QELSysHKEY::Release() noexcept {
  if (m_key != nullptr) vek::platform::RegCloseKey(m_key);
  m_key = nullptr;
  if (m_transaction != nullptr) {
    vek::platform::RollbackTransaction(m_transaction);  // a failure changes nothing here
    vek::platform::CloseTransactionHandle(m_transaction);
    m_transaction = nullptr;
  }
}

// Takes ownership of both handles. The open methods call it after the new key was opened, so a
// failed open leaves target as it was, and parent may be the key that target itself holds.
void QELSysHKEY::Adopt(HKEY key, HANDLE transaction) noexcept {
  Release();
  m_key = key;
  m_transaction = transaction;
}

// Only the result of the transaction is reported; without one, commit has no effect and the result
// is ERROR_SUCCESS.
LONG QELSysHKEY::Close(bool commit) {
  if (m_key != nullptr) {
    vek::platform::RegCloseKey(m_key);
    m_key = nullptr;
  }
  if (m_transaction == nullptr) return ERROR_SUCCESS;
  const BOOL done = commit ? vek::platform::CommitTransaction(m_transaction)
                           : vek::platform::RollbackTransaction(m_transaction);
  // The error is read before the handle is closed, since that call may replace it.
  const LONG result = done ? ERROR_SUCCESS : static_cast<LONG>(vek::platform::GetLastError());
  vek::platform::CloseTransactionHandle(m_transaction);
  // Dropped even when the commit failed, so Close cannot be repeated to retry it: a second call
  // finds no transaction and returns ERROR_SUCCESS.
  m_transaction = nullptr;
  return result;
}

LONG QELSysHKEY::RegOpenKeyW(HKEY parent, const char16_t* subkey, REGSAM access, QELSysHKEY& target, bool create) {
  // Creation goes through RegOpenCreateKey with no class name, default security and no report of
  // whether the key already existed.
  if (create) return RegOpenCreateKey(parent, subkey, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, target, nullptr);
  HKEY key = nullptr;
  const LONG r = vek::platform::RegOpenKeyExW(parent, subkey, 0, access, &key);
  if (r == ERROR_SUCCESS) target.Adopt(key, nullptr);
  return r;
}

LONG QELSysHKEY::RegOpenCreateKey(HKEY parent, const char16_t* subkey, char16_t* className, DWORD options,
                                  REGSAM access, const SECURITY_ATTRIBUTES* security, QELSysHKEY& target,
                                  DWORD* disposition) {
  HKEY key = nullptr;
  const LONG r = vek::platform::RegCreateKeyExW(parent, subkey, 0, className, options, access, security, &key,
                                                disposition);
  if (r == ERROR_SUCCESS) target.Adopt(key, nullptr);
  return r;
}

namespace {

// Creates a transaction, described by the subkey, and runs open inside it. The caller owns
// transaction only when the result is ERROR_SUCCESS; after a failure the variable holds a closed
// or invalid handle and must not be used.
template <class Open>
LONG OpenInNewTransaction(const char16_t* subkey, Open open, HANDLE& transaction) {
  char16_t description[vek::kMaxTransactionDescription + 1] = {};
  // Longer names are cut: of 300 units the first 260 are kept, and the last element stays 0 from
  // the initialisation. A null subkey gives an empty description.
  for (size_t i = 0; subkey != nullptr && i < vek::kMaxTransactionDescription && subkey[i] != 0; ++i)
    description[i] = subkey[i];
  transaction = vek::platform::CreateTransaction(nullptr, nullptr, 0, 0, 0, vek::platform::INFINITE, description);
  // A failed creation is signalled by INVALID_HANDLE_VALUE, so a test for null would miss it.
  if (transaction == INVALID_HANDLE_VALUE) return static_cast<LONG>(vek::platform::GetLastError());
  const LONG r = open(transaction);
  if (r != ERROR_SUCCESS) vek::platform::CloseTransactionHandle(transaction);
  return r;
}

}  // namespace

LONG QELSysHKEY::RegOpenKeyTransactedW(HKEY parent, const char16_t* subkey, REGSAM access, QELSysHKEY& target,
                                       bool create) {
  if (create)
    return RegOpenCreateKeyTransacted(parent, subkey, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, target,
                                      nullptr);
  HKEY key = nullptr;
  HANDLE transaction = nullptr;
  const LONG r = OpenInNewTransaction(
      subkey, [&](HANDLE t) { return vek::platform::RegOpenKeyTransactedW(parent, subkey, 0, access, &key, t, nullptr); },
      transaction);
  // From here target owns the key and its transaction together; changes made through the key last
  // only after Close(true).
  if (r == ERROR_SUCCESS) target.Adopt(key, transaction);
  return r;
}

LONG QELSysHKEY::RegOpenCreateKeyTransacted(HKEY parent, const char16_t* subkey, char16_t* className, DWORD options,
                                            REGSAM access, const SECURITY_ATTRIBUTES* security, QELSysHKEY& target,
                                            DWORD* disposition) {
  // Filled through the lambda's reference capture, so it is valid only after OpenInNewTransaction
  // succeeded.
  HKEY key = nullptr;
  HANDLE transaction = nullptr;
  const LONG r = OpenInNewTransaction(
      subkey,
      [&](HANDLE t) {
        return vek::platform::RegCreateKeyTransactedW(parent, subkey, 0, className, options, access, security, &key,
                                                      disposition, t, nullptr);
      },
      transaction);
  if (r == ERROR_SUCCESS) target.Adopt(key, transaction);
  return r;
}

LONG QELSysHKEY::RegGetValueW(const char16_t* subkey, const char16_t* value, DWORD flags, DWORD* type, BYTE** data,
                              DWORD* size) const {
  return RegGetValueW(m_key, subkey, value, flags, type, data, size);
}

LONG QELSysHKEY::RegGetValueW(HKEY key, const char16_t* subkey, const char16_t* value, DWORD flags, DWORD* type,
                              BYTE** data, DWORD* size) {
  // type is written by each pass, so after success it belongs to the same read as the data.
  return vek::GrowingRead(key, data, size, [&](BYTE* block, DWORD* bytes) {
    return vek::platform::RegGetValueW(key, subkey, value, flags, type, block, bytes);
  });
}

LONG QELSysHKEY::RegQueryValueExW(const char16_t* value, DWORD* type, BYTE** data, DWORD* size) const {
  return RegQueryValueExW(m_key, value, type, data, size);
}

LONG QELSysHKEY::RegQueryValueExW(HKEY key, const char16_t* value, DWORD* type, BYTE** data, DWORD* size) {
  return vek::GrowingRead(key, data, size, [&](BYTE* block, DWORD* bytes) {
    return vek::platform::RegQueryValueExW(key, value, nullptr, type, block, bytes);
  });
}

// Copies the value under the new name and then deletes the old one. In this order a failure cannot
// lose the data: if the delete fails, both names exist. A value already stored under newName is
// overwritten.
LONG QELSysHKEY::RegRenameValue(const char16_t* subkey, const char16_t* oldName, const char16_t* newName) {
  // Null with size 0 makes the first pass of GrowingRead a size query.
  BYTE* block = nullptr;
  DWORD size = 0;
  DWORD type = REG_NONE;
  // RRF_NOEXPAND: without it a REG_EXPAND_SZ would come back expanded as REG_SZ and be renamed
  // into a different value.
  LONG r = RegGetValueW(subkey, oldName, RRF_RT_ANY | RRF_NOEXPAND, &type, &block, &size);
  if (r == ERROR_SUCCESS) r = vek::platform::RegSetKeyValueW(m_key, subkey, newName, type, block, size);
  // Names equal but for case are one value: deleting the old one would delete the renamed one.
  if (r == ERROR_SUCCESS && !vek::platform::RegNamesEqual(oldName, newName))
    r = vek::platform::RegDeleteKeyValueW(m_key, subkey, oldName);
  // Needed on every path, as a failed read may still leave a block; free accepts null.
  std::free(block);
  return r;
}
