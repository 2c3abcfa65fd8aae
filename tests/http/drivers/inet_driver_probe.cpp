// The Internet driver's caches and context in a process of their own, for their trace lines and
// for the callback-off flag, which stays set once set:
//   inet_driver_probe trace     cache calls, a context's life and its notifications
//   inet_driver_probe on-exit   notifications after HTTPOnExit
//   inet_driver_probe traced-later  contexts before, while and after their channels print
#include <cstdio>
#include <string>

#include <veksys/httptools.h>
#include <veksys/trace.h>

#include "http/drivers/async_internet_info.h"
#include "http/drivers/http_request.h"
#include "http/drivers/inet_caches.h"
#include "platform/inet/internet.h"

namespace {

const HINTERNET kHandle = reinterpret_cast<HINTERNET>(0x4321);

void Feed(AsyncInternetInfo* info) {
  const DWORD_PTR context = reinterpret_cast<DWORD_PTR>(info);
  INTERNET_ASYNC_RESULT record{1, 0};
  info->state.store(kInternetStateSending);
  inetCallBackFn(kHandle, context, INTERNET_STATUS_HANDLE_CREATED, &record, sizeof record);
  inetCallBackFn(kHandle, context, INTERNET_STATUS_REQUEST_COMPLETE, &record, sizeof record);
  inetCallBackFn(kHandle, context, INTERNET_STATUS_CONNECTION_CLOSED, nullptr, 0);
  DWORD size = 77;
  inetCallBackFn(kHandle, context, INTERNET_STATUS_RESPONSE_RECEIVED, &size, sizeof size);
  inetCallBackFn(kHandle, context, INTERNET_STATUS_RESPONSE_RECEIVED, &size, 2);
  inetCallBackFn(kHandle, context, INTERNET_STATUS_REDIRECT, nullptr, 0);
  inetCallBackFn(kHandle, context, INTERNET_STATUS_COOKIE_HISTORY, nullptr, 0);
  inetCallBackFn(kHandle, context, 4242, nullptr, 0);
}

int Trace() {
  HINTERNET session = reinterpret_cast<HINTERNET>(0x5100), connection = reinterpret_cast<HINTERNET>(0xC100);
  QELSysSetConnection("h.example", 80, session, connection, 21);
  QELSysSetConnection("h.example", 80, session, connection, 22);
  QELSysGetConnection("H.example", 80, session, 23);
  QELSysGetConnection(nullptr, 80, session, 24);
  QELSysGetSession("agent", 25, 1);

  auto* info = new AsyncInternetInfo(9);
  info->closeMode = kInternetCloseAsync;
  auto* request = new VEKHttpRequest();
  info->SetRequest(request);
  Feed(info);
  std::printf("closed:%d bytes:%llu\n", request->IsConnectionClosed() ? 1 : 0,
              static_cast<unsigned long long>(info->receivedBytes.load()));
  // A request handle that meanwhile became a connection handle stays open.
  QELSysTrace* none = nullptr;
  QELSysSetHdlSessionConnection(connection, &none, 9);
  info->requestHandle = connection;
  info->Release();
  request->Release();
  return 0;
}

void FeedNewContext(unsigned int number) {
  auto* info = new AsyncInternetInfo(number);
  auto* request = new VEKHttpRequest();
  info->SetRequest(request);
  Feed(info);
  info->Release();
  request->Release();
}

// Tracing switched on and off while the process runs: each context and notification follows
// the configuration of its own moment.
int TracedLater() {
  FeedNewContext(31);
  if (QELSysTraceManagerAddStreamTrace("STDERR", "HTTP", 0, 0) != 0) return 3;
  FeedNewContext(32);
  if (QELSysTraceManagerAddStreamTrace("STDERR", "InternetInfo", 0, 0) != 0) return 3;
  FeedNewContext(33);
  if (QELSysTraceManagerAddOptionToTrace("STDERR", 11, 0) != 0) return 3;
  FeedNewContext(34);
  if (QELSysTraceManagerAddOptionToTrace("STDERR", 11, 1) != 0) return 3;
  FeedNewContext(35);
  return 0;
}

int OnExit() {
  std::printf("on-exit:%d\n", HTTPOnExit(0));
  auto* info = new AsyncInternetInfo(3);
  auto* request = new VEKHttpRequest();
  info->SetRequest(request);
  info->lastError.store(E_UNEXPECTED);
  Feed(info);
  INTERNET_ASYNC_RESULT failed{0, 12002};
  inetCallBackFn(kHandle, reinterpret_cast<DWORD_PTR>(info), INTERNET_STATUS_REQUEST_COMPLETE, &failed,
                 sizeof failed);
  std::printf("error:%X handle:%p closed:%d bytes:%llu created:%d complete:%d flag:%d\n",
              static_cast<unsigned>(info->lastError.load()), info->requestHandle,
              request->IsConnectionClosed() ? 1 : 0, static_cast<unsigned long long>(info->receivedBytes.load()),
              WaitForSingleEvent(info->handleCreatedEvent, 0) == 0 ? 1 : 0,
              WaitForSingleEvent(info->requestCompleteEvent, 0) == 0 ? 1 : 0, info->requestComplete.load() ? 1 : 0);
  info->Release();
  request->Release();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "trace") return Trace();
  if (mode == "on-exit") return OnExit();
  if (mode == "traced-later") return TracedLater();
  return 2;
}
