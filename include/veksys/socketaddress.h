// One resolved socket address, as the connection hooks and the platform layer exchange it.
#pragma once

// family carries the interface's values (0 unspecified, 2 IPv4, 23 IPv6), never the system's;
// address holds the system's socket address, length bytes of it.
struct VEKSocketAddress {
  int family = 0;
  unsigned int length = 0;
  alignas(8) unsigned char address[128] = {};
};

// Address families of the socket interface.
enum VEKSocketFamily : int { VEKSocketFamilyAny = 0, VEKSocketFamilyIPv4 = 2, VEKSocketFamilyIPv6 = 23 };

// Flags of the receive hook: a look-ahead that consumes nothing, and one that waits until the
// whole length is visible (it returns short only at the end of the stream).
enum VEKSocketReadFlag : int { VEKSocketReadPeek = 2, VEKSocketReadWaitAll = 8 };
