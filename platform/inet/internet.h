// The Windows Internet calls of the default HTTP driver: sessions, connections and requests as
// opaque HINTERNET handles, run on one completion thread over libcurl's multi interface. A call
// that must wait for the network returns FALSE with the last error ERROR_IO_PENDING on an
// asynchronous session (INTERNET_FLAG_ASYNC) and later reports INTERNET_STATUS_REQUEST_COMPLETE to
// the handle's status callback; on other sessions it waits itself. Failures set the thread's last
// error to a Windows or Internet error number.
#pragma once

#include <cstdint>

#include <veksys/export.h>
#include <veksys/internetnumbers.h>

namespace vek::platform {

// The Windows BOOL values, kept to this namespace (a host's own TRUE macro would clash outside).
constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;

// A session. Access types: INTERNET_OPEN_TYPE_DIRECT (no proxy), _PROXY (proxy is the list, bypass
// the hosts that skip it), _PRECONFIG and _PRECONFIG_WITH_NO_AUTOPROXY (the environment's
// http_proxy, https_proxy and no_proxy). The agent is sent as User-Agent.
VEK_API HINTERNET InternetOpenA(const char* agent, DWORD accessType, const char* proxy, const char* bypass,
                                DWORD flags);
// Sets the handle's status callback (null removes it) and answers the one it had;
// INTERNET_INVALID_STATUS_CALLBACK for a handle that is not open. Handles made later under this
// one inherit it.
VEK_API INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET handle, INTERNET_STATUS_CALLBACK callback);
VEK_API INTERNET_STATUS_CALLBACK InternetSetStatusCallbackW(HINTERNET handle, INTERNET_STATUS_CALLBACK callback);
// A connection handle for an HTTP server (INTERNET_SERVICE_HTTP); INTERNET_INVALID_PORT_NUMBER
// takes the scheme's port when a request opens. No network traffic happens here.
VEK_API HINTERNET InternetConnectA(HINTERNET session, const char* server, INTERNET_PORT port, const char* user,
                                   const char* password, DWORD service, DWORD flags, DWORD_PTR context);
// A request handle; INTERNET_FLAG_SECURE makes it https, INTERNET_FLAG_NO_COOKIES keeps the cookie
// engine out. Redirects are never followed.
VEK_API HINTERNET HttpOpenRequestA(HINTERNET connection, const char* verb, const char* object, const char* version,
                                   const char* referrer, const char** acceptTypes, DWORD flags, DWORD_PTR context);
// Header lines "Name: value" separated by CR LF (length -1: up to the NUL), with the HTTP_ADDREQ_*
// modifiers. A line holding a bare CR or LF, or a name outside the token characters, fails with
// ERROR_HTTP_INVALID_HEADER and changes nothing.
VEK_API BOOL HttpAddRequestHeadersA(HINTERNET request, const char* headers, DWORD length, DWORD modifiers);
VEK_API BOOL HttpAddRequestHeadersW(HINTERNET request, const char16_t* headers, DWORD length, DWORD modifiers);
// Starts the request; its body (dwBufferTotal bytes, or framed by the caller when the request
// carries "Transfer-Encoding: chunked") follows through InternetWriteFile, then HttpEndRequestW
// waits for the answer's headers. Always completes later.
VEK_API BOOL HttpSendRequestExA(HINTERNET request, INTERNET_BUFFERSA* buffersIn, INTERNET_BUFFERSA* buffersOut,
                                DWORD flags, DWORD_PTR context);
// Sends the request with extra headers and a whole body, and waits for the answer's headers.
VEK_API BOOL HttpSendRequestW(HINTERNET request, const char16_t* headers, DWORD headersLength, void* optional,
                              DWORD optionalLength);
