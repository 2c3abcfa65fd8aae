// The process-wide descriptor slot table of the waiter thread.
#include <veksys/waiterthread.h>

#include <mutex>

namespace {

// Maps descriptors to small slot numbers in one fixed table, with each access made under its lock.
// A slot keeps its number until removed, because entries never move; removal only marks the entry
// free for a later add.
constexpr int kSlots = 1024;
constexpr long long kFree = -1;  // all bits set

struct SlotTable {
  std::mutex lock;
  long long entries[kSlots] = {};
  // Entries from here on have never been used. Their initial 0 would match descriptor 0, so
  // searches stop at this bound.
  int used = 0;
};

SlotTable& Slots() {
  // Never deleted, so the table still works while static objects are being destroyed.
  static SlotTable* table = new SlotTable;
  return *table;
}

int FindLocked(SlotTable& t, long long fd) {
  if (fd < 0) return -1;  // never a freed entry
  for (int i = 0; i < t.used; ++i)
    if (t.entries[i] == fd) return i;
  return -1;
}

}  // namespace

int VEKFdSlotAdd(long long fd) {
  if (fd < 0) return -1;
  SlotTable& t = Slots();
  std::lock_guard guard(t.lock);
  // Freed slots go first: after adds to 0, 1 and 2 and removal of 1, the next add returns 1.
  for (int i = 0; i < t.used; ++i) {
    if (t.entries[i] == kFree) {
      t.entries[i] = fd;
      return i;
    }
  }
  if (t.used >= kSlots) return -1;
  t.entries[t.used] = fd;
  return t.used++;
}

int VEKFdSlotFind(long long fd) {
  SlotTable& t = Slots();
  std::lock_guard guard(t.lock);
  return FindLocked(t, fd);
}

int VEKFdSlotRemoveFd(long long fd) {
  SlotTable& t = Slots();
  std::lock_guard guard(t.lock);
  const int slot = FindLocked(t, fd);
  if (slot >= 0) t.entries[slot] = kFree;
  return slot;
}

long long VEKFdSlotRemoveAt(int slot) {
  SlotTable& t = Slots();
  std::lock_guard guard(t.lock);
  if (slot < 0 || slot >= t.used) return kFree;
  const long long fd = t.entries[slot];
  t.entries[slot] = kFree;
  return fd;
}

long long VEKFdSlotGet(int slot) {
  SlotTable& t = Slots();
  std::lock_guard guard(t.lock);
  return slot < 0 || slot >= t.used ? kFree : t.entries[slot];
}
