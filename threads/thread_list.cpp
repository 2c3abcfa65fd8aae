// The process-wide list of thread objects.
#include <veksys/locks.h>
#include <veksys/threads.h>

#include <new>

namespace {

class ListGuard {
 public:
  explicit ListGuard(VEKMutex* m) : m_(m) {
    if (m_ != nullptr) m_->Lock();
  }
  ~ListGuard() {
    if (m_ != nullptr) m_->Unlock();
  }
  ListGuard(const ListGuard&) = delete;
  ListGuard& operator=(const ListGuard&) = delete;

 private:
  VEKMutex* m_;
};

}  // namespace

VEKListThreads& VEKListThreads::Process() {
  // Never destroyed: thread objects may still unregister while the process exits. The mutex is
  // made with the list, so that lookups from threads that never built an object are guarded too.
  static VEKListThreads* list = [] {
    auto* l = new VEKListThreads;
    l->CreateMutexW();
    return l;
  }();
  return *list;
}

void VEKListThreads::CreateMutexW() {
  if (m_mutex == nullptr) m_mutex = new (std::nothrow) VEKMutex(0, 1, 0);
}

void VEKListThreads::AddThread(VEKThreads* thread) {
  ListGuard guard(m_mutex);
  if (thread == nullptr) return;
  auto* elem = new VEKListThreadsElem(thread, m_tail);
  if (m_tail != nullptr)
    m_tail->SetNext(elem);
  else
    m_head = elem;
  m_tail = elem;
}

VEKListThreadsElem* VEKListThreads::FindThread(DWORD id) {
  ListGuard guard(m_mutex);
  // The kernel reuses the ids of ended threads, and objects keep theirs after the end: an object
  // whose thread is starting or running wins over an ended one with the same id.
  VEKListThreadsElem* ended = nullptr;
  for (VEKListThreadsElem* e = m_head; e != nullptr; e = e->GetNext()) {
    // Not the virtual calls: a derived object being destroyed on another thread is rewriting its
    // virtual table pointer while it waits for this mutex to leave the list.
    VEKThreads* thread = e->GetThread();
    if (!VEKThreads::CompareThreadId(thread->VEKThreads::GetThreadId(), id)) continue;
    if ((thread->VEKThreads::GetStatus() & 6) != 0) return e;
    if (ended == nullptr) ended = e;
  }
  return ended;
}

VEKListThreadsElem* VEKListThreads::GetFirst() { return m_head; }

int VEKListThreads::RemoveThread(VEKThreads* thread) {
  ListGuard guard(m_mutex);
  if (thread == nullptr) return 1;
  for (VEKListThreadsElem* e = m_head; e != nullptr; e = e->GetNext()) {
    if (e->GetThread() != thread) continue;
    if (e->m_prev != nullptr)
      e->m_prev->SetNext(e->m_next);
    else
      m_head = e->m_next;
    if (e->m_next != nullptr)
      e->m_next->SetPrev(e->m_prev);
    else
      m_tail = e->m_prev;
    delete e;
    return 0;
  }
  return 1;
}

VEKListThreadsElem* GetFirstThreadsFromMainList() {
  VEKListThreads& list = VEKListThreads::Process();
  ListGuard guard(list.m_mutex);
  return list.GetFirst();
}
