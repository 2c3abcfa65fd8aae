// Internal parts of the life-cycle registry shared by its translation units and the load-order unit.
#pragma once

#include <veksys/itemlist.h>
#include <veksys/lifecycle.h>
#include <veksys/locks.h>

#include <atomic>
#include <string>

// Builds the QELSysLifeCycleLoader (a recursive mutex and an empty name buffer) unless it is already
// built (a load-time step of its own). Safe to call from a static initialiser and from any thread; the dynamic
// load builds it on first use as well, so calling it is optional.
void QELSysLifeCycleLoaderBuild();

namespace vek::lifecycle {

// The registry's copy of a record, with the list node that holds it: dispatch walks the nodes' links
// rather than the list's one cursor, which a callback that registers again would move.
struct StoredRecord {
  QELSysLifeCycleStruct record;
  QELSysList::QELSysListElementStruct* node = nullptr;
};

// A list of stored records, appended in order, or kept sorted by ascending priority number (equal
// numbers, or records with the same initialisation callback, keep the order of registration).
class RecordList : public QELSysList {
 public:
  explicit RecordList(bool sorted) : QELSysList(sorted ? QELSysListSorted : QELSysListUnsorted, true) {}
  ~RecordList() override { removeall(); }

  // The registry's copy of record, or null when it cannot be stored.
  StoredRecord* AddRecord(const QELSysLifeCycleStruct& record);
  StoredRecord* FirstRecord() const;
  StoredRecord* LastRecord() const;
  static StoredRecord* NextRecord(const StoredRecord* record);
  static StoredRecord* PreviousRecord(const StoredRecord* record);

 protected:
  void* ChildCopyItem(const void* item) const override;
  void ChildDeleteItem(void* item) const override;
  int ChildCompareItem(const void* first, const void* second) const override;
};

// A loaded (or once loaded) library: module handle (null while not loaded), base name, its records.
struct LibraryEntry {
  void* module = nullptr;
  bool hasName = false;
  std::string baseName;
  RecordList records{false};
};

struct Registry {
  VEKMutex mutex{0, 1};
  int32_t state = -1;                // -1 until initialisation, 0 after it, -1 from finalisation on
  LibraryEntry* current = nullptr;   // the library the last dynamic load selected
  RecordList priority{true};
  LibraryEntry main;                 // its records are the normal list
  QELSysListPtr libraries;           // LibraryEntry*, in the order of first load
  void* context = nullptr;
};

// The registry, created on first use when create is set (null when it cannot be); never freed.
Registry* GetRegistry(bool create);

// The process-wide initialisation-dispatched flag.
extern std::atomic<bool> g_initializationDispatched;

}  // namespace vek::lifecycle
