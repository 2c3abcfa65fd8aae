// Helper process for the forced server URL: PLMSidlComForceServerUrl is read once per process, so
// this child sends one SIDL request with it set (argv[1]: the channel's own URL) and exits 0 when
// the answer reads as 2.
#include <veksys/sidlcommunication.h>
#include <veksys/tsdico.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  QELSysHTTPCommunication channel(0);
  if (channel.SetUrl(argv[1]) != S_OK || channel.SetMethod("POST") != S_OK || channel.BeginRequest() != S_OK) return 3;
  QELSysTSDico parameters;
  parameters.Insert("SidlProcessorClass", "P");
  parameters.Insert("LogonUserName", "u");
  if (channel.SetConnectionParameters(&parameters) != S_OK || channel.WriteInt(2) != S_OK) return 4;
  if (channel.EndRequest() != S_OK) return 5;
  int value = 0;
  return channel.ReadInt(value) == S_OK && value == 2 ? 0 : 6;
}
