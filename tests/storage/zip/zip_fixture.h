// Shared by the zip tests: a temporary directory per test, python3's zipfile as the other tool
// (to make archives and to read ours), and raw archives built byte by byte for the cases no tool
// writes (names in code page 437, Unicode path records, sizes that lie).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <veksys/path.h>
#include <veksys/unicodestring.h>

extern char** environ;

namespace ziptest {

namespace fs = std::filesystem;

inline VEKUnicodeString Text(const std::string& utf8) {
  VEKUnicodeString s;
  s.BuildFromUTF8(utf8.data(), utf8.size());
  return s;
}

inline QELSysPath PathOf(const fs::path& p) { return QELSysPath(Text(p.string())); }

inline std::u16string U16(const std::string& utf8) {
  VEKUnicodeString s = Text(utf8);
  const unsigned short* u = s.ConvertToUCChar();
  return std::u16string(reinterpret_cast<const char16_t*>(u), size_t(s.GetLengthInChar()));
}

inline std::string Utf8(const VEKUnicodeString& s) {
  std::vector<char> buffer(size_t(s.GetLengthInChar()) * 4 + 1);
  size_t n = 0;
  s.ConvertToUTF8(buffer.data(), &n);
  return std::string(buffer.data(), n);
}

inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

// Runs python3 -c script with args; its standard output, and the exit status in *status.
inline std::string Python(const std::string& script, const std::vector<std::string>& args = {},
                          int* status = nullptr) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> argv{"python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "python3", &actions, nullptr, raw.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char chunk[4096];
  for (ssize_t n; pid > 0 && (n = ::read(out[0], chunk, sizeof chunk)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(chunk, size_t(n));
  }
  ::close(out[0]);
  int wstatus = -1;
  if (pid > 0) ::waitpid(pid, &wstatus, 0);
  if (status != nullptr) *status = pid > 0 && WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return text;
}

// One entry of a raw archive. Sizes and CRC default to the data's; declared ones may lie.
struct RawEntry {
  std::string name;
  std::string data;           // stored bytes (already compressed for method 8)
  uint16_t method = 0;
  uint16_t flags = 0;
  std::string extra;
  uint32_t externalAttributes = 0;
  uint16_t versionMadeBy = 20;
  int64_t crc = -1;           // -1: the CRC of data
  int64_t uncompressed = -1;  // -1: data's size
};

inline void Put16(std::string& s, uint32_t v) {
  s += char(v & 0xFF);
  s += char((v >> 8) & 0xFF);
}
inline void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// A complete archive: local headers with data, the central directory, the end record.
inline std::string BuildRawZip(const std::vector<RawEntry>& entries) {
  std::string out, central;
  for (const RawEntry& e : entries) {
    const uint32_t crc = e.crc >= 0 ? uint32_t(e.crc)
                                    : uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
                                                     uInt(e.data.size())));
    const uint32_t usize = e.uncompressed >= 0 ? uint32_t(e.uncompressed) : uint32_t(e.data.size());
    const uint32_t offset = uint32_t(out.size());
    std::string common;
    Put16(common, 20);
    Put16(common, e.flags);
    Put16(common, e.method);
    Put16(common, 0x6000);  // 12:00:00
    Put16(common, (43u << 9) | (6u << 5) | 15u);  // 2023-06-15
    Put32(common, crc);
    Put32(common, uint32_t(e.data.size()));
    Put32(common, usize);
    Put16(common, uint32_t(e.name.size()));
    Put16(common, uint32_t(e.extra.size()));
    Put32(out, 0x04034b50);
    out += common + e.name + e.extra + e.data;
    Put32(central, 0x02014b50);
    Put16(central, e.versionMadeBy);
    central += common;
    Put16(central, 0);  // comment
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    Put32(central, e.externalAttributes);
    Put32(central, offset);
    central += e.name + e.extra;
  }
  const uint32_t at = uint32_t(out.size());
  out += central;
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, uint32_t(entries.size()));
  Put16(out, uint32_t(entries.size()));
  Put32(out, uint32_t(central.size()));
  Put32(out, at);
  Put16(out, 0);
  return out;
}

// python3's view of an archive, one line per entry:
// name|flag_bits|create_version|external_attr|compress_type|central extra|local extra|crc ok
inline const char* kDescribe = R"(
import sys, zipfile, struct, zlib
z = zipfile.ZipFile(sys.argv[1])
raw = open(sys.argv[1], 'rb').read()
for i in z.infolist():
    o = i.header_offset
    n, e = struct.unpack('<HH', raw[o+26:o+30])
    local = raw[o+30+n:o+30+n+e]
    data = z.read(i.filename)
    print('%s|%d|%d|%d|%d|%s|%s|%d' % (i.filename, i.flag_bits, i.create_version, i.external_attr,
          i.compress_type, i.extra.hex(), local.hex(), zlib.crc32(data) == i.CRC))
)";

inline std::vector<std::vector<std::string>> Describe(const fs::path& archive) {
  int status = -1;
  std::istringstream lines(Python(kDescribe, {archive.string()}, &status));
  EXPECT_EQ(status, 0);
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string f; std::getline(parts, f, '|');) fields.push_back(f);
    rows.push_back(fields);
  }
  return rows;
}

inline std::string Content(const fs::path& archive, const std::string& name) {
  return Python("import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))",
                {archive.string(), name});
}

// python3 writes the entries name=content (with the library's extra field and the mode given
// as "name=content=mode" in octal).
inline const char* kMake = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1], 'w')
for spec in sys.argv[2:]:
    parts = spec.split('=')
    i = zipfile.ZipInfo(parts[0], (2023, 6, 15, 12, 0, 0))
    if len(parts) > 2:
        i.extra = bytes.fromhex('50ca02001000')
        i.external_attr = int(parts[2], 8) << 16
    z.writestr(i, parts[1])
z.close()
)";

inline void MakeArchive(const fs::path& archive, const std::vector<std::string>& specs) {
  std::vector<std::string> args{archive.string()};
  args.insert(args.end(), specs.begin(), specs.end());
  int status = -1;
  Python(kMake, args, &status);
  ASSERT_EQ(status, 0);
}

// A temporary directory removed with the test.
class ZipTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zip_" + std::to_string(::getpid()) + "_" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    for (auto& p : fs::recursive_directory_iterator(dir_, ec)) fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

}  // namespace ziptest
