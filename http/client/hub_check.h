// The hub check: whatever is meant for the communication hub (requests proxied through it, its
// own paths) carries passwords, cookies and tickets, so it goes only to a hub of this user.
#pragma once

#include <string_view>

#include <veksys/export.h>
#include <veksys/wintypes.h>

class VEKSockets;

namespace vek::http {

// The hub's domain suffix, which marks a host for the hub (a setting of this library).
inline constexpr std::string_view kHubDomainSuffix = ".qel.internal";

// True when the connected socket's peer is this user's: on the loopback address, its socket owned
// by this process's effective user. False for every other peer and for an unconnected socket.
VEK_API bool HubPeerIsOwn(int socket);

// Connects socket (not yet connected) to port on host ("localhost" when null) and checks the
// peer before anything is sent: S_OK; E_ACCESSDENIED, the socket closed, when the peer is not
// this user's hub; HRESULT_FROM_WIN32(ERROR_INTERNET_CANNOT_CONNECT) when nothing answers.
VEK_API HRESULT ConnectToOwnHub(VEKSockets& socket, unsigned short port, const char* host = nullptr);

}  // namespace vek::http
