// The channel classes: attachment to the stream that lists the channel's name, the writing
// members, and the slot functions that install and remove module channels.
#include <veksys/trace.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/text/format.h"
#include "trace/channel_gate.h"
#include "trace/trace_manager.h"

namespace {

constexpr unsigned int kTraceMask = 63;
// The level only labels a line on its way to WriteTraceLine; InternalMessagePrint filters by
// verbosity, not by level.
constexpr unsigned int kLevelInfo = 1;
constexpr unsigned int kLevelDebug = 2;
constexpr unsigned int kLevelWarning = 3;
constexpr unsigned int kLevelError = 4;

// The flags are plain bytes that other threads may change during a write, so they go through this
// function and StoreFlag. Relaxed order is enough because no other data is published through them.
unsigned char LoadFlag(const unsigned char& flag) {
  return std::atomic_ref<const unsigned char>(flag).load(std::memory_order_relaxed);
}

// Any nonzero value is stored as 1.
void StoreFlag(unsigned char& flag, int on) {
  std::atomic_ref<unsigned char>(flag).store(on != 0 ? 1 : 0, std::memory_order_relaxed);
}

// A copy of a channel's options for one call. The line end is the one field that changes after
// construction (TraPrint, TraPrintNL), so it is read atomically.
QELSysTraceLineOptions CallOptions(QELSysTraceLineOptions& channel) {
  // Copied field by field, since a plain struct copy would read lineEnd without the atomic load.
  QELSysTraceLineOptions options;
  options.mask = channel.mask;
  options.level = channel.level;
  options.verbosity = channel.verbosity;
  options.sourceLine = channel.sourceLine;
  options.name = channel.name;
  options.lineEnd = std::atomic_ref<const char*>(channel.lineEnd).load(std::memory_order_relaxed);
  options.sourceFile = channel.sourceFile;
  return options;
}

const char* ChannelName(const char* name) { return name != nullptr && name[0] != '\0' ? name : "COMMON"; }

// Formats into the manager's scratch buffer, or into a heap buffer when the text needs more;
// returns the text (null when nothing is to be written) and sets owned for a heap buffer.
const char* FormatMessage(QELSysTraceManager& manager, const char* format, va_list args, char*& owned) {
  owned = nullptr;
  va_list again;
  // The first formatting pass uses up args, so a second pass into the heap buffer needs its own
  // copy.
  va_copy(again, args);
  const int n = vek::platform::FormatV(manager.scratch, sizeof manager.scratch, format, args);
  // Empty text and a formatting error are treated alike: nothing is written.
  if (n <= 0) {
    va_end(again);
    return nullptr;
  }
  // n excludes the terminator, so a length equal to the buffer size is already one too long.
  if (static_cast<size_t>(n) >= sizeof manager.scratch) {
    owned = new (std::nothrow) char[static_cast<size_t>(n) + 1];
    // Without memory the cut text of the scratch buffer is written.
    if (owned != nullptr) vek::platform::FormatV(owned, static_cast<size_t>(n) + 1, format, again);
  }
  va_end(again);
  return owned != nullptr ? owned : manager.scratch;
}

}  // namespace

QELSysVEKTrace::QELSysVEKTrace(const char* name, const char* /*second*/, VEKTraMode /*mode*/,
                               const char* streamName, int /*number*/) {
  // The stream name has no influence: Build picks the stream that lists the channel's name. Its
  // result is not checked here, because a channel left without a stream is refused later by
  // InternalMessagePrint.
  Build(ChannelName(name), streamName != nullptr && streamName[0] != '\0' ? streamName : "STDOUT_COMMON", 0);
}

QELSysVEKTrace::~QELSysVEKTrace() {
  // Both pointers refer to storage of the manager's streams, so they are cleared and not freed.
  m_name = nullptr;
  m_stream = nullptr;
}

