// The user agents, the Internet settings and the pool size in a process of their own, since each
// is worked out once per process:
//   user_agent_probe agent FILE      the default agent of a first 'W' caller (os-release FILE)
//   user_agent_probe kinds           per-kind agents: copies and the shared text
//   user_agent_probe settings        the settings written once, read back from the registry
//   user_agent_probe pool            GetVEKHttpPoolSize
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http/client/registry_values.h"
#include "http/client/user_agent.h"

namespace {

constexpr const char* kFeatureControl = "Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\";

int Agent(const char* file) {
  vek::http::SetOsReleaseFileForTest(file);
  char* shared = VEKHttpGetDefaultUserAgent(false, 'W', nullptr, 0);
  char* copy = VEKHttpGetDefaultUserAgent(true, 'D', nullptr, 0);
  std::printf("agent:%s\n", shared);
  std::printf("same:%d distinct:%d\n", std::strcmp(shared, copy) == 0 ? 1 : 0, shared != copy ? 1 : 0);
  std::printf("again:%d\n", VEKHttpGetDefaultUserAgent(false, 'M', nullptr, 0) == shared ? 1 : 0);
  std::free(copy);
  char* built = VEKHttpBuildUserAgent('I', nullptr, 0);
  std::printf("built:%s\n", built);
  std::free(built);
  return 0;
}

int Kinds() {
  vek::http::SetOsReleaseFileForTest("/nonexistent/os-release");
  for (char kind : {'A', 'D', 'x'}) {
    char* a = GetVEKHttpUserAgent(true, kind, nullptr, 0);
    char* b = GetVEKHttpUserAgent(true, kind, nullptr, 0);
    char* shared = GetVEKHttpUserAgent(false, kind, nullptr, 0);
    std::printf("%c:%s copies:%d stable:%d\n", kind, shared, a != b && std::strcmp(a, b) == 0 ? 1 : 0,
                GetVEKHttpUserAgent(false, kind, nullptr, 0) == shared ? 1 : 0);
    std::free(a);
    std::free(b);
  }
  return 0;
}

void PrintDword(HKEY root, const std::string& key, const char* name) {
  DWORD value = 0;
  const LONG result = vek::http::ReadDwordValue(root, key.c_str(), name, &value);
  std::printf("%s:%ld:%u\n", name, static_cast<long>(result), value);
}

int Settings() {
  std::printf("once:%d %d\n", VEKHttpInitializeRegKeysOnce(nullptr), VEKHttpInitializeRegKeysOnce(nullptr));
  std::printf("mode:%ld %ld\n", static_cast<long>(SetMSHTMLRenderingMode()), static_cast<long>(SetMSHTMLRenderingMode()));
  const char* app = VEKHttpAppName(0, nullptr);
  std::printf("app:%s\n", app);
  PrintDword(HKEY_CURRENT_USER, std::string(kFeatureControl) + "FEATURE_BROWSER_EMULATION", app);
  PrintDword(HKEY_CURRENT_USER, std::string(kFeatureControl) + "FEATURE_SKIP_POST_RETRY_ON_INTERNETWRITEFILE_KB895954",
             app);
  PrintDword(HKEY_CURRENT_USER, std::string(kFeatureControl) + "FEATURE_CHUNK_TIMEOUT_KB914453", "ChunkSelectTimeout");
  PrintDword(HKEY_LOCAL_MACHINE, std::string(kFeatureControl) + "FEATURE_WAIT_TIME_THREAD_TERMINATE_KB886801",
             "ThreadTerminateWaitTime");
  std::printf("ie:%u\n", QELSysGetIEVersion());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "agent" && argc > 2) return Agent(argv[2]);
  if (mode == "kinds") return Kinds();
  if (mode == "settings") return Settings();
  if (mode == "pool") {
    std::printf("pool:%d %d\n", GetVEKHttpPoolSize(), GetVEKHttpPoolSize());
    return 0;
  }
  return 2;
}
