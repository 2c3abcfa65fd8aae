// Usage events: the three record layouts, the push operations and the writer of records on the
// consumer thread.
#include <veksys/consumer.h>
#include <veksys/json.h>
#include <veksys/timer.h>
#include <veksys/tracerotate.h>
#include <veksys/ucalgorithm.h>
#include <veksys/usage.h>
#include <veksys/uuid.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/system/clock.h"
#include "usage/usage_internal.h"

namespace {

using Event = QELSysUsageEventStruct;

// The kind tells WriteRecord what the untyped item points to: 0 is a VEKUnicodeString line still
// to be parsed, 1 a finished QELSysJSONObject. EndEvent must set kind and pointer together, as a
// mismatch would delete the item through the wrong type.
constexpr int kPostLine = 0;
constexpr int kPostRecord = 1;

// Copied into each identity event, where IsReserved looks names up. Events of the other two
// layouts carry no list, so no name counts as reserved there.
const char* const kReservedNames[] = {
    "na__product_brand_name", "na__product_build_version", "na__product_release_version", "na__customer_id",
    "rca__vekcommand_mode", "rca__vekcommand_nls", "rca__vekcommand_origin_header", "rca__workbench_name",
    "rca__workbench_nls", "rca__workshop_name", "rca__workshop_nls", "them", "user"};

// The text must not be null; AddField and BeginEvent check that first. An empty text gives an
// empty string, which PushFieldInternal then refuses.
VEKUnicodeString FromUtf8(const char* text) {
  VEKUnicodeString out;
  if (*text != '\0') out.BuildFromUTF8(text, std::strlen(text));
  return out;
}

template <class Number>
VEKUnicodeString Decimal(Number value) {
  return VEKUnicodeString(std::to_string(value).c_str());
}

// The identifier as 8-4-4-4-12 lower-case hexadecimal digits; empty when none can be drawn.
VEKUnicodeString EventId() {
  unsigned char id[16];
  // With an empty identifier the push of event__id is refused, and the record goes out without
  // that member.
  if (getuuid_impl(id) != 0) return VEKUnicodeString();
  // The text needs 32 digits, 4 hyphens and the closing NUL, 37 bytes in all.
  char text[40];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", id[0],
                id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11], id[12], id[13], id[14],
                id[15]);
  return VEKUnicodeString(text);
}

// Milliseconds since 1970 in 64 bits: the 32-bit seconds of the time of day end in 2038.
__int64 TimeStamp() { return vek::platform::UtcMillisecondsNow(); }

// Expects the key in its escaped form, since that is how the members' keys are stored.
bool HasMember(QELSysJSONObject& record, const VEKUnicodeString& key) {
  for (QELSysJSONPair* pair = record.Begin(); pair != nullptr && pair != record.End(); ++pair)
    if (pair->GetString() == key) return true;
  return false;
}

// The writer, on the consumer thread. Records still queued when the recorder stops are written
// too, so the status is not looked at.
void WriteRecord(int kind, int, void* data, void* user) {
  // The file is the recorder's m_rotate. It must outlive every queued item, which is why the
  // destructor stops and deletes the consumer before it deletes the file.
  auto* file = static_cast<QELSysTraceRotate*>(user);
  try {
    if (kind == kPostRecord) {
      // Ownership is taken before the file is checked, so the record is freed even when there is
      // nowhere to write it.
      std::unique_ptr<QELSysJSONObject> record(static_cast<QELSysJSONObject*>(data));
      if (file != nullptr) vek::usage::WriteRecordLine(*file, *record);
      return;
    }
    std::unique_ptr<VEKUnicodeString> line(static_cast<VEKUnicodeString*>(data));
    if (file == nullptr || line == nullptr) return;
    QELSysJSONObject record;
    // The result is not looked at: members read before a malformed item are still written. For
    // "a=1:b:c=3" the parser stores a, stops at b, and the record holds only a.
    QELSysUsageParseOneCSVLine(*line, record);
    vek::usage::WriteRecordLine(*file, record);
  } catch (...) {
    // A record that cannot be made is dropped; the consumer thread goes on.
  }
}

}  // namespace

QELSysUsageEventStruct::QELSysUsageEventStruct() = default;
// Frees whichever parts the event still owns. After a normal EndEvent the line or record has
// already been released to the consumer.
QELSysUsageEventStruct::~QELSysUsageEventStruct() = default;

// Any other name, an empty one included, selects the line layout; so does the "RichClientApps"
// that the constructor taking a file base name sets.
QELSysUsageSchemaVersion_t QELSysUsageBase::GetSchemaType() const {
  const VEKUnicodeString& name = const_cast<QELSysUsageConfigure&>(m_configuration).SchemaName();
  if (name == "surichclientapps") return QELSysUsageSchemaIdentity;
  if (name == "sudriveclientapps") return QELSysUsageSchemaApplication;
  return QELSysUsageSchemaLine;
}

// The acquire pairs with the release in OpenOnce: a thread that reads true also sees the effects
// of Open. Before the first successful open this is false, so pushes and EndEvent refuse.
bool QELSysUsageBase::FileReady() const { return m_rotate != nullptr && m_opened.load(std::memory_order_acquire); }

