// Processes as pidfd handles: the children this library started, kept in a registry that reaps
// them, and any other process opened by identifier. A pidfd names one process for good, so a
// signal or a wait never reaches a later process that reuses the identifier.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <veksys/export.h>
#include <veksys/wintypes.h>

#include "platform/wait/handles.h"

namespace vek::platform {

// STILL_ACTIVE: the exit code of a process that runs.
constexpr DWORD kStillActive = 259;

struct ChildRecord;

// One started child, shared by every holder; the registry keeps the record (and so reserves the
// identifier for FindChild) while a holder exists or the child is not yet reaped. A child that
// ended is reaped at once by the registry's reaper thread. Thread-safe.
class VEK_API ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(std::shared_ptr<ChildRecord> record) : m_record(std::move(record)) {}

  bool IsValid() const { return m_record != nullptr; }
  int Id() const;
  // True once the child has ended (a zombie has ended).
  bool HasEnded() const;
  // The exit code, or kStillActive while it runs: WEXITSTATUS, 128 + the signal, 0 when our own
  // Terminate ended it.
  DWORD ExitCode() const;
  // Waits until the child has ended (INFINITE, or WAIT_TIMEOUT after milliseconds); WAIT_OBJECT_0
  // once ended, with the exit code known. The wait can be cancelled (CancellationWindow).
  DWORD Wait(DWORD milliseconds) const;
  // The child's pidfd (for a wait with other descriptors); -1 for an invalid object.
  int Descriptor() const;
  // A handle-layer signal, set once the child is reaped; the object keeps it.
  Handle ExitSignal() const;
  // SIGKILL through the pidfd, the exit code then reading 0. ERROR_ACCESS_DENIED when the child
  // had already ended: nothing is signalled. 0 when sent.
  DWORD Terminate() const;

 private:
  std::shared_ptr<ChildRecord> m_record;
};

// Registers a child spawned as pid (the caller's own child) with its pidfd, which the record then
// owns; starts the reaper on first use. Invalid (fd closed) without memory.
VEK_API ChildProcess RegisterChild(int pid, int pidfd);

// The registered child with that identifier that has a holder or is not reaped; invalid otherwise.
VEK_API ChildProcess FindChild(int pid);

// Number of registered records, for tests and diagnostics.
VEK_API size_t RegisteredChildCount();

// Test seam: while held, the reaper thread leaves ended children unreaped (zombies), as if it
// had not woken yet; the calls of ChildProcess still reap them themselves.
VEK_API void HoldChildReaper(bool held);

}  // namespace vek::platform