namespace {

// The stream that lists name, and the name as that stream keeps it; null when none does (the
// manager's mutex held).
QELSysTraceStreamBase* StreamNaming(QELSysTraceManager& manager, const char* name, const char** kept) {
  // A failed configuration is tolerated as long as a slot table exists, so the streams already
  // there can still be searched.
  if (vek::trace::ConfigureTraceManager(manager, kTraceSlotCount) != 0 && manager.slots == nullptr) return nullptr;
  // Slots are searched from the top down and the first empty one ends the search: with 4 slots and
  // streams in 3 and 2, it stops at 1. If several streams list the same name, the highest slot
  // wins.
  for (int i = manager.slotCount - 1; i >= 0; --i) {
    QELSysTraceStreamBase* stream = manager.slots[i];
    if (stream == nullptr) break;
    // Names also fill from the top, and nextFreeName is the highest unused index: with a capacity
    // of 8 and nextFreeName 5, entries 7 and 6 are compared.
    for (int k = stream->nameCapacity - 1; k > stream->nextFreeName; --k) {
      if (stream->traceNames[k] == nullptr || std::strcmp(stream->traceNames[k], name) != 0) continue;
      *kept = stream->traceNames[k];
      return stream;
    }
  }
  return nullptr;
}

// Whether a channel of that name would print now, without building one; generation: the
// configuration generation the answer holds for (0 without a manager).
bool WouldPrint(const char* name, uint64_t* generation = nullptr) {
  // Set before the early return, so that a caller sees 0 when there is no manager.
  if (generation != nullptr) *generation = 0;
  QELSysTraceManager* manager = vek::trace::EnsureManager();
  if (manager == nullptr) return false;
  manager->mutex.Lock();
  const char* kept = nullptr;
  const QELSysTraceStreamBase* stream = StreamNaming(*manager, name, &kept);
  // Only printable counts here; a stream that is printable but not enabled still gets a channel,
  // which can be activated later.
  const bool prints = stream != nullptr && stream->printable != 0;
  // Every change counts under this mutex, so the generation read here is the answer's.
  if (generation != nullptr) *generation = vek::trace::TraceConfigGeneration();
  manager->mutex.Unlock();
  return prints;
}

}  // namespace

// Attaches the channel to its stream under the manager's mutex. Returns 0 on success and -1 when
// there is no name, no manager or no stream listing the name; the members are then left as they
// were.
int QELSysVEKTrace::Build(const char* name, const char* /*streamName*/, unsigned int /*mode*/) {
  if (name == nullptr) return -1;
  QELSysTraceManager* manager = vek::trace::EnsureManager();
  if (manager == nullptr) return -1;
  manager->mutex.Lock();
  const char* kept = nullptr;
  QELSysTraceStreamBase* stream = StreamNaming(*manager, name, &kept);
  if (stream != nullptr) {
    // Keeps the stream's own copy of the name, so the caller's string may go away after
    // construction.
    m_name = kept;
    m_stream = stream;
    // InternalMessagePrint compares this serial before it touches m_stream, which would dangle
    // once the manager has been replaced.
    m_managerSerial = manager->serial;
    // The flags are a snapshot. A later change to the stream's enabled does not reach this
    // channel, while printable is tested again on each write.
    StoreFlag(m_configured, stream->printable);
    StoreFlag(m_active, stream->enabled);
  }
  manager->mutex.Unlock();
  return stream != nullptr ? 0 : -1;
}

// Changes this channel only; the stream and other channels attached to it keep their state.
void QELSysVEKTrace::Activate(int on) { StoreFlag(m_active, on); }
void QELSysVEKTrace::Configuration(int on) { StoreFlag(m_configured, on); }
int QELSysVEKTrace::IsActive() const { return LoadFlag(m_active) != 0 ? 1 : 0; }
int QELSysVEKTrace::IsConfigured() const { return LoadFlag(m_configured) != 0 ? 1 : 0; }

// A check without the mutex, so a switched-off channel costs two loads and no formatting. The
// stream's own limits are tested later, under the lock.
bool QELSysVEKTrace::CanWrite(const char* format) const {
  return format != nullptr && LoadFlag(m_active) != 0 && LoadFlag(m_configured) != 0;
}

int QELSysVEKTrace::InternalMessagePrint(const QELSysTraceLineOptions* options, const char* format, va_list args) {
  if (format == nullptr || options == nullptr) return -1;
  QELSysTraceManager* manager = vek::trace::PublishedManager();
  // A channel of an earlier manager holds a stream record that no longer exists.
  if (manager == nullptr || m_stream == nullptr || manager->serial != m_managerSerial) return -1;
  // The lock covers both the formatting and the write, because the scratch buffer is shared by all
  // channels of the manager.
  manager->mutex.Lock();
  int result = -1;
  QELSysTraceStreamBase& stream = *m_stream;
  // The lower bound is included and the upper one is not: with limits 0 and 5, verbosity 4 is
  // written and 5 is refused with -1.
  if (stream.printable != 0 && stream.minVerbosity <= options->verbosity && options->verbosity < stream.maxVerbosity) {
    char* owned = nullptr;
    const char* text = FormatMessage(*manager, format, args, owned);
    if (text != nullptr && (stream.kind == kStreamKindOrdinary || stream.kind == kStreamKindMapped))
      result = vek::trace::WriteTraceLine(stream, text, options);
    delete[] owned;
  }
  manager->mutex.Unlock();
  return result;
}

