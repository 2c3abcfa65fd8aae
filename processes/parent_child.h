// The parent/child protocol's shared pieces: the two handle kinds, the trace lines, the compact
// JSON of the reserved procedures, one request to a port, and the application cards.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>

#include <veksys/processparent.h>
#include <veksys/trace.h>

class QELSysRpcData;

namespace vek::processes {

// Procedures and answers of the protocol.
inline constexpr int kProcedureExit = 0;
inline constexpr int kProcedureRegister = 1;
inline constexpr int kProcedureUnregister = 2;
inline constexpr int kLastReservedProcedure = 1023;
inline constexpr int kAnswerDone = 200;
inline constexpr int kAnswerRefused = 500;
inline constexpr char kExitMessage[] = "{}";
inline constexpr char kTraceName[] = "QELSysProcess";

inline bool IsReservedProcedure(int procedure) { return procedure >= 0 && procedure <= kLastReservedProcedure; }

// The two kinds share this head, so that one GetPid serves both; the tag (not the presence of a
// process object, which an attached parent lacks too) tells them apart.
enum class HandleKind : uint32_t { kParent = 0x50434850u, kChild = 0x50434843u };

struct ProtocolHandle {
  explicit ProtocolHandle(HandleKind k) : kind(k) {}
  const HandleKind kind;
  std::atomic<int> pid{0};  // the child's identifier (parent), the own identifier (child)
  QELSysTrace* trace = nullptr;
};

inline ProtocolHandle* HandleOf(void* handle, HandleKind kind) {
  auto* head = static_cast<ProtocolHandle*>(handle);
  return head != nullptr && head->kind == kind ? head : nullptr;
}

#define VEK_PC_INFO(trace, ...) \
  do {                          \
    if ((trace) != nullptr) (trace)->Info(__VA_ARGS__); \
  } while (0)
#define VEK_PC_WARNING(trace, ...) \
  do {                             \
    if ((trace) != nullptr) (trace)->Warning(__VA_ARGS__); \
  } while (0)
#define VEK_PC_ERROR(trace, ...) \
  do {                           \
    if ((trace) != nullptr) (trace)->Error(__FILE__, __LINE__, __VA_ARGS__); \
  } while (0)

// True when argument is the option name in any letter case (the names are ASCII).
bool IsOption(const char* argument, const char* name);

// The compact JSON object of integer members, e.g. {"pid":12,"port":3456}.
std::string CompactJsonOfIntegers(std::initializer_list<std::pair<const char*, int>> members);
// The integer member key of the JSON object text into *value: false for text that is no object,
// a member that is missing, not an integer, 0 or outside int.
bool ReadIntegerMember(const char* text, const char* key, int* value);

// One request (procedure, text) through a new client to port; 0 or -1. answer may be null.
int RequestOnPort(int port, int procedure, const char* text, QELSysRpcData* answer);
// The text of a request or answer as the trace shows it: secret-named values hidden, "" for null.
std::string TracedText(const char* text);

// Waits (up to 2 s) until this process listens on port: a peer told of the port can reach it.
bool WaitUntilListening(int port);

// Application cards in ".QELSysProcess" under Documents.
// Deletes the cards of processes that no longer run.
void DeleteStaleCards(QELSysTrace* trace);
// The port of the last card (in listing order) of the running process pid; 0 when none.
int FindCardPort(int pid, QELSysTrace* trace);
// The folder (created 0700 when missing) and the open, empty card "appcard.pid.port" (0600):
// null after an Error line. *path receives the card's path.
std::FILE* PublishCard(int pid, int port, QELSysTrace* trace, std::string* path);
bool CardExists(const std::string& path);

}  // namespace vek::processes
