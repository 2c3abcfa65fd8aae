// Fetching an OpenSSL algorithm once for the process: an explicit fetch costs a provider lookup
// by name, so the library keeps the first one that succeeds.
#pragma once

#include <atomic>

namespace vek::crypto {

// The algorithm in slot, else fetch()'s result published there; a failed fetch (null, OpenSSL's
// error queued) is tried again next time. Concurrent first callers may both fetch: the loser
// releases its copy. The kept object lives as long as the process.
template <class T, class Fetch, class Release>
T* FetchOnce(std::atomic<T*>& slot, Fetch fetch, Release release) {
  if (T* cached = slot.load(std::memory_order_acquire)) return cached;
  T* fetched = fetch();
  if (!fetched) return nullptr;
  T* expected = nullptr;
  if (!slot.compare_exchange_strong(expected, fetched, std::memory_order_acq_rel)) {
    release(fetched);
    return expected;
  }
  return fetched;
}

}  // namespace vek::crypto
