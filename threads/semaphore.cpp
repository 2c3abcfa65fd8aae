// The plain semaphore over a semaphore object of the handle layer.
#include <veksys/semaphore.h>

#include <climits>
#include <new>

#include "platform/errors.h"
#include "platform/handles.h"

namespace {

HRESULT LastErrorResult() {
  const DWORD e = vek::platform::GetLastError();
  return e == 0 ? S_OK : HRESULT_FROM_WIN32(e);
}

class QELSysSemaphoreImpl : public QELSysSemaphore {
 public:
  QELSysSemaphoreImpl(int maximum, int initial) : m_maximum(maximum) {
    m_handle = vek::platform::CreateSemaphoreObject(initial, maximum);
  }
  ~QELSysSemaphoreImpl() override {
    if (m_handle != nullptr) vek::platform::CloseHandleObject(m_handle);
  }
  bool IsCreated() const { return m_handle != nullptr; }

  HRESULT Acquire() override { return Wait(vek::platform::INFINITE); }

  HRESULT AcquireWithTimeOut(int milliseconds) override {
    if (milliseconds == -1) return Acquire();
    if (milliseconds < -1) return E_INVALIDARG;
    return Wait(static_cast<DWORD>(milliseconds));
  }

  HRESULT Release() override {
    return vek::platform::ReleaseSemaphoreObject(m_handle, 1, nullptr) ? S_OK : LastErrorResult();
  }

  HRESULT GetMaxCount(int& maximum) override {
    maximum = m_maximum;
    return S_OK;
  }

 private:
  HRESULT Wait(DWORD milliseconds) {
    switch (vek::platform::WaitForObject(m_handle, milliseconds)) {
      case vek::platform::WAIT_OBJECT_0: return S_OK;
      case vek::platform::WAIT_TIMEOUT: return S_FALSE;
      default: return LastErrorResult();
    }
  }

  vek::platform::Handle m_handle = nullptr;
  int m_maximum;
};

}  // namespace

QELSysSemaphore::~QELSysSemaphore() = default;
HRESULT QELSysSemaphore::IncreaseCount(int, int) { return E_NOTIMPL; }
HRESULT QELSysSemaphore::DecreaseCount(int) { return E_NOTIMPL; }
HRESULT QELSysSemaphore::GetCurrentCount(int&) { return E_NOTIMPL; }

QELSysSemaphore* QELSysSemaphore::QELSysCreateSemaphore(int maximum, int initial, char kind) {
  if (initial < 0 || maximum < -1 || (maximum >= 0 && initial > maximum)) return nullptr;
  if (maximum == -1) maximum = INT_MAX;
  if (kind != 0) return nullptr;
  auto* s = new (std::nothrow) QELSysSemaphoreImpl(maximum, initial);
  if (s != nullptr && !s->IsCreated()) {
    delete s;
    return nullptr;
  }
  return s;
}
