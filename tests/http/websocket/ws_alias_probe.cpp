// Looks the WebSocket functions up in "wininet" and prints how many of the six were found; with
// the argument "withdrawn" the "wininet" alias is withdrawn first, before any lookup.
#include <cstdio>
#include <cstring>

#include <veksys/librarymanager.h>

#include "platform/system/loader.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "withdrawn") == 0) vek::platform::WithdrawOwnAliasForTest("wininet");
  const char* names[] = {"HttpWebSocketCompleteUpgrade", "HttpWebSocketSend",     "HttpWebSocketReceive",
                         "HttpWebSocketClose",           "HttpWebSocketShutdown", "HttpWebSocketQueryCloseStatus"};
  int found = 0;
  for (const char* name : names)
    if (VEKThrLibraryManager::GetFunctionAddress("wininet", name).address != nullptr) ++found;
  std::printf("%d\n", found);
  return 0;
}
