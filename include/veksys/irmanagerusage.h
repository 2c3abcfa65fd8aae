// QELSysIRManagerUsage, the recorder that writes one text line of key=value items per usage event
// through the trace channel "USAGE_STATS" (the trace stream "stats_usage.log"), and the
// application's settings that activate it and choose its scheduled mode.
#pragma once

#include <cstdint>

#include <veksys/export.h>
#include <veksys/unicodestring.h>
#include <veksys/wintypes.h>

class QELSysListPtr;
class QELSysTrace;

// Active when activated by the environment (QELSysIRManagerUsageForceActivation or
// QELSysIRSendUsageUrl), by setAlwaysActivatedFlag or by the activation setting. Plain mode writes
// "them=WORKBENCH:time=..:Workbench=..:[Appname=..:][Brand=..:]user=..:host=..:upid=..:tenant=..
// [:key=value]..:elps=<seconds>" at EndEvent; scheduled mode (QELSysIRManagerUsageForceScheduling,
// setAlwaysScheduledFlag or the scheduling setting) writes "bevt=n:them=..:tenant=.." at BeginEvent
// and "eevt=n:[key=value:]..elps=<seconds>" at EndEvent, n counting the process's events from 1.
// The separator is ":" unless VEKSysStatSeparator is set. One object serves one thread at a time;
// objects on different threads may be used at once.
class VEK_API QELSysIRManagerUsage {
 public:
  QELSysIRManagerUsage();
  // Copies are deep: each object owns its own queued fields.
  QELSysIRManagerUsage(const QELSysIRManagerUsage& other);
  QELSysIRManagerUsage& operator=(const QELSysIRManagerUsage& other);
  virtual ~QELSysIRManagerUsage();

  // S_FALSE and nothing else when not active; otherwise opens the event (an event still open is
  // dropped with its fields) and returns S_OK. appName and brand are left out when empty.
  HRESULT BeginEvent(VEKUnicodeString workbench, VEKUnicodeString appName, VEKUnicodeString brand);
  // Queues key=value for the line of EndEvent: S_OK, or E_FAIL when no event is open or the pair
  // cannot be queued.
  HRESULT AddField(VEKUnicodeString key, VEKUnicodeString value);
  // Closes the event: S_FALSE when none is open; E_FAIL, writing nothing, when it lasted less than
  // a second (measured on the monotonic clock) outside the development stage (VEKDevelopmentStage
  // "TRUE") and the scheduled mode; else S_OK with the line written. The fields are dropped.
  HRESULT EndEvent();
  // Drops the queued fields and the line being built; S_OK.
  HRESULT ResetUsage();

  // The process-wide activation and scheduled mode of the environment. Not synchronised with
  // recorders in use on other threads: set them before.
  static bool getAlwaysActivatedFlag();
  static void setAlwaysActivatedFlag(bool on);
  static bool getAlwaysScheduledFlag();
  static void setAlwaysScheduledFlag(bool on);

  static char ms_UsagesActivation;
  static char ms_UsagesScheduled;
  static bool ms_DevStage;
  // The "USAGE_STATS" channel, published once by compare-and-swap; null while unconfigured.
  static QELSysTrace* ms_pUsageTraceHandle;
  // The item separator (":" unless VEKSysStatSeparator is set), made by the first Initialize and
  // kept to the end of the process.
  static const VEKUnicodeString* ms_Separator;

 protected:
  // The first time in the process: reads the environment, sets up the stream when active, reads
  // the separator and the development stage. Every time: a new field list, no open event.
  void Initialize();

 private:
  struct Field;

  // Appends key "=" value to the line, then the separator when asked.
  void ConcatString(const char* key, const VEKUnicodeString& value, bool separator);
  void GetHostName();
  void GetTenant();
  void GetUpId();
  void GetUserNameW();
  bool getActivatedFlag() const;
  void setActivatedFlag(bool open);
  void CopyFieldsFrom(const QELSysIRManagerUsage& other);
  void WriteLine() const;

  bool m_eventOpen = false;
  VEKUnicodeString m_them;
  VEKUnicodeString m_workbench;
  VEKUnicodeString m_appName;
  VEKUnicodeString m_brand;
  VEKUnicodeString m_user;
  VEKUnicodeString m_host;
  VEKUnicodeString m_upid;
  VEKUnicodeString m_tenant;
  VEKUnicodeString m_time;
  VEKUnicodeString m_eventNumber;
  ULONGLONG m_beginTime = 0;      // UTC milliseconds since 1970 at BeginEvent
  int64_t m_beginCounter = 0;     // monotonic nanoseconds at BeginEvent, for the duration
  VEKUnicodeString m_line;
  QELSysListPtr* m_fields = nullptr;  // owned, with the Field records it points to
};

// The application's settings: activation and scheduled mode. Thread-safe.
VEK_API bool sGetIRManagerUsageSettingActivation();
VEK_API void sSetIRManagerUsageSettingActivation(bool on);
VEK_API bool sGetIRManagerUsageSettingScheduling();
VEK_API void sSetIRManagerUsageSettingScheduling(bool on);
