// QELSysHashTable: the default hash, sorted chains in both collision modes, replacing and removing,
// and the diagnostic lines it writes on standard output.
#include <veksys/hashtable.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace {

// Values are heap copies of C strings; every release is counted.
class StringTable : public QELSysHashTable {
 public:
  // Mode -1 links colliding keys, so a test that passes only a small size can still build long
  // chains.
  explicit StringTable(int size = 512, int mode = -1) : QELSysHashTable(size, mode) {}
  // Erase has to run here. By the time the base destructor runs, this class's overrides are no
  // longer reachable through virtual calls, and the heap copies would not go through
  // ChildDeleteItem below.
  ~StringTable() override { Erase(); }

  using QELSysHashTable::ChildHashFunction;
  using QELSysHashTable::Erase;

  const char* Text(const char* key) { return static_cast<const char*>(Get(key)); }

  // Mutable because the release hook that counts is const.
  mutable int released = 0;
  bool failCopies = false;

 protected:
  // strdup allocates with malloc, which matches the free in ChildDeleteItem. Null stands for a
  // failed copy, and Add and Replace answer it with -1.
  void* ChildCopyItem(const void* value) const override {
    return failCopies ? nullptr : strdup(static_cast<const char*>(value));
  }
  void ChildDeleteItem(void* stored) const override {
    // A null value is not counted, so released is the number of real copies given back.
    if (stored) ++released;
    std::free(stored);
  }
  int ChildCompareItem(const void* a, const void* b) const override {
    return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
  }
};

// The lines written to standard output while action runs.
template <typename Action>
std::vector<std::string> Lines(Action action) {
  // GoogleTest allows one capture of standard output at a time, so an action must not call Lines
  // itself.
  testing::internal::CaptureStdout();
  action();
  const std::string out = testing::internal::GetCapturedStdout();
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(out.substr(start, end - start));
  // start now lies just past the last newline. If it is not the end of the output, text without a
  // newline is left over; empty output passes with 0 on both sides.
  EXPECT_EQ(start, out.size()) << "an unterminated line: " << out;
  return lines;
}

// A diagnostic line: our source file, its line right-aligned in 8 columns, then the message.
void ExpectDiagnostic(const std::string& line, const std::string& messagePattern) {
  // The lookahead requires exactly eight blanks or digits between the brackets; the part after it
  // consumes the padding and a number without leading zeros.
  static const std::string prefix = R"(string_hash_table\.cpp\((?=[ \d]{8}\)) *[1-9]\d*\) : )";
  // regex_match must cover the whole line, so extra text fails. Callers therefore have to escape
  // brackets and other special characters in their messages.
  EXPECT_TRUE(std::regex_match(line, std::regex(prefix + messagePattern))) << line;
}

// The sixteen uppercase digits of a 64-bit address, leading zeros included.
const char* const kPointer = "[0-9A-F]{16}";

TEST(StringHashTable, DefaultHashIsDjb2OverSignedBytes) {
  StringTable table;
  // The bytes above 0x7F show the sign: 5381 * 33 = 177573, and 0xE9 as -23 gives 177550, where an
  // unsigned byte would give 177806.
  struct Case {
    const char* key;
    ULONG hash;
  } cases[] = {
      {"", 5381u},
      {"a", 177670u},              // 5381 * 33 + 97
      {"ab", 5863208u},            // 177670 * 33 + 98
      {"\xE9", 177550u},           // 0xE9 counts as -23
      {"\xFF\xFF", 5859875u},      // (5381 * 33 - 1) * 33 - 1
      {"abcdefghij", 0xB7903BDCu}  // wraps in 32 bits
  };
  for (const Case& c : cases) EXPECT_EQ(table.ChildHashFunction(c.key), c.hash) << c.key;
}

// A table of one bucket puts every key into the same chain.
TEST(StringHashTable, ModeZeroRefusesAKeyThatSortsBehindAnotherOfItsChain) {
  // Mode 0 decides by sort order and not by collision as such: "a" sorts before "b" and is taken
  // as the new head without a message, while the reverse order below is refused.
  StringTable ba(1, 0);
  EXPECT_TRUE(Lines([&] {
                EXPECT_EQ(ba.Add("b", "B"), 0);
                EXPECT_EQ(ba.Add("a", "A"), 0);  // becomes the head
              }).empty());
  EXPECT_STREQ(ba.Text("a"), "A");

  StringTable ab(1, 0);
  EXPECT_TRUE(Lines([&] {
                EXPECT_EQ(ab.Add("a", "A"), 0);
                EXPECT_EQ(ab.Add("b", "B"), -1);
              }).empty());
  EXPECT_EQ(ab.Get("b"), nullptr);
  EXPECT_EQ(ab.released, 0);  // nothing was copied for the refused key
}

