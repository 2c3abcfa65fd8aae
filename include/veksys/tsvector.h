// QELSysTSVector: a lock-free array of opaque pointers that any number of threads may fill, search,
// empty slot by slot and walk at once, and its iterator.
#pragma once

#include <atomic>
#include <cstdint>

#include <veksys/export.h>

namespace vek {

// The chunk directory of QELSysTSVector: a header and then size entries (atomic uintptr_t).
struct TSVectorDirectory {
  uint32_t span;
  uint32_t size;
  TSVectorDirectory* previous;
  std::atomic<uintptr_t>* Entries() { return reinterpret_cast<std::atomic<uintptr_t>*>(this + 1); }
};

}  // namespace vek

// Storage is a chain of chunks of chunk-size slots plus a link slot; chunks are appended by
// compare-and-swap and never moved or freed before the vector, so a slot read at any time is valid
// storage. Slots change by single atomic operations. Elements are not owned. Every operation but
// Clear, Duplicate and destruction may run concurrently with any other.
class VEK_API QELSysTSVector {
 public:
  using Slot = std::atomic<void*>;
  // A comparison: non-zero (Locate) or exactly 1 (Remove, RemoveAt) for a match.
  using Compare = int (*)(void*, void*);

  // Walks the occupied slots. Not itself thread-safe: each thread walks a copy of begin().
  class VEK_API QELSysTSVectorIterator {
   public:
    // No chunk yet: at the end until assigned.
    QELSysTSVectorIterator();
    // The copy starts with the end flag 0, so a copy of end() is not equal to end().
    QELSysTSVectorIterator(const QELSysTSVectorIterator& other);
    QELSysTSVectorIterator& operator=(const QELSysTSVectorIterator& other);

    // Equal when the end flag, the chunk size and the chunk are the same (the slot is not compared).
    bool operator==(const QELSysTSVectorIterator& other) const;
    bool operator!=(const QELSysTSVectorIterator& other) const;
    // The element here; on an empty slot the iterator first advances as next does. Null at the end.
    void* operator*();
    // Both forms advance as next does and return the iterator itself.
    QELSysTSVectorIterator& operator++();
    QELSysTSVectorIterator& operator++(int);
    // Moves to the next occupied slot and returns its element; at the end of the last chunk the
    // iterator ends (equal to end()) and the element it was on is returned. Null once ended; an
    // iterator without a chunk (a copy of end()) takes the end state on its first step.
    void* next();
    // The global index of the current element (kept when the walk ends).
    int GetPosition() const;

   private:
    friend class QELSysTSVector;
    QELSysTSVectorIterator(int endFlag, int chunkSize, Slot* chunk);

    Slot* m_chunk;
    uint64_t m_slot;
    int32_t m_end;
    uint64_t m_chunkSize;
    int32_t m_position;
  };

  // Chunk size 1000.
  QELSysTSVector();
  // chunkSize below 1 gives 10. Without memory for the first chunk the vector holds nothing and
  // every store fails.
  explicit QELSysTSVector(int chunkSize);
  // Frees the chunks, not the elements; must not overlap another operation.
  virtual ~QELSysTSVector();
  QELSysTSVector(const QELSysTSVector&) = delete;
  QELSysTSVector& operator=(const QELSysTSVector&) = delete;

  // Stores element in the first empty slot (appending a chunk when all are taken) and returns its
  // global index. A null element is not stored: 0. -1 without memory or past 2^31 - 1 slots.
  int Insert(void* element);
  // 1 when the slot was empty and now holds element; 0 when occupied (its element goes to
  // occupant); -1 for an index outside [0, capacity] or with no slot, or a null element.
  int TryInsertAt(int index, void* element, void*& occupant);
  // The element at a global index; null for an empty slot or an index with no slot.
  inline void* GetElementAt(int index);
  // The first match at or after *index (from 0 without it): by identity without compare, else an
  // occupied slot for which compare(key, element) != 0. *index receives the match's index, or the
  // number of slots scanned when none matched (then null). A start with no slot returns null.
  void* Locate(void* key, int* index = nullptr, Compare compare = nullptr);
  // Empties the first slot at or after *counter matching key (compare(element, key) == 1, called on
  // empty slots too, or identity with a non-null key) and returns its element; *counter grows by one
  // per slot visited. Null when nothing matched or the slot changed under it.
  void* Remove(void* key, int* counter = nullptr, Compare compare = nullptr);
  // Empties the one slot named: with expected alone only while it holds expected; with compare
  // only when compare(current, expected) == 1; with neither unconditionally. The removed element, or null.
  void* RemoveAt(QELSysTSVectorIterator& iterator, void* expected = nullptr, Compare compare = nullptr);
  void* RemoveAt(int index, void* expected = nullptr, Compare compare = nullptr);
  uint64_t Size();
  // Empties every slot and keeps the chunks; not safe against concurrent stores.
  void Clear();
  // A new vector (the caller's) of one chunk as large as this capacity, with every element at its
  // index and the same count; null without memory. Not safe against concurrent stores.
  void Duplicate(QELSysTSVector*& copy);
  // Appends chunks until the capacity reaches wanted; nothing when it already does.
  void Reallocate(int wanted);
  // The vector's own iterator objects: copy begin() before advancing, since advancing it moves
  // the vector's begin for every later caller.
  QELSysTSVectorIterator& begin();
  QELSysTSVectorIterator& end();

