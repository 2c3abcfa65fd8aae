// QELSysEnvironmentManager: argument suites, the environment arrays and their lookups, the variable
// table, one-pass expansion of references, and its "LifeCycle" trace lines with secrets masked.
#include <veksys/environmentmanager.h>

#include <gtest/gtest.h>
#include <veksys/codepage.h>
#include <veksys/lifecycle.h>
#include <veksys/trace.h>

#include <string>
#include <vector>

namespace {

// A manager whose static, official and dynamic arrays hold the given strings.
struct Environments {
  // The order of the fields matters, because the tests fill them by position: {{official},
  // {static}, {dynamic}}.
  std::vector<std::string> official, statics, dynamic;
};

// Builds an array only for a list that has strings, so an empty list leaves that array of the
// manager as it was. A failed ASSERT returns from this helper only, and the calling test goes on.
// Building each string also records its references for a later expansion.
void Fill(QELSysEnvironmentManager& m, const Environments& e) {
  if (!e.official.empty()) {
    ASSERT_EQ(m.BuildOfficialEnviron(e.official.size()), 0);
    for (size_t i = 0; i < e.official.size(); ++i)
      ASSERT_EQ(m.BuildEnvironString(&m.GetOfficialEnviron()[i], e.official[i].c_str()), 0);
  }
  if (!e.statics.empty()) {
    ASSERT_EQ(m.BuildStaticEnviron(e.statics.size()), 0);
    for (size_t i = 0; i < e.statics.size(); ++i)
      ASSERT_EQ(m.BuildEnvironString(&m.GetStaticEnviron()[i], e.statics[i].c_str()), 0);
  }
  if (!e.dynamic.empty()) {
    ASSERT_EQ(m.BuildDynamicEnviron(e.dynamic.size()), 0);
    for (size_t i = 0; i < e.dynamic.size(); ++i)
      ASSERT_EQ(m.BuildEnvironString(&m.GetDynamicEnviron()[i], e.dynamic[i].c_str()), 0);
  }
}

// Stops at the first null slot, so strings after a gap would be missed. A null array gives an
// empty list.
std::vector<std::string> Strings(char** environ) {
  std::vector<std::string> out;
  for (char** slot = environ; slot && *slot; ++slot) out.emplace_back(*slot);
  return out;
}

// Only references recorded when a string was built are replaced. In "table values are not
// expanded", ${T} becomes the text "${U}", but no ${U} was recorded, so it stays although U has a
// value. In the self reference, ${W} is replaced by the value of W, which is "${W}" again, and the
// pass ends.
TEST(EnvironmentManager, ExpansionReplacesReferencesInOnePass) {
  struct Variable {
    const char* name;
    const char* value;
  };
  struct Case {
    const char* what;
    std::vector<Variable> table;
    Environments before;
    std::vector<std::string> staticsAfter;
  } cases[] = {
      {"twice the same table variable", {{"A", "x"}}, {{}, {"P=${A}:${A}"}, {}}, {"P=x:x"}},
      {"undefined stays", {}, {{}, {"P=${NOPE}/bin", "Q=${}"}, {}}, {"P=${NOPE}/bin", "Q=${}"}},
      {"table over official", {{"B", "tab"}}, {{"B=off"}, {"P=${B}"}, {}}, {"P=tab"}},
      {"official, static, dynamic", {}, {{"O=1"}, {"P=${O}${S}${D}", "S=2"}, {"D=3"}}, {"P=123", "S=2"}},
      {"a trailing \"${\" records nothing", {{"A", "x"}}, {{}, {"P=abc${", "Q=${A"}, {}}, {"P=abc${", "Q=${A"}},
      {"a later reference reaches an earlier expansion", {}, {{}, {"A1=${B1}", "B1=${C1}", "C1=c"}, {}},
       {"A1=c", "B1=c", "C1=c"}},
      {"table values are not expanded", {{"T", "${U}"}}, {{}, {"V=${T}", "U=u"}, {}}, {"V=${U}", "U=u"}},
      {"a self reference ends", {}, {{}, {"W=${W}"}, {}}, {"W=${W}"}},
  };
  // With A1=${B1} and B1=${C1}, the references are recorded as ${B1}, then ${C1}. The first step
  // turns A1 into "${C1}", and the second replaces ${C1} in both strings, so both end as "c". The
  // result depends on this order and on each replacement reaching strings changed before it.
  for (const Case& c : cases) {
    QELSysEnvironmentManager m;
    for (const Variable& v : c.table) ASSERT_EQ(m.PutEnvInTable(v.name, v.value), 0) << c.what;
    Fill(m, c.before);
    EXPECT_EQ(m.ExpandAllEnvironStrings(), 0) << c.what;
    EXPECT_EQ(Strings(m.GetStaticEnviron()), c.staticsAfter) << c.what;
  }
}

// A reference holds at most 511 characters, "${" and "}" included: one longer is never expanded,
// neither by its whole name nor by the prefix its recording kept.
TEST(EnvironmentManager, ReferencesExpandUpTo511Characters) {
  const std::string name508(508, 'N');
  const struct {
    std::string name;  // referenced; the reference is 3 characters longer
    bool expanded;
  } cases[] = {
      {std::string(507, 'N'), true},
      {name508, true},
      {name508 + "x", false},
      {name508 + "xy", false},
  };
  for (const auto& c : cases) {
    // Names a failing case by the length of its reference: 510, 511, 512 or 513.
    SCOPED_TRACE(c.name.size() + 3);
    QELSysEnvironmentManager m;
    // This entry is the trap for the long names. Cut to 511 characters, their reference is "${",
    // 508 times N and "x"; taking two characters off the front and one off the end would leave
    // just this name, and "prefix" would wrongly appear.
    ASSERT_EQ(m.PutEnvInTable(name508.c_str(), "prefix"), 0);
    // For the 508-character name itself the entry above must stay, since a second put would
    // replace "prefix".
    if (c.name != name508) {
      ASSERT_EQ(m.PutEnvInTable(c.name.c_str(), "whole"), 0);
    }
    const std::string text = "P=${" + c.name + "}";
    Fill(m, {{}, {text}, {}});
    EXPECT_EQ(m.ExpandAllEnvironStrings(), 0);
    const std::string want = c.expanded ? (c.name == name508 ? "P=prefix" : "P=whole") : text;
    EXPECT_EQ(Strings(m.GetStaticEnviron()), std::vector<std::string>{want});
  }
}

TEST(EnvironmentManager, ExpansionReachesOfficialAndDynamicStrings) {
  QELSysEnvironmentManager m;
  ASSERT_EQ(m.PutEnvInTable("ROOT", "/opt"), 0);
  // LIB is dynamic but refers to HOME in the static array, so a reference is looked up across
  // arrays and not only in its own.
  Fill(m, {{"BIN=${ROOT}/bin"}, {"HOME=/home/u"}, {"LIB=${ROOT}/lib:${HOME}"}});
  ASSERT_EQ(m.ExpandAllEnvironStrings(), 0);
  EXPECT_EQ(Strings(m.GetOfficialEnviron()), std::vector<std::string>{"BIN=/opt/bin"});
  EXPECT_EQ(Strings(m.GetDynamicEnviron()), std::vector<std::string>{"LIB=/opt/lib:/home/u"});
  // A lookup returns the text after the equals sign, here in its expanded form.
  EXPECT_STREQ(m.GetOfficialEnv("BIN"), "/opt/bin");

  // A second expansion finds nothing left to do and keeps the strings.
  ASSERT_EQ(m.ExpandAllEnvironStrings(), 0);
  EXPECT_EQ(Strings(m.GetDynamicEnviron()), std::vector<std::string>{"LIB=/opt/lib:/home/u"});
}

TEST(EnvironmentManager, RebuiltStringsLeaveNoStaleReference) {
  QELSysEnvironmentManager m;
  ASSERT_EQ(m.PutEnvInTable("A", "x"), 0);
  ASSERT_EQ(m.BuildDynamicEnviron(2), 0);
  char** dynamic = m.GetDynamicEnviron();
  ASSERT_EQ(m.BuildEnvironString(&dynamic[0], "P=${A}"), 0);
  ASSERT_EQ(m.BuildEnvironString(&dynamic[0], "P=plain"), 0);  // its reference goes with the old text
  ASSERT_EQ(m.BuildDynamicEnviron(1), 0);                       // and the whole array
  // The rebuild made a new array, so the slot is fetched again and the earlier pointer is not
  // used.
  ASSERT_EQ(m.BuildEnvironString(&m.GetDynamicEnviron()[0], "Q=${A}"), 0);
  ASSERT_EQ(m.ExpandAllEnvironStrings(), 0);
  EXPECT_EQ(Strings(m.GetDynamicEnviron()), std::vector<std::string>{"Q=x"});
}

TEST(EnvironmentManager, LookupsTakeTheTableThenOfficialStaticDynamic) {
  QELSysEnvironmentManager m;
  // X is in two arrays and so is Y, which shows the order: official wins over static for X, and
  // static over dynamic for Y. The value starts after the first equals sign, so EQ gives "a=b".
  Fill(m, {{"X=official", "EQ=a=b"}, {"X=static", "Y=static", "LONGER=1"}, {"Y=dynamic", "Z=dynamic"}});
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {{"X", "official"}, {"Y", "static"},  {"Z", "dynamic"}, {"EQ", "a=b"},
               {"LONG", nullptr}, {"LONGER=", nullptr}, {"", nullptr}, {nullptr, nullptr}};
  // A name must match whole: "LONG" does not find LONGER, and "LONGER=" fails because the equals
  // sign is no part of the name. Empty and null names find nothing.
  for (const Case& c : cases) {
    const char* value = m.GetEnv(c.name);
    if (c.expected) {
      EXPECT_STREQ(value, c.expected) << c.name;
    } else {
      EXPECT_EQ(value, nullptr) << (c.name ? c.name : "(null)");
    }
  }
  ASSERT_EQ(m.PutEnvInTable("X", "table"), 0);
  EXPECT_STREQ(m.GetEnv("X"), "table");
  // The lookups for one place ignore the others: the official one does not see the table's X or
  // the static Y, and the table's does not see the arrays.
  EXPECT_STREQ(m.GetOfficialEnv("X"), "official");
  EXPECT_EQ(m.GetOfficialEnv("Y"), nullptr);
  EXPECT_EQ(m.GetEnvInTable("Y"), nullptr);
}

TEST(EnvironmentManager, TableAcceptsPutsAndReplacesOfPresentNames) {
  QELSysEnvironmentManager m;
  EXPECT_EQ(m.PutEnvInTable(nullptr, "v"), -1);
  EXPECT_EQ(m.PutEnvInTable("N", nullptr), -1);
  // Replacing needs a name that is already present. The refused call must not add it either, which
  // the next lookup checks.
  EXPECT_EQ(m.ReplaceEnvInTable("N", "v"), -1);
  EXPECT_EQ(m.GetEnvInTable("N"), nullptr);
  ASSERT_EQ(m.PutEnvInTable("N", "one"), 0);
  // A put of a present name succeeds and overwrites, so only ReplaceEnvInTable tells the caller
  // that a name was missing.
  ASSERT_EQ(m.PutEnvInTable("N", "two"), 0);
  EXPECT_STREQ(m.GetEnvInTable("N"), "two");
  ASSERT_EQ(m.ReplaceEnvInTable("N", "three"), 0);
  EXPECT_STREQ(m.GetEnv("N"), "three");
}

// Another thread may put the name while a reader still holds the old value (the frame's lock guards
// the table, not the value handed out).
TEST(EnvironmentManager, AValueHandedOutSurvivesAPutOfItsName) {
  QELSysEnvironmentManager m;
  ASSERT_EQ(m.PutEnvInTable("SESSION_DIR", "/tmp/first"), 0);
  const char* held = m.GetEnv("SESSION_DIR");
  ASSERT_STREQ(held, "/tmp/first");
  ASSERT_EQ(m.PutEnvInTable("SESSION_DIR", "/tmp/second"), 0);
  // The second pointer is held across a replace, as the first was across a put, because both ways
  // of changing a value must leave the old text readable.
  const char* replaced = m.GetEnv("SESSION_DIR");
  ASSERT_EQ(m.ReplaceEnvInTable("SESSION_DIR", "/tmp/third"), 0);
  EXPECT_STREQ(held, "/tmp/first");  // ASan: still allocated
  EXPECT_STREQ(replaced, "/tmp/second");
  EXPECT_STREQ(m.GetEnv("SESSION_DIR"), "/tmp/third");

  // A static array built over keeps its strings for readers as well.
  Fill(m, {{}, {"OLD=1"}, {}});
  const char* old = m.GetEnv("OLD");
  // The new array has one empty slot, so OLD can no longer be looked up, while the text already
  // handed out remains.
  ASSERT_EQ(m.BuildStaticEnviron(1), 0);
  EXPECT_STREQ(old, "1");
  EXPECT_EQ(m.GetEnv("OLD"), nullptr);
}

TEST(EnvironmentManager, ArraysNeedACount) {
  QELSysEnvironmentManager m;
  EXPECT_EQ(m.BuildStaticEnviron(0), -1);
  EXPECT_EQ(m.BuildOfficialEnviron(0), -1);
  // An array has one slot more than its count, for the closing null. For UINT64_MAX that sum would
  // wrap round to 0, so the count is refused.
  EXPECT_EQ(m.BuildStaticEnviron(UINT64_MAX), -1);
  EXPECT_EQ(m.GetStaticEnviron(), nullptr);

  Fill(m, {{}, {}, {"D=1", "E=2"}});
  ASSERT_STREQ(m.GetEnv("D"), "1");
  EXPECT_EQ(m.BuildDynamicEnviron(0), -1);  // the old array went all the same
  EXPECT_EQ(m.GetDynamicEnviron(), nullptr);
  EXPECT_EQ(m.GetEnv("D"), nullptr);

  ASSERT_EQ(m.BuildDynamicEnviron(3), 0);
  EXPECT_EQ(Strings(m.GetDynamicEnviron()), std::vector<std::string>{});
  // Slot 3 is the one after the three asked for and must be readable and null, because walkers
  // such as Strings stop there.
  EXPECT_EQ(m.GetDynamicEnviron()[3], nullptr);
}

TEST(EnvironmentManager, EnvironmentStringsFromNarrowAndWideText) {
  QELSysEnvironmentManager m;
  char* slot = nullptr;
  // With no slot to fill the call has nothing to do and reports success, while a null text for a
  // real slot is a failure.
  EXPECT_EQ(m.BuildEnvironString(nullptr, "A=1"), 0);
  EXPECT_EQ(m.BuildEnvironString(&slot, nullptr), -1);
  EXPECT_EQ(slot, nullptr);
  // A build frees what the slot held, so a slot must start as null or hold the result of an
  // earlier build.
  ASSERT_EQ(m.BuildEnvironString(&slot, "A=1"), 0);
  EXPECT_STREQ(slot, "A=1");
  EXPECT_EQ(m.BuildEnvironString(&slot, nullptr), -1);  // frees the old text
  EXPECT_EQ(slot, nullptr);

  // The byte sequences below hold only if the environment's code page is UTF-8, so the test stops
  // here otherwise.
  ASSERT_TRUE(QELSysCodePage::GetEnvConverter().IsUTF8());
  const char16_t wide[] = u"NAME=\u65e5\u672c\u8a9e\U0001F600";
  // The length counts char16_t units without the NUL: five for "NAME=", three for the next
  // characters and two for the surrogate pair.
  ASSERT_EQ(m.BuildEnvironString(&slot, wide, sizeof wide / sizeof wide[0] - 1), 0);
  EXPECT_STREQ(slot, "NAME=\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xf0\x9f\x98\x80");  // 5 + 9 + 4 bytes from 10 units
  // Six units are "NAME=" and one character more, so the given length and not the NUL ends the
  // text.
  ASSERT_EQ(m.BuildEnvironString(&slot, wide, 6), 0);
  EXPECT_STREQ(slot, "NAME=\xe6\x97\xa5");
  ASSERT_EQ(m.BuildEnvironString(&slot, u"X=1", UINT64_MAX), 0);  // up to the NUL
  EXPECT_STREQ(slot, "X=1");
  EXPECT_EQ(m.BuildEnvironString(&slot, static_cast<const char16_t*>(nullptr), 3), -1);
  EXPECT_EQ(slot, nullptr);
}

TEST(EnvironmentManager, WideStringsRecordTheirReferences) {
  QELSysEnvironmentManager m;
  ASSERT_EQ(m.PutEnvInTable("A", "\xc3\xa9"), 0);
  ASSERT_EQ(m.BuildStaticEnviron(1), 0);
  // The text is seven units long, but the character before the reference takes two bytes in UTF-8.
  // The reference therefore has to be found and replaced in the converted text, where byte and
  // unit positions differ.
  ASSERT_EQ(m.BuildEnvironString(&m.GetStaticEnviron()[0], u"P=\u00e0${A}", 7), 0);
  ASSERT_EQ(m.ExpandAllEnvironStrings(), 0);
  EXPECT_STREQ(m.GetStaticEnviron()[0], "P=\xc3\xa0\xc3\xa9");
}

TEST(EnvironmentManager, SuitesFromArraysAndCommandLines) {
  QELSysEnvironmentManager m;
  EXPECT_EQ(m.GetMainFirst(), nullptr);
  char* args[] = {const_cast<char*>("prog"), const_cast<char*>("-x"), nullptr};
  EXPECT_EQ(m.AddMain(nullptr, 2), -1);
  EXPECT_EQ(m.AddMain(args, 0), -1);
  // Counting the closing null as an argument makes the call fail. The suites checked below begin
  // with the next call, so the refused ones added nothing.
  EXPECT_EQ(m.AddMain(args, 3), -1);  // a null argument
  ASSERT_EQ(m.AddMain(args, 2), 0);
  // A command line is split at blanks, two in a row count as one gap, and quotes keep "a b"
  // together and are removed, which gives three arguments.
  ASSERT_EQ(m.AddMain("tool  \"a b\" c"), 0);
  ASSERT_EQ(m.AddMain(args, 2), 0);  // duplicates are kept

  QELSysEnvironArgumentSuiteItem* first = m.GetMainFirst();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->m_argc, 2);
  EXPECT_NE(first->m_argv[0], args[0]);  // copies
  EXPECT_STREQ(first->m_argv[0], "prog");
  EXPECT_STREQ(first->m_argv[1], "-x");
  EXPECT_EQ(first->m_argv[2], nullptr);
  // Both names point to the same text as m_argv[0] and are no copies, so they must not be freed on
  // their own.
  EXPECT_EQ(first->m_programName, first->m_argv[0]);
  EXPECT_EQ(first->m_programNameAlias, first->m_argv[0]);
  EXPECT_EQ(first->m_unused, -1);
  EXPECT_EQ(first->m_unused64, 0);
  ASSERT_NE(first->m_lifeCycle, nullptr);
  EXPECT_EQ(first->m_lifeCycle->stateChange, nullptr);

