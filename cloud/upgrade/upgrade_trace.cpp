// The "AppUpgrade" channel of the update checker.
#include "cloud/upgrade/upgrade_trace.h"

namespace vek::upgrade {

QELSysTrace* UpgradeTrace() {
  static QELSysTrace* trace = nullptr;
  static const bool created = [] {
    QELSysTraceCreate__(&trace, "AppUpgrade");
    return true;
  }();
  (void)created;
  return trace;
}

}  // namespace vek::upgrade
