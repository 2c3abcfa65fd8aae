// The routing table through rtnetlink: whether the machine has a default route (IPv4 or IPv6),
// from a route dump that our own decoder reads, behind a seam that tests replace.
#pragma once

#include <cstddef>

#include <veksys/export.h>

namespace vek::platform {

// Reads one buffer of an RTM_GETROUTE dump: sets *defaultRoute when it holds a unicast route of
// the main table with an empty destination, *done at NLMSG_DONE. false for a malformed buffer or
// an NLMSG_ERROR. Reads no byte outside data[0, length).
VEK_API bool DecodeRouteDump(const void* data, size_t length, bool* defaultRoute, bool* done);

// True when the system has a default route; false also when it cannot be asked.
VEK_API bool HasDefaultRoute();

using DefaultRouteSource = bool (*)();
// Replaces the system as the source of HasDefaultRoute; null restores it. For tests.
VEK_API void SetDefaultRouteSourceForTest(DefaultRouteSource source);
// True while the system (no test source) answers HasDefaultRoute.
bool DefaultRouteFromSystem();

}  // namespace vek::platform
