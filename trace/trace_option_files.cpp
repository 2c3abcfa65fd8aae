// The third source of trace configuration: option files of the VEKTraDecDir directory, each line
// a short stream form.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <veksys/trace.h>

#include "platform/fs/dir_listing.h"
#include "platform/system/environ.h"
#include "platform/fs/file_io.h"
#include "platform/fs/path_text.h"
#include "trace/trace_manager.h"

namespace {

// Finds option files in a configured directory and feeds them line by line to the short-form
// parser, whose callbacks change the manager. ReadTraceOptionDirectory puts the directory name in
// the manager's scratch, then the directory walk hands each matching path to ReadTraceOptionFile
// with the manager as context. QELSysTraceOpFileParser is a second way in, for a file the caller
// has already opened. A failing line or file does not stop the ones after it; it turns the result
// into -1, except in QELSysTraceOpFileParser, which drops the count.
constexpr size_t kMaxOptionDirectory = 4094;
// Counts the terminator, so a UTF-8 path may have at most 511 bytes; the directory walk and
// ReadTraceOptionFile apply the same limit.
constexpr size_t kOptionPathSize = 512;
constexpr int kOptionLineSize = 512;

// Folds only ASCII letters, on both sides, so the locale plays no part: "opfile.1" starts with
// "OPFILE.".
bool StartsWithIgnoringCase(std::u16string_view name, std::string_view prefix) {
  if (name.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char16_t c = name[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    char p = prefix[i];
    if (p >= 'a' && p <= 'z') p = static_cast<char>(p - 'a' + 'A');
    if (c != static_cast<char16_t>(static_cast<unsigned char>(p))) return false;
  }
  return true;
}

// Applies each line of file; the count of lines that failed.
int ApplyOptionLines(FILE* file, vek::trace::TraceStreamCallback onStream, vek::trace::TraceOptionCallback onOption,
                     void* context) {
  int failed = 0;
  char line[kOptionLineSize];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    // Only a line end that is there goes: a last line without one keeps its last character, and
    // a CRLF line loses its "\r" too, so its last channel name is the one written.
    size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
    if (length > 0 && line[length - 1] == '\r') line[--length] = '\0';
    if (vek::trace::ParseTraceSpec(line, onStream, onOption, context) != 0) ++failed;
  }
  return failed;
}

}  // namespace

namespace vek::trace {

int ReadTraceOptionFile(const char16_t* path, void* context) {
  if (path == nullptr || context == nullptr) return -1;
  const std::string narrow = vek::platform::PathUtf16ToUtf8(path);
  if (narrow.empty() || narrow.size() >= kOptionPathSize) return -1;
  FILE* file = vek::platform::OpenCrtStream(narrow, "rbN");
  if (file == nullptr) return -1;
  const int failed = ApplyOptionLines(file, AttachTraceToStream, ApplyTraceOption, context);
  std::fclose(file);
  return failed == 0 ? 0 : -1;
}

int ReadTraceOptionDirectory(QELSysTraceManager& manager) {
  char* directory = manager.scratch;
  // The size passed is 4096, the whole scratch buffer, so a directory of up to 4094 bytes fits; a
  // longer one is replaced by the default.
  if (QELSysTraceGetConfigDirectory(directory, kMaxOptionDirectory + 2) != 0) return -1;
  const size_t length = std::strlen(directory);
  // The default "\" becomes the empty text, which names no directory.
  if (length > 0 && (directory[length - 1] == '\\' || directory[length - 1] == '/')) directory[length - 1] = '\0';
  if (directory[0] == '\0') return -1;
  return QELSysTraceGetOpFileInDirectory(directory, ReadTraceOptionFile, &manager);
}

}  // namespace vek::trace

int QELSysTraceGetConfigDirectory(char* buffer, size_t size) {
  std::string value;
  const bool set = vek::platform::GetEnvironmentValue("VEKTraDecDir", &value);
  // A size of 0 only asks whether the variable is set; buffer is not touched and may be null.
  if (size == 0) return set ? 0 : -1;
  if (buffer == nullptr || size < 2) return -1;
  if (set && value.size() + 2 <= size) {
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    return 0;
  }
  std::memcpy(buffer, "\\", 2);
  return 0;
}

int QELSysTraceGetOpFileInDirectory(const char* directory, QELSysTraceOpFileCallback callback, void* context) {
  if (directory == nullptr || callback == nullptr || directory[0] == '\0') return -1;
  vek::platform::NativeDirectory listing;
  if (!listing.Open(directory)) return -1;
  // Copied before the first callback runs, since directory may point into the manager's scratch.
  std::string base(directory);
  if (base.back() != '\\' && base.back() != '/') base += '\\';
  int result = 0;
  std::vector<std::byte> block;
  bool restart = true;
  uint32_t bytes = 0;
  while (listing.QueryGrowing(block, u"", restart, false, bytes) == ERROR_SUCCESS && bytes > 0) {
    // Later queries must continue the listing; restarting each time would return the same entries
    // again and never end.
    restart = false;
    for (size_t offset = 0;;) {
      const auto* record = reinterpret_cast<const vek::platform::FileDirectoryInformation*>(block.data() + offset);
      // FileNameLength is in bytes and the name has no terminator, hence the division and the
      // explicit length.
      const std::u16string_view name(record->FileName, record->FileNameLength / sizeof(char16_t));
      const bool candidate = (record->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                             (StartsWithIgnoringCase(name, "OPFILE.") || StartsWithIgnoringCase(name, ".optionfile"));
      if (candidate) {
        const std::string path = base + vek::platform::PathUtf16ToUtf8(name);
        const char last = path.back();
        // Only the last character decides: OPFILE.1 and OPFILE.12 are taken, OPFILE.10 and
        // OPFILE.txt are not.
        if (last >= '1' && last <= '9' && path.size() + 1 <= kOptionPathSize) {
          const std::u16string wide = vek::platform::PathUtf8ToUtf16(path);
          if (callback(wide.c_str(), context) != 0) result = -1;
        }
      }
      if (record->NextEntryOffset == 0) break;
      offset += record->NextEntryOffset;
    }
  }
  return result;
}

int QELSysTraceOpFileParser(FILE* file, QELSysTraceStreamCallback onStream, QELSysTraceOptionCallback onOption,
                            void* /*context*/, int* /*flag*/) {
  QELSysTraceManager* manager = vek::trace::PublishedManager();
  if (manager == nullptr || file == nullptr) return 0;
  // Held for the whole file, so its lines apply as one change; the callbacks get the manager as
  // context, not the caller's.
  manager->mutex.Lock();
  ApplyOptionLines(file, onStream, onOption, manager);
  manager->mutex.Unlock();
  return 0;
}
