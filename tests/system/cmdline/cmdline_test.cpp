// Command-line splitting, argument-array release, option checking and heap-string replacement.
#include <veksys/cmdline.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Each check here is non-fatal, so a failing line is reported and the remaining cases still run.
// The release call gets the address of the pointer, because it must both free the array and reset
// the caller's pointer to null.
std::vector<std::string> Split(const char* line) {
  char** args = nullptr;
  int count = -5;
  EXPECT_EQ(QELSysEnvironBuildArgumentFromCommandLine(line, &args, &count), 0) << line;
  // The strings are copied before the release, since the array and its texts are gone afterwards.
  std::vector<std::string> out(args, args + count);
  EXPECT_EQ(QELSysEnvironDeleteArgumentArrayA(&args, count), 0);
  EXPECT_EQ(args, nullptr);
  return out;
}

// Gives the replace function a malloc block of its own, as the tests release its result with free
// and a literal could not be passed there.
char* Heap(const char* text) {
  char* copy = static_cast<char*>(std::malloc(std::strlen(text) + 1));
  std::strcpy(copy, text);
  return copy;
}

struct SplitCase {
  const char* line;
  std::vector<std::string> args;
};

// The brackets in the failure message make blanks at either end of the line visible.
void ExpectSplits(const std::vector<SplitCase>& cases) {
  for (const SplitCase& c : cases) EXPECT_EQ(Split(c.line), c.args) << "[" << c.line << "]";
}

}  // namespace

// Outside quotes, n blank runs give n + 1 arguments, so a run at either end adds an empty one: "a
// b  " has two runs and gives three arguments. Text right after a closing quote stays in the same
// argument, and of the four quotes in "a"b"c" only the outer two are removed.
TEST(CmdLineSplit, SplitsAtBlankRunsOutsideQuotedTokens) {
  ExpectSplits({
      {"ab   \tcd", {"ab", "cd"}},
      {"", {""}},
      {"\t", {"", ""}},
      {" a", {"", "a"}},
      {"a ", {"a", ""}},
      {"a b  ", {"a", "b", ""}},
      {"\"a b\" c", {"a b", "c"}},
      {"\"a  b\"", {"a b"}},  // blank runs shrink inside quotes too
      {"\"\"", {""}},
      {"\"\" x", {"", "x"}},
      {"\"a b\"c d", {"a bc", "d"}},
      {"\"a\"b\"c\" d", {"a\"b\"c", "d"}},
      {"\"a \"b c\"", {"a b", "c\""}},
      {"\"a b", {"\"a", "b"}},  // no closing quote: plain text that keeps its quote
      {"\"a\" \"b", {"a", "\"b"}},
      {"x\"a b\"", {"x\"a", "b\""}},  // a quote inside a token opens nothing
      {"\"", {"\""}},
  });
}

// A run of n backslashes before a quote becomes n / 2, rounded down, and the quote itself is then
// judged by its place. In the fourth case two backslashes remain in front of it, so it stands
// inside a token and opens nothing; in the last case none remain, so it begins the token and opens
// it.
TEST(CmdLineSplit, HalvesBackslashRunsBeforeAQuoteOnly) {
  ExpectSplits({
      {"a\\\"b", {"a\"b"}},                 // one backslash before a quote is dropped
      {"a\\\\\"b", {"a\\\"b"}},             // two become one
      {"a\\\\\\\"b", {"a\\\"b"}},           // three become one
      {"\\\\\\\\\"a b\"", {"\\\\\"a", "b\""}},  // four become two
      {"a\\\\b", {"a\\\\b"}},               // not before a quote: unchanged
      {"a\\", {"a\\"}},
      {"c:\\dir\\ x", {"c:\\dir\\", "x"}},
      {"\\\"a b\"", {"a b"}},  // the kept quote opens a quoted token
  });
}

