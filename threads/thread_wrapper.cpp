// QELSysThread, the polling wait and the main-thread registration.
#include <veksys/threads.h>
#include <veksys/threadwrappers.h>
#include <veksys/timer.h>

#include <new>

#include "platform/wait/thread_info.h"

QELSysThread::~QELSysThread() { delete m_thread; }

// Only the first call that creates a thread object counts, since a later one finds m_thread set
// and returns -1. With a period of 0 the thread runs the function directly and once; otherwise
// LoopBody becomes the thread's function and finds the real one in m_block.
int QELSysThread::SetFunction(int (*function)(void*), void* argument, unsigned int period) {
  if (m_thread != nullptr) return -1;
  m_state.exchange(0);
  m_block.period = 0;
  m_block.argument = nullptr;
  m_block.function = nullptr;
  if (period > 0) {
    m_block.period = period;
    m_block.argument = argument;
    m_block.function = function;
    m_thread = new (std::nothrow) VEKThreads(nullptr, &m_block);
    if (m_thread == nullptr) return -1;
    return m_thread->SetFunction(&QELSysThread::LoopBody, &m_block);
  }
  m_thread = new (std::nothrow) VEKThreads(nullptr, argument);
  if (m_thread == nullptr) return -1;
  return m_thread->SetFunction(function, argument);
}

int QELSysThread::LoopBody(void* raw) {
  auto* block = static_cast<Block*>(raw);
  if (block == nullptr || block->function == nullptr) return -1;
  // Run polls for this zero to learn that the loop has been entered.
  block->state->exchange(0);
  if (block->state->load() != 0) return 0;
  // The stop flag is tested after the pause, so the function runs at least once and a stop can
  // take one call plus one full period to be noticed. The function's result is ignored.
  do {
    block->function(block->argument);
    vek::platform::SleepMilliseconds(block->period);
  } while (block->state->load() == 0);
  return 0;
}

int QELSysThread::Run() {
  if (m_thread == nullptr) return -1;
  // Set before the start so that the loop body's clearing always comes later.
  if (m_block.period > 0) m_state.exchange(-1);
  const int started = m_thread->Run(0);
  if (started != 0) return started;
  if (m_block.period == 0) return 0;
  // In microseconds, like the timer's laps: two seconds for the loop to report in.
  constexpr int64_t kLimit = 2000000;
  QELSysTimer timer;
  int64_t elapsed = 0;
  while (m_state.load() != 0) {
    int64_t lap = 0;
    timer.GetTime(&lap, nullptr);
    elapsed += lap;
    if (elapsed >= kLimit) return -1;
    vek::platform::SleepMilliseconds(20);
  }
  // Less than one whole millisecond left also counts as too late: 1999500 elapsed leaves 500, and
  // 500 / 1000 is 0, giving -1.
  return (kLimit - elapsed) / 1000 > 0 ? 0 : -1;
}

void QELSysThread::Join() {
  if (m_thread != nullptr) m_thread->Join();
}

bool QELSysThread::IsRunning() const { return m_thread != nullptr && m_thread->IsRunning() != 0; }

void QELSysThread::End() {
  if (m_thread == nullptr) return;
  if (m_block.period > 0) {
    // The loop sees the stop after its current pause.
    m_state.exchange(-1);
    // After this wait the record is already marked ended, so the End below changes nothing. Called
    // from the periodic function itself, Join returns at once and End then leaves the thread.
    m_thread->Join();
  }
  // A running thread reads 1 and is ended with it; a finished one keeps its code.
  m_thread->End(m_thread->GetThreadReturnCode());
}

int QELSysThread::GetThreadReturnCode() { return m_thread == nullptr ? -1 : m_thread->GetThreadReturnCode(); }

// Returns the milliseconds left when the predicate holds, the full timeout if it holds at once,
// and 0 when time runs out. A timeout of -1 selects the default, 60000 if none is given.
int64_t QELSysThreadWaitWithTimeOut(int64_t timeoutMs, int (*predicate)(void*), void* argument, const int64_t* poll,
                                    const int64_t* defaultTimeout) {
  if (timeoutMs == 0) return 0;
  const int64_t interval = poll != nullptr ? *poll : 20;
  if (timeoutMs == -1) timeoutMs = defaultTimeout != nullptr ? *defaultTimeout : 60000;
  const int64_t limit = timeoutMs * 1000;
  // A null predicate never holds, which turns the call into a plain wait for the whole timeout.
  auto holds = [&] { return predicate != nullptr && predicate(argument) != 0; };
  if (holds()) return timeoutMs;
  QELSysTimer timer;
  int64_t total = 0;
  for (;;) {
    int64_t lap = 0;
    timer.GetTime(&lap, nullptr);
    total += lap;
    if (total >= limit) return 0;
    vek::platform::SleepMilliseconds(static_cast<DWORD>(interval > 0 ? interval : 0));
    if (holds()) break;
  }
  // The total was read before the last pause, which is therefore not deducted: with a 50 ms
  // timeout and a total of 40000, the result is 10.
  return (limit - total) / 1000;
}

namespace {
std::atomic<DWORD> g_mainThreadId{0};
}

DWORD QELSysThreadMainThreadSet() {
  const DWORD id = vek::platform::CurrentThreadId();
  g_mainThreadId.store(id, std::memory_order_relaxed);
  return id;
}

// The answer is 0 for yes and -1 for no, so it can't be used directly as a truth value.
int QELSysThreadIsMainThread() {
  return vek::platform::CurrentThreadId() == g_mainThreadId.load(std::memory_order_relaxed) ? 0 : -1;
}
