// The background network jobs: each kind a thread object of its own, kept in a process-wide slot
// so that a start while one runs does nothing; and the callback dispatch the listener drives.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <veksys/export.h>
#include <veksys/threads.h>
#include <veksys/wintypes.h>

class VEKEvent;

namespace vek::platform {
class NetworkEventListener;
}

namespace vek::http {

// Measures the application server over a SIDL channel without URL (the backup server): latency
// and loss, download, upload, stored as the M1 measures.
class VEK_API ThreadComputeNetworkLatency : public VEKThreads {
 public:
  ThreadComputeNetworkLatency();
  int Begin(void* argument) override;

  std::atomic<bool> m_running{false};
  int32_t m_selector = 0xFFFF;       // all measures
  VEKEvent* m_completion = nullptr;  // the caller's, Set once the measures ended
};

// Closes every cached Internet connection.
class VEK_API ThreadHttpCancelConnection : public VEKThreads {
 public:
  ThreadHttpCancelConnection();
  int Begin(void* argument) override;

  std::atomic<bool> m_running{false};
};

// The network-event listener: subscribes to the network list's changes, then waits for its stop
// event; the notifications run on the subscription's own thread.
class VEK_API ThreadHandleNetworkEvent : public VEKThreads {
 public:
  ThreadHandleNetworkEvent();
  ~ThreadHandleNetworkEvent() override;
  int Begin(void* argument) override;

  std::atomic<bool> m_running{false};
  VEKEvent* m_completion = nullptr;  // the caller's, Set once the body ended
  VEKEvent* m_stop = nullptr;        // ours; guarded by the jobs lock
};

// Runs the callbacks for a new machine connectivity value and updates the network and internet
// flags. Thread-safe; the callbacks run after the flags are updated, outside any lock.
VEK_API void DispatchNetworkConnectivity(DWORD connectivity);

// For tests: the thread objects in the slots (null when none was started), and the flags back to
// their start values with the callback table emptied. Not while a job runs.
VEK_API ThreadComputeNetworkLatency* CurrentMeasureJobForTest();
VEK_API ThreadHttpCancelConnection* CurrentCancelJobForTest();
VEK_API ThreadHandleNetworkEvent* CurrentListenerJobForTest();
VEK_API void ResetNetworkEventsForTest();
// Waits until the jobs in the slots have ended (their threads joined).
VEK_API void JoinNetworkJobsForTest();

}  // namespace vek::http
