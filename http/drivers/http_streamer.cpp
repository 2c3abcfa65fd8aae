// The body source of streamed sends: its pieces go to the driver's body writer.
#include <veksys/httpstreamer.h>

#include <veksys/httpdriver.h>
#include <veksys/wintypes.h>

VEKSysHttpStreamer::~VEKSysHttpStreamer() = default;

long VEKSysHttpStreamer::Send(const char* data, uint64_t length) {
  if (m_driver == nullptr) return E_FAIL;
  // An empty piece is nothing to send (the writer would take it for the end of the body).
  if (data == nullptr || length == 0) return 0;
  return m_driver->SendRawData(data, length);
}
