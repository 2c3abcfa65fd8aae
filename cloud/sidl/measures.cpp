// Measures of the connection taken over the SIDL channel against the services processor.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

#include <veksys/elapsetime.h>
#include <veksys/sidlcommunication.h>
#include <veksys/trace.h>
#include <veksys/tsdico.h>

#include "cloud/sidl/channel_shared.h"

namespace {

// The parameters of every measure exchange.
void MeasureParameters(QELSysTSDico& parameters) {
  parameters.Insert("SidlProcessorClass", "PLMSidlComServicesProcessor");
  parameters.Insert("MaxPacketSize", "5000000");
  parameters.Insert("CompressionTrigger", "8000000");
  parameters.Insert("AuthorizedCompressionTrigger", "YES");
}

constexpr uint32_t kRatePiece = 65536;
constexpr uint64_t kLastPassSize = 10000000;
constexpr uint64_t kEnoughMilliseconds = 1000;

}  // namespace

VEKUnicodeString QELSysHTTPCommunication::MeasureUrl() const {
  VEKUnicodeString url = m_url;
  if (url.IsEmpty()) {
    if (char* backup = GetBackupSIDLServerUrl()) {
      url = backup;
      std::free(backup);
    }
  }
  return url;
}

// URL and method are set before BeginRequest and the parameters after it; the callers then write
// their integers and end the request.
void QELSysHTTPCommunication::BeginMeasure(const VEKUnicodeString& url, QELSysTSDico& parameters) {
  SetUrl(url);
  SetMethod("POST");
  BeginRequest();
  SetConnectionParameters(&parameters);
}

// The return value is that of the last exchange alone, so GetRequestStatus can use a ping with
// count 1 as a yes or no. With count 0 it is a failure, with loss 0 and latency all ones.
HRESULT QELSysHTTPCommunication::Ping(uint64_t count, uint64_t& loss, uint64_t& latency) {
  loss = 0;
  latency = 0;
  QELSysTSDico parameters;
  MeasureParameters(parameters);
  const VEKUnicodeString url = MeasureUrl();
  HRESULT result = E_FAIL;
  uint64_t failed = 0, succeeded = 0, sum = 0;
  for (uint64_t i = 0; i < count; ++i) {
    BeginMeasure(url, parameters);
    WriteInt(2);
    // Started after the request is built, so the time covers EndRequest and, in SIDL mode, reading
    // the first integer, but not the eight bytes after it.
    VEKSysElapseTime watch;
    EndRequest();
    int first = 0;
    if (!m_failed && m_sidlMode) ReadInt(first);
    ULONGLONG elapsed = 0;
    watch.GetElapse(elapsed);
    char tail[8];
    uint64_t size = sizeof tail;
    // size goes in as 8 and comes back as the bytes read; a short read counts as lost.
    result = Read(tail, size);
    if (result == S_OK && size == sizeof tail) {
      sum += elapsed / 1000;
      ++succeeded;
    } else {
      ++failed;
      result = E_FAIL;
    }
  }
  // All ones marks that no exchange succeeded, and the test avoids dividing by zero.
  latency = succeeded == 0 ? ~uint64_t(0) : sum / succeeded;
  // No exchange, no loss to report.
  loss = count == 0 ? 0 : uint64_t(double(failed) * 100.0 / double(count));
  return result;
}

HRESULT QELSysHTTPCommunication::MeasureRate(bool upload, uint64_t& rate) {
  rate = 0;
  QELSysTSDico parameters;
  MeasureParameters(parameters);
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kRatePiece]());
  if (!buffer) return E_FAIL;
  const VEKUnicodeString url = MeasureUrl();
  HRESULT result = E_FAIL;
  uint64_t total = 0, cumulative = 0;
  double serverTime = 0;
  // n is tested before it grows tenfold, so the passes run 1000, 10000 and so on up to 10000000,
  // five at most, and fewer if the net time reaches 1000 first.
  for (uint64_t n = 100; n < kLastPassSize && cumulative < kEnoughMilliseconds;) {
    n *= 10;
    BeginMeasure(url, parameters);
    WriteInt(upload ? 1 : 0);
    WriteInt(int(n));
    const HRESULT third = WriteInt(int(kRatePiece));
    VEKSysElapseTime watch;
    ULONGLONG elapsed = 0;
    if (upload) {
      // Sends pieces of up to 65536 bytes: n = 100000 goes as 65536 and 34464.
      for (uint64_t sent = 0; third == S_OK && sent < n;) {
        const uint64_t piece = std::min<uint64_t>(kRatePiece, n - sent);
        if (Write(buffer.get(), piece) != S_OK) break;
        sent += piece;
        total += piece;
      }
      EndRequest();
      watch.GetElapse(elapsed);
      int first = 0;
      ReadInt(first);
    } else {
      EndRequest();
      int first = 0;
      if (ReadInt(first) == S_OK) {
        for (uint64_t received = 0; received < n;) {
          uint64_t size = std::min<uint64_t>(kRatePiece, n - received);
          // A read of zero bytes must end the loop, since received would no longer grow.
          if (Read(buffer.get(), size) != S_OK || size == 0) break;
          received += size;
          total += size;
        }
      }
      watch.GetElapse(elapsed);
    }
    double value = 0;
    result = ReadDouble(value);
    if (result == S_OK)
      serverTime = value;
    else
      result = E_FAIL;
    // A server time above the measured one would go negative: such a pass adds nothing.
    const double pass = double(elapsed / 1000) - serverTime;
    // An elapsed value of 250900 gives 250; less a server time of 40.5, that adds 209.5, and the
    // fraction of the sum is dropped: 300 becomes 509.
    if (pass > 0) cumulative = uint64_t(pass + double(cumulative));
  }
  // Bytes per unit of net time: 111000 bytes in 500 give 222. With no net time the byte total
  // itself is returned, which avoids dividing by zero.
  rate = cumulative == 0 ? total : total / cumulative;
  return result;
}

HRESULT QELSysHTTPCommunication::Download(uint64_t, uint64_t& rate) { return MeasureRate(false, rate); }

HRESULT QELSysHTTPCommunication::Upload(uint64_t, uint64_t& rate) { return MeasureRate(true, rate); }

HRESULT QELSysHTTPCommunication::NetworkTest(uint64_t) {
  if (m_trace != nullptr) m_trace->Info("[%08u]\tQELSysHTTPCommunication::NetworkTest", vek::sidl::g_requestNumber.load());
  return E_FAIL;
}
