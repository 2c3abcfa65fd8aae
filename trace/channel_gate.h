// Opening a channel of a fixed name often (per request, per notification) without taking the
// trace manager's lock each time.
#pragma once

#include <atomic>
#include <cstdint>

#include <veksys/export.h>
#include <veksys/trace.h>

namespace vek::trace {

// The answer to "would a channel of this name print", kept against the generation of the trace
// configuration it was taken at. One per name; zero-initialised it holds no answer.
struct ChannelGate {
  std::atomic<uint64_t> stamp{0};
};

// QELSysTraceCreate__(slot, name), deciding from gate while the trace configuration has not
// changed since its answer; name must be the same for every call with one gate. Exported for
// the tests.
VEK_API void CreateGatedChannel(QELSysTrace** slot, const char* name, ChannelGate& gate);

}  // namespace vek::trace
