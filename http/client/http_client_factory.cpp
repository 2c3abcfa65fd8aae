// The installed client factory of the library's transfers.
#include "http/client/http_client_factory.h"

#include <atomic>
#include <new>

namespace vek {

namespace {

// Holds one process-wide factory pointer, swapped atomically by the setter and read for each new
// client, with a plain VEKHttpClient built while it is null.
std::atomic<HttpClientFactory> s_clientFactory{nullptr};

}  // namespace

HttpClientFactory SetFileStreamHttpClientFactory(HttpClientFactory factory) {
  return s_clientFactory.exchange(factory, std::memory_order_acq_rel);
}

VEKHttpClient* MakeFileStreamHttpClient() {
  // A single load serves both the test and the call, so a concurrent reset to null cannot come
  // between them.
  if (const HttpClientFactory factory = s_clientFactory.load(std::memory_order_acquire)) return factory();
  return new (std::nothrow) VEKHttpClient(nullptr, 1, 1);
}

}  // namespace vek
