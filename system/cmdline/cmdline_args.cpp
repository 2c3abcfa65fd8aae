// The process-wide argument store: option records in one simple hash table under one reader/writer
// lock, filled once from the command line, then extended, queried and pruned by name.
#include <veksys/cmdargs.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include <veksys/codepage.h>
#include <veksys/locks.h>
#include <veksys/simplehashtable.h>
#include <veksys/ucalgorithm.h>

#include "system/cmdline/cmdline_args_table.h"
#include "strings/encoding/narrow_hash.h"

QELSysCmdLineArg::QELSysCmdLineArg(const char* name, const char* value, int hasValue, int tag)
    : m_name(name != nullptr ? ::strdup(name) : nullptr),
      m_value(value != nullptr ? ::strdup(value) : nullptr),
      m_hasValue(hasValue),
      m_tag(tag),
      m_hash(HashName(name)),
      m_ownsTexts(true) {}

QELSysCmdLineArg::QELSysCmdLineArg(const char* name)
    : m_name(const_cast<char*>(name)),
      m_value(nullptr),
      m_hasValue(-1),
      m_tag(0),
      m_hash(HashName(name)),
      m_ownsTexts(false) {}

QELSysCmdLineArg::~QELSysCmdLineArg() {
  if (!m_ownsTexts) return;
  std::free(m_name);
  std::free(m_value);
}

bool QELSysCmdLineArg::operator==(const QELSysCmdLineArg& other) const {
  return m_name != nullptr && other.m_name != nullptr && std::strcmp(m_name, other.m_name) == 0;
}

unsigned int QELSysCmdLineArg::HashName(const char* name) {
  return vek::SignedDjb2(name);
}

namespace {

constexpr int kStoreSize = 23;
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

unsigned int HashOfOption(void* item) { return static_cast<QELSysCmdLineArg*>(item)->GetHash(); }
int SameOptionName(void* stored, void* probe) {
  return *static_cast<QELSysCmdLineArg*>(stored) == *static_cast<QELSysCmdLineArg*>(probe) ? 1 : 0;
}

// Built in static storage and never destroyed: queries made by other exit-time code stay valid.
VEKResourceLock& StoreLock() {
  alignas(VEKResourceLock) static unsigned char storage[sizeof(VEKResourceLock)];
  static VEKResourceLock* const lock = new (storage) VEKResourceLock();
  return *lock;
}

struct ReadSection {
  ReadSection() { StoreLock().ReadLock(); }
  ~ReadSection() { StoreLock().ReadUnlock(); }
};
struct WriteSection {
  WriteSection() { StoreLock().WriteLock(); }
  ~WriteSection() { StoreLock().WriteUnlock(); }
};

// Guarded by StoreLock; created on first need and kept for the life of the process.
VEKSysSimpleHashTable* g_store = nullptr;

VEKSysSimpleHashTable* StoreOrCreate() {
  if (g_store == nullptr) {
    g_store = new (std::nothrow) VEKSysSimpleHashTable(kStoreSize, HashOfOption, SameOptionName);
  }
  return g_store;
}

void DestroyAllOptions(VEKSysSimpleHashTable& store) {
  for (int i = 0; i < store.Size(); ++i) delete static_cast<QELSysCmdLineArg*>(store.Get(i));
  store.RemoveAll();
}

// Takes out and destroys the option of that name; true when there was one.
bool RemoveOption(VEKSysSimpleHashTable& store, const char* name) {
  QELSysCmdLineArg key(name);
  auto* stored = static_cast<QELSysCmdLineArg*>(store.Remove(&key));
  delete stored;
  return stored != nullptr;
}

// The UTF-8 bytes of value (a buffer of four bytes per UTF-16 unit and a NUL); null without memory.
char* ToUtf8(const VEKUnicodeString& value) {
  const auto* units = value.ConvertToUCChar();
  const size_t count = units != nullptr ? static_cast<size_t>(value.GetLengthInChar()) : 0;
  char* out = static_cast<char*>(std::malloc(4 * count + 1));
  if (out == nullptr) return nullptr;
  char* end = count > 0 ? QELSysUCAlgorithm::unchecked::utf16to8(units, units + count, out) : out;
  *end = '\0';
  return out;
}

// value becomes the text of the UTF-8 bytes. The narrow form takes them unchanged when it is UTF-8;
// otherwise it is UTF-16, so nothing is lost to the code page.
void FromUtf8(const char* bytes, VEKUnicodeString& value) {
  VEKUnicodeString text;
  text.BuildFromUTF8(bytes, bytes != nullptr ? std::strlen(bytes) : 0);
  value = std::move(text);
}

HRESULT AddOption(const char* name, const VEKUnicodeString* value) {
  if (name == nullptr) return E_FAIL;
  std::unique_ptr<char, decltype(&std::free)> utf8(value != nullptr ? ToUtf8(*value) : nullptr, &std::free);
  if (value != nullptr && utf8 == nullptr) return E_FAIL;
  std::unique_ptr<QELSysCmdLineArg> option(
      new (std::nothrow) QELSysCmdLineArg(name, utf8.get(), value != nullptr ? 1 : 0, 1));
  if (option == nullptr || option->GetName() == nullptr || (utf8 != nullptr && option->GetValue() == nullptr)) {
    return E_FAIL;
  }
  WriteSection section;
  VEKSysSimpleHashTable* store = StoreOrCreate();
  if (store == nullptr) return E_FAIL;
  RemoveOption(*store, name);
  if (store->Insert(option.get()) != 1) return E_FAIL;
  option.release();
  return S_OK;
}

// A found option sets hasValue, *tag (when tag is not null) and, when it has a value, value.
HRESULT FindOption(const char* name, int& hasValue, int* tag, VEKUnicodeString& value) {
  if (name == nullptr) return E_FAIL;
  ReadSection section;
  if (g_store == nullptr) return E_FAIL;
  QELSysCmdLineArg key(name);
  const auto* option = static_cast<const QELSysCmdLineArg*>(g_store->Locate(&key));
  if (option == nullptr) return kNotFound;
  hasValue = option->GetHasValue();
  if (tag != nullptr) *tag = option->GetTag();
  if (option->GetValue() != nullptr && option->GetHasValue() >= 1) FromUtf8(option->GetValue(), value);
  return S_OK;
}

HRESULT FindOption(const char* name, int& hasValue, int* tag, VEKSysTSUnicodeString& value) {
  VEKUnicodeString text;
  QEL::Copy(text, value);
  const HRESULT hr = FindOption(name, hasValue, tag, text);
  QEL::Copy(value, text);
  return hr;
}

}  // namespace

