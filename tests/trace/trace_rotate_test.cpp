// QELSysTraceRotate: numbered names, filling and overwriting the series, restarts over files left
// by an earlier run, oversized texts, empty files, rotation at destruction and failed moves; and
// QELSysSnwprintf's bounds.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <veksys/tracerotate.h>

#include "platform/fs/file_ops.h"
#include "platform/fs/fs_seam.h"
#include "tests/platform/fs/fs_temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vek::platform::FsOp;

// Reads in binary, so byte counts compare exactly. A file that can't be opened yields an empty
// string rather than an error, so a match against non-empty text also proves that the file exists.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces what the file held. The temporary stream closes at the end of the statement, so the
// bytes are in the file before the next call looks at it.
void WriteAll(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The numbered names handed to the callback, in order.
struct Moves {
  std::vector<std::string> names;
  // The data pointer must be the Moves object given to the constructor, and it must outlive the
  // rotator, because a rotation at destruction calls back too.
  static void Record(const char* name, void* data) { static_cast<Moves*>(data)->names.emplace_back(name); }
};

class TraceRotateTest : public ::testing::Test {
 protected:
  vektest::FsTempDir dir;
  Moves moves;
};

// The padding width changes between counts 10 and 11: ten files are usage.1 to usage.10 without
// padding, eleven are usage.01 to usage.11. The number goes after the first dot of the file name,
// so x.tar.gz gives x.1.tar.gz, while the dot in directory a.b is passed over. Without a dot the
// number is appended.
TEST_F(TraceRotateTest, NumbersFilesByTheCountsDigitsAfterTheFirstDotOfTheFileName) {
  struct Case {
    const char* directory;  // created under the temporary directory
    const char* name;
    uint64_t count;
    std::vector<std::string> want;  // the numbered names of the rotations, in order
  } cases[] = {
      {"", "usage.json", 1, {"usage.1.json", "usage.1.json"}},
      {"", "usage.json", 3, {"usage.1.json", "usage.2.json", "usage.3.json", "usage.1.json"}},
      {"", "usage.json", 10, {"usage.1.json", "usage.2.json", "usage.3.json", "usage.4.json", "usage.5.json",
                              "usage.6.json", "usage.7.json", "usage.8.json", "usage.9.json", "usage.10.json",
                              "usage.1.json"}},
      {"", "usage.json", 11, {"usage.01.json", "usage.02.json", "usage.03.json", "usage.04.json", "usage.05.json",
                              "usage.06.json", "usage.07.json", "usage.08.json", "usage.09.json", "usage.10.json",
                              "usage.11.json", "usage.01.json"}},
      {"", "trace", 2, {"trace.1", "trace.2", "trace.1"}},
      {"", "x.tar.gz", 2, {"x.1.tar.gz", "x.2.tar.gz"}},
      {"a.b", "trace.log", 2, {"a.b\\trace.1.log", "a.b\\trace.2.log"}},
      {"a.b", "trace", 2, {"a.b\\trace.1", "a.b\\trace.2"}},
  };
  for (const Case& c : cases) {
    vektest::FsTempDir root;
    // The rotator gets the path with backslashes and must report its numbered names in the same
    // form. The files themselves are then looked up through native paths.
    const std::string base = root.Windows() + '\\';
    std::string prefix = base;
    if (*c.directory != 0) {
      fs::create_directory(root.Native(c.directory));
      prefix += std::string(c.directory) + '\\';
    }
    Moves seen;
    {
      QELSysTraceRotate rotate((prefix + c.name).c_str(), &Moves::Record, &seen, 10, c.count, false);
      ASSERT_EQ(rotate.Open(), 0) << c.name;
      // One write more than the expected rotations: the first fills the empty file, and each later
      // one finds ten of ten bytes used and rotates first. For count 1 that makes three writes and
      // two moves, both to usage.1.json.
      for (size_t i = 0; i <= c.want.size(); ++i) ASSERT_EQ(rotate.Write("0123456789"), 10);
    }
    std::vector<std::string> want;
    for (const std::string& name : c.want) want.push_back(base + name);
    EXPECT_EQ(seen.names, want) << c.directory << " " << c.name << " " << c.count;
    for (const std::string& name : c.want) {
      // Turns the expected name into a native path. A name that occurs twice after a wrap is
      // simply checked twice.
      std::string native = name;
      for (char& ch : native)
        if (ch == '\\') ch = '/';
      EXPECT_EQ(ReadAll(root.Native(native)), "0123456789") << native;
    }
  }
}

TEST_F(TraceRotateTest, AThousandLinesFillTheSeriesInOrderThenOverwriteTheOldest) {
  const std::string name = dir.Native("usage.json");
  {
    QELSysTraceRotate rotate(name.c_str(), &Moves::Record, &moves, 10000, 3, false);
    ASSERT_EQ(rotate.Open(), 0);
    for (int i = 0; i < 1000; ++i) {
      // Four digits of line number, 95 zeros and the newline make 100 characters; the extra byte
      // holds the terminator.
      char line[101];
      std::snprintf(line, sizeof line, "%04d%095d\n", i, 0);
      ASSERT_EQ(rotate.Write(line), 100);
    }
    EXPECT_EQ(rotate.GetBaseFileName(), name.c_str());
  }
  // 100 lines fit exactly; rotations at lines 100, 200 ... 900 went to 1, 2, 3, 1, 2, 3, 1, 2, 3.
  const std::vector<std::string> order = {"1", "2", "3", "1", "2", "3", "1", "2", "3"};
  ASSERT_EQ(moves.names.size(), order.size());
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(moves.names[i], dir.Native("usage." + order[i] + ".json"));
  // Takes the line number from the first four characters. An empty or missing file makes stoi
  // throw, which also fails the test.
  const auto firstLine = [](const std::string& path) { return std::stoi(ReadAll(path).substr(0, 4)); };
  const struct {
    std::string file;
    int first;
  } files[] = {{"usage.1.json", 600}, {"usage.2.json", 700}, {"usage.3.json", 800}, {"usage.json", 900}};
  for (const auto& f : files) {
    EXPECT_EQ(fs::file_size(dir.Native(f.file)), 10000u) << f.file;
    EXPECT_EQ(firstLine(dir.Native(f.file)), f.first) << f.file;
  }
  // Three numbered files and the current one; a leftover temporary file would raise the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Native()), fs::directory_iterator()), 4);
}

// The times choose only the starting slot; from there the series runs on by number. In the first
// case usage.2 is oldest at 500, and the next is usage.3 at 3000, although usage.1 at 2000 is
// older. In the last case slot 3 wraps to slot 1.
TEST_F(TraceRotateTest, ARestartOverwritesTheFileWithTheOldestLastWriteTimeFirst) {
  struct Case {
    int64_t times[3];  // last-write seconds of usage.1 .. usage.3
    const char* first;
    const char* second;
  } cases[] = {
      {{2000, 500, 3000}, "usage.2.json", "usage.3.json"},
      {{500, 500, 3000}, "usage.1.json", "usage.2.json"},  // a tie goes to the lower index
      {{3000, 2000, 1000}, "usage.3.json", "usage.1.json"},
  };
  for (const Case& c : cases) {
    vektest::FsTempDir root;
    for (int i = 0; i < 3; ++i) {
      const std::string file = root.Native("usage." + std::to_string(i + 1) + ".json");
      WriteAll(file, "old");
      ASSERT_TRUE(vek::platform::SetFileTimes(file, c.times[i], c.times[i]));
    }
    Moves seen;
    QELSysTraceRotate rotate(root.Native("usage.json").c_str(), &Moves::Record, &seen, 10, 3, false);
    ASSERT_EQ(rotate.Open(), 0);
    // The first write fills the new current file, so three writes give two rotations.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(rotate.Write("0123456789"), 10);
    ASSERT_EQ(seen.names.size(), 2u);
    EXPECT_EQ(seen.names[0], root.Native(c.first));
    EXPECT_EQ(seen.names[1], root.Native(c.second));
    EXPECT_EQ(ReadAll(root.Native(c.first)), "0123456789");
  }
}

// A text is never split: the maximum decides when to rotate, not how large a file can get.
TEST_F(TraceRotateTest, ATextLongerThanTheMaximumGoesWholeIntoAFreshFile) {
  const std::string name = dir.Native("big.log");
  QELSysTraceRotate rotate(name.c_str(), &Moves::Record, &moves, 100, 3, false);
  ASSERT_EQ(rotate.Open(), 0);
  const std::string big(300, 'B');
  // Into an empty current file: nothing to move, the empty file is replaced.
  ASSERT_EQ(rotate.Write(big.c_str()), 300);
  EXPECT_TRUE(moves.names.empty());
  EXPECT_EQ(ReadAll(name), big);
  // The next write rotates the oversized file away at once.
  ASSERT_EQ(rotate.Write("small"), 5);
  ASSERT_EQ(moves.names.size(), 1u);
  EXPECT_EQ(ReadAll(dir.Native("big.1.log")), big);
  // The 5 bytes of "small" plus 300 exceed 100, so even a nearly empty file is moved away before
  // an oversized text is written.
  ASSERT_EQ(rotate.Write(big.c_str()), 300);
  ASSERT_EQ(moves.names.size(), 2u);
  EXPECT_EQ(ReadAll(dir.Native("big.2.log")), "small");
  EXPECT_EQ(ReadAll(name), big);
}

TEST_F(TraceRotateTest, ZeroMaximumIs1024BytesAndZeroCountOneFile) {
  const std::string name = dir.Native("t.log");
  QELSysTraceRotate rotate(name.c_str(), &Moves::Record, &moves, 0, 0, false);
  ASSERT_EQ(rotate.Open(), 0);
  ASSERT_EQ(rotate.Write(std::string(1000, 'a').c_str()), 1000);
  // 1000 + 24 reaches 1024 exactly and still fits. One more byte forces the first rotation, and 1
  // + 1024 forces the second, which overwrites the same single slot.
  ASSERT_EQ(rotate.Write(std::string(24, 'b').c_str()), 24);
  EXPECT_TRUE(moves.names.empty());
  ASSERT_EQ(rotate.Write("c"), 1);
  ASSERT_EQ(rotate.Write(std::string(1024, 'd').c_str()), 1024);
  ASSERT_EQ(moves.names.size(), 2u);
  EXPECT_EQ(moves.names[0], dir.Native("t.1.log"));
  EXPECT_EQ(moves.names[1], dir.Native("t.1.log"));
  EXPECT_EQ(ReadAll(dir.Native("t.1.log")), "c");
}

TEST_F(TraceRotateTest, AnEmptyCurrentFileIsDeletedAndNeverRotated) {
  const std::string name = dir.Native("e.log");
  {
    QELSysTraceRotate rotate(name.c_str(), 100, 2);
    ASSERT_EQ(rotate.Open(), 0);
    EXPECT_TRUE(fs::exists(name));
    // Closing removes the empty file but leaves the rotator usable, so it can be opened again.
    rotate.Close();
    EXPECT_FALSE(fs::exists(name));
    ASSERT_EQ(rotate.Open(), 0);
    // An empty text succeeds with 0 and leaves the file empty, so destruction deletes it as well.
    ASSERT_EQ(rotate.Write(""), 0);
  }
  EXPECT_FALSE(fs::exists(name));
  // With a full series and rotation at destruction, an empty file frees no numbered file.
  WriteAll(dir.Native("e.1.log"), "one");
  WriteAll(dir.Native("e.2.log"), "two");
  {
    QELSysTraceRotate rotate(name.c_str(), &Moves::Record, &moves, 100, 2, true);
    ASSERT_EQ(rotate.Open(), 0);
  }
  EXPECT_FALSE(fs::exists(name));
  EXPECT_TRUE(moves.names.empty());
  EXPECT_EQ(ReadAll(dir.Native("e.1.log")), "one");
  EXPECT_EQ(ReadAll(dir.Native("e.2.log")), "two");
}

// Without the last argument the rotator leaves its file in place, which the second block checks:
// d.1.log is already there, and a rotation would have created d.2.log.
TEST_F(TraceRotateTest, DestructionMovesTheLastFileIntoTheSeriesWhenAsked) {
  const std::string name = dir.Native("d.log");
  {
    QELSysTraceRotate rotate(name.c_str(), &Moves::Record, &moves, 100, 3, true);
    ASSERT_EQ(rotate.Open(), 0);
    ASSERT_EQ(rotate.Write("abc"), 3);
  }
  EXPECT_FALSE(fs::exists(name));
  ASSERT_EQ(moves.names.size(), 1u);
  EXPECT_EQ(moves.names[0], dir.Native("d.1.log"));
  EXPECT_EQ(ReadAll(dir.Native("d.1.log")), "abc");
  {
    QELSysTraceRotate rotate(name.c_str(), 100, 3);  // without: the file stays
    ASSERT_EQ(rotate.Open(), 0);
    ASSERT_EQ(rotate.Write("def"), 3);
  }
  EXPECT_EQ(ReadAll(name), "def");
  EXPECT_FALSE(fs::exists(dir.Native("d.2.log")));
}

// When move and copy both fail, the write still succeeds by appending past the maximum: 10 + 3
// bytes give 13. No text is lost and slot 1 stays unused for the next attempt.
TEST_F(TraceRotateTest, AFileThatCannotBeMovedIsCopiedAndOneThatCannotBeCopiedKeepsItsContent) {
  const std::string name = dir.Native("m.log");
  QELSysTraceRotate rotate(name.c_str(), &Moves::Record, &moves, 10, 3, false);
  ASSERT_EQ(rotate.Open(), 0);
  ASSERT_EQ(rotate.Write("0123456789"), 10);

  // Each injected error is used up by one operation, so both must be set just before the write
  // that triggers the rotation.
  vek::platform::InjectFsError(FsOp::Rename, EACCES);
  vek::platform::InjectFsError(FsOp::Copy, EACCES);
  ASSERT_EQ(rotate.Write("abc"), 3);
  EXPECT_EQ(ReadAll(name), "0123456789abc");
  EXPECT_FALSE(fs::exists(dir.Native("m.1.log")));
  EXPECT_TRUE(moves.names.empty());

  // A failed move alone falls back to a copy, without callback; the current file starts anew.
  vek::platform::InjectFsError(FsOp::Rename, EACCES);
  ASSERT_EQ(rotate.Write("def"), 3);
  EXPECT_EQ(ReadAll(dir.Native("m.1.log")), "0123456789abc");
  EXPECT_EQ(ReadAll(name), "def");
  EXPECT_TRUE(moves.names.empty());

  // The seam spent, the next rotation moves into slot 2.
  ASSERT_EQ(rotate.Write("0123456789"), 10);
  ASSERT_EQ(moves.names.size(), 1u);
  EXPECT_EQ(moves.names[0], dir.Native("m.2.log"));
  EXPECT_EQ(ReadAll(dir.Native("m.2.log")), "def");
}

TEST_F(TraceRotateTest, AppendingTakesTheSizeOfWhatAnEarlierRunLeft) {
  const std::string name = dir.Native("a.log");
  WriteAll(name, std::string(95, 'x'));
  QELSysTraceRotate rotate(name.c_str(), &Moves::Record, &moves, 100, 2, false);
  ASSERT_EQ(rotate.Open(), 0);
  // 95 + 10 exceeds 100, so the old content is moved first. A size counted from zero would have
  // appended instead and left 105 bytes in one file.
  ASSERT_EQ(rotate.Write("0123456789"), 10);
  ASSERT_EQ(moves.names.size(), 1u);
  EXPECT_EQ(ReadAll(dir.Native("a.1.log")), std::string(95, 'x'));
  EXPECT_EQ(ReadAll(name), "0123456789");
}

TEST_F(TraceRotateTest, RefusesWritesWithoutAFileAndOpensPrivately) {
  QELSysTraceRotate closed(dir.Native("c.log").c_str(), 100, 2);
  EXPECT_EQ(closed.Write("x"), -1);
  ASSERT_EQ(closed.Open(), 0);
  // A null text is refused without harming the open file, as the next write shows.
  EXPECT_EQ(closed.Write(nullptr), -1);
  ASSERT_EQ(closed.Write("x"), 1);
  vek::platform::FileInformation info;
  ASSERT_TRUE(vek::platform::GetFileInformation(dir.Native("c.log"), info));
  // No permission bit may be set for group or others.
  EXPECT_EQ(info.mode & 0077u, 0u);

  QELSysTraceRotate missing(dir.Native("no/such/dir/t.log").c_str(), 100, 2);
  EXPECT_EQ(missing.Open(), -1);
  EXPECT_EQ(missing.Write("x"), -1);
  QELSysTraceRotate empty(nullptr, 100, 2);
  EXPECT_EQ(empty.Open(), -1);
  // The link points to a file that doesn't exist. Following it would create target.log, so its
  // absence shows that Open refused the link itself.
  fs::create_symlink(dir.Native("target.log"), dir.Native("link.log"));
  QELSysTraceRotate link(dir.Native("link.log").c_str(), 100, 2);
  EXPECT_EQ(link.Open(), -1);
  EXPECT_FALSE(fs::exists(dir.Native("target.log")));
}

// The text has 5 characters and needs a capacity of 6 with its terminator, which the count doesn't
// include. Capacity 5 therefore cuts to "ab-4" and returns -1, while count 5 in a buffer of 8
// succeeds. The smaller limit wins, and a cut text is still terminated.
TEST(SnwprintfTest, CutsAtTheCapacityOrTheCount) {
  char16_t buffer[8];
  struct Case {
    size_t capacity;
    size_t count;
    int result;
    std::u16string text;
  } cases[] = {
      {8, size_t(-1), 5, u"ab-42"},
      {6, size_t(-1), 5, u"ab-42"},
      {5, size_t(-1), -1, u"ab-4"},
      {8, 3, -1, u"ab-"},
      {8, 5, 5, u"ab-42"},
      {4, 7, -1, u"ab-"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QELSysSnwprintf(buffer, c.capacity, c.count, u"%s%d", u"ab", -42), c.result) << c.capacity;
    EXPECT_EQ(std::u16string(buffer), c.text) << c.capacity;
  }
  EXPECT_EQ(QELSysSnwprintf(nullptr, 8, size_t(-1), u"x"), -1);
  EXPECT_EQ(QELSysSnwprintf(buffer, 0, size_t(-1), u"x"), -1);
  // An unknown conversion fails the whole call.
  EXPECT_EQ(QELSysSnwprintf(buffer, 8, size_t(-1), u"%q"), -1);
}

}  // namespace
