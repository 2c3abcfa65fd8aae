// The bundle handler: header refusals, the index and its counts, stored and LZ4 contents with
// their size checks, extraction confined to its destination, deployment, and QELSysBundleRead.
#include <veksys/bundlehandler.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cerrno>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <veksys/bundleindex.h>
#include <veksys/lockbytes.h>
#include <veksys/path.h>
#include <veksys/trace.h>
#include <veksys/unicodestring.h>

#include "platform/fs/fs_seam.h"
#include "storage/bundles/bundle_tools.h"
#include "tests/storage/bundles/bundle_writer.h"

#if defined(__SANITIZE_ADDRESS__)
// Declared by hand rather than through a sanitizer header. The runtime takes the malloc and free
// callbacks as a pair and returns nonzero once they are installed.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
#endif

namespace fs = std::filesystem;
using bundletest::BundleItem;
using bundletest::BundleSpec;
using bundletest::Text;

namespace {

// Builds repeatable text from position and seed alone: the letter moves on every three positions,
// and every fifth byte is raised by one. With seed 7 the start is "ihhaab". The output stays
// within 'a' to 'i', so '#' can serve as a filler that contents never produce. Seeds that differ
// by a multiple of 8 give the same text.
std::string Pattern(size_t n, unsigned seed = 7) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>("abcdefgh"[(i / 3 + seed) % 8] + (i % 5 == 0 ? 1 : 0));
  return s;
}

// The largest block allocated while watching; sanitizer builds only (else always 0).
std::atomic<size_t> g_largest{0};
// The hooks stay installed for the rest of the process; this flag limits recording to the stretch
// between WatchAllocations and LargestAllocation.
std::atomic<bool> g_watching{false};
#if defined(__SANITIZE_ADDRESS__)
// Keeps a running maximum without a lock. A failed exchange reloads seen with the current value,
// so the loop ends once size is stored or a block at least as large is already recorded. It runs
// inside the allocator, so it must not allocate.
void OnMalloc(const volatile void*, size_t size) {
  if (!g_watching.load(std::memory_order_relaxed)) return;
  size_t seen = g_largest.load(std::memory_order_relaxed);
  while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
  }
}
void OnFree(const volatile void*) {}
#endif
void WatchAllocations() {
#if defined(__SANITIZE_ADDRESS__)
  // The function-local static installs the pair once per process, however many cases start a
  // watch.
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  (void)installed;
#endif
  // Cleared before the flag is raised, so a peak from an earlier watch cannot leak into this one.
  g_largest = 0;
  g_watching = true;
}
// Also ends the watch, so a second measurement needs a new WatchAllocations. Without the hooks the
// result is 0 and upper-bound checks on it pass trivially.
size_t LargestAllocation() {
  g_watching = false;
  return g_largest.load();
}

