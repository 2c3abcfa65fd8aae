// The usage recorder: events recorded as one JSON object per line into rotating files of a
// per-user directory, each full file handed to an outside sender; the identity values the
// records carry and the process-wide activation.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <veksys/export.h>
#include <veksys/unicodestring.h>
#include <veksys/usageconfigure.h>
#include <veksys/wintypes.h>

class QELSysConsumer;
class QELSysJSONObject;
class QELSysTimer;
class QELSysTraceRotate;

// The record layout, chosen by the configuration's schema name (exact, case-sensitive).
enum QELSysUsageSchemaVersion_t {
  QELSysUsageSchemaLine = 0,         // "RichClientApps", "DriveClientApps" and any other name
  QELSysUsageSchemaIdentity = 1,     // "surichclientapps": JSON with identity and timing fields
  QELSysUsageSchemaApplication = 2,  // "sudriveclientapps": JSON with application fields
};

// One open event; callers hold it only as the void* handle of BeginEvent.
struct QELSysUsageEventStruct {
  int32_t state = 0;  // 1 while open
  std::unique_ptr<QELSysTimer> timer;
  std::unique_ptr<VEKUnicodeString> line;              // line form only
  std::unique_ptr<QELSysJSONObject> record;            // JSON layouts only
  std::unique_ptr<std::vector<VEKUnicodeString>> reserved;  // identity layout only
  QELSysUsageEventStruct();
  ~QELSysUsageEventStruct();
};

// The recorder. Built and destroyed on one thread; events may be begun, filled and ended on any
// thread (one event by one thread at a time). Records are written only by the recorder's consumer
// thread, whole and in the order their EndEvent posted them. Nothing is written, and no file
// handed over, unless usage recording is activated (sSetUsageSettingActivation, or the variable
// QELSysUsageForceActivation or QELSysIRSendUsageUrl).
class VEK_API QELSysUsageBase {
 public:
  // Take the configuration, then set up: consumer thread, directory (the configuration's, which
  // must exist, or the temporary directory's per-user "QELSysUsage"), file name and rotating file.
  // A failed set-up leaves a recorder that records nothing.
  explicit QELSysUsageBase(QELSysUsageConfigure&& configuration);
  explicit QELSysUsageBase(const QELSysUsageConfigure& configuration);
  // Schema "RichClientApps", version "1.3", base name and service from UTF-8 (null: empty).
  QELSysUsageBase(const char* fileBaseName, const char* service, uint64_t fileSize, uint64_t fileCount,
                  QELSysUsageRotateFunc rotateFunc, void* rotateParam);
  // Writes every record already posted, then closes the file (an empty one is deleted; with
  // forced-at-exit the last file is handed over).
  virtual ~QELSysUsageBase();
  QELSysUsageBase(const QELSysUsageBase&) = delete;
  QELSysUsageBase& operator=(const QELSysUsageBase&) = delete;

  // Opens an event into *handle (the file is opened on the first call of the recorder). Nothing
  // without file or activation, for a null text or handle, or when *handle holds an event.
  // a to e (UTF-8) fill the line and application layouts; see the layouts' fields.
  void BeginEvent(void** handle, const char* a, const char* b, const char* c, const char* d, const char* e);
  // Ends the event of *handle (-1: the measured milliseconds), clears *handle and posts the record.
  // Nothing without file or activation (the event stays open) or for a null or ended handle.
  void EndEvent(void** handle, __int64 durationMs);
  // 0 when the field was added; -1 without open file, for a null handle or event not open, an
  // empty key or value, a key already in a JSON record, or a number on a line-form event.
  int PushField(void* handle, const VEKUnicodeString& key, const VEKUnicodeString& value);
  int PushField(void* handle, const VEKUnicodeString& key, __int64 value);
  // PushField of UTF-8 texts; -1 also for null or ill-formed texts.
  int AddField(void* handle, const char* key, const char* value);

 protected:
  QELSysUsageBase();
  // The set-up on configuration, which receives the computed base name; nothing when the
  // recorder has a consumer already.
  void Configure(QELSysUsageConfigure& configuration);
  // The rename callback of the rotating file: hands fileName to the configuration's rotate
  // function, else to the outside sender.
  static void RotateFunc(const char* fileName, void* recorder);

