// Batches of jobs and the queue of batches that the threads of a pool take jobs from.
#include <veksys/dataqueue.h>

#include <new>

#include "threads/jobs_internal.h"

namespace {
std::atomic<int64_t> g_liveBatches{0};
// A spent batch keeps being decremented by the threads that still find it current; past this it
// is counted back so the count never wraps.
constexpr int kSpentFloor = -524288;
}  // namespace

QELSysJobBatch::QELSysJobBatch(QELSysJob** jobs, int count)
    : m_jobs(count > 0 ? new (std::nothrow) std::atomic<QELSysJob*>[count] : nullptr),
      m_count(count > 0 ? count : 0),
      m_remaining(m_count) {
  if (m_jobs != nullptr)
    for (int i = 0; i < count; ++i) m_jobs[i].store(jobs[i], std::memory_order_relaxed);
  g_liveBatches.fetch_add(1, std::memory_order_relaxed);
}

QELSysJobBatch::~QELSysJobBatch() {
  delete[] m_jobs;
  g_liveBatches.fetch_sub(1, std::memory_order_relaxed);
}

int64_t QELSysJobBatch::LiveCount() { return g_liveBatches.load(std::memory_order_relaxed); }

QELSysJobBatch::QELSysJobBatch() : m_jobs(nullptr), m_count(0), m_remaining(kSpentFloor) {}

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
  if (releaseUntaken && batch->m_jobs != nullptr)
    for (int i = 0; i < batch->m_count; ++i)
      if (QELSysJob* job = batch->m_jobs[i].exchange(nullptr)) job->ReleaseReferenceJob(nullptr);
  delete batch;
}

bool QELSysJobBatchQueue::AddBatch(QELSysJob** jobs, int count) {
  if (m_work == nullptr) return false;
  auto* batch = new (std::nothrow) QELSysJobBatch(jobs, count);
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

QELSysJob* QELSysJobBatchQueue::TakeJob() {
  if (m_work == nullptr) return nullptr;
  // One reference and the pointer in one step.
  QELSysJobBatch* batch = BatchOf(m_current.fetch_add(kReader, std::memory_order_acquire));
  if (QELSysJob* job = TakeFrom(batch)) return job;
  void* element = nullptr;
  if (m_work->PopLast(&element, -1) != 1 || element == nullptr) {
    LetGo(batch);
    return nullptr;
  }
  auto* next = static_cast<QELSysJobBatch*>(element);
  if (!Replace(batch, next)) {
    // Another thread replaced it first: the popped batch waits behind the others.
    LetGo(batch);
    m_work->PushFirst(next, -1);
    return nullptr;
  }
  // Other threads may have emptied it already.
  QELSysJob* job = TakeFrom(next);
  if (job == nullptr) LetGo(next);
  return job;
}

// Takes the next job of a batch the caller holds a reference to. A job comes with the caller's
// reference given back; taking the last one also takes the spent batch out of the slot. Null when
// the batch is spent (or its last entry was null): the caller still holds its reference then.
QELSysJob* QELSysJobBatchQueue::TakeFrom(QELSysJobBatch* batch) {
  for (;;) {
    const int i = batch->m_remaining.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (i < 0) {
      if (i < kSpentFloor) batch->m_remaining.fetch_add(1, std::memory_order_relaxed);
      return nullptr;
    }
    QELSysJob* job = batch->m_jobs[i].exchange(nullptr, std::memory_order_acq_rel);
    if (job == nullptr) {
      if (i == 0) return nullptr;
      continue;
    }
    // Spent with its last job: free it as soon as no reader holds it, not when the next one comes.
    if (i > 0 || !Replace(batch, NoBatch())) LetGo(batch);
    return job;
  }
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
        FreeBatch(batch, false);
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
  if (batch != NoBatch() && batch->m_internalRefs.fetch_sub(1, std::memory_order_acq_rel) == 1) FreeBatch(batch, false);
}