// A file that cannot be opened reads as an empty string. Comparing with non-empty content
// therefore also proves that the file exists; comparing with empty content does not.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Gives each test its own directory, named after the process id and the test, so parallel runs do
// not share files. SetUp creates only the "out" folder; bundle_ is just a path until a test writes
// to it. The trace manager is rebuilt for every test because several tests look for trace messages
// on stderr.
class BundleHandler : public testing::Test {
 protected:
  void SetUp() override {
    QELSysTraceDestroyManager();
    int created = 0;
    ASSERT_EQ(QELSysTraceCreateManager("-E RSC", &created), 0);
    dir_ = fs::temp_directory_path() /
           ("bundle_handler_" + std::to_string(getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
    bundle_ = (dir_ / "b.bnd").string();
  }
  void TearDown() override {
    fs::remove_all(dir_);
    QELSysTraceDestroyManager();
  }

  // Overwrites the one bundle file of the test and returns only the result of opening it; a failed
  // write is recorded but does not stop the test. No deployment folders are passed, so the
  // deployment tests call OpenBundle themselves.
  HRESULT Open(QELSysBundleHandlerImpl& h, const BundleSpec& spec) {
    EXPECT_TRUE(bundletest::WriteBundle(bundle_, spec));
    return h.OpenBundle(QELSysPath(Text(bundle_)));
  }
  QELSysPath Out(const std::string& sub = "out") const { return QELSysPath(Text((dir_ / sub).string())); }

  // Three files in two folders: root and "sub".
  static BundleSpec ThreeFiles() {
    BundleSpec spec;
    // The fields are folder, name, content and whether to compress with LZ4. Once indexed, these
    // three files count as five entries in total, because list files are counted too.
    spec.items = {{"", "a.txt", Pattern(100)}, {"sub", "b.bin", Pattern(5000, 3), true}, {"sub", "c", "ccc"}};
    return spec;
  }

  fs::path dir_;
  std::string bundle_;
};

// ---- header and index ----

TEST_F(BundleHandler, AMissingFileIsNotFoundBeforeAnythingOpens) {
  QELSysBundleHandlerImpl h;
  const QELSysPath missing(Text((dir_ / "none.bnd").string()));
  // The existence probe itself passes the seam: the handler must open nothing beyond it.
  vek::platform::ResetFsSeam();
  EXPECT_FALSE(missing.Exists(1));
  // The opens made by the probe are measured rather than assumed, so the comparison below holds
  // whatever number Exists needs.
  const uint64_t probeOpens = vek::platform::FsCallCount(vek::platform::FsOp::Open);
  vek::platform::ResetFsSeam();
  EXPECT_EQ(h.OpenBundle(missing), RSC_E_NOT_FOUND);
  EXPECT_EQ(vek::platform::FsCallCount(vek::platform::FsOp::Open), probeOpens);
  EXPECT_FALSE(h.GetIsOpen());
}

TEST_F(BundleHandler, RefusesBadHeaders) {
  struct Case {
    const char* label;
    char flag;
    const char* marker;
    HRESULT expected;
    const char* trace;
  };
  // The flag is the first byte and the marker the three digits after it. A null marker keeps the
  // writer's default, so the first case fails on the flag alone. The version is cut to a signed
  // 8-bit value: 256 becomes 0 and 200 becomes -56, both refused. A null trace means the message
  // is not checked, not that none is written.
  const Case cases[] = {
      {"byte 0 is 2", '2', nullptr, E_FAIL, "First bundle byte not valued to expected value"},
      {"005", '1', "005", RSC_E_BAD_VERSION, nullptr},
      {"000", '1', "000", RSC_E_BAD_VERSION, "Bad Version read"},
      {"256 keeps 8 bits: 0", '0', "256", RSC_E_BAD_VERSION, "Bad Version read"},
      {"200 is negative in 8 bits", '0', "200", RSC_E_BAD_VERSION, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    BundleSpec spec = ThreeFiles();
    spec.secableFlag = c.flag;
    if (c.marker) spec.marker = c.marker;
    QELSysBundleHandlerImpl h;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Open(h, spec), c.expected);
    // Must be fetched in every round, before any assertion on it: googletest allows only one
    // stderr capture at a time.
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.trace) {
      EXPECT_NE(err.find(c.trace), std::string::npos) << err;
    }
    EXPECT_FALSE(h.GetIsOpen());
  }
}

TEST_F(BundleHandler, ReadsTheVersionAndItsTokens) {
  struct Case {
    int version;
    const char* header;
    const char* separator;
  };
  // Version 0 uses words as list tokens, the later versions tested here use punctuation. The
  // up-to-date version stays 4 whichever version the opened bundle has.
  for (const Case& c : {Case{0, "ROOTSLASH", "SLASH"}, Case{1, "?#", "?"}, Case{3, "?#", "?"}, Case{4, "?#", "?"}}) {
    SCOPED_TRACE(c.version);
    BundleSpec spec = ThreeFiles();
    spec.version = c.version;
    QELSysBundleHandlerImpl h;
    ASSERT_EQ(Open(h, spec), S_OK);
    EXPECT_TRUE(h.GetIsOpen());
    EXPECT_EQ(h.GetBundleVersion(), c.version);
    EXPECT_EQ(h.GetBundleUpToDateVersion(), 4);
    EXPECT_STREQ(h.GetListFileHeader(), c.header);
    EXPECT_STREQ(h.GetListFileSeparator(), c.separator);
    // Five entries are the three files plus two list files; GetNbFiles leaves the list files out.
    EXPECT_EQ(h.GetNbFilesTot(), 5u);
    EXPECT_EQ(h.GetNbFiles(), 3u);
    EXPECT_EQ(h.GetIsSecablePartIncluded(), 1);
  }
}

TEST_F(BundleHandler, RefusesBadOffsetsAndCutIndexes) {
  const std::string full = bundletest::BuildBundle(ThreeFiles());
  struct Case {
    const char* label;
    int field;  // 0 secable, 1 list, 2 index
    // Besides -1, the value -2 stands for one byte past the file size. The row with field -1
    // overrides no offset and only shortens the index.
    int64_t value;  // -1: the file size
    size_t cut;
    const char* trace;
  };
  const Case cases[] = {
      {"secable offset 0", 0, 0, 0, "One of main offsets at 0. It shouldn't"},
      {"list offset 0", 1, 0, 0, "One of main offsets at 0. It shouldn't"},
      {"index offset 0", 2, 0, 0, "One of main offsets at 0. It shouldn't"},
      {"index offset at the size", 2, -1, 0, "Indextable offset behind end of file"},
      {"index offset past the size", 2, -2, 0, "Indextable offset behind end of file"},
      {"index cut", -1, 0, 5, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    BundleSpec spec = ThreeFiles();
    spec.cutIndex = c.cut;
    // The length the written file will have, after the cut. This relies on the length staying the
    // same whichever offset is overridden, so that -1 points exactly at the end, the first
    // position that must be refused.
    const uint64_t size = full.size() - c.cut;
    const uint64_t v = c.value == -1 ? size : c.value == -2 ? size + 1 : static_cast<uint64_t>(c.value);
    if (c.field == 0) spec.secableOffset = v;
    if (c.field == 1) spec.listOffset = v;
    if (c.field == 2) spec.indexOffset = v;
    QELSysBundleHandlerImpl h;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Open(h, spec), E_FAIL);
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.trace) {
      EXPECT_NE(err.find(c.trace), std::string::npos) << err;
    }
    EXPECT_FALSE(h.GetIsOpen());
  }
}

