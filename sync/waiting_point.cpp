// VEKWaitingPoint: a gate (normal mode) or a one-shot wake-up (pulse mode) over a manual-reset
// event of the handle layer.
#include <new>

#include <veksys/locks.h>
#include <veksys/thrdebug.h>

#include "platform/wait/handles.h"
#include "sync/lock_support.h"

namespace platform = vek::platform;
using vek::locks::Low32;

struct VEKWaitingPointData {
  platform::Handle event;
  uint32_t mode;
};

namespace {
constexpr uint32_t kPulseMode = 2;
}  // namespace

VEKWaitingPoint::VEKWaitingPoint(int pulse, int initiallyReset) : m_data(nullptr) {
  // The first waiting point decides from the environment whether lock and event lines are written.
  [[maybe_unused]] static const int traceOn = VEKThrDebugInit();
  m_data = new (std::nothrow) VEKWaitingPointData{
      platform::CreateEventObject(true, initiallyReset == 0), pulse != 0 ? kPulseMode : 0u};
  VEK_LOCK_TRACE("evt=crewp| wp=0x%x | dat=0x%x \n", Low32(this), Low32(m_data));
}

VEKWaitingPoint::~VEKWaitingPoint() {
  const uint32_t data = Low32(m_data);
  if (m_data != nullptr) {
    if (m_data->event != nullptr) platform::CloseHandleObject(m_data->event);
    delete m_data;
    m_data = nullptr;
  }
  VEK_LOCK_TRACE("evt=delwp | wp=0x%x | dat=0x%x \n", Low32(this), data);
}

void VEKWaitingPoint::Broadcast() {
  VEK_LOCK_TRACE("evt=bcast | wp=0x%x \n", Low32(this));
  if (m_data == nullptr) return;
  if (m_data->mode & kPulseMode)
    platform::PulseEventObject(m_data->event);
  else
    platform::SetEventObject(m_data->event);
}

void VEKWaitingPoint::Reset() {
  VEK_LOCK_TRACE("evt=reset | wp=0x%x \n", Low32(this));
  if (m_data != nullptr) platform::ResetEventObject(m_data->event);
}

int VEKWaitingPoint::Wait(int timeoutMs) {
  if (m_data == nullptr) return -1;
  const DWORD rc = platform::WaitForObject(m_data->event, vek::locks::WaitMilliseconds(timeoutMs));
  return rc == platform::WAIT_TIMEOUT ? -1 : 0;
}
