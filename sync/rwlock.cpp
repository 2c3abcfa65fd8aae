// VEKResourceLock and its counting kind, whose steps write thread-debug lines.
#include <veksys/locks.h>

#include "sync/lock_impl.h"
#include "sync/lock_support.h"

using vek::locks::Low32;

VEKCountingRWLock::VEKCountingRWLock() : m_mutex(0, 1, 0), m_readersGone(0, -1) {}

VEKCountingRWLock::~VEKCountingRWLock() { m_readersGone.Broadcast(); }

void VEKCountingRWLock::ReadLock() {
  VEK_LOCK_TRACE("evt=readW | m=0x%x \n", Low32(this));
  m_mutex.Lock();
  ++m_readers;
  m_mutex.Unlock();
  VEK_LOCK_TRACE("evt=readS | m=0x%x \n", Low32(this));
}

void VEKCountingRWLock::ReadUnlock() {
  m_mutex.Lock();
  // An unlock without a read lock is ignored: wrapping the count would shut writers out.
  if (m_readers != 0) --m_readers;
  VEK_LOCK_TRACE("evt=readU | m=0x%x \n", Low32(this));
  if (m_readers == 0) m_readersGone.Broadcast();
  m_mutex.Unlock();
}

void VEKCountingRWLock::WriteLock() {
  VEK_LOCK_TRACE("evt=writW | m=0x%x \n", Low32(this));
  m_mutex.Lock();
  while (m_readers != 0) {
    // Reset under the mutex: the last reader's Broadcast, also under it, cannot be lost.
    m_readersGone.Reset();
    m_mutex.Unlock();
    m_readersGone.Wait(-1);
    m_mutex.Lock();
  }
  VEK_LOCK_TRACE("evt=writS | m=0x%x \n", Low32(this));
}

void VEKCountingRWLock::WriteUnlock() {
  m_mutex.Unlock();
  m_readersGone.Broadcast();
}

using vek::locks::ForwardToInner;

VEKResourceLock::VEKResourceLock(unsigned char counting)
    : m_impl(vek::locks::NewInnerLock<VEKRWLockImpl, VEKSlimRWLock, VEKCountingRWLock>(counting == 0)) {}

VEKResourceLock::~VEKResourceLock() { vek::locks::DeleteInner(m_impl); }

void VEKResourceLock::ReadLock() { ForwardToInner<&VEKRWLockImpl::ReadLock>(m_impl); }

void VEKResourceLock::ReadUnlock() { ForwardToInner<&VEKRWLockImpl::ReadUnlock>(m_impl); }

void VEKResourceLock::WriteLock() { ForwardToInner<&VEKRWLockImpl::WriteLock>(m_impl); }

void VEKResourceLock::WriteUnlock() { ForwardToInner<&VEKRWLockImpl::WriteUnlock>(m_impl); }