TEST(StringHashTable, OtherModesLinkTheCollidingKeyWithADiagnostic) {
  StringTable table(1, -1);
  ASSERT_EQ(table.Add("a", "A"), 0);
  // The key is linked in spite of the line, and Add returns 0. The line gives the bucket, then the
  // present key, then the new one.
  const auto lines = Lines([&] { EXPECT_EQ(table.Add("b", "B"), 0); });
  ASSERT_EQ(lines.size(), 1u);
  ExpectDiagnostic(lines[0], R"(Collision @ 0 \('a' <--> 'b'\))");

  // A key between two others follows the smaller one.
  const auto middle = Lines([&] { EXPECT_EQ(table.Add("ab", "AB"), 0); });
  ASSERT_EQ(middle.size(), 1u);
  ExpectDiagnostic(middle[0], R"(Collision @ 0 \('a' <--> 'ab'\))");

  const auto printed = Lines([&] { table.Print(); });
  // Two rules, one slot heading and three keys. The keys come out sorted although "ab" was added
  // last.
  ASSERT_EQ(printed.size(), 6u);
  ExpectDiagnostic(printed[2], "Key 'a' \\(" + std::string(kPointer) + "\\)");
  ExpectDiagnostic(printed[3], "Key 'ab' \\(" + std::string(kPointer) + "\\)");
  ExpectDiagnostic(printed[4], "Key 'b' \\(" + std::string(kPointer) + "\\)");
}

TEST(StringHashTable, AddingAPresentKeyReplacesItsValueSilently) {
  StringTable table;
  ASSERT_EQ(table.Add("k", "one"), 0);
  EXPECT_TRUE(Lines([&] { EXPECT_EQ(table.Add("k", "two"), 0); }).empty());
  EXPECT_STREQ(table.Text("k"), "two");
  // Replacing released the first copy once and left the second alone.
  EXPECT_EQ(table.released, 1);
}

TEST(StringHashTable, LookupsReportEveryOtherKeyOfTheChain) {
  StringTable table(1);
  // Lines only swallows the collision message here. An ASSERT inside the lambda leaves the lambda,
  // not the test.
  Lines([&] {
    ASSERT_EQ(table.Add("a", "A"), 0);
    ASSERT_EQ(table.Add("b", "B"), 0);
  });

  const void* stored = table.Get("a");
  char storedText[32];
  // Writes the stored address as the table prints it, so the line below can be matched to this
  // exact value and not just to the shape of a pointer.
  std::snprintf(storedText, sizeof storedText, "%016llX", static_cast<unsigned long long>(
                                                              reinterpret_cast<uintptr_t>(stored)));

  // The search for "b" passes "a", and the line names the key passed with its value, not the key
  // wanted.
  const auto second = Lines([&] { EXPECT_STREQ(table.Text("b"), "B"); });
  ASSERT_EQ(second.size(), 1u);
  ExpectDiagnostic(second[0], std::string("Duplicated pair 'a' == '") + storedText + "'");

  const auto absent = Lines([&] { EXPECT_EQ(table.Get("c"), nullptr); });
  // "c" sorts behind both keys, so the search passes the whole chain and writes a line for each.
  ASSERT_EQ(absent.size(), 2u);
  ExpectDiagnostic(absent[0], "Duplicated pair 'a' == '" + std::string(kPointer) + "'");
  ExpectDiagnostic(absent[1], "Duplicated pair 'b' == '" + std::string(kPointer) + "'");

  EXPECT_TRUE(Lines([&] { EXPECT_STREQ(table.Text("a"), "A"); }).empty());  // the head passes nothing
}

TEST(StringHashTable, RemoveWritesOneLineForTheRemovedKey) {
  StringTable table(1);
  Lines([&] {
    ASSERT_EQ(table.Add("a", "A"), 0);
    ASSERT_EQ(table.Add("b", "B"), 0);
  });

  // Unlike Get, Remove says nothing about "a", which it passes on the way; its one line is for the
  // key it removes.
  const auto removed = Lines([&] { EXPECT_EQ(table.Remove("b"), 0); });
  ASSERT_EQ(removed.size(), 1u);
  ExpectDiagnostic(removed[0], "Duplicated pair 'b' == '" + std::string(kPointer) + "'");
  EXPECT_EQ(table.released, 1);
  EXPECT_EQ(table.Get("b"), nullptr);
  EXPECT_STREQ(table.Text("a"), "A");

  EXPECT_TRUE(Lines([&] { EXPECT_EQ(table.Remove("b"), -1); }).empty());
  EXPECT_EQ(table.Remove(nullptr), -1);
}