  int PushFieldInternal(QELSysUsageEventStruct& event, const VEKUnicodeString& key, const VEKUnicodeString& value,
                        bool firstItem);
  int PushFieldInternal(QELSysUsageEventStruct& event, const VEKUnicodeString& key, __int64 value);
  QELSysUsageSchemaVersion_t GetSchemaType() const;
  // True when the event's reserved-name list holds name.
  bool IsReserved(void* handle, const VEKUnicodeString& name) const;

  uint32_t m_mode = 0;  // bit 0: identity values and fields; bit 1: decorated file name
  QELSysUsageConfigure m_configuration;
  QELSysConsumer* m_consumer = nullptr;
  QELSysTraceRotate* m_rotate = nullptr;
  std::atomic<bool> m_opened{false};
  std::once_flag m_openGuard;  // the file is opened once, by the first BeginEvent

 private:
  friend class QELSysUsage;
  friend class QELSysUsagePrivate;
  void SetUp(QELSysUsageConfigure& configuration);
  bool FileReady() const;
  void OpenOnce();
  // Waits until the consumer has written every record posted so far.
  void DrainConsumer();
};

// The recorder of schema "surichclientapps" (version 1.7, service "Tessivo"): files of 8192 bytes,
// 99 in the series, the last handed over at destruction, named H_T_U_name.json (H the computer
// hash, T the tenant, U the user), or H_T_U.json for an empty name. Every operation answers -1
// (or does nothing) when the recorder could not be made.
class VEK_API QELSysUsage {
 public:
  QELSysUsage();
  explicit QELSysUsage(const VEKUnicodeString& fileName);
  virtual ~QELSysUsage();
  QELSysUsage(const QELSysUsage&) = delete;
  QELSysUsage& operator=(const QELSysUsage&) = delete;

  // BeginEvent with d = "WORKBENCH"; EndEvent as the recorder's. 0, or -1 without recorder.
  int BeginEvent(void** handle);
  int EndEvent(void** handle, __int64 durationMs);
  // Add the fields whose text is not empty: "na__app__id"; "error__code", "error__type",
  // "error__message"; "event__category", "event__type", "event__action", "event__label", then
  // "event__value" as a number. 0 (also when nothing was given); -1 at the first refused field.
  int PushAppId(void* handle, const VEKUnicodeString& appId);
  int PushError(void* handle, const VEKUnicodeString& code, const VEKUnicodeString& type,
                const VEKUnicodeString& message);
  int PushEvent(void* handle, const VEKUnicodeString& category, const VEKUnicodeString& type,
                const VEKUnicodeString& action, const VEKUnicodeString& label);
  int PushEvent(void* handle, const VEKUnicodeString& category, __int64 value, const VEKUnicodeString& type,
                const VEKUnicodeString& action, const VEKUnicodeString& label);

 protected:
  QELSysUsageBase* m_recorder = nullptr;
  int32_t m_schemaMajor = 1;
  int32_t m_schemaMinor = 7;

 private:
  int PushTexts(void* handle, const char* const* keys, const VEKUnicodeString* const* values, int count);
};

// A QELSysUsage that may also add fields whatever their name.
class VEK_API QELSysUsagePrivate : public QELSysUsage {
 public:
  QELSysUsagePrivate() = default;
  explicit QELSysUsagePrivate(const VEKUnicodeString& fileName) : QELSysUsage(fileName) {}
  // As PushField, but a line-form text item always follows a ':'. -1 without recorder, open file
  // or open event.
  int PushFieldReserved(void* handle, const VEKUnicodeString& key, const VEKUnicodeString& value);
  int PushFieldReserved(void* handle, const VEKUnicodeString& key, __int64 value);
};

// The application's activation of usage recording. Thread-safe.
VEK_API bool sGetUsageSettingActivation();
VEK_API void sSetUsageSettingActivation(bool on);

// The identity values. Thread-safe.
// The computer name (the host name up to its first '.', at most 15 characters); with mode 2 the
// lower-case hexadecimal SHA-256 of its bytes (64 digits), empty when the digest fails.
VEK_API VEKUnicodeString QELSysGetHostName(int mode);
// VQ_ONLINE_INSTANCE when set, else "on_premise".
VEK_API VEKUnicodeString QELSysGetTenant();
// The process id in decimal.
VEK_API VEKUnicodeString QELSysGetUpId();
// The login name when VEKDevelopmentStage is exactly "TRUE", else the decimal string hash of it.
VEK_API VEKUnicodeString QELSysGetUserName();