TEST(CmdLineSplit, RefusesNullArgumentsAndLeavesTheOutputs) {
  // The pointer holds its own address, a non-null marker that is only compared, so any write by a
  // refused call would show.
  char** args = reinterpret_cast<char**>(&args);
  int count = 42;
  EXPECT_EQ(QELSysEnvironBuildArgumentFromCommandLine(nullptr, &args, &count), -1);
  EXPECT_EQ(QELSysEnvironBuildArgumentFromCommandLine("a", nullptr, &count), -1);
  EXPECT_EQ(QELSysEnvironBuildArgumentFromCommandLine("a", &args, nullptr), -1);
  EXPECT_EQ(args, reinterpret_cast<char**>(&args));
  EXPECT_EQ(count, 42);

  char** none = nullptr;
  EXPECT_EQ(QELSysEnvironDeleteArgumentArrayA(nullptr, 3), 0);
  EXPECT_EQ(QELSysEnvironDeleteArgumentArrayA(&none, 3), 0);
  char** kept = nullptr;
  ASSERT_EQ(QELSysEnvironBuildArgumentFromCommandLine("a b", &kept, &count), 0);
  // The result is 0 here as well, so only the pointer that stays non-null shows that nothing was
  // released. count still holds 2 from the split and is needed for the real release below.
  EXPECT_EQ(QELSysEnvironDeleteArgumentArrayA(&kept, 0), 0);  // a count below 1 frees nothing
  EXPECT_NE(kept, nullptr);
  EXPECT_EQ(QELSysEnvironDeleteArgumentArrayA(&kept, count), 0);
}

class CmdLineOptions : public ::testing::Test {
 protected:
  // Rebuilds the argument array and sets bad to 77, so that an index left by an earlier call
  // cannot pass for a new result. No null entry is added at the end; the count alone bounds the
  // array.
  int Parse(std::vector<const char*> args, bool withShort = true, bool withLong = true) {
    m_argv.clear();
    for (const char* a : args) m_argv.push_back(const_cast<char*>(a));
    bad = 77;
    return QELSysEnvironParseCommandOptionA(static_cast<int>(m_argv.size()), m_argv.data(), withLong ? longs : nullptr,
                                            withShort ? shorts : nullptr, &bad);
  }
  // Returns the address of the slot, not the string, because the parser records first values as
  // pointers into the array. It holds only until the next Parse, which refills the vector.
  char** Arg(int i) { return &m_argv[i]; }

  int bad = 0;
  // The 9s and the non-null pointers below are there to be overwritten, which makes a reset to 0
  // or null visible.
  int files = 9, verbose = 9, any = 9, v = 9, x = 9, uncounted = 9;
  char** filesFirst = reinterpret_cast<char**>(&bad);
  char** anyFirst = reinterpret_cast<char**>(&bad);
  // An entry holds the name, the kind, the place for the first value and the place for the count.
  // Kind 2 must not be followed directly by an option, kind 1 refuses values and kind 0 accepts
  // them. A null name ends the table.
  QELSysEnvironCommandLongOptionStructA longs[5] = {{"files", 2, &filesFirst, &files},
                                                    {"verbose", 1, nullptr, &verbose},
                                                    {"any", 0, &anyFirst, &any},
                                                    {"skipped", 0, nullptr, nullptr},
                                                    {nullptr, 0, nullptr, nullptr}};
  // The entry with letter 0 but a count place does not end the table: 'x' behind it is still
  // found, and uncounted is reset like the others.
  QELSysEnvironCommandShortOptionStruct shorts[4] = {{'v', &v}, {0, &uncounted}, {'x', &x}, {0, nullptr}};

 private:
  std::vector<char*> m_argv;
};

TEST_F(CmdLineOptions, ReportsTheFirstArgumentThatDoesNotFit) {
  struct Case {
    std::vector<const char*> args;
    // bad is the index of the refused argument, or 0 when all fit, so the 77 set by Parse is
    // replaced in each case. In the repeated --files case, index 3 is the second --files.
    int result, bad;
  } cases[] = {
      {{"prog"}, 0, 0},
      {{"prog", "--files", "a", "b", "-v", "--any", "-5", "c"}, 0, 0},
      {{"prog", "--files", "--verbose"}, -1, 2},  // kind 2 followed directly by an option
      {{"prog", "--files", "-v"}, -1, 2},
      {{"prog", "--files"}, 0, 0},  // a missing value at the end is not reported
      {{"prog", "-v", "-v"}, -1, 2},
      {{"prog", "-vx"}, 0, 0},
      {{"prog", "-xv", "-vv"}, -1, 2},
      {{"prog", "-z"}, -1, 1},
      {{"prog", "-"}, 0, 0},
      {{"prog", "value"}, -1, 1},
      {{"prog", "-1"}, -1, 1},  // a negative number is a value
      {{"prog", "--verbose", "value"}, -1, 2},
      {{"prog", "--unknown"}, -1, 1},
      {{"prog", "--skipped"}, -1, 1},  // entries without a count place are passed over
      {{"prog", "--files", "a", "--files", "b"}, -1, 3},
      {{"prog", "--any", "x", "-v", "y"}, 0, 0},  // a short option keeps the current long one
      {{"prog", "--"}, -1, 1},
      {{"prog", "a", nullptr}, -1, 1},
      {{"prog", "--any", nullptr}, -1, 2},
  };
  for (const Case& c : cases) {
    std::string line;
    // A null entry is printed as text, since a std::string must not be built from a null pointer.
    for (const char* a : c.args) line += std::string(a ? a : "(null)") + " ";
    EXPECT_EQ(Parse(c.args), c.result) << line;
    EXPECT_EQ(bad, c.bad) << line;
  }
}

