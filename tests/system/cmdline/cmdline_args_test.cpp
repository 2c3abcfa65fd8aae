// The argument store (records, add, query and removal by name, the once-only fill by the option
// table), the Windows-rules command-line splitter and the readers of the process's own arguments.
#include <veksys/cmdargs.h>
#include <veksys/tsunicodestring.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/probe.h"

namespace {

// ERROR_FILE_NOT_FOUND is 2, which makes this 0x80070002, the code that the probe processes print
// for an option that is not stored.
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// --- Option records -------------------------------------------------------------------------------

TEST(CmdLineArgsRecord, HashesTheNameByDjb2OverSignedBytes) {
  // The hash starts at 5381 and each byte turns h into h * 33 + byte. "a" gives 177573 + 97 =
  // 177670, and "ab" gives 177670 * 33 + 98 = 5863208.
  EXPECT_EQ(QELSysCmdLineArg::HashName(""), 5381u);
  EXPECT_EQ(QELSysCmdLineArg::HashName("a"), 5381u * 33 + 'a');
  EXPECT_EQ(QELSysCmdLineArg::HashName("ab"), (5381u * 33 + 'a') * 33 + 'b');
  // A byte above 0x7F counts as negative.
  EXPECT_EQ(QELSysCmdLineArg::HashName("\xE9"), 5381u * 33 - 23);
  EXPECT_EQ(QELSysCmdLineArg("object", "x", 1, 0).GetHash(), QELSysCmdLineArg::HashName("object"));
}

TEST(CmdLineArgsRecord, CopiesItsTextsAndComparesNamesOnly) {
  char name[] = "file";
  char value[] = "a.txt";
  const QELSysCmdLineArg stored(name, value, 1, 0);
  // Both buffers change after the record was built. A record that kept the pointers would now read
  // "Xile" and "X.txt".
  name[0] = 'X';
  value[0] = 'X';
  EXPECT_STREQ(stored.GetName(), "file");
  EXPECT_STREQ(stored.GetValue(), "a.txt");
  EXPECT_EQ(stored.GetHasValue(), 1);

  const QELSysCmdLineArg key("file");
  // A record made from a name alone is marked -1, distinct from 0 for no value and 1 for a value.
  // Equality ignores this mark, so such a record can serve as a search key.
  EXPECT_EQ(key.GetHasValue(), -1);
  EXPECT_TRUE(stored == key);
  // Value, has-value mark and last argument differ here, yet the names match and so the records
  // are equal. The next check shows that case counts.
  EXPECT_TRUE(stored == QELSysCmdLineArg("file", nullptr, 0, 1));
  EXPECT_FALSE(stored == QELSysCmdLineArg("File"));
  // An option without a name equals nothing, not even another one.
  const QELSysCmdLineArg unnamed(nullptr, nullptr, 0, 0);
  EXPECT_FALSE(unnamed == unnamed);
  EXPECT_FALSE(stored == unnamed);
}

// --- Adding, querying and removing in this process ---------------------------------------------------

struct Query {
  // Result of one query. The -7 start values are not among the results expected from the store, so
  // finding them afterwards proves that the call left its outputs alone.
  HRESULT hr;
  int hasValue = -7;
  int tag = -7;
  std::string value;
};

// The string starts as "<untouched>" for the same purpose, which separates an option without a
// value from one whose value is empty.
Query Get(const char* name) {
  Query q;
  VEKUnicodeString value("<untouched>");
  q.hr = QELSysTSGetArg(name, q.hasValue, q.tag, value);
  q.value = static_cast<const char*>(value);
  return q;
}

// The store is shared by the whole process, so the tests here use names starting with "test." and
// remove them again.
TEST(CmdLineArgsStore, AddsQueriesReplacesAndRemovesByName) {
  const VEKUnicodeString first("one");
  ASSERT_EQ(QELSysTSAddArg("test.replace", &first), S_OK);
  Query q = Get("test.replace");
  EXPECT_EQ(q.hr, S_OK);
  EXPECT_EQ(q.hasValue, 1);
  // Options added by a call carry tag 1. Those stored by the fill show 0 in the probe output
  // further down.
  EXPECT_EQ(q.tag, 1);
  EXPECT_EQ(q.value, "one");

  // A second add replaces the option, here by one without value: the string stays as it was.
  ASSERT_EQ(QELSysTSAddArg("test.replace", static_cast<const VEKUnicodeString*>(nullptr)), S_OK);
  q = Get("test.replace");
  EXPECT_EQ(q.hr, S_OK);
  EXPECT_EQ(q.hasValue, 0);
  EXPECT_EQ(q.tag, 1);
  EXPECT_EQ(q.value, "<untouched>");

  EXPECT_EQ(QELSysTSResetArg("test.replace"), S_OK);
  q = Get("test.replace");
  // A query for a missing name in an existing store gives kNotFound, while removing a missing name
  // gives E_FAIL. The first removal succeeded, so the second one finds nothing.
  EXPECT_EQ(q.hr, kNotFound);
  EXPECT_EQ(q.hasValue, -7);
  EXPECT_EQ(q.tag, -7);
  EXPECT_EQ(q.value, "<untouched>");
  EXPECT_EQ(QELSysTSResetArg("test.replace"), E_FAIL);
  EXPECT_EQ(QELSysTSResetArg("test.never-stored"), E_FAIL);
}

TEST(CmdLineArgsStore, KeepsValuesAsUtf8AndDecodesThem) {
  // The third row repeats U+00E9 twice, so its two UTF-8 bytes C3 A9 appear twice. U+1F600 needs a
  // surrogate pair in UTF-16 and must come back as one four-byte sequence, F0 9F 98 80, not as two
  // encoded halves.
  const struct {
    const char* name;
    VEKUnicodeString value;
    const char* expected;
  } cases[] = {
      {"test.empty", VEKUnicodeString(""), ""},
      {"test.ascii", VEKUnicodeString("a b=c"), "a b=c"},
      {"test.utf16", VEKUnicodeString(VEKUnicodeChar::BuildFromUCChar32(0xE9), 2), "\xC3\xA9\xC3\xA9"},
      {"test.pair", VEKUnicodeString(VEKUnicodeChar::BuildFromUCChar32(0x1F600), 1), "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(QELSysTSAddArg(c.name, &c.value), S_OK) << c.name;
    const Query q = Get(c.name);
    EXPECT_EQ(q.hr, S_OK) << c.name;
    EXPECT_EQ(q.hasValue, 1) << c.name;  // an empty value object is still a value
    EXPECT_EQ(q.value, c.expected) << c.name;
    EXPECT_EQ(QELSysTSResetArg(c.name), S_OK) << c.name;
  }
}

// Writes and reads one option through both string classes, and names it both by a writable array
// and by a literal.
TEST(CmdLineArgsStore, OverloadsReachTheSameOption) {
  char name[] = "test.overloads";
  const VEKUnicodeString value("v1");
  ASSERT_EQ(QELSysTSAddArg(name, &value), S_OK);

  int hasValue = -7;
  VEKUnicodeString text;
  EXPECT_EQ(QELSysTSGetArg(name, hasValue, text), S_OK);
  EXPECT_EQ(hasValue, 1);
  EXPECT_EQ(text, "v1");

  // Added under the same name through the other string class, this replaces "v1". Both ways of
  // naming the option must then find "v2".
  const VEKSysTSUnicodeString tsValue("v2");
  ASSERT_EQ(QELSysTSAddArg(name, &tsValue), S_OK);
  int tag = -7;
  VEKSysTSUnicodeString tsText("<untouched>");
  EXPECT_EQ(QELSysTSGetArg("test.overloads", hasValue, tag, tsText), S_OK);
  EXPECT_EQ(tag, 1);
  EXPECT_STREQ(tsText.ConvertToChar(), "v2");
  EXPECT_EQ(QELSysTSGetArg(name, hasValue, tsText), S_OK);
  EXPECT_STREQ(tsText.ConvertToChar(), "v2");

  ASSERT_EQ(QELSysTSAddArg("test.overloads", static_cast<const VEKSysTSUnicodeString*>(nullptr)), S_OK);
  EXPECT_EQ(QELSysTSGetArg(name, hasValue, tag, tsText), S_OK);
  // The null pointer replaced the option by one without a value, so the has-value mark falls to 0
  // and tsText keeps the earlier "v2".
  EXPECT_EQ(hasValue, 0);
  EXPECT_STREQ(tsText.ConvertToChar(), "v2");  // untouched
  EXPECT_EQ(QELSysTSResetArg(name), S_OK);
  EXPECT_EQ(QELSysTSGetArg(name, hasValue, tsText), kNotFound);
}

TEST(CmdLineArgsStore, RefusesANullName) {
  const VEKUnicodeString value("v");
  int hasValue = 0;
  VEKUnicodeString text;
  EXPECT_EQ(QELSysTSAddArg(static_cast<const char*>(nullptr), &value), E_FAIL);
  // A null name is refused with E_FAIL, not reported as kNotFound, so a caller can tell a bad call
  // from a missing option.
  EXPECT_EQ(QELSysTSGetArg(static_cast<const char*>(nullptr), hasValue, text), E_FAIL);
  EXPECT_EQ(QELSysTSResetArg(static_cast<const char*>(nullptr)), E_FAIL);
}

// --- The once-only fill, in fresh processes ---------------------------------------------------------

vek::test::ProbeResult RunArgsProbe(const char* mode, const std::vector<std::string>& args,
                                    const std::string& names = "") {
  // A process can fill its store once, so each case gets its own. Only the "table" mode reads the
  // names; the others ignore the empty default.
  return vek::test::RunProbe("cmdline_args_probe", args,
                             {std::string("VEK_ARGS_PROBE=") + mode, "VEK_ARGS_NAMES=" + names});
}

TEST(CmdLineArgsFill, FirstFillWipesEarlierOptionsAndLaterFillsChangeNothing) {
  const auto r = RunArgsProbe("fresh", {"-object", "o1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The first query gives E_FAIL because there is no store, the third line gives not found because
  // there is one. The second fill reports success although it stores nothing, which is why -help
  // cannot be found after it.
  EXPECT_EQ(r.out,
            "object 0x80004005\n"       // no store yet
            "reset-absent 0x80004005\n"
            "object 0x80070002\n"       // the removal created the store
            "add 0x00000000\n"
            "set 0x00000000\n"
            "added 0x80070002\n"
            "object 1 0 [o1]\n"
            "set-again 0x00000000\n"
            "help 0x80070002\n");
}

TEST(CmdLineArgsFill, QueriesDuringTheFillSeeItWhole) {
  std::vector<std::string> args;
  // The probe's reader asks for opt0 and then opt1999 while the fill runs. Finding the first
  // without the last counts as partial; many options in between give the reader more chances to
  // catch a fill that is not atomic.
  for (int i = 0; i < 2000; ++i) args.push_back("-opt" + std::to_string(i));
  const auto r = RunArgsProbe("race", args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "partial 0\n");
}

TEST(CmdLineArgsFill, RunningOutOfMemoryDropsThatOneOption) {
  // Output of a run in which no allocation failed. The loop uses it as its stop condition.
  const std::string all = "set 0x00000000\nobject ok\nhelp ok\nn ok\n";
  int dropsOne = 0;
  // Fails each allocation of the fill in turn, until the fill runs without meeting the failure.
  for (int failAt = 0;; ++failAt) {
    // Ends the loop if the complete output never appears, for instance because an option is lost
    // for some other reason.
    ASSERT_LT(failAt, 200) << "the fill never ran without a failure";
    const auto r = vek::test::RunProbe("cmdline_args_alloc_probe", {"-object", "o", "-help", "--n=v"},
                                       {"VEK_ARGS_FAIL_AT=" + std::to_string(failAt), "VEK_ARGS_NAMES=object help n"});
    ASSERT_EQ(r.exitCode, 0) << failAt << r.err;
    if (r.out == all) break;
    int missing = 0;
    for (const char* name : {"object ", "help ", "n "}) {
      // The name with its trailing blank and code must appear together, so an option that was
      // found does not count.
      missing += r.out.find(std::string(name) + "0x80070002\n") != std::string::npos ? 1 : 0;
    }
    // Exactly one lost option means that the failure neither spread to its neighbours nor ended
    // the fill.
    EXPECT_EQ(missing, 1) << failAt << "\n" << r.out;
    ++dropsOne;
  }
  // Without this, a loop that met the complete output at once would pass without testing any
  // failure.
  EXPECT_GT(dropsOne, 0);
}

// The names are looked up after the fill, in the order given. A found option prints as name,
// has-value mark, tag and value in brackets; a missing one prints as name and error code.
struct TableCase {
  std::vector<std::string> args;
  std::string names;
  std::string expected;
};

void ExpectTable(const TableCase* begin, const TableCase* end) {
  for (const TableCase* c = begin; c != end; ++c) {
    std::string line;
    // Brackets around each argument keep blanks and empty arguments visible in the failure
    // message.
    for (const auto& a : c->args) line += "<" + a + ">";
    const auto r = RunArgsProbe("table", c->args, c->names);
    // A failed ASSERT leaves this helper only, which skips the remaining rows of the same table.
    ASSERT_EQ(r.exitCode, 0) << line << r.err;
    EXPECT_EQ(r.out, c->expected) << line;
  }
}

TEST(CmdLineArgsFill, StoresByTheOptionTable) {
  // Some rows depend on prefixes: "-workbenchXY w" is stored as workbench with value w, its suffix
  // dropped. "-e" gathers the words after it, joined by blanks, until one starts with a dash or
  // backslash; its first word is exempt, so "-e -x w" gives "-x w". The general rule splits at the
  // first equals sign only, so "-a=b=c" stores a with "b=c".
  const TableCase cases[] = {
      {{"-help", "-admin", "-batch", "/regserver", "/unregserver", "/other"},
       "help admin batch regserver unregserver other /other",
       "help 0 0 [<untouched>]\nadmin 0 0 [<untouched>]\nbatch 0 0 [<untouched>]\n"
       "regserver 0 0 [<untouched>]\nunregserver 0 0 [<untouched>]\nother 0x80070002\n/other 0x80070002\n"},
      // The value of an option is never examined itself.
      {{"-object", "-help"}, "object help", "object 1 0 [-help]\nhelp 0x80070002\n"},
      {{"-object"}, "object", "object 0 0 [<untouched>]\n"},
      {{"-serviceId", "s", "-objectType", "t", "-file", "f", "-Url", "u", "-Sli", "l", "-Cas", "c", "-Ctx", "x"},
       "serviceId objectType file Url Sli Cas Ctx",
       "serviceId 1 0 [s]\nobjectType 1 0 [t]\nfile 1 0 [f]\nUrl 1 0 [u]\nSli 1 0 [l]\nCas 1 0 [c]\nCtx 1 0 [x]\n"},
      {{"-Url"}, "Url", "Url 0 0 [<untouched>]\n"},
      {{"-file=a.txt"}, "file", "file 1 0 [a.txt]\n"},
      {{"-workbenchXY", "w", "-direnvQ", "d"}, "workbench workbenchXY direnv direnvQ",
       "workbench 1 0 [w]\nworkbenchXY 0x80070002\ndirenv 1 0 [d]\ndirenvQ 0x80070002\n"},
      // "-env..." wins over the general rule while an argument follows; as the last one it falls to it.
      {{"-envA=1", "v"}, "env envA", "env 1 0 [v]\nenvA 0x80070002\n"},
      {{"-envA=1"}, "env envA", "env 0x80070002\nenvA 1 0 [1]\n"},
      {{"-e", "w1", "w2", "-k"}, "e k w1 w2", "e 1 0 [w1 w2]\nk 0 0 [<untouched>]\nw1 0x80070002\nw2 0x80070002\n"},
      {{"-e", "w1", "\\x", "-k"}, "e k", "e 1 0 [w1]\nk 0 0 [<untouched>]\n"},
      {{"-e", "-x", "w"}, "e x", "e 1 0 [-x w]\nx 0x80070002\n"},
      {{"-e"}, "e", "e 0 0 [<untouched>]\n"},
      {{"-render=gl", "-render="}, "render", "render 1 0 [gl]\n"},
      {{"-render="}, "render", "render 1 0 []\n"},
      {{"--n=v", "--m", "-a=b=c", "plain", "-helpme"}, "n m a helpme plain",
       "n 1 0 [v]\nm 0 0 [<untouched>]\na 1 0 [b=c]\nhelpme 0 0 [<untouched>]\nplain 0x80070002\n"},
      // The first occurrence of a name wins.
      {{"-dup", "-dup=2", "-object", "a", "-object", "b"}, "dup object",
       "dup 0 0 [<untouched>]\nobject 1 0 [a]\n"},
      {{}, "help", "help 0x80070002\n"},
  };
  ExpectTable(std::begin(cases), std::end(cases));
}

TEST(CmdLineArgsFill, MaintenanceRowSetsTheFlagOnlyAndNeverReadsPastTheArguments) {
  // The count includes the program name: "x -maintenance" makes three arguments with -maintenance
  // last. In "-maintenance y" it is the second of three and in "x -maintenance -help" the third of
  // four, so neither matches the special row.
  const TableCase cases[] = {
      // Third of exactly three: flagged as having a value, but there is none to read.
      {{"x", "-maintenance"}, "maintenance x", "maintenance 1 0 [<untouched>]\nx 0x80070002\n"},
      {{"-x", "-maintenance"}, "maintenance x", "maintenance 1 0 [<untouched>]\nx 0 0 [<untouched>]\n"},
      // Anywhere else the general rule applies.
      {{"-maintenance"}, "maintenance", "maintenance 0 0 [<untouched>]\n"},
      {{"-maintenance", "y"}, "maintenance y", "maintenance 0 0 [<untouched>]\ny 0x80070002\n"},
      {{"x", "-maintenance", "-help"}, "maintenance help", "maintenance 0 0 [<untouched>]\nhelp 0 0 [<untouched>]\n"},
  };
  ExpectTable(std::begin(cases), std::end(cases));
}

// --- The process's own command line ---------------------------------------------------------------

TEST(CmdLineArgsProcess, ReadsTheArgumentsAsTheProcessGotThem) {
  // No Windows rules here: quotes, backslashes, blanks and empty arguments come through as they are.
  const std::vector<std::string> args = {"-object", "a \"b\" c\\\\\"", "", "\xC3\xA9 \t x", "-e"};
  // The "argv" mode never calls the fill itself. Finding object at the end therefore shows that
  // reading the arguments filled the store.
  const auto r = RunArgsProbe("argv", args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The ones are yes-or-no answers, not counts. The listing after them starts at index 1, so the
  // program name, which depends on where the probe lies, stays out of the comparison.
  std::string expected = "count 1 same 1 null-ended 1\n";
  for (const auto& a : args) expected += "[" + a + "]\n";
  expected += "strings 1\nobject 1 0 [a \"b\" c\\\\\"]\n";
  EXPECT_EQ(r.out, expected);
}

// --- Windows splitting rules ----------------------------------------------------------------------

std::vector<std::string> Parse(const char16_t* line, bool* nullEnded = nullptr) {
  // The odd start values show that the parser sets both outputs, even when there is nothing to
  // return.
  int argc = -5;
  char** argv = reinterpret_cast<char**>(1);
  QELSysParseCmdLineArgs(line, argc, argv);
  std::vector<std::string> out;
  // With no arguments there is no array to free, and nullEnded keeps the value the caller gave it.
  if (argv == nullptr) {
    EXPECT_EQ(argc, 0);
    return out;
  }
  for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
  // The array has one slot more than argc, and that slot must be null. Read it before the array is
  // freed.
  if (nullEnded != nullptr) *nullEnded = argv[argc] == nullptr;
  // The caller owns the result: each string is its own allocation, and the array is another.
  for (int i = 0; i < argc; ++i) delete[] argv[i];
  delete[] argv;
  return out;
}

TEST(CmdLineArgsWindowsSplit, FollowsTheBackslashAndQuoteRules) {
  using Args = std::vector<std::string>;
  const struct {
    const char16_t* line;
    Args expected;
  } cases[] = {
      {u"prog a b", {"prog", "a", "b"}},
      {u"p \"a b c\" d e", {"p", "a b c", "d", "e"}},
      {u"p \"ab\\\"c\" \"\\\\\" d", {"p", "ab\"c", "\\", "d"}},
      {u"p a\\\\\\b d\"e f\"g h", {"p", "a\\\\\\b", "de fg", "h"}},
      {u"p a\\\\\\\"b c d", {"p", "a\\\"b", "c", "d"}},
      {u"p a\\\\\\\\\"b c\" d e", {"p", "a\\\\b c", "d", "e"}},
      {u"p \\\\server\\share\\", {"p", "\\\\server\\share\\"}},
      // Two quotes inside quotes give one; outside they open and close an empty run.
      {u"p a\"b\"\" c d", {"p", "ab\" c d"}},
      {u"p \"a\"\"b\" x\"\"y", {"p", "a\"b", "xy"}},
      {u"p \"\" x", {"p", "", "x"}},
      {u"p \"open quote a", {"p", "open quote a"}},
      {u"p \t  a\t\tb  \t", {"p", "a", "b"}},
      // The program name: up to its closing quote or the first blank, backslashes untouched.
      {u"\"C:\\Program Files\\x.exe\" a", {"C:\\Program Files\\x.exe", "a"}},
      {u"C:\\dir\\\"x a", {"C:\\dir\\\"x", "a"}},
      {u"\"prog\"next x", {"prog", "next", "x"}},
      {u"\"unterminated prog", {"unterminated prog"}},
      {u"  a", {"", "a"}},
      {u"p \u00e9\u20ac", {"p", "\xC3\xA9\xE2\x82\xAC"}},
  };
  for (const auto& c : cases) {
    // Starts as false so that a null result, which Parse does not report through the flag, fails
    // the check. The difference of the addresses is the row's index.
    bool nullEnded = false;
    EXPECT_EQ(Parse(c.line, &nullEnded), c.expected) << "case " << &c - cases;
    EXPECT_TRUE(nullEnded) << "case " << &c - cases;
  }
}

TEST(CmdLineArgsWindowsSplit, GivesNothingForNoArgument) {
  // Parse itself checks that argc was set to 0 whenever the array is null, so an empty vector
  // covers both outputs.
  EXPECT_TRUE(Parse(nullptr).empty());
  EXPECT_TRUE(Parse(u"").empty());
  // A buffer that is not const must be accepted too and split the same way.
  char16_t writable[] = u"p x";
  int argc = 0;
  char** argv = nullptr;
  QELSysParseCmdLineArgs(writable, argc, argv);
  // Stops the test before argv[1] is read if the count is wrong.
  ASSERT_EQ(argc, 2);
  EXPECT_STREQ(argv[1], "x");
  for (int i = 0; i < argc; ++i) delete[] argv[i];
  delete[] argv;
}

}  // namespace
