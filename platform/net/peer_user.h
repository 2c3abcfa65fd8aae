// Who owns the other end of a local TCP connection: the peer's socket is found in the kernel's
// connection tables (/proc/net/tcp and tcp6) by its address pair, and its owner's uid read there.
// Local request servers use it to answer only peers of their own user.
#pragma once

#include <cstdint>
#include <vector>

#include <veksys/export.h>

namespace vek::platform {

// The uid owning the peer socket of the connected TCP socket, into *owner: true when found. A
// peer on another machine, in another network namespace, or already closed is not found. IPv4
// peers seen through IPv4-mapped IPv6 addresses are found either way.
VEK_API bool PeerSocketOwner(int socket, uint32_t* owner);

// The same answer from /proc/net/tcp and tcp6 alone, the fallback when the kernel offers no
// sock_diag lookup (exported for the tests).
VEK_API bool PeerSocketOwnerFromTextTables(int socket, uint32_t* owner);

// True only when the peer socket was found and belongs to this process's effective user.
VEK_API bool PeerIsSameUser(int socket);

// The local ports (ascending, each once) on which pid holds a listening TCP socket: sockets of
// the kernel's tables whose inode is among pid's descriptors. Empty unless pid is a process of
// this process's effective user whose descriptors can be read.
VEK_API std::vector<uint16_t> ListeningPortsOfProcess(int pid);
// True when port is among ListeningPortsOfProcess(pid).
VEK_API bool ProcessListensOnPort(int pid, int port);

}  // namespace vek::platform
