// Counting semaphores. All operations return HRESULT values.
#pragma once

#include <veksys/export.h>
#include <veksys/wintypes.h>

class VEK_API QELSysSemaphore {
 public:
  virtual ~QELSysSemaphore();
  // Waits without limit: S_OK, or the Windows error of the wait.
  virtual HRESULT Acquire() = 0;
  // -1 waits without limit, below -1 gives E_INVALIDARG; S_OK when taken, S_FALSE on time-out.
  virtual HRESULT AcquireWithTimeOut(int milliseconds) = 0;
  // Returns one unit; passing the maximum gives the Windows error (ERROR_TOO_MANY_POSTS) on the
  // plain kind, E_FAIL (nothing changed) on the resizable kind.
  virtual HRESULT Release() = 0;
  virtual HRESULT GetMaxCount(int& maximum) = 0;
  // Resizing is for the resizable kind; the plain kind answers E_NOTIMPL. IncreaseCount raises
  // the maximum by delta (> 0) and adds available (|available| <= delta) units; DecreaseCount
  // lowers maximum and units by -delta (delta < 0). E_FAIL, nothing changed, on overflow, a
  // maximum below 1 or fewer units than removed. Waiters of the old size wake and wait again.
  virtual HRESULT IncreaseCount(int delta, int available);
  virtual HRESULT DecreaseCount(int delta);
  // The units available now.
  virtual HRESULT GetCurrentCount(int& count);

  // Kind 0: a plain semaphore; kind 1: a resizable one. A maximum of -1 means 2,147,483,647. Null
  // for an initial count below 0 or above the maximum, a maximum below -1, or an unknown kind.
  // Waits are cancellation points of the thread objects (see VEKThreads).
  static QELSysSemaphore* QELSysCreateSemaphore(int maximum, int initial, char kind);

 protected:
  QELSysSemaphore() = default;
};
