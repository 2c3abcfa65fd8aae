// QELSysHashTable, a fixed-size table from narrow-string keys to values whose copying and release
// a derived class decides, with its diagnostic lines on standard output.
#pragma once

#include <veksys/export.h>
#include <veksys/wintypes.h>

// The table copies every key itself and asks its derived class to copy a value on the way in and to
// release it on the way out. Chains are sorted by key (unsigned bytes); a key occurs once. Collisions,
// lookups passing other keys of a chain and removals are reported on standard output as
// "file(   line) : message" lines. A table that could not be created (size below 1, no memory) answers
// every operation with -1 or null. Not thread-safe: the owner serialises access. A derived class must
// call Erase() in its own destructor, while its ChildDeleteItem is still in place.
class VEK_API QELSysHashTable {
 public:
  struct QELSysHashTableEntryStruct {
    char* key;  // the table's own copy
    void* value;
    QELSysHashTableEntryStruct* next;
  };

  struct QELSysHashTableStruct {
    int mode;  // 0 refuses a colliding key that sorts behind another; any other value accepts it
    int size;  // buckets, fixed at creation
    QELSysHashTableEntryStruct** buckets;
  };

  explicit QELSysHashTable(int size = 512, int mode = -1);
  virtual ~QELSysHashTable();
  QELSysHashTable(const QELSysHashTable&) = delete;
  QELSysHashTable& operator=(const QELSysHashTable&) = delete;

  // Stores ChildCopyItem(value) under a copy of key; an existing key gets the new value (its old one
  // released). 0, or -1 without a table, for a null key or value, when mode 0 refuses a colliding key,
  // when memory runs out or when the copy hook gives null.
  int Add(const char* key, const void* value);
  // The stored value, or null (no table, null or absent key).
  void* Get(const char* key);
  // Releases the old value of a present key and stores ChildCopyItem(value): 0, or -1 when the key is
  // absent or the copy is null (the entry then holds null).
  int Replace(const char* key, const void* value);
  // Unlinks key, frees its copy and releases its value: 0, or -1 without a table or for an absent key.
  int Remove(const char* key);
  // Writes every bucket and its entries as diagnostic lines; nothing without a table.
  void Print();

 protected:
  // The value to store for the value given to Add or Replace; null means failure.
  virtual void* ChildCopyItem(const void* value) const = 0;
  virtual void ChildDeleteItem(void* stored) const = 0;
  // Orders two values (negative, 0, positive); the table itself never calls it.
  virtual int ChildCompareItem(const void* first, const void* second) const = 0;
  // djb2 over the key's bytes taken as signed: h = 5381, h = h * 33 + byte (32 bits).
  virtual ULONG ChildHashFunction(const char* key) const;

  // Destroys every entry and the table itself; the object stays without a table.
  void Erase();

 private:
  int GetHashSlotIndex(const char* key) const;
  QELSysHashTableEntryStruct* GetPair(const char* key) const;
  QELSysHashTableEntryStruct* NewPair(const char* key, const void* value) const;
  int DelPair(QELSysHashTableEntryStruct*& head) const;
  int CreateTable(QELSysHashTableStruct*& table, int size, int mode) const;
  int DestroyTable(QELSysHashTableStruct*& table) const;

  QELSysHashTableStruct* m_table = nullptr;
};
