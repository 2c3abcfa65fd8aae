// QELSysIRManagerUsage: an event's identity items, its queued fields and the line written through
// the "USAGE_STATS" channel.
#include <veksys/irmanagerusage.h>

#include <veksys/itemlist.h>
#include <veksys/systime.h>
#include <veksys/trace.h>
#include <veksys/usage.h>

#include <new>
#include <string>

#include "platform/system/clock.h"
#include "usage/ir_manager_usage_internal.h"
#include "usage/usage_internal.h"

// Builds a line of key=value items for one usage event at a time and writes it through a channel
// shared by the process. BeginEvent drops leftovers, takes the identity values and both start
// times and opens the line; AddField queues pairs on the heap; EndEvent appends them with the
// elapsed seconds, writes and clears. In scheduled mode the event gives two lines instead, one at
// its start and one at its end, tied together by the event number. Each object owns the pairs in
// its list, so copies duplicate them and the destructor frees them.
struct QELSysIRManagerUsage::Field {
  VEKUnicodeString key;
  VEKUnicodeString value;
};

namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;
constexpr ULONGLONG kMillisecondsPerSecond = 1000;

int64_t MonotonicNow() {
  int64_t count = 0;
  return vek::platform::PerformanceCounter(&count) ? count : 0;
}

VEKUnicodeString Decimal(ULONGLONG value) {
  VEKUnicodeString text;
  text.BuildFromNum(value, "%I64u");
  return text;
}

}  // namespace

QELSysIRManagerUsage::QELSysIRManagerUsage() { Initialize(); }

// The copy gets a list of its own because every object deletes the pairs in its list; a shared
// list would be freed twice. A copy of an open event is open too, with the same number and start,
// and can be ended separately.
QELSysIRManagerUsage::QELSysIRManagerUsage(const QELSysIRManagerUsage& other)
    : m_eventOpen(other.m_eventOpen),
      m_them(other.m_them),
      m_workbench(other.m_workbench),
      m_appName(other.m_appName),
      m_brand(other.m_brand),
      m_user(other.m_user),
      m_host(other.m_host),
      m_upid(other.m_upid),
      m_tenant(other.m_tenant),
      m_time(other.m_time),
      m_eventNumber(other.m_eventNumber),
      m_beginTime(other.m_beginTime),
      m_beginCounter(other.m_beginCounter),
      m_line(other.m_line),
      m_fields(new (std::nothrow) QELSysListPtr) {
  CopyFieldsFrom(other);
}

QELSysIRManagerUsage& QELSysIRManagerUsage::operator=(const QELSysIRManagerUsage& other) {
  // Without this test, ResetUsage would delete the very pairs that are to be copied.
  if (this == &other) return *this;
  ResetUsage();
  m_eventOpen = other.m_eventOpen;
  m_them = other.m_them;
  m_workbench = other.m_workbench;
  m_appName = other.m_appName;
  m_brand = other.m_brand;
  m_user = other.m_user;
  m_host = other.m_host;
  m_upid = other.m_upid;
  m_tenant = other.m_tenant;
  m_time = other.m_time;
  m_eventNumber = other.m_eventNumber;
  m_beginTime = other.m_beginTime;
  m_beginCounter = other.m_beginCounter;
  m_line = other.m_line;
  // The list is missing if an earlier allocation failed; assignment is another chance to get one.
  if (m_fields == nullptr) m_fields = new (std::nothrow) QELSysListPtr;
  CopyFieldsFrom(other);
  return *this;
}

QELSysIRManagerUsage::~QELSysIRManagerUsage() {
  ResetUsage();
  delete m_fields;
}

void QELSysIRManagerUsage::Initialize() {
  vek::usage::InitializeIRUsageProcess();
  m_fields = new (std::nothrow) QELSysListPtr;
  setActivatedFlag(false);
}

