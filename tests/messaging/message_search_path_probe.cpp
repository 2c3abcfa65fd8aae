// Started with the stand-in library's directory on LD_LIBRARY_PATH: a received load name that only
// the search path finds is refused, until the library manager itself has loaded that library.
#include <veksys/librarymanager.h>
#include <veksys/thrmessage.h>

#include <cstdio>

int main() {
  char className[] = "VEKThrTestPayloadMsg";
  char loadName[] = "message_testlib";
  char data[] = "xy";
  VEKThrMessage* before = VEKThrMessage_GetExternalMessageFromBuffer(className, loadName, data, 2, 1);
  const bool found =
      VEKThrLibraryManager::GetFunctionAddress(loadName, "VEKThrMsgCreateVEKThrTestPayloadMsg").address != nullptr;
  VEKThrMessage* after = VEKThrMessage_GetExternalMessageFromBuffer(className, loadName, data, 2, 1);
  std::printf("refused=%d found=%d rebuilt=%d\n", before == nullptr, found, after != nullptr);
  if (before) before->Release();
  if (after) after->Release();
  return 0;
}
