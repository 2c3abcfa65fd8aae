// VEKThrLibraryManager: the sorted caches of libraries and entry points over the one loader.
#include <veksys/librarymanager.h>

#include <veksys/locks.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/system/loader.h"
#include "system/frame/library_manager.h"

namespace vek::frame {

namespace {

// Capacity runs 0, 10, 20 and so on, so a new array is allocated at the 1st, 11th and 21st insert.
constexpr size_t kCacheGrowth = 10;
// Counts the extension and its NUL: a base name of 59 characters needs 59 + 5 = 64 bytes and is
// built on the stack, one of 60 needs 65 and goes to malloc.
constexpr size_t kStackNameSize = 64;
constexpr int kLoadFailedBreak = 0;

// The entry owns name, a strdup copy that Release frees; module is not unloaded with it. A null
// module records a load that failed.
struct LibraryEntry {
  char* name;
  HINSTANCE module;
};

// Both strings are copies owned by the entry. One entry point name may occur several times, once
// for each library.
struct FunctionEntry {
  char* function;
  char* library;
  void* address;
};

// Entry points sort by their name, then by their library's.
int Compare(const LibraryEntry& e, const char* name, const char*) { return std::strcmp(e.name, name); }
// strcmp makes the key case-sensitive: "abc" and "ABC" are two entries.
int Compare(const FunctionEntry& e, const char* function, const char* library) {
  const int c = std::strcmp(e.function, function);
  return c != 0 ? c : std::strcmp(e.library, library);
}

void Release(LibraryEntry& e) { std::free(e.name); }
void Release(FunctionEntry& e) {
  std::free(e.function);
  std::free(e.library);
}

// A contiguous array kept sorted, growing by ten entries whenever its count reaches a multiple of ten.
template <typename Entry>
struct SortedCache {
  Entry* entries = nullptr;
  size_t count = 0;
  size_t capacity = 0;

  // Binary search for the first entry not less than the key, which is also where the key would be
  // inserted. With a, c, e and the key c: middle 1 is not less, so high = 1; middle 0 is less, so
  // low = 1; the result is 1. An empty cache gives 0.
  size_t LowerBound(const char* first, const char* second) const {
    size_t low = 0, high = count;
    while (low < high) {
      const size_t middle = low + (high - low) / 2;
      if (Compare(entries[middle], first, second) < 0)
        low = middle + 1;
      else
        high = middle;
    }
    return low;
  }

  // The pointer leads into the array, so it holds only until the next Insert or Clear; use it
  // while the lock is held.
  Entry* Find(const char* first, const char* second = nullptr) {
    const size_t at = LowerBound(first, second);
    return (at < count && Compare(entries[at], first, second) == 0) ? &entries[at] : nullptr;
  }

  // Inserts at its sorted place; false (cache unchanged) when the array cannot grow.
  bool Insert(const Entry& entry, const char* first, const char* second = nullptr) {
    if (count == capacity) {
      auto* grown = static_cast<Entry*>(std::malloc((capacity + kCacheGrowth) * sizeof(Entry)));
      if (!grown) return false;
      if (count) std::memcpy(grown, entries, count * sizeof(Entry));
      std::free(entries);
      entries = grown;
      capacity += kCacheGrowth;
    }
    // Duplicates are not checked for here, so the caller must have called Find under the same
    // lock. At the end of the array, at equals count and the move covers zero bytes.
    const size_t at = LowerBound(first, second);
    std::memmove(entries + at + 1, entries + at, (count - at) * sizeof(Entry));
    entries[at] = entry;
    ++count;
    return true;
  }

  void Clear() {
    for (size_t i = 0; i < count; ++i) Release(entries[i]);
    std::free(entries);
    entries = nullptr;
    count = capacity = 0;
  }
};

// Both caches are read and changed under CacheLock. SortedCache has no destructor, so they stay
// valid during process exit, and Clear leaves them empty but usable.
SortedCache<LibraryEntry> g_libraries;
SortedCache<FunctionEntry> g_functions;
bool g_releaseRegistered = false;
// Atomic because LoadLibraryW counts outside the lock.
std::atomic<uint64_t> g_loadAttempts{0};

class CacheLock {
 public:
  CacheLock() : m_mutex(LibraryCacheMutex()) { m_mutex.Lock(); }
  ~CacheLock() { m_mutex.Unlock(); }
  CacheLock(const CacheLock&) = delete;
  CacheLock& operator=(const CacheLock&) = delete;

