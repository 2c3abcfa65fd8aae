// Named trace channels and the exported functions of the process trace manager. A channel
// writes through the stream that the trace configuration attaches to its name; a channel whose
// name no stream lists stays silent.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <veksys/export.h>

class QELSysTraceStreamBase;

// Kept for the shape of the QELSysVEKTrace constructor; no mode changes the behaviour.
enum VEKTraMode { VEKTraModeDefault = 0 };

// What a line carries besides its message. Mask bits: 1 time stamp, 2 channel name, 16 thread
// id, 4 verbosity. Level: 1 info, 2 debug, 3 warning, 4 error, 0 none.
struct QELSysTraceLineOptions {
  unsigned int mask = 0;
  unsigned int level = 0;
  int verbosity = 0;
  int sourceLine = 0;
  const char* name = nullptr;
  const char* lineEnd = nullptr;
  const char* sourceFile = nullptr;
};

// The base channel: a QELSysVEKTrace has no prefix mask, so its lines carry only the message
// (and the source position when one is set). Every writing call returns 0 when the line was
// written, -1 otherwise (unattached, inactive, unconfigured, null or empty message, verbosity
// out of the stream's range, failed write). Thread-safe: lines are written one at a time under
// the manager's mutex; Activate/Configuration are plain flag stores.
class VEK_API QELSysVEKTrace {
 public:
  // Attaches to the stream that lists name ("COMMON" when null or empty). The second text, the
  // mode, the stream name and the number do not take part.
  explicit QELSysVEKTrace(const char* name = nullptr, const char* second = nullptr,
                          VEKTraMode mode = VEKTraModeDefault, const char* streamName = nullptr,
                          int number = 0);
  virtual ~QELSysVEKTrace();
  QELSysVEKTrace(const QELSysVEKTrace&) = delete;
  QELSysVEKTrace& operator=(const QELSysVEKTrace&) = delete;

  void Activate(int on);
  void Configuration(int on);
  int IsActive() const;
  int IsConfigured() const;

  // printf-style lines in the Windows dialect ("%I64d", "%S" ...). TraPrint writes no line end
  // from then on, TraPrintNL "\n"; TraPut writes its text as it stands (not as a format), the
  // two-argument form "%s %d" of text and number.
  int TraPrint(const char* format, ...);
  int TraPrint(int verbosity, const char* format, ...);
  int TraPrintNL(const char* format, ...);
  int TraPrintNL(int verbosity, const char* format, ...);
  int TraPut(const char* text);
  int TraPut(int verbosity, const char* text);
  int TraPut(const char* text, int number);
  int TraPut(int verbosity, const char* text, int number);
  int TraPutLN(const char* text);
  int TraPutLN(int verbosity, const char* text);
  int TraPutLN(const char* text, int number);
  int TraPutLN(int verbosity, const char* text, int number);

 protected:
  // Formats and writes one line with the given options; -1 for a null format or options.
  int InternalMessagePrint(const QELSysTraceLineOptions* options, const char* format, va_list args);
  // True when the channel is active and configured and format is not null.
  bool CanWrite(const char* format) const;

  unsigned char m_active = 0;
  unsigned char m_configured = 0;
  const char* m_name = nullptr;
  QELSysTraceStreamBase* m_stream = nullptr;
  QELSysTraceLineOptions m_options;
  // The manager the channel attached to: a channel of a destroyed manager writes nothing, also
  // when a new manager was created since.
  unsigned long long m_managerSerial = 0;

 private:
  // Attaches by name alone: 0 attached, -1 not.
  int Build(const char* name, const char* streamName, unsigned int mode);
  int PrintWithEnd(const char* lineEnd, int verbosity, const char* format, va_list args);
};

// The channel modules use: lines carry the level tag, UTC time stamp, channel name and thread
// id, e.g. "[I][2026-12-19T12:49:48.123Z][LifeCycle][000000000000162C] starting\n".
class VEK_API QELSysTrace : public QELSysVEKTrace {
 public:
  explicit QELSysTrace(const char* name = nullptr);
  ~QELSysTrace() override;

  int Info(const char* format, ...);
  int Warning(const char* format, ...);
  int Debug(const char* format, ...);
  // Adds "(sourceFile : sourceLine)" after the prefix parts.
  int Error(const char* sourceFile, int sourceLine, const char* format, ...);
  int InfoV(const char* format, va_list args);
  int WarningV(const char* format, va_list args);
  int DebugV(const char* format, va_list args);
  int ErrorV(const char* sourceFile, int sourceLine, const char* format, va_list args);

 private:
  int Info(int verbosity, const char* format, ...);
  int Warning(int verbosity, const char* format, ...);
  int Debug(int verbosity, const char* format, ...);
  int Error(const char* sourceFile, int sourceLine, int verbosity, const char* format, ...);
  int WriteLevel(unsigned int level, int verbosity, const char* sourceFile, int sourceLine,
                 const char* format, va_list args);
};

