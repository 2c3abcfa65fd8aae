// QELSysTSVector: chunks appended by compare-and-swap, a chunk directory for index lookups, and
// the slot operations.
#include <veksys/tsvector.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <new>

namespace {

using Slot = QELSysTSVector::Slot;

constexpr int kDefaultChunkSize = 1000;
constexpr int kFallbackChunkSize = 10;

Slot* LinkOf(Slot* chunk, int chunkSize) {
  return static_cast<Slot*>(chunk[chunkSize].load(std::memory_order_acquire));
}

using ChunkDirectory = vek::TSVectorDirectory;

// The directory of a vector without one (no memory): it spans nothing, so every read takes the
// chain, and entering a chunk first replaces it.
ChunkDirectory g_noDirectory{0, 0, nullptr};

constexpr uint32_t kFirstDirectorySize = 8;

// A directory of size zeroed entries spanning size x chunk size indexes (at most 2^31 - 1).
ChunkDirectory* NewDirectory(uint32_t size, int chunkSize, ChunkDirectory* previous) {
  void* memory = ::operator new(sizeof(ChunkDirectory) + size * sizeof(std::atomic<uintptr_t>), std::nothrow);
  if (memory == nullptr) return nullptr;
  const auto span = std::min<uint64_t>(uint64_t{size} * static_cast<uint64_t>(chunkSize), INT_MAX);
  auto* directory = new (memory) ChunkDirectory{static_cast<uint32_t>(span), size, previous};
  std::atomic<uintptr_t>* entries = directory->Entries();
  for (uint32_t i = 0; i < size; ++i) new (&entries[i]) std::atomic<uintptr_t>(0);
  return directory;
}

// The entry of chunk number n: its address less n x chunk size slots.
uintptr_t EntryOf(Slot* chunk, uint32_t chunkNumber, int chunkSize) {
  return reinterpret_cast<uintptr_t>(chunk) - uintptr_t{chunkNumber} * static_cast<uint32_t>(chunkSize) * sizeof(Slot);
}
Slot* ChunkOf(uintptr_t entry, uint32_t chunkNumber, int chunkSize) {
  return reinterpret_cast<Slot*>(entry + uintptr_t{chunkNumber} * static_cast<uint32_t>(chunkSize) * sizeof(Slot));
}

uint64_t Hint(uint32_t index, uint32_t epoch) { return (static_cast<uint64_t>(epoch) << 32) | index; }
uint32_t HintIndex(uint64_t hint) { return static_cast<uint32_t>(hint); }
uint32_t HintEpoch(uint64_t hint) { return static_cast<uint32_t>(hint >> 32); }
constexpr uint32_t kNoHole = 0xFFFFFFFFu;

}  // namespace

// ---- iterator ---------------------------------------------------------------------------------

QELSysTSVector::QELSysTSVectorIterator::QELSysTSVectorIterator()
    : m_chunk(nullptr), m_slot(0), m_end(0), m_chunkSize(0), m_position(0) {}

QELSysTSVector::QELSysTSVectorIterator::QELSysTSVectorIterator(int endFlag, int chunkSize, Slot* chunk)
    : m_chunk(chunk), m_slot(0), m_end(endFlag), m_chunkSize(static_cast<uint64_t>(chunkSize)), m_position(0) {}

QELSysTSVector::QELSysTSVectorIterator::QELSysTSVectorIterator(const QELSysTSVectorIterator& other)
    : m_chunk(other.m_chunk), m_slot(other.m_slot), m_end(0), m_chunkSize(other.m_chunkSize),
      m_position(other.m_position) {}

QELSysTSVector::QELSysTSVectorIterator& QELSysTSVector::QELSysTSVectorIterator::operator=(
    const QELSysTSVectorIterator& other) {
  if (this != &other) {
    m_chunk = other.m_chunk;
    m_slot = other.m_slot;
    m_end = other.m_end;
    m_chunkSize = other.m_chunkSize;
    m_position = other.m_position;
  }
  return *this;
}