TEST_F(BundleHandler, AFailedIndexReadIsReported) {
  BundleSpec spec = ThreeFiles();
  spec.items.push_back({"", "big", Pattern(9000)});  // the index lies past the header's block
  ASSERT_TRUE(bundletest::WriteBundle(bundle_, spec));
  QELSysBundleHandlerImpl h;
  vek::platform::ResetFsSeam();
  // The header must still be readable for the failure to be reported against the index. That is
  // why the 9000-byte file was added: it makes the index need a read of its own, which the
  // injected EIO can hit.
  vek::platform::InjectFsError(vek::platform::FsOp::Read, EIO, 1, 100);
  testing::internal::CaptureStderr();
  EXPECT_EQ(h.OpenBundle(QELSysPath(Text(bundle_))), E_FAIL);
  const std::string err = testing::internal::GetCapturedStderr();
  vek::platform::ResetFsSeam();
  EXPECT_NE(err.find("Cannot read IndexTable"), std::string::npos) << err;
  EXPECT_FALSE(h.GetIsOpen());
  // With the injection cleared, the same handler opens the same file, so a failed open leaves no
  // state behind that blocks a retry.
  EXPECT_EQ(h.OpenBundle(QELSysPath(Text(bundle_))), S_OK);
}

TEST_F(BundleHandler, AShortHeaderFails) {
  // A valid flag and version marker followed by only three bytes, so the refusal comes from the
  // missing offsets and not from the version.
  std::ofstream(bundle_, std::ios::binary) << "1004abc";
  QELSysBundleHandlerImpl h;
  EXPECT_EQ(h.OpenBundle(QELSysPath(Text(bundle_))), E_FAIL);
}

TEST_F(BundleHandler, ClosingAndAccessorsFollowTheState) {
  QELSysBundleHandlerImpl h;
  // Closing returns 1 when nothing is open and 0 when a bundle was really closed. The same handler
  // is checked before opening, while open and after closing, where the counts and list tokens must
  // fall back to their empty values.
  EXPECT_EQ(h.CloseBundle(), 1);
  EXPECT_EQ(h.GetBundleVersion(), -1);
  EXPECT_EQ(h.GetIsSecablePartIncluded(), 0);
  QELSysPath path;
  EXPECT_EQ(h.GetBundlePath(path), E_FAIL);
  _stat64 info{};
  EXPECT_EQ(h.GetBundleFileInfo(info), E_FAIL);
  QELSysIndexEntry* e = nullptr;
  EXPECT_EQ(h.GetFirstIndex(e), E_FAIL);
  EXPECT_EQ(h.GetNbFiles(), 0u);

  BundleSpec spec = ThreeFiles();
  spec.secableFlag = '0';
  ASSERT_EQ(Open(h, spec), S_OK);
  EXPECT_EQ(h.GetIsSecablePartIncluded(), 0);
  EXPECT_EQ(h.GetBundlePath(path), S_OK);
  EXPECT_TRUE(path == Text(bundle_));
  EXPECT_EQ(h.GetBundleFileInfo(info), S_OK);
  EXPECT_EQ(static_cast<uint64_t>(info.st_size), fs::file_size(bundle_));
  // 28 is the sum of a flag byte, three marker digits and three 8-byte offsets (1 + 3 + 24), so
  // the secable part starts right behind the header.
  EXPECT_EQ(h.GetSecablePartOffset(), 28u);
  EXPECT_GT(h.GetListFileOffset(), 28u);
  EXPECT_EQ(h.CloseBundle(), 0);
  EXPECT_FALSE(h.GetIsOpen());
  EXPECT_EQ(h.GetNbFilesTot(), 0u);
  EXPECT_STREQ(h.GetListFileHeader(), "");
  EXPECT_EQ(h.CloseBundle(), 1);
}

