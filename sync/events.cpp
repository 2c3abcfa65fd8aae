// VEKEvent over a manual-reset event of the handle layer, and the waits on one or several.
#include <new>

#include <veksys/locks.h>

#include "platform/wait/handles.h"
#include "sync/lock_support.h"

namespace platform = vek::platform;
using vek::locks::Low32;
using vek::locks::WaitMilliseconds;

namespace {

constexpr int kWaitBadArgument = 1000;
constexpr int kWaitTimedOut = 1001;

// The one implementation of VEKEvent. A failed event creation leaves a null handle, on which
// every operation fails and every wait ends at once.
class VEKWinEvent final : public VEKEvent {
 public:
  explicit VEKWinEvent(bool signalled) : m_handle(platform::CreateEventObject(true, signalled)) {}
  ~VEKWinEvent() override {
    if (m_handle != nullptr) platform::CloseHandleObject(m_handle);
    VEK_LOCK_TRACE("evt=delevt | wp=0x%x \n", Low32(this));
  }
  int Set() override {
    VEK_LOCK_TRACE("evt=setsig | wp=0x%x \n", Low32(this));
    return platform::SetEventObject(m_handle) ? 1 : 0;
  }
  int Reset() override {
    VEK_LOCK_TRACE("evt=setunsig | wp=0x%x \n", Low32(this));
    return platform::ResetEventObject(m_handle) ? 1 : 0;
  }
  platform::Handle handle() const { return m_handle; }

 private:
  platform::Handle m_handle;
};

// A VEKEvent derived outside the library has no handle: waits on it fail.
platform::Handle HandleOf(VEKEvent* event) {
  auto* own = dynamic_cast<VEKWinEvent*>(event);
  return own != nullptr ? own->handle() : nullptr;
}

}  // namespace

VEKEvent::VEKEvent() = default;
VEKEvent::~VEKEvent() = default;

VEKEvent* CreateVEKEvent(int initiallySignalled) {
  VEKEvent* event = new (std::nothrow) VEKWinEvent(initiallySignalled != 0);
  if (event != nullptr) VEK_LOCK_TRACE("evt=creevt| evt=0x%x \n", Low32(event));
  return event;
}

int WaitForSingleEvent(VEKEvent* event, int timeoutMs) {
  VEK_LOCK_TRACE("evt=waitsing_s | wp=0x%x \n", Low32(event));
  if (event == nullptr) return kWaitBadArgument;
  const DWORD rc = platform::WaitForObject(HandleOf(event), WaitMilliseconds(timeoutMs));
  VEK_LOCK_TRACE("evt=waitsing_e | wp=0x%x \n", Low32(event));
  // A failed wait counts as signalled: callers only tell a time-out apart.
  return rc == platform::WAIT_TIMEOUT ? kWaitTimedOut : 0;
}

int WaitForMultipleEvents(int count, VEKEvent* const* events, int waitAll, int timeoutMs) {
  VEK_LOCK_TRACE("evt=waitmult_s| wp_nb=%d \n", count);
  if (count < 1 || count > static_cast<int>(platform::MAXIMUM_WAIT_OBJECTS) || events == nullptr)
    return kWaitBadArgument;
  // The bound makes a fixed array enough: no allocation, so no allocation failure.
  platform::Handle handles[platform::MAXIMUM_WAIT_OBJECTS];
  for (int i = 0; i < count; ++i) {
    if (events[i] == nullptr) return kWaitBadArgument;
    handles[i] = HandleOf(events[i]);
  }
  const DWORD rc = platform::WaitForObjects(static_cast<DWORD>(count), handles, waitAll != 0,
                                            WaitMilliseconds(timeoutMs));
  int result = kWaitBadArgument;
  if (rc - platform::WAIT_OBJECT_0 < static_cast<DWORD>(count))
    result = static_cast<int>(rc - platform::WAIT_OBJECT_0);
  else if (rc == platform::WAIT_TIMEOUT)
    result = kWaitTimedOut;
  VEK_LOCK_TRACE("evt=waitmult_e| wp_nb=%d rc=%d\n", count, result);
  return result;
}