bool QELSysTSVector::QELSysTSVectorIterator::operator==(const QELSysTSVectorIterator& other) const {
  return m_end == other.m_end && m_chunkSize == other.m_chunkSize && m_chunk == other.m_chunk;
}

bool QELSysTSVector::QELSysTSVectorIterator::operator!=(const QELSysTSVectorIterator& other) const {
  return !(*this == other);
}

void* QELSysTSVector::QELSysTSVectorIterator::operator*() {
  if (m_chunk == nullptr) return next();
  if (void* element = m_chunk[m_slot].load(std::memory_order_acquire)) return element;
  return next();
}

QELSysTSVector::QELSysTSVectorIterator& QELSysTSVector::QELSysTSVectorIterator::operator++() {
  next();
  return *this;
}

QELSysTSVector::QELSysTSVectorIterator& QELSysTSVector::QELSysTSVectorIterator::operator++(int) {
  next();
  return *this;
}

void* QELSysTSVector::QELSysTSVectorIterator::next() {
  if (m_chunk == nullptr) {
    // Without a chunk the iterator is at the end, also when it is a copy (whose end flag starts at
    // 0) of end() or of the begin of a vector without storage: a walk over it must end.
    m_end = 1;
    return nullptr;
  }
  void* const current = m_chunk[m_slot].load(std::memory_order_acquire);
  uint64_t chunkNumber = static_cast<uint64_t>(m_position) / m_chunkSize;
  Slot* chunk = m_chunk;
  uint64_t slot = m_slot;
  for (;;) {
    if (++slot >= m_chunkSize) {
      Slot* following = static_cast<Slot*>(chunk[m_chunkSize].load(std::memory_order_acquire));
      if (following == nullptr) {
        m_chunk = nullptr;
        m_end = 1;
        return current;
      }
      chunk = following;
      ++chunkNumber;
      slot = 0;
    }
    if (void* element = chunk[slot].load(std::memory_order_acquire)) {
      m_chunk = chunk;
      m_slot = slot;
      m_position = static_cast<int32_t>(chunkNumber * m_chunkSize + slot);
      return element;
    }
  }
}

int QELSysTSVector::QELSysTSVectorIterator::GetPosition() const { return m_position; }

// ---- chunks -----------------------------------------------------------------------------------

QELSysTSVector::QELSysTSVector() : QELSysTSVector(kDefaultChunkSize) {}

QELSysTSVector::QELSysTSVector(int chunkSize)
    : m_first(nullptr), m_chunkSize(chunkSize < 1 ? kFallbackChunkSize : chunkSize), m_directory(&g_noDirectory),
      m_multiplier(((uint64_t{1} << 63) + static_cast<uint64_t>(m_chunkSize) - 1) / static_cast<uint64_t>(m_chunkSize)) {
  m_first = AllocateNewArray();
  if (m_first != nullptr) {
    Publish(0, m_first);  // for the inline path of GetElementAt
    m_capacity.store(m_chunkSize);
  }
  m_begin = QELSysTSVectorIterator(0, m_chunkSize, m_first);
  m_end = QELSysTSVectorIterator(1, m_chunkSize, nullptr);
}

QELSysTSVector::~QELSysTSVector() {
  Slot* chunk = m_first;
  while (chunk != nullptr) {
    Slot* following = LinkOf(chunk, m_chunkSize);
    DeallocateArray(chunk);
    chunk = following;
  }
  ChunkDirectory* directory = m_directory.load();
  if (directory == &g_noDirectory) directory = nullptr;
  while (directory != nullptr) {
    ChunkDirectory* previous = directory->previous;
    ::operator delete(directory);
    directory = previous;
  }
}

QELSysTSVector::Slot* QELSysTSVector::AllocateNewArray() {
  return new (std::nothrow) Slot[static_cast<size_t>(m_chunkSize) + 1]();
}

void QELSysTSVector::DeallocateArray(Slot* chunk) { delete[] chunk; }

