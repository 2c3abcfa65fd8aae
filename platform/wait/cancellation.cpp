// platform/wait: handles and multi-object waits, thread identity and slots, cancellation, messages.
// Calls pthreads, futexes, eventfd and epoll; of platform/ only platform/system and platform/net.
// The per-thread switches that decide whether a cancellation window opens.
#include "platform/wait/cancellation.h"

#include <pthread.h>

namespace vek::platform {

namespace {
thread_local bool t_cancellableBody = false;
thread_local int t_barriers = 0;
}  // namespace

CancellationWindow::CancellationWindow() : previous_(-1) {
  if (t_cancellableBody && t_barriers == 0) ::pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &previous_);
}

CancellationWindow::~CancellationWindow() {
  if (previous_ != -1) ::pthread_setcancelstate(previous_, nullptr);
}

CancellableBody::CancellableBody() : previous_(t_cancellableBody) { t_cancellableBody = true; }

CancellableBody::~CancellableBody() { t_cancellableBody = previous_; }

CancellationBarrier::CancellationBarrier() { ++t_barriers; }

CancellationBarrier::~CancellationBarrier() { --t_barriers; }

}  // namespace vek::platform
