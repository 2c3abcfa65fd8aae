// The life-cycle registry: its record lists, registration, and the dispatch of initialisation, state
// changes, system calls and finalisation.
#include <cstddef>
#include <new>
#include <vector>

#include "system/startup/lifecycle_internal.h"

namespace vek::lifecycle {

namespace {

std::atomic<Registry*> g_registry{nullptr};

struct RegistryLock {
  explicit RegistryLock(Registry* r) : registry(r) { registry->mutex.Lock(); }
  ~RegistryLock() { registry->mutex.Unlock(); }
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;
  Registry* registry;
};

// The libraries in the order of first load, copied so that a callback may load again while we walk.
std::vector<LibraryEntry*> LibrariesOf(Registry* r) {
  std::vector<LibraryEntry*> out;
  const uint64_t count = r->libraries.Count();
  out.reserve(count);
  for (void* item = r->libraries.GetFirst(); item != nullptr; item = r->libraries.GetNext())
    out.push_back(static_cast<LibraryEntry*>(item));
  return out;
}

template <class Call>
void ForwardWalk(const RecordList& list, Call call) {
  for (StoredRecord* s = list.FirstRecord(); s != nullptr; s = RecordList::NextRecord(s)) call(s->record);
}

// Calls every set state-change callback from last to first with 0, clearing each before its call so
// that a nested finalisation cannot call it again.
void FinalizeBackwards(const RecordList& list) {
  for (StoredRecord* s = list.LastRecord(); s != nullptr; s = RecordList::PreviousRecord(s)) {
    QELSysLifeCycleStateChangeFunc f = s->record.stateChange;
    s->record.stateChange = nullptr;
    if (f != nullptr) f(0);
  }
}

}  // namespace

std::atomic<bool> g_initializationDispatched{false};

Registry* GetRegistry(bool create) {
  Registry* r = g_registry.load(std::memory_order_acquire);
  if (r != nullptr || !create) return r;
  Registry* fresh = new (std::nothrow) Registry;
  if (fresh == nullptr) return nullptr;
  if (!fresh->mutex.IsCreated()) {
    delete fresh;
    return nullptr;
  }
  // The first thread to publish wins; the others drop their copy and use the published one.
  if (g_registry.compare_exchange_strong(r, fresh, std::memory_order_acq_rel, std::memory_order_acquire))
    return fresh;
  delete fresh;
  return r;
}

StoredRecord* RecordList::AddRecord(const QELSysLifeCycleStruct& record) {
  void* node = Add(&record);
  if (node == nullptr) return nullptr;
  auto* stored = static_cast<StoredRecord*>(ItemOf(node));
  stored->node = static_cast<QELSysListElementStruct*>(node);
  return stored;
}

StoredRecord* RecordList::FirstRecord() const { return static_cast<StoredRecord*>(Head()); }
StoredRecord* RecordList::LastRecord() const { return static_cast<StoredRecord*>(Tail()); }

StoredRecord* RecordList::NextRecord(const StoredRecord* record) {
  QELSysListElementStruct* next = record->node->next;
  return next != nullptr ? static_cast<StoredRecord*>(next->item) : nullptr;
}

StoredRecord* RecordList::PreviousRecord(const StoredRecord* record) {
  QELSysListElementStruct* previous = record->node->previous;
  return previous != nullptr ? static_cast<StoredRecord*>(previous->item) : nullptr;
}

static_assert(offsetof(StoredRecord, record) == 0, "a stored item must read as its record");

void* RecordList::ChildCopyItem(const void* item) const {
  auto* stored = new (std::nothrow) StoredRecord;
  if (stored != nullptr) stored->record = *static_cast<const QELSysLifeCycleStruct*>(item);
  return stored;
}

void RecordList::ChildDeleteItem(void* item) const { delete static_cast<StoredRecord*>(item); }

int RecordList::ChildCompareItem(const void* first, const void* second) const {
  // first is the stored record, second the one being added: a negative result places the new one
  // before the stored one, so the lower number comes first and equal ones go behind.
  // The stored item is a StoredRecord, whose first member is the record; the new item is the record
  // handed to Add.
  const auto* a = static_cast<const QELSysLifeCycleStruct*>(first);
  const auto* b = static_cast<const QELSysLifeCycleStruct*>(second);
  if (a == nullptr || b == nullptr || a->initialization == b->initialization) return 0;
  return static_cast<int>(b->priority) - static_cast<int>(a->priority);
}

}  // namespace vek::lifecycle

using namespace vek::lifecycle;