// Replaces a directory too short for chunkNumber by a longer copy; false without memory. The
// replaced one stays reachable (previous) for readers still holding it.
bool QELSysTSVector::Grow(ChunkDirectory* full, uint32_t chunkNumber) {
  const uint32_t most = static_cast<uint32_t>(INT_MAX / m_chunkSize) + 1;  // chunk numbers stay below
  const uint32_t size = std::min(std::max({full->size * 2, chunkNumber + 1, kFirstDirectorySize}), most);
  ChunkDirectory* fresh = NewDirectory(size, m_chunkSize, full == &g_noDirectory ? nullptr : full);
  if (fresh == nullptr) return false;
  for (uint32_t i = 0; i < full->size; ++i) {
    fresh->Entries()[i].store(full->Entries()[i].load(std::memory_order_acquire), std::memory_order_relaxed);
  }
  if (!m_directory.compare_exchange_strong(full, fresh)) {
    ::operator delete(fresh);  // another thread grew it
    return true;
  }
  // Entries made in the full directory while it was copied (the rest are found along the chain).
  for (uint32_t i = 0; i < full->size; ++i) {
    if (fresh->Entries()[i].load() == 0) fresh->Entries()[i].store(full->Entries()[i].load());
  }
  return true;
}

// Enters a chunk in the directory. An entry made in a directory being copied may miss the copy:
// the chunk is then found along the chain once and entered again (ChunkAt).
void QELSysTSVector::Publish(int chunkNumber, Slot* chunk) {
  const auto n = static_cast<uint32_t>(chunkNumber);
  const uintptr_t entry = EntryOf(chunk, n, m_chunkSize);
  if (entry == 0) return;  // reads as "no entry": the chain serves this chunk
  for (;;) {
    ChunkDirectory* directory = m_directory.load();
    if (n >= directory->size) {
      if (!Grow(directory, n)) return;  // the chain still reaches the chunk
      continue;
    }
    directory->Entries()[n].store(entry);
    if (m_directory.load() == directory) return;  // else enter it in the replacement as well
  }
}

QELSysTSVector::Slot* QELSysTSVector::Directory(int chunkNumber) {
  const auto n = static_cast<uint32_t>(chunkNumber);
  ChunkDirectory* directory = m_directory.load(std::memory_order_acquire);
  if (n >= directory->size) return nullptr;
  const uintptr_t entry = directory->Entries()[n].load(std::memory_order_acquire);
  return entry != 0 ? ChunkOf(entry, n, m_chunkSize) : nullptr;
}

QELSysTSVector::Slot* QELSysTSVector::ChunkAt(int chunkNumber) {
  if (Slot* chunk = Directory(chunkNumber)) return chunk;
  // Linked but not yet entered (or its entry missed a directory copy, or memory lacked): walk the
  // chain from the last chunk the capacity counts, so a number past the chain ends at once, and
  // enter what the walk finds so the next lookup is direct.
  int n = std::min(m_capacity.load(std::memory_order_acquire) / m_chunkSize - 1, chunkNumber);
  Slot* chunk = n > 0 ? Directory(n) : nullptr;
  if (chunk == nullptr) {
    chunk = m_first;
    n = 0;
  }
  for (; chunk != nullptr && n < chunkNumber; ++n) chunk = LinkOf(chunk, m_chunkSize);
  if (chunk != nullptr) Publish(chunkNumber, chunk);
  return chunk;
}

// The chunk, appending chunks up to it when the chain is shorter; null without memory.
QELSysTSVector::Slot* QELSysTSVector::EnsureChunk(int chunkNumber) {
  if (Slot* chunk = Directory(chunkNumber)) return chunk;
  int last = std::max(m_capacity.load(std::memory_order_acquire) / m_chunkSize - 1, 0);
  if (last > chunkNumber) last = chunkNumber;
  Slot* chunk = ChunkAt(last);
  while (chunk != nullptr && last < chunkNumber) {
    if (!AllocateMoreSpace(chunk, last)) return nullptr;
  }
  return chunk;
}

