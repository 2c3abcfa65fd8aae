// The process-wide environment converter: built on first use from the NLS core's code page,
// replaced at every reconfiguration; replaced converters are parked until process exit, since
// callers may still hold the reference that GetEnvConverter gave them.
#include <veksys/codepage.h>

#include <mutex>
#include <new>

#include <veksys/dataqueue.h>
#include <veksys/nlscore.h>

#include "strings/string_pool.h"

std::atomic<QELSysCodePage*> QELSysCodePage::_sCPConverter{nullptr};

namespace {

// Unbounded and never blocking; at process exit it deletes what it holds.
class ParkedConverters final : public QELSysTSDataQueue {
 public:
  ParkedConverters() { Init(false, 0); }
  ~ParkedConverters() override {
    void* element = nullptr;
    while (PopLast(&element, -1) == 1) delete static_cast<QELSysCodePage*>(element);
  }
};

ParkedConverters& Parking() {
  static ParkedConverters queue;
  return queue;
}

}  // namespace

const QELSysCodePage& QELSysCodePage::GetEnvConverter() {
  if (QELSysCodePage* installed = _sCPConverter.load(std::memory_order_acquire)) [[likely]]
    return *installed;
  static std::once_flag registered;
  std::call_once(registered, [] { NLSCore_AddChangeCallback(&QELSysCodePage::OnChangeNLSCore); });
  QELSysNLSEnv env{};
  GetEnvNLSData(&env);
  const int size = QELGetMultiByteCharMaxSize();
  auto* fresh = new (std::nothrow) QELSysCodePage(env.codePage, size, env.langString);
  if (fresh != nullptr) {
    QELSysCodePage* expected = nullptr;
    if (_sCPConverter.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
      vek::strings::SetStringModuleFlags(fresh->IsUTF8() ? 1 : 0);
      return *fresh;
    }
    delete fresh;
    return *expected;
  }
  // Without memory for a converter, one built during the NLS initialisation may still exist.
  if (QELSysCodePage* installed = _sCPConverter.load(std::memory_order_acquire)) return *installed;
  static QELSysCodePage s_identity(nullptr);
  return s_identity;
}

void QELSysCodePage::OnChangeNLSCore(const QELSysNLSEnv& env) {
  auto* fresh = new (std::nothrow) QELSysCodePage(env.codePage, QELGetMultiByteCharMaxSize(), env.langString);
  if (fresh == nullptr) return;  // the current converter stays
  vek::strings::SetStringModuleFlags(fresh->IsUTF8() ? 1 : 0);
  if (QELSysCodePage* previous = _sCPConverter.exchange(fresh, std::memory_order_acq_rel))
    Parking().PushFirst(previous, -1);
}
