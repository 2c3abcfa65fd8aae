// VEKSysSimpleHashTable: one block of bucket heads and packed entries, growth, shrinking and rebuild.
#include <veksys/simplehashtable.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <new>

struct VEKSysSimpleHashTable::Entry {
  void* item;
  Entry* next;
};

namespace {

constexpr int kMinimumBuckets = 11;
// Removal shrinks only from this many items on, so small tables do not thrash.
constexpr int kShrinkFloor = 12;

// Heads and entries share one allocation: buckets heads, then buckets entries of two pointers each.
void** NewBlock(int buckets) {
  void* raw = ::operator new(3 * static_cast<size_t>(buckets) * sizeof(void*), std::nothrow);
  auto** heads = static_cast<void**>(raw);
  if (heads) {
    for (int i = 0; i < buckets; ++i) heads[i] = nullptr;
  }
  return heads;
}

}  // namespace

unsigned int VEKSimpleHashIt(void* item) {
  return static_cast<unsigned int>(reinterpret_cast<uintptr_t>(item) >> 3);
}

int VEKSimpleHashCompare(void* a, void* b) { return a == b ? 1 : 0; }

VEKSysSimpleHashTable::VEKSysSimpleHashTable() : VEKSysSimpleHashTable(0, nullptr, nullptr) {}

VEKSysSimpleHashTable::VEKSysSimpleHashTable(int sizeHint, HashFunction hash, CompareFunction compare)
    : m_compare(compare ? compare : VEKSimpleHashCompare), m_hash(hash ? hash : VEKSimpleHashIt) {
  for (int hint = sizeHint;; hint /= 2) {
    const int nice = UpToNiceModulo(hint);
    const int buckets = nice < kMinimumBuckets ? kMinimumBuckets : nice;
    if ((m_table = NewBlock(buckets))) {
      m_buckets = buckets;
      return;
    }
    if (hint <= 20) return;  // no block: the first insertion tries to grow
  }
}

VEKSysSimpleHashTable::~VEKSysSimpleHashTable() { ::operator delete(m_table); }

int VEKSysSimpleHashTable::UpToNiceModulo(int n) {
  static constexpr int kPrimes[] = {2, 3, 5, 7, 11, 13, 17, 19};
  // INT_MAX is prime, so the search ends before it could overflow.
  for (int m = n < 1 ? 1 : n;; ++m) {
    bool nice = true;
    for (int p : kPrimes) {
      if (p < m && m % p == 0) {
        nice = false;
        break;
      }
    }
    if (nice) return m;
  }
}

VEKSysSimpleHashTable::Entry** VEKSysSimpleHashTable::Heads() const { return reinterpret_cast<Entry**>(m_table); }

VEKSysSimpleHashTable::Entry* VEKSysSimpleHashTable::Entries() const {
  return reinterpret_cast<Entry*>(m_table + m_buckets);
}

VEKSysSimpleHashTable::Entry* VEKSysSimpleHashTable::FindEntry(void* probe, unsigned int hash) const {
  if (!m_table) return nullptr;
  for (Entry* e = Heads()[hash % static_cast<unsigned>(m_buckets)]; e; e = e->next) {
    if (m_compare(e->item, probe)) return e;
  }
  return nullptr;
}

// The head or next field that points at entry. The chain of its item's hash holds it unless a
// callback changed its answer; then a full scan keeps the links sound all the same.
VEKSysSimpleHashTable::Entry** VEKSysSimpleHashTable::LinkTo(const Entry* entry) const {
  Entry** link = &Heads()[m_hash(entry->item) % static_cast<unsigned>(m_buckets)];
  while (*link && *link != entry) link = &(*link)->next;
  if (*link) return link;
  for (int b = 0; b < m_buckets; ++b) {
    if (Heads()[b] == entry) return &Heads()[b];
  }
  for (int i = 0; i < m_count; ++i) {
    if (Entries()[i].next == entry) return &Entries()[i].next;
  }
  return nullptr;
}

// Fills a free slot and appends it to the end of its chain.
void VEKSysSimpleHashTable::LinkSlot(int slot, void* item, unsigned int hash) {
  Entry* e = &Entries()[slot];
  e->item = item;
  e->next = nullptr;
  Entry** link = &Heads()[hash % static_cast<unsigned>(m_buckets)];
  while (*link) link = &(*link)->next;
  *link = e;
}

