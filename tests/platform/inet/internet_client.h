// A test client of the Internet layer: a status callback that records every notification and
// turns a call's pending result into its completion.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/inet/internet.h"
#include "platform/system/errors.h"

namespace vek::platform {

// Records every notification and lets the test wait for the next completion.
struct Recorder {
  struct Entry {
    HINTERNET handle;
    DWORD_PTR context;
    DWORD status;
    INTERNET_ASYNC_RESULT result;
  };
  std::mutex mutex;
  std::condition_variable condition;
  std::vector<Entry> entries;
  size_t completionsSeen = 0;

  static void Callback(HINTERNET handle, DWORD_PTR context, DWORD status, void* information, DWORD length) {
    auto* self = reinterpret_cast<Recorder*>(context);
    if (self == nullptr) return;
    Entry entry{handle, context, status, {0, 0}};
    if ((status == INTERNET_STATUS_REQUEST_COMPLETE || status == INTERNET_STATUS_HANDLE_CREATED) &&
        length == sizeof(INTERNET_ASYNC_RESULT))
      std::memcpy(&entry.result, information, sizeof entry.result);
    std::lock_guard lock(self->mutex);
    self->entries.push_back(entry);
    self->condition.notify_all();
  }

  size_t Completions() {
    size_t count = 0;
    for (auto& e : entries)
      if (e.status == INTERNET_STATUS_REQUEST_COMPLETE) ++count;
    return count;
  }

  // The result of a call: at once, or from its completion (waited for at most 30 s).
  std::pair<BOOL, DWORD> Finish(BOOL returned) {
    if (returned) return {TRUE, 0};
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) return {FALSE, error};
    std::unique_lock lock(mutex);
    if (!condition.wait_for(lock, std::chrono::seconds(30), [&] { return Completions() > completionsSeen; }))
      return {FALSE, 0xDEAD};
    size_t index = 0;
    for (auto& e : entries)
      if (e.status == INTERNET_STATUS_REQUEST_COMPLETE && index++ == completionsSeen) {
        ++completionsSeen;
        return {static_cast<BOOL>(e.result.dwResult), e.result.dwError};
      }
    return {FALSE, 0xDEAD};
  }

  // A whole GET of path on host:port in the session (request flags given): the body, or the
  // error number as text.
  std::string Get(HINTERNET session, const char* host, unsigned port, const char* path, DWORD flags = 0,
                  DWORD securityFlags = 0) {
    const DWORD_PTR context = reinterpret_cast<DWORD_PTR>(this);
    HINTERNET connection = InternetConnectA(session, host, static_cast<INTERNET_PORT>(port), nullptr, nullptr,
                                            INTERNET_SERVICE_HTTP, 0, context);
    HINTERNET request = HttpOpenRequestA(connection, "GET", path, nullptr, nullptr, nullptr, flags, context);
    if (securityFlags != 0)
      InternetSetOptionA(request, INTERNET_OPTION_SECURITY_FLAGS, &securityFlags, sizeof securityFlags);
    INTERNET_BUFFERSA buffers{};
    buffers.dwStructSize = sizeof buffers;
    auto result = Finish(HttpSendRequestExA(request, &buffers, nullptr, 0, context));
    if (result.first) result = Finish(HttpEndRequestW(request, nullptr, 0, context));
    std::string answer;
    if (!result.first) {
      answer = std::to_string(result.second);
    } else {
      char buffer[256];
      DWORD read = 0;
      while (Finish(InternetReadFile(request, buffer, sizeof buffer, &read)).first && read != 0)
        answer.append(buffer, read);
    }
    InternetCloseHandle(connection);
    return answer;
  }

  bool Saw(HINTERNET handle, DWORD status) {
    std::lock_guard lock(mutex);
    return SawLocked(handle, status);
  }

  // Status notifications are delivered apart from the calls: one that completed at once may
  // return before the driving thread delivered what came with it (waited for at most 30 s).
  bool Comes(HINTERNET handle, DWORD status) {
    std::unique_lock lock(mutex);
    return condition.wait_for(lock, std::chrono::seconds(30), [&] { return SawLocked(handle, status); });
  }

 private:
  bool SawLocked(HINTERNET handle, DWORD status) {
    for (auto& e : entries)
      if (e.handle == handle && e.status == status) return true;
    return false;
  }
};

}  // namespace vek::platform
