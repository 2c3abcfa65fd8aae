// The life-cycle loader: loads libraries by base name so that their registrations join a list of
// their own, unloads them, and looks up their entry points, all through the one platform loader.
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/text/format.h"
#include "platform/system/loader.h"
#include "system/startup/lifecycle_internal.h"

namespace vek::lifecycle {

namespace {

// QELSysLifeCycleLoader: a recursive mutex and the reused buffer of the Windows file name.
struct Loader {
  VEKMutex mutex{0, 1};
  char* fileName = nullptr;
  size_t capacity = 0;
};

std::atomic<Loader*> g_loader{nullptr};

Loader* GetLoader(bool create) {
  Loader* loader = g_loader.load(std::memory_order_acquire);
  if (loader != nullptr || !create) return loader;
  Loader* fresh = new (std::nothrow) Loader;
  if (fresh == nullptr) return nullptr;
  if (g_loader.compare_exchange_strong(loader, fresh, std::memory_order_acq_rel, std::memory_order_acquire))
    return fresh;
  delete fresh;
  return loader;
}

// Lock order everywhere: the registry mutex before the loader mutex. A callback that runs under the
// registry mutex may load a library, and a library being loaded registers under the registry mutex,
// so taking them the other way round could deadlock two threads.
class LoadLock {
 public:
  LoadLock(Registry* registry, Loader* loader) : m_registry(registry), m_loader(loader) {
    if (m_registry != nullptr) m_registry->mutex.Lock();
    m_loader->mutex.Lock();
  }
  ~LoadLock() {
    m_loader->mutex.Unlock();
    if (m_registry != nullptr) m_registry->mutex.Unlock();
  }
  LoadLock(const LoadLock&) = delete;
  LoadLock& operator=(const LoadLock&) = delete;

 private:
  Registry* m_registry;
  Loader* m_loader;
};

// Formats "%s.dll" into the loader's buffer, grown to the name's length plus 7 bytes when too small.
bool FormatFileName(Loader* loader, const char* baseName) {
  const size_t needed = strlen(baseName) + 7;
  if (loader->capacity < needed) {
    char* grown = static_cast<char*>(realloc(loader->fileName, needed));
    if (grown == nullptr) return false;
    loader->fileName = grown;
    loader->capacity = needed;
  }
  return vek::platform::Format(loader->fileName, loader->capacity, "%s.dll", baseName) >= 0;
}

LibraryEntry* FindLibrary(Registry* r, const char* baseName) {
  for (void* item = r->libraries.GetFirst(); item != nullptr; item = r->libraries.GetNext()) {
    auto* entry = static_cast<LibraryEntry*>(item);
    if (baseName != nullptr && entry->hasName && entry->baseName == baseName) return entry;
  }
  return nullptr;
}

// The callbacks of a library about to be unloaded: wherever its static initialisers registered them
// (its own list, or the priority list for numbers from 0xA000), they must never be called again.
class CallbacksInModule {
 public:
  CallbacksInModule(Registry* r, void* module) {
    Collect(r->priority, module);
    Collect(r->main.records, module);
    for (void* item = r->libraries.GetFirst(); item != nullptr; item = r->libraries.GetNext())
      Collect(static_cast<LibraryEntry*>(item)->records, module);
  }
  void Clear() {
    for (Saved& s : m_saved) {
      if (s.init) s.record->initialization = nullptr;
      if (s.state) s.record->stateChange = nullptr;
      if (s.sys) s.record->systemCall = nullptr;
    }
  }
  // The unload failed: the library stays, and so do its callbacks.
  void Restore() {
    for (Saved& s : m_saved) *s.record = s.before;
  }

 private:
  struct Saved {
    QELSysLifeCycleStruct* record;
    QELSysLifeCycleStruct before;
    bool init, state, sys;
  };
  template <class F>
  static bool In(F f, void* module) {
    return f != nullptr && vek::platform::LoaderAddressInModule(reinterpret_cast<const void*>(f), module);
  }
  void Collect(const RecordList& list, void* module) {
    for (StoredRecord* s = list.FirstRecord(); s != nullptr; s = RecordList::NextRecord(s)) {
      QELSysLifeCycleStruct& rec = s->record;
      Saved saved{&rec, rec, In(rec.initialization, module), In(rec.stateChange, module), In(rec.systemCall, module)};
      if (saved.init || saved.state || saved.sys) m_saved.push_back(saved);
    }
  }
  std::vector<Saved> m_saved;
};

// After a failed load: clears the callbacks that no loaded object holds any more (a library whose
// initialisers ran before its load failed).
void ForgetUnmappedCallbacks(Registry* r) {
  auto gone = [](auto f) {
    return f != nullptr && !vek::platform::LoaderAddressIsMapped(reinterpret_cast<const void*>(f));
  };
  auto visit = [&](const RecordList& list) {
    for (StoredRecord* s = list.FirstRecord(); s != nullptr; s = RecordList::NextRecord(s)) {
      QELSysLifeCycleStruct& rec = s->record;
      if (gone(rec.initialization)) rec.initialization = nullptr;
      if (gone(rec.stateChange)) rec.stateChange = nullptr;
      if (gone(rec.systemCall)) rec.systemCall = nullptr;
    }
  };
  visit(r->priority);
  visit(r->main.records);
  for (void* item = r->libraries.GetFirst(); item != nullptr; item = r->libraries.GetNext())
    visit(static_cast<LibraryEntry*>(item)->records);
}

}  // namespace

}  // namespace vek::lifecycle

