// The walk that destroys a JSON subtree. Elements, parts and storage are taken apart here
// directly, member by member, rather than through their destructors: every element class and
// part is of one exact type (parts come from NewNode, elements live in std::vector storage), so
// what a destructor would do is known. Blocks of a document's arena are counted per chunk,
// blocks of the node pools go to the calling thread's cache looked up once per walk.
#include "codecs/json/json_teardown.h"

#include <new>

#include "codecs/json/json_model.h"
#include "codecs/json/json_pool.h"
#include "codecs/json/json_prefetch.h"
#include "strings/block/block_arena.h"
#include "strings/block/string_access.h"
#include "strings/block/string_block.h"
#include "strings/block/string_pool.h"

namespace vek::json {

namespace {

using vek::strings::Rep;

class Teardown {
 public:
  ~Teardown() {
    if (m_sharedUsed != 0) FlushAllShared();
    m_arena.Flush();
  }

  // What the string destructor does, with the drops of shared blocks and the arena returns batched.
  void Text(const VEKUnicodeString& s) noexcept {
    const char* data = QELStringRepAccess::Data(s);
    // Most texts of a tree are the empty one (every working string): tested first.
    if (data == vek::strings::EmptyChars() || data == nullptr) [[likely]]
      return;
    Rep* rep = vek::strings::RepOf(data);
    if (rep->capacity == 0) return;  // never counted
    // A count of 1 is ours alone; drops held back below keep a block's count above 1.
    if (rep->refCount.load(std::memory_order_acquire) != 1) {
      DropShared(rep);
      return;
    }
    FreeText(rep);
  }

  // Frees a block whose last reference is gone.
  void FreeText(Rep* rep) noexcept {
    if (rep->secondView.load(std::memory_order_acquire) != nullptr) {
      vek::strings::StringRep_Free(rep);
      return;
    }
    if (m_arena.Release(rep)) return;
    const size_t bytes = vek::strings::StringRep_BlockBytes(rep);
    // Texts of built trees come from the element pool and go back there, as StringRep_Free does.
    if ((rep->flags.load(std::memory_order_relaxed) & vek::strings::kFlagElementPool) != 0) {
      Block(rep, bytes);
      return;
    }
    if (m_strings == nullptr) m_strings = &vek::strings::GetThreadStringPool();
    vek::strings::StringRep_PoolFreeIn(*m_strings, rep, bytes);
  }

  // The keys and recurring texts of a tree share their blocks: a document of many records drops
  // a few blocks thousands of times. The drops are counted here per block and taken from the
  // block's count in one atomic step; the step that takes the last references frees the block.
  // The table is probed from a hash of the block's address, so that two of a record's keys never
  // take turns at one slot (an atomic step per drop); when it fills, every count is handed over.
  struct SharedDrop {
    Rep* rep;
    int32_t count;
  };
  static constexpr size_t kSharedSlots = 64;
  static constexpr size_t kSharedFill = 48;

  [[gnu::always_inline]] void DropShared(Rep* rep) noexcept {
    // Emptied at the first drop, not for every walk: most walks (a small tree, an element) have none.
    if (!m_sharedReady) [[unlikely]] {
      for (SharedDrop& slot : m_shared) slot.rep = nullptr;
      m_sharedReady = true;
    }
    const size_t at = SharedSlotOf(rep);
    // A block that found its slot taken lies mostly in the next one.
    for (size_t i = at; i <= at + 1; ++i) {
      SharedDrop& slot = m_shared[i & (kSharedSlots - 1)];
      if (slot.rep == rep) [[likely]] {
        ++slot.count;
        return;
      }
    }
    DropSharedProbing(rep, at);
  }
  static size_t SharedSlotOf(const Rep* rep) noexcept {
    // Counted blocks are 8-aligned; the high bits of the product mix every address bit.
    return size_t((uint64_t(reinterpret_cast<uintptr_t>(rep)) * 0x9E3779B97F4A7C15ull) >> 58);
  }
  [[gnu::noinline]] void DropSharedProbing(Rep* rep, size_t at) noexcept {
    for (;;) {
      SharedDrop& slot = m_shared[at];
      if (slot.rep == rep) {
        ++slot.count;
        return;
      }
      if (slot.rep == nullptr) break;
      at = (at + 1) & (kSharedSlots - 1);
    }
    if (m_sharedUsed == kSharedFill) {
      FlushAllShared();
      at = SharedSlotOf(rep);
    }
    m_shared[at] = SharedDrop{rep, 1};
    ++m_sharedUsed;
  }
  void FlushAllShared() noexcept {
    for (SharedDrop& slot : m_shared) FlushShared(slot);
    m_sharedUsed = 0;
  }
  void FlushShared(SharedDrop& slot) noexcept {
    Rep* rep = slot.rep;
    if (rep == nullptr) return;
    slot.rep = nullptr;
    if (rep->refCount.fetch_sub(slot.count, std::memory_order_acq_rel) == slot.count) FreeText(rep);
  }

