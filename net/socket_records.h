// The records behind the socket classes, and the trace channel they write to.
#pragma once

#include <bit>
#include <cstdint>

#include <veksys/sockets.h>
#include <veksys/trace.h>

namespace vek::net {

constexpr int kHostNameSize = 256;
// Largest system call of a transfer: within the 65,535-byte bound, a multiple of 64 so that
// the chunks after the first stay aligned for the kernel's copies.
constexpr unsigned int kMaxChunk = 65535u & ~63u;
// Fixed text buffer of the typed operators and stringified fields.
constexpr unsigned int kFieldSize = 64;
constexpr unsigned int kMaxPeekWindow = 256000;

// Host to network byte order and back (the same swap).
constexpr uint16_t ToNetwork(uint16_t port) {
  if constexpr (std::endian::native == std::endian::big) return port;
  return static_cast<uint16_t>((port >> 8) | (port << 8));
}
constexpr uint32_t ToNetwork32(uint32_t value) {
  if constexpr (std::endian::native == std::endian::big) return value;
  return __builtin_bswap32(value);
}

enum ConnectionKind : int { kAccepted = 1, kClient = 2 };
enum ConnectionMode : int { kBinary = 0, kStringified = 1 };

struct ListenRecord {
  int state = VEKSockStateConstructed;
  int handle = -1;
  uint16_t port = 0;  // network byte order
  char hostName[kHostNameSize] = {};
  int backlog = 10;
  uint32_t thread = 0;
  int familyFilter = VEKSocketFamilyIPv4;
  int pending = 0;
  ListenRecord* next = nullptr;  // the second address; never more than two records
};

struct ConnectionRecord {
  int handle = -1;
  uint16_t port = 0;  // network byte order
  int kind = kClient;
  int family = VEKSocketFamilyAny;
  int state = VEKSockStateNotConnected;
  int mode = kBinary;
  VEKSocketConnector* connector = nullptr;
  char hostName[kHostNameSize] = {};
  char separator = '\n';
  VEKISysSockProtocols* protocol = nullptr;
  int protocolReferences = 0;  // one per SetExternalProtocol, each given back at destruction
  unsigned int textCapacity = kFieldSize;
};

// The "VEKSocketTrace" channel, created on the first construction of a connection; null when
// the configuration does not name it.
QELSysTrace* SocketTrace();
void CreateSocketTrace();

// Info line on the channel when it exists.
void TraceInfo(const char* format, ...);
// Error line with the caller's source position.
void TraceError(const char* file, int line, const char* format, ...);

}  // namespace vek::net