TEST_F(CmdLineOptions, CountsOptionsAndValuesAndRecordsTheFirstValue) {
  // The indexes are prog 0, --files 1, a 2, b 3, -v 4, --any 5, -5 6 and c 7. A long option's
  // count includes the option itself, so --files with a and b gives 3, and --any with -5 and c
  // gives 3.
  ASSERT_EQ(Parse({"prog", "--files", "a", "b", "-v", "--any", "-5", "c"}), 0);
  EXPECT_EQ(files, 3);
  EXPECT_EQ(filesFirst, Arg(2));
  EXPECT_EQ(v, 1);
  EXPECT_EQ(any, 3);
  EXPECT_EQ(anyFirst, Arg(6));
  EXPECT_EQ(verbose, 0);  // reset though not given
  EXPECT_EQ(x, 0);
  EXPECT_EQ(uncounted, 0);

  ASSERT_EQ(Parse({"prog", "--verbose"}), 0);
  EXPECT_EQ(verbose, 1);
  EXPECT_EQ(files, 0);
  EXPECT_EQ(filesFirst, nullptr);
  EXPECT_EQ(anyFirst, nullptr);
}

// Without a table no option of that form is known, so it is refused at its index even though the
// other table is present. A null array is refused for a count of 3 but accepted for a count of 1,
// where there is nothing after the program name to check.
TEST_F(CmdLineOptions, AcceptsMissingTables) {
  EXPECT_EQ(Parse({"prog", "-v"}, false), -1);
  EXPECT_EQ(bad, 1);
  EXPECT_EQ(Parse({"prog", "--files"}, true, false), -1);
  EXPECT_EQ(bad, 1);
  EXPECT_EQ(Parse({"prog", "-"}, false, false), 0);
  EXPECT_EQ(QELSysEnvironParseCommandOptionA(3, nullptr, longs, shorts, &bad), -1);
  EXPECT_EQ(QELSysEnvironParseCommandOptionA(1, nullptr, nullptr, nullptr, nullptr), 0);
}

// The search goes left to right and resumes behind each match, so "aaaa" holds two matches of
// "aa", not three.
TEST(CmdStringReplace, ReplacesEachOriginalOccurrenceOnce) {
  struct Case {
    const char* text;
    const char* pattern;
    const char* replacement;
    const char* expected;
  } cases[] = {
      {"a%T%b%T%", "%T%", "yy", "ayybyy"},
      {"aaa", "a", "aa", "aaaaaa"},  // the inserted text is never searched
      {"aaaa", "aa", "b", "bb"},
      {"abab", "ab", "", ""},
      {"%T%", "%T%", "value", "value"},
      {"x%T", "%T%", "value", "x%T"},
  };
  for (const Case& c : cases) {
    // The pointer from Heap is not kept, so the call takes that block over, and only the result is
    // freed here.
    char* result = QELSysEnvironStringReplaceA(Heap(c.text), c.pattern, c.replacement);
    EXPECT_STREQ(result, c.expected) << c.text;
    std::free(result);
  }
}

// The checks compare addresses: the same block comes back each time, which lets the calls reuse
// text and one free suffice.
TEST(CmdStringReplace, ReturnsTheStringItselfWhenThereIsNothingToDo) {
  char* text = Heap("abc");
  EXPECT_EQ(QELSysEnvironStringReplaceA(text, "", "x"), text);
  EXPECT_EQ(QELSysEnvironStringReplaceA(text, nullptr, "x"), text);
  EXPECT_EQ(QELSysEnvironStringReplaceA(text, "b", nullptr), text);
  EXPECT_EQ(QELSysEnvironStringReplaceA(text, "z", "x"), text);
  EXPECT_STREQ(text, "abc");
  std::free(text);
  EXPECT_EQ(QELSysEnvironStringReplaceA(nullptr, "a", "b"), nullptr);
}