  void Block(void* memory, size_t bytes) noexcept {
    if (m_arena.Release(memory)) return;
    if (!m_haveCache) {
      m_cache = ThreadCache();
      m_haveCache = true;
    }
    FreePoolNodes(m_cache, memory, bytes);
  }
  // Apart: inlined, the compiler looked the thread-local up before every block's arena test.
  [[gnu::noinline]] static NodeCache* ThreadCache() noexcept { return CallingThreadNodeCache(); }

  void Value(QELSysJSONValue& v) noexcept {
    Text(A::Working(v));
    Text(A::Text(v));
    if (QELSysJSONArray* array = A::ArrayPart(v)) Part(array);
    if (QELSysJSONObject* object = A::ObjectPart(v)) Part(object);
  }
  void Element(QELSysJSONValue& v) noexcept { Value(v); }
  void Element(QELSysJSONPair& p) noexcept {
    Text(A::Working(p));
    Text(A::Key(p));
    Value(A::Value(p));
  }

  void Part(QELSysJSONArray* array) noexcept {
    Text(A::Working(*array));
    delete A::List(*array);
    Items(A::Storage(*array));
    Block(array, sizeof(QELSysJSONArray));
  }
  void Part(QELSysJSONObject* object) noexcept {
    Text(A::Working(*object));
    delete A::Missing(*object);
    delete A::List(*object);
    Items(A::Storage(*object));
    Block(object, sizeof(QELSysJSONObject));
  }

  // The elements in the order they were built in, then the storage. An arena holds a parsed
  // tree's blocks in the order this walk reads them, so each step asks for the line a page ahead:
  // the walk follows pointers, and the hardware prefetch alone fell behind it (asking for
  // the next elements' blocks by their pointers measured no faster). A tree built element by
  // element lies wherever the pools put it and is fetched ahead as the writer fetches it.
  template <class E>
  void Items(std::vector<E>& items) noexcept {
    E* const data = items.data();
    const size_t n = items.size();
    if (n > 1 && !InArena(data, n)) {
      ElementsFetchingAhead(data, n);
    } else {
      for (size_t i = 0; i < n; ++i) {
        PrefetchArenaAhead(data + i);
        Element(data[i]);
      }
    }
    if (data != nullptr) Block(data, items.capacity() * sizeof(E));
  }

  // A page ahead of an element: some 64 elements on, as a parsed tree's blocks take about a line
  // per element.
  template <class E>
  [[gnu::always_inline]] static void PrefetchArenaAhead(const E* element) noexcept {
    __builtin_prefetch(reinterpret_cast<const char*>(element) + kArenaPrefetchBytes);
  }
  static constexpr size_t kArenaPrefetchBytes = 4096;

  // Whether the elements' blocks lie in an arena, in the order they are read in. A parsed tree's
  // storage and parts come from its arena, except the root's and those of its first tokens: its
  // elements are taken as the last one's part or text is; scalars have nothing to fetch.
  template <class E>
  static bool InArena(E* data, size_t n) noexcept {
    if (vek::strings::InBlockArena(data)) return true;
    QELSysJSONValue& last = ValueOf(data[n - 1]);
    const void* block = A::ObjectPart(last);
    if (block == nullptr) block = A::ArrayPart(last);
    if (block == nullptr) {
      const char* text = QELStringRepAccess::Data(A::Text(last));
      if (text == nullptr || text == vek::strings::EmptyChars()) return true;
      block = text;
    }
    return vek::strings::InBlockArena(block);
  }

  // Apart, so that the loop over arena blocks stays as compact as it was.
  template <class E>
  [[gnu::noinline]] void ElementsFetchingAhead(E* data, size_t n) noexcept {
    PrefetchStart(data, n, false);
    for (size_t i = 0; i < n; ++i) {
      PrefetchAhead(data, n, i);
      Element(data[i]);
    }
  }

 private:

  vek::strings::ArenaReleaseBatch m_arena;
  SharedDrop m_shared[kSharedSlots];  // read only once m_sharedReady
  size_t m_sharedUsed = 0;
  bool m_sharedReady = false;
  NodeCache* m_cache = nullptr;
  bool m_haveCache = false;
  vek::strings::ThreadStringPool* m_strings = nullptr;
};

// The walk has taken the elements and the storage apart: the vector object is ended without its
// destructor and an empty one takes its place, for the owner's destructor to end.
template <class E>
void DestroyStorageOf(std::vector<E>& items) noexcept {
  if (items.capacity() == 0) return;  // nothing to walk or return (a moved-from or fresh element)
  {
    Teardown teardown;
    teardown.Items(items);
  }
  ::new (static_cast<void*>(&items)) std::vector<E>();
}

}  // namespace

void DestroyParts(QELSysJSONArray* array, QELSysJSONObject* object) noexcept {
  if (array == nullptr && object == nullptr) return;
  Teardown teardown;
  if (array != nullptr) teardown.Part(array);
  if (object != nullptr) teardown.Part(object);
}

void DestroyStorage(std::vector<QELSysJSONValue>& items) noexcept { DestroyStorageOf(items); }
void DestroyStorage(std::vector<QELSysJSONPair>& items) noexcept { DestroyStorageOf(items); }

}  // namespace vek::json
