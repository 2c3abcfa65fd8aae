// A test "main thread": a thread that makes the hidden-window messenger first and then runs the
// application frame's message loop for the rest of the test program, plus small event helpers.
#pragma once

#include <veksys/threads.h>
#include <veksys/thrwinmessenger.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/wait/messages.h"

namespace vek::test {

// A one-shot flag to wait for, with a bound so that a failing test ends.
class Flag {
 public:
  void Set() {
    std::lock_guard guard(m_lock);
    m_set = true;
    m_changed.notify_all();
  }
  bool WaitFor(int seconds = 20) {
    std::unique_lock guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::seconds(seconds), [&] { return m_set; });
  }
  bool IsSet() {
    std::lock_guard guard(m_lock);
    return m_set;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_set = false;
};

class MainLoop {
 public:
  // Starts the loop thread on first use; it lives until the program exits.
  static MainLoop& Get() {
    static MainLoop* loop = new MainLoop;
    return *loop;
  }
  DWORD ThreadId() const { return m_threadId; }
  VEKThrWinMessenger* Messenger() const { return m_messenger; }
  // Runs fn on the loop thread through the messenger and waits until it has run.
  bool Run(std::function<void()> fn) {
    struct Call {
      std::function<void()> fn;
      Flag done;
    } call{std::move(fn), {}};
    if (m_messenger->Send(&call, [](void* p) {
          auto* c = static_cast<Call*>(p);
          c->fn();
          c->done.Set();
        }) != 0)
      return false;
    return call.done.WaitFor();
  }

  // Keeps the loop thread busy until release is set; returns once it is held.
  bool Hold(Flag& release) {
    struct Gate {
      Flag blocked;
      Flag* release;
    };
    auto* gate = new Gate{{}, &release};
    if (m_messenger->Send(gate, [](void* p) {
          auto* g = static_cast<Gate*>(p);
          g->blocked.Set();
          g->release->WaitFor();
          delete g;
        }) != 0) {
      delete gate;
      return false;
    }
    return gate->blocked.WaitFor();
  }

 private:
  MainLoop() {
    Flag ready;
    std::thread([this, &ready] {
      m_messenger = VEKThrInit(nullptr);
      m_threadId = VEKThreads::GetCurrentThreadId();
      ready.Set();
      // The frame's loop.
      vek::platform::Message message;
      while (vek::platform::GetMessage(&message, 0, 0, 0) > 0) {
        vek::platform::TranslateMessage(&message);
        vek::platform::DispatchMessage(&message);
      }
    }).detach();
    ready.WaitFor();
  }
  VEKThrWinMessenger* m_messenger = nullptr;
  DWORD m_threadId = 0;
};

}  // namespace vek::test