bool QELSysTSVector::AllocateMoreSpace(Slot*& chunk, int& chunkNumber) {
  if (chunk == nullptr) {
    chunkNumber = m_capacity.load(std::memory_order_acquire) / m_chunkSize - 1;
    chunk = ChunkAt(chunkNumber);
    if (chunk == nullptr) return false;
  }
  if (Slot* linked = LinkOf(chunk, m_chunkSize)) {
    chunk = linked;
    ++chunkNumber;
    return true;
  }
  // The capacity and the global indexes are 32-bit: no chunk past 2^31 - 1 slots.
  if (static_cast<long long>(chunkNumber + 2) * m_chunkSize > INT_MAX) return false;
  Slot* fresh = AllocateNewArray();
  if (fresh == nullptr) return false;
  void* expected = nullptr;
  if (chunk[m_chunkSize].compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
    ++chunkNumber;
    // Entered before the capacity grows, so a reader that sees the new capacity finds the chunk.
    Publish(chunkNumber, fresh);
    m_capacity.fetch_add(m_chunkSize, std::memory_order_acq_rel);
    chunk = fresh;
  } else {
    DeallocateArray(fresh);
    chunk = static_cast<Slot*>(expected);
    ++chunkNumber;
  }
  return true;
}

void QELSysTSVector::Split(int index, int& chunkNumber, int& offset) const {
  chunkNumber = static_cast<int>(ChunkNumberOf(static_cast<uint32_t>(index)));
  offset = index - chunkNumber * m_chunkSize;
}

void* QELSysTSVector::GoToLocation(int index, Slot*& chunk, int& offset) {
  chunk = nullptr;
  offset = -1;
  // No capacity test: the capacity grows just after a chunk is linked, and a slot an insert has
  // just filled there must read back. An index past the chain ends at its null link.
  if (index < 0) return nullptr;
  int chunkNumber, slot;
  Split(index, chunkNumber, slot);
  Slot* found = ChunkAt(chunkNumber);
  if (found == nullptr) return nullptr;
  chunk = found;
  offset = slot;
  return chunk[offset].load(std::memory_order_acquire);
}

bool QELSysTSVector::StartAt(const int* index, Slot*& chunk, int& offset) {
  if (index != nullptr && *index > 0) {
    GoToLocation(*index, chunk, offset);
    return chunk != nullptr;
  }
  chunk = m_first;
  offset = 0;
  return chunk != nullptr;
}

// A slot at index emptied: the first empty slot may now lie below the hole hint.
void QELSysTSVector::Removed(int index) {
  uint64_t hole = m_hole.load(std::memory_order_relaxed);
  for (;;) {
    const uint32_t lowest = std::min(HintIndex(hole), static_cast<uint32_t>(index));
    if (m_hole.compare_exchange_weak(hole, Hint(lowest, HintEpoch(hole) + 1), std::memory_order_acq_rel)) return;
  }
}

// ---- slot operations --------------------------------------------------------------------------

// Fills the first empty slot from the hole hint up to the frontier; -2 when there is none.
int QELSysTSVector::InsertBelowFrontier(void* element, uint64_t hole, int64_t frontier) {
  const int start = static_cast<int>(HintIndex(hole));
  int chunkNumber, offset;
  Split(start, chunkNumber, offset);
  // Claimed slots whose chunk could not be allocated then are made now.
  Slot* chunk = EnsureChunk(chunkNumber);
  for (int index = start; index < frontier;) {
    if (chunk == nullptr) return -1;  // without memory the hole stays recorded
    void* expected = nullptr;
    if (chunk[offset].load(std::memory_order_relaxed) == nullptr &&
        chunk[offset].compare_exchange_strong(expected, element, std::memory_order_acq_rel)) {
      m_count.fetch_add(1, std::memory_order_relaxed);
      // Raised only when no removal came between: a slot emptied meanwhile keeps its place.
      const uint32_t next = index + 1 < frontier ? static_cast<uint32_t>(index + 1) : kNoHole;
      m_hole.compare_exchange_strong(hole, Hint(next, HintEpoch(hole)), std::memory_order_acq_rel);
      return index;
    }
    ++index;
    if (++offset == m_chunkSize) {
      chunk = EnsureChunk(++chunkNumber);
      offset = 0;
    }
  }
  m_hole.compare_exchange_strong(hole, Hint(kNoHole, HintEpoch(hole)), std::memory_order_acq_rel);
  return -2;
}

