// What the download and callback threads share: the hand-over of the driver, the wake event and
// the go that starts a request.
#include <veksys/httpworkers.h>

#include <veksys/httpdriver.h>
#include <veksys/locks.h>
#include <veksys/trace.h>

VEKHttpWorkerThread::VEKHttpWorkerThread(const char* name, const char* traceName, VEKHttpPool* pool)
    : VEKThreads(name), m_pool(pool), m_wakeEvent(CreateVEKEvent(0)) {
  QELSysTraceCreate__(&m_trace, traceName);
}

VEKHttpWorkerThread::~VEKHttpWorkerThread() {
  if (VEKHttpDriverBase* driver = m_driver.exchange(nullptr)) driver->Release();
  delete m_wakeEvent;
  QELSysTraceDestroy__(&m_trace);
}

long VEKHttpWorkerThread::SetDriver(VEKHttpDriverBase* driver) {
  if (driver != nullptr) driver->AddRef();
  VEKHttpDriverBase* previous = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_control);
    previous = m_driver.exchange(driver);
  }
  if (previous != nullptr) {
    previous->SetRelease();
    previous->Release();
  }
  return 0;
}

long VEKHttpWorkerThread::StopFor(const VEKHttpDriverBase* driver) {
  std::lock_guard<std::mutex> lock(m_control);
  if (driver == nullptr || m_driver.load() != driver) return 0;
  return Stop();
}

long VEKHttpWorkerThread::Signal(bool go) {
  if (m_wakeEvent == nullptr) return E_FAIL;
  m_go = go;
  m_work = true;
  m_wakeEvent->Set();
  return 0;
}

bool VEKHttpWorkerThread::WaitForWork() {
  for (;;) {
    if (m_wakeEvent == nullptr) {
      m_alive = false;
      return false;
    }
    WaitForSingleEvent(m_wakeEvent, -1);
    m_wakeEvent->Reset();
    if (!m_alive) return false;
    // Only a go starts a request: a stop that came after the last one ended leaves the event set.
    if (m_work.exchange(false)) return true;
  }
}

VEKHttpDriverBase* VEKHttpWorkerThread::ForgetDriver() {
  std::lock_guard<std::mutex> lock(m_control);
  return m_driver.exchange(nullptr);
}
