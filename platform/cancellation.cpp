/*
 * Enables thread cancellation for a scope, then puts back the state it saved, so windows can nest.
 */
#include "platform/cancellation.h"

#include <pthread.h>

namespace vek::platform {

CancellationWindow::CancellationWindow() : previous_(PTHREAD_CANCEL_ENABLE) {
  ::pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &previous_);
}

CancellationWindow::~CancellationWindow() { ::pthread_setcancelstate(previous_, nullptr); }

}  // namespace vek::platform
