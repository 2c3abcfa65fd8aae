// The callback-off flag that HTTPOnExit sets, for the Internet layer's status callback.
#pragma once

#include <veksys/export.h>

namespace vek::http {

// True once HTTPOnExit ran: the status callback then ignores every notification. Thread-safe.
VEK_API bool CallbacksAreOff();

}  // namespace vek::http
