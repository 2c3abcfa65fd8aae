// The supported-languages table: finding SUPPLANG_K9, reading its entries, and the use count
// that keeps the table only while someone needs it.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>

#include <veksys/nlscore.h>

#include "platform/fs/file_io.h"
#include "platform/system/environ.h"
#include "system/environ/environ_lookup.h"
#include "strings/locale/nls_core_internal.h"

namespace vek::strings {

namespace {

constexpr size_t kLineBuffer = 512;  // a longer line is read in 511-byte pieces
constexpr char kSeparators[] = " \r\n";  // CR ends a line like LF; tabs are not separators

// Guarded by the core's write lock.
std::vector<QELSysNLSEntry>* g_table = nullptr;
int g_users = 0;
std::atomic<bool> g_missingFileUntold{true};

void AppendCandidates(const std::string& list, std::string_view suffix, std::vector<std::string>& out) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    // An empty item would name a file under the root, not under a directory of the list.
    if (end > start) out.push_back(list.substr(start, end - start) + std::string(suffix));
    start = end + 1;
  }
}

// The candidates of one search variable, built again only when its value differs from the one
// they were built from; every search reads the variable anew. Guarded by the core's write lock.
struct CandidateSource {
  CandidateSource(const char* name, std::string_view tail) : variable(name), suffix(tail) {}

  const char* variable;
  std::string_view suffix;
  bool found = false;
  std::string value;  // what QELGetEnvInt gave, in UTF-8
  std::vector<std::string> paths;

  // reading: the variable's process-environment value on entry (when inProcess); kept by the
  // caller so that its capacity serves the next search.
  void Update(bool inProcess, std::string& reading) {
    const bool now = vek::ConfigurationValueUtf8(variable, inProcess, reading);
    if (now == found && (!now || reading == value)) return;
    found = now;
    paths.clear();
    value.clear();
    if (!now) return;
    value = reading;
    AppendCandidates(value, suffix, paths);
  }
};

CandidateSource g_sources[] = {
    {"VEKReffilesPath", "\\NLS\\SUPPLANG_K9"},
    {"VEKInstallPath", "\\reffiles\\NLS\\SUPPLANG_K9"},
    {"QELSysNLSInstallPath", ""},
};
constexpr size_t kSources = std::size(g_sources);
std::string g_readings[kSources];

// Write lock held. The three variables are read in one pass over the environment.
FILE* OpenSupportedLanguagesFile() {
  static const char* const kNames[kSources] = {g_sources[0].variable, g_sources[1].variable, g_sources[2].variable};
  bool inProcess[kSources] = {};
  vek::platform::GetEnvironmentValues(kNames, kSources, g_readings, inProcess);
  for (size_t i = 0; i < kSources; ++i) g_sources[i].Update(inProcess[i], g_readings[i]);
  for (const CandidateSource& source : g_sources)
    for (const std::string& path : source.paths)
      if (FILE* file = vek::platform::OpenFileStreamForReading(path)) return file;
  return nullptr;
}

QELSysNLSEntry ParseEntry(const char* line) {
  QELSysNLSEntry entry;
  std::string* fields[] = {&entry.language, &entry.extra, &entry.langString, &entry.codePage};
  size_t field = 0;
  const char* p = line;
  while (field < 4) {
    p += std::strspn(p, kSeparators);
    if (*p == '\0') break;
    const size_t n = std::strcspn(p, kSeparators);
    fields[field++]->assign(p, n);
    p += n;
  }
  return entry;
}

// Reads the entries between the "*BEGIN*" line and the "*END*" line (or the end of the file).
void ReadEntries(FILE* file, std::vector<QELSysNLSEntry>& table) {
  char line[kLineBuffer];
  bool begun = false;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (std::strstr(line, "*BEGIN*") != nullptr) {
      begun = true;
      break;
    }
  }
  if (!begun) {
    NLSCore_Trace(stderr, "*BEGIN* OS section not found");
    return;
  }
  while (std::fgets(line, sizeof line, file) != nullptr && std::strstr(line, "*END*") == nullptr)
    table.push_back(ParseEntry(line));
}

// Fills the table from the file (write lock held): E_FAIL when no candidate opens.
HRESULT LoadTable(std::vector<QELSysNLSEntry>& table) {
  FILE* file = OpenSupportedLanguagesFile();
  if (file == nullptr) {
    std::string environment;
    if (g_missingFileUntold.exchange(false) &&
        !(NLSCoreEnvText("VEKDefaultEnvironment", &environment) && environment == "ZuvoEnvironment"))
      NLSCore_Trace(stderr,
                    "QELSysNLSCore failed to open SUPPLANG_K9 file. You may regenerate your runtime view to fix "
                    "this issue (zuvo/pelsk/reinstall).");
    return E_FAIL;
  }
  ReadEntries(file, table);
  std::fclose(file);
  return S_OK;
}

const std::vector<QELSysNLSEntry>& EmptyTable() {
  static const std::vector<QELSysNLSEntry> s_empty;
  return s_empty;
}

}  // namespace

NLSTableUse::NLSTableUse() : m_entries(&EmptyTable()) {
  VEKResourceLock& lock = NLSCoreLock();
  lock.WriteLock();
  if (g_table == nullptr) g_table = new (std::nothrow) std::vector<QELSysNLSEntry>;
  if (g_table != nullptr) {
    if (++g_users == 1 && g_table->empty()) LoadTable(*g_table);
    m_entries = g_table;
  }
  lock.WriteUnlock();
}

NLSTableUse::~NLSTableUse() {
  if (m_entries == &EmptyTable()) return;  // this use never counted
  VEKResourceLock& lock = NLSCoreLock();
  lock.WriteLock();
  if (--g_users < 1) {
    delete g_table;
    g_table = nullptr;
    g_users = 0;
  }
  lock.WriteUnlock();
}

}  // namespace vek::strings
