// The process-wide environment converter: built on first use from the NLS core's code page,
// replaced at every reconfiguration (its listener holds the core's first callback slot); replaced
// converters are parked until process exit, since callers may still hold the reference that
// GetEnvConverter gave them.
#include <veksys/codepage.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include <veksys/dataqueue.h>
#include <veksys/nlscore.h>

#include "strings/encoding/codepage_tables.h"
#include "strings/locale/nls_core_internal.h"
#include "strings/block/string_pool.h"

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

// The core reports a size of 1 until it applied a C locale; callers size the converter's
// destinations by the converter's answer, so it never answers less than its page needs.
int BufferCharSize(const char* codePage, int reported) {
  const unsigned int number = std::strcmp(codePage, "UTF-8") == 0 ? vek::strings::kUTF8CodePage
                                                                   : unsigned(std::strtoul(codePage, nullptr, 10));
  return std::max(reported, vek::strings::RuntimeMaxCharSize(number));
}

}  // namespace

const QELSysCodePage& QELSysCodePage::GetEnvConverter() {
  if (QELSysCodePage* installed = _sCPConverter.load(std::memory_order_acquire)) [[likely]]
    return *installed;
  // The first call builds the converter out of line, so that every later one is a load and a test
  // without the set-up's stack frame.
  return []() __attribute__((noinline)) -> const QELSysCodePage& {
    // Before reading the configuration: every configuration after that read then replaces it.
    vek::strings::NLSCoreSetEnvConverterListener(&QELSysCodePage::OnChangeNLSCore);
    QELSysNLSEnv env{};
    GetEnvNLSData(&env);
    const int size = BufferCharSize(env.codePage, env.mbCharMaxSize);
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
  }();
}

void QELSysCodePage::OnChangeNLSCore(const QELSysNLSEnv& env) {
  auto* fresh =
      new (std::nothrow) QELSysCodePage(env.codePage, BufferCharSize(env.codePage, env.mbCharMaxSize), env.langString);
  if (fresh == nullptr) return;  // the current converter stays
  vek::strings::SetStringModuleFlags(fresh->IsUTF8() ? 1 : 0);
  if (QELSysCodePage* previous = _sCPConverter.exchange(fresh, std::memory_order_acq_rel))
    Parking().PushFirst(previous, -1);
}
