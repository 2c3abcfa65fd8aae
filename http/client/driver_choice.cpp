// How a facade gets its driver: the first one from the HTTPDriver setting or the group library's
// outside builder, and the one that fits each request's scheme, all under one process-wide mutex.
#include <veksys/communicationhub.h>
#include <veksys/httpclient.h>
#include <veksys/httptools.h>
#include <veksys/librarymanager.h>
#include <veksys/unicodestring.h>

#include <cstring>
#include <mutex>
#include <system_error>

#include "http/drivers/driver_builders.h"
#include "platform/system/environ.h"
#include "system/frame/group_library.h"

namespace {

using ExternBuilder = VEKHttpDriverBase* (*)(const char* clientName, short major, short minor);
// "QELLoadHttpDriver" (outside driver name, the builder pointer it may fill).
using LoadHttpDriverEntry = int (*)(const char* externDriverName, ExternBuilder* builder);
// "VEKBuildHttpDriverWithCopy" (the current driver): a TLS driver copying its state.
using BuildWithCopyEntry = VEKHttpDriverBase* (*)(VEKHttpDriverBase* source);

constexpr char kHttpDriverVariable[] = "HTTPDriver";
constexpr char kOwnModule[] = "VEKSysTS";
constexpr char kBuildWithCopy[] = "VEKBuildHttpDriverWithCopy";

std::mutex& ChoiceMutex() {
  static std::mutex mutex;
  return mutex;
}

// Guarded by the choice mutex.
ExternBuilder g_externBuilder = nullptr;

struct DriverSetting {
  bool set = false;
  bool http2 = false;
};

DriverSetting ReadDriverSetting() {
  DriverSetting setting;
  std::string value;
  setting.set = vek::platform::GetEnvironmentValue(kHttpDriverVariable, &value);
  setting.http2 = setting.set && value == "HTTP2";
  return setting;
}

// The construction path and the switching path each read the variable once.
const DriverSetting& ConstructionSetting() {
  static const DriverSetting setting = ReadDriverSetting();
  return setting;
}

const DriverSetting& SwitchSetting() {
  static const DriverSetting setting = ReadDriverSetting();
  return setting;
}

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The kind that serves url, or 0 when any driver will do.
char WantedKind(bool driverSet, const char* url) {
  if (!driverSet) return url != nullptr && StartsWith(url, "ws://") ? 'Z' : 'W';
  if (url == nullptr) return 0;
  if (StartsWith(url, "ws://")) return 'z';
  if (StartsWith(url, "https://")) return 's';
  if (StartsWith(url, "http://")) return 'D';
  return 0;
}

void SetHubEnvironment() {
  const VEKUnicodeString empty;
  SetQELCommunicationHubEnv(&empty);
}

}  // namespace

void VEKHttpAsyncClient::Init(const char* clientName, short major, short minor, bool) {
  const DriverSetting& setting = ConstructionSetting();
  const char kind = !setting.set || setting.http2 ? 'W' : 'D';
  m_driver = vek::http::BuildDriverOfKind(kind, clientName, major, minor);
}

void VEKHttpAsyncClient::ExecuteBuildHttpDriver(const char* clientName, short major, short minor) {
  if (g_externBuilder == nullptr) return;
  VEKHttpDriverBase* built = nullptr;
  try {
    built = g_externBuilder(clientName, major, minor);
  } catch (...) {
    built = nullptr;  // an outside builder's failure never crosses into the caller
  }
  if (built == nullptr) return;
  if (m_driver != nullptr) m_driver->Release();
  m_driver = built;
}

int VEKHttpAsyncClient::GetLoadExternHttpDriver(const char* externDriverName) {
  auto entry = reinterpret_cast<LoadHttpDriverEntry>(vek::frame::GroupLibraryFunction("QELLoadHttpDriver"));
  if (entry == nullptr) return 0;
  return entry(externDriverName, &g_externBuilder);
}

VEKHttpAsyncClient::VEKHttpAsyncClient(const char* clientName, short major, short minor, bool async) {
  if (IsQELCommunicationHubOn()) m_fixedDriver = 1;
  SetHubEnvironment();
  Init(clientName, major, minor, async);
}

VEKHttpAsyncClient::VEKHttpAsyncClient(const char* externDriverName, const char* clientName, short major,
                                       short minor, bool async) {
  try {
    std::lock_guard<std::mutex> lock(ChoiceMutex());
    GetLoadExternHttpDriver(externDriverName);
    ExecuteBuildHttpDriver(clientName, major, minor);
  } catch (const std::system_error&) {
    // Without the mutex no outside builder is asked; the setting's driver serves.
  }
  if (m_driver == nullptr) Init(clientName, major, minor, async);
}

VEKHttpAsyncClient::VEKHttpAsyncClient(void* driver, bool) : m_driver(static_cast<VEKHttpDriverBase*>(driver)) {
  m_fixedDriver = 1;
  SetHubEnvironment();
}

int VEKHttpAsyncClient::DRIVERSWITCH(const char* url) {
  if (m_driver == nullptr) return -1;
  std::unique_lock<std::mutex> lock(ChoiceMutex(), std::defer_lock);
  try {
    lock.lock();
  } catch (const std::system_error&) {
    return -1;
  }
  const DriverSetting& setting = SwitchSetting();
  m_driver->WaitForRelease();
  const char kind = m_driver->GetType();
  if (m_fixedDriver != 0) return 0;
  const char wanted = WantedKind(setting.set, url);
  VEKHttpDriverBase* fresh = nullptr;
  if (wanted != 0 && wanted != kind) {
    const char* clientName = m_driver->UserAgent();
    const short major = m_driver->HttpMajor(), minor = m_driver->HttpMinor();
    if (wanted == 's') {
      auto withCopy = reinterpret_cast<BuildWithCopyEntry>(
          VEKThrLibraryManager::GetFunctionAddress(kOwnModule, kBuildWithCopy).address);
      fresh = withCopy != nullptr ? withCopy(m_driver) : vek::http::BuildDriverOfKind('W', clientName, major, minor);
    } else {
      fresh = vek::http::BuildDriverOfKind(wanted, clientName, major, minor);
    }
  }
  if (fresh != nullptr) {
    m_driver->Release();
    m_driver = fresh;
  } else {
    VEKHttpDriver::_DriverID = VEKHttpNextRequestId();
  }
  return 0;
}