// Builds a channel named name and installs it in *slot, by compare-and-swap from null, only
// when the configuration attaches the name to a printable stream; otherwise, and when another
// thread filled the slot first, the new channel is deleted. Nothing for a null slot.
VEK_API void QELSysTraceCreate__(QELSysTrace** slot, const char* name);
// Atomically empties *slot and deletes the channel it held; an empty or null slot is left alone.
VEK_API void QELSysTraceDestroy__(QELSysTrace** slot);
// Sets the channel's active flag to (on != 0); nothing for a null channel.
VEK_API void QELSysTraceActivate__(QELSysTrace* channel, int on);

// Creates and configures the process trace manager when none exists: configuration is a short
// stream form ("-E Name1 Name2", "-O ...") tried first, then the QELSysTrace variable.
// Sets *created (when not null) to 1 and returns 0 when every configured stream opened, else -1
// (the manager stays usable). With a manager already published
// returns 0 and leaves *created untouched; -1 when the manager cannot be allocated.
VEK_API int QELSysTraceCreateManager(const char* configuration, int* created);
// Destroys the process trace manager if one exists. Must not overlap writes of other threads.
VEK_API void QELSysTraceDestroyManager();
// Applies a stream option (4 enabled, 8 maximum verbosity, 9 minimum verbosity, 10 mapped size,
// 11 printable, 12 local time, 13 rotation size, 14 rotation count) to the named stream: 0 done
// or code without meaning, -1 without a manager or for a stream that does not exist.
VEK_API int QELSysTraceManagerAddOptionToTrace(const char* streamName, int code, int value);
// Attaches channelName to the stream streamName ("STDOUT", "STDERR", or a file name), creating the
// stream; with fileCount and fileSize both non-zero the stream is to rotate over that many files of
// that size. Then opens every stream not yet open and returns 0 when all opened; -1 without a
// manager, when the name belongs to an earlier stream, or when 16 streams or 64 names are full.
VEK_API int QELSysTraceManagerAddStreamTrace(const char* streamName, const char* channelName, uint64_t fileCount,
                                             uint64_t fileSize);

// The configuration callbacks: a stream (mode 2 after "-S", else 0) with a channel name or null,
// and an option code with its value for a stream; context as given. 0 or -1.
using QELSysTraceStreamCallback = int (*)(int mode, const char* streamName, const char* channelName, void* context);
using QELSysTraceOptionCallback = int (*)(const char* streamName, int code, int value, void* context);
// Called with the full path (UTF-16) of an option file; non-zero reports a failure.
using QELSysTraceOpFileCallback = int (*)(const char16_t* path, void* context);

// The option directory: VEKTraDecDir when set and at most size - 2 characters long, else "\\";
// 0, or -1 for a null buffer or a size below 2. With size 0: 0 when the variable is set, else -1.
VEK_API int QELSysTraceGetConfigDirectory(char* buffer, size_t size);
// Calls callback for every option file of directory (UTF-8): names beginning "OPFILE." or
// ".optionfile" (any case) whose path ends in a digit 1-9 and fits 512 bytes. -1 for a null
// directory or callback, a directory that cannot be listed, or a callback that failed; else 0.
VEK_API int QELSysTraceGetOpFileInDirectory(const char* directory, QELSysTraceOpFileCallback callback, void* context);
// Applies every line of file (a short stream form per line, its line end removed) through the
// callbacks against the published manager, under its mutex; 0 always. context and flag are unused.
VEK_API int QELSysTraceOpFileParser(FILE* file, QELSysTraceStreamCallback onStream, QELSysTraceOptionCallback onOption,
                                    void* context, int* flag);

// The trace destination: VEKTraceDir, else VEKTemp (each when it fits size - 2 and exists), else
// the temporary directory, else the current directory, else "\tmp"; then "\QELSysTrace" is
// appended ("\QELSysTrace-<uid>" under the temporary directory, which other users share) and the
// directory created, mode 0700 (an existing one must be the user's own and private). 0, or -1
// for a null buffer, no candidate or a directory that cannot be made.
VEK_API int QELSysTraceGetDestinationDirectoryA(char* buffer, size_t size);
// 0 when the digits between the name's first 'P' and the next '_' (1 to 63 of them) read as
// processId ("D20261219_T124948_P00001234_I" for 1234), else -1 (also for a null name).
VEK_API int QELSysTraceFilterNameByPid(const char* name, int processId);
// Appends source to the text in destination, keeping the whole below size bytes (the rest is
// cut); the new terminating zero, or null when either text is null or size is 0.
VEK_API char* QELSysTraceStrFastCat(char* destination, size_t size, const char* source);
