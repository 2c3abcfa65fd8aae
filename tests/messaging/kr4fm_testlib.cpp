// A stand-in for the outside main-loop library "KR4FM": it installs a main-thread queue, logs every
// recording call with its queue name and message count, and replays a fixed script.
#include <veksys/thrmessagequeue.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#define KR4FM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_lock;
std::string g_log;
int g_reads = 0;

void Note(const char* call, const char* queue, int count) {
  std::lock_guard guard(g_lock);
  char line[256];
  std::snprintf(line, sizeof line, "%s(%s,%d)\n", call, queue != nullptr ? queue : "-", count);
  g_log += line;
}

int Count(VEKThrMessage** messages, int count) {
  int present = 0;
  for (int i = 0; i < count; ++i) present += messages[i] != nullptr;
  return present;
}

}  // namespace

KR4FM_EXPORT VEKThrMessageQueue* InstallVEKMainThreadMessageQueue() {
  Note("Install", nullptr, 0);
  static VEKThrMessageQueue* queue = new VEKThrMessageQueue("main");
  return queue;
}
KR4FM_EXPORT int MainThreadAddFD(int, void*) { return 0; }
KR4FM_EXPORT int MainThreadRemFD(int) { return 0; }

KR4FM_EXPORT int ThrMsgRecordInits() {
  Note("ThrMsgRecordInits", nullptr, 0);
  return 1;  // a non-zero answer is ignored
}
KR4FM_EXPORT int ThrMsgRecordLogWait(VEKThrMessage* message, const char* queue) {
  Note("ThrMsgRecordLogWait", queue, message != nullptr);
  return 0;
}
KR4FM_EXPORT int ThrMsgRecordMultipleLogWait(VEKThrMessage** messages, int count, const char* queue) {
  Note("ThrMsgRecordMultipleLogWait", queue, Count(messages, count));
  return 0;
}
KR4FM_EXPORT int WriteThrMsgState(const char* queue, VEKThrMessage** messages, int count) {
  char call[64];
  std::snprintf(call, sizeof call, "WriteThrMsgState[%d]", count);
  Note(call, queue, Count(messages, count));
  return 0;
}

// The script: two single messages, a pair (which ends a one-by-one loop), one message for "q4",
// one for "nobody", then the end.
KR4FM_EXPORT int ReadThrMsgState(char* name, VEKThrMessage*** messages, int* count) {
  int read;
  {
    std::lock_guard guard(g_lock);
    read = ++g_reads;
  }
  static const struct {
    const char* queue;
    int count;
  } script[] = {{"", 1}, {"", 1}, {"", 2}, {"q4", 1}, {"nobody", 1}};
  if (read > static_cast<int>(sizeof script / sizeof script[0])) return 1;
  const auto& entry = script[read - 1];
  if (name != nullptr) std::strcpy(name, entry.queue);
  auto** array = static_cast<VEKThrMessage**>(std::calloc(entry.count + 1, sizeof(VEKThrMessage*)));
  for (int i = 0; i < entry.count; ++i) array[i] = new VEKSysThrMsgTTI;
  *messages = array;
  *count = entry.count;
  Note("ReadThrMsgState", entry.queue, entry.count);
  return 0;
}

KR4FM_EXPORT const char* KR4FMTestLog() {
  std::lock_guard guard(g_lock);
  static std::string copy;
  copy = g_log;
  return copy.c_str();
}
