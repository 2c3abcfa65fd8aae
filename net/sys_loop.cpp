// The select loop over a read set of at most 64 descriptors, polled (so any descriptor number
// works), with 1,024 callback slots.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <veksys/sysloop.h>

#include "platform/text/format.h"
#include "platform/net/sockets.h"
#include "platform/net/winsock_errors.h"
#include "threads/load_switches.h"

VEKSysLoop* VEKSysLoop::_singleton = nullptr;

namespace {

// A diagnostic line on the standard error stream, in the Windows dialect ("%p" as 16 digits).
void Trace(const char* format, ...) {
  if (!vek::threads::SelectLoopTraceOn()) return;
  va_list args;
  va_start(args, format);
  vek::platform::WriteStandardErrorFormatV(format, args);
  va_end(args);
}

}  // namespace

VEKSysLoop::VEKSysLoop() : m_bound(0), m_readSet{}, m_records{}, m_slotsUsed(0) {
  for (long long& descriptor : m_descriptors) descriptor = 0;
}

VEKSysLoop::~VEKSysLoop() {
  for (VEKSysLoopData*& record : m_records) {
    std::free(record);
    record = nullptr;
  }
}

VEKSysLoop* VEKSysLoop::GetVEKSysLoop() {
  // Made once, thread-safe, and freed with its records when the library goes.
  static const std::unique_ptr<VEKSysLoop> loop([] {
    _singleton = new (std::nothrow) VEKSysLoop;
    return _singleton;
  }());
  return loop.get();
}

VEKSysLoop& VEKSysLoop::operator=(const VEKSysLoop&) { return *this; }

int VEKSysLoop::AddAFd(long long descriptor) {
  for (int slot = 0; slot < m_slotsUsed; ++slot) {
    if (m_descriptors[slot] == -1) {
      m_descriptors[slot] = descriptor;
      return slot;
    }
  }
  if (m_slotsUsed >= kSlots) return -1;
  m_descriptors[m_slotsUsed] = descriptor;
  return m_slotsUsed++;
}

long long VEKSysLoop::GetFdOfIndex(int slot) {
  return slot >= 0 && slot < m_slotsUsed ? m_descriptors[slot] : -1;
}

int VEKSysLoop::GetIndexAssociatedToFd(long long descriptor) {
  for (int slot = 0; slot < m_slotsUsed; ++slot)
    if (m_descriptors[slot] == descriptor) return slot;
  return -1;
}

int VEKSysLoop::RemoveFd(long long descriptor) {
  const int slot = GetIndexAssociatedToFd(descriptor);
  if (slot >= 0) m_descriptors[slot] = -1;
  return slot;
}

long long VEKSysLoop::RemoveIndex(int slot) {
  if (slot < 0 || slot >= m_slotsUsed) return -1;
  const long long descriptor = m_descriptors[slot];
  m_descriptors[slot] = -1;
  return descriptor;
}

int VEKSysLoop::AddSimpleFD(int descriptor, VEKSysLoopData* record) {
  if (record == nullptr) return -1;
  Trace("->VEKSysLoop::AddSimpleFD for cb <%p> and fd <%d> \n", static_cast<void*>(record), descriptor);
  // -1 marks a freed slot: such a descriptor could never be found again.
  if (descriptor < 0) return -1;
  const int slot = AddAFd(descriptor);
  if (slot < 0) return -1;
  m_records[slot] = record;
  if (descriptor + 1 > m_bound) m_bound = descriptor + 1;
  if (m_readSet.count < kWatched) m_readSet.descriptors[m_readSet.count++] = descriptor;
  return 0;
}

VEKSysLoopData* VEKSysLoop::RemoveSimpleFD(int descriptor) {
  const int slot = RemoveFd(descriptor);
  if (slot < 0) return nullptr;
  for (unsigned int i = 0; i < m_readSet.count; ++i) {
    if (m_readSet.descriptors[i] != descriptor) continue;
    std::memmove(&m_readSet.descriptors[i], &m_readSet.descriptors[i + 1], (m_readSet.count - i - 1) * sizeof(int));
    --m_readSet.count;
    break;
  }
  VEKSysLoopData* record = m_records[slot];
  Trace("->VEKSysLoop::RemoveFd for cb <%p> and fd <%d> \n", static_cast<void*>(record), descriptor);
  m_records[slot] = nullptr;
  return record;
}

int VEKSysLoop::selectLoop(int& stop, int timeoutMs) {
  int result = 0;
  for (;;) {
    // A copy: callbacks change the registered set, which counts from the next pass.
    const unsigned int count = m_readSet.count;
    int watched[kWatched];
    std::memcpy(watched, m_readSet.descriptors, count * sizeof(int));
    bool ready[kWatched] = {};
    // An empty set fails at once, as select does (WSAEINVAL), instead of waiting out the time.
    result = vek::platform::PollReadable(watched, static_cast<int>(count), timeoutMs < 0 ? -1 : timeoutMs, ready);
    if (result < 0 && errno == EINTR) continue;
    if (result < 0) {
      Trace("select returned error : <%d>\n", vek::platform::WinsockErrorFromErrno(errno));
      return -1;
    }
    if (result == 0) {
      Trace("select returned in timeout\n");
      return 0;
    }
    for (unsigned int i = 0; i < count; ++i) {
      if (!ready[i]) continue;
      Trace("something in socket <%td> \n", static_cast<ptrdiff_t>(watched[i]));
      const int slot = GetIndexAssociatedToFd(watched[i]);
      if (slot < 0) continue;  // removed by an earlier callback of this pass
      VEKSysLoopData* record = m_records[slot];
      if (record != nullptr && record->ready != nullptr) record->ready(record->argument, record, record);
    }
    if (stop != 0) return result;
  }
}

int VEKSysLoop::Wait(int& stop, int timeoutMs) {
  // Slots whose before-wait callback ran; their after-wait callback runs once the wait is over.
  bool asked[kSlots] = {};
  for (int slot = 0; slot < kSlots; ++slot) {
    VEKSysLoopData* record = m_records[slot];
    if (record == nullptr || record->beforeWaitTest == nullptr || record->beforeWait == nullptr) continue;
    if (record->beforeWaitTest(record->argument) != 0) {
      record->beforeWait(record->argument);
      asked[slot] = true;
    }
  }
  const int result = selectLoop(stop, timeoutMs);
  for (int slot = 0; slot < kSlots; ++slot) {
    VEKSysLoopData* record = m_records[slot];
    if (asked[slot] && record != nullptr && record->afterWait != nullptr) record->afterWait(record->argument);
  }
  return result;
}

int VEKSysLoopWait(int& stop, int timeoutMs) {
  VEKSysLoop* loop = VEKSysLoop::GetVEKSysLoop();
  return loop != nullptr ? loop->Wait(stop, timeoutMs) : -1;
}
