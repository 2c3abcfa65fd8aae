// QELSysTSDico over VEKSysSimpleHashTable: entries of a key copy, a value copy and the key's hash.
#include <veksys/simplehashtable.h>
#include <veksys/tsdico.h>

#include <cstdlib>
#include <cstring>
#include <new>

// Multiplies by 33 and adds each byte, wrapping on overflow: "a" gives 5381 * 33 + 97 = 177670.
// Bytes above 127 are added as negative numbers. Null hashes like an empty text.
unsigned int QELSysTSDico::HashNarrow(const char* narrow) {
  unsigned int hash = 5381;
  if (narrow == nullptr) return hash;
  for (const char* p = narrow; *p != '\0'; ++p) hash = hash * 33 + static_cast<unsigned int>(static_cast<signed char>(*p));
  return hash;
}

struct QELSysTSDico::Entry {
  // Takes ownership of v, which must come from malloc or strdup, or be null. The hash is computed
  // from the member key, so key has to stay declared before hash.
  Entry(const VEKUnicodeString& k, char* v) : key(k), value(v), hash(HashNarrow(static_cast<const char*>(key))) {}
  virtual ~Entry() { std::free(value); }
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;

  static unsigned int Hash(void* item) { return static_cast<Entry*>(item)->hash; }
  static int Equal(void* stored, void* probe) {
    return static_cast<Entry*>(stored)->key == static_cast<Entry*>(probe)->key ? 1 : 0;
  }

  VEKUnicodeString key;
  char* value;
  unsigned int hash;
  // Links entries that RemoveAll took out of the table but that must live until destruction.
  Entry* parkedNext = nullptr;
};

QELSysTSDico::QELSysTSDico()
    : m_table(new (std::nothrow) VEKSysSimpleHashTable(10, &Entry::Hash, &Entry::Equal)) {}

QELSysTSDico::QELSysTSDico(const QELSysTSDico& other)
    : m_table(new (std::nothrow) VEKSysSimpleHashTable(10, &Entry::Hash, &Entry::Equal)) {
  CopyFrom(other);
}

QELSysTSDico& QELSysTSDico::operator=(const QELSysTSDico& other) {
  if (this == &other) return *this;
  // Handed-out texts of the old entries stay valid until destruction, as after RemoveAll.
  RemoveAll();
  if (m_table == nullptr) m_table = new (std::nothrow) VEKSysSimpleHashTable(10, &Entry::Hash, &Entry::Equal);
  CopyFrom(other);
  return *this;
}

QELSysTSDico::~QELSysTSDico() {
  // Entries go first because they are reached through the table; the parked ones are no longer in
  // it and need their own loop.
  DeleteEntries();
  delete m_table;
  while (m_parked != nullptr) {
    Entry* next = m_parked->parkedNext;
    delete m_parked;
    m_parked = next;
  }
}

void QELSysTSDico::CopyFrom(const QELSysTSDico& other) {
  if (other.m_table == nullptr) return;
  for (int i = 0; i < other.m_table->Size(); ++i) {
    const auto* e = static_cast<const Entry*>(other.m_table->Get(i));
    Insert(e->key, e->value);
  }
}

HRESULT QELSysTSDico::Insert(const VEKUnicodeString& key, const char* value) {
  if (value == nullptr) return E_INVALIDARG;
  if (m_table == nullptr) return E_FAIL;
  char* copy = strdup(value);
  if (copy == nullptr) return E_FAIL;
  auto* entry = new (std::nothrow) Entry(key, copy);
  if (entry == nullptr) {
    std::free(copy);
    return E_FAIL;
  }
  // On 1 the table holds the entry; on any other result it is still ours to delete.
  const int inserted = m_table->Insert(entry);
  if (inserted == 1) return S_OK;
  delete entry;  // an equal key keeps its first value
  return inserted == 0 ? S_OK : E_FAIL;
}

// The returned text belongs to the dictionary. It outlives RemoveAll and assignment, but not
// Remove of its key, RemoveAllAndDeleteElem or the destructor.
const char* QELSysTSDico::Locate(const VEKUnicodeString& key) const {
  if (m_table == nullptr) return nullptr;
  // A probe only needs the key and its hash; its null value makes the free in its destructor
  // harmless.
  Entry probe(key, nullptr);
  const auto* found = static_cast<const Entry*>(m_table->Locate(&probe));
  return found == nullptr ? nullptr : found->value;
}

void QELSysTSDico::Remove(const VEKUnicodeString& key) {
  if (m_table == nullptr) return;
  Entry probe(key, nullptr);
  delete static_cast<Entry*>(m_table->Remove(&probe));
}

// Parks the entries instead of freeing them, so their memory is held until the dictionary is
// destroyed. The links are made before the table is emptied, while Get can still reach the
// entries.
void QELSysTSDico::RemoveAll() {
  if (m_table == nullptr) return;
  for (int i = 0; i < m_table->Size(); ++i) {
    auto* e = static_cast<Entry*>(m_table->Get(i));
    e->parkedNext = m_parked;
    m_parked = e;
  }
  m_table->RemoveAll();
}

void QELSysTSDico::RemoveAllAndDeleteElem() {
  DeleteEntries();
  if (m_table != nullptr) m_table->RemoveAll();
}

// Leaves the table full of dangling pointers, so the caller must empty or delete it straight
// afterwards.
void QELSysTSDico::DeleteEntries() {
  if (m_table == nullptr) return;
  for (int i = 0; i < m_table->Size(); ++i) delete static_cast<Entry*>(m_table->Get(i));
}