HRESULT QELSysTSSetArg(int argc, char** argv) {
  static std::once_flag once;
  try {
    std::call_once(once, [argc, argv] {
      // Under the writer lock from the start, so that a query made meanwhile waits for the parse.
      WriteSection section;
      auto options = vek::system::ScanOptionTable(argc, argv);
      VEKSysSimpleHashTable* store = StoreOrCreate();
      if (store == nullptr) return;
      DestroyAllOptions(*store);
      // The first occurrence of a name wins; a later one, or one the table cannot take, is dropped.
      for (auto& option : options) {
        if (store->Insert(option.get()) == 1) option.release();
      }
    });
  } catch (...) {
    // No exception leaves the library; the store stays as it was.
  }
  return S_OK;
}

HRESULT QELSysTSAddArg(const char* name, const VEKUnicodeString* value) { return AddOption(name, value); }
HRESULT QELSysTSAddArg(char* name, const VEKUnicodeString* value) { return AddOption(name, value); }

HRESULT QELSysTSAddArg(const char* name, const VEKSysTSUnicodeString* value) {
  if (value == nullptr) return AddOption(name, nullptr);
  VEKUnicodeString text;
  QEL::Copy(text, *value);
  return AddOption(name, &text);
}
HRESULT QELSysTSAddArg(char* name, const VEKSysTSUnicodeString* value) {
  return QELSysTSAddArg(const_cast<const char*>(name), value);
}

HRESULT QELSysTSGetArg(const char* name, int& hasValue, int& tag, VEKUnicodeString& value) {
  return FindOption(name, hasValue, &tag, value);
}
HRESULT QELSysTSGetArg(const char* name, int& hasValue, VEKUnicodeString& value) {
  return FindOption(name, hasValue, nullptr, value);
}
HRESULT QELSysTSGetArg(char* name, int& hasValue, int& tag, VEKUnicodeString& value) {
  return FindOption(name, hasValue, &tag, value);
}
HRESULT QELSysTSGetArg(char* name, int& hasValue, VEKUnicodeString& value) {
  return FindOption(name, hasValue, nullptr, value);
}
HRESULT QELSysTSGetArg(const char* name, int& hasValue, int& tag, VEKSysTSUnicodeString& value) {
  return FindOption(name, hasValue, &tag, value);
}
HRESULT QELSysTSGetArg(const char* name, int& hasValue, VEKSysTSUnicodeString& value) {
  return FindOption(name, hasValue, nullptr, value);
}
HRESULT QELSysTSGetArg(char* name, int& hasValue, int& tag, VEKSysTSUnicodeString& value) {
  return FindOption(name, hasValue, &tag, value);
}
HRESULT QELSysTSGetArg(char* name, int& hasValue, VEKSysTSUnicodeString& value) {
  return FindOption(name, hasValue, nullptr, value);
}

HRESULT QELSysTSResetArg(const char* name) {
  if (name == nullptr) return E_FAIL;
  WriteSection section;
  VEKSysSimpleHashTable* store = StoreOrCreate();
  return store != nullptr && RemoveOption(*store, name) ? S_OK : E_FAIL;
}
HRESULT QELSysTSResetArg(char* name) { return QELSysTSResetArg(const_cast<const char*>(name)); }