TEST_F(BundleHandler, IterationSkipsListFiles) {
  QELSysBundleHandlerImpl h;
  ASSERT_EQ(Open(h, ThreeFiles()), S_OK);
  std::vector<std::string> names;
  QELSysIndexEntry* e = nullptr;
  // The end of the iteration is signalled by a null entry, not by the returned code. Names are
  // built with their explicit length.
  for (h.GetFirstIndex(e); e != nullptr; h.GetNextIndex(e)) names.emplace_back(e->GetFileName2(), e->GetFileNameSizeB());
  // Sorted because the test does not depend on the order in which the index hands out entries.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.bin", "c"}));
  // "c" lives in "sub", so a null folder finds a name wherever it is, not only in the root.
  EXPECT_EQ(h.GetIndexForName(e, Text("c"), nullptr), S_OK);
  QELSysPath rel;
  EXPECT_EQ(h.GetFullRelativePath(e, rel), S_OK);
  // The caller owns the table that receives the copy and deletes it. The copy keeps the list
  // files, hence 5 entries where the iteration gave 3.
  QELSysBundleIndexTable* copy = new QELSysBundleIndexTable(10, 0);
  EXPECT_EQ(h.GetCopyOfIndexTable(copy), S_OK);
  uint32_t n = 0;
  copy->GetNbFile(n);
  EXPECT_EQ(n, 5u);
  delete copy;
}

// ---- contents ----

TEST_F(BundleHandler, ReadsStoredAndLz4ContentsExactly) {
  BundleSpec spec;
  // Empty, a single byte, both sides of 4096 and a much larger size, to catch errors at block
  // boundaries.
  const size_t sizes[] = {0, 1, 4095, 4096, 4097, 70000};
  for (size_t s : sizes) {
    spec.items.push_back({"", "s" + std::to_string(s), Pattern(s, static_cast<unsigned>(s))});
    // The LZ4 twin uses the next seed, so returning the stored file in its place would show up for
    // any non-empty size. An empty file is stored, never compressed.
    spec.items.push_back({"z", "l" + std::to_string(s), Pattern(s, static_cast<unsigned>(s) + 1), s != 0});
  }
  QELSysBundleHandlerImpl h;
  ASSERT_EQ(Open(h, spec), S_OK);
  for (const BundleItem& item : spec.items) {
    SCOPED_TRACE(item.name);
    // The extra '#' detects a write one byte past the content and keeps the buffer non-empty for
    // the file of size 0.
    std::vector<char> out(item.content.size() + 1, '#');
    char* p = out.data();
    const VEKUnicodeString folder = Text(item.folder);
    ASSERT_EQ(h.GetContentForName(p, Text(item.name), &folder), S_OK);
    EXPECT_EQ(std::string(out.data(), item.content.size()), item.content);
    EXPECT_EQ(out.back(), '#');
  }
  char* none = nullptr;
  EXPECT_EQ(h.GetContentForName(none, Text("nothing")), RSC_E_NOT_FOUND);
}