// Copies each pair into a new Field. A pair that cannot be allocated or added is left out without
// any report, so the copy may hold fewer pairs than the source. The walk moves the source's
// cursor, so it must not run inside another walk over the same list.
void QELSysIRManagerUsage::CopyFieldsFrom(const QELSysIRManagerUsage& other) {
  if (m_fields == nullptr || other.m_fields == nullptr) return;
  // The list offers no const walk: the pairs are visited through its cursor, which every walk
  // restarts.
  auto* source = const_cast<QELSysListPtr*>(other.m_fields);
  for (void* item = source->GetFirst(); item != nullptr; item = source->GetNext()) {
    const auto* field = static_cast<const Field*>(item);
    auto* copy = new (std::nothrow) Field{field->key, field->value};
    if (copy != nullptr && m_fields->AddPtr(copy) == nullptr) delete copy;
  }
}

// Returns S_FALSE when recording is off, and then leaves an event that is already open as it was.
// An exception clears the half-built event and gives E_FAIL.
HRESULT QELSysIRManagerUsage::BeginEvent(VEKUnicodeString workbench, VEKUnicodeString appName,
                                         VEKUnicodeString brand) {
  if (!vek::usage::IRUsageActivated()) return S_FALSE;
  try {
    // Initialize sets the stream up only if recording was on at construction; it may have been
    // switched on since. The stream comes before the channel that writes to it.
    vek::usage::EnsureIRUsageStream();
    vek::usage::IRUsageChannel();
    // An event still open is abandoned: its half line and fields must not leak into this one.
    ResetUsage();
    setActivatedFlag(true);
    m_them = "WORKBENCH";
    m_workbench = workbench;
    m_appName = appName;
    m_brand = brand;
    VEKSysTSTime clock;
    clock.GetTime(&m_beginTime, nullptr);
    // Two clocks are kept: the wall clock gives the time printed in the line, this counter the
    // duration.
    m_beginCounter = MonotonicNow();
    // Cut to whole seconds: 1700000000123 becomes 1700000000.
    m_time = Decimal(m_beginTime / kMillisecondsPerSecond);
    GetUserNameW();
    GetHostName();
    GetUpId();
    GetTenant();

    // Read once, so that the event number, the last separator and the write below agree even if a
    // setter changes the mode meanwhile.
    const bool scheduled = vek::usage::IRUsageScheduled();
    if (scheduled) {
      m_eventNumber.BuildFromNum(static_cast<unsigned int>(vek::usage::NextIRUsageEventNumber()), "%u");
      ConcatString("bevt", m_eventNumber, true);
    }
    ConcatString("them", m_them, true);
    ConcatString("time", m_time, true);
    ConcatString("Workbench", m_workbench, true);
    if (!m_appName.IsEmpty()) ConcatString("Appname", m_appName, true);
    if (!m_brand.IsEmpty()) ConcatString("Brand", m_brand, true);
    ConcatString("user", m_user, true);
    ConcatString("host", m_host, true);
    ConcatString("upid", m_upid, true);
    // In scheduled mode the line ends here and takes no separator after it; otherwise EndEvent
    // goes on with the same line and needs one.
    ConcatString("tenant", m_tenant, !scheduled);
    if (scheduled) WriteLine();
    return S_OK;
  } catch (...) {
    ResetUsage();
    setActivatedFlag(false);
    return E_FAIL;
  }
}

// Queues the pair until EndEvent; it fails when no event is open. Keys are not compared with those
// already queued, so a repeated key gives a second pair.
HRESULT QELSysIRManagerUsage::AddField(VEKUnicodeString key, VEKUnicodeString value) {
  if (!getActivatedFlag() || m_fields == nullptr) return E_FAIL;
  auto* field = new (std::nothrow) Field{std::move(key), std::move(value)};
  if (field == nullptr) return E_FAIL;
  if (m_fields->AddPtr(field) == nullptr) {
    delete field;
    return E_FAIL;
  }
  return S_OK;
}

