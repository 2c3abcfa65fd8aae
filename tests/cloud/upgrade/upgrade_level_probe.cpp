// A child process for the level of the running installation: the group library is resolved once
// per process. Usage: upgrade_level_probe [GROUP_LIBRARY]; prints the record as "key=value" lines.
#include <cstdio>

#include <veksys/appupgrade.h>

#include "system/frame/group_library.h"

int main(int argc, char** argv) {
  if (argc > 1) vek::frame::SetGroupLibraryName(argv[1]);
  QELSysAppUpgradeInfo info;
  info.SetCommercialName("kept name");
  info.SetRelease("kept release");
  info.SetCodeLevel("old level");
  info.SetLevelClient();
  std::printf("level=%s\nversion=%s\nrelease=%s\nname=%s\ntime=%lld\n", info.GetCodeLevel().ConvertToChar(),
              info.GetCodeVersion().ConvertToChar(), info.GetRelease().ConvertToChar(),
              info.GetCommercialName().ConvertToChar(), info.GetCodeBuildTime());
  // A client record drops the leading character of the other's release.
  QELSysAppUpgradeInfo server;
  server.SetRelease("R" + info.GetRelease());
  std::printf("compare=%d\n", info.CompareReleaseVersion(server));
  return 0;
}
