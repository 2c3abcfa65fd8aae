// The compact JSON of the reserved procedures, single requests and the traced texts.
#include "processes/parent_child.h"

#include <chrono>
#include <climits>
#include <thread>

#include <veksys/json.h>
#include <veksys/jsonreader.h>
#include <veksys/rpc.h>
#include <veksys/unicodestring.h>

#include "platform/net/peer_user.h"
#include "platform/wait/thread_info.h"
#include "processes/command_line.h"
#include "trace/secret_mask.h"

namespace vek::processes {

// Small helpers that both ends of the protocol can share: option matching, JSON bodies made of
// integers, one-shot requests and a wait for a port. CompactJsonOfIntegers writes the bodies that
// ReadIntegerMember can read back, and RequestOnPort carries such a body with a client that lives
// for one request. Nothing here keeps state between calls.
bool IsOption(const char* argument, const char* name) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (; *argument != '\0' && *name != '\0'; ++argument, ++name) {
    if (lower(*argument) != lower(*name)) return false;
  }
  return *argument == *name;
}

// An empty string is the sign that the object could not be written.
std::string CompactJsonOfIntegers(std::initializer_list<std::pair<const char*, int>> members) {
  QELSysJSONObject object;
  for (const auto& member : members) object.Add(QELSysJSONPair(member.first, member.second));
  VEKUnicodeString text;
  if (object.SaveAsJSON(text, true, VEKUnicodeString()) != S_OK) return {};
  return Utf8Of(UnitsOf(text));
}

bool ReadIntegerMember(const char* text, const char* key, int* value) {
  if (text == nullptr) return false;
  QELSysJSON reader;
  QELSysJSONValue root;
  if (reader.Load(root, text) != S_OK || !root.IsObject()) return false;
  const QELSysJSONValue& member = root[key];
  if (!member.IsInteger()) return false;
  const __int64 number = member.ToInteger();
  // The range is tested on the 64-bit number before the cast, so 2147483648 is refused rather than
  // wrapped. Zero counts as absent. *value is written only on success, so a caller's default
  // survives a failure.
  if (number == 0 || number < INT_MIN || number > INT_MAX) return false;
  *value = static_cast<int>(number);
  return true;
}

int RequestOnPort(int port, int procedure, const char* text, QELSysRpcData* answer) {
  void* client = nullptr;
  QELSysRpcClientNew(&client, port);
  if (client == nullptr) return -1;
  QELSysRpcData request, ignored;
  request.Set(procedure, text);
  const int result = QELSysRpcClientRequest(client, &request, answer != nullptr ? answer : &ignored);
  // Deleted whether or not the request succeeded, so no client outlives the call.
  QELSysRpcClientDelete(&client);
  return result;
}

std::string TracedText(const char* text) { return text == nullptr ? std::string() : trace::MaskMessage(text); }

bool WaitUntilListening(int port) {
  constexpr int kTries = 1000;
  const int self = static_cast<int>(platform::CurrentProcessId());
  // The test is tied to this process's own identifier, so another process listening on the port
  // does not count. The 1000 tries with pauses of 2 ms give the 2 s, plus the time of the checks
  // themselves.
  for (int i = 0; i < kTries; ++i) {
    if (platform::ProcessListensOnPort(self, port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

}  // namespace vek::processes