int QELSysVEKTrace::PrintWithEnd(const char* lineEnd, int verbosity, const char* format, va_list args) {
  // Tested before the store below, so a refused call leaves the channel's line end alone.
  if (!CanWrite(format)) return -1;
  // The line end stays for later lines; the other options are this call's own.
  std::atomic_ref<const char*>(m_options.lineEnd).store(lineEnd, std::memory_order_relaxed);
  QELSysTraceLineOptions options = CallOptions(m_options);
  // Set again on the copy, because another thread may have stored a different line end since the
  // store above.
  options.lineEnd = lineEnd;
  options.verbosity = verbosity;
  return InternalMessagePrint(&options, format, args);
}

// The expansion declares locals and ends in a return, so it must be the last statement of a
// function whose last named parameter is format. It stores the result first so that va_end runs
// before the return.
#define VEK_TRACE_FORWARD(call)  \
  va_list args;                  \
  va_start(args, format);        \
  const int result = call;       \
  va_end(args);                  \
  return result

// TraPrint adds no line end, so several calls can build up one line; TraPrintNL ends it. Without a
// verbosity argument, 0 is used.
int QELSysVEKTrace::TraPrint(const char* format, ...) { VEK_TRACE_FORWARD(PrintWithEnd("", 0, format, args)); }
int QELSysVEKTrace::TraPrint(int verbosity, const char* format, ...) {
  VEK_TRACE_FORWARD(PrintWithEnd("", verbosity, format, args));
}
int QELSysVEKTrace::TraPrintNL(const char* format, ...) { VEK_TRACE_FORWARD(PrintWithEnd("\n", 0, format, args)); }
int QELSysVEKTrace::TraPrintNL(int verbosity, const char* format, ...) {
  VEK_TRACE_FORWARD(PrintWithEnd("\n", verbosity, format, args));
}

// The text goes in as an argument, not as the format, so a percent sign in it is written
// literally. The leading 0 selects the overload with a verbosity.
int QELSysVEKTrace::TraPut(const char* text) { return TraPrint(0, "%s", text); }
int QELSysVEKTrace::TraPut(int verbosity, const char* text) { return TraPrint(verbosity, "%s", text); }
// TraPut("rc", 5) writes "rc 5".
int QELSysVEKTrace::TraPut(const char* text, int number) { return TraPrint(0, "%s %d", text, number); }
int QELSysVEKTrace::TraPut(int verbosity, const char* text, int number) {
  return TraPrint(verbosity, "%s %d", text, number);
}
int QELSysVEKTrace::TraPutLN(const char* text) { return TraPrintNL(0, "%s", text); }
int QELSysVEKTrace::TraPutLN(int verbosity, const char* text) { return TraPrintNL(verbosity, "%s", text); }
int QELSysVEKTrace::TraPutLN(const char* text, int number) { return TraPrintNL(0, "%s %d", text, number); }
int QELSysVEKTrace::TraPutLN(int verbosity, const char* text, int number) {
  return TraPrintNL(verbosity, "%s %d", text, number);
}

QELSysTrace::QELSysTrace(const char* name) : QELSysVEKTrace(name) {
  m_options.mask = kTraceMask;
  // Must follow the base constructor, whose Build sets m_name and m_stream.
  m_options.name = m_name;
  // A stream with a mapped size gets "\r\n", others "\n". Without a stream the default line end
  // stays.
  if (m_stream != nullptr) m_options.lineEnd = m_stream->mappedSize != 0 ? "\r\n" : "\n";
}

QELSysTrace::~QELSysTrace() = default;

// Does not test the channel's flags; each caller has to do so first.
int QELSysTrace::WriteLevel(unsigned int level, int verbosity, const char* sourceFile, int sourceLine,
                            const char* format, va_list args) {
  // The options of this call are its own: other threads may write through the same channel.
  QELSysTraceLineOptions options = CallOptions(m_options);
  options.level = level;
  options.verbosity = verbosity;
  options.sourceFile = sourceFile;
  options.sourceLine = sourceLine;
  return InternalMessagePrint(&options, format, args);
}

// The V forms leave the null test of format to InternalMessagePrint, which returns -1 for it.
int QELSysTrace::InfoV(const char* format, va_list args) {
  return IsActive() != 0 && IsConfigured() != 0 ? WriteLevel(kLevelInfo, 0, nullptr, 0, format, args) : -1;
}
int QELSysTrace::WarningV(const char* format, va_list args) {
  return IsActive() != 0 && IsConfigured() != 0 ? WriteLevel(kLevelWarning, 0, nullptr, 0, format, args) : -1;
}
int QELSysTrace::DebugV(const char* format, va_list args) {
  return IsActive() != 0 && IsConfigured() != 0 ? WriteLevel(kLevelDebug, 0, nullptr, 0, format, args) : -1;
}
int QELSysTrace::ErrorV(const char* sourceFile, int sourceLine, const char* format, va_list args) {
  return IsActive() != 0 && IsConfigured() != 0 ? WriteLevel(kLevelError, 0, sourceFile, sourceLine, format, args) : -1;
}

