// The process-wide state of the IR usage recorder: the environment's activation and mode, the
// application's settings, the separator, the "USAGE_STATS" stream and channel, the event counter.
#include <veksys/irmanagerusage.h>

#include <veksys/environ.h>
#include <veksys/trace.h>

#include <atomic>
#include <mutex>
#include <new>

#include "usage/ir_manager_usage_internal.h"

char QELSysIRManagerUsage::ms_UsagesActivation = 0;
char QELSysIRManagerUsage::ms_UsagesScheduled = 0;
bool QELSysIRManagerUsage::ms_DevStage = false;
QELSysTrace* QELSysIRManagerUsage::ms_pUsageTraceHandle = nullptr;
const VEKUnicodeString* QELSysIRManagerUsage::ms_Separator = nullptr;

namespace vek::usage {

namespace {

constexpr char kStreamName[] = "stats_usage.log";
constexpr char kChannelName[] = "USAGE_STATS";

std::atomic<bool> g_activationSetting{false};
std::atomic<bool> g_schedulingSetting{false};
std::atomic<int32_t> g_eventCounter{0};
std::once_flag g_firstInitialize;
std::once_flag g_streamSetUp;

// The flags are plain exported data; every access of the library is atomic, so recorders on
// several threads and the setters may meet.
char LoadFlag(char& flag) { return std::atomic_ref<char>(flag).load(std::memory_order_acquire); }
void StoreFlag(char& flag, char value) { std::atomic_ref<char>(flag).store(value, std::memory_order_release); }

// True when the configuration already attaches the channel to a printable stream.
bool ChannelConfiguredElsewhere() {
  QELSysTrace probe(kChannelName);
  return probe.IsConfigured() != 0;
}

void SetUpStream() {
  if (QELSysTraceCreateManager(nullptr, nullptr) != 0) {
    StoreFlag(QELSysIRManagerUsage::ms_UsagesActivation, 0);
    return;
  }
  // A configuration that already gives the channel a stream ("-e --name USAGE_STATS") makes the
  // attachment fail; the recorder then writes there instead of falling silent.
  if (QELSysTraceManagerAddStreamTrace(kStreamName, kChannelName, 0, 0) != 0 && !ChannelConfiguredElsewhere())
    StoreFlag(QELSysIRManagerUsage::ms_UsagesActivation, 0);
}

}  // namespace

void InitializeIRUsageProcess() {
  std::call_once(g_firstInitialize, [] {
    if (QELGetEnvInt("QELSysIRManagerUsageForceActivation") || QELGetEnvInt("QELSysIRSendUsageUrl"))
      StoreFlag(QELSysIRManagerUsage::ms_UsagesActivation, 1);
    if (QELGetEnvInt("QELSysIRManagerUsageForceScheduling")) StoreFlag(QELSysIRManagerUsage::ms_UsagesScheduled, 1);
    VEKUnicodeString separator;
    if (!QELGetEnvInt("VEKSysStatSeparator", &separator)) separator = ":";
    // Never freed: recorders of any thread read it until the process ends.
    QELSysIRManagerUsage::ms_Separator = new (std::nothrow) VEKUnicodeString(separator);
    VEKUnicodeString stage;
    QELSysIRManagerUsage::ms_DevStage = QELGetEnvInt("VEKDevelopmentStage", &stage) && stage == "TRUE";
  });
  // The stream file is made only once recording is on, so an inactive process leaves none.
  if (IRUsageActivated()) EnsureIRUsageStream();
}

void EnsureIRUsageStream() { std::call_once(g_streamSetUp, SetUpStream); }

bool IRUsageActivated() {
  return LoadFlag(QELSysIRManagerUsage::ms_UsagesActivation) != 0 || g_activationSetting.load(std::memory_order_acquire);
}

bool IRUsageScheduled() {
  return LoadFlag(QELSysIRManagerUsage::ms_UsagesScheduled) != 0 || g_schedulingSetting.load(std::memory_order_acquire);
}

QELSysTrace* IRUsageChannel() {
  QELSysTrace* channel = std::atomic_ref<QELSysTrace*>(QELSysIRManagerUsage::ms_pUsageTraceHandle).load(
      std::memory_order_acquire);
  if (channel != nullptr) return channel;
  // A thread that loses the race deletes its own channel.
  QELSysTraceCreate__(&QELSysIRManagerUsage::ms_pUsageTraceHandle, kChannelName);
  return std::atomic_ref<QELSysTrace*>(QELSysIRManagerUsage::ms_pUsageTraceHandle).load(std::memory_order_acquire);
}

int32_t NextIRUsageEventNumber() { return g_eventCounter.fetch_add(1, std::memory_order_relaxed) + 1; }

}  // namespace vek::usage

bool QELSysIRManagerUsage::getAlwaysActivatedFlag() { return vek::usage::LoadFlag(ms_UsagesActivation) != 0; }
void QELSysIRManagerUsage::setAlwaysActivatedFlag(bool on) { vek::usage::StoreFlag(ms_UsagesActivation, on ? 1 : 0); }
bool QELSysIRManagerUsage::getAlwaysScheduledFlag() { return vek::usage::LoadFlag(ms_UsagesScheduled) != 0; }
void QELSysIRManagerUsage::setAlwaysScheduledFlag(bool on) { vek::usage::StoreFlag(ms_UsagesScheduled, on ? 1 : 0); }

bool sGetIRManagerUsageSettingActivation() { return vek::usage::g_activationSetting.load(std::memory_order_acquire); }
void sSetIRManagerUsageSettingActivation(bool on) {
  vek::usage::g_activationSetting.store(on, std::memory_order_release);
}
bool sGetIRManagerUsageSettingScheduling() { return vek::usage::g_schedulingSetting.load(std::memory_order_acquire); }
void sSetIRManagerUsageSettingScheduling(bool on) {
  vek::usage::g_schedulingSetting.store(on, std::memory_order_release);
}
