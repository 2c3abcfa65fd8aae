// Reading one message with the server-side protocol over a scripted stream: any bytes give a
// message or a refusal (the message given then destroyed), a TRACE echo or nothing, never a body
// other than what the stream held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <veksys/httprequest.h>

#include "fuzz/http_fuzz_stream.h"

using vek::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  vek::fuzz::HttpStream socket(data + 1, size - 1);
  // Half of the runs hand in a message of the caller's, a HEAD answer when bit 1 says so.
  VEKISysSockProtocolRq* received = nullptr;
  if ((data[0] & 1) != 0) {
    VEKSysSHRequest* given = new VEKSysSHRequest;
    if ((data[0] & 2) != 0) given->SetMethod(VEKSysSHMethodAnswer, VEKSysSHFlagHead);
    received = given;
  }
  VEKSysSPResult result = VEKSysSPResultOK;
  const int status = socket.ReceiveWithProtocol(&received, &result);
  VEKSysHTTPRequest* message = static_cast<VEKSysHTTPRequest*>(received);
  if (result != VEKSysSPResultOK) Check(message == nullptr);
  if (message == nullptr) return 0;
  Check(status == VEKSockOK);
  void* body = nullptr;
  unsigned long long length = 0;
  int handed = 0;
  Check(message->TransmitContent(&body, &length, &handed, 1) == S_OK);
  Check(length <= size);
  if (length > 0) {
    // Every body byte came from the stream after its head.
    const void* found = memmem(data + 1, size - 1, body, length < 16 ? length : 16);
    Check(found != nullptr);
  }
  vek::fuzz::CheckFullMessage(*message);
  delete message;
  return 0;
}
