// Who owns the other end of a local TCP connection: the peer's socket is found in the kernel's
// connection tables (sock_diag, else /proc/net/tcp and tcp6) by its address pair, and its owner's
// uid read there. Local servers use it to answer only peers of their own user, and their clients
// to talk only to a server of their own user.
#pragma once

#include <cstdint>
#include <vector>

#include <veksys/export.h>

namespace vek::platform {

// What the kernel's tables know of the peer socket of a connected TCP socket.
enum class PeerSocketState {
  kNotFound,  // no entry: a peer on another machine or in another network namespace
  kStale,     // an entry no process holds in a connection (time-wait, orphaned, not accepted yet)
  kLive,      // a connection (established, or half-closed) whose socket a process holds: its owner is known
};
// The state of the peer's entry; *owner (may be null) gets its uid when live. IPv4 peers seen
// through IPv4-mapped IPv6 addresses are found either way.
VEK_API PeerSocketState FindPeerSocket(int socket, uint32_t* owner);

// The uid owning the peer socket of the connected TCP socket, into *owner: true only when live.
VEK_API bool PeerSocketOwner(int socket, uint32_t* owner);

// The same answer from /proc/net/tcp and tcp6 alone, the fallback when the kernel offers no
// sock_diag lookup (exported for the tests).
VEK_API bool PeerSocketOwnerFromTextTables(int socket, uint32_t* owner);

// True only when the peer socket was found live and belongs to this process's effective user.
VEK_API bool PeerIsSameUser(int socket);

// The client's side of the check, before it sends a byte: true when the server end of the
// connected socket is this process's effective user's. Once accepted it answers for itself;
// before that, every listener that may have taken the connection (its address or a wildcard
// one, on its port) must be ours.
VEK_API bool ServerIsSameUser(int socket);

// For a server that also serves other machines (and its clients): a peer found on this machine
// must pass PeerIsSameUser (ServerIsSameUser); one on a loop-back address is always of this
// machine; one the kernel has no entry for is of another machine and passes.
VEK_API bool PeerIsSameUserOrRemote(int socket);
VEK_API bool ServerIsSameUserOrRemote(int socket);

// The local ports (ascending, each once) on which pid holds a listening TCP socket: sockets of
// the kernel's tables whose inode is among pid's descriptors. Empty unless pid is a process of
// this process's effective user whose descriptors can be read.
VEK_API std::vector<uint16_t> ListeningPortsOfProcess(int pid);
// True when port is among ListeningPortsOfProcess(pid).
VEK_API bool ProcessListensOnPort(int pid, int port);

// Ports held as meant for this user's own server alone, for as long as a caller holds them (holds
// are counted): the HTTP layers check every loopback connection to such a port on its connected
// socket, as they check the communication hub's, and refuse it before a byte is sent unless the
// server end is this user's.
VEK_API void HoldOwnServerPort(int port);
VEK_API void ReleaseOwnServerPort(int port);
VEK_API bool OwnServerPortHeld(int port);
// True while any port is held (the layers then use a fresh connection for each request).
VEK_API bool AnyOwnServerPortHeld();

}  // namespace vek::platform
