// The process-wide pool of file clients that the server channel takes its client from.
#include <veksys/httpworkers.h>

#include <mutex>
#include <new>

#include <veksys/httpclient.h>

#include "http/client/user_agent.h"  // ReadRangedSetting

void* VEKHttpFileClientFactory::Create(VEKHttpPool*) { return new (std::nothrow) VEKHttpFileClient(nullptr, 1, 1); }

void VEKHttpFileClientFactory::Destroy(void* object) {
  // The pool hands objects over untyped; the cast back is needed so that delete runs the client's
  // destructor.
  auto* client = static_cast<VEKHttpFileClient*>(object);
  if (client == nullptr) return;
  client->Cancel();
  delete client;
}

namespace {

std::mutex g_clientPoolGuard;
VEKHttpPool** g_clientPool = nullptr;

int ClientPoolSize() {
  // A function-local static is read once, on first use; changing the setting later has no effect
  // in this process.
  static const int size = vek::http::ReadRangedSetting("QELSysHTTPCommunicationPoolSize", 1, 8, 4);
  return size;
}

}  // namespace

// Creates the pool on the first call, under the lock, so threads that call at once share one
// holder. Both levels can be null, which the get and put functions test for.
VEKHttpPool** QELSysHTTPCommunicationGetPool() {
  std::lock_guard<std::mutex> lock(g_clientPoolGuard);
  if (g_clientPool != nullptr) return g_clientPool;
  auto** holder = new (std::nothrow) VEKHttpPool*(nullptr);
  if (holder == nullptr) return nullptr;
  if (auto* factory = new (std::nothrow) VEKHttpFileClientFactory()) {
    *holder = new (std::nothrow) VEKHttpPool(factory, ClientPoolSize());
    // The factory is passed to the pool; it is deleted here only when no pool was made to take it.
    if (*holder == nullptr) delete factory;
  }
  g_clientPool = holder;
  return holder;
}

VEKHttpFileClient* QELSysHTTPCommunicationPoolGetClient(VEKHttpPool** holder) {
  if (holder == nullptr || *holder == nullptr) return nullptr;
  // Whatever is taken here should go back through QELSysHTTPCommunicationPoolPutClient with the
  // same holder.
  return static_cast<VEKHttpFileClient*>((*holder)->Get());
}

long QELSysHTTPCommunicationPoolPutClient(VEKHttpPool** holder, VEKHttpFileClient* client) {
  if (holder == nullptr || *holder == nullptr || client == nullptr) return 0;
  (*holder)->Put(client);
  return 0;
}