int QELSysTrace::Info(const char* format, ...) {
  // Tested before va_start, so a disabled channel returns without touching the arguments.
  if (!CanWrite(format)) return -1;
  VEK_TRACE_FORWARD(WriteLevel(kLevelInfo, 0, nullptr, 0, format, args));
}
int QELSysTrace::Warning(const char* format, ...) {
  if (!CanWrite(format)) return -1;
  VEK_TRACE_FORWARD(WriteLevel(kLevelWarning, 0, nullptr, 0, format, args));
}
int QELSysTrace::Debug(const char* format, ...) {
  if (!CanWrite(format)) return -1;
  VEK_TRACE_FORWARD(WriteLevel(kLevelDebug, 0, nullptr, 0, format, args));
}
// Only the error calls pass on a source position; the other levels send null and 0.
int QELSysTrace::Error(const char* sourceFile, int sourceLine, const char* format, ...) {
  if (!CanWrite(format)) return -1;
  VEK_TRACE_FORWARD(WriteLevel(kLevelError, 0, sourceFile, sourceLine, format, args));
}
int QELSysTrace::Info(int verbosity, const char* format, ...) {
  if (!CanWrite(format)) return -1;
  VEK_TRACE_FORWARD(WriteLevel(kLevelInfo, verbosity, nullptr, 0, format, args));
}
int QELSysTrace::Warning(int verbosity, const char* format, ...) {
  if (!CanWrite(format)) return -1;
  VEK_TRACE_FORWARD(WriteLevel(kLevelWarning, verbosity, nullptr, 0, format, args));
}
int QELSysTrace::Debug(int verbosity, const char* format, ...) {
  if (!CanWrite(format)) return -1;
  VEK_TRACE_FORWARD(WriteLevel(kLevelDebug, verbosity, nullptr, 0, format, args));
}
// The type of the third argument picks the overload: an int is taken as the verbosity, a string as
// the format.
int QELSysTrace::Error(const char* sourceFile, int sourceLine, int verbosity, const char* format, ...) {
  if (!CanWrite(format)) return -1;
  VEK_TRACE_FORWARD(WriteLevel(kLevelError, verbosity, sourceFile, sourceLine, format, args));
}

#undef VEK_TRACE_FORWARD

void QELSysTraceCreate__(QELSysTrace** slot, const char* name) {
  if (slot == nullptr) return;
  // Callers open channels per call or per request: one that would not print is not built only to
  // be dropped again.
  if (!WouldPrint(ChannelName(name))) return;
  auto* channel = new (std::nothrow) QELSysTrace(name);
  if (channel == nullptr) return;
  QELSysTrace* expected = nullptr;
  // The configuration may have changed since WouldPrint, so the finished channel is tested again.
  // The exchange succeeds only on an empty slot: if two threads race, one channel is installed and
  // the loser deletes its own. A slot already filled is left alone.
  if (channel->IsConfigured() == 0 ||
      !std::atomic_ref<QELSysTrace*>(*slot).compare_exchange_strong(expected, channel, std::memory_order_acq_rel))
    delete channel;
}

namespace vek::trace {

// Remembers the last answer in the gate so that repeated calls for a silent channel avoid the
// mutex and the name search until the configuration changes.
void CreateGatedChannel(QELSysTrace** slot, const char* name, ChannelGate& gate) {
  if (slot == nullptr) return;
  const uint64_t stamp = gate.stamp.load(std::memory_order_acquire);
  // The stamp holds the generation shifted left by one, with the answer in the lowest bit:
  // generation 5 gives 11 if the channel prints and 10 if not. The shift loses the top bit, so it
  // is masked off the current generation before comparing.
  if ((stamp >> 1) == (TraceConfigGeneration() & (UINT64_MAX >> 1))) {
    if ((stamp & 1) != 0) QELSysTraceCreate__(slot, name);
    return;
  }
  uint64_t generation = 0;
  const bool prints = WouldPrint(ChannelName(name), &generation);
  // Generation 0 means there was no manager; that answer is not kept, so the next call asks again.
  if (generation != 0) gate.stamp.store((generation << 1) | (prints ? 1 : 0), std::memory_order_release);
  if (prints) QELSysTraceCreate__(slot, name);
}

}  // namespace vek::trace

void QELSysTraceDestroy__(QELSysTrace** slot) {
  if (slot == nullptr) return;
  // The slot is emptied before the delete, so two concurrent calls cannot free the same channel,
  // and an empty slot is harmless. The caller must make sure that no other thread is still writing
  // through the channel.
  delete std::atomic_ref<QELSysTrace*>(*slot).exchange(nullptr, std::memory_order_acq_rel);
}

void QELSysTraceActivate__(QELSysTrace* channel, int on) {
  if (channel != nullptr) channel->Activate(on);
}
