// Children saving 1 MiB over a document, killed at each step of the save in turn: the name holds
// the old or the new content whole, every time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/fs/fs_temp_dir.h"
#include "tests/support/probe.h"

namespace {

constexpr size_t kSize = 1 << 20;

// Runs the probe's mode killed at the k-th call of each op, k = 1, 2, ... until a run finishes.
void KillAtEachStep(const char* mode, const std::vector<std::string>& ops, const std::vector<std::string>& mustKill) {
  vektest::FsTempDir dir;
  const std::string doc = dir.Native("doc");
  const std::string oldContent(kSize, 'O'), newContent(kSize, 'N');
  for (const std::string& op : ops) {
    int kills = 0;
    for (int k = 1;; ++k) {
      SCOPED_TRACE(op + " " + std::to_string(k));
      ASSERT_LT(k, 100) << "never finished";
      vektest::WriteTextFile(doc, oldContent);
      const vek::test::ProbeResult r =
          vek::test::RunProbe("safe_save_probe", {mode, dir.Windows("doc"), op, std::to_string(k)});
      const std::string now = vektest::ReadTextFile(doc);
      EXPECT_TRUE(now == oldContent || now == newContent) << "size " << now.size();
      if (r.exitCode == -1) {
        ++kills;
        continue;
      }
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
      EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
      EXPECT_EQ(now, newContent);
      break;
    }
    for (const std::string& m : mustKill) {
      if (m == op) EXPECT_GT(kills, 0) << op;
    }
  }
}

TEST(SafeSaveKill, TheSafeSaveLockBytesKilledAtEachStep) {
  KillAtEachStep("save", {"Open", "Stat", "Link", "Lock", "Write", "Flush", "Resize", "Rename", "Unlink"},
                 {"Open", "Link", "Write", "Flush", "Rename", "Unlink"});
}

TEST(SafeSaveKill, TheReplacingWriterKilledAtEachStep) {
  KillAtEachStep("write", {"Open", "Write", "Flush", "Rename"}, {"Open", "Write", "Flush", "Rename"});
}

}  // namespace
