// Shared "RPC" channel slots. Servers of one form may run on several threads at once (one per
// parent/child handle), so the slot is counted: destroying it under a running server, or under a
// client writing its line, would free a channel still in use.
#include "net/rpc_trace.h"

#include <mutex>
#include <shared_mutex>

namespace vek::net {

namespace {

struct Slot {
  QELSysTrace* trace = nullptr;
  int users = 0;
};

std::shared_mutex& SlotLock() {
  static std::shared_mutex lock;
  return lock;
}

Slot g_slots[2];

Slot& SlotOf(RpcServerForm form) { return g_slots[form == RpcServerForm::kPlain ? 0 : 1]; }

}  // namespace

RpcTraceUse::RpcTraceUse(RpcServerForm form) : m_form(form), m_trace(nullptr) {
  std::unique_lock lock(SlotLock());
  Slot& slot = SlotOf(form);
  if (slot.users++ == 0) QELSysTraceCreate__(&slot.trace, "RPC");
  m_trace = slot.trace;
}

RpcTraceUse::~RpcTraceUse() {
  std::unique_lock lock(SlotLock());
  Slot& slot = SlotOf(m_form);
  if (--slot.users == 0) QELSysTraceDestroy__(&slot.trace);
}

void TraceClientConnect(int port) {
  std::shared_lock lock(SlotLock());
  QELSysTrace* trace = SlotOf(RpcServerForm::kWithUser).trace;
  if (trace != nullptr) trace->Info("Socket connect on port %d in QELSysRpcClientRequest ok", port);
}

}  // namespace vek::net
