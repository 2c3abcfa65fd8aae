// BSD IPv4 datagram sockets for the UDP class: creation, the options it sets, multicast
// membership and single-datagram transfers. Descriptors are close-on-exec; sends never raise
// SIGPIPE; a receive is a deferred-cancellation point. Addresses and ports are in network byte
// order; failures answer false or -1 with errno set (for perror).
#pragma once

#include <cstdint>

namespace vek::platform {

// inet_addr: false for text that reads as INADDR_NONE (also "255.255.255.255").
bool ParseIPv4Text(const char* text, uint32_t* networkAddress);
// Dotted text of the address into text (at least 16 bytes).
void FormatIPv4Text(uint32_t networkAddress, char* text);

int OpenDatagramSocketIPv4();
bool SetBroadcastAllowed(int socket);
bool SetSendBufferSize(int socket, int bytes);
bool SetReceiveBufferSize(int socket, int bytes);
bool BindIPv4(int socket, uint32_t networkAddress, uint16_t networkPort);
// setsockopt's own result (0 or -1).
int SetMulticastTimeToLive(int socket, int ttl);
bool GetMulticastInterface(int socket, uint32_t* networkAddress);
bool JoinMulticastGroup(int socket, uint32_t group, uint32_t networkInterface);
// One datagram to address:port: the bytes sent, or -1.
int SendDatagram(int socket, const void* buffer, unsigned int length, uint32_t networkAddress, uint16_t networkPort);
// One datagram into at most capacity bytes: the datagram's whole length (above capacity when it
// did not fit; the rest is discarded), or -1. The sender goes to *networkAddress and *networkPort.
int ReceiveDatagram(int socket, void* buffer, unsigned int capacity, uint32_t* networkAddress, uint16_t* networkPort);

}  // namespace vek::platform
