// The readers of names that come from the content service and from the zip directory.
#include "cloud/custo/custo_names.h"

#include "http/drivers/http_driver_internal.h"

namespace vek::custo {

QELSysTrace* CustoTrace() {
  // Creation is tried once, on the first call, guarded by the initialisation of the second static.
  // If it leaves the pointer null it stays null, so callers test it before tracing.
  static QELSysTrace* trace = nullptr;
  static const bool created = [] {
    QELSysTraceCreate__(&trace, "TessivoTools");
    return true;
  }();
  (void)created;
  return trace;
}

bool ContentDispositionFileName(std::string_view header, std::string* name) {
  constexpr std::string_view kKey = "filename=";
  if (header.size() < 2) return false;
  // The search starts at 1, so the key needs at least one character before it. The value is all
  // that follows, to the header's end: "attachment; filename=A_1_2.zip" gives "A_1_2.zip".
  const size_t at = header.find(kKey, 1);
  if (at == std::string_view::npos) return false;
  const std::string_view value = header.substr(at + kKey.size());
  // The name becomes a path in the zip directory: one plain component only.
  if (value.empty() || value == "." || value == "..") return false;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) return false;
  }
  if (name != nullptr) name->assign(value);
  return true;
}

// Accepts exactly two underscores: "A_1_2.zip" gives "A", "1" and "2.zip". The parts are views
// into name and stay untouched on failure.
bool SplitCustoZipName(std::string_view name, std::string_view parts[3]) {
  const size_t first = name.find('_');
  if (first == std::string_view::npos) return false;
  const size_t second = name.find('_', first + 1);
  if (second == std::string_view::npos || name.find('_', second + 1) != std::string_view::npos) return false;
  parts[0] = name.substr(0, first);
  parts[1] = name.substr(first + 1, second - first - 1);
  parts[2] = name.substr(second + 1);
  return true;
}

std::string Utf8(const VEKUnicodeString& text) { return vek::http::Utf8Of(text); }

VEKUnicodeString FromUtf8(std::string_view text) {
  VEKUnicodeString out;
  if (!text.empty()) out.BuildFromUTF8(text.data(), text.size());
  return out;
}

}  // namespace vek::custo
