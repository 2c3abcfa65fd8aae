// Batches of jobs and the queue of batches that the threads of a pool take jobs from.
#include <veksys/dataqueue.h>

#include <algorithm>
#include <new>

#include "threads/jobs_internal.h"

namespace {
std::atomic<int64_t> g_liveBatches{0};
// A spent batch keeps being decremented by the threads that still find it current; past this it
// is counted back so the count never wraps.
constexpr int kSpentFloor = -524288;
}  // namespace

QELSysJobBatch::QELSysJobBatch(QELSysJob** jobs, int count, QELSysJobSchedulerImpl* scheduler)
    : m_jobs(count > 0 ? new (std::nothrow) QELSysJob*[count] : nullptr),
      m_count(count > 0 ? count : 0),
      m_remaining(m_count),
      m_unended(m_count),
      m_scheduler(scheduler),
      // Without scheduler no job end is counted here.
      m_done(scheduler != nullptr && m_count > 0 ? 0 : kJobsDone) {
  if (m_jobs != nullptr) std::copy(jobs, jobs + count, m_jobs);
  g_liveBatches.fetch_add(1, std::memory_order_relaxed);
}

QELSysJobBatch::QELSysJobBatch()
    : m_jobs(nullptr), m_count(0), m_remaining(kSpentFloor), m_unended(0), m_scheduler(nullptr), m_done(kJobsDone) {}

QELSysJobBatch::~QELSysJobBatch() {
  delete[] m_jobs;
  g_liveBatches.fetch_sub(1, std::memory_order_relaxed);
}

int64_t QELSysJobBatch::LiveCount() { return g_liveBatches.load(std::memory_order_relaxed); }

QELSysJobBatch* QELSysJobBatchQueue::NoBatch() {
  // Never destroyed: the threads of the shared pool poll it until the process ends.
  static QELSysJobBatch* const none = new QELSysJobBatch();
  return none;
}

QELSysJobBatchQueue::QELSysJobBatchQueue()
    : m_work(QELSysTSDataQueue::CreateEmptyQueue(false, 0)), m_current(Word(NoBatch(), 0)) {}

QELSysJobBatchQueue::~QELSysJobBatchQueue() {
  QELSysJobBatch* current = BatchOf(m_current.exchange(Word(NoBatch(), 0)));
  if (current != NoBatch()) FreeBatch(current, true);
  if (m_work == nullptr) return;
  void* element = nullptr;
  while (m_work->PopLast(&element, -1) == 1 && element != nullptr) FreeBatch(static_cast<QELSysJobBatch*>(element), true);
  delete m_work;
}

void QELSysJobBatchQueue::FreeBatch(QELSysJobBatch* batch, bool releaseUntaken) {
  if (batch == NoBatch()) return;
  if (releaseUntaken) {
    // Indexes below the remaining count were never handed out.
    const int untaken = std::min(batch->m_remaining.load(), batch->m_count);
    for (int i = 0; i < untaken; ++i)
      if (batch->m_jobs[i] != nullptr) batch->m_jobs[i]->ReleaseReferenceJob(nullptr);
  }
  delete batch;
}

void QELSysJobBatchQueue::Finished(QELSysJobBatch* batch, uint8_t part) {
  if (batch == NoBatch()) return;
  // The second of the two parts frees it.
  if (batch->m_done.fetch_or(part, std::memory_order_acq_rel) != 0) FreeBatch(batch, false);
}

bool QELSysJobBatchQueue::AddBatch(QELSysJob** jobs, int count, QELSysJobSchedulerImpl* scheduler) {
  if (m_work == nullptr) return false;
  auto* batch = new (std::nothrow) QELSysJobBatch(jobs, count, scheduler);
  if (batch == nullptr) return false;
  if (!batch->IsValid()) {
    delete batch;
    return false;
  }
  for (int i = 0; i < count; ++i)
    if (jobs[i] != nullptr) jobs[i]->AddReferenceJob(nullptr);
  if (m_work->PushFirst(batch, -1) != 1) {
    FreeBatch(batch, true);
    return false;
  }
  return true;
}

QELSysJobBatch* QELSysJobBatchQueue::Acquire() {
  // One reference and the pointer in one step.
  return BatchOf(m_current.fetch_add(kReader, std::memory_order_acquire));
}

