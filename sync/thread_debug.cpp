// The thread-debug trace sink: set-up from the environment, line formatting and the writers to
// standard output, standard error and the TCP debug console.
#include <veksys/thrdebug.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/system/environ.h"
#include "platform/text/format.h"
#include "platform/wait/handles.h"
#include "platform/net/tcp_client.h"
#include "platform/wait/thread_info.h"

int* VEKThrDebugSwitch = nullptr;
int* VEKSocketDebugSwitch = nullptr;

namespace {

namespace platform = vek::platform;

constexpr size_t kMessageSize = 1024;
constexpr size_t kLineSize = 1536;

enum SinkKind : int { kNoSink = 0, kStdoutSink = 1, kStderrSink = 2, kTcpSink = 3 };

// The TCP sink as the debug console knows it: {socket, -1, port, 0}.
struct Connection {
  int socket;
  int reserved;
  int port;
  int zero;
};

// Written once inside the set-up, then only under the trace mutex.
struct SinkState {
  std::atomic<bool> initialised{false};
  platform::Handle mutex = nullptr;
  int sink = kNoSink;
  int stream = kStderrSink;
  Connection* connection = nullptr;
};

SinkState& Sink() {
  static SinkState state;  // trivially destructible: lines may still come during exit
  return state;
}

std::once_flag g_initOnce;

// Points a sink at the value of VEKThrDebug or VEKSocketDebug; other values keep the fallback.
void ChooseSink(const char* value, const char* host, int fallback) {
  SinkState& s = Sink();
  if (std::strcmp(value, "STDERR") == 0) {
    s.sink = kStderrSink;
    s.stream = kStderrSink;
  } else if (std::strcmp(value, "STDOUT") == 0) {
    s.sink = kStdoutSink;
    s.stream = kStdoutSink;
  } else if (std::strncmp(value, "PORT:", 5) == 0) {
    int port = -1;  // an unreadable number fails the connection and falls back to stderr
    std::sscanf(value + 5, "%d", &port);
    s.sink = VEKThrDebugConnect(host, port) == 0 ? kTcpSink : kStderrSink;
  } else {
    s.sink = fallback;
  }
}

int* NewSwitch(bool on) { return new (std::nothrow) int(on ? -1 : 0); }

void Publish(int*& slot, int* value) {
  std::atomic_ref<int*>(slot).store(value, std::memory_order_release);
}

void EmitV(const char* format, va_list args) {
  SinkState& s = Sink();
  if (!s.initialised.load(std::memory_order_acquire)) return;
  platform::WaitForObject(s.mutex, platform::INFINITE);
  char message[kMessageSize];
  // A caller's format is in the Windows dialect ("%S" is UTF-16 text): glibc never sees it.
  if (platform::FormatV(message, sizeof message, format, args) < 0) message[0] = '\0';
  char line[kLineSize];
  std::snprintf(line, sizeof line, "| tid=%jx | %s",
                static_cast<uintmax_t>(platform::CurrentThreadId()), message);
  switch (s.sink) {
    case kStdoutSink:
    case kStderrSink:
      std::fprintf(s.stream == kStdoutSink ? stdout : stderr, "%s", line);
      break;
    case kTcpSink:
      // The console splits lines at their zero byte; a failed send drops only this line.
      platform::SendAll(s.connection->socket, line, std::strlen(line) + 1);
      break;
    default: break;
  }
  platform::ReleaseMutexObject(s.mutex);
}

}  // namespace

int VEKThrDebugInit() {
  // Once only, even when the first waiting points are built by several threads at a time.
  std::call_once(g_initOnce, [] {
    SinkState& s = Sink();
    s.mutex = platform::CreateMutexObject(false);
    s.stream = kStderrSink;
    std::string host, threadValue, socketValue;
    const bool hostDefined = platform::GetEnvironmentValue("VEKThrDebug_Host", &host);
    const bool threadDefined = platform::GetEnvironmentValue("VEKThrDebug", &threadValue);
    const bool socketDefined = platform::GetEnvironmentValue("VEKSocketDebug", &socketValue);
    const char* hostName = hostDefined ? host.c_str() : nullptr;
    if (threadDefined) {
      ChooseSink(threadValue.c_str(), hostName, kNoSink);
    } else if (socketDefined) {
      ChooseSink(socketValue.c_str(), hostName, kStderrSink);
    }
    Publish(VEKSocketDebugSwitch, NewSwitch(socketDefined));
    Publish(VEKThrDebugSwitch, NewSwitch(threadDefined));
    // Without its mutex the sink cannot serialise lines, so it stays closed.
    s.initialised.store(s.mutex != nullptr, std::memory_order_release);
  });
  return VEKThrDebugIsOn() ? 1 : 0;
}

void VEKThrDebugPrint(const char* format, ...) {
  if (!VEKThrDebugIsOn()) return;
  va_list args;
  va_start(args, format);
  EmitV(format, args);
  va_end(args);
}

void VEKThrDebugPrintAlways(const char* format, ...) {
  va_list args;
  va_start(args, format);
  EmitV(format, args);
  va_end(args);
}

void VEKThrDebugEmit(const char* format, ...) {
  va_list args;
  va_start(args, format);
  EmitV(format, args);
  va_end(args);
}

int VEKThrDebugConnect(const char* host, int port) {
  const int socket = platform::OpenTcpSocketIPv4();
  if (socket < 0) {
    std::perror("thread_cnx socket");
    return 1;
  }
  uint32_t address = platform::LoopbackIPv4();
  if (host != nullptr && !platform::ResolveHostIPv4(host, &address)) {
    std::perror("thread_cnx  gethostbyname");
    platform::CloseSocket(socket);
    return 1;
  }
  if (!platform::ConnectIPv4(socket, address, port)) {
    std::perror("thread_cnx connect");
    platform::CloseSocket(socket);
    return 1;
  }
  auto* connection = new (std::nothrow) Connection{socket, -1, port, 0};
  if (connection == nullptr) {
    std::perror("thread_cnx malloc");
    platform::CloseSocket(socket);
    return -1;
  }
  SinkState& s = Sink();
  // A later connection replaces the earlier one under the mutex, so no line is sent to a closed
  // socket; during the set-up no line can be on its way yet.
  const bool locked = s.initialised.load(std::memory_order_acquire) &&
                      platform::WaitForObject(s.mutex, platform::INFINITE) == platform::WAIT_OBJECT_0;
  Connection* previous = s.connection;
  s.connection = connection;
  s.sink = kTcpSink;
  if (locked) platform::ReleaseMutexObject(s.mutex);
  if (previous != nullptr) {
    platform::CloseSocket(previous->socket);
    delete previous;
  }
  return 0;
}