TEST_F(BundleHandler, APartialReadCopiesTheFirstDecodedBytes) {
  BundleSpec spec;
  spec.items = {{"", "l", Pattern(100), true}, {"", "s", Pattern(100)}};
  QELSysBundleHandlerImpl h;
  ASSERT_EQ(Open(h, spec), S_OK);
  for (const char* name : {"l", "s"}) {
    QELSysIndexEntry* e = nullptr;
    ASSERT_EQ(h.GetIndexForName(e, Text(name)), S_OK);
    // A request above the content size is capped, not refused: asking for 101 of 100 bytes
    // succeeds, copies 100 and leaves the rest of the buffer as it was.
    for (uint64_t size : {uint64_t{10}, uint64_t{99}, uint64_t{100}, uint64_t{101}}) {
      std::string out(120, '#');
      char* p = out.data();
      ASSERT_EQ(h.GetContentForIndex(p, e, size), S_OK);
      const size_t copied = std::min<uint64_t>(size, 100);
      EXPECT_EQ(out.substr(0, copied), Pattern(100).substr(0, copied));
      EXPECT_EQ(out.substr(copied), std::string(120 - copied, '#'));
    }
  }
}

TEST_F(BundleHandler, RefusesContentsThatDoNotFitTheFile) {
  const std::string raw = Pattern(100);
  const std::string block = bundletest::Lz4Of(raw);
  struct Case {
    const char* label;
    BundleItem item;
  };
  // Each entry breaks one relation between the sizes, offset or type in the index and the bytes in
  // the file. rawSize, compSize, stored, offset and flags override what the writer would otherwise
  // derive from the content.
  std::vector<Case> cases;
  {
    BundleItem i{"", "x", raw, true};
    i.stored = block + "zz";  // the block ends two bytes before its compressed size
    i.compSize = static_cast<uint32_t>(block.size() + 2);
    cases.push_back({"block shorter than its size", i});
  }
  {
    BundleItem i{"", "x", raw, true};
    i.compSize = static_cast<uint32_t>(block.size() - 1);
    cases.push_back({"block longer than its size", i});
  }
  {
    BundleItem i{"", "x", raw, true};
    i.rawSize = 101;
    cases.push_back({"raw size above the block's", i});
  }
  {
    BundleItem i{"", "x", raw};
    i.flags = RSC_FLAG_COMP_TYPE2 | RSC_FLAG_NOT_SECABLE;
    cases.push_back({"type 2", i});
  }
  {
    BundleItem i{"", "x", raw};
    i.rawSize = 0xFFFFFFFFu;
    cases.push_back({"stored past the end (4 GiB)", i});
  }
  {
    BundleItem i{"", "x", raw};
    i.flags = RSC_FLAG_COMP_TYPE2 | RSC_FLAG_NOT_SECABLE;
    i.rawSize = 0xFFFFFFFFu;
    cases.push_back({"type 2 asking 4 GiB", i});
  }
  {
    BundleItem i{"", "x", "12345678", true};
    // Eight plain digits stand where an LZ4 block is expected, while the index claims almost 4 GiB
    // of output. The claim must not turn into an allocation of that size.
    i.stored = "12345678";
    i.compSize = 8;
    i.rawSize = 0xFFFFFFFFu;
    cases.push_back({"8 bytes asking 4 GiB", i});
  }
  {
    BundleItem i{"", "x", raw, true};
    i.compSize = 0xFFFFFFF0u;
    cases.push_back({"block past the end", i});
  }
  {
    BundleItem i{"", "x", raw};
    i.offset = 1ull << 40;
    cases.push_back({"offset past the end", i});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    BundleSpec spec;
    spec.items = {c.item};
    QELSysBundleHandlerImpl h;
    // Opening succeeds for all these bundles: the contents are checked when they are read, not
    // when the index is loaded.
    ASSERT_EQ(Open(h, spec), S_OK);
    QELSysIndexEntry* e = nullptr;
    ASSERT_EQ(h.GetIndexForName(e, Text("x")), S_OK);
    std::string out(200, '#');
    char* p = out.data();
    WatchAllocations();
    // Only ten bytes are requested, yet the read fails and the buffer stays untouched. A partial
    // read thus still checks the whole entry, even where its first bytes would decode correctly.
    EXPECT_EQ(h.GetContentForIndex(p, e, 10), E_FAIL);
    EXPECT_LT(LargestAllocation(), 1u << 20);
    EXPECT_EQ(out, std::string(200, '#'));
    // LargestAllocation ended the previous watch, so extraction needs its own. The limit of 1 MiB
    // lies far below the sizes claimed in the 4 GiB cases.
    WatchAllocations();
    EXPECT_EQ(h.ExtractFileForIndex(Out(), e), E_FAIL);
    EXPECT_LT(LargestAllocation(), 1u << 20);
    EXPECT_FALSE(fs::exists(dir_ / "out/x"));
  }
}

// ---- extraction ----