VEK_API BOOL InternetWriteFile(HINTERNET file, const void* buffer, DWORD length, DWORD* written);
VEK_API BOOL HttpEndRequestW(HINTERNET request, void* buffersOut, DWORD flags, DWORD_PTR context);
// A header of the final answer (or, with HTTP_QUERY_FLAG_REQUEST_HEADERS, of the request as sent).
// With a buffer too small (or none), ERROR_INSUFFICIENT_BUFFER and *length the bytes needed, the
// NUL included; on success *length is the length without the NUL (bytes for A, bytes for W).
// HTTP_QUERY_FLAG_NUMBER answers a DWORD. ERROR_HTTP_HEADER_NOT_FOUND for an absent header.
VEK_API BOOL HttpQueryInfoA(HINTERNET request, DWORD level, void* buffer, DWORD* length, DWORD* index);
VEK_API BOOL HttpQueryInfoW(HINTERNET request, DWORD level, void* buffer, DWORD* length, DWORD* index);
// Body bytes that can be read without waiting (0 at the end). When it completes later, the count
// is written through available before the completion is reported.
VEK_API BOOL InternetQueryDataAvailable(HINTERNET file, DWORD* available, DWORD flags, DWORD_PTR context);
// Reads body bytes; TRUE with *read 0 at the end. When it completes later, the buffer is filled
// and *read written before the completion is reported (both must stay valid until then).
VEK_API BOOL InternetReadFile(HINTERNET file, void* buffer, DWORD length, DWORD* read);
// TRUE when the rest of the answer's body is buffered in the layer and the transfer needs no more
// of the network, *buffered its bytes: reads of it complete at once. FALSE with the last error 0
// while some of it is still to come; ERROR_INTERNET_INCORRECT_HANDLE_STATE before the answer or
// while a call is pending.
VEK_API BOOL InternetBodyInHand(HINTERNET file, DWORD* buffered);
// Options of a handle, or of the process for a null handle where Windows has such options.
VEK_API BOOL InternetSetOptionA(HINTERNET handle, DWORD option, void* buffer, DWORD length);
VEK_API BOOL InternetQueryOptionA(HINTERNET handle, DWORD option, void* buffer, DWORD* length);
// Closes a handle and those made under it. An operation still pending completes first with
// ERROR_INTERNET_OPERATION_CANCELLED; once the call has returned, no callback comes for the handle.
VEK_API BOOL InternetCloseHandle(HINTERNET handle);
// A test switch for closes that complete later, as they may on Windows. With delayMs > 0, closing
// a handle of an asynchronous session answers FALSE with ERROR_IO_PENDING; delayMs later the
// handle closes and its callback gets INTERNET_STATUS_REQUEST_COMPLETE {TRUE, 0} with its context.
// With -1 such a close never completes (the handle stays open). 0, the default, closes at once.
VEK_API void SetInternetLateClose(int delayMs);
// For a caller about to wait for a completion of an asynchronous session: runs the asynchronous
// sessions' transfers and their callbacks on the calling thread until done(data) answers TRUE or
// timeoutMs pass; while another thread runs them, waits for done(data) or its turn. TRUE when
// done(data) answered TRUE. From a status callback it only asks done(data).
VEK_API BOOL InternetDriveUntil(BOOL (*done)(void*), void* data, DWORD timeoutMs);
// The URL splitter of the layer (flags are not used).
VEK_API BOOL InternetCrackUrlA(const char* url, DWORD length, DWORD flags, URL_COMPONENTSA* parts);
// Shows nothing: answers ERROR_CANCELLED, so certificate and password errors end the request.
VEK_API DWORD InternetErrorDlg(void* window, HINTERNET request, DWORD error, DWORD flags, void** data);
VEK_API DWORD InternetAttemptConnect(DWORD reserved);
// *flags is INTERNET_CONNECTION_LAN when an interface other than loopback is up with an address
// (else 0); TRUE when the machine also has a default route (IPv4 or IPv6).
VEK_API BOOL InternetGetConnectedState(DWORD* flags, DWORD reserved);

// The process's cookie jar, the one every request without INTERNET_FLAG_NO_COOKIES uses. A cookie
// is "name=value" with Set-Cookie attributes; its Domain must cover the URL's host; HttpOnly ones
// need INTERNET_COOKIE_HTTPONLY, Secure ones an https URL. The Ex form answers
// COOKIE_STATE_ACCEPT, or COOKIE_STATE_UNKNOWN with the last error set.
VEK_API BOOL InternetSetCookieA(const char* url, const char* name, const char* data);
VEK_API DWORD InternetSetCookieExA(const char* url, const char* name, const char* data, DWORD flags,
                                   DWORD_PTR reserved);
// The cookies for the URL as "n=v; n2=v2" (only the named one with a name). Without a buffer,
// TRUE with *size the bytes needed; a buffer too small gives ERROR_INSUFFICIENT_BUFFER; none
// gives ERROR_NO_MORE_ITEMS. INTERNET_OPTION_END_BROWSER_SESSION on a null handle drops the
// cookies without expiry.
VEK_API BOOL InternetGetCookieExA(const char* url, const char* name, char* data, DWORD* size, DWORD flags,
                                  void* reserved);

// The communication hub's port (0: none), handed over by the HTTP tools. A request whose server
// or proxy is on that port of a loopback address is sent only when the peer is of this user.
VEK_API void SetInternetHubPort(int port);

}  // namespace vek::platform
