// Internal model of the process trace manager: stream records, the manager with its slots, and
// the workers of configuration, attachment and line writing. Everything here runs under the
// manager's re-entrant mutex unless it says otherwise.
#pragma once

#include <functional>

#include <cstdint>
#include <cstdio>
#include <memory>

#include <veksys/export.h>
#include <veksys/locks.h>
#include <veksys/trace.h>

#include "platform/fs/temp_files.h"

class QELSysTraceRotate;

// A memory view written as a ring: the most recent bytes of a trace (the view comes with the
// file mapping of the stream; until then the ring is empty and writes fail). The file is shared-
// mapped, so it keeps the last content when the ring goes.
class QELSysTraceMappedRing {
 public:
  virtual ~QELSysTraceMappedRing() = default;
  uint64_t size = 0;
  uint64_t free = 0;
  char* base = nullptr;
  char* write = nullptr;
  vek::platform::MappedFile view;
};

inline constexpr int kTraceNameCapacity = 65;
inline constexpr int kTraceStreamNameSize = 64;
inline constexpr int kTracePrefixSize = 512;
inline constexpr int kTraceScratchSize = 512;
inline constexpr int kTracePathSize = 2048;
inline constexpr int kMaxVerbosity = 1024;
inline constexpr uint32_t kMaxMappedSize = 8192;
inline constexpr uint32_t kStreamKindOrdinary = 0;
inline constexpr uint32_t kStreamKindMapped = 1;
inline constexpr uint32_t kStreamKindBuilding = 255;

class QELSysTraceStreamBase {
 public:
  QELSysTraceStreamBase() = default;
  virtual ~QELSysTraceStreamBase();
  QELSysTraceStreamBase(const QELSysTraceStreamBase&) = delete;
  QELSysTraceStreamBase& operator=(const QELSysTraceStreamBase&) = delete;
  // 0 opened; 1 or -1 not opened (tried again at the next OpenAllTraceStreams).
  virtual int Open() = 0;

  uint32_t kind = kStreamKindBuilding;
  QELSysTraceMappedRing* ring = nullptr;
  char* traceNames[kTraceNameCapacity] = {};
  int nameCapacity = kTraceNameCapacity;
  int nextFreeName = kTraceNameCapacity - 1;  // names fill 64, 63, ... 1
  char streamName[kTraceStreamNameSize] = {};
  int maxVerbosity = kMaxVerbosity;
  int minVerbosity = 0;
  uint32_t mappedSize = 0;
  unsigned char enabled = 1;
  unsigned char printable = 1;
  unsigned char opened = 0;
  int64_t lastTime = 0;
  char prefix[kTracePrefixSize] = {};
  char scratch[kTraceScratchSize] = {};
  unsigned char localTime = 0;
  uint64_t rotationSize = 0;
  uint64_t rotationCount = 0;
  FILE* file = nullptr;
  char* fileName = nullptr;
  QELSysTraceRotate* rotating = nullptr;
  char* directory = nullptr;
  char path[kTracePathSize] = {};

  bool ListsName(const char* name) const;
};

class QELSysTraceFileStream : public QELSysTraceStreamBase {
 public:
  ~QELSysTraceFileStream() override;
  int Open() override;
};

inline constexpr int kTraceSlotCount = 16;
inline constexpr int kTraceManagerScratchSize = 4096;

class QELSysTraceManager {
 public:
  // configText: the short stream form tried first at configuration (copied; may be null).
  explicit QELSysTraceManager(const char* configText);
  virtual ~QELSysTraceManager();
  QELSysTraceManager(const QELSysTraceManager&) = delete;
  QELSysTraceManager& operator=(const QELSysTraceManager&) = delete;

  int slotCount = 0;
  QELSysTraceStreamBase** slots = nullptr;
  VEKMutex mutex{0, 1};
  char scratch[kTraceManagerScratchSize] = {};
  std::unique_ptr<char[]> configText;
  // Distinguishes this manager from every earlier one, whatever address it got.
  uint64_t serial = 0;
};

namespace vek::trace {

// Stream and option callbacks of the configuration parsers; context is the manager.
using TraceStreamCallback = QELSysTraceStreamCallback;
using TraceOptionCallback = QELSysTraceOptionCallback;

// A malloc'd copy of text (freed with free), or null without memory.
char* CopyTraceText(const char* text);

// The published manager, or null. Lock-free.
QELSysTraceManager* PublishedManager();
// Generation of what decides whether a channel of some name would print (managers, streams,
// their names, the printable option); every such change calls NoteTraceConfigChange, under the
// manager's mutex where there is one. Lock-free.
uint64_t TraceConfigGeneration();
void NoteTraceConfigChange();
// The published manager, building and publishing one (without configuration text) when none exists;
// null when it cannot be allocated. Lock-free; racing first users end up with one manager.
QELSysTraceManager* EnsureManager();

// Once per manager: slot array, "COMMON" on "STDOUT_COMMON", the configuration sources, then
// opens every stream. 0, or -1 (allocation, or a stream that did not open).
int ConfigureTraceManager(QELSysTraceManager& manager, int slotCount);
int OpenAllTraceStreams(QELSysTraceManager& manager);
// Adds channelName (may be null) to the stream streamName, creating it. context: the manager.
int AttachTraceToStream(int mode, const char* streamName, const char* channelName, void* context);
int AddTraceName(QELSysTraceStreamBase& stream, const char* name);
// Applies option code to the stream streamName. context: the manager.
int ApplyTraceOption(const char* streamName, int code, int value, void* context);

// One short form ("-E A B", "-Fname.log X -L10", ...): 0 or -1. Exported for the tests and the
// fuzz target, which record the callbacks instead of building streams.
VEK_API int ParseTraceSpec(const char* text, TraceStreamCallback onStream, TraceOptionCallback onOption, void* context);
// The entries of the QELSysTrace variable: 0 when every entry applied, else -1.
int ParseTraceEnvironment(QELSysTraceManager& manager);
// Applies every line of one option file (path: UTF-16) to the manager (context); 0, or -1 when
// the file cannot be read or a line failed.
int ReadTraceOptionFile(const char16_t* path, void* context);
// The option files of the VEKTraDecDir directory, kept in the manager's scratch; 0 or -1.
int ReadTraceOptionDirectory(QELSysTraceManager& manager);

// Broken-down time of seconds since 1970, UTC or local (the zone's offset now).
struct TraceCivilTime {
  int year, month, day, hour, minute, second;
};
TraceCivilTime TraceCivilTimeOf(long long seconds, bool local);

// Line layout and output.
const char* FormatTracePrefix(QELSysTraceStreamBase& stream, const QELSysTraceLineOptions* options);
int WriteTraceLine(QELSysTraceStreamBase& stream, const char* message, const QELSysTraceLineOptions* options);
int AttachStandardStream(QELSysTraceStreamBase& stream, FILE* standard);
// Opens the stream's output at path (Windows form, in its per-process directory): a mapped ring
// file, a rotating file, or a plain append file, standard output when that cannot be opened.
// openPlain, when given, opens a plain (not rotating, not mapped) stream's file in place of path;
// through, when given, names a ring's or rotating stream's file for every call that goes by path
// (a path through the directory's descriptor), path staying the stream's name.
int OpenTraceStreamFile(QELSysTraceStreamBase& stream, const char* path,
                        const std::function<FILE*()>& openPlain = nullptr, const char* through = nullptr);
int WriteMappedRing(QELSysTraceMappedRing* ring, const char* text);
int CloseTraceStream(QELSysTraceStreamBase& stream);

}  // namespace vek::trace