TEST_F(BundleHandler, ExtractsTheWholeTree) {
  QELSysBundleHandlerImpl h;
  BundleSpec spec = ThreeFiles();
  ASSERT_EQ(Open(h, spec), S_OK);
  // "out/deeper" does not exist yet; extraction creates the destination along with the folders of
  // the entries.
  ASSERT_EQ(h.ExtractFileAll(Out("out/deeper")), S_OK);
  for (const BundleItem& item : spec.items) {
    const fs::path p = dir_ / "out/deeper" / item.folder / item.name;
    EXPECT_EQ(ReadAll(p), item.content) << p;
  }
  EXPECT_FALSE(fs::exists(dir_ / "out/deeper/?#"));
  // An existing file is replaced whole.
  std::ofstream(dir_ / "out/deeper/sub/c") << std::string(10000, 'q');
  QELSysIndexEntry* e = nullptr;
  ASSERT_EQ(h.GetIndexForName(e, Text("c")), S_OK);
  EXPECT_EQ(h.ExtractFileForIndex(Out("out/deeper"), e), S_OK);
  // The file held 10000 bytes before, so a write without truncation would leave a tail of 'q'
  // behind "ccc".
  EXPECT_EQ(ReadAll(dir_ / "out/deeper/sub/c"), "ccc");
  EXPECT_EQ(h.ExtractFileForIndex(Out(), nullptr), E_FAIL);
}

TEST_F(BundleHandler, ANameLeadingOutStopsTheExtraction) {
  struct Case {
    const char* folder;
    const char* name;
  };
  // Covers "..", an absolute name and backslashes, which count as separators too. From out/in, the
  // folder "a\..\.." goes down one level and up two, ending at out/x.
  const Case cases[] = {{"", "../x"}, {"", "/x"}, {"a\\..\\..", "x"}, {"..", "x"}, {"", "a\\..\\..\\x"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + "|" + c.name);
    fs::remove_all(dir_ / "out");
    // The destination lies two levels below dir_, so a file that climbs out by one or two levels
    // still lands where the checks below look for it, inside the test directory.
    fs::create_directories(dir_ / "out/in");
    fs::remove(dir_ / "x");
    BundleSpec spec;
    spec.items = {{"", "a", "A"}, {c.folder, c.name, "X"}, {"", "b", "B"}};
    QELSysBundleHandlerImpl h;
    ASSERT_EQ(Open(h, spec), S_OK);
    EXPECT_EQ(h.ExtractFileAll(Out("out/in")), E_ACCESSDENIED);
    // Entries are handled in order: "a" before the refused name is written and stays, while "b"
    // after it is never reached.
    EXPECT_EQ(ReadAll(dir_ / "out/in/a"), "A");
    EXPECT_FALSE(fs::exists(dir_ / "out/in/b"));
    EXPECT_FALSE(fs::exists(dir_ / "out/x"));
    EXPECT_FALSE(fs::exists(dir_ / "x"));
    EXPECT_FALSE(fs::exists("/x"));
  }
}

TEST_F(BundleHandler, ALinkInsideTheDestinationCannotLeadOut) {
  BundleSpec spec;
  // The entry's path contains no ".." and looks harmless as text; only the symbolic link on disk
  // makes it lead outside the destination.
  spec.items = {{"link", "x", "X"}, {"", "b", "B"}};
  fs::create_directories(dir_ / "elsewhere");
  fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "out/link");
  QELSysBundleHandlerImpl h;
  ASSERT_EQ(Open(h, spec), S_OK);
  EXPECT_EQ(h.ExtractFileAll(Out()), E_ACCESSDENIED);
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere/x"));
}

TEST_F(BundleHandler, ExtractsWholeFoldersOfARelativePath) {
  BundleSpec spec;
  // "database" begins with "data" but is a different folder, so the match must end at a folder
  // boundary. The nested "data/in" does belong to "data".
  spec.items = {{"data", "1", "d1"}, {"data/in", "2", "d2"}, {"database", "3", "db"}, {"", "r", "root"}};
  QELSysBundleHandlerImpl h;
  ASSERT_EQ(Open(h, spec), S_OK);
  testing::internal::CaptureStderr();
  EXPECT_EQ(h.ExtractFileForRelPath(Out(), Text("data")), S_OK);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(ReadAll(dir_ / "out/data/1"), "d1");
  EXPECT_EQ(ReadAll(dir_ / "out/data/in/2"), "d2");
  EXPECT_FALSE(fs::exists(dir_ / "out/database"));
  EXPECT_FALSE(fs::exists(dir_ / "out/r"));
  // The backslash form matches a folder stored with a forward slash. The full relative path is
  // recreated below the destination, not just its last folder.
  EXPECT_EQ(h.ExtractFileForRelPath(Out("out2"), Text("data\\in")), S_OK);
  EXPECT_TRUE(fs::exists(dir_ / "out2/data/in/2"));
  EXPECT_FALSE(fs::exists(dir_ / "out2/data/1"));
}