  // GetMainFirst starts the walk and each GetMainNext goes on from there, in the order in which
  // the suites were added. After the third it returns null.
  QELSysEnvironArgumentSuiteItem* second = m.GetMainNext();
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(second->m_argc, 3);
  EXPECT_STREQ(second->m_argv[0], "tool");
  EXPECT_STREQ(second->m_argv[1], "a b");
  EXPECT_STREQ(second->m_argv[2], "c");
  ASSERT_NE(m.GetMainNext(), nullptr);
  EXPECT_EQ(m.GetMainNext(), nullptr);

  m.SetCurrentMain(first);
  EXPECT_EQ(m.GetCurrentMain(), first);
  // A null command line deletes the suites and counts as success, whereas a null array is an
  // error. The pointers first and second must not be used after this call.
  EXPECT_EQ(m.AddMain(static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(m.GetMainFirst(), nullptr);
  EXPECT_EQ(m.GetCurrentMain(), nullptr);  // not left pointing at a deleted suite
}

TEST(EnvironmentManager, ArgumentArraysAndStrings) {
  char** array = nullptr;
  EXPECT_EQ(QELSysEnvironmentManager::BuildArgumentArrayA(0, &array), -1);
  EXPECT_EQ(QELSysEnvironmentManager::BuildArgumentArrayA(2, nullptr), -1);
  // The slots have to start as null, because building a string into a slot replaces what is there.
  ASSERT_EQ(QELSysEnvironmentManager::BuildArgumentArrayA(2, &array), 0);
  EXPECT_EQ(array[0], nullptr);
  EXPECT_EQ(array[1], nullptr);
  EXPECT_EQ(QELSysEnvironmentManager::BuildArgumentString(nullptr, "x"), -1);
  ASSERT_EQ(QELSysEnvironmentManager::BuildArgumentString(&array[0], "first"), 0);
  ASSERT_EQ(QELSysEnvironmentManager::BuildArgumentString(&array[0], "again"), 0);
  EXPECT_STREQ(array[0], "again");
  // Here a null text empties the slot and succeeds, unlike in BuildEnvironString, where it gives
  // -1.
  ASSERT_EQ(QELSysEnvironmentManager::BuildArgumentString(&array[0], nullptr), 0);
  EXPECT_EQ(array[0], nullptr);
  // Freeing the array does not free its strings, so the slot is emptied first.
  std::free(array);
}

TEST(EnvironmentManager, ExpandableListCopiesItsStrings) {
  QELSysEnvironExpandableList list;
  std::string text = "${A}";
  const char* stored = list.Add(text.c_str());
  ASSERT_NE(stored, nullptr);
  EXPECT_NE(stored, text.c_str());
  EXPECT_NE(list.Add(text.c_str()), nullptr);  // duplicates by default
  EXPECT_EQ(list.Count(), 2u);

  // The second argument turns duplicates off: adding "a" again returns null, and the walk gives
  // "a" before "b" although "b" was added first.
  QELSysEnvironExpandableList sorted(QELSysList::QELSysListSorted, false);
  sorted.Add("b");
  sorted.Add("a");
  EXPECT_EQ(sorted.Add("a"), nullptr);
  EXPECT_STREQ(sorted.First(), "a");
  EXPECT_STREQ(sorted.Next(), "b");
}

// Trace lines go to standard error through a manager configured for the "LifeCycle" channel.
class EnvironmentManagerTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    // Any manager left from before is removed first, so that the one created next has this
    // configuration.
    QELSysTraceDestroyManager();
    int created = 0;
    ASSERT_EQ(QELSysTraceCreateManager("-E LifeCycle", &created), 0);
  }
  void TearDown() override { QELSysTraceDestroyManager(); }

