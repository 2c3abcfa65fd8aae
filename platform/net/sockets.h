// BSD stream sockets for the library's TCP classes: address lookup, listeners, connections and
// bounded transfers. Descriptors are close-on-exec, sends never raise SIGPIPE, and every call
// that may block (poll, accept, connect, recv, send) is a deferred-cancellation point.
// Families are the interface's values (0, 2, 23), mapped to AF_* here; failures leave errno set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <veksys/export.h>
#include <veksys/socketaddress.h>

namespace vek::platform {

// AF_UNSPEC, AF_INET or AF_INET6 for 0, 2, 23 (anything else is AF_UNSPEC), and back (-1 for
// families the interface does not name).
int SocketFamilyToSystem(int family);
int SocketFamilyFromSystem(int systemFamily);

// getaddrinfo for stream sockets: 0 with the entries in the order returned (possibly none), or
// the lookup's own (negative) code, which AddressErrorText explains.
int ResolveStreamAddresses(const char* host, const char* service, int family, bool passive,
                           std::vector<VEKSocketAddress>* entries);
// The port of an IPv4 or IPv6 entry, network byte order; 0 for other families.
uint16_t AddressPort(const VEKSocketAddress& entry);
void SetAddressPort(VEKSocketAddress* entry, uint16_t networkPort);
// An IPv4 entry from an address and a port, both in network byte order.
VEKSocketAddress IPv4Address(uint32_t networkAddress, uint16_t networkPort);

// A close-on-exec stream socket of the family; -1 on failure.
int OpenStreamSocket(int family);
bool SetReuseAddress(int socket, bool on);
// IPv6 listeners accept IPv6 only, so an IPv4 listener can share their port.
bool SetIPv6Only(int socket);
bool SetNoDelay(int socket);
bool BindSocket(int socket, const VEKSocketAddress& entry);
bool ListenSocket(int socket, int backlog);
// The bound port (network byte order): 0 done, 1 getsockname failed, 2 getnameinfo failed.
int ReadBoundPort(int socket, uint16_t* networkPort);
// A close-on-exec accepted socket, -1 on failure.
int AcceptSocket(int socket);
bool ConnectSocket(int socket, const VEKSocketAddress& entry);
// connect bounded by timeoutMs (0 or less: no bound): 0 when connected, else the errno value
// (ETIMEDOUT when the bound passed). The socket's blocking mode is as before afterwards.
int ConnectSocketWithin(int socket, const VEKSocketAddress& entry, int timeoutMs);
// SO_RCVTIMEO and SO_SNDTIMEO in milliseconds (0: none); false on failure.
bool SetReceiveTimeout(int socket, unsigned int timeoutMs);
bool SetSendTimeout(int socket, unsigned int timeoutMs);
// Waits until the socket can take a send, at most timeoutMs (-1 no limit): 1 ready, 0 time-out,
// -1 failure (errno kept).
int PollWritable(int socket, int timeoutMs);
// A read flag of ours, beside the interface's: the receive takes what is there and never waits
// (-1 with EAGAIN when nothing is), whatever the descriptor's own mode.
constexpr int kReceiveNoWait = 0x40000000;
// One recv of at most length bytes: VEKSocketReadPeek, VEKSocketReadWaitAll and kReceiveNoWait map
// to MSG_PEEK, MSG_WAITALL and MSG_DONTWAIT. A wait-all look-ahead returns short only once the peer
// has ended its stream.
int ReceiveSome(int socket, void* buffer, int length, int flags);
// One send of at most length bytes, never raising SIGPIPE; VEKSocketWriteMore maps to MSG_MORE.
int SendSome(int socket, const void* buffer, int length, int flags);
// A piece of a gathered send or a scattered receive.
struct SocketPiece {
  void* data;
  size_t length;
};
constexpr int kMaxSocketPieces = 8;
// SendSome and ReceiveSome over count pieces (1 to kMaxSocketPieces) in one system call, as if
// they were one buffer (small pieces are copied through one for send or recv, larger ones go by
// sendmsg or recvmsg); -1 with EINVAL for any other count.
int SendPieces(int socket, const SocketPiece* pieces, int count, int flags);
int ReceivePieces(int socket, const SocketPiece* pieces, int count, int flags);
// Bytes waiting to be read (FIONREAD): 0, or -1 on failure.
int PendingBytes(int socket, unsigned int* count);
// Waits until one of the sockets (at most 64) is readable, at most timeoutMs (-1 no limit), setting ready[i];
// returns the number readable, 0 on time-out, -1 on failure (EINTR included, errno kept).
int PollReadable(const int* sockets, int count, int timeoutMs, bool* ready);
// As PollReadable, but a descriptor the system refuses (closed) is reported, not a failure: state[i]
// is kPollIdle, kPollReadable (a hang-up or error counts) or kPollInvalid. At most 64 descriptors.
enum PollState : unsigned char { kPollIdle = 0, kPollReadable = 1, kPollInvalid = 2 };
VEK_API int PollDescriptors(const int* descriptors, int count, int timeoutMs, PollState* state);
// A connected pair of close-on-exec local stream sockets; false on failure.
VEK_API bool OpenSocketPair(int pair[2]);
// O_NONBLOCK on or off; false for a descriptor that is not open.
VEK_API bool SetNonBlocking(int socket, bool on);
// True when the connected socket's peer has a loopback address (127/8, ::1, or 127/8 mapped into
// IPv6): a peer on this machine, whose owner can be asked.
VEK_API bool PeerIsLoopback(int socket);
// The same for the socket's own (bound) address.
VEK_API bool LocalIsLoopback(int socket);
// Ends our half of the connected stream (shutdown for writing) and waits, at most timeoutMs, for
// the peer to end its own, discarding what it sends meanwhile: the socket stays ours, and the
// peer can still tell whose it is, until the peer has read everything and closed.
VEK_API void FinishStream(int socket, int timeoutMs);
void CloseSocketHandle(int socket);
bool SetCloseOnExec(int socket);
// A close-on-exec duplicate, -1 on failure or for -1.
int DuplicateSocket(int socket);
// gethostname into buffer (size bytes, always terminated); false on failure.
bool LocalHostName(char* buffer, size_t size);
// The port of a named service (getservbyname), network byte order; false when unknown.
bool ServicePort(const char* service, const char* protocol, uint16_t* networkPort);
// The system's text for a lookup code (negative) or an errno value (positive), into buffer.
const char* SocketErrorMessage(int code, char* buffer, size_t size);

}  // namespace vek::platform