int QELSysTSVector::Insert(void* element) {
  if (element == nullptr) return 0;
  if (m_first == nullptr) return -1;
  const uint64_t hole = m_hole.load(std::memory_order_acquire);
  // Without a hole the frontier is not read before the add: one transfer of its line, not two.
  if (HintIndex(hole) != kNoHole && HintIndex(hole) < m_frontier.load(std::memory_order_acquire)) {
    const int index = InsertBelowFrontier(element, hole, m_frontier.load(std::memory_order_acquire));
    if (index != -2) return index;
  }
  for (;;) {
    const int64_t claimed = m_frontier.fetch_add(1, std::memory_order_acq_rel);
    // Global indexes are 32-bit: no slot past 2^31 - 1.
    if (claimed > INT_MAX - 1) return -1;
    const int index = static_cast<int>(claimed);
    int chunkNumber, offset;
    Split(index, chunkNumber, offset);
    Slot* chunk = EnsureChunk(chunkNumber);
    if (chunk == nullptr) {
      Removed(index);  // a slot claimed and left empty is a hole once its chunk exists
      return -1;
    }
    void* expected = nullptr;
    // Occupied only when TryInsertAt stored there first.
    if (chunk[offset].compare_exchange_strong(expected, element, std::memory_order_acq_rel)) {
      m_count.fetch_add(1, std::memory_order_relaxed);
      return index;
    }
  }
}

int QELSysTSVector::TryInsertAt(int index, void* element, void*& occupant) {
  if (element == nullptr) return -1;
  Slot* chunk;
  int offset;
  GoToLocation(index, chunk, offset);
  if (chunk == nullptr) return -1;
  void* expected = nullptr;
  if (chunk[offset].compare_exchange_strong(expected, element, std::memory_order_acq_rel)) {
    m_count.fetch_add(1, std::memory_order_relaxed);
    return 1;
  }
  occupant = expected;
  return 0;
}

void* QELSysTSVector::GetElementAtSlowly(int index) {
  Slot* chunk;
  int offset;
  return GoToLocation(index, chunk, offset);
}

void* QELSysTSVector::Locate(void* key, int* index, Compare compare) {
  Slot* chunk;
  int offset;
  if (!StartAt(index, chunk, offset)) return nullptr;
  int reported = index != nullptr ? *index : 0;
  for (;;) {
    for (; offset < m_chunkSize; ++offset, ++reported) {
      void* element = chunk[offset].load(std::memory_order_acquire);
      const bool match = compare == nullptr ? element == key : element != nullptr && compare(key, element) != 0;
      if (match) {
        if (index != nullptr) *index = reported;
        return element;
      }
    }
    chunk = LinkOf(chunk, m_chunkSize);
    if (chunk == nullptr) break;
    offset = 0;
  }
  if (index != nullptr) *index = reported;
  return nullptr;
}

void* QELSysTSVector::Remove(void* key, int* counter, Compare compare) {
  Slot* chunk;
  int offset;
  if (!StartAt(counter, chunk, offset)) return nullptr;
  int chunkNumber = (counter != nullptr && *counter > 0 ? *counter : 0) / m_chunkSize;
  for (;;) {
    for (; offset < m_chunkSize; ++offset) {
      if (counter != nullptr) ++*counter;
      void* element = chunk[offset].load(std::memory_order_acquire);
      const bool match =
          (compare != nullptr && compare(element, key) == 1) || (key != nullptr && element == key);
      if (!match) continue;
      // A comparison that accepts an empty slot removes nothing: the count must not drop.
      if (element == nullptr) return nullptr;
      if (!chunk[offset].compare_exchange_strong(element, nullptr, std::memory_order_acq_rel)) return nullptr;
      m_count.fetch_sub(1, std::memory_order_relaxed);
      Removed(chunkNumber * m_chunkSize + offset);
      return element;
    }
    chunk = LinkOf(chunk, m_chunkSize);
    if (chunk == nullptr) return nullptr;
    ++chunkNumber;
    offset = 0;
  }
}