// ---- deployment ----

BundleSpec DeploySpec() {
  BundleSpec spec;
  // The fifth field marks an entry as secable. One secable entry is compressed and one stored, and
  // two ordinary entries follow them, so cutting the secable ones out is checked against contents
  // listed after them.
  spec.items = {{"", "lib1.so", "L"}, {"sec", "s1", Pattern(5000), true, true}, {"", "s2", "S2", false, true},
                {"", "plain", "P"}, {"late", "z", Pattern(300, 9), true}};
  spec.items[0].library = true;
  return spec;
}

TEST_F(BundleHandler, DeploysLibraryAndSecableEntriesAndCutsTheSecableOnesOut) {
  vek::storage::SetBundleToolsLibraryName(VEKSYS_TESTLIB_DIR "/rsctools_testlib");
  const BundleSpec spec = DeploySpec();
  ASSERT_TRUE(bundletest::WriteBundle(bundle_, spec));
  const auto before = fs::file_size(bundle_);
  QELSysBundleHandlerImpl h;
  const QELSysPath sec = Out("sec"), lib = Out("lib");
  ASSERT_EQ(h.OpenBundle(QELSysPath(Text(bundle_)), &sec, &lib), S_OK);
  // The argument 1 asks for the deployed secable entries to be removed from the bundle. The
  // library entry is deployed but stays inside, which leaves 5 - 2 = 3 files.
  ASSERT_EQ(h.DeployFiles(1), S_OK);
  EXPECT_EQ(ReadAll(dir_ / "lib/lib1.so"), "L");
  // The first "sec" is the deployment folder, the second the entry's own folder, which is kept.
  EXPECT_EQ(ReadAll(dir_ / "sec/sec/s1"), Pattern(5000));
  EXPECT_EQ(ReadAll(dir_ / "sec/s2"), "S2");
  for (const char* absent : {"sec/plain", "lib/plain", "sec/lib1.so", "lib/s2", "sec/late/z"})
    EXPECT_FALSE(fs::exists(dir_ / absent)) << absent;
  EXPECT_LT(fs::file_size(bundle_), before);

  // The index was read again from the rewritten file: later contents are right.
  EXPECT_EQ(h.GetNbFiles(), 3u);
  QELSysIndexEntry* e = nullptr;
  EXPECT_EQ(h.GetIndexForName(e, Text("s2")), RSC_E_NOT_FOUND);
  EXPECT_EQ(h.GetIndexForName(e, Text("s1")), RSC_E_NOT_FOUND);
  for (const BundleItem& item : {spec.items[0], spec.items[3], spec.items[4]}) {
    SCOPED_TRACE(item.name);
    std::string out(item.content.size(), '#');
    char* p = out.data();
    const VEKUnicodeString folder = Text(item.folder);
    ASSERT_EQ(h.GetContentForName(p, Text(item.name), &folder), S_OK);
    EXPECT_EQ(out, item.content);
  }
}

TEST_F(BundleHandler, DeploysWithoutRemovalOrWithoutTheTools) {
  const BundleSpec spec = DeploySpec();
  for (const char remove : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(remove));
    vek::storage::SetBundleToolsLibraryName((dir_ / "no_such_tools").c_str());
    // Clears the files of the first round, so that they cannot satisfy the checks of the second.
    fs::remove_all(dir_ / "sec");
    ASSERT_TRUE(bundletest::WriteBundle(bundle_, spec));
    const std::string bytes = ReadAll(bundle_);
    QELSysBundleHandlerImpl h;
    const QELSysPath sec = Out("sec"), lib = Out("lib");
    ASSERT_EQ(h.OpenBundle(QELSysPath(Text(bundle_)), &sec, &lib), S_OK);
    testing::internal::CaptureStderr();
    EXPECT_EQ(h.DeployFiles(remove), S_OK);
    const std::string err = testing::internal::GetCapturedStderr();
    // The message must appear exactly when removal was requested: without removal the tools are
    // not needed. In both rounds deployment still succeeds and the bundle keeps its bytes and its
    // five files.
    EXPECT_EQ(err.find(" Cannot retrieve functions") != std::string::npos, remove != 0) << err;
    EXPECT_EQ(ReadAll(dir_ / "sec/s2"), "S2");
    EXPECT_EQ(ReadAll(bundle_), bytes);
    EXPECT_EQ(h.GetNbFiles(), 5u);
    std::string out(5000, '#');
    char* p = out.data();
    const VEKUnicodeString folder = Text("sec");
    ASSERT_EQ(h.GetContentForName(p, Text("s1"), &folder), S_OK);
    EXPECT_EQ(out, Pattern(5000));
  }
}

