// The inner objects behind VEKMutex and VEKResourceLock: one virtual interface per handle
// class, with a re-entrant and a slim kind of each.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <thread>

#include <veksys/locks.h>

#include "platform/wait/thread_info.h"

namespace vek::locks {

// An exclusive lock in one word: 0 free, 1 held, 2 held with waiters that Unlock must wake.
// Not re-entrant: a TryLock by the holder fails.
class SlimWord {
 public:
  void Lock() {
    // Until a second thread exists nobody can observe the word, so the bus lock is skipped,
    // as glibc's own mutexes do; thread creation later orders these plain accesses.
    if (vek::platform::ProcessIsSingleThreaded() && m_state.load(std::memory_order_relaxed) == 0) {
      m_state.store(1, std::memory_order_relaxed);
      return;
    }
    if (!TryLock()) LockContended();
  }
  bool TryLock() {
    uint32_t expected = 0;
    return m_state.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                           std::memory_order_relaxed);
  }
  void Unlock() {
    if (vek::platform::ProcessIsSingleThreaded()) {  // nobody can be waiting yet
      m_state.store(0, std::memory_order_relaxed);
      return;
    }
    if (m_state.exchange(0, std::memory_order_release) == 2) m_state.notify_one();
  }

 private:
  void LockContended() {
    // Once anyone waited the word stays 2 until it is free, so no wake-up is lost.
    while (m_state.exchange(2, std::memory_order_acquire) != 0)
      m_state.wait(2, std::memory_order_relaxed);
  }

  std::atomic<uint32_t> m_state{0};
};

}  // namespace vek::locks

class VEKLockImpl {
 public:
  virtual ~VEKLockImpl() = default;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  // true when the lock was taken.
  virtual bool TryLock() = 0;
};

// Re-entrant: the owner may lock again and must unlock as often. The owner is kept, as a
// critical section keeps it, so an Unlock by any other thread is ignored instead of releasing a
// lock that thread does not hold.
class VEKCriticalSectionLock final : public VEKLockImpl {
 public:
  void Lock() override {
    const auto self = std::this_thread::get_id();
    if (Reenter(self)) return;
    m_word.Lock();
    Own(self);
  }
  void Unlock() override {
    if (!OwnedBy(std::this_thread::get_id())) return;
    if (--m_recursion == 0) {
      m_owner.store(std::thread::id(), std::memory_order_relaxed);
      m_word.Unlock();
    }
  }
  bool TryLock() override {
    const auto self = std::this_thread::get_id();
    if (Reenter(self)) return true;
    if (!m_word.TryLock()) return false;
    Own(self);
    return true;
  }

 private:
  // Only the owner itself can find its own id here, so a relaxed load is enough.
  bool OwnedBy(std::thread::id self) const {
    return m_owner.load(std::memory_order_relaxed) == self;
  }
  bool Reenter(std::thread::id self) {
    if (!OwnedBy(self)) return false;
    ++m_recursion;
    return true;
  }
  void Own(std::thread::id self) {
    m_owner.store(self, std::memory_order_relaxed);
    m_recursion = 1;
  }

  vek::locks::SlimWord m_word;
  std::atomic<std::thread::id> m_owner{};
  uint32_t m_recursion = 0;  // touched by the owner only
};

class VEKSlimLock final : public VEKLockImpl {
 public:
  void Lock() override { m_word.Lock(); }
  void Unlock() override { m_word.Unlock(); }
  bool TryLock() override { return m_word.TryLock(); }

 private:
  vek::locks::SlimWord m_word;
};

class VEKRWLockImpl {
 public:
  virtual ~VEKRWLockImpl() = default;
  virtual void ReadLock() = 0;
  virtual void ReadUnlock() = 0;
  virtual void WriteLock() = 0;
  virtual void WriteUnlock() = 0;
};

