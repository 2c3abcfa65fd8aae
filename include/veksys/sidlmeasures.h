// The measures of the connection to the PLM application server: the process-wide store of the M1
// latency, download and upload values, and a performance callback that traces request timings.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <veksys/export.h>
#include <veksys/httpdriver.h>
#include <veksys/wintypes.h>

class QELSysTrace;

// The last measures taken by the network job. Reference-counted from 1; the one object lives to the
// end of the process, so a Release reaching 0 leaves it alone. Values are read and written
// atomically (no torn 64-bit value); each getter returns the status stored with its value, E_FAIL
// with 0 until the first measure.
class VEK_API QELSysHTTPCommunicationInfo {
 public:
  // The process-wide object, built on first use (thread-safe), never destroyed.
  static QELSysHTTPCommunicationInfo* GetQELSysHTTPCommunicationInfo();

  int32_t AddRef() { return m_references.fetch_add(1, std::memory_order_relaxed) + 1; }
  int32_t Release();

  HRESULT GetM1Latency(uint64_t& latency, uint64_t& loss) const;
  HRESULT GetM1Download(uint64_t& rate) const;
  HRESULT GetM1Upload(uint64_t& rate) const;

  // Used by the network measure job; they return 0. Public because that job is a thread function
  // of the HTTP stack, not a class that could be named a friend here.
  HRESULT SetM1Latency(uint64_t latency, uint64_t loss, long status);
  HRESULT SetM1Download(uint64_t rate, long status);
  HRESULT SetM1Upload(uint64_t rate, long status);

 private:
  QELSysHTTPCommunicationInfo() = default;
  virtual ~QELSysHTTPCommunicationInfo();

  std::atomic<int32_t> m_references{1};
  std::atomic<HRESULT> m_latencyStatus{E_FAIL};
  std::atomic<uint64_t> m_latency{0};
  std::atomic<uint64_t> m_loss{0};
  std::atomic<HRESULT> m_downloadStatus{E_FAIL};
  std::atomic<uint64_t> m_download{0};
  std::atomic<HRESULT> m_uploadStatus{E_FAIL};
  std::atomic<uint64_t> m_upload{0};
};

// A performance callback writing each timing event as one information line of the trace
// "HTTPPerfo" (when that trace is configured and active). Copies write to the source's trace; the
// trace is shared by reference count and destroyed with the last object using it. Every slot
// returns 0.
class VEK_API QELSysHTTPPerfInfoCBTrace : public QELSysHTTPPerfInfoCB {
 public:
  QELSysHTTPPerfInfoCBTrace();
  QELSysHTTPPerfInfoCBTrace(const QELSysHTTPPerfInfoCBTrace& other);
  QELSysHTTPPerfInfoCBTrace& operator=(const QELSysHTTPPerfInfoCBTrace& other);
  ~QELSysHTTPPerfInfoCBTrace() override;

  long RequestStarted(uint64_t time) override;
  // The second and third values are not used.
  long RequestSent(uint64_t time, uint64_t b, uint64_t c) override;
  long RequestEnded(uint64_t time, uint64_t b, uint64_t c) override;
  long WriteStarted(uint64_t time) override;
  long WriteEnded(uint64_t time) override;
  long SIDLWriteStarted(uint64_t time) override;
  long SIDLWriteEnded(uint64_t time) override;
  long ReadStarted(uint64_t time) override;
  long ReadEnded(uint64_t time) override;
  long SIDLReadStarted(uint64_t time) override;
  long SIDLReadEnded(uint64_t time) override;

 private:
  long Line(const char* format, uint64_t time);

  std::shared_ptr<QELSysTrace> m_trace;
};
