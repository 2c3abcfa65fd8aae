// Measures of the connection taken over the SIDL channel against the services processor.
#include <cstdlib>

#include <veksys/elapsetime.h>
#include <veksys/sidlcommunication.h>
#include <veksys/tsdico.h>

namespace {

// The parameters of every measure exchange.
void MeasureParameters(QELSysTSDico& parameters) {
  parameters.Insert("SidlProcessorClass", "PLMSidlComServicesProcessor");
  parameters.Insert("MaxPacketSize", "5000000");
  parameters.Insert("CompressionTrigger", "8000000");
  parameters.Insert("AuthorizedCompressionTrigger", "YES");
}

}  // namespace

HRESULT QELSysHTTPCommunication::Ping(uint64_t count, uint64_t& loss, uint64_t& latency) {
  loss = 0;
  latency = 0;
  QELSysTSDico parameters;
  MeasureParameters(parameters);
  VEKUnicodeString url = m_url;
  if (url.IsEmpty()) {
    if (char* backup = GetBackupSIDLServerUrl()) {
      url = backup;
      std::free(backup);
    }
  }
  HRESULT result = E_FAIL;
  uint64_t failed = 0, succeeded = 0, sum = 0;
  for (uint64_t i = 0; i < count; ++i) {
    SetUrl(url);
    SetMethod("POST");
    BeginRequest();
    SetConnectionParameters(&parameters);
    WriteInt(2);
    VEKSysElapseTime watch;
    EndRequest();
    int first = 0;
    if (!m_failed && m_sidlMode) ReadInt(first);
    ULONGLONG elapsed = 0;
    watch.GetElapse(elapsed);
    char tail[8];
    uint64_t size = sizeof tail;
    result = Read(tail, size);
    if (result == S_OK && size == sizeof tail) {
      sum += elapsed / 1000;
      ++succeeded;
    } else {
      ++failed;
      result = E_FAIL;
    }
  }
  latency = succeeded == 0 ? ~uint64_t(0) : sum / succeeded;
  // No exchange, no loss to report.
  loss = count == 0 ? 0 : uint64_t(double(failed) * 100.0 / double(count));
  return result;
}
