// A minimal IPv4 TCP client: socket, name resolution, connect, send and close, for the
// library's own debug and console connections. Failures leave errno set for perror.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vek::platform {

// An IPv4 stream socket, close-on-exec; -1 on failure.
int OpenTcpSocketIPv4();
// The first IPv4 address of host (network byte order) in *address; false when it has none.
bool ResolveHostIPv4(const char* host, uint32_t* address);
// 127.0.0.1 in network byte order.
uint32_t LoopbackIPv4();
// Connects to address:port; a port outside 0..65535 fails with EINVAL.
bool ConnectIPv4(int socket, uint32_t address, int port);
// Sends every byte, looping over partial sends and retrying interrupted ones; never raises
// SIGPIPE. False on the first error.
bool SendAll(int socket, const void* data, size_t size);
void CloseSocket(int socket);

}  // namespace vek::platform