 private:
  using ChunkDirectory = vek::TSVectorDirectory;
  Slot* AllocateNewArray();
  void DeallocateArray(Slot* chunk);
  // Links a new chunk after chunk (number chunkNumber; null: the last chunk) and moves both to it,
  // or to the chunk another thread linked first. False without memory or past 2^31 - 1 slots.
  bool AllocateMoreSpace(Slot*& chunk, int& chunkNumber);
  // The element at index, with its chunk and offset; null chunk and offset -1 when no slot.
  void* GoToLocation(int index, Slot*& chunk, int& offset);
  void Split(int index, int& chunkNumber, int& offset) const;
  uint64_t ChunkNumberOf(uint32_t index) const;
  [[gnu::cold]] void* GetElementAtSlowly(int index);
  Slot* Directory(int chunkNumber);
  Slot* ChunkAt(int chunkNumber);
  Slot* EnsureChunk(int chunkNumber);
  int InsertBelowFrontier(void* element, uint64_t hole, int64_t frontier);
  bool Grow(ChunkDirectory* full, uint32_t chunkNumber);
  void Publish(int chunkNumber, Slot* chunk);
  void Removed(int index);
  bool StartAt(const int* index, Slot*& chunk, int& offset);

  Slot* m_first;
  // The two counters every insert adds to stay a cache line apart from each other and from the
  // fields every operation reads (padding, not alignas: the class keeps the plain operator new).
  [[maybe_unused]] char m_padding0[64];
  std::atomic<int32_t> m_count{0};
  [[maybe_unused]] char m_padding1[64];
  std::atomic<int64_t> m_frontier{0};
  [[maybe_unused]] char m_padding2[64];
  QELSysTSVectorIterator m_begin;
  QELSysTSVectorIterator m_end;
  int32_t m_chunkSize;
  std::atomic<int32_t> m_capacity{0};
  // Insert finds the first empty slot without scanning from slot 0: below the frontier every slot
  // has been claimed once, and the lowest one emptied since is at or above the hole hint (low 32
  // bits; all bits set for none). The high 32 bits count removals, so an insert racing a removal
  // never raises the hint past the slot it emptied. At and above the frontier (m_frontier) slots
  // are claimed one by one with an atomic add.
  std::atomic<uint64_t> m_hole{0xFFFFFFFFu};
  // Chunk directory: entry c holds the address of chunk c less c x chunk size slots, so global
  // index i is read at entry + i with one lookup. Its span (entries x chunk size, below 2^31) is in
  // the line of the first entries, read with the one acquire load of the directory pointer. A full
  // directory is replaced by a copy twice as long; the replaced ones live until the destructor, so
  // a reader holding one never meets freed memory. Only a cache: a chunk whose entry is missing is
  // found along the chain and entered then.
  std::atomic<ChunkDirectory*> m_directory;
  // index / chunk size as the high half of 2 x index x m_multiplier.
  uint64_t m_multiplier;
};

// index / chunk size for 0 <= index < 2^31: with m = ceil(2^63 / chunk size), 2 x index x m / 2^64
// is index / chunk size plus less than 2^-32, below the next integer for any chunk size < 2^32.
inline uint64_t QELSysTSVector::ChunkNumberOf(uint32_t index) const {
  return static_cast<uint64_t>((static_cast<unsigned __int128>(uint64_t{index} << 1) * m_multiplier) >> 64);
}

// Inline, as reads are the vector's hot path: a slot whose chunk is in the directory is read here
// (every chunk is entered before the capacity counts it); everything else goes to the library.
inline void* QELSysTSVector::GetElementAt(int index) {
  ChunkDirectory* directory = m_directory.load(std::memory_order_acquire);
  const auto i = static_cast<uint32_t>(index);
  if (i < directory->span) {  // a negative index is above every span
    if (const uintptr_t base = directory->Entries()[ChunkNumberOf(i)].load(std::memory_order_acquire)) {
      return reinterpret_cast<Slot*>(base + uintptr_t{i} * sizeof(Slot))->load(std::memory_order_acquire);
    }
  }
  return GetElementAtSlowly(index);
}