namespace vek::locks {

// A reader/writer lock in one word: the reader count, a writer bit and a bit telling that
// threads sleep on the word. Neither mode is re-entrant. Once a thread waits, new readers wait
// too, so a stream of readers cannot starve a writer.
class SlimRWWord {
 public:
  void ReadLock() {
    uint32_t s = m_state.load(std::memory_order_relaxed);
    if ((s & (kWriter | kWaiters)) != 0 ||
        !m_state.compare_exchange_weak(s, s + 1, std::memory_order_acquire,
                                       std::memory_order_relaxed))
      ReadLockContended();
  }
  void ReadUnlock() {
    const uint32_t before = m_state.fetch_sub(1, std::memory_order_release);
    if (before == (kWaiters | 1)) WakeAll(kWaiters);  // the last reader, and someone waits
  }
  void WriteLock() {
    uint32_t expected = 0;
    if (!m_state.compare_exchange_weak(expected, kWriter, std::memory_order_acquire,
                                       std::memory_order_relaxed))
      WriteLockContended();
  }
  void WriteUnlock() {
    if (m_state.exchange(0, std::memory_order_release) & kWaiters) m_state.notify_all();
  }

 private:
  static constexpr uint32_t kWriter = 1u << 30;
  static constexpr uint32_t kWaiters = 1u << 31;
  static constexpr uint32_t kReaders = kWriter - 1;

  // Clears the waiter bit and wakes everyone, unless a new holder got in first: then its
  // release wakes them.
  void WakeAll(uint32_t expected) {
    if (m_state.compare_exchange_strong(expected, 0, std::memory_order_relaxed))
      m_state.notify_all();
  }
  // Marks the word as slept on and sleeps until it changes.
  void Sleep(uint32_t s) {
    if ((s & kWaiters) == 0 &&
        !m_state.compare_exchange_strong(s, s | kWaiters, std::memory_order_relaxed))
      return;  // it changed under us: look again
    m_state.wait(s | kWaiters, std::memory_order_relaxed);
  }
  void ReadLockContended() {
    for (;;) {
      uint32_t s = m_state.load(std::memory_order_relaxed);
      // Waiters but no holder: enter, and the unlock wakes them.
      const bool open = (s & kWriter) == 0 && ((s & kWaiters) == 0 || (s & kReaders) == 0);
      if (open) {
        if (m_state.compare_exchange_weak(s, s + 1, std::memory_order_acquire,
                                          std::memory_order_relaxed))
          return;
        continue;
      }
      Sleep(s);
    }
  }
  void WriteLockContended() {
    for (;;) {
      uint32_t s = m_state.load(std::memory_order_relaxed);
      if ((s & ~kWaiters) == 0) {
        // Keep the waiter bit: the sleepers are woken when this writer unlocks.
        if (m_state.compare_exchange_weak(s, s | kWriter, std::memory_order_acquire,
                                          std::memory_order_relaxed))
          return;
        continue;
      }
      Sleep(s);
    }
  }

  std::atomic<uint32_t> m_state{0};
};

}  // namespace vek::locks

class VEKSlimRWLock final : public VEKRWLockImpl {
 public:
  void ReadLock() override { m_word.ReadLock(); }
  void ReadUnlock() override { m_word.ReadUnlock(); }
  void WriteLock() override { m_word.WriteLock(); }
  void WriteUnlock() override { m_word.WriteUnlock(); }

 private:
  vek::locks::SlimRWWord m_word;
};

// Readers counted under a re-entrant mutex; the writer holds that mutex for its whole section,
// so it may take read locks itself while every other reader waits.
class VEKCountingRWLock final : public VEKRWLockImpl {
 public:
  VEKCountingRWLock();
  ~VEKCountingRWLock() override;
  void ReadLock() override;
  void ReadUnlock() override;
  void WriteLock() override;
  void WriteUnlock() override;

 private:
  VEKMutex m_mutex;
  VEKWaitingPoint m_readersGone;
  uint32_t m_readers = 0;
};

// The handle side shared by VEKMutex and VEKResourceLock: one inner pointer, inert when null.
namespace vek::locks {

// The slim kind when asked for and allocatable, else the default kind; null when neither is.
template <typename Inner, typename Slim, typename Default>
Inner* NewInnerLock(bool slim) {
  Inner* inner = nullptr;
  if (slim) inner = new (std::nothrow) Slim;
  if (inner == nullptr) inner = new (std::nothrow) Default;
  return inner;
}

template <auto Operation, typename Inner>
void ForwardToInner(Inner* inner) {
  if (inner != nullptr) (inner->*Operation)();
}

template <typename Inner>
void DeleteInner(Inner*& inner) {
  delete inner;
  inner = nullptr;
}

}  // namespace vek::locks