QELSysJob* QELSysJobBatchQueue::TakeJob(Taker& taker, QELSysJobBatch** from) {
  *from = nullptr;
  if (m_work == nullptr) return nullptr;
  if (taker.chunk != nullptr) {
    // The chunk's batch lives until its jobs have ended, these included.
    QELSysJobBatch* batch = taker.chunk;
    QELSysJob* job = batch->m_jobs[taker.next];
    if (--taker.next < taker.low) taker.chunk = nullptr;
    *from = batch;
    return job;
  }
  QELSysJobBatch*& held = taker.held;
  // Nothing to take: find that out by reads alone, so spinning threads keep the shared lines
  // shared instead of bouncing them with writes.
  if (held != nullptr && held->m_remaining.load(std::memory_order_relaxed) <= 0 &&
      BatchOf(m_current.load(std::memory_order_acquire)) == held && m_work->GetCurrentLength() == 0)
    return nullptr;
  if (held != nullptr) {
    if (QELSysJob* job = TakeFrom(taker, from)) return job;
    // Spent: the slot may hold a newer batch by now.
    LetGo(held);
    held = nullptr;
  }
  held = Acquire();
  if (QELSysJob* job = TakeFrom(taker, from)) return job;
  void* element = nullptr;
  if (m_work->PopLast(&element, -1) != 1 || element == nullptr) return nullptr;  // held stays
  auto* next = static_cast<QELSysJobBatch*>(element);
  if (!Replace(held, next)) {
    // Another thread replaced it first: the popped batch waits behind the others.
    LetGo(held);
    held = nullptr;
    m_work->PushFirst(next, -1);
    return nullptr;
  }
  held = next;
  return TakeFrom(taker, from);  // other threads may have emptied it already
}

QELSysJob* QELSysJobBatchQueue::TakeFrom(Taker& taker, QELSysJobBatch** from) {
  QELSysJobBatch* batch = taker.held;
  for (;;) {
    const int remaining = batch->m_remaining.load(std::memory_order_relaxed);
    if (remaining <= 0) return nullptr;
    // A scheduled batch keeps its array until its jobs have ended, so a thread may claim a run of
    // them in one step: fewer writes to the shared count, and single jobs again near the end.
    constexpr int kMaxChunk = 16;
    const int claim = batch->m_scheduler != nullptr ? std::clamp(remaining / 64, 1, kMaxChunk) : 1;
    const int top = batch->m_remaining.fetch_sub(claim, std::memory_order_acq_rel) - 1;
    if (top < 0) {
      if (top < kSpentFloor) batch->m_remaining.fetch_add(claim, std::memory_order_relaxed);
      return nullptr;
    }
    const int low = std::max(top - claim + 1, 0);
    QELSysJob* job = batch->m_jobs[top];
    if (job == nullptr && top > 0) continue;  // only unscheduled batches hold null entries
    // A batch with a scheduler lives until its jobs have ended; one without may go below.
    if (job != nullptr && batch->m_scheduler != nullptr) {
      *from = batch;
      if (top > low) {
        taker.chunk = batch;
        taker.next = top - 1;
        taker.low = low;
      }
    }
    if (low == 0) {
      // Spent with its last job: out of the slot at once, so it is freed when that job ends.
      if (!Replace(batch, NoBatch())) LetGo(batch);
      taker.held = nullptr;
    }
    return job;
  }
}

void QELSysJobBatchQueue::JobEnded(Taker& taker, QELSysJobBatch* batch) {
  // The ends of a chunk are counted once, after its last job.
  ++taker.ended;
  if (taker.chunk == batch) return;
  const int ended = taker.ended;
  taker.ended = 0;
  if (batch->m_unended.fetch_sub(ended, std::memory_order_acq_rel) != ended) return;
  batch->m_scheduler->JobsEnded(batch->m_count);
  Finished(batch, QELSysJobBatch::kJobsDone);
}

void QELSysJobBatchQueue::LetGoHeld(Taker& taker) {
  if (taker.held != nullptr) LetGo(taker.held);
  taker.held = nullptr;
}

bool QELSysJobBatchQueue::Replace(QELSysJobBatch* batch, QELSysJobBatch* next) {
  // A batch comes with two references, the slot's and the caller's; NoBatch with none.
  const uint64_t installed = next == NoBatch() ? Word(next, 0) : Word(next, 2);
  uint64_t word = m_current.load(std::memory_order_acquire);
  while (BatchOf(word) == batch) {
    if (m_current.compare_exchange_weak(word, installed, std::memory_order_acq_rel, std::memory_order_acquire)) {
      // The readers counted in the slot, less the slot's own reference and the caller's, become
      // references that each of them gives back through LetGo.
      const int carried = static_cast<int>(word >> 48) - 2;
      if (batch != NoBatch() && batch->m_internalRefs.fetch_add(carried, std::memory_order_acq_rel) + carried == 0)
        Finished(batch, QELSysJobBatch::kReadersDone);
      return true;
    }
  }
  return false;
}

void QELSysJobBatchQueue::LetGo(QELSysJobBatch* batch) {
  uint64_t word = m_current.load(std::memory_order_acquire);
  while (BatchOf(word) == batch) {
    if (m_current.compare_exchange_weak(word, word - kReader, std::memory_order_acq_rel, std::memory_order_acquire))
      return;
  }
  // Replaced since this reader took it: its reference moved into the batch.
  if (batch != NoBatch() && batch->m_internalRefs.fetch_sub(1, std::memory_order_acq_rel) == 1)
    Finished(batch, QELSysJobBatch::kReadersDone);
}
