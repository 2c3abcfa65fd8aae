// Trace line layout (level tag, time stamp, channel, thread, verbosity, source position) and the
// output of a stream record: opening, writing a line, the memory ring, closing.
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/format.h"
#include "platform/thread_info.h"
#include "trace/trace_manager.h"

namespace {

constexpr unsigned int kMaskTime = 1;
constexpr unsigned int kMaskName = 2;
constexpr unsigned int kMaskVerbosity = 4;
constexpr unsigned int kMaskThread = 16;
constexpr int kHiddenVerbosity = 0x400;
constexpr int kThreadIdWidth = 16;

// Bounded appends into a prefix buffer: a part that does not fit is cut.
class PrefixBuilder {
 public:
  explicit PrefixBuilder(char* buffer) : m_buffer(buffer) { m_buffer[0] = '\0'; }
  void Append(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (m_used >= kTracePrefixSize - 1) return;
    va_list args;
    va_start(args, format);
    const int n = vek::platform::FormatV(m_buffer + m_used, kTracePrefixSize - m_used, format, args);
    va_end(args);
    if (n > 0) m_used += static_cast<size_t>(n) < kTracePrefixSize - 1 - m_used ? static_cast<size_t>(n)
                                                                                 : kTracePrefixSize - 1 - m_used;
    m_buffer[m_used] = '\0';
  }

 private:
  char* m_buffer;
  size_t m_used = 0;
};

void AppendTimeStamp(PrefixBuilder& prefix, QELSysTraceStreamBase& stream) {
  using namespace std::chrono;
  const long long utcMs = vek::platform::UtcMillisecondsNow();
  const long long utcSeconds = utcMs >= 0 ? utcMs / 1000 : (utcMs - 999) / 1000;
  const int millis = static_cast<int>(utcMs - utcSeconds * 1000);
  stream.lastTime = utcSeconds;
  const bool local = stream.localTime != 0;
  const long long shown = local ? utcSeconds + vek::platform::LocalUtcOffsetSecondsNow() : utcSeconds;
  const sys_seconds at{std::chrono::seconds(shown)};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<std::chrono::seconds> clock{at - day};
  const int y = static_cast<int>(date.year());
  const unsigned mo = static_cast<unsigned>(date.month());
  const unsigned d = static_cast<unsigned>(date.day());
  const int h = static_cast<int>(clock.hours().count());
  const int mi = static_cast<int>(clock.minutes().count());
  const int s = static_cast<int>(clock.seconds().count());
  if (local) {
    prefix.Append("[%d-%02u-%02u@%02d:%02d:%02d.%03d]", y, mo, d, h, mi, s, millis);
  } else {
    prefix.Append("[%d-%02u-%02uT%02d:%02d:%02d.%03dZ]", y, mo, d, h, mi, s, millis);
  }
}

const char* LevelTag(unsigned int level) {
  switch (level) {
    case 1:
      return "[I]";
    case 2:
      return "[D]";
    case 3:
      return "[W]";
    case 4:
      return "[E]";
    default:
      return "";
  }
}

bool IsStandardStream(FILE* file) { return file == stdout || file == stderr; }

}  // namespace

namespace vek::trace {

const char* FormatTracePrefix(QELSysTraceStreamBase& stream, const QELSysTraceLineOptions* options) {
  PrefixBuilder prefix(stream.prefix);
  if (options == nullptr || stream.printable == 0) return stream.prefix;
  if ((options->mask & kMaskTime) != 0) AppendTimeStamp(prefix, stream);
  if ((options->mask & kMaskName) != 0) prefix.Append("[%s]", options->name != nullptr ? options->name : "");
  if ((options->mask & kMaskThread) != 0)
    prefix.Append("[%0*zX]", kThreadIdWidth, static_cast<size_t>(vek::platform::CurrentThreadId()));
  if ((options->mask & kMaskVerbosity) != 0 && (options->verbosity & ~kHiddenVerbosity) != 0)
    prefix.Append("[%08x]", static_cast<unsigned int>(options->verbosity));
  if (options->sourceFile != nullptr) prefix.Append("(%s : %d)", options->sourceFile, options->sourceLine);
  prefix.Append(" ");
  return stream.prefix;
}

int WriteMappedRing(QELSysTraceMappedRing* ring, const char* text) {
  if (ring == nullptr || ring->base == nullptr || text == nullptr) return -1;
  size_t remaining = std::strlen(text);
  while (remaining > 0) {
    const size_t chunk = remaining < ring->free ? remaining : static_cast<size_t>(ring->free);
    std::memcpy(ring->write, text, chunk);
    text += chunk;
    remaining -= chunk;
    ring->write += chunk;
    if (ring->write >= ring->base + ring->size) ring->write = ring->base;
    ring->free = static_cast<uint64_t>(ring->base + ring->size - ring->write);
  }
  return 0;
}

int WriteTraceLine(QELSysTraceStreamBase& stream, const char* message, const QELSysTraceLineOptions* options) {
  if (options == nullptr) return -1;
  const char* prefix = FormatTracePrefix(stream, options);
  const char* lineEnd = options->lineEnd;
  if (stream.mappedSize != 0) {
    const bool written = WriteMappedRing(stream.ring, prefix) == 0 && WriteMappedRing(stream.ring, message) == 0 &&
                         WriteMappedRing(stream.ring, lineEnd) == 0;
    return written ? 0 : -1;
  }
  if (message == nullptr) return -1;
  if (lineEnd == nullptr) lineEnd = "";
  if (stream.file == nullptr) return -1;
  // Plain "%s" only: the parts are already formatted, so glibc sees no Windows forms.
  if (std::fprintf(stream.file, "%s%s%s%s", LevelTag(options->level), prefix, message, lineEnd) < 1) return -1;
  return std::fflush(stream.file);
}

int AttachStandardStream(QELSysTraceStreamBase& stream, FILE* standard) {
  if (stream.file != nullptr || !IsStandardStream(standard)) return -1;
  char* copy = CopyTraceText(standard == stdout ? "STDOUT" : "STDERR");
  if (copy == nullptr) return -1;
  std::free(stream.fileName);
  stream.fileName = copy;
  stream.file = standard;
  return 0;
}

int CloseTraceStream(QELSysTraceStreamBase& stream) {
  if (stream.file == nullptr) return 0;
  if (IsStandardStream(stream.file)) return 0;
  const int closed = std::fclose(stream.file);
  stream.file = nullptr;
  return closed == 0 ? 0 : -1;
}

}  // namespace vek::trace

int QELSysTraceFileStream::Open() {
  FILE* standard = nullptr;
  if (std::strcmp(streamName, "STDERR") == 0) {
    standard = stderr;
  } else if (std::strcmp(streamName, "STDOUT") == 0 || std::strcmp(streamName, "STDOUT_COMMON") == 0) {
    standard = stdout;
  }
  if (standard == nullptr) {
    // File streams (per-process directory, plain, rotating and mapped files) are not opened by
    // this build; the stream stays unopened and its lines are not written.
    return -1;
  }
  if (mappedSize != 0 && file == nullptr) {
    // A ring on a console stream never gets a view: the stream counts as not opened.
    file = standard;
    return 1;
  }
  return vek::trace::AttachStandardStream(*this, standard);
}
