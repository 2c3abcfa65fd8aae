// The chunks behind the block arenas: one reserved address range, committed from its bottom as
// chunks are first needed, dead chunks kept for reuse, and the per-thread batching of returns.
#include "strings/block/block_arena.h"

#include <mutex>
#include <new>

#include "platform/fs/address_space.h"
#include "platform/system/environ.h"
#include "strings/block/sanitizer_build.h"

#if VEK_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace vek::strings {

namespace detail {
std::atomic<uintptr_t> g_arenaBegin{0};
std::atomic<uintptr_t> g_arenaSize{0};
}  // namespace detail

// The header at the start of every chunk; its blocks follow, on their own cache lines.
struct alignas(64) ArenaChunk {
  // Blocks handed out and not yet returned, plus kFilling while an arena still fills the chunk.
  std::atomic<int64_t> live;
  ArenaChunk* next;  // in the list of dead chunks
};

namespace {

constexpr size_t kChunkSize = kArenaChunkSize;
constexpr size_t kCommitStep = size_t(4) << 20;
// Address space only: pages are committed as chunks are first used.
constexpr size_t kReservation = size_t(16) << 30;
constexpr size_t kReservedChunks = kReservation / kChunkSize;
// Dead chunks keep their memory while the trees of the last two rounds had as many in use (a 10
// MiB nested document builds one of about 150 MiB), never fewer than kWarmFloor, and at most the
// setting's bytes: that tree is then built again without one madvise and TLB flush per chunk. The
// rest hand their pages back lazily, so the system may still take them when it runs short.
constexpr char kWarmSetting[] = "VEKBlockArenaWarmBytes";
constexpr size_t kDefaultWarmBytes = size_t(256) << 20;
constexpr size_t kWarmFloor = 256;  // 16 MiB
constexpr int64_t kFilling = int64_t(1) << 48;

static_assert(BlockArena::kLargestBlock <= kChunkSize / 4);

// The chunk lists; one lock, taken once per chunk (every 64 KiB of blocks), never per block.
struct Chunks {
  std::mutex lock;
  bool reserved = false;
  uintptr_t fresh = 0;      // next chunk never used
  uintptr_t committed = 0;  // end of the committed pages
  uintptr_t end = 0;
  ArenaChunk* warm = nullptr;  // dead, memory kept
  size_t warmCount = 0;
  ArenaChunk* cold = nullptr;  // dead, pages handed back lazily
  size_t coldCount = 0;
  size_t inUse = 0;
  size_t warmLimit = 0;  // chunks, from the setting
  // A round is as many acquisitions as the larger of kWarmFloor and the last round's peak, so
  // that every round sees a whole tree built when trees come one after another.
  size_t peak = 0;      // most chunks in use this round
  size_t lastPeak = 0;  // ... and in the round before
  size_t roundLeft = kWarmFloor;
};

Chunks& TheChunks() {
  static Chunks chunks;  // never destroyed: returns may come during exit
  return chunks;
}

void Reserve(Chunks& c) {
  c.reserved = true;
  void* range = vek::platform::ReserveAddressSpace(kReservation + kChunkSize);
  if (range == nullptr) return;  // no arena: every tree takes the heap
  // Chunks are aligned to their size, so that a block finds its chunk by masking its address.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(range) + kChunkSize - 1) & ~(kChunkSize - 1);
  c.fresh = c.committed = begin;
  c.end = begin + kReservation;
#if VEK_ADDRESS_SANITIZER
  // Blocks of the heap may be reachable only through chunks (an element list of a part).
  __lsan_register_root_region(reinterpret_cast<void*>(begin), kReservation);
#endif
  detail::g_arenaSize.store(kReservation, std::memory_order_relaxed);
  detail::g_arenaBegin.store(begin, std::memory_order_release);
}

size_t WarmLimitFromSetting() noexcept {
  static const size_t chunks = [] {
    const unsigned long long bytes = vek::platform::EnvironmentCount(kWarmSetting, kDefaultWarmBytes);
    return bytes / kChunkSize < kReservedChunks ? size_t(bytes / kChunkSize) : kReservedChunks;
  }();
  return chunks;
}

// Dead chunks to keep with their memory now.
size_t WarmTarget(const Chunks& c) noexcept {
  size_t wanted = c.peak > c.lastPeak ? c.peak : c.lastPeak;
  if (wanted < kWarmFloor) wanted = kWarmFloor;
  return wanted < c.warmLimit ? wanted : c.warmLimit;
}

void PushCold(Chunks& c, ArenaChunk* chunk) noexcept {
  chunk->next = c.cold;
  c.cold = chunk;
  ++c.coldCount;
}

// Takes the warm chunks beyond the target off their list, for the caller to hand back outside
// the lock.
ArenaChunk* TakeExcess(Chunks& c) noexcept {
  ArenaChunk* excess = nullptr;
  for (const size_t target = WarmTarget(c); c.warmCount > target; --c.warmCount) {
    ArenaChunk* chunk = c.warm;
    c.warm = chunk->next;
    chunk->next = excess;
    excess = chunk;
  }
  return excess;
}

// Ends a round when its acquisitions are used up, taking off the warm chunks beyond what the
// last two rounds needed.
ArenaChunk* EndRoundIfDue(Chunks& c) noexcept {
  if (c.inUse > c.peak) c.peak = c.inUse;
  if (--c.roundLeft != 0) return nullptr;
  c.lastPeak = c.peak;
  c.peak = c.inUse;
  c.roundLeft = c.lastPeak > kWarmFloor ? c.lastPeak : kWarmFloor;
  return TakeExcess(c);
}

// Hands the pages of a list of dead chunks back and puts them on the cold list. Each chunk's link
// is read before its pages go and written after: a page written again keeps its memory.
void RetireCold(ArenaChunk* list) noexcept {
  if (list == nullptr) return;
  ArenaChunk* cold = nullptr;
  size_t count = 0;
  ArenaChunk* const last = list;  // the tail once the list is turned round
  while (list != nullptr) {
    ArenaChunk* chunk = list;
    list = chunk->next;
    vek::platform::ReleasePagesLazily(chunk, kChunkSize);
    chunk->next = cold;
    cold = chunk;
    ++count;
  }
  Chunks& c = TheChunks();
  std::lock_guard<std::mutex> hold(c.lock);
  last->next = c.cold;
  c.cold = cold;
  c.coldCount += count;
}

ArenaChunk* AcquireChunk() noexcept {
  const size_t warmLimit = WarmLimitFromSetting();  // read outside the lock: the environment has its own
  Chunks& c = TheChunks();
  ArenaChunk* chunk = nullptr;
  ArenaChunk* excess = nullptr;
  {
    std::lock_guard<std::mutex> hold(c.lock);
    if (!c.reserved) {
      Reserve(c);
      c.warmLimit = warmLimit;
    }
    if (c.warm != nullptr) {
      chunk = c.warm;
      c.warm = chunk->next;
      --c.warmCount;
    } else if (c.cold != nullptr) {
      chunk = c.cold;
      c.cold = chunk->next;
      --c.coldCount;
    } else if (c.fresh != 0 && c.fresh + kChunkSize <= c.end) {
      if (c.fresh + kChunkSize > c.committed) {
        if (!vek::platform::CommitPages(reinterpret_cast<void*>(c.committed), kCommitStep)) return nullptr;
        c.committed += kCommitStep;
      }
      chunk = reinterpret_cast<ArenaChunk*>(c.fresh);
      c.fresh += kChunkSize;
    } else {
      return nullptr;
    }
    ++c.inUse;
    excess = EndRoundIfDue(c);
  }
#if VEK_ADDRESS_SANITIZER
  ASAN_UNPOISON_MEMORY_REGION(chunk, kChunkSize);
#endif
  chunk->live.store(kFilling, std::memory_order_relaxed);
  chunk->next = nullptr;
  RetireCold(excess);
  return chunk;
}

void RetireChunk(ArenaChunk* chunk) noexcept {
  Chunks& c = TheChunks();
  std::lock_guard<std::mutex> hold(c.lock);
  --c.inUse;
  if (c.warmCount < WarmTarget(c)) {
    chunk->next = c.warm;
    c.warm = chunk;
    ++c.warmCount;
  } else {
    vek::platform::ReleasePagesLazily(chunk, kChunkSize);
    PushCold(c, chunk);
  }
#if VEK_ADDRESS_SANITIZER
  // A block read after its chunk died is reported; the list link stays readable.
  ASAN_POISON_MEMORY_REGION(reinterpret_cast<char*>(chunk) + sizeof(ArenaChunk), kChunkSize - sizeof(ArenaChunk));
#endif
}

void Drop(ArenaChunk* chunk, int64_t count) noexcept {
  if (chunk->live.fetch_sub(count, std::memory_order_acq_rel) == count) RetireChunk(chunk);
}

inline ArenaChunk* ChunkOf(void* memory) {
  return reinterpret_cast<ArenaChunk*>(reinterpret_cast<uintptr_t>(memory) & ~(kChunkSize - 1));
}

// Returns counted on this thread and not yet handed to their chunk. Trivially destructible, so
// that returns during thread exit (after the reaper ran) still find it and go straight through.
struct Pending {
  ArenaChunk* chunk;
  int64_t count;
  int state;  // 0 not set up, 1 on, -1 gone (the thread is ending)
};
constinit thread_local Pending t_pending{};

void Flush(Pending& pending) noexcept {
  if (pending.chunk != nullptr) Drop(pending.chunk, pending.count);
  pending.chunk = nullptr;
  pending.count = 0;
}

struct PendingReaper {
  ~PendingReaper() {
    t_pending.state = -1;
    Flush(t_pending);
  }
};
thread_local PendingReaper t_pendingReaper;

// count returns to chunk, added to the calling thread's pending count.
void ReleaseToChunk(ArenaChunk* chunk, int64_t count) noexcept {
  Pending& pending = t_pending;
  if (pending.chunk == chunk) [[likely]] {
    pending.count += count;
    return;
  }
  if (pending.state < 0) {
    Drop(chunk, count);
    return;
  }
  if (pending.state == 0) {
    (void)&t_pendingReaper;  // constructs the reaper, which hands the count over when the thread ends
    pending.state = 1;
  }
  Flush(pending);
  pending.chunk = chunk;
  pending.count = count;
}

}  // namespace

