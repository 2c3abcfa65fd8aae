// The process trace manager: publication, configuration, stream records with their channel
// names and options, and the exported manager functions.
#include "trace/trace_manager.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// PublishNewManager sets this with a compare-exchange, and QELSysTraceDestroyManager takes it out
// with an exchange. Everyone else reads it through PublishedManager.
std::atomic<QELSysTraceManager*> g_manager{nullptr};
// Source of each manager's serial. The constructor adds 1 to the old value, so the first manager
// gets 1, and one that loses the race to be published still uses up a number.
std::atomic<uint64_t> g_managerSerial{0};
// Starts at 1: a stamp of 0 is never current.
std::atomic<uint64_t> g_configGeneration{1};

// Slots are filled from the highest index down, so the first null slot ends the search. The
// exported functions hold the manager mutex around this.
QELSysTraceStreamBase* FindStream(QELSysTraceManager& manager, const char* streamName) {
  if (streamName == nullptr || manager.slots == nullptr) return nullptr;
  for (int i = manager.slotCount - 1; i >= 0; --i) {
    QELSysTraceStreamBase* stream = manager.slots[i];
    if (stream == nullptr) break;
    if (std::strcmp(stream->streamName, streamName) == 0) return stream;
  }
  return nullptr;
}

// A stream's file lies in the per-process directory: no name may lead out of it.
bool IsContainedStreamName(const char* name) {
  // Two dots in a row are refused anywhere in the name, so "a..b" fails as well as "..".
  return std::strpbrk(name, "\\/") == nullptr && std::strstr(name, "..") == nullptr;
}

// Builds a manager for configText and publishes it unless another thread published one
// first. Returns the manager built here (published), or null when one existed or memory ran out.
QELSysTraceManager* PublishNewManager(const char* configText) {
  auto* manager = new (std::nothrow) QELSysTraceManager(configText);
  if (manager == nullptr) return nullptr;
  // The constructor cannot report that copying the text failed; it leaves configText null, and
  // that is caught here before anyone can see the manager.
  if (configText != nullptr && manager->configText == nullptr) {
    delete manager;
    return nullptr;
  }
  QELSysTraceManager* expected = nullptr;
  // Only one thread can replace the null pointer. A loser deletes its own manager, which has no
  // streams yet, and the caller finds the winner through PublishedManager.
  if (!g_manager.compare_exchange_strong(expected, manager, std::memory_order_acq_rel)) {
    delete manager;
    return nullptr;
  }
  vek::trace::NoteTraceConfigChange();
  return manager;
}

}  // namespace

// Runs after the derived destructor has closed the output. The strings come from CopyTraceText and
// so are released with free, while the ring was made with new.
QELSysTraceStreamBase::~QELSysTraceStreamBase() {
  delete ring;
  ring = nullptr;
  for (char*& name : traceNames) {
    std::free(name);
    name = nullptr;
  }
  std::free(fileName);
  fileName = nullptr;
  std::free(directory);
  directory = nullptr;
}

// Names fill the array from the top down and nextFreeName is the next index to fill, so just the
// entries above it are compared.
bool QELSysTraceStreamBase::ListsName(const char* name) const {
  for (int i = nameCapacity - 1; i > nextFreeName; --i)
    if (traceNames[i] != nullptr && std::strcmp(traceNames[i], name) == 0) return true;
  return false;
}

// Closing has to happen here, before the base destructor frees fileName: CloseTraceStream still
// needs that path to remove a file that stayed empty.
QELSysTraceFileStream::~QELSysTraceFileStream() { vek::trace::CloseTraceStream(*this); }

QELSysTraceManager::QELSysTraceManager(const char* spec)
    : serial(g_managerSerial.fetch_add(1, std::memory_order_relaxed) + 1) {
  if (spec != nullptr) {
    const size_t n = std::strlen(spec) + 1;
    configText.reset(new (std::nothrow) char[n]);
    if (configText != nullptr) std::memcpy(configText.get(), spec, n);
  }
}

QELSysTraceManager::~QELSysTraceManager() {
  mutex.Lock();
  if (slots != nullptr) {
    for (int i = slotCount - 1; i >= 0; --i) {
      delete slots[i];
      slots[i] = nullptr;
    }
    delete[] slots;
    slots = nullptr;
  }
  mutex.Unlock();
}

