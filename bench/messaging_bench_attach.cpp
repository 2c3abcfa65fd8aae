// A socket selected for a window's notifications: one byte echoed by the window's thread per round
// trip, through the message layer's GetMessage and DispatchMessage, side by side with libuv's
// uv_poll on a loop thread doing the same.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "platform/wait/messages.h"

#ifdef VEKSYS_HAVE_LIBUV
#include <uv.h>
#endif

namespace {

using namespace vek::platform;

constexpr uint32_t kNote = WM_USER + 1;
constexpr uint32_t kStop = WM_USER + 2;

// If socketpair fails, both descriptors stay -1: RoundTrip then returns false at its send, and the
// closes fail harmlessly with EBADF.
struct Pair {
  int watched = -1;
  int peer = -1;
  Pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    watched = fds[0];
    peer = fds[1];
  }
  ~Pair() {
    ::close(watched);
    ::close(peer);
  }
  // One byte there and back.
  bool RoundTrip() const {
    char byte = 'x';
    // The recv blocks until the echo arrives, so one byte at most is in flight and each trip needs
    // its own wake-up of the loop thread.
    return ::send(peer, &byte, 1, MSG_NOSIGNAL) == 1 && ::recv(peer, &byte, 1, 0) == 1;
  }
};

// Reads what came until the socket would block, sending it back.
void Echo(int fd) {
  // The loop ends only when recv returns 0 or less, so fd must be non-blocking, or the second recv
  // would hang the loop thread. Pair does not ask for SOCK_NONBLOCK; on the libuv side
  // uv_poll_init sets it.
  char buffer[64];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) ::send(fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
}

void BM_SelectedSocketEcho(benchmark::State& state) {
  Pair pair;
  std::promise<WindowId> made;
  std::thread loop([&] {
    // Created on the loop thread, because a window's messages go to the thread that made it and
    // GetMessage below reads that thread's queue.
    const WindowId window = CreateMessageWindow();
    SetWindowHandler(
        window, kNote,
        [](WindowId, uint32_t, uintptr_t wParam, intptr_t lParam, void*) -> intptr_t {
          if (SelectEvent(lParam) == FD_READ) Echo(static_cast<int>(wParam));
          return 0;
        },
        nullptr);
    SetWindowHandler(
        window, kStop,
        [](WindowId, uint32_t, uintptr_t, intptr_t, void*) -> intptr_t {
          // The quit has to be posted from the loop thread, as it reaches the caller's own queue;
          // hence a kStop message instead of a direct call by the measuring thread.
          PostQuitMessage(0);
          return 0;
        },
        nullptr);
    // Published after both handlers are set, so no kNote or kStop can be sent to the window before
    // it can answer.
    made.set_value(window);
    Message m;
    while (GetMessage(&m, 0, 0, 0) > 0) DispatchMessage(&m);
  });
  const WindowId window = made.get_future().get();
  // After SkipWithError the timed loop runs no iteration, but control still reaches the stop
  // message and the join.
  if (!SelectSocketEvents(pair.watched, window, kNote, FD_READ | FD_CLOSE)) state.SkipWithError("select failed");
  for (auto _ : state) {
    if (!pair.RoundTrip()) {
      state.SkipWithError("echo failed");
      break;
    }
  }
  PostMessageTo(window, kStop, 0, 0);
  loop.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SelectedSocketEcho)->UseRealTime();

#ifdef VEKSYS_HAVE_LIBUV
void BM_LibuvPollEcho(benchmark::State& state) {
  Pair pair;
  uv_loop_t loop;
  uv_poll_t poll;
  uv_async_t stop;
  uv_loop_init(&loop);
  uv_poll_init(&loop, &poll, pair.watched);
  uv_poll_start(&poll, UV_READABLE, [](uv_poll_t* handle, int status, int events) {
    if (status == 0 && (events & UV_READABLE)) {
      uv_os_fd_t fd;
      uv_fileno(reinterpret_cast<uv_handle_t*>(handle), &fd);
      Echo(fd);
    }
  });
  // The async handle carries the poll handle, so one callback can close both; uv_run returns once
  // no handle is left open.
  stop.data = &poll;
  uv_async_init(&loop, &stop, [](uv_async_t* handle) {
    uv_close(static_cast<uv_handle_t*>(handle->data), nullptr);
    uv_close(reinterpret_cast<uv_handle_t*>(handle), nullptr);
  });
  // Started after all handles are set up: of the libuv calls here, only uv_async_send may be made
  // from another thread while the loop runs.
  std::thread runner([&] { uv_run(&loop, UV_RUN_DEFAULT); });
  for (auto _ : state) {
    if (!pair.RoundTrip()) {
      state.SkipWithError("echo failed");
      break;
    }
  }
  uv_async_send(&stop);
  runner.join();
  uv_loop_close(&loop);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibuvPollEcho)->UseRealTime();
#endif

}  // namespace
