// Helper process for the identity headers of a SIDL request: argv[1] the channel's URL, argv[2] the
// process argument "SecurityToken", argv[3] the group library to take the UI locale from. The
// argument store and the locale entry point are process-wide, hence a child. Exits 0 when the
// answer reads as 2.
#include <veksys/cmdargs.h>
#include <veksys/sidlcommunication.h>
#include <veksys/tsdico.h>

#include "system/frame/group_library.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const VEKUnicodeString token(argv[2]);
  QELSysTSAddArg("SecurityToken", &token);
  vek::frame::SetGroupLibraryName(argv[3]);
  QELSysHTTPCommunication channel(0);
  if (channel.SetUrl(argv[1]) != S_OK || channel.SetMethod("POST") != S_OK || channel.BeginRequest() != S_OK) return 3;
  QELSysTSDico parameters;
  parameters.Insert("SidlProcessorClass", "P");
  if (channel.SetConnectionParameters(&parameters) != S_OK || channel.WriteInt(2) != S_OK) return 4;
  if (channel.EndRequest() != S_OK) return 5;
  int value = 0;
  return channel.ReadInt(value) == S_OK && value == 2 ? 0 : 6;
}
