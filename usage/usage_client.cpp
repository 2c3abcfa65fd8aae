// QELSysUsage, the recorder of the identity layout, and QELSysUsagePrivate.
#include <veksys/usage.h>

#include <cstdio>
#include <new>
#include <string_view>

#include "usage/usage_internal.h"

namespace {

// Records usage events of one fixed schema through a QELSysUsageBase that each QELSysUsage object
// owns. The constructor gathers the identity values into a configuration and gives it to the
// recorder; BeginEvent then passes the caller's handle to the recorder, and the push calls and
// EndEvent work on that handle. The public push methods pair fixed keys with their arguments and
// go through PushTexts, while QELSysUsagePrivate calls the recorder's internal push directly. If
// the recorder could not be allocated, these calls return -1.
constexpr uint64_t kUsageFileSize = 8192;
constexpr uint64_t kUsageFileCount = 99;

// The match is exact in case, so "a.JSON" does not count as having the suffix. The length test
// comes first because the subtraction would wrap for names shorter than five units.
bool EndsWithJsonSuffix(const VEKUnicodeString& name) {
  constexpr std::u16string_view kSuffix = u".json";
  const auto* units = reinterpret_cast<const char16_t*>(name.ConvertToUCChar());
  const size_t n = units != nullptr ? size_t(name.GetLengthInChar()) : 0;
  return n >= kSuffix.size() && std::u16string_view(units + n - kSuffix.size(), kSuffix.size()) == kSuffix;
}

}  // namespace

QELSysUsage::QELSysUsage() : QELSysUsage(VEKUnicodeString()) {}

QELSysUsage::QELSysUsage(const VEKUnicodeString& fileName) {
  m_recorder = new (std::nothrow) QELSysUsageBase;
  if (m_recorder == nullptr) return;
  m_recorder->m_mode = 3;
  try {
    QELSysUsageConfigure configuration;
    char version[32];
    std::snprintf(version, sizeof version, "%d.%d", m_schemaMajor, m_schemaMinor);
    configuration.SchemaName() = "surichclientapps";
    configuration.Service() = "Tessivo";
    configuration.Version() = version;
    configuration.ForcedAtExit(true);
    const VEKUnicodeString host = QELSysGetHostName(-1);
    const VEKUnicodeString tenant = QELSysGetTenant();
    const VEKUnicodeString user = QELSysGetUserName();
    // The name joins host hash, tenant, user and the given name: with hash 123, tenant on_premise,
    // user 456 and "stats" it is "123_on_premise_456_stats.json". An empty name leaves the base
    // name unset.
    if (!fileName.IsEmpty()) {
      VEKUnicodeString name = vek::usage::DecimalHash(host);
      name += "_";
      name += tenant;
      name += "_";
      name += user;
      name += "_";
      name += fileName;
      // Every name gets the suffix unless it has it already ("abcde" too).
      if (!EndsWithJsonSuffix(fileName)) name += ".json";
      configuration.FileBaseName() = name;
    }
    configuration.SetFileSize(kUsageFileSize);
    configuration.SetFileCount(kUsageFileCount);
    configuration.Hostname() = host;
    configuration.TenantId() = tenant;
    configuration.Upid() = QELSysGetUpId();
    configuration.User() = user;
    // Configure must run before the move, which takes the texts out of the local configuration. If
    // it throws, the recorder's stored configuration is not replaced.
    m_recorder->Configure(configuration);
    m_recorder->m_configuration = std::move(configuration);
  } catch (...) {
    // The recorder stays, without file if its set-up did not finish: it records nothing.
  }
}

QELSysUsage::~QELSysUsage() { delete m_recorder; }

// A result of 0 means that the call was passed on, not that the recorder accepted an event.
int QELSysUsage::BeginEvent(void** handle) {
  if (m_recorder == nullptr) return -1;
  m_recorder->BeginEvent(handle, "", "", "", "WORKBENCH", "");
  return 0;
}

int QELSysUsage::EndEvent(void** handle, __int64 durationMs) {
  if (m_recorder == nullptr) return -1;
  m_recorder->EndEvent(handle, durationMs);
  return 0;
}

// keys and values are parallel arrays of at least count entries, with no null pointer among the
// values. The first failure ends the loop with -1, and the pairs pushed before it are not taken
// back.
int QELSysUsage::PushTexts(void* handle, const char* const* keys, const VEKUnicodeString* const* values, int count) {
  if (m_recorder == nullptr || !m_recorder->FileReady() || handle == nullptr) return -1;
  try {
    for (int i = 0; i < count; ++i) {
      // Empty texts are skipped without an error: an error with an empty type gives only its code
      // and message.
      if (values[i]->IsEmpty()) continue;
      if (m_recorder->PushField(handle, VEKUnicodeString(keys[i]), *values[i]) != 0) return -1;
    }
    return 0;
  } catch (...) {
    return -1;
  }
}

int QELSysUsage::PushAppId(void* handle, const VEKUnicodeString& appId) {
  const char* const keys[] = {"na__app__id"};
  const VEKUnicodeString* const values[] = {&appId};
  return PushTexts(handle, keys, values, 1);
}

int QELSysUsage::PushError(void* handle, const VEKUnicodeString& code, const VEKUnicodeString& type,
                           const VEKUnicodeString& message) {
  const char* const keys[] = {"error__code", "error__type", "error__message"};
  const VEKUnicodeString* const values[] = {&code, &type, &message};
  return PushTexts(handle, keys, values, 3);
}

int QELSysUsage::PushEvent(void* handle, const VEKUnicodeString& category, const VEKUnicodeString& type,
                           const VEKUnicodeString& action, const VEKUnicodeString& label) {
  const char* const keys[] = {"event__category", "event__type", "event__action", "event__label"};
  const VEKUnicodeString* const values[] = {&category, &type, &action, &label};
  return PushTexts(handle, keys, values, 4);
}

int QELSysUsage::PushEvent(void* handle, const VEKUnicodeString& category, __int64 value,
                           const VEKUnicodeString& type, const VEKUnicodeString& action,
                           const VEKUnicodeString& label) {
  // Success here also proves that the recorder exists and its file is ready, so the number is
  // pushed without testing them again. If that last push fails, the result is -1 although the
  // texts are already in the event.
  if (PushEvent(handle, category, type, action, label) != 0) return -1;
  try {
    return m_recorder->PushField(handle, VEKUnicodeString("event__value"), value);
  } catch (...) {
    return -1;
  }
}

// Unlike PushTexts, this passes an empty value on to the recorder. The handle is cast without a
// check, so it must be one that points to a QELSysUsageEventStruct.
int QELSysUsagePrivate::PushFieldReserved(void* handle, const VEKUnicodeString& key, const VEKUnicodeString& value) {
  if (m_recorder == nullptr || handle == nullptr || !m_recorder->FileReady()) return -1;
  return m_recorder->PushFieldInternal(*static_cast<QELSysUsageEventStruct*>(handle), key, value, false);
}

// Numeric form, with the same conditions on recorder, handle and file as the text form.
int QELSysUsagePrivate::PushFieldReserved(void* handle, const VEKUnicodeString& key, __int64 value) {
  if (m_recorder == nullptr || handle == nullptr || !m_recorder->FileReady()) return -1;
  return m_recorder->PushFieldInternal(*static_cast<QELSysUsageEventStruct*>(handle), key, value);
}
