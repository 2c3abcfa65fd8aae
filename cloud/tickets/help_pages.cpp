// The local HTML help page of an alias over the installation's directories.
#include <cstdlib>
#include <cstring>
#include <string>

#include <veksys/environ.h>
#include <veksys/loginticket.h>
#include <veksys/path.h>

#include "cloud/tickets/ticket_text.h"
#include "http/drivers/http_driver_internal.h"

namespace {

// VEKInstallPath as the first call found it; false when it was not set.
bool InstallPath(std::string* value) {
  // The variable is read once per process, and later changes to it have no effect. The flag is
  // kept apart from the text so that a variable set to nothing still counts as found.
  static const auto path = [] {
    VEKUnicodeString text;
    const bool found = QELGetEnvInt("VEKInstallPath", &text);
    return std::pair<bool, std::string>(found, found ? vek::http::Utf8Of(text) : std::string());
  }();
  *value = path.second;
  return path.first;
}

}  // namespace

// Tries the ';'-separated directories in order and returns the first page that can be read. On
// success the caller owns *url and releases it with free; on failure it is null.
HRESULT FindHtmlForAlias(const VEKUnicodeString& alias, char** url) {
  std::string directories;
  if (url == nullptr) return E_FAIL;
  *url = nullptr;
  if (!InstallPath(&directories)) return E_FAIL;
  const std::string name = vek::http::Utf8Of(alias);
  size_t start = 0;
  for (;;) {
    const size_t end = directories.find(';', start);
    const std::string directory = directories.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string path;
    const std::string candidate = vek::tickets::HelpPageUrl(directory, name, &path);
    VEKUnicodeString pathText;
    if (!path.empty()) pathText.BuildFromUTF8(path.data(), path.size());
    // The plain path is tested, since the path class can't read a "file:" URL.
    if (QELSysPath(pathText).CanRead(1)) {
      *url = static_cast<char*>(std::malloc(candidate.size() + 1));
      if (*url == nullptr) return E_OUTOFMEMORY;
      std::memcpy(*url, candidate.c_str(), candidate.size() + 1);
      return S_OK;
    }
    // No further ';' means the last directory has been tried: "A;B" gives "A", then start 2 and
    // "B".
    if (end == std::string::npos) return E_FAIL;
    start = end + 1;
  }
}