namespace {

// The removal rule of RemoveAt on one slot; true with the removed element in removed.
bool RemoveFromSlot(Slot& slot, void* expected, QELSysTSVector::Compare compare, void*& removed) {
  removed = nullptr;
  if (expected != nullptr && compare == nullptr) {
    void* seen = expected;
    if (!slot.compare_exchange_strong(seen, nullptr, std::memory_order_acq_rel)) return false;
    removed = expected;
    return true;
  }
  if (expected != nullptr && compare(slot.load(std::memory_order_acquire), expected) != 1) return false;
  removed = slot.exchange(nullptr, std::memory_order_acq_rel);
  return removed != nullptr;
}

}  // namespace

void* QELSysTSVector::RemoveAt(QELSysTSVectorIterator& iterator, void* expected, Compare compare) {
  if (iterator.m_chunk == nullptr) return nullptr;
  void* removed;
  if (!RemoveFromSlot(iterator.m_chunk[iterator.m_slot], expected, compare, removed)) return nullptr;
  m_count.fetch_sub(1, std::memory_order_relaxed);
  Removed(iterator.m_position);
  return removed;
}

void* QELSysTSVector::RemoveAt(int index, void* expected, Compare compare) {
  Slot* chunk;
  int offset;
  GoToLocation(index, chunk, offset);
  if (chunk == nullptr) return nullptr;
  void* removed;
  if (!RemoveFromSlot(chunk[offset], expected, compare, removed)) return nullptr;
  m_count.fetch_sub(1, std::memory_order_relaxed);
  Removed(index);
  return removed;
}

uint64_t QELSysTSVector::Size() { return static_cast<uint64_t>(m_count.load(std::memory_order_relaxed)); }

void QELSysTSVector::Clear() {
  for (Slot* chunk = m_first; chunk != nullptr; chunk = LinkOf(chunk, m_chunkSize)) {
    for (int i = 0; i < m_chunkSize; ++i) chunk[i].store(nullptr, std::memory_order_relaxed);
  }
  m_count.store(0);
  m_hole.store(Hint(kNoHole, HintEpoch(m_hole.load()) + 1));
  m_frontier.store(0);
}

void QELSysTSVector::Duplicate(QELSysTSVector*& copy) {
  copy = nullptr;
  const int capacity = m_capacity.load();
  auto* duplicate = new (std::nothrow) QELSysTSVector(capacity);
  if (duplicate == nullptr) return;
  if (duplicate->m_first == nullptr) {
    delete duplicate;
    return;
  }
  int index = 0;
  for (Slot* chunk = m_first; chunk != nullptr && index < capacity; chunk = LinkOf(chunk, m_chunkSize)) {
    for (int i = 0; i < m_chunkSize && index < capacity; ++i, ++index) {
      duplicate->m_first[index].store(chunk[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
  }
  duplicate->m_count.store(m_count.load());
  copy = duplicate;
}

void QELSysTSVector::Reallocate(int wanted) {
  const int capacity = m_capacity.load();
  if (wanted <= capacity || m_first == nullptr) return;
  const long long chunks = (static_cast<long long>(wanted) - capacity + m_chunkSize - 1) / m_chunkSize;
  int chunkNumber = capacity / m_chunkSize - 1;
  Slot* chunk = ChunkAt(chunkNumber);
  for (long long i = 0; i < chunks && chunk != nullptr; ++i) {
    if (!AllocateMoreSpace(chunk, chunkNumber)) return;
  }
}

QELSysTSVector::QELSysTSVectorIterator& QELSysTSVector::begin() { return m_begin; }

QELSysTSVector::QELSysTSVectorIterator& QELSysTSVector::end() { return m_end; }