  // The messages of the lines written while action runs, without their prefixes.
  template <typename Action>
  static std::vector<std::string> Messages(Action action) {
    testing::internal::CaptureStderr();
    action();
    const std::string err = testing::internal::GetCapturedStderr();
    std::vector<std::string> out;
    size_t start = 0;
    // Only lines closed by a newline are taken, and those without the channel's tag are skipped.
    for (size_t end; (end = err.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = err.substr(start, end - start);
      const size_t tag = line.find("[LifeCycle]");
      if (tag == std::string::npos) continue;
      // The tag "[LifeCycle]" is 11 characters long, so the search starts after it and finds the
      // end of a later bracketed field. The message begins two characters on, and a line without
      // such a field is kept whole.
      const size_t message = line.find("] ", tag + 11);
      out.push_back(message == std::string::npos ? line : line.substr(message + 2));
    }
    return out;
  }
};

TEST_F(EnvironmentManagerTrace, RecordingAndExpansionAreTraced) {
  QELSysEnvironmentManager m;
  ASSERT_EQ(m.PutEnvInTable("A", "x"), 0);
  // "Q=${" has no closing brace, so it records no reference and writes no line.
  const auto recorded = Messages([&] { Fill(m, {{}, {"P=${A}:${B}", "Q=${"}, {}}); });
  EXPECT_EQ(recorded, (std::vector<std::string>{"l_pTag=='${A}', ipStringAddr=='P=${A}:${B}'",
                                                "l_pTag=='${B}', ipStringAddr=='P=${A}:${B}'"}));

  const auto expanded = Messages([&] { m.ExpandAllEnvironStrings(); });
  // A is found, so its lookup is followed by the value and the changed string. B is not defined
  // and leaves only its lookup line, and "${B}" stays in the text.
  EXPECT_EQ(expanded, (std::vector<std::string>{"l_pExpandableStr=='${A}', l_pTagAsString=='A'",
                                                "\tl_pEnvSet='x'", "*l_pEnvLine=='P=x:${B}'",
                                                "l_pExpandableStr=='${B}', l_pTagAsString=='B'"}));
}

TEST_F(EnvironmentManagerTrace, SecretValuesShowAsStars) {
  QELSysEnvironmentManager m;
  ASSERT_EQ(m.PutEnvInTable("db_password", "hunter2"), 0);
  // Building and expanding are both captured, since recording a reference already writes the whole
  // string to the trace.
  const auto recorded = Messages([&] {
    Fill(m, {{}, {"API_TOKEN=s3cr3t", "URL=https://u:${API_TOKEN}@h/${PATHPART}", "PATHPART=p", "LOGIN=${db_password}",
                  "MY_SECRET=${PATHPART}-tail"},
             {}});
    m.ExpandAllEnvironStrings();
  });
  std::string all;
  for (const std::string& line : recorded) all += line + "\n";
  EXPECT_EQ(all.find("s3cr3t"), std::string::npos) << all;
  EXPECT_EQ(all.find("hunter2"), std::string::npos) << all;
  // MY_SECRET has a secret name, so its entire value is hidden, even the harmless "p-tail" made
  // from PATHPART.
  EXPECT_EQ(all.find("p-tail"), std::string::npos) << all;
  EXPECT_NE(all.find("\tl_pEnvSet='***'\n"), std::string::npos) << all;
  // URL is no secret name, so only the part that came from API_TOKEN turns into stars and the rest
  // of the address can be read.
  EXPECT_NE(all.find("*l_pEnvLine=='URL=https://u:***@h/p'"), std::string::npos) << all;
  EXPECT_NE(all.find("*l_pEnvLine=='LOGIN=***'"), std::string::npos) << all;
  EXPECT_NE(all.find("ipStringAddr=='MY_SECRET=***'"), std::string::npos) << all;
  EXPECT_NE(all.find("\tl_pEnvSet='p'\n"), std::string::npos) << all;  // other values show

  // Masking is for the trace only.
  EXPECT_STREQ(m.GetEnv("URL"), "https://u:s3cr3t@h/p");
  EXPECT_STREQ(m.GetEnv("LOGIN"), "hunter2");
}

}  // namespace
