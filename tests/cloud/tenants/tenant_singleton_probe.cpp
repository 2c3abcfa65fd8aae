// A child process for the tenant singleton's tests: its one-time state is per process. Usage:
// tenant_singleton_probe MODE [name=value ...]; each name=value becomes a command-line argument of
// the store. Prints "key=value" lines.
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <veksys/cmdargs.h>
#include <veksys/environ.h>
#include <veksys/tenants.h>

#include "tests/support/gate.h"

namespace {

// Gives a variable that is not set a visible text of its own, so a test can check that a failed
// fill exported nothing.
std::string Env(const char* name) {
  VEKUnicodeString value;
  return QELGetEnvInt(name, &value) ? std::string(value.ConvertToChar()) : "(unset)";
}

// Shows a missing argument as "(absent)", which lets a test tell it from one the fill has added.
std::string Arg(const char* name) {
  int hasValue = 0;
  VEKUnicodeString value;
  return QELSysTSGetArg(name, hasValue, value) == S_OK ? std::string(value.ConvertToChar()) : "(absent)";
}

// Puts the key before each field, so records printed in one run stay apart. The # flag writes zero
// as plain "0", without the 0x prefix.
void PrintRecord(const char* key, const QELSysTenantData& data) {
  std::printf("%s.origin=%d\n%s.id=%s\n%s.asked=%#x\n%s.found=%#x\n%s.tessivo=%s\n", key, data.m_origin, key,
              data.GetTenantId().ConvertToChar(), key, data.GetUrlsAsked(), key, data.GetUrlsFound(), key,
              data.GetTessivoUrl().ConvertToChar());
}

}  // namespace

// Exit code 2 means a missing or unknown mode. Arguments are stored before the mode runs, because
// the fills read them from the store.
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // Passes only the program name to the store; the mode and the pairs must not be parsed as
  // arguments there.
  QELSysTSSetArg(1, argv);
  for (int i = 2; i < argc; ++i) {
    const char* eq = std::strchr(argv[i], '=');
    if (eq == nullptr) continue;
    const std::string name(argv[i], static_cast<size_t>(eq - argv[i]));
    const VEKUnicodeString value(eq + 1);
    QELSysTSAddArg(name.c_str(), &value);
  }
  const std::string mode = argv[1];
  QELSysTenantData data;
  // Calls the three readers with no fill before them, then prints the record to show what the
  // failed calls left in it.
  if (mode == "readers") {
    std::printf("current=%#x\n", static_cast<unsigned>(QELSysGetCurrentTenantData(data)));
    std::printf("nocas=%#x\n", static_cast<unsigned>(QELSysGetCurrentTenantDataNoCAS(data)));
    std::printf("public=%#x\n", static_cast<unsigned>(QELSysGetPublicTenantData(data)));
    PrintRecord("out", data);
  } else if (mode == "tenant") {
    std::printf("id1=%s\ncloud1=%d\n", QELSysGetCurrentTenantId().ConvertToChar(), QELSysIsCloud() ? 1 : 0);
    // The id has been read once by now. Whether this change is seen depends on test-run mode.
    QELSysPutEnv(VEKUnicodeString("QEL_TENANT=b"));
    std::printf("id2=%s\ncloud2=%d\n", QELSysGetCurrentTenantId().ConvertToChar(), QELSysIsCloud() ? 1 : 0);
  } else if (mode == "fill") {
    std::printf("first=%d\n", QELSysTenantDataSingletonInitNoCAS() ? 1 : 0);
    // The repeated call shows, through the peer's request count, whether the first result was kept
    // or the discovery ran again.
    std::printf("second=%d\n", QELSysTenantDataSingletonInitNoCAS() ? 1 : 0);
    std::printf("nocas=%#x\n", static_cast<unsigned>(QELSysGetCurrentTenantDataNoCAS(data)));
    PrintRecord("current", data);
    std::printf("cas=%#x\n", static_cast<unsigned>(QELSysGetCurrentTenantData(data)));
    std::printf("TYARROWINER_CAS_URL=%s\nQELPLMBO_EXTAUTH=%s\n", Env("TYARROWINER_CAS_URL").c_str(),
                Env("QELPLMBO_EXTAUTH").c_str());
    std::printf("arg.Url=%s\narg.HelvaneURL=%s\narg.CorbelleURL=%s\n", Arg("Url").c_str(), Arg("HelvaneURL").c_str(),
                Arg("CorbelleURL").c_str());
  } else if (mode == "cas") {
    std::printf("init=%d\n", QELSysTenantDataSingletonInitCAS() ? 1 : 0);
    std::printf("cas=%#x\n", static_cast<unsigned>(QELSysGetCurrentTenantData(data)));
    // Printed before the public read, which uses the same record for its output.
    PrintRecord("current", data);
    std::printf("public=%#x\n", static_cast<unsigned>(QELSysGetPublicTenantData(data)));
  } else if (mode == "eight") {
    // The threads wait at the gate until all eight exist, so that their first calls overlap as far
    // as possible.
    vek::test::Gate gate;
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, so no lock is needed. A slot left at -1 would pull the
    // sum below 8.
    std::vector<int> results(8, -1);
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&, i] {
        gate.Wait();
        results[i] = QELSysTenantDataSingletonInitNoCAS() ? 1 : 0;
      });
    gate.Open();
    // The results may be read only after the joins, which order the threads' writes before the
    // sum.
    for (auto& t : threads) t.join();
    int ok = 0;
    for (int r : results) ok += r;
    std::printf("succeeded=%d\n", ok);
    std::printf("nocas=%#x\n", static_cast<unsigned>(QELSysGetCurrentTenantDataNoCAS(data)));
  } else {
    return 2;
  }
  std::fflush(stdout);
  return 0;
}
