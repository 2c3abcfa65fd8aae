// The hub check over the socket layer's loopback test and the kernel's socket owner.
#include "http/client/hub_check.h"

#include <veksys/internetnumbers.h>
#include <veksys/sockets.h>

#include "platform/net/peer_user.h"
#include "platform/net/sockets.h"

namespace vek::http {

bool HubPeerIsOwn(int socket) {
  // The client's side: a hub not yet accepted is vouched for by the listeners that may take it.
  return socket >= 0 && platform::PeerIsLoopback(socket) && platform::ServerIsSameUser(socket);
}

HRESULT ConnectToOwnHub(VEKSockets& socket, unsigned short port, const char* host) {
  if (socket.Connect(port, host != nullptr ? host : "localhost") != VEKSockOK)
    return HRESULT_FROM_WIN32(ERROR_INTERNET_CANNOT_CONNECT);
  if (HubPeerIsOwn(socket.GetHandler())) return S_OK;
  socket.Close();
  return E_ACCESSDENIED;
}

}  // namespace vek::http