 private:
  VEKMutex& m_mutex;
};

void ReleaseCaches() {
  CacheLock lock;
  g_libraries.Clear();
  g_functions.Clear();
}

// Called with the lock held. A failed allocation leaves the library uncached; it is then loaded again
// on the next call, which only costs time.
void CacheLibrary(const char* name, HINSTANCE module) {
  if (LibraryEntry* cached = g_libraries.Find(name)) {
    // Another thread loaded it meanwhile; the loader hands both the same module.
    if (module) cached->module = module;
    return;
  }
  LibraryEntry entry{strdup(name), module};
  // Insert copies the struct, and the cache then owns the name. On failure the name is still held
  // here and must be released; freeing a null name does nothing.
  if (!entry.name || !g_libraries.Insert(entry, name)) {
    Release(entry);
    return;
  }
  // Registered with the first entry cached, under the lock, so that it happens once. If atexit
  // refuses, the flag stays false and the next new library tries again.
  if (!g_releaseRegistered) g_releaseRegistered = std::atexit(ReleaseCaches) == 0;
}

void CacheFunction(const char* library, const char* function, void* address) {
  // GetFunctionAddress drops the lock while it resolves, so another thread may have cached the
  // same pair by now.
  if (g_functions.Find(function, library)) return;
  FunctionEntry entry{strdup(function), strdup(library), address};
  if (!entry.function || !entry.library || !g_functions.Insert(entry, function, library)) Release(entry);
}

}  // namespace

VEKMutex& LibraryCacheMutex() {
  static VEKMutex* const mutex = new VEKMutex(0, 0);
  return *mutex;
}

bool LibraryIsLoaded(const char* baseName) {
  if (!baseName) return false;
  CacheLock lock;
  const LibraryEntry* cached = g_libraries.Find(baseName);
  return cached != nullptr && cached->module != nullptr;
}

LibraryCacheView LibraryCacheSnapshot() {
  LibraryCacheView view;
  CacheLock lock;
  view.libraryCapacity = g_libraries.capacity;
  for (size_t i = 0; i < g_libraries.count; ++i) view.libraries.emplace_back(g_libraries.entries[i].name);
  view.functionCapacity = g_functions.capacity;
  for (size_t i = 0; i < g_functions.count; ++i)
    view.functions.emplace_back(g_functions.entries[i].function, g_functions.entries[i].library);
  return view;
}

uint64_t LibraryLoadAttempts() { return g_loadAttempts.load(); }

}  // namespace vek::frame

using vek::frame::CacheLock;

// A name found in the cache is answered from it even when its module is null: a failed load that
// was cached is not tried again.
HINSTANCE VEKThrLibraryManager::LoadLibraryW(const char* baseName) {
  if (!baseName) return nullptr;
  {
    CacheLock lock;
    if (const auto* cached = vek::frame::g_libraries.Find(baseName)) return cached->module;
  }
  // Loaded outside the lock: a slow library load holds up no other lookup.
  const size_t length = std::strlen(baseName);
  char small[vek::frame::kStackNameSize];
  char* fileName = length + sizeof ".dll" <= sizeof small ? small : static_cast<char*>(std::malloc(length + sizeof ".dll"));
  if (!fileName) return nullptr;
  std::memcpy(fileName, baseName, length);
  std::memcpy(fileName + length, ".dll", sizeof ".dll");
  // Counted before the call, so failed loads count too, while cache hits do not.
  vek::frame::g_loadAttempts.fetch_add(1);
  HINSTANCE module = vek::platform::LoaderLoad(fileName);
  if (fileName != small) std::free(fileName);
  if (!module) QELDebugBreak(vek::frame::kLoadFailedBreak);

  CacheLock lock;
  vek::frame::CacheLibrary(baseName, module);
  return module;
}

// The entry point cache is asked first, then the library is loaded or found. A null function
// returns just the module; a null baseName falls through to LoadLibraryW, which returns null.
VEKThrLibraryHandler VEKThrLibraryManager::GetFunctionAddress(const char* baseName, const char* function) {
  VEKThrLibraryHandler result;
  if (function && baseName) {
    // This scope must end before LoadLibraryW, which takes the same non-recursive mutex and would
    // otherwise deadlock.
    CacheLock lock;
    if (const auto* cached = vek::frame::g_functions.Find(function, baseName)) {
      result.address = cached->address;
      return result;
    }
  }
  result.module = LoadLibraryW(baseName);
  if (!result.module || !function) return result;
  result.address = vek::platform::LoaderGetFunction(result.module, function);
  // An entry point that was not found is not cached, so the next call asks the loader again.
  if (result.address) {
    CacheLock lock;
    vek::frame::CacheFunction(baseName, function, result.address);
  }
  return result;
}