BlockArena::~BlockArena() { Seal(); }

void BlockArena::Seal() noexcept {
  if (m_chunk == nullptr) return;
  Drop(m_chunk, kFilling - m_handed);
  m_chunk = nullptr;
  m_next = m_end = nullptr;
  m_handed = 0;
}

void* BlockArena::AllocateSlow(size_t bytes) noexcept {
  if (bytes == 0 || bytes > kLargestBlock || m_refused) return nullptr;
  Seal();
  ArenaChunk* chunk = AcquireChunk();
  if (chunk == nullptr) {
    m_refused = true;
    return nullptr;
  }
  m_chunk = chunk;
  m_next = reinterpret_cast<char*>(chunk) + sizeof(ArenaChunk);
  m_end = reinterpret_cast<char*>(chunk) + kChunkSize;
  void* block = m_next;
  m_next += bytes;
  m_handed = 1;
  return block;
}

void ReleaseArenaBlock(void* memory) noexcept { ReleaseToChunk(ChunkOf(memory), 1); }

ArenaReleaseBatch::ArenaReleaseBatch() noexcept
    : m_begin(detail::g_arenaBegin.load(std::memory_order_relaxed)),
      m_size(detail::g_arenaSize.load(std::memory_order_relaxed)) {}

// The count goes to the thread's pending count rather than straight to the chunk: a tree
// destroyed element by element (an array cleared) would otherwise take one atomic step per element.
void ArenaReleaseBatch::Flush() noexcept {
  if (m_chunk != 0) ReleaseToChunk(reinterpret_cast<ArenaChunk*>(m_chunk), m_count);
  m_chunk = 0;
  m_count = 0;
}

void ArenaReleaseBatch::MoveTo(uintptr_t chunk) noexcept {
  Flush();
  m_chunk = chunk;
  m_count = 1;
}

ArenaChunkCounts ArenaChunkCountsForTest() {
  Chunks& c = TheChunks();
  std::lock_guard<std::mutex> hold(c.lock);
  return {c.inUse, c.warmCount, c.coldCount, c.warmLimit};
}

size_t SetArenaWarmLimitForTest(size_t chunks) {
  const size_t fromSetting = WarmLimitFromSetting();
  Chunks& c = TheChunks();
  ArenaChunk* excess = nullptr;
  size_t old = 0;
  {
    std::lock_guard<std::mutex> hold(c.lock);
    if (!c.reserved) {
      Reserve(c);
      c.warmLimit = fromSetting;
    }
    old = c.warmLimit;
    c.warmLimit = chunks;
    excess = TakeExcess(c);
  }
  RetireCold(excess);
  return old;
}

size_t ArenaChunksInUseForTest() {
  Chunks& c = TheChunks();
  std::lock_guard<std::mutex> hold(c.lock);
  return c.inUse;
}

void FlushArenaReleasesForTest() { Flush(t_pending); }

}  // namespace vek::strings
