// VEKMutex, VEKSmartMutex and the process-wide mutex of VEKSysMTGlobalMutex.
#include <veksys/locks.h>

#include "sync/lock_impl.h"

// Forwards mutex calls to an inner lock picked at construction, and serves one process-wide mutex
// through the lock and unlock pointers, so reassigning either redirects that mutex too.
void (VEKMutex::*VEKMutex::LockF)() = &VEKMutex::Lock;
void (VEKMutex::*VEKMutex::UnlockF)() = &VEKMutex::Unlock;
int (VEKMutex::*VEKMutex::TryLockF)() = &VEKMutex::TryLock;

using vek::locks::DeleteInner;
using vek::locks::ForwardToInner;

// Zero recursive picks the slim lock, on which a second Lock by its holder blocks forever.
VEKMutex::VEKMutex(int lockNow, int recursive, int /*third*/)
    : m_impl(vek::locks::NewInnerLock<VEKLockImpl, VEKSlimLock, VEKCriticalSectionLock>(recursive == 0)) {
  if (lockNow != 0) Lock();
}

VEKMutex::~VEKMutex() { DeleteInner(m_impl); }

void VEKMutex::Lock() { ForwardToInner<&VEKLockImpl::Lock>(m_impl); }

void VEKMutex::Unlock() { ForwardToInner<&VEKLockImpl::Unlock>(m_impl); }

// 0 means taken; 1 means busy or no inner lock, a case where Lock returns silently without
// excluding anyone.
int VEKMutex::TryLock() { return m_impl != nullptr && m_impl->TryLock() ? 0 : 1; }

int VEKMutex::IsCreated() { return m_impl != nullptr ? 1 : 0; }

VEKSmartMutex::VEKSmartMutex(int third) : VEKMutex(0, 1, third) {}

int VEKSysMTGlobalMutex(int operation, const char* name, int flags) {
  // Refused before the static below is built.
  if (name != nullptr || flags != 0) return -1;
  static VEKMutex global;  // built once on first use, thread-safely; destroyed at exit
  switch (operation) {
    case 1:
      (global.*VEKMutex::LockF)();
      return 1;
    case 2:
      (global.*VEKMutex::UnlockF)();
      return 0;
    default: return -1;
  }
}
