// The process-wide store of the M1 measures and the tracing performance callback.
#include <veksys/sidlmeasures.h>
#include <veksys/trace.h>

// Keeps the latest latency, loss, download and upload measures for the whole process, each set
// with its own status, and separately writes HTTP timing events to a trace. The measures sit in
// one shared object and are read and written with atomic operations, so setters and getters need
// no lock between threads. The tracing callback does not touch that store: its event methods hand
// a fixed format and the time to Line, which decides whether anything is written.
QELSysHTTPCommunicationInfo* QELSysHTTPCommunicationInfo::GetQELSysHTTPCommunicationInfo() {
  // Never destroyed: threads still running at exit may hold it.
  static QELSysHTTPCommunicationInfo* const info = new QELSysHTTPCommunicationInfo();
  return info;
}

QELSysHTTPCommunicationInfo::~QELSysHTTPCommunicationInfo() = default;

// fetch_sub yields the count before the decrement, hence the second subtraction: a count of 3
// returns 2.
int32_t QELSysHTTPCommunicationInfo::Release() {
  // The object outlives every holder; an extra Release must not free what others still read.
  return m_references.fetch_sub(1, std::memory_order_acq_rel) - 1;
}

// The stored status becomes the return value, and both outputs are written even when that status
// is a failure, so check the result before using the figures. Each load is atomic by itself; the
// three are not one snapshot.
HRESULT QELSysHTTPCommunicationInfo::GetM1Latency(uint64_t& latency, uint64_t& loss) const {
  latency = m_latency.load();
  loss = m_loss.load();
  return m_latencyStatus.load();
}

HRESULT QELSysHTTPCommunicationInfo::GetM1Download(uint64_t& rate) const {
  rate = m_download.load();
  return m_downloadStatus.load();
}

HRESULT QELSysHTTPCommunicationInfo::GetM1Upload(uint64_t& rate) const {
  rate = m_upload.load();
  return m_uploadStatus.load();
}

// The status describes the measurement, not this call, which returns 0 even when it records a
// failed measure.
HRESULT QELSysHTTPCommunicationInfo::SetM1Latency(uint64_t latency, uint64_t loss, long status) {
  m_latency.exchange(latency);
  m_loss.exchange(loss);
  m_latencyStatus.store(HRESULT(status));
  return 0;
}

HRESULT QELSysHTTPCommunicationInfo::SetM1Download(uint64_t rate, long status) {
  m_download.exchange(rate);
  m_downloadStatus.store(HRESULT(status));
  return 0;
}

HRESULT QELSysHTTPCommunicationInfo::SetM1Upload(uint64_t rate, long status) {
  m_upload.exchange(rate);
  m_uploadStatus.store(HRESULT(status));
  return 0;
}

QELSysHTTPPerfInfoCBTrace::QELSysHTTPPerfInfoCBTrace() : m_trace(std::make_shared<QELSysTrace>("HTTPPerfo")) {}

// The copy shares the trace through the shared_ptr, while the base part is default-constructed
// rather than copied.
QELSysHTTPPerfInfoCBTrace::QELSysHTTPPerfInfoCBTrace(const QELSysHTTPPerfInfoCBTrace& other)
    : QELSysHTTPPerfInfoCB(), m_trace(other.m_trace) {}

QELSysHTTPPerfInfoCBTrace& QELSysHTTPPerfInfoCBTrace::operator=(const QELSysHTTPPerfInfoCBTrace& other) {
  m_trace = other.m_trace;
  return *this;
}

QELSysHTTPPerfInfoCBTrace::~QELSysHTTPPerfInfoCBTrace() = default;

// Returns 0 whether or not a line was written, so tracing never reports a failure to the code that
// raised the event.
long QELSysHTTPPerfInfoCBTrace::Line(const char* format, uint64_t time) {
  // The cast matches the 64-bit unsigned conversion in the formats, since the type of a variadic
  // argument is not converted to fit.
  if (m_trace && m_trace->IsActive()) m_trace->Info(format, static_cast<unsigned long long>(time));
  return 0;
}

long QELSysHTTPPerfInfoCBTrace::RequestStarted(uint64_t time) {
  return Line("QELSysHTTPPerfInfoCBTrace::RequestStarted (time=<%I64u>)", time);
}
long QELSysHTTPPerfInfoCBTrace::RequestSent(uint64_t time, uint64_t, uint64_t) {
  return Line("QELSysHTTPPerfInfoCBTrace::RequestSent (time=<%I64u>)", time);
}
long QELSysHTTPPerfInfoCBTrace::RequestEnded(uint64_t time, uint64_t, uint64_t) {
  return Line("QELSysHTTPPerfInfoCBTrace::RequestEnded (time=<%I64u>)", time);
}
// The leading tab sets the read and write events under the request lines in the trace.
long QELSysHTTPPerfInfoCBTrace::WriteStarted(uint64_t time) {
  return Line("\tQELSysHTTPPerfInfoCBTrace::WriteStarted (time=<%I64u>)", time);
}
long QELSysHTTPPerfInfoCBTrace::WriteEnded(uint64_t time) {
  return Line("\tQELSysHTTPPerfInfoCBTrace::WriteEnded (time=<%I64u>)", time);
}
long QELSysHTTPPerfInfoCBTrace::SIDLWriteStarted(uint64_t time) {
  return Line("\tQELSysHTTPPerfInfoCBTrace::SIDLWriteStarted (time=<%I64u>)", time);
}
long QELSysHTTPPerfInfoCBTrace::SIDLWriteEnded(uint64_t time) {
  return Line("\tQELSysHTTPPerfInfoCBTrace::SIDLWriteEnded (time=<%I64u>)", time);
}
long QELSysHTTPPerfInfoCBTrace::ReadStarted(uint64_t time) {
  return Line("\tQELSysHTTPPerfInfoCBTrace::ReadStarted (time=<%I64u>)", time);
}
long QELSysHTTPPerfInfoCBTrace::ReadEnded(uint64_t time) {
  return Line("\tQELSysHTTPPerfInfoCBTrace::ReadEnded (time=<%I64u>)", time);
}
long QELSysHTTPPerfInfoCBTrace::SIDLReadStarted(uint64_t time) {
  return Line("\tQELSysHTTPPerfInfoCBTrace::SIDLReadStarted (time=<%I64u>)", time);
}
long QELSysHTTPPerfInfoCBTrace::SIDLReadEnded(uint64_t time) {
  return Line("\tQELSysHTTPPerfInfoCBTrace::SIDLReadEnded (time=<%I64u>)", time);
}
