// The process-wide activation of usage recording and the outside sender of full usage files.
#include <veksys/environ.h>
#include <veksys/librarymanager.h>
#include <veksys/usage.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>

#include "usage/usage_internal.h"

namespace vek::usage {

namespace {

using SenderEntry = void (*)(const char* fileName);

constexpr char kSenderLibrary[] = "QELSysIRDriver";
constexpr char kSenderEntry[] = "QELSysIRDriverSendMessageProcedureUsageSilent";

// Flags and entry point are read by consumer threads while set-ups on other threads write them.
std::atomic<bool> g_settingActivation{false};
std::atomic<bool> g_environmentActivation{false};
std::atomic<SenderEntry> g_sender{nullptr};
// Replaced only by the test hook. Every name it was given is kept until exit: a resolution on
// another thread may still read a replaced one.
std::atomic<const char*> g_senderLibrary{kSenderLibrary};

const char* KeptName(const char* name) {
  static std::mutex lock;
  static std::deque<std::string> names;  // a deque never moves its elements
  std::lock_guard guard(lock);
  return names.emplace_back(name).c_str();
}

}  // namespace

bool IsActivated() {
  return g_settingActivation.load(std::memory_order_acquire) || g_environmentActivation.load(std::memory_order_acquire);
}

void RefreshEnvironmentActivation() {
  const bool on = QELGetEnvInt("QELSysUsageForceActivation") || QELGetEnvInt("QELSysIRSendUsageUrl");
  g_environmentActivation.store(on, std::memory_order_release);
}

void SendUsageFile(const char* fileName) {
  SenderEntry sender = g_sender.load(std::memory_order_acquire);
  if (sender == nullptr) {
    // Not kept when missing: the library is asked again at the next full file.
    sender = reinterpret_cast<SenderEntry>(
        VEKThrLibraryManager::GetFunctionAddress(g_senderLibrary.load(std::memory_order_acquire), kSenderEntry).address);
    if (sender == nullptr) return;
    g_sender.store(sender, std::memory_order_release);
  }
  sender(fileName);
}

void SetUsageSenderLibraryForTest(const char* baseName) {
  g_senderLibrary.store(baseName != nullptr ? KeptName(baseName) : kSenderLibrary, std::memory_order_release);
  g_sender.store(nullptr, std::memory_order_release);
}

}  // namespace vek::usage

bool sGetUsageSettingActivation() { return vek::usage::g_settingActivation.load(std::memory_order_acquire); }

void sSetUsageSettingActivation(bool on) { vek::usage::g_settingActivation.store(on, std::memory_order_release); }
