// The supported-languages file: the input is written as NLS/SUPPLANG_K9 in a temporary folder of
// the fuzzer's own, then the three queries must agree with each other on every entry: the list,
// the code page of a language, and the locale type of a code page.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <veksys/supplang.h>

#include "platform/system/environ.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Global so that the exit handler, which takes no arguments, can reach it; it is set before the
// handler is registered.
std::string g_dir;

void RemoveFolder() {
  // The overload with an error code reports a failed removal there instead of throwing during
  // exit.
  std::error_code ignored;
  std::filesystem::remove_all(g_dir, ignored);
}

const std::string& FilePath() {
  // Runs once, on the first call; later inputs overwrite the same file. The template is a writable
  // array because mkdtemp fills in the X characters in place.
  static const std::string path = [] {
    char dir[] = "/tmp/veksys-supplang-fuzz-XXXXXX";
    Check(mkdtemp(dir) != nullptr);
    g_dir = dir;
    std::atexit(RemoveFolder);
    std::filesystem::create_directories(g_dir + "/NLS");
    const std::string file = g_dir + "/NLS/SUPPLANG_K9";
    // The first two variables are cleared so that values inherited from the caller's environment
    // cannot influence the queries.
    vek::platform::SetEnvironmentValue("VEKReffilesPath", nullptr);
    vek::platform::SetEnvironmentValue("VEKInstallPath", nullptr);
    vek::platform::SetEnvironmentValue("QELSysNLSInstallPath", file.c_str());
    return file;
  }();
  return path;
}

int Everything(const QELSysNLSEntry*, void*) { return 1; }

int LocaleType(const std::string& language) {
  if (language == "Japanese") return 1;
  if (language == "Korean") return 2;
  if (language == "Traditional_Chinese") return 3;
  if (language == "Simplified_Chinese") return 4;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (FILE* f = std::fopen(FilePath().c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  QELSysNLSFilter all;
  all.match.function = Everything;
  all.match.user = nullptr;
  // Goes in as a generous limit and comes back as the number of entries, which must match the
  // nodes received.
  int count = 1 << 20;
  QELSysNLSNode* list = nullptr;
  const HRESULT listed = GetNLSInformationA(all, 1, count, &list);
  std::vector<QELSysNLSEntry> entries;
  for (QELSysNLSNode* node = list; node != nullptr;) {
    entries.push_back({node->language, node->extra, node->langString, node->codePage});
    // Read before the delete, since the nodes belong to the caller and are freed during the walk.
    QELSysNLSNode* next = node->next;
    delete node;
    node = next;
  }
  if (listed != S_OK) {
    // A failed listing must not hand out any nodes.
    Check(entries.empty());
    return 0;
  }
  Check(int(entries.size()) == count);
  for (size_t i = 0; i < entries.size(); ++i) {
    const QELSysNLSEntry& e = entries[i];
    if (!e.language.empty()) {
      // A language listed twice resolves to its first entry's code page. The loop needs no bound
      // because entry i itself matches.
      size_t first = 0;
      while (entries[first].language != e.language) ++first;
      // Starts as a failure, so the check passes only if the call really stores S_OK.
      HRESULT hr = E_UNEXPECTED;
      Check(GetCodePageByLanguage(e.language.c_str(), &hr) == entries[first].codePage && hr == S_OK);
      QELSysNLSEntry pattern;
      pattern.language = e.language;
      QELSysNLSFilter byLanguage;
      byLanguage.pattern = &pattern;
      int matches = 1 << 20;
      Check(GetNLSInformationA(byLanguage, 0, matches, nullptr) == S_OK);
      int expected = 0;
      for (const QELSysNLSEntry& other : entries) expected += other.language == e.language ? 1 : 0;
      Check(matches == expected);
    }
    // The last entry with this code page and a nonzero type decides: Japanese followed by Korean
    // on one code page gives 2, and a later language of type 0 does not reset it.
    int type = 0;
    for (const QELSysNLSEntry& other : entries)
      if (other.codePage == e.codePage && LocaleType(other.language) != 0) type = LocaleType(other.language);
    Check(GetLocaleTypeFromCP(e.codePage.c_str()) == type);
  }
  return 0;
}
