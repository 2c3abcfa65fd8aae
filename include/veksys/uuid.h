// The library's 16-byte unique identifier: node, process, second and counter as four big-endian
// 32-bit fields (its own layout, not an RFC 4122 UUID: no version or variant bits).
#pragma once

#include <cstdint>

#include <veksys/export.h>

// The machine part: the last four bytes of a MAC address as one number. Taken from the variable
// VEKEthernetAddress ("00:11:22:33:44:55", read once per process) when it is set, else from the
// first network interface that has a MAC address, kept once found; 0 when there is none, and the
// next call looks again. Thread-safe.
VEK_API uint32_t get_ethernet_address();

// Fills uuid[0..15] with node, process id, the low 32 bits of the seconds since 1970 and a
// process-wide counter taken before an atomic increment, each big-endian: unique across machines,
// processes, seconds and calls (the counter repeats after 2^32 calls in one second). Returns 0;
// -1 for a null array. Thread-safe.
VEK_API int getuuid_impl(unsigned char* uuid);
