// Children saving 1 MiB over a document, killed at each step of the save in turn: the name holds
// the old or the new content whole, every time.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/platform/fs/fs_temp_dir.h"
#include "tests/support/probe.h"

namespace {

constexpr size_t kSize = 1 << 20;

// Runs the probe's mode killed at the k-th call of each op, k = 1, 2, ... until a run finishes.
// existing: each run replaces an old document; otherwise it creates it, which a kill leaves absent
// or whole, and never leaves anything else behind.
void KillAtEachStep(const char* mode, const std::vector<std::string>& ops, const std::vector<std::string>& mustKill,
                    bool existing = true) {
  vektest::FsTempDir dir;
  const std::string doc = dir.Native("doc");
  const std::string oldContent(kSize, 'O'), newContent(kSize, 'N');
  for (const std::string& op : ops) {
    int kills = 0;
    for (int k = 1;; ++k) {
      SCOPED_TRACE(op + " " + std::to_string(k));
      ASSERT_LT(k, 100) << "never finished";
      if (existing) {
        vektest::WriteTextFile(doc, oldContent);
      } else {
        std::filesystem::remove(doc);
      }
      const vek::test::ProbeResult r =
          vek::test::RunProbe("safe_save_probe", {mode, dir.Windows("doc"), op, std::to_string(k)});
      if (!existing) {
        size_t entries = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Native())) ++entries;
        EXPECT_EQ(entries, std::filesystem::exists(doc) ? 1u : 0u);
        if (!std::filesystem::exists(doc)) {
          EXPECT_EQ(r.exitCode, -1);
          ++kills;
          continue;
        }
      }
      const std::string now = vektest::ReadTextFile(doc);
      EXPECT_TRUE(now == (existing ? oldContent : newContent) || now == newContent) << "size " << now.size();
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

TEST(SafeSaveKill, TheReplacingWriterWithAnUnnamedTemporaryKilledAtEachStep) {
  // Replacing: the link under a temporary name, then the rename; creating: the one link.
  KillAtEachStep("write-unnamed", {"Open", "Write", "Flush", "Link", "Rename"},
                 {"Open", "Write", "Flush", "Link", "Rename"});
  KillAtEachStep("write-unnamed", {"Open", "Write", "Flush", "Link"}, {"Open", "Write", "Flush", "Link"}, false);
}

}  // namespace