void QELSysUsageBase::OpenOnce() {
  try {
    // A non-zero result from Open is final, as the guard is then used up and m_opened stays false.
    // If Open throws, call_once leaves the guard unused and the next BeginEvent tries again. The
    // caller must have checked m_rotate.
    std::call_once(m_openGuard, [this] { m_opened.store(m_rotate->Open() == 0, std::memory_order_release); });
  } catch (...) {
  }
}

bool QELSysUsageBase::IsReserved(void* handle, const VEKUnicodeString& name) const {
  const auto* event = static_cast<const Event*>(handle);
  if (event == nullptr || event->reserved == nullptr) return false;
  for (const VEKUnicodeString& reserved : *event->reserved)
    if (reserved == name) return true;
  return false;
}

// Returns 0 when the field is stored and -1 when it is refused. Exactly one of line and record is
// set, by layout; the line form appends repeated keys, while the record form refuses them.
int QELSysUsageBase::PushFieldInternal(Event& event, const VEKUnicodeString& key, const VEKUnicodeString& value,
                                       bool firstItem) {
  if (key.IsEmpty() || value.IsEmpty() || event.state != 1 || !FileReady()) return -1;
  try {
    if (event.line != nullptr) {
      // The line form has no escaping: the parser splits it again at ':' and the first '='. No
      // ':' opens the line, also when the first item was left out: a leading empty item would
      // make the parser refuse the whole line.
      if (!firstItem && !event.line->IsEmpty()) *event.line += ":";
      *event.line += key;
      *event.line += "=";
      *event.line += value;
      return 0;
    }
    if (event.record == nullptr) return -1;
    // Texts are stored escaped: a quote would otherwise end the JSON string or add members.
    const VEKUnicodeString escapedKey = vek::usage::EscapedCopy(key);
    // The first value pushed under a key wins; a later one is refused and changes nothing.
    if (HasMember(*event.record, escapedKey)) return -1;
    event.record->Add(QELSysJSONPair(escapedKey, value, true));
    return 0;
  } catch (...) {
    return -1;
  }
}

// Works on the record layouts only. A line event has no record, so a number has to be pushed as
// text there, as BeginEvent does with Decimal.
int QELSysUsageBase::PushFieldInternal(Event& event, const VEKUnicodeString& key, __int64 value) {
  if (key.IsEmpty() || event.state != 1 || !FileReady() || event.record == nullptr) return -1;
  try {
    event.record->Add(QELSysJSONPair(vek::usage::EscapedCopy(key), value));
    return 0;
  } catch (...) {
    return -1;
  }
}

int QELSysUsageBase::PushField(void* handle, const VEKUnicodeString& key, const VEKUnicodeString& value) {
  if (!FileReady() || handle == nullptr) return -1;
  return PushFieldInternal(*static_cast<Event*>(handle), key, value, false);
}

int QELSysUsageBase::PushField(void* handle, const VEKUnicodeString& key, __int64 value) {
  if (!FileReady() || handle == nullptr) return -1;
  return PushFieldInternal(*static_cast<Event*>(handle), key, value);
}

int QELSysUsageBase::AddField(void* handle, const char* key, const char* value) {
  if (!FileReady() || handle == nullptr || key == nullptr || value == nullptr) return -1;
  const char* keyBytes = key;
  const char* valueBytes = value;
  // The checks get copies of the pointers, so key and value still point to the start of their
  // texts for the conversion below.
  if (QELSysUCAlgorithm::IsUTF8(keyBytes, size_t(-1)) != 0 || QELSysUCAlgorithm::IsUTF8(valueBytes, size_t(-1)) != 0)
    return -1;
  try {
    return PushFieldInternal(*static_cast<Event*>(handle), FromUtf8(key), FromUtf8(value), false);
  } catch (...) {
    return -1;
  }
}

