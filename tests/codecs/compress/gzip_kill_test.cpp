// A child compressing 8 MiB in place, killed at each step in turn: the name holds the original
// or the whole gzip file, every time.
#include <veksys/compress.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "tests/support/probe.h"

namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The whole gzip file's content, or nothing when it is not one whole gzip stream.
bool Gunzips(const std::string& packed, const std::string& original) {
  z_stream s{};
  if (inflateInit2(&s, 15 + 16) != Z_OK) return false;
  std::string out(original.size() + 1, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  s.avail_in = static_cast<uInt>(packed.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&s, Z_FINISH);
  out.resize(s.total_out);
  inflateEnd(&s);
  return rc == Z_STREAM_END && s.avail_in == 0 && out == original;
}

TEST(GzipKill, CompressingInPlaceKilledAtEachStep) {
  char tmpl[] = "/tmp/vekgzkillXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  const fs::path file = dir / "big.bin";
  std::string original(8 << 20, '\0');
  std::mt19937 gen(5);
  for (auto& c : original) c = static_cast<char>('a' + gen() % 17);
  // Reads come in 128 blocks: every step of the first few, then every 16th.
  for (const char* op : {"Open", "Stat", "Read", "SetTimes", "Flush", "Rename"}) {
    int kills = 0;
    for (int k = 1;; k += (std::string(op) == "Read" && k >= 4) ? 16 : 1) {
      SCOPED_TRACE(std::string(op) + " " + std::to_string(k));
      ASSERT_LT(k, 400) << "never finished";
      std::ofstream(file, std::ios::binary | std::ios::trunc) << original;
      const vek::test::ProbeResult r = vek::test::RunProbe("gzip_kill_probe", {file.string(), op, std::to_string(k)});
      const std::string now = Read(file);
      EXPECT_TRUE(now == original || Gunzips(now, original)) << "size " << now.size();
      if (r.exitCode == -1) {
        ++kills;
        continue;
      }
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
      EXPECT_TRUE(Gunzips(now, original));
      break;
    }
    const std::string name = op;
    if (name != "Stat" && name != "SetTimes") EXPECT_GT(kills, 0) << op;
    // Temporaries a kill left are the replacing writer's; none is the name.
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path() != file) fs::remove(e.path());
  }
  fs::remove_all(dir);
}

}  // namespace
