// The HTTP tools: the trace channel and request numbers, the error returns, the exit flags and
// the answered-service predicates.
#include <veksys/httptools.h>

#include <atomic>

#include <veksys/trace.h>

#include "http/client/exit_flags.h"
#include "http/client/http_trace.h"
#include "platform/system/environ.h"
#include "trace/channel_gate.h"

namespace {

// Keeps the process-wide request counter and exit flags, and gives callers error returns that
// trace, optionally close the channel and yield the code in one statement. VEKHttpTraceOpen fills
// a caller's slot, the Return functions read it through ChannelOf, and CloseIf ends it when asked.
// The two exit flags are independent: VEKHttpSetExitMode and HTTPOnExit each set their own, and
// nothing here clears them.
std::atomic<unsigned int> g_requestCounter{0};
std::atomic<bool> g_exitMode{false};
std::atomic<bool> g_callbacksOff{false};
// The channel is opened per status notification and per request.
vek::trace::ChannelGate g_httpChannelGate;

void CloseIf(QELSysTrace** trace, bool close) {
  if (close) QELSysTraceDestroy__(trace);
}

// A null slot and an empty one both give a null channel. The atomic load matches the one in
// VEKHttpTraceOpen, for slots shared between threads.
QELSysTrace* ChannelOf(QELSysTrace** trace) {
  return trace != nullptr ? std::atomic_ref<QELSysTrace*>(*trace).load(std::memory_order_acquire) : nullptr;
}

// Passing null for %s would be undefined.
const char* TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

void VEKHttpTraceOpen(QELSysTrace** slot) {
  // A slot that already holds a channel is kept, so repeated calls are cheap.
  if (slot == nullptr || std::atomic_ref<QELSysTrace*>(*slot).load(std::memory_order_acquire) != nullptr) return;
  vek::trace::CreateGatedChannel(slot, vek::http::kHttpTraceName, g_httpChannelGate);
}

// fetch_add returns the old value, so the first id is 1.
unsigned int VEKHttpNextRequestId() { return g_requestCounter.fetch_add(1, std::memory_order_relaxed) + 1; }

HRESULT ReturnHR(unsigned int requestId, QELSysTrace** trace, const char* where, const char* what, LONG code,
                 bool close) {
  // Negative codes pass unchanged; others become failures: 2 gives 0x80070002, and even 0 gives
  // 0x80070000.
  const HRESULT result = code < 0 ? code : static_cast<HRESULT>(static_cast<uint32_t>(code) | 0x80070000u);
  vek::http::TraceError(ChannelOf(trace), __FILE__, __LINE__, "[%08u]\t%s (%s Error 0x%x)", requestId,
                        TextOrEmpty(where), TextOrEmpty(what), static_cast<unsigned>(result));
  CloseIf(trace, close);
  return result;
}

HRESULT ReturnGetLastError(QELSysTrace** trace, bool close, const char* format, unsigned int requestId, DWORD error) {
  const HRESULT result = static_cast<HRESULT>(error | 0x80070000u);
  // A null format skips the message, but the channel is still closed on request.
  if (format != nullptr)
    vek::http::TraceWarning(ChannelOf(trace), format, requestId, static_cast<unsigned>(result));
  CloseIf(trace, close);
  return result;
}

HRESULT ReturnOUTOFMEMORY(unsigned int requestId, QELSysTrace** trace, const char* where, const char* what,
                          bool close) {
  vek::http::TraceError(ChannelOf(trace), __FILE__, __LINE__, "[%08u]\t%s (E_OUTOFMEMORY on %s)", requestId,
                        TextOrEmpty(where), TextOrEmpty(what));
  CloseIf(trace, close);
  return E_OUTOFMEMORY;
}

HINTERNET ReturnSession(unsigned int requestId, QELSysTrace** trace, const char* where, const char* what,
                        HINTERNET session, bool close) {
  vek::http::TraceWarning(ChannelOf(trace), "[%08u]\t%s (%s Session 0x%p)", requestId, TextOrEmpty(where),
                          TextOrEmpty(what), session);
  CloseIf(trace, close);
  return session;
}

bool VEKHttpIsInExit() { return g_exitMode.load(std::memory_order_acquire); }

HRESULT VEKHttpSetExitMode() {
  g_exitMode.exchange(true, std::memory_order_acq_rel);
  return S_OK;
}

int HTTPOnExit(int) {
  g_callbacksOff.store(true, std::memory_order_release);
  return 0;
}

// Besides success, -200 to -499 count as an answer: -404 is true, -500 and -1 are false.
bool HasWebServiceAnswered(int result) { return result >= 0 || (result >= -499 && result <= -200); }

bool QELSysDlgWebViewIsSet() {
  // Looked up on the first call only; later changes to the environment go unnoticed.
  static const bool set = vek::platform::GetEnvironmentValue("QELSysDlgWebView");
  return set;
}

namespace vek::http {

bool CallbacksAreOff() { return g_callbacksOff.load(std::memory_order_acquire); }

}  // namespace vek::http