QELSysLifeCycleStruct* QELSysLifeCycleGlobalFactoryInternal(const char* /*libraryName*/,
                                                            QELSysLifeCycleInitializationFunc initialization,
                                                            QELSysLifeCycleStateChangeFunc stateChange,
                                                            QELSysLifeCycleSystemCallFunc systemCall,
                                                            unsigned short priority) {
  if (initialization == nullptr) return nullptr;
  Registry* r = GetRegistry(true);
  if (r == nullptr) return nullptr;
  RegistryLock lock(r);
  QELSysLifeCycleStruct record;
  record.priority = priority;
  record.initialization = initialization;
  record.stateChange = stateChange;
  record.systemCall = systemCall;
  RecordList& list = priority >= QELSysLifeCyclePriorityThreshold ? r->priority
                     : r->current != nullptr                      ? r->current->records
                                                                  : r->main.records;
  StoredRecord* stored = list.AddRecord(record);
  if (stored == nullptr) return nullptr;
  if (g_initializationDispatched.load(std::memory_order_acquire)) {
    // Late registration: initialise at once, and only once (the cleared copy is skipped later).
    QELSysLifeCycleInitializationFunc f = stored->record.initialization;
    stored->record.initialization = nullptr;
    f(r->context);
  }
  return &stored->record;
}

int QELSysLifeCycleGlobalFactoryPrivate(QELSysLifeCyclePriorFlag priority,
                                        QELSysLifeCycleInitializationFunc initialization,
                                        QELSysLifeCycleStateChangeFunc stateChange,
                                        QELSysLifeCycleSystemCallFunc systemCall) {
  return QELSysLifeCycleGlobalFactoryInternal(nullptr, initialization, stateChange, systemCall, priority) != nullptr
             ? 0
             : -1;
}

int QELSysLifeCycleGlobalFactory(QELSysLifeCycleInitializationFunc initialization,
                                 QELSysLifeCycleStateChangeFunc stateChange,
                                 QELSysLifeCycleSystemCallFunc systemCall) {
  return QELSysLifeCycleGlobalFactoryPrivate(0, initialization, stateChange, systemCall);
}

int QELSysLifeCycleGlobalFactoryInternalCheck(QELSysLifeCycleStruct* record) {
  Registry* r = GetRegistry(false);
  if (r == nullptr || record == nullptr) return -1;
  QELSysLifeCycleStateChangeFunc f = nullptr;
  {
    RegistryLock lock(r);
    f = record->stateChange;
    record->stateChange = nullptr;
    if (f == nullptr) return -1;
    f(0);
  }
  return 0;
}

int QELSysLifeCycleDispatchInitialization() { return QELSysLifeCycleDispatchInitializationEx(nullptr); }

int QELSysLifeCycleDispatchInitializationEx(void* context) {
  if (g_initializationDispatched.load(std::memory_order_acquire)) return -1;
  Registry* r = GetRegistry(true);
  if (r == nullptr) {
    bool expected = false;
    return g_initializationDispatched.compare_exchange_strong(expected, true) ? 0 : -1;
  }
  RegistryLock lock(r);
  // The flag is tested and set under the registry mutex and before any callback runs,
  // so concurrent session starts dispatch once, and a nested call from a callback gets -1.
  if (g_initializationDispatched.load(std::memory_order_acquire)) return -1;
  g_initializationDispatched.store(true, std::memory_order_release);
  r->context = context;
  auto init = [context](QELSysLifeCycleStruct& record) {
    if (record.initialization != nullptr) record.initialization(context);
  };
  ForwardWalk(r->priority, init);
  ForwardWalk(r->main.records, init);
  r->state = 0;
  return 0;
}

namespace {

// A state change or a system call: priority records, then normal ones; loaded libraries' records
// are not told.
template <class Callback>
void DispatchNumber(Callback QELSysLifeCycleStruct::*callback, int number) {
  Registry* r = GetRegistry(false);
  if (r == nullptr) return;
  RegistryLock lock(r);
  auto call = [callback, number](QELSysLifeCycleStruct& record) {
    if (record.*callback != nullptr) (record.*callback)(number);
  };
  ForwardWalk(r->priority, call);
  ForwardWalk(r->main.records, call);
}

}  // namespace

void QELSysLifeCycleDispatchStateChange(int state) { DispatchNumber(&QELSysLifeCycleStruct::stateChange, state); }

void QELSysLifeCycleDispatchSystemCall(int code) { DispatchNumber(&QELSysLifeCycleStruct::systemCall, code); }

void QELSysLifeCycleDispatchFinalization() {
  Registry* r = GetRegistry(false);
  if (r == nullptr) return;
  RegistryLock lock(r);
  r->state = -1;
  // Callbacks that lay in a library unloaded since were cleared at its unload, so nothing calls into
  // unmapped code; whatever else its list holds is still called.
  for (LibraryEntry* library : LibrariesOf(r)) FinalizeBackwards(library->records);
  FinalizeBackwards(r->main.records);
  FinalizeBackwards(r->priority);
}
