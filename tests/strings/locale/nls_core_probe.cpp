// Probe: runs one NLS core scenario in a process of its own (the core is process-wide) and prints
// what it saw as "key=value" lines; the test reads them. Scenarios:
//   report                 two InitNLSCore calls, then the snapshot
//   retry <file>           no readable file at first; <file> is written between the calls
//   preferred <language>   three InitNLSCore calls with a preferred language, LANG changed before
//                          the third; the listener count after each
//   storm                  many threads read with an unmatched preferred language
//   callbacks              the change-callback table before the converter is ever used
//   detect                 DetectNLSCoreFromEnvironment after a configuration for Japanese
//   nested                 a listener that initialises and reads the core on the configuring thread
//   dialect                one trace line with a Windows-dialect format
//   changes                no file; the steering variables and the ANSI code page's test value
//                          change between configurations; what each one detected
//   moved <dir> <file>     the search variable first names <dir> (no file), then <file>'s
//                          directory too, then <dir> alone again once <file> is gone
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/crt_locale.h"
#include "tests/support/glibc_locale_leak.h"
#include "veksys/codepage.h"
#include "veksys/nlscore.h"

namespace {

std::atomic<int> g_calls{0};
void CountCall(const QELSysNLSEnv&) { ++g_calls; }

int g_nestedInit = -1;
int g_nestedMax = -1;
void InitFromListener(const QELSysNLSEnv&) {
  g_nestedInit = InitNLSCore(nullptr, true);
  g_nestedMax = QELGetMultiByteCharMaxSize();
}

std::string Narrow(const char16_t* text) {
  std::string out;
  for (; *text != 0; ++text) out += *text < 0x80 ? char(*text) : '?';
  return out;
}

void PrintSnapshot() {
  QELSysNLSEnv env{};
  GetEnvNLSData(&env);
  std::printf("language=%s\nextra=%s\nlangString=%s\ncodePage=%s\ndecimal=%s\nmax=%d,%d\n", env.language, env.extra,
              env.langString, env.codePage, Narrow(env.decimalPoint).c_str(), env.mbCharMaxSize,
              QELGetMultiByteCharMaxSize());
  std::printf("mbcp=%d\nconverterMax=%d\n", vek::platform::_getmbcp(),
              QELSysCodePage::GetEnvConverter().GetMultiByteCharMaxSize());
  std::set<std::string> languages;
  GetSupportedLanguageList(languages);
  std::string joined;
  for (const std::string& l : languages) joined += (joined.empty() ? "" : ",") + l;
  std::printf("supported=%s\n", joined.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string scenario = argv[1];
  std::printf("pid=%u\n", static_cast<unsigned int>(getpid()));
  if (scenario == "dialect") {
    // A caller's format in the Windows dialect, with UTF-16 text and a 64-bit number.
    const char16_t text[] = u"h\u00E9";
    NLSCore_Trace(stdout, "%S|%I64d|%ws", text, -5LL, u"w");
  } else if (scenario == "report") {
    const int first = InitNLSCore(nullptr, false);
    const int second = InitNLSCore(nullptr, false);
    std::printf("init=%d,%d\n", first, second);
    PrintSnapshot();
  } else if (scenario == "retry" && argc == 3) {
    const int first = InitNLSCore(nullptr, false);
    const int second = InitNLSCore(nullptr, false);
    PrintSnapshot();
    std::ofstream(argv[2]) << "*BEGIN*\nEnglish x en_US.1252 1252\n";
    const int third = InitNLSCore(nullptr, false);
    std::printf("init=%d,%d,%d\n", first, second, third);
  } else if (scenario == "preferred" && argc == 3) {
    NLSCore_SetPreferredLanguage(argv[2]);
    NLSCore_AddChangeCallback(&CountCall);
    const int first = InitNLSCore(argv[2], false);
    const int callsAfterFirst = g_calls;
    const QELSysCodePage* converter = &QELSysCodePage::GetEnvConverter();
    const int second = InitNLSCore(argv[2], false);
    PrintSnapshot();  // readers pass the stored preferred language
    const int callsAfterReads = g_calls;
    const bool converterKept = converter == &QELSysCodePage::GetEnvConverter();
    setenv("LANG", "de_DE", 1);
    const int third = InitNLSCore(argv[2], false);
    std::printf("init=%d,%d,%d\ncalls=%d,%d,%d\nconverterKeptBetween=%d\n", first, second, third, callsAfterFirst,
                callsAfterReads, g_calls.load(), converterKept ? 1 : 0);
  } else if (scenario == "storm") {
    NLSCore_AddChangeCallback(&CountCall);
    NLSCore_SetPreferredLanguage("Klingon");
    constexpr int kThreads = 16;
    std::latch start(kThreads);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int i = 0; i < 200; ++i) {
          QELSysNLSEnv env{};
          if (GetEnvNLSData(&env) != S_OK || std::strcmp(env.language, "English") != 0 ||
              QELGetMultiByteCharMaxSize() != env.mbCharMaxSize)
            ++mismatches;
          // Half the readers also take the environment converter, which follows the configuration.
          if (t % 2 == 1 && !QELSysCodePage::GetEnvConverter().IsUTF8()) ++mismatches;
        }
      });
    }
    for (std::thread& t : threads) t.join();
    std::printf("calls=%d\nmismatches=%d\ninit=%d\n", g_calls.load(), mismatches.load(), InitNLSCore("Klingon", false));
  } else if (scenario == "callbacks") {
    auto one = [](const QELSysNLSEnv&) {};
    auto two = [](const QELSysNLSEnv&) {};
    auto three = [](const QELSysNLSEnv&) {};
    const unsigned int results[] = {NLSCore_AddChangeCallback(nullptr), NLSCore_AddChangeCallback(&CountCall),
                                    NLSCore_AddChangeCallback(&CountCall), NLSCore_AddChangeCallback(one),
                                    NLSCore_AddChangeCallback(two), NLSCore_AddChangeCallback(three)};
    std::string text;
    for (unsigned int r : results) text += (text.empty() ? "" : ",") + std::to_string(static_cast<int>(r));
    QELSysCodePage::GetEnvConverter();  // its slot was counted already
    std::printf("add=%s\n", text.c_str());
  } else if (scenario == "detect") {
    // Configured for Japanese first, so that a configuration would show.
    NLSCore_SetPreferredLanguage("Japanese");
    NLSCore_AddChangeCallback(&CountCall);
    InitNLSCore("Japanese", false);
    QELSysNLSEntry entry;
    const bool detected = DetectNLSCoreFromEnvironment(entry);
    QELSysNLSEnv env{};
    GetEnvNLSData(&env);
    std::printf("detected=%d\nentry=%s|%s|%s|%s\ncalls=%d\nlanguage=%s\n", detected ? 1 : 0, entry.language.c_str(),
                entry.extra.c_str(), entry.langString.c_str(), entry.codePage.c_str(), g_calls.load(), env.language);
  } else if (scenario == "changes") {
    struct Step {
      const char* name;
      const char* value;  // null removes it
      unsigned int forcedCodePage;
    };
    const Step steps[] = {{"LANG", "ja_JP.932", 0},   {"LANG", "de_DE", 0},    {"LANG", nullptr, 0},
                          {"QEL_LANG", "ko_KR", 0},   {"QEL_LANG", nullptr, 0}, {"LC_ALL", "de_DE.UTF-8", 0},
                          {"LC_ALL", "de_DE.UTF-8", 1252}, {"LC_ALL", nullptr, 0},  {"LC_CTYPE", "ja_JP.UTF-8", 0},
                          {"LANG", "ja_JP.932", 0}};
    int step = 0;
    for (const Step& change : steps) {
      if (change.value != nullptr)
        setenv(change.name, change.value, 1);
      else
        unsetenv(change.name);
      vek::platform::SetACPForTest(change.forcedCodePage);
      const int init = InitNLSCore(nullptr, false);
      QELSysNLSEnv env{};
      GetEnvNLSData(&env);
      std::printf("step%d=%d|%s|%s\n", step++, init, env.langString, env.codePage);
    }
    vek::platform::SetACPForTest(0);
  } else if (scenario == "moved" && argc == 4) {
    const std::string dir = argv[2];
    const std::string file = argv[3];
    const std::string fileDir = file.substr(0, file.rfind("/NLS/"));
    setenv("VEKReffilesPath", dir.c_str(), 1);
    const int first = InitNLSCore(nullptr, false);
    setenv("VEKReffilesPath", (dir + ";" + fileDir).c_str(), 1);
    const int second = InitNLSCore(nullptr, false);
    PrintSnapshot();
    std::remove(file.c_str());
    DeInitNLSCore(0);
    setenv("VEKReffilesPath", dir.c_str(), 1);
    const int third = InitNLSCore(nullptr, false);
    std::printf("init=%d,%d,%d\n", first, second, third);
  } else if (scenario == "nested") {
    NLSCore_AddChangeCallback(&InitFromListener);
    const int outer = InitNLSCore(nullptr, true);
    std::printf("init=%d\nnested=%d,%d\n", outer, g_nestedInit, g_nestedMax);
  } else {
    return 2;
  }
  return 0;
}
