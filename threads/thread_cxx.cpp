// QELSysThreadCxx over std::thread, QELSysThreadJob and the run-and-wait of jobs on the shared pool.
#include <veksys/threadwrappers.h>

#include <climits>
#include <new>
#include <system_error>

namespace {

// The record goes with the last wrapper that names it; a thread still joinable then runs on alone.
void DisposeRecord(std::thread* thread) {
  if (thread->joinable()) thread->detach();
  delete thread;
}

}  // namespace

QELSysThreadCxx::QELSysThreadCxx(int (*function)(void*), void* argument) {
  if (function != nullptr) Run(function, argument);
}

QELSysThreadCxx::~QELSysThreadCxx() = default;

int QELSysThreadCxx::Run(int (*function)(void*), void* argument) {
  if (function == nullptr) return -1;
  m_record.reset();
  auto* thread = new (std::nothrow) std::thread;
  if (thread == nullptr) return -1;
  try {
    m_record = std::shared_ptr<std::thread>(thread, &DisposeRecord);
  } catch (const std::bad_alloc&) {
    delete thread;
    return -1;
  }
  // std::system_error (resource_unavailable_try_again) when the system refuses the thread.
  *thread = std::thread([function, argument] { function(argument); });
  return 0;
}

void QELSysThreadCxx::Join() {
  if (m_record != nullptr) m_record->join();
}

bool QELSysThreadCxx::Joinable() const { return m_record != nullptr && m_record->joinable(); }

void QELSysThreadCxx::Detach() {
  if (m_record == nullptr) return;
  if (!m_record->joinable()) throw std::system_error(std::make_error_code(std::errc::invalid_argument));
  m_record->detach();
  m_record.reset();
}

QELSysThreadJob::~QELSysThreadJob() = default;

void QELSysThreadJob::Execute() {
  if (m_function != nullptr) m_function(m_argument);
}

int QELSysThreadJobRunAndWaitForTermination(QELSysJob** jobs, int count) {
  if (jobs == nullptr) return -1;
  QELSysJobScheduler* scheduler = nullptr;
  QELSysJobScheduler::CreateScheduler(IntensiveCPUUnit, scheduler, INT_MAX, WaitForAvailability, PartialSatisfaction, nullptr);
  if (scheduler == nullptr) return -1;
  int result = 0;
  if (scheduler->ScheduleJobs(jobs, count) != 0 && count >= 1) {
    result = -1;  // a null entry: nothing was scheduled
  } else if (scheduler->WaitForJobs() != 0) {
    result = -1;
  }
  delete scheduler;
  return result;
}
