// WebSocket upgrades of the Internet layer: a request with INTERNET_OPTION_UPGRADE_TO_WEB_SOCKET
// set sends its upgrade through HttpSendRequestW (on the caller's thread; through a proxy, inside
// a CONNECT tunnel) and keeps the answer for HttpQueryInfo; its connection then moves to a handle
// of its own that carries raw bytes. Failures set the thread's last error.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <veksys/export.h>
#include <veksys/internetnumbers.h>

namespace vek::platform {

// A fresh Sec-WebSocket-Key: 16 bytes of the kernel's random source in Base64 (24 characters).
// false when no random bytes could be had.
VEK_API bool NewWebSocketKey(std::string* key);

// The Sec-WebSocket-Key the upgrade request sent; FALSE (ERROR_INTERNET_INCORRECT_HANDLE_STATE)
// before the upgrade was sent.
VEK_API BOOL InternetUpgradeKey(HINTERNET request, std::string* key);

// Moves the upgraded connection of a request whose upgrade was answered to a new handle with
// context as its context (the request keeps its answer); the handle inherits the request's
// callback and time-outs and closes with InternetCloseHandle. Null with
// ERROR_INTERNET_INCORRECT_HANDLE_STATE when there is none (no upgrade, not sent, already taken).
VEK_API HINTERNET InternetTakeUpgradedConnection(HINTERNET request, DWORD_PTR context);

// Sends all length bytes within the handle's send time-out: TRUE, or FALSE with
// ERROR_INTERNET_TIMEOUT, ERROR_INTERNET_CONNECTION_RESET or ERROR_INTERNET_OPERATION_CANCELLED
// (closed meanwhile). Thread-safe; one sender at a time.
VEK_API BOOL InternetUpgradedSend(HINTERNET connection, const void* data, size_t length);

// Receives at least one and at most length bytes within the handle's receive time-out; *received
// 0 at the connection's end. FALSE with the errors of the send. Thread-safe; one receiver at a time.
VEK_API BOOL InternetUpgradedReceive(HINTERNET connection, void* buffer, size_t length, size_t* received);

// State of a caller kept with the handle and dropped with it; null when none is set or the handle
// is not an upgraded connection.
VEK_API BOOL InternetUpgradedAttach(HINTERNET connection, std::shared_ptr<void> state);
VEK_API std::shared_ptr<void> InternetUpgradedAttachment(HINTERNET connection);

}  // namespace vek::platform