int VEKSysSimpleHashTable::InsertItem(void* item, void** stored) {
  const unsigned int hash = m_hash(item);
  if (Entry* e = FindEntry(item, hash)) {
    *stored = e->item;
    return 0;
  }
  if (m_count == m_buckets && ReAllocate(0) != 0) {
    *stored = nullptr;
    return -1;
  }
  LinkSlot(m_count++, item, hash);
  *stored = item;
  return 1;
}

void* VEKSysSimpleHashTable::InsertAndReturn(void* item) {
  void* stored;
  InsertItem(item, &stored);
  return stored;
}

int VEKSysSimpleHashTable::Insert(void* item) {
  void* stored;
  return InsertItem(item, &stored);
}

void* VEKSysSimpleHashTable::Locate(void* probe) const {
  Entry* e = FindEntry(probe, m_hash(probe));
  return e ? e->item : nullptr;
}

void* VEKSysSimpleHashTable::LocateBucket(void* probe) const { return FindEntry(probe, m_hash(probe)); }

void* VEKSysSimpleHashTable::KeyLocate(unsigned int key) const {
  if (!m_table) return nullptr;
  for (Entry* e = Heads()[key % static_cast<unsigned>(m_buckets)]; e; e = e->next) {
    if (e->item && m_hash(e->item) == key) return e->item;
  }
  return nullptr;
}

void* VEKSysSimpleHashTable::NextWithKey(void* item) const {
  if (!item) return nullptr;
  const unsigned int hash = m_hash(item);
  Entry* e = FindEntry(item, hash);
  if (!e) return nullptr;
  for (e = e->next; e; e = e->next) {
    if (m_hash(e->item) == hash) return e->item;
  }
  return nullptr;
}

void* VEKSysSimpleHashTable::Next(void* item) const {
  if (!item) return Get(0);
  Entry* e = FindEntry(item, m_hash(item));
  return e ? Get(static_cast<int>(e - Entries()) + 1) : nullptr;
}

void* VEKSysSimpleHashTable::Get(int index) const {
  return index >= 0 && index < m_count ? Entries()[index].item : nullptr;
}

int VEKSysSimpleHashTable::Size() const { return m_count; }

void* VEKSysSimpleHashTable::Remove(void* probe) {
  if (!m_table) return nullptr;
  Entry** link = &Heads()[m_hash(probe) % static_cast<unsigned>(m_buckets)];
  while (*link && !m_compare((*link)->item, probe)) link = &(*link)->next;
  Entry* found = *link;
  if (!found) return nullptr;
  void* item = found->item;
  *link = found->next;
  found->next = nullptr;
  // Keep the slots packed: the last entry moves into the freed one, and its link follows it.
  Entry* last = &Entries()[m_count - 1];
  if (found != last) {
    if (Entry** toLast = LinkTo(last)) *toLast = found;
    *found = *last;
  }
  --m_count;
  if (m_count >= kShrinkFloor && static_cast<long long>(m_count) * 3 < m_buckets) {
    ReAllocate(static_cast<int>(static_cast<long long>(m_count) * 11 / 10));  // 1.1 x, truncated
  }
  return item;
}

void VEKSysSimpleHashTable::RemoveAll() {
  m_count = 0;
  for (int b = 0; b < m_buckets; ++b) Heads()[b] = nullptr;
}

// The items are linked into the new block slot by slot, without comparing: each stays exactly once
// and in its slot. A bucket count below the item count would have no room for them, so it is raised.
int VEKSysSimpleHashTable::ReAllocate(int buckets) {
  long long target = buckets < 1 ? 2LL * m_buckets : buckets;
  if (target < 1) target = kMinimumBuckets;  // a table that never got its block
  if (target < m_count) target = m_count;
  if (target > INT_MAX) return -1;
  const int newBuckets = UpToNiceModulo(static_cast<int>(target));
  void** block = NewBlock(newBuckets);
  if (!block) return -1;
  void** const oldTable = m_table;
  const Entry* const oldEntries = Entries();
  m_table = block;
  m_buckets = newBuckets;
  for (int i = 0; i < m_count; ++i) LinkSlot(i, oldEntries[i].item, m_hash(oldEntries[i].item));
  ::operator delete(oldTable);
  return 0;
}