TEST(StringHashTable, ReplaceNeedsAPresentKeyAndAValue) {
  StringTable table;
  // Replace does not insert: an absent key fails, and the lookup after it finds nothing.
  EXPECT_EQ(table.Replace("k", "v"), -1);
  EXPECT_EQ(table.Get("k"), nullptr);
  ASSERT_EQ(table.Add("k", "v"), 0);
  EXPECT_EQ(table.Replace("k", "w"), 0);
  EXPECT_STREQ(table.Text("k"), "w");
  EXPECT_EQ(table.Replace("k", nullptr), -1);  // refused before the stored value goes
  EXPECT_STREQ(table.Text("k"), "w");

  // A copy hook that fails after the old value went leaves the entry empty.
  table.failCopies = true;
  EXPECT_EQ(table.Replace("k", "x"), -1);
  EXPECT_EQ(table.Get("k"), nullptr);
  // A failed copy must not leave a new key behind. The lookup for it follows once the flag is
  // reset.
  EXPECT_EQ(table.Add("new", "x"), -1);
  table.failCopies = false;
  EXPECT_EQ(table.Get("new"), nullptr);
}

TEST(StringHashTable, RefusesNullKeysAndValues) {
  StringTable table;
  EXPECT_EQ(table.Add(nullptr, "v"), -1);
  EXPECT_EQ(table.Add("k", nullptr), -1);
  EXPECT_EQ(table.Get(nullptr), nullptr);
  EXPECT_EQ(table.Get("k"), nullptr);
}

TEST(StringHashTable, PrintWritesEveryBucketBetweenTwoRules) {
  StringTable table(3);
  ASSERT_EQ(table.Add("a", "A"), 0);  // 177670 % 3 == 1
  const auto lines = Lines([&] { table.Print(); });
  // Two rules, three slot headings and one key line under the heading of its bucket; empty buckets
  // get a heading too.
  ASSERT_EQ(lines.size(), 6u);
  ExpectDiagnostic(lines[0], "==========================================");
  ExpectDiagnostic(lines[1], R"(Slot \[0\])");
  ExpectDiagnostic(lines[2], R"(Slot \[1\])");
  ExpectDiagnostic(lines[3], "Key 'a' \\(" + std::string(kPointer) + "\\)");
  ExpectDiagnostic(lines[4], R"(Slot \[2\])");
  ExpectDiagnostic(lines[5], "------------------------------------------");
}

TEST(StringHashTable, ATableOfSizeZeroDoesNothing) {
  // A negative size behaves like zero: there is no table, each operation fails, and Print does not
  // even write its rules.
  for (int size : {0, -5}) {
    StringTable table(size);
    EXPECT_TRUE(Lines([&] {
                  EXPECT_EQ(table.Add("a", "A"), -1);
                  EXPECT_EQ(table.Get("a"), nullptr);
                  EXPECT_EQ(table.Replace("a", "B"), -1);
                  EXPECT_EQ(table.Remove("a"), -1);
                  table.Print();
                }).empty());
  }
}

TEST(StringHashTable, EraseReleasesEveryValueAndReportsLongChains) {
  StringTable table(2);  // "a" (177670) and "c" (177672) share bucket 0, "b" has bucket 1
  Lines([&] {
    ASSERT_EQ(table.Add("a", "A"), 0);
    ASSERT_EQ(table.Add("b", "B"), 0);
    ASSERT_EQ(table.Add("c", "C"), 0);
  });

  const auto lines = Lines([&] { table.Erase(); });
  // Only bucket 0 holds more than one entry, so one line appears, naming its head "a"; bucket 1
  // with its single key stays silent.
  ASSERT_EQ(lines.size(), 1u);
  ExpectDiagnostic(lines[0], "!! Collision slot for key 'a' !!");
  EXPECT_EQ(table.released, 3);
  // Erase gives up the table along with its entries. The destructor calls Erase again on this
  // object, so a second call has to be harmless.
  EXPECT_EQ(table.Add("a", "A"), -1);  // the object stays without a table
}

}  // namespace
