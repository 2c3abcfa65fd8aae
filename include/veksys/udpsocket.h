// VEKUDPSocket: a blocking IPv4 datagram socket bound to a local address and port, that may join
// a multicast group and send to it or to any address. Datagrams sent are at most 1,024 bytes.
// The multicast time-to-live is the VEKUDPSockTTL variable (32 when absent or not a number),
// read at each join. System failures are printed on the standard error stream. One object per
// thread; a copy owns a duplicate of the socket.
#pragma once

#include <veksys/export.h>

// Result codes of VEKUDPSocket.
enum VEKUDPSocketCode : int {
  VEKUDPSockOK = 0,
  VEKUDPSockBadArgument = 4098,   // also a failed transfer or an unreadable address
  VEKUDPSockNoInterface = 8193,   // multicast interface unknown
  VEKUDPSockNoSocket = 8194,
  VEKUDPSockOptionFailed = 8195,
  VEKUDPSockBindFailed = 8196,
};

// An IPv4 socket address: family, port and address in network byte order, 8 bytes of padding.
struct VEKUDPSocketAddress {
  unsigned short family;
  unsigned short port;
  unsigned int address;
  unsigned char zero[8];
};

class VEK_API VEKUDPSocket {
 public:
  VEKUDPSocket();
  VEKUDPSocket(const VEKUDPSocket& other);
  VEKUDPSocket& operator=(const VEKUDPSocket& other);
  virtual ~VEKUDPSocket();

  // Binds to localAddress (dotted text; null: any) and port (host byte order) and, with a group,
  // allows broadcasting and joins it (sending then goes to the group on the local port). 0, 4098
  // (unreadable address), 8194, 8195, 8196; the join's own code when it left no socket. A socket
  // held before is closed first.
  int Initialize(const char* localAddress, unsigned short port, const char* group = nullptr);
  // Where Send goes; port 0 keeps the local port. 0, or 4098 for a null or unreadable address.
  int SetSendingAddress(const char* address, unsigned short port);
  // One datagram: 0, or 4098 for a null buffer, more than 1,024 bytes or a failed send.
  int Send(const char* buffer, unsigned int length);
  // One datagram into at most capacity bytes, its length into *received (0 first): 0, or 4098
  // for a null buffer, a failed receive or a datagram above the capacity (then discarded).
  int Receive(char* buffer, unsigned int capacity, unsigned int* received);
  // The last sender: its port (host byte order) into port and, when text is given (16 bytes),
  // its dotted address. Always 0.
  int GetLastReceivedAddress(char* text, int& port);
  // The socket, -1 when none.
  int GetFd();

 private:
  int SetBroadcast(const char* group);
  void CloseHandle();

  VEKUDPSocketAddress m_local;
  VEKUDPSocketAddress m_sending;
  VEKUDPSocketAddress m_lastReceived;
  int m_handle;
};
