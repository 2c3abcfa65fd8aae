// Whether the machine's links, addresses or routes changed since a state was last taken: an
// rtnetlink socket in the change groups, read without waiting.
#pragma once

namespace vek::platform {

// A state derived from the adapter list and the routing table, kept while rtnetlink reports no
// change (in the network namespace of first use). Thread-safe.
class NetworkStateCache {
 public:
  // True with the kept values when nothing changed since Store; false when they must be taken
  // again (first use, a change, a lost notification, no socket).
  bool Get(bool* local, bool* internet);
  void Store(bool local, bool internet);
};

NetworkStateCache& TheNetworkStateCache();

}  // namespace vek::platform
