// The routing table through rtnetlink: whether the machine has a default route (IPv4 or IPv6),
// from a route dump that our own decoder reads, behind a seam that tests replace; the same
// decoder reads the change notifications of the link, address and route groups.
#pragma once

#include <cstddef>

#include <veksys/export.h>

namespace vek::platform {

// Address families in the bits of DefaultRouteFamilies and DecodeRouteDumpFamilies.
inline constexpr unsigned kRouteFamilyIPv4 = 1;
inline constexpr unsigned kRouteFamilyIPv6 = 2;

// Reads one buffer of an RTM_GETROUTE dump: sets *defaultRoute when it holds a unicast route of
// the main table with an empty destination, *done at NLMSG_DONE. false for a malformed buffer or
// an NLMSG_ERROR. Reads no byte outside data[0, length).
VEK_API bool DecodeRouteDump(const void* data, size_t length, bool* defaultRoute, bool* done);
// The same, adding to *families the family bit of each default route found.
VEK_API bool DecodeRouteDumpFamilies(const void* data, size_t length, unsigned* families, bool* done);

// What one buffer of change notifications touched, in bits.
inline constexpr unsigned kNetworkChangeLink = 1;     // RTM_NEWLINK, RTM_DELLINK
inline constexpr unsigned kNetworkChangeAddress = 2;  // RTM_NEWADDR, RTM_DELADDR
inline constexpr unsigned kNetworkChangeRoute = 4;    // RTM_NEWROUTE, RTM_DELROUTE of the main table
// Reads one buffer received on a socket bound to the change groups: adds to *changes the bit of
// every whole message of those types (other types and payloads too short for their header are
// passed over). false for a malformed buffer or an NLMSG_ERROR, with the bits of the messages
// before it. Reads no byte outside data[0, length).
VEK_API bool DecodeNetworkChanges(const void* data, size_t length, unsigned* changes);

// True when the system has a default route; false also when it cannot be asked.
VEK_API bool HasDefaultRoute();
// The families that have a default route (a test source answers both or none).
VEK_API unsigned DefaultRouteFamilies();
// The same into *families: false (with 0) when the routing table could not be asked, which
// DefaultRouteFamilies answers as "no default route".
VEK_API bool ReadDefaultRouteFamilies(unsigned* families);

using DefaultRouteSource = bool (*)();
// Replaces the system as the source of HasDefaultRoute; null restores it. For tests.
VEK_API void SetDefaultRouteSourceForTest(DefaultRouteSource source);
// The next count calls of ReadDefaultRouteFamilies fail as an unanswered route dump would, and
// how many of them are left. For tests.
VEK_API void FailRouteDumpsForTest(int count);
VEK_API int RouteDumpFailuresLeftForTest();
// True while the system (no test source) answers HasDefaultRoute.
bool DefaultRouteFromSystem();

}  // namespace vek::platform
