// QELSysJob: reference counting, completion event and the report of its end to its scheduler.
#include <veksys/jobs.h>
#include <veksys/locks.h>

#include "threads/jobs_internal.h"

namespace {
constexpr unsigned char kWithEvent = 1;
constexpr unsigned char kReleasable = 2;
}  // namespace

QELSysJob::QELSysJob(unsigned char flags) : m_flags(flags) {
  if ((flags & kWithEvent) != 0) m_event = CreateVEKEvent(0);
}

QELSysJob::~QELSysJob() { delete m_event; }

short QELSysJob::CleanUpOnKill() { return 0; }

int QELSysJob::AddReferenceJob(int* newCount) {
  if ((m_flags & kReleasable) == 0) return 1;
  const int count = m_refs.fetch_add(1, std::memory_order_relaxed) + 1;
  if (newCount != nullptr) *newCount = count;
  return 0;
}

int QELSysJob::ReleaseReferenceJob(int* newCount) {
  if ((m_flags & kReleasable) == 0) return 1;
  const int count = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (newCount != nullptr) *newCount = count;
  if (count < 0) return 1;
  if (count == 0) delete this;
  return 0;
}

void QELSysJob::CallExecute() { Complete(false, true); }

void QELSysJob::Complete(bool dropReference, bool tellScheduler) {
  Execute();
  // Read first: once the event is set (or, for a releasable job, its scheduling reference is
  // dropped) a caller may delete the job, so nothing of it is touched after that.
  auto* scheduler = tellScheduler ? static_cast<QELSysJobSchedulerImpl*>(m_scheduler) : nullptr;
  if (m_event != nullptr) m_event->Set();
  if (dropReference) ReleaseReferenceJob(nullptr);
  if (scheduler != nullptr) scheduler->JobsEnded(1);
}

QELSysJobScheduler* QELSysJob::GetScheduler() { return m_scheduler; }

void QELSysJob::SetScheduler(QELSysJobScheduler* scheduler) { m_scheduler = scheduler; }

int QELSysJob::GetWaitingEvent(VEKEvent*& event) {
  event = nullptr;
  if (m_event == nullptr) return 1;
  event = m_event;
  return 0;
}

bool QELSysJob::IsReleasable() { return (m_flags & kReleasable) != 0; }

int QELSysJob::WaitEndJob() {
  if (m_event == nullptr) return 1;
  WaitForSingleEvent(m_event, -1);
  return 0;
}