// The five texts go by position: a is Workbench or event__category, b Appname or app__id, c Brand
// or app__brand, d them or event__type, e the tenant. The identity layout uses none of them, yet a
// null one still refuses the event.
void QELSysUsageBase::BeginEvent(void** handle, const char* a, const char* b, const char* c, const char* d,
                                 const char* e) {
  // Checked before OpenOnce, so a recorder that is not activated does not open its file.
  if (m_rotate == nullptr || !vek::usage::IsActivated()) return;
  OpenOnce();
  // FileReady can only be true after OpenOnce, hence the order. A handle that is not null may hold
  // an open event, which overwriting would lose.
  if (a == nullptr || b == nullptr || c == nullptr || d == nullptr || e == nullptr || !FileReady() ||
      handle == nullptr || *handle != nullptr)
    return;
  try {
    auto event = std::make_unique<Event>();
    // Must come before the first push, which is refused in any other state.
    event->state = 1;
    // Read once, so that r_timestamp and event__start agree.
    const __int64 stamp = TimeStamp();
    QELSysUsageConfigure& config = m_configuration;
    // The result is dropped on purpose: a field with an empty value is simply left out of the
    // event.
    const auto text = [&](const char* key, const VEKUnicodeString& value) {
      PushFieldInternal(*event, VEKUnicodeString(key), value, false);
    };
    const auto number = [&](const char* key, __int64 value) {
      PushFieldInternal(*event, VEKUnicodeString(key), value);
    };
    switch (GetSchemaType()) {
      case QELSysUsageSchemaLine:
        event->timer = std::make_unique<QELSysTimer>();
        event->line = std::make_unique<VEKUnicodeString>();
        PushFieldInternal(*event, VEKUnicodeString("r_schemaName"), config.SchemaName(), true);
        text("r_service", config.Service());
        text("r_schemaVersion", config.Version());
        // The line carries the stamp as digits, and the parser turns r_timestamp back into a JSON
        // number: "r_timestamp=1700000000000" is stored as the number 1700000000000.
        text("r_timestamp", Decimal(static_cast<unsigned long long>(stamp)));
        text("them", FromUtf8(d));
        text("Workbench", FromUtf8(a));
        text("Appname", FromUtf8(b));
        text("Brand", FromUtf8(c));
        text("user", config.User());
        text("host", config.Hostname());
        text("upid", config.Upid());
        text("tenant", FromUtf8(e));
        break;
      case QELSysUsageSchemaApplication:
        event->record = std::make_unique<QELSysJSONObject>();
        event->timer = std::make_unique<QELSysTimer>();
        text("r_schemaName", config.SchemaName());
        text("r_service", config.Service());
        text("r_schemaVersion", config.Version());
        number("r_timestamp", stamp);
        text("event__type", FromUtf8(d));
        text("event__category", FromUtf8(a));
        text("app__id", FromUtf8(b));
        text("app__brand", FromUtf8(c));
        text("customer__tenant", FromUtf8(e));
        break;
      case QELSysUsageSchemaIdentity:
        event->record = std::make_unique<QELSysJSONObject>();
        // Without this bit the record starts empty and has no timer, so a duration of -1 given to
        // EndEvent is stored as -1.
        if ((m_mode & 1) != 0) {
          event->timer = std::make_unique<QELSysTimer>();
          const VEKUnicodeString tenant = QELSysGetTenant();
          text("r_schemaName", config.SchemaName());
          text("r_service", config.Service());
          text("r_schemaVersion", config.Version());
          number("r_timestamp", stamp);
          number("event__start", stamp);
          text("event__id", EventId());
          text("na__cloud__tenant_id", tenant);
          text("tenant__id", tenant);
          text("user__hash_custom", config.User());
          text("na__host_name", config.Hostname());
          text("na__process__id", config.Upid());
        }
        event->reserved = std::make_unique<std::vector<VEKUnicodeString>>(std::begin(kReservedNames),
                                                                          std::end(kReservedNames));
        break;
    }
    if (event->timer != nullptr) event->timer->GetTime(nullptr, nullptr);
    *handle = event.release();
  } catch (...) {
    // A failed allocation leaves the handle null.
  }
}

// The early returns leave the handle and its event untouched. Past the state check the event is
// used up whatever follows: the handle becomes null and the event is freed here, even when posting
// fails.
void QELSysUsageBase::EndEvent(void** handle, __int64 durationMs) {
  if (!FileReady() || !vek::usage::IsActivated()) return;
  if (handle == nullptr || m_consumer == nullptr || *handle == nullptr) return;
  auto* open = static_cast<Event*>(*handle);
  if (open->state != 1) return;
  std::unique_ptr<Event> event(open);
  *handle = nullptr;
  event->state = 0;
  // Only -1 asks for the measured time; any other duration, 0 included, is recorded as given.
  if (durationMs == -1 && event->timer != nullptr) {
    int64_t elapsed = 0;
    event->timer->GetTime(&elapsed, nullptr);
    // The division drops the remainder: 2500999 becomes 2500.
    durationMs = elapsed / 1000;
  }
  try {
    void* data = nullptr;
    int kind = kPostRecord;
    // The duration is added directly because the state is already 0 and PushFieldInternal would
    // refuse it. A duration of 2500 ends the line with ":elps=2500", which the parser keeps as
    // text; the record layouts store a number.
    if (event->line != nullptr) {
      *event->line += ":elps=";
      *event->line += Decimal(durationMs);
      data = event->line.release();
      kind = kPostLine;
    } else if (event->record != nullptr) {
      event->record->Add(QELSysJSONPair("event__duration", durationMs));
      data = event->record.release();
    } else {
      return;
    }
    // The producer gets the address of data, and a null there afterwards means the item was taken.
    // From then on WriteRecord owns and frees it.
    QELSysProducer(*m_consumer, kind, &WriteRecord, &data, m_rotate);
    // Not posted (no memory for the item): the record is still ours.
    if (data != nullptr) {
      if (kind == kPostLine)
        delete static_cast<VEKUnicodeString*>(data);
      else
        delete static_cast<QELSysJSONObject*>(data);
    }
  } catch (...) {
  }
}
