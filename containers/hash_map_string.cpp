// QELSysHashMapString: owned {key, value} records of caller strings in a VEKSysSimpleHashTable.
#include <veksys/simplehashtable.h>
#include <veksys/ucalgorithm.h>

#include <cstring>
#include <new>

namespace {

// Maps strings to strings through a table that handles its records as void pointers. Put and Get
// look a key up with a probe record on the stack, which works because _HashIt and SameKey read
// only the key. The caller's pointers are stored without copying the text, so a key must stay
// alive and unchanged while it is in the map.
struct Record {
  const char* key;
  const char* value;
};

int SameKey(void* stored, void* probe) {
  return std::strcmp(static_cast<Record*>(stored)->key, static_cast<Record*>(probe)->key) == 0 ? 1 : 0;
}

}  // namespace

QELSysHashMapString::QELSysHashMapString() : VEKSysSimpleHashTable(32, _HashIt, SameKey) {}

QELSysHashMapString::~QELSysHashMapString() {
  // The qualified name reaches the table's look-up by index, which this class's Get by key hides.
  for (int i = 0; i < Size(); ++i) delete static_cast<Record*>(VEKSysSimpleHashTable::Get(i));
  RemoveAll();
}

unsigned int QELSysHashMapString::_HashIt(void* record) {
  const char* key = static_cast<Record*>(record)->key;
  return QELSysUCAlgorithm::HashV3FromUTF8(key, std::strlen(key), 0);
}

void QELSysHashMapString::Put(const char* key, const char* value) {
  if (!key) return;
  Record probe{key, nullptr};
  if (auto* stored = static_cast<Record*>(Locate(&probe))) {
    // The record keeps the key pointer of the first Put; only the value is replaced.
    stored->value = value;
    return;
  }
  auto* record = new (std::nothrow) Record{key, value};
  if (record && Insert(record) != 1) delete record;  // the table could not grow
}

const char* QELSysHashMapString::Get(const char* key) const {
  if (!key) return nullptr;
  Record probe{key, nullptr};
  const auto* stored = static_cast<Record*>(Locate(&probe));
  // A key stored with a null value gives the same result as a missing key.
  return stored ? stored->value : nullptr;
}
