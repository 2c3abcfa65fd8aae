// Trace line layout (level tag, time stamp, channel, thread, verbosity, source position) and the
// output of a stream record: opening, writing a line, the memory ring, closing.
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include <veksys/timer.h>
#include <veksys/tracerotate.h>

#include "platform/system/clock.h"
#include "platform/system/errors.h"
#include "platform/fs/file_ops.h"
#include "platform/fs/file_io.h"
#include "platform/text/format.h"
#include "platform/wait/thread_info.h"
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
  // Raw text, cut at the end of the buffer: the parts of every line skip the formatter.
  void AppendText(const char* text, size_t length) {
    const size_t room = kTracePrefixSize - 1 - m_used;
    if (length > room) length = room;
    std::memcpy(m_buffer + m_used, text, length);
    m_used += length;
    m_buffer[m_used] = '\0';
  }
  void AppendText(const char* text) { AppendText(text, std::strlen(text)); }

 private:
  char* m_buffer;
  size_t m_used = 0;
};

// Writes value as width decimal digits (zero-padded) at out.
char* PutDigits(char* out, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

void AppendTimeStamp(PrefixBuilder& prefix, QELSysTraceStreamBase& stream) {
  QELSysTimeOfDay now{};
  const bool precise = QELSysTimerGetTimeOfDay(&now) == 0;
  const long long seconds = precise ? now.tv_sec : vek::platform::UtcMillisecondsNow() / 1000;
  stream.lastTime = seconds;
  const bool local = stream.localTime != 0;
  const vek::trace::TraceCivilTime t = vek::trace::TraceCivilTimeOf(seconds, local);
  if (t.year >= 1000 && t.year <= 9999) {
    // "[%d-%02d-%02dT%02d:%02d:%02d.%03dZ]" (local: '@' and no 'Z') without the formatter.
    char stamp[32];
    char* out = stamp;
    *out++ = '[';
    out = PutDigits(out, static_cast<unsigned>(t.year), 4);
    *out++ = '-';
    out = PutDigits(out, static_cast<unsigned>(t.month), 2);
    *out++ = '-';
    out = PutDigits(out, static_cast<unsigned>(t.day), 2);
    *out++ = local ? '@' : 'T';
    out = PutDigits(out, static_cast<unsigned>(t.hour), 2);
    *out++ = ':';
    out = PutDigits(out, static_cast<unsigned>(t.minute), 2);
    *out++ = ':';
    out = PutDigits(out, static_cast<unsigned>(t.second), 2);
    if (precise) {
      *out++ = '.';
      out = PutDigits(out, static_cast<unsigned>(now.tv_usec / 1000), 3);
    }
    if (!local) *out++ = 'Z';
    *out++ = ']';
    prefix.AppendText(stamp, static_cast<size_t>(out - stamp));
    return;
  }
  if (precise) {
    const int millis = static_cast<int>(now.tv_usec / 1000);
    if (local) {
      prefix.Append("[%d-%02d-%02d@%02d:%02d:%02d.%03d]", t.year, t.month, t.day, t.hour, t.minute, t.second, millis);
    } else {
      prefix.Append("[%d-%02d-%02dT%02d:%02d:%02d.%03dZ]", t.year, t.month, t.day, t.hour, t.minute, t.second, millis);
    }
  } else if (local) {
    prefix.Append("[%d-%02d-%02d@%02d:%02d:%02d]", t.year, t.month, t.day, t.hour, t.minute, t.second);
  } else {
    prefix.Append("[%d-%02d-%02dT%02d:%02d:%02dZ]", t.year, t.month, t.day, t.hour, t.minute, t.second);
  }
}

// "[%0*zX]" of width 16, or "[%08x]": bracketed upper- or lower-case hexadecimal digits.
void AppendHex(PrefixBuilder& prefix, uint64_t value, int width, const char* digits) {
  char text[20];
  text[0] = '[';
  for (int i = width; i >= 1; --i) {
    text[i] = digits[value & 0xF];
    value >>= 4;
  }
  text[width + 1] = ']';
  prefix.AppendText(text, static_cast<size_t>(width) + 2);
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

// The joined line of a rotating file, kept between lines so that a line costs no allocation.
std::string& RotatingLine() {
  static std::string line;  // written under the manager mutex only
  return line;
}

// The trace file's directory part (up to the last separator), empty without one.
std::string ParentOf(const char* path) {
  const std::string text(path);
  const size_t separator = text.find_last_of("\\/");
  return separator == std::string::npos ? std::string() : text.substr(0, separator);
}

// Removes the stream's file when it stayed empty, then its directory when nothing is left in it.
int RemoveWhenEmpty(const char* fileName) {
  if (fileName == nullptr) return 0;
  vek::platform::FileInformation info;
  if (vek::platform::GetFileInformation(fileName, info) && (info.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
      info.size == 0 && !vek::platform::DeleteFile(fileName))
    return -1;
  const std::string parent = ParentOf(fileName);
  if (parent.empty()) return 0;
  if (vek::platform::RemoveDirectory(parent)) return 0;
  // Another stream's file (or anything else) keeps the directory.
  return vek::platform::GetLastError() == ERROR_DIR_NOT_EMPTY ? 0 : -1;
}

}  // namespace

namespace vek::trace {

TraceCivilTime TraceCivilTimeOf(long long seconds, bool local) {
  using namespace std::chrono;
  const long long shown = local ? seconds + vek::platform::LocalUtcOffsetSecondsNow() : seconds;
  const sys_seconds at{std::chrono::seconds(shown)};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<std::chrono::seconds> clock{at - day};
  return {static_cast<int>(date.year()),
          static_cast<int>(static_cast<unsigned>(date.month())),
          static_cast<int>(static_cast<unsigned>(date.day())),
          static_cast<int>(clock.hours().count()),
          static_cast<int>(clock.minutes().count()),
          static_cast<int>(clock.seconds().count())};
}

const char* FormatTracePrefix(QELSysTraceStreamBase& stream, const QELSysTraceLineOptions* options) {
  PrefixBuilder prefix(stream.prefix);
  if (options == nullptr || stream.printable == 0) return stream.prefix;
  if ((options->mask & kMaskTime) != 0) AppendTimeStamp(prefix, stream);
  if ((options->mask & kMaskName) != 0) {
    prefix.AppendText("[", 1);
    if (options->name != nullptr) prefix.AppendText(options->name);
    prefix.AppendText("]", 1);
  }
  if ((options->mask & kMaskThread) != 0)
    AppendHex(prefix, vek::platform::CurrentThreadId(), kThreadIdWidth, "0123456789ABCDEF");
  if ((options->mask & kMaskVerbosity) != 0 && (options->verbosity & ~kHiddenVerbosity) != 0)
    AppendHex(prefix, static_cast<unsigned int>(options->verbosity), 8, "0123456789abcdef");
  if (options->sourceFile != nullptr) prefix.Append("(%s : %d)", options->sourceFile, options->sourceLine);
  prefix.AppendText(" ", 1);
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
  const char* tag = LevelTag(options->level);
  if (stream.rotating != nullptr) {
    // One text, so that a rotation never splits a line between two files.
    std::string& line = RotatingLine();
    line.assign(tag).append(prefix).append(message).append(lineEnd);
    const int written = stream.rotating->Write(line.c_str());
    return written >= 0 && static_cast<size_t>(written) == line.size() ? 0 : -1;
  }
  if (stream.file == nullptr) return -1;
  // The parts are already formatted: they are copied as they are, with no format to read.
  const size_t length = std::strlen(tag) + std::strlen(prefix) + std::strlen(message) + std::strlen(lineEnd);
  if (length == 0 || std::fputs(tag, stream.file) == EOF || std::fputs(prefix, stream.file) == EOF ||
      std::fputs(message, stream.file) == EOF || std::fputs(lineEnd, stream.file) == EOF)
    return -1;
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

int OpenTraceStreamFile(QELSysTraceStreamBase& stream, const char* path, const std::function<FILE*()>& openPlain,
                        const char* through) {
  // The ring's and the rotation's files are reached by path; through names the same file by a
  // path that cannot be redirected (the directory's descriptor), when the caller holds one.
  const char* target = through != nullptr ? through : path;
  if (stream.mappedSize != 0) {
    QELSysTraceMappedRing* ring = stream.ring;
    if (ring == nullptr) return -1;
    if (ring->base != nullptr) return 0;
    // Created anew: a file of an earlier run under the name goes first.
    vek::platform::DeleteFile(target);
    if (!ring->view.Create(target, stream.mappedSize)) return -1;
    ring->base = static_cast<char*>(ring->view.Data());
    ring->size = ring->view.Size();
    std::memset(ring->base, 0, ring->size);
    ring->write = ring->base;
    ring->free = ring->size;
    return 0;
  }
  if (stream.file != nullptr) return -1;
  if (stream.rotationSize != 0 && stream.rotationCount != 0) {
    if (stream.rotating != nullptr) return -1;
    auto* rotating = new (std::nothrow) QELSysTraceRotate(target, stream.rotationSize, stream.rotationCount);
    if (rotating == nullptr) return -1;
    if (rotating->Open() != 0) {
      delete rotating;
      return -1;
    }
    stream.rotating = rotating;
  } else {
    stream.file = openPlain ? openPlain() : vek::platform::OpenCrtStream(path, "aN+", true);
    // Lines that cannot go to their file go to standard output rather than nowhere.
    if (stream.file == nullptr) return AttachStandardStream(stream, stdout);
  }
  char* copy = CopyTraceText(path);
  if (copy == nullptr) return -1;
  std::free(stream.fileName);
  stream.fileName = copy;
  return 0;
}

int CloseTraceStream(QELSysTraceStreamBase& stream) {
  if (stream.file != nullptr) {
    if (IsStandardStream(stream.file)) return 0;
    const int closed = std::fclose(stream.file);
    stream.file = nullptr;
    if (closed != 0) return -1;
  } else if (stream.rotating != nullptr) {
    stream.rotating->Close();
    delete stream.rotating;
    stream.rotating = nullptr;
  } else {
    return 0;
  }
  return RemoveWhenEmpty(stream.fileName);
}

}  // namespace vek::trace

namespace {

// The per-process directories, each opened once as it was checked: a stream's file is created
// relative to the descriptor, so a rename of the directory and a link left in its place redirect
// nothing. Kept for the process's life; one removed since (its last stream closed) is opened anew.
std::mutex g_processDirectoriesMutex;
std::map<std::string, int> g_processDirectories;

int ProcessDirectoryFd(const std::string& path, bool fresh) {
  std::lock_guard lock(g_processDirectoriesMutex);
  const auto found = g_processDirectories.find(path);
  if (found != g_processDirectories.end()) {
    if (!fresh) return found->second;
    vek::platform::CloseFileHandle(found->second);
    g_processDirectories.erase(found);
  }
  const int fd = vek::platform::OpenPrivateDirectory(path);
  if (fd >= 0) g_processDirectories.emplace(path, fd);
  return fd;
}

// The path of a rotating or ring stream's file through its per-process directory's descriptor;
// empty when the directory cannot be had.
std::string PathThroughProcessDirectory(const char* directory, const char* name) {
  std::string through = vek::platform::PathInOpenDirectory(ProcessDirectoryFd(directory, false), name);
  // The directory went with its last stream: made and checked again.
  if (through.empty()) through = vek::platform::PathInOpenDirectory(ProcessDirectoryFd(directory, true), name);
  return through;
}

// A plain stream's file in its per-process directory, through the directory's descriptor.
FILE* OpenInProcessDirectory(const char* directory, const char* name) {
  FILE* file = vek::platform::AppendPrivateStreamAt(ProcessDirectoryFd(directory, false), name);
  if (file != nullptr || errno != ENOENT) return file;
  // The directory went with its last stream: made and checked again.
  return vek::platform::AppendPrivateStreamAt(ProcessDirectoryFd(directory, true), name);
}

// The per-process directory "<destination>\\D<date>_T<time>_P<pid>_I" (shared by the streams
// opened in one second), created private; malloc'd, or null.
char* MakeProcessDirectory(QELSysTraceStreamBase& stream) {
  if (QELSysTraceGetDestinationDirectoryA(stream.path, sizeof stream.path) != 0) return nullptr;
  std::string destination(stream.path);
  if (!destination.empty() && (destination.back() == '\\' || destination.back() == '/')) destination.pop_back();
  const long long seconds = vek::platform::UtcMillisecondsNow() / 1000;
  const vek::trace::TraceCivilTime t = vek::trace::TraceCivilTimeOf(seconds, stream.localTime != 0);
  char stamp[64];
  vek::platform::Format(stamp, sizeof stamp, "D%d%02d%02d_T%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                        t.second);
  const int n = vek::platform::Format(stream.path, sizeof stream.path, "%s\\%s_P%08d_I", destination.c_str(), stamp,
                                      static_cast<int>(vek::platform::CurrentProcessId()));
  if (n <= 0 || static_cast<size_t>(n) >= sizeof stream.path) return nullptr;
  if (ProcessDirectoryFd(stream.path, true) < 0) return nullptr;
  return vek::trace::CopyTraceText(stream.path);
}

}  // namespace

int QELSysTraceFileStream::Open() {
  FILE* standard = nullptr;
  if (std::strcmp(streamName, "STDERR") == 0) {
    standard = stderr;
  } else if (std::strcmp(streamName, "STDOUT") == 0 || std::strcmp(streamName, "STDOUT_COMMON") == 0) {
    standard = stdout;
  }
  if (standard != nullptr) {
    if (mappedSize != 0 && file == nullptr) {
      // A ring on a console stream never gets a view: the stream counts as not opened.
      file = standard;
      return 1;
    }
    return vek::trace::AttachStandardStream(*this, standard);
  }
  if (directory == nullptr) {
    directory = MakeProcessDirectory(*this);
    if (directory == nullptr) return -1;
  }
  // A path that does not fit leaves the stream unopened, so it is tried again.
  const int n = vek::platform::Format(scratch, sizeof scratch, "%s\\%s", directory, streamName);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof scratch) return -1;
  std::string through;
  if (mappedSize != 0 || (rotationSize != 0 && rotationCount != 0)) {
    through = PathThroughProcessDirectory(directory, streamName);
    if (through.empty()) return -1;
  }
  return vek::trace::OpenTraceStreamFile(*this, scratch, [this] { return OpenInProcessDirectory(directory, streamName); },
                                         through.empty() ? nullptr : through.c_str());
}