TEST_F(BundleHandler, ANameLeadingOutStopsTheDeployment) {
  BundleSpec spec;
  spec.items = {{"", "a", "A", false, true}, {"..", "x", "X", false, true}, {"", "b", "B", false, true}};
  ASSERT_TRUE(bundletest::WriteBundle(bundle_, spec));
  QELSysBundleHandlerImpl h;
  // One level below "out", so the folder ".." would put x at out/x. No library folder is given, as
  // the bundle holds no library entry.
  const QELSysPath sec = Out("out/sec");
  ASSERT_EQ(h.OpenBundle(QELSysPath(Text(bundle_)), &sec, nullptr), S_OK);
  EXPECT_EQ(h.DeployFiles(0), E_ACCESSDENIED);
  EXPECT_EQ(ReadAll(dir_ / "out/sec/a"), "A");
  EXPECT_FALSE(fs::exists(dir_ / "out/sec/b"));
  EXPECT_FALSE(fs::exists(dir_ / "out/x"));
}

// ---- the plain reads ----

TEST_F(BundleHandler, PlainReadsOverStreamsAndBufferedFiles) {
  std::string bytes;
  bundletest::PutLe(bytes, 0x11223344, 4);
  bundletest::PutLe(bytes, 0x0102030405060708ull, 8);
  std::ofstream(bundle_, std::ios::binary) << bytes;

  QELSysFileDescriptor fd;
  ASSERT_EQ(QELSysFOpen(bundle_.c_str(), "rb", fd, 0), S_OK);
  int v32 = 0;
  int64_t v64 = 0;
  uint64_t pos = 0;
  EXPECT_EQ(QELSysBundleRead(&v32, fd, 0, &pos), S_OK);
  EXPECT_EQ(v32, 0x11223344);
  EXPECT_EQ(pos, 4u);
  // Offset -1 continues at the current position, while 0 or more seeks first. pos receives the
  // position after the read: 4 after the first value, then 4 + 8 = 12, the end of the file. It may
  // be null.
  EXPECT_EQ(QELSysBundleRead(&v64, fd, -1, &pos), S_OK);
  EXPECT_EQ(v64, 0x0102030405060708ll);
  EXPECT_EQ(pos, 12u);
  EXPECT_EQ(QELSysBundleRead(&v32, fd, -1, nullptr), E_FAIL);
  // Eight bytes from offset 8 would end at 16 in a 12-byte file, and a short read counts as a
  // failure.
  EXPECT_EQ(QELSysBundleRead(&v64, fd, 8, nullptr), E_FAIL);
  QELSysFClose(fd);

  HRESULT hr = E_FAIL;
  auto* ilb = new VEKBuffFileILB(reinterpret_cast<const char16_t*>(Text(bundle_).ConvertToUCChar()),
                                 STGM_SHARE_DENY_NONE | VEKSTGM_NONAMEFILTER, VEKSTG_OPEN, &hr, 4096, nullptr);
  ASSERT_EQ(hr, S_OK);
  pos = 77;
  EXPECT_EQ(QELSysBundleRead(&v64, *ilb, 4, &pos), S_OK);
  EXPECT_EQ(v64, 0x0102030405060708ll);
  // Unlike the stream form above, the read over a buffered file leaves pos as the caller set it.
  EXPECT_EQ(pos, 77u);
  EXPECT_EQ(QELSysBundleRead(&v32, *ilb, 0, nullptr), S_OK);
  EXPECT_EQ(v32, 0x11223344);
  EXPECT_EQ(QELSysBundleRead(&v32, *ilb, 9, nullptr), E_FAIL);
  // The object is reference counted, so it is given up through Release and not deleted.
  ilb->Release();
}

}  // namespace
