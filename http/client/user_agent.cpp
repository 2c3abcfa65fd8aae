// The user agents of the HTTP layer: the client kind, the library's version, the system's name
// and version, and the executable's name; each text built once per process.
#include "http/client/user_agent.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include <veksys/httptools.h>
#include <veksys/processutils.h>
#include <veksys/unicodestring.h>

#include "http/client/http_trace.h"
#include "http/client/registry_values.h"
#include "platform/fs/file_io.h"

namespace {

// The generation and release of this library, as its user agent names them.
constexpr const char* kLibraryVersion = "0.1";

// Holds the pointer, not a copy, so the path must stay valid while it is set. Null selects the
// system's files.
std::atomic<const char*> g_osReleaseFile{nullptr};

// The value of KEY= in an os-release file, its quotes removed.
std::string OsReleaseValue(const std::string& content, std::string_view key) {
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    // The last line may lack a line feed; it then ends with the content.
    if (end == std::string::npos) end = content.size();
    std::string_view line(content.data() + start, end - start);
    // The key must start the line and be followed directly by '=', so NAME matches neither
    // PRETTY_NAME= nor NAME_X=. The first match wins.
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=') {
      std::string_view value = line.substr(key.size() + 1);
      // Quotes go only as a matching pair: "12.4" in quotes becomes 12.4, while a single quote
      // character alone stays.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
    start = end + 1;
  }
  return {};
}

bool ReadSmallFile(const char* path, std::string* content) {
  FILE* file = vek::platform::OpenFileStreamForReading(path);
  if (file == nullptr) return false;
  char buffer[4096];
  size_t got;
  // Bounds the memory used: sixteen full reads give 65536 bytes, and the seventeenth is dropped.
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0 && content->size() < (64u << 10))
    content->append(buffer, got);
  std::fclose(file);
  return true;
}

char* Duplicate(const char* text, unsigned int requestId, QELSysTrace** trace) {
  // The copy comes from strdup, so its owner releases it with free. A null text is reported the
  // same way as a failed allocation.
  char* copy = text != nullptr ? strdup(text) : nullptr;
  if (copy == nullptr) ReturnOUTOFMEMORY(requestId, trace, "VEKHttpDriver::ManageUerAgent", "lUserAgent", false);
  return copy;
}

// For prefix P, system "Example 12" and executable "client" the text is P-(0.1)-(Example
// 12)-client. The system's file is read again for each build.
char* BuildWithPrefix(const char* prefix, unsigned int requestId, QELSysTrace** trace) {
  VEKUnicodeString os;
  VEKHttpGetOSVersion(os);
  std::string agent = prefix;
  agent += "-(";
  agent += kLibraryVersion;
  agent += ")-(";
  agent += os.ConvertToChar();
  agent += ")-";
  agent += VEKHttpAppName(requestId, trace);
  return Duplicate(agent.c_str(), requestId, trace);
}

const char* KindPrefix(char kind) {
  switch (kind) {
    case 'D': return "Orlenta HTTP CLIENT v3.0-QX_U";
    case 'I': return "Orlenta HTTP CLIENT v3.0-QX_I";
    case 'M': return "Orlenta HTTP CLIENT v3.0-QX_M";
    case 'W': return "Orlenta HTTP CLIENT v3.0-QX_W";
    // An unknown kind gets the text of 'D', so the prefix is never null.
    default: return "Orlenta HTTP CLIENT v3.0-QX_D";
  }
}

}  // namespace

namespace vek::http {

void SetOsReleaseFileForTest(const char* path) { g_osReleaseFile.store(path); }

}  // namespace vek::http

const char* VEKHttpAppName(unsigned int, QELSysTrace**) {
  // The static is initialised once even with concurrent first callers, and its text does not
  // change afterwards, so the returned pointer can be shared.
  static const std::string name = [] {
    const VEKUnicodeString path = QEL::GetFilePathExecutable();
    std::string full = path.ConvertToChar();
    const size_t slash = full.find_last_of("\\/");
    // For "/opt/app/bin/client" the last separator is at 12 and the name starts at 13; a path
    // without a separator is used whole.
    std::string base = slash == std::string::npos ? full : full.substr(slash + 1);
    if (base.size() > 1023) base.resize(1023);
    return base;
  }();
  return name.c_str();
}

void VEKHttpGetOSVersion(VEKUnicodeString& out) {
  std::string content;
  if (const char* file = g_osReleaseFile.load()) {
    // A path set through the hook is the only one tried, with no fall back to the system's files.
    ReadSmallFile(file, &content);
  } else if (!ReadSmallFile("/etc/os-release", &content)) {
    ReadSmallFile("/usr/lib/os-release", &content);
  }
  // With no readable file both values are empty and the result is a single blank.
  const std::string text = OsReleaseValue(content, "NAME") + " " + OsReleaseValue(content, "VERSION_ID");
  out.BuildFromUTF8(text.c_str(), text.size());
}

unsigned int QELSysGetIEVersion() {
  static std::atomic<unsigned int> cached{0};
  // 0 stands for not known yet, so a failed lookup is repeated by the next call. Racing callers
  // may both read the registry, which does no harm.
  if (unsigned int version = cached.load()) return version;
  unsigned int best = 0;
  for (const char* name : {"svcVersion", "Version"}) {
    char buffer[100];
    // Declared inside the loop so that the second read starts again with the full buffer size.
    unsigned long size = sizeof buffer;
    if (vek::http::ReadTextValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Internet Explorer", name, buffer, size) ==
        0) {
      // Parsing stops at the first dot: "11.0" gives 11 and "9.11" gives 9, so together they yield
      // 11.
      const unsigned long value = std::strtoul(buffer, nullptr, 10);
      if (value > best) best = static_cast<unsigned int>(value);
    }
  }
  if (best != 0) cached.store(best);
  return best;
}

char* VEKHttpBuildUserAgent(char kind, QELSysTrace** trace, unsigned int requestId) {
  return BuildWithPrefix(KindPrefix(kind), requestId, trace);
}

char* VEKHttpGetDefaultUserAgent(bool copy, char kind, QELSysTrace** trace, unsigned int requestId) {
  static char* const shared = VEKHttpBuildUserAgent(kind, trace, requestId);
  // With copy false the caller gets the shared text itself and must not free it.
  return copy ? Duplicate(shared, requestId, trace) : shared;
}

char* GetVEKHttpUserAgent(bool copy, char kind, QELSysTrace** trace, unsigned int requestId) {
  // Published once per kind: two first callers may both build, one text stays for every caller.
  static std::atomic<char*> agents[3] = {nullptr, nullptr, nullptr};
  static const char* const prefixes[3] = {"Orlenta HTTP CLIENT v3.0-QX_MS", "Orlenta HTTP CLIENT v3.0-QX_C",
                                          "Orlenta HTTP CLIENT v3.0-QX_Other"};
  const int slot = kind == 'A' ? 0 : kind == 'D' ? 1 : 2;
  // Acquire pairs with the exchange below, so a thread that sees the pointer also sees the
  // finished text.
  char* agent = agents[slot].load(std::memory_order_acquire);
  if (agent == nullptr) {
    char* built = BuildWithPrefix(prefixes[slot], requestId, trace);
    // A failed build is not published; the next caller tries again.
    if (built == nullptr) return nullptr;
    // If another thread was first, the exchange loads its pointer into agent, so the text built
    // here can be freed at once.
    if (agents[slot].compare_exchange_strong(agent, built, std::memory_order_acq_rel)) {
      agent = built;
    } else {
      std::free(built);
    }
  }
  return copy ? Duplicate(agent, requestId, trace) : agent;
}
