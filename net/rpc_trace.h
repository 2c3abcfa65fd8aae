// The "RPC" trace channel of the two server forms: one process-wide slot per form, made by the
// first server of that form that starts and destroyed by the last that ends.
#pragma once

#include <veksys/trace.h>

namespace vek::net {

enum class RpcServerForm { kPlain, kWithUser };

// Holds the form's channel for the life of one server run.
class RpcTraceUse {
 public:
  explicit RpcTraceUse(RpcServerForm form);
  ~RpcTraceUse();
  RpcTraceUse(const RpcTraceUse&) = delete;
  RpcTraceUse& operator=(const RpcTraceUse&) = delete;
  // The channel, null when the configuration does not name "RPC"; valid while this use lives.
  QELSysTrace* Trace() const { return m_trace; }

 private:
  RpcServerForm m_form;
  QELSysTrace* m_trace;
};

// Writes the client's connect line on the channel of the form with user pointer, while a server
// of that form runs.
void TraceClientConnect(int port);

}  // namespace vek::net