// Returns S_FALSE when no event is open and E_FAIL when the event was dropped or an exception
// stopped it.
HRESULT QELSysIRManagerUsage::EndEvent() {
  if (!getActivatedFlag()) return S_FALSE;
  // The event is over whatever happens: a second EndEvent finds none open.
  setActivatedFlag(false);
  HRESULT result = S_OK;
  try {
    // On the monotonic clock: a step of the wall clock must not make the duration huge.
    const int64_t elapsed = MonotonicNow() - m_beginCounter;
    // Whole seconds, rounded down, and 0 if the counter did not advance: 2500000000 ns gives 2,
    // 900000000 ns gives 0.
    const ULONGLONG duration = elapsed > 0 ? static_cast<ULONGLONG>(elapsed / kNanosecondsPerSecond) : 0;
    const bool scheduled = vek::usage::IRUsageScheduled();
    // Events shorter than a second are dropped, except in the development stage. Scheduled mode
    // keeps them because the start line is already written and needs its end.
    if (duration == 0 && !ms_DevStage && !scheduled) {
      result = E_FAIL;
    } else {
      if (scheduled) {
        // The identity items went out with the start line, so the end line starts empty and refers
        // to them by the event number.
        m_line = VEKUnicodeString();
        ConcatString("eevt", m_eventNumber, true);
      }
      if (m_fields != nullptr) {
        for (void* item = m_fields->GetFirst(); item != nullptr; item = m_fields->GetNext()) {
          const auto* field = static_cast<const Field*>(item);
          const std::string key = vek::usage::Utf8Of(field->key);
          ConcatString(key.c_str(), field->value, true);
        }
      }
      ConcatString("elps", Decimal(duration), false);
      WriteLine();
    }
  } catch (...) {
    result = E_FAIL;
  }
  // Reached on success, drop and exception alike, so the queued pairs never outlive the event.
  ResetUsage();
  return result;
}

// Deletes the pairs first, then empties the list, which would otherwise keep pointers to freed
// memory. The open flag and the identity items stay; callers change the flag themselves.
HRESULT QELSysIRManagerUsage::ResetUsage() {
  if (m_fields != nullptr) {
    for (void* item = m_fields->GetFirst(); item != nullptr; item = m_fields->GetNext())
      delete static_cast<Field*>(item);
    m_fields->Reset();
  }
  m_line = VEKUnicodeString();
  return S_OK;
}

void QELSysIRManagerUsage::ConcatString(const char* key, const VEKUnicodeString& value, bool separator) {
  m_line += VEKUnicodeString(key);
  m_line += VEKUnicodeString("=");
  m_line += value;
  // The separator is null if its allocation failed at start-up; the colon then stands in.
  if (separator) m_line += ms_Separator != nullptr ? *ms_Separator : VEKUnicodeString(":");
}

void QELSysIRManagerUsage::WriteLine() const {
  QELSysTrace* channel = vek::usage::IRUsageChannel();
  // With no channel configured the line is dropped silently, and the event still counts as a
  // success.
  if (channel == nullptr) return;
  const std::string line = vek::usage::Utf8Of(m_line);
  // The line is passed as an argument and not as the format, so a percent sign in a value is
  // printed as it is.
  channel->Info("%s", line.c_str());
}

void QELSysIRManagerUsage::GetHostName() { m_host = QELSysGetHostName(-1); }
void QELSysIRManagerUsage::GetTenant() { m_tenant = QELSysGetTenant(); }
void QELSysIRManagerUsage::GetUpId() { m_upid = QELSysGetUpId(); }
void QELSysIRManagerUsage::GetUserNameW() { m_user = QELSysGetUserName(); }

bool QELSysIRManagerUsage::getActivatedFlag() const { return m_eventOpen; }
void QELSysIRManagerUsage::setActivatedFlag(bool open) { m_eventOpen = open; }
