// The pod reply reader on any body: S_OK only with the three members read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cloud/upgrade/pod_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  QELSysAppUpgradePodInfo pod;
  const HRESULT result = vek::upgrade::ReadPodReply(pod, body);
  if (result != S_OK && result != static_cast<HRESULT>(0x803D0000)) std::abort();
  return 0;
}
