// The mark of the hidden window's socket-event notifications.
#pragma once

#include <cstdint>

namespace vek::messaging {

// The second parameter of a socket-event notification (VEKThrWinAttach): the event and error of
// the socket in the first parameter, with this bit set so that it is never taken for a function
// pointer (the notification shares its message with VEKThrWinMessenger::Send).
constexpr intptr_t kSocketEventTag = intptr_t{1} << 62;

}  // namespace vek::messaging
