// VEKSysSimpleHashTable, a set of caller-owned item pointers under caller callbacks, kept in one block
// of bucket heads and packed entries; and QELSysHashMapString, a string-to-string map on top of it.
#pragma once

#include <veksys/export.h>

// The default callbacks: the item's address shifted right by 3 (32 bits), and address equality.
VEK_API unsigned int VEKSimpleHashIt(void* item);
VEK_API int VEKSimpleHashCompare(void* a, void* b);

// Stores item pointers, never copies or frees them. Items are also reachable by entry slot (Get, Next):
// insertion order, except that a removal moves the last item into the freed slot and so invalidates
// indexes. The bucket count is a modulus free of the primes up to 19 and at least 11; a full table
// doubles it on insertion, a table used below a third shrinks on removal. Not thread-safe.
class VEK_API VEKSysSimpleHashTable {
 public:
  using HashFunction = unsigned int (*)(void* item);
  using CompareFunction = int (*)(void* stored, void* probe);  // non-zero when equal

  VEKSysSimpleHashTable();  // VEKSimpleHashIt and VEKSimpleHashCompare, 11 buckets
  // A null callback stands for the default one. Should even a small block be unobtainable, the table
  // starts without one and tries again at the first insertion.
  VEKSysSimpleHashTable(int sizeHint, HashFunction hash, CompareFunction compare);
  ~VEKSysSimpleHashTable();  // the items stay untouched
  VEKSysSimpleHashTable(const VEKSysSimpleHashTable&) = delete;
  VEKSysSimpleHashTable& operator=(const VEKSysSimpleHashTable&) = delete;

  // The stored item equal to item (nothing inserted), else item itself once inserted; null when the
  // table had to grow and could not (the table is then unchanged).
  void* InsertAndReturn(void* item);
  // 1 inserted, 0 an equal item is already stored, -1 the table could not grow.
  int Insert(void* item);

  void* Locate(void* probe) const;        // the stored item equal to probe, or null
  void* LocateBucket(void* probe) const;  // its entry {item, next}, or null
  // The first non-null item whose hash is key, or null; then the next item after a stored one with
  // the same hash, or null.
  void* KeyLocate(unsigned int key) const;
  void* NextWithKey(void* item) const;
  // By entry slot: Next(null) is slot 0; Next(item) the slot after the stored item equal to item.
  void* Next(void* item) const;
  void* Get(int index) const;  // null outside [0, Size())
  int Size() const;

  // Takes out the stored item equal to probe and returns it (not freed); null when absent.
  void* Remove(void* probe);
  // Forgets every item; the block is kept.
  void RemoveAll();
  // Rebuilds with the nice modulus from buckets (from twice the bucket count when buckets < 1), never
  // below the number of items stored, keeping every item once and the slot order. 0, or -1 with the table
  // unchanged when the block cannot be allocated.
  int ReAllocate(int buckets);

 private:
  friend struct VEKSysSimpleHashTableProbe;  // lets the tests read the bucket count

  struct Entry;
  Entry** Heads() const;
  Entry* Entries() const;
  Entry* FindEntry(void* probe, unsigned int hash) const;
  Entry** LinkTo(const Entry* entry) const;
  void LinkSlot(int slot, void* item, unsigned int hash);
  int InsertItem(void* item, void** stored);
  static int UpToNiceModulo(int n);

  CompareFunction m_compare;
  HashFunction m_hash;
  void** m_table = nullptr;  // bucket heads, then as many entries of two pointers
  int m_buckets = 0;
  int m_count = 0;
};

// Maps NUL-terminated narrow keys to values. The map owns its records, not the strings: the caller
// keeps every key and value alive as long as the map. Not thread-safe.
class VEK_API QELSysHashMapString : public VEKSysSimpleHashTable {
 public:
  QELSysHashMapString();
  ~QELSysHashMapString();

  // Stores value under key, replacing the value of an equal key; nothing for a null key.
  void Put(const char* key, const char* value);
  // The value stored under key, or null.
  const char* Get(const char* key) const;

 private:
  static unsigned int _HashIt(void* record);
};