using namespace vek::lifecycle;

void QELSysLifeCycleLoaderBuild() { GetLoader(true); }

int QELSysLifeCycleDynamicLoad(const char* baseName, void** module) {
  Loader* loader = GetLoader(true);
  if (loader == nullptr) return -1;
  Registry* r = GetRegistry(false);
  LoadLock lock(r, loader);

  if (baseName != nullptr && !FormatFileName(loader, baseName)) return -1;
  if (loader->fileName == nullptr) return -1;
  if (module != nullptr) {
    if (void* loaded = vek::platform::LoaderFindLoaded(loader->fileName)) {
      *module = loaded;
      return 0;
    }
  }
  if (r == nullptr) return -1;
  r->current = nullptr;

  if (r->state == 0 && module != nullptr) {
    LibraryEntry* entry = FindLibrary(r, baseName);
    if (entry != nullptr) {
      // Step 2 found it not loaded, so a handle still kept is stale (unloaded behind our back).
      entry->module = nullptr;
      // The records of an unloaded library are dropped; its reload registers them anew.
      entry->records.Erase();
    } else {
      entry = new (std::nothrow) LibraryEntry;
      if (entry == nullptr) return -1;
      if (r->libraries.AddPtr(entry) == nullptr) {
        delete entry;
        return -1;
      }
    }
    r->current = entry;
  }
  LibraryEntry* entry = r->current;
  if (entry == nullptr) return -1;
  if (entry->module != nullptr) {
    *module = entry->module;
    return 0;
  }

  // The library's static initialisers run inside this call; their registrations below 0xA000 go to
  // entry's list and, initialisation being dispatched, are initialised at once.
  void* loaded = vek::platform::LoaderLoad(loader->fileName);
  if (loaded == nullptr) {
    ForgetUnmappedCallbacks(r);
    return -1;
  }
  if (baseName != nullptr && !(entry->hasName && entry->baseName == baseName)) {
    entry->baseName = baseName;
    entry->hasName = true;
  }
  entry->module = loaded;
  for (StoredRecord* s = entry->records.FirstRecord(); s != nullptr; s = RecordList::NextRecord(s)) {
    QELSysLifeCycleInitializationFunc f = s->record.initialization;
    if (f == nullptr) continue;
    s->record.initialization = nullptr;
    f(r->context);
  }
  *module = loaded;
  return 0;
}

int QELSysLifeCycleDynamicUnload(void** module) {
  Loader* loader = GetLoader(false);
  if (loader == nullptr) return -1;
  Registry* r = GetRegistry(false);
  LoadLock lock(r, loader);
  if (r == nullptr || module == nullptr || *module == nullptr) return 0;
  LibraryEntry* entry = nullptr;
  for (void* item = r->libraries.GetFirst(); item != nullptr; item = r->libraries.GetNext()) {
    auto* candidate = static_cast<LibraryEntry*>(item);
    if (candidate->module == *module) {
      entry = candidate;
      break;
    }
  }
  if (entry == nullptr) return 0;
  // Finalisation must never call into a library that is no longer mapped, so the
  // callbacks that lie in it are forgotten before it goes (kept if it cannot be unloaded).
  CallbacksInModule callbacks(r, *module);
  callbacks.Clear();
  if (!vek::platform::LoaderUnload(*module)) {
    callbacks.Restore();
    return -1;
  }
  entry->module = nullptr;
  *module = nullptr;
  return 0;
}

void* QELSysLifeCycleDynamicGetFunction(void* module, const char* name) {
  Loader* loader = GetLoader(false);
  if (loader == nullptr) return nullptr;
  loader->mutex.Lock();
  void* address = (module != nullptr && name != nullptr) ? vek::platform::LoaderGetFunction(module, name) : nullptr;
  loader->mutex.Unlock();
  return address;
}