namespace vek::trace {

// The caller owns the copy and releases it with free. Null means memory ran out; text itself must
// not be null.
char* CopyTraceText(const char* text) {
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

QELSysTraceManager* PublishedManager() { return g_manager.load(std::memory_order_acquire); }

uint64_t TraceConfigGeneration() { return g_configGeneration.load(std::memory_order_acquire); }
void NoteTraceConfigChange() { g_configGeneration.fetch_add(1, std::memory_order_acq_rel); }

// Publishes a manager without configuration text if there is none, and leaves it unconfigured.
// Reading the pointer again afterwards also returns a manager that another thread published first.
QELSysTraceManager* EnsureManager() {
  QELSysTraceManager* manager = PublishedManager();
  if (manager != nullptr) return manager;
  PublishNewManager(nullptr);
  return PublishedManager();
}

// Existing slots mean the work was done before, so a repeated call changes nothing and returns 0.
int ConfigureTraceManager(QELSysTraceManager& manager, int slotCount) {
  if (manager.slots != nullptr) return 0;
  if (slotCount < 1) return -1;
  // The trailing parentheses null every slot; the searches rely on that, since a null slot marks
  // both free space and the end of the used ones.
  manager.slots = new (std::nothrow) QELSysTraceStreamBase*[slotCount]();
  if (manager.slots == nullptr) return -1;
  manager.slotCount = slotCount;
  NoteTraceConfigChange();
  // Taking the highest slot puts this stream first in every search, so a later request to list
  // "COMMON" under another stream is refused.
  const int common = AttachTraceToStream(0, "STDOUT_COMMON", "COMMON", &manager);
  if (common != 0) return common;
  // The sources are tried in turn until one configures the manager.
  if (ParseTraceSpec(manager.configText.get(), AttachTraceToStream, ApplyTraceOption, &manager) != 0 &&
      ParseTraceEnvironment(manager) != 0)
    ReadTraceOptionDirectory(manager);
  // Files are opened only now because Open chooses between ring, rotating and plain output from
  // the options set above.
  return OpenAllTraceStreams(manager);
}

// One failure does not stop the rest. A stream that fails keeps opened at 0 and is tried again on
// the next call.
int OpenAllTraceStreams(QELSysTraceManager& manager) {
  if (manager.slots == nullptr) return -1;
  int result = 0;
  for (int i = manager.slotCount - 1; i >= 0; --i) {
    QELSysTraceStreamBase* stream = manager.slots[i];
    if (stream == nullptr) break;
    if (stream->opened != 0) continue;
    if (stream->Open() == 0) {
      stream->opened = 1;
    } else {
      result = -1;
    }
  }
  return result;
}

int AddTraceName(QELSysTraceStreamBase& stream, const char* name) {
  if (name == nullptr || stream.ListsName(name)) return 0;
  if (stream.nextFreeName < 1) return -1;
  char* copy = CopyTraceText(name);
  if (copy == nullptr) return -1;
  stream.traceNames[stream.nextFreeName--] = copy;
  NoteTraceConfigChange();
  return 0;
}

// Finds or creates the stream, then adds the channel name. With four slots and streams in 3 and 2,
// a new stream goes into slot 1.
int AttachTraceToStream(int /*mode*/, const char* streamName, const char* channelName, void* context) {
  auto* manager = static_cast<QELSysTraceManager*>(context);
  if (manager == nullptr || manager->slots == nullptr || streamName == nullptr) return -1;
  int freeSlot = -1;
  for (int i = manager->slotCount - 1; i >= 0; --i) {
    QELSysTraceStreamBase* stream = manager->slots[i];
    if (stream == nullptr) {
      freeSlot = i;
      break;
    }
    if (std::strcmp(stream->streamName, streamName) == 0) return AddTraceName(*stream, channelName);
    // A channel name belongs to the first stream that lists it.
    if (channelName != nullptr && stream->ListsName(channelName)) return -1;
  }
  if (freeSlot < 0) return -1;
  // The length limit leaves room for the terminating zero. Existing streams passed these checks
  // when they were created.
  if (std::strlen(streamName) >= kTraceStreamNameSize || !IsContainedStreamName(streamName)) return -1;
  auto* stream = new (std::nothrow) QELSysTraceFileStream();
  if (stream == nullptr) return -1;
  std::memcpy(stream->streamName, streamName, std::strlen(streamName) + 1);
  stream->kind = kStreamKindOrdinary;
  manager->slots[freeSlot] = stream;
  NoteTraceConfigChange();
  if (channelName == nullptr || channelName[0] == '\0') return 0;
  // If the name cannot be added, the result is -1 but the new stream stays in its slot.
  return AddTraceName(*stream, channelName);
}

int ApplyTraceOption(const char* streamName, int code, int value, void* context) {
  // Codes without a meaning here are accepted and ignored, even before the manager is checked.
  if (code < 4 || code > 14 || (code >= 5 && code <= 7)) return 0;
  auto* manager = static_cast<QELSysTraceManager*>(context);
  if (manager == nullptr || manager->slotCount < 1) return -1;
  QELSysTraceStreamBase* stream = FindStream(*manager, streamName);
  if (stream == nullptr) return -1;
  switch (code) {
    case 4:
      stream->enabled = value != 0;
      break;
    case 8:
      // Only the upper end is limited; a negative value is stored as given.
      stream->maxVerbosity = value < kMaxVerbosity ? value : kMaxVerbosity;
      break;
    case 9:
      stream->minVerbosity = value > 0 ? value : 0;
      break;
    case 10: {
      // The first size wins: a second request succeeds without changing it. The ring gets its
      // memory later, in OpenTraceStreamFile.
      if (stream->ring != nullptr) return 0;
      if (value == 0) return -1;
      stream->ring = new (std::nothrow) QELSysTraceMappedRing();
      if (stream->ring == nullptr) return -1;
      // A negative value turns into a large unsigned one, so -1 becomes 4294967295 and is then
      // capped at kMaxMappedSize.
      const uint32_t size = static_cast<uint32_t>(value);
      stream->mappedSize = size < kMaxMappedSize ? size : kMaxMappedSize;
      if (stream->mappedSize != 0) stream->kind = kStreamKindMapped;
      break;
    }
    case 11:
      stream->printable = value != 0;
      NoteTraceConfigChange();
      break;
    case 12:
      stream->localTime = value != 0;
      break;
    case 13:
      // Rotation takes effect only if this and rotationCount are both nonzero when the file is
      // opened.
      stream->rotationSize = static_cast<uint64_t>(static_cast<int64_t>(value));
      break;
    case 14:
      stream->rotationCount = static_cast<uint64_t>(static_cast<int64_t>(value));
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace vek::trace

int QELSysTraceCreateManager(const char* configuration, int* created) {
  if (vek::trace::PublishedManager() != nullptr) return 0;
  QELSysTraceManager* manager = PublishNewManager(configuration);
  // Losing the race to another thread counts as success, but created is left untouched.
  if (manager == nullptr) return vek::trace::PublishedManager() != nullptr ? 0 : -1;
  // The manager is already visible to other threads; those entering through the exported functions
  // wait here until it is configured.
  manager->mutex.Lock();
  const int result = vek::trace::ConfigureTraceManager(*manager, kTraceSlotCount);
  manager->mutex.Unlock();
  // Set even when configuration failed, because the manager stays published.
  if (created != nullptr) *created = 1;
  return result;
}

void QELSysTraceDestroyManager() {
  // The exchange hands the pointer to one caller only, so two concurrent calls cannot delete the
  // same manager; the other deletes null, which does nothing.
  QELSysTraceManager* manager = g_manager.exchange(nullptr, std::memory_order_acq_rel);
  vek::trace::NoteTraceConfigChange();
  delete manager;
}

int QELSysTraceManagerAddOptionToTrace(const char* streamName, int code, int value) {
  QELSysTraceManager* manager = vek::trace::PublishedManager();
  if (manager == nullptr) return -1;
  manager->mutex.Lock();
  const int result = vek::trace::ApplyTraceOption(streamName, code, value, manager);
  manager->mutex.Unlock();
  return result;
}

// Rotation settings are applied before opening, so a new stream starts out rotating. If either
// number is 0, they are left as they were.
int QELSysTraceManagerAddStreamTrace(const char* streamName, const char* channelName, uint64_t fileCount,
                                     uint64_t fileSize) {
  QELSysTraceManager* manager = vek::trace::PublishedManager();
  if (manager == nullptr) return -1;
  manager->mutex.Lock();
  int result = vek::trace::AttachTraceToStream(0, streamName, channelName, manager);
  if (result == 0 && fileCount != 0 && fileSize != 0) {
    // The option values are 32-bit: only the low 32 bits of each number count.
    if (vek::trace::ApplyTraceOption(streamName, 14, static_cast<int>(static_cast<uint32_t>(fileCount)), manager) !=
            0 ||
        vek::trace::ApplyTraceOption(streamName, 13, static_cast<int>(static_cast<uint32_t>(fileSize)), manager) != 0)
      result = -1;
  }
  manager->mutex.Unlock();
  if (result != 0) return result;
  manager->mutex.Lock();
  // Opens every stream still unopened, not just the named one, so -1 can come from a different
  // stream.
  result = vek::trace::OpenAllTraceStreams(*manager);
  manager->mutex.Unlock();
  return result;
}
