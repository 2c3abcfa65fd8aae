// The supported-languages file: where it is found, how its lines become entries, and the queries
// over them. The queries do not configure the NLS core, so they run in this process; each test
// points the search variables at a file of its own.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/supplang_fixture.h"
#include "veksys/supplang.h"

namespace {

using vek::test::SupplangFile;

// Sets (or, for a null value, removes) the search variables for one test and restores them.
class SearchVariables {
 public:
  // A null argument removes its variable, so a test sees only the candidates it names, whatever
  // the environment of the test run holds. An empty string is different: it leaves the variable
  // set, with nothing in it.
  SearchVariables(const char* reffiles, const char* install, const char* nlsInstall) {
    Set("VEKReffilesPath", reffiles);
    Set("VEKInstallPath", install);
    Set("QELSysNLSInstallPath", nlsInstall);
  }
  // A variable that was not set before is removed again rather than left empty. Each name is saved
  // once per object, so the order of restoring does not matter.
  ~SearchVariables() {
    for (const auto& [name, value] : m_saved) {
      if (value.has_value())
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

 private:
  void Set(const char* name, const char* value) {
    const char* old = getenv(name);
    // The old value is copied into a std::string before the change below, because the pointer from
    // getenv may no longer be valid after setenv or unsetenv.
    m_saved.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // nullopt records that the variable was not set, which an empty string could not tell apart from
  // a variable set to nothing.
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

using Fields = std::array<std::string, 4>;

// The order is that of the tokens in a line of the file, so "Korean k ko_KR 949" compares equal to
// {"Korean", "k", "ko_KR", "949"}.
Fields FieldsOf(const QELSysNLSNode& n) { return {n.language, n.extra, n.langString, n.codePage}; }

// Nodes built by GetNLSInformationA belong to the caller. The next pointer is read before the
// delete, since the node is gone afterwards; a null list is simply empty.
void FreeList(QELSysNLSNode* node) {
  while (node != nullptr) {
    QELSysNLSNode* next = node->next;
    delete node;
    node = next;
  }
}

// Every entry of the table in file order, through a match-everything filter; the result code in hr.
std::vector<Fields> AllEntries(HRESULT* hr = nullptr) {
  QELSysNLSFilter filter;
  filter.match.function = [](const QELSysNLSEntry*, void*) { return 1; };
  filter.match.user = nullptr;
  // On input the count is the maximum number of nodes to build, on return the number of matches.
  // 1000 is far above any table here, so the list is not cut short and the check below can demand
  // that both numbers agree, also as 0 and 0 after a failure.
  int count = 1000;
  QELSysNLSNode* list = nullptr;
  const HRESULT result = GetNLSInformationA(filter, 1, count, &list);
  if (hr != nullptr) *hr = result;
  std::vector<Fields> entries;
  for (QELSysNLSNode* n = list; n != nullptr; n = n->next) entries.push_back(FieldsOf(*n));
  FreeList(list);
  EXPECT_EQ(count, static_cast<int>(entries.size()));
  return entries;
}

TEST(SupplangFormat, LinesBecomeEntriesBetweenBeginAndEnd) {
  // 600 bytes do not fit one 511-byte read: the first piece is 511 letters and an entry by itself,
  // the second starts with the other 89 and goes on with the rest of the line.
  const std::string longLanguage(600, 'L');
  const struct {
    const char* name;
    std::string content;
    std::vector<Fields> expected;
  } cases[] = {
      {"no *BEGIN* line", "English x en_US.1252 1252\n", {}},
      {"empty file", "", {}},
      {"the *BEGIN* line itself is no entry", "a *BEGIN* b c d\nKorean k ko_KR 949\n",
       {{"Korean", "k", "ko_KR", "949"}}},
      {"lines after *END* are ignored",
       "*BEGIN*\nEnglish x en_US.1252 1252\n*END*\nKorean k ko_KR 949\n",
       {{"English", "x", "en_US.1252", "1252"}}},
      {"*END* anywhere in a line ends the list",
       "*BEGIN*\nEnglish x en_US.1252 1252\nGerman x *END* 1252\nKorean k ko_KR 949\n",
       {{"English", "x", "en_US.1252", "1252"}}},
      {"no *END* reads to the last line, even without a line end",
       "*BEGIN*\nEnglish x en_US.1252 1252\nKorean k ko_KR 949",
       {{"English", "x", "en_US.1252", "1252"}, {"Korean", "k", "ko_KR", "949"}}},
      {"five tokens keep four, three leave the code page empty",
       "*BEGIN*\nEnglish x en_US.1252 1252 surplus\nDutch x nl_NL\n",
       {{"English", "x", "en_US.1252", "1252"}, {"Dutch", "x", "nl_NL", ""}}},
      {"CRLF line ends and runs of spaces separate",
       "*BEGIN*\r\nEnglish   x  en_US.UTF-8 UTF-8\r\nJapanese x ja_JP 932\r\n*END*\r\n",
       {{"English", "x", "en_US.UTF-8", "UTF-8"}, {"Japanese", "x", "ja_JP", "932"}}},
      {"a CR alone separates like a line end",
       "*BEGIN*\nEnglish x\ren_US 1252\r\n",
       {{"English", "x", "en_US", "1252"}}},
      {"tabs are no separators", "*BEGIN*\nEnglish\tx en_US 1252\n",
       {{"English\tx", "en_US", "1252", ""}}},
      {"a blank line gives an empty entry", "*BEGIN*\n\nKorean k ko_KR 949\n",
       {{"", "", "", ""}, {"Korean", "k", "ko_KR", "949"}}},
      {"a line beyond 511 bytes is read in 511-byte pieces",
       "*BEGIN*\n" + longLanguage + " x en_US 1252\nKorean k ko_KR 949\n",
       {{std::string(511, 'L'), "", "", ""},
        {std::string(89, 'L'), "x", "en_US", "1252"},
        {"Korean", "k", "ko_KR", "949"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SupplangFile file(c.content);
    // With the first two variables removed, only the third can lead to a file, and it is given the
    // path of the file itself.
    SearchVariables vars(nullptr, nullptr, file.Path().c_str());
    HRESULT hr = S_OK;
    EXPECT_EQ(AllEntries(&hr), c.expected);
    // The cases that expect no entries are those without a *BEGIN* line. A file that opens but
    // holds no list is reported as E_UNEXPECTED, not as an empty success.
    EXPECT_EQ(hr, c.expected.empty() ? E_UNEXPECTED : S_OK);
  }
}

TEST(SupplangSearch, TakesTheFirstCandidateThatOpens) {
  // Each file holds one entry with a language name of its own, so the name that comes back tells
  // which candidate was opened.
  SupplangFile reffiles("*BEGIN*\nReffiles r re_RE 1\n");
  SupplangFile install("*BEGIN*\nInstall i in_IN 2\n");
  // For VEKInstallPath the file is looked for in reffiles/NLS below the named directory. The
  // directories must exist before copy_file, which does not create them.
  std::filesystem::create_directories(install.Dir() + "/reffiles/NLS");
  std::filesystem::copy_file(install.Path(), install.Dir() + "/reffiles/NLS/SUPPLANG_K9");
  SupplangFile named("*BEGIN*\nNamed n na_NA 3\n");
  const std::string missing = "/nonexistent/veksys";
  // A directory where a file is expected does not open; the search goes on.
  const std::string reffilesList = missing + ";" + reffiles.Dir();
  // The lists are separated by semicolons. The missing first item makes the search pass over a
  // failure inside one variable before it reaches the good one.
  const std::string installList = missing + ";" + install.Dir();
  const std::string namedList = missing + ";" + named.Dir() + ";" + named.Path();
  // The leading and the trailing semicolon each add an empty item around the real path.
  const std::string paddedList = ";" + named.Path() + ";";
  // Windows-form text: backslashes separate, like the suffixes the search appends.
  std::string windowsForm = named.Path();
  for (char& ch : windowsForm)
    if (ch == '/') ch = '\\';
  // The pointers in this table refer to the strings above, which therefore have to stay alive and
  // unchanged until the loop ends.
  const struct {
    const char* name;
    const char* reffiles;
    const char* install;
    const char* nlsInstall;
    const char* language;  // null: no file found
  } cases[] = {
      {"VEKReffilesPath first", reffilesList.c_str(), installList.c_str(), namedList.c_str(), "Reffiles"},
      {"then VEKInstallPath", missing.c_str(), installList.c_str(), namedList.c_str(), "Install"},
      {"then QELSysNLSInstallPath", "", missing.c_str(), namedList.c_str(), "Named"},
      {"a Windows-form file path", nullptr, missing.c_str(), windowsForm.c_str(), "Named"},
      {"empty list items are skipped", ";;", missing.c_str(), paddedList.c_str(), "Named"},
      {"nothing opens", missing.c_str(), missing.c_str(), named.Dir().c_str(), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A null entry removes the variable and "" sets it empty; in both cases the search goes on to
    // the next variable.
    SearchVariables vars(c.reffiles, c.install, c.nlsInstall);
    HRESULT hr = S_OK;
    const std::vector<Fields> entries = AllEntries(&hr);
    if (c.language == nullptr) {
      EXPECT_EQ(hr, E_UNEXPECTED);
      EXPECT_TRUE(entries.empty());
    } else {
      // ASSERT rather than EXPECT, because the next line reads entries[0] and must not run on an
      // empty vector.
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0][0], c.language);
    }
  }
}

// The expected numbers below depend on this table: seven entries, three of them Korean, two with
// code page 949 and two with 936. The order matters as well, since some queries answer from the
// first or the last matching entry.
const char* const kQueryFile =
    "*BEGIN*\n"
    "English x en_US.1252 1252\n"
    "Korean a ko_KR 949\n"
    "Japanese x ja_JP 932\n"
    "Korean b ko_KR.UTF-8 UTF-8\n"
    "Korean c ko_KP 949\n"
    "Simplified_Chinese x zh_CN 936\n"
    "Traditional_Chinese x zh_TW 936\n"
    "*END*\n";

TEST(SupplangQueries, GetNLSInformationCountsAndBuildsAtMostTheMaximum) {
  SupplangFile file(kQueryFile);
  SearchVariables vars(nullptr, nullptr, file.Path().c_str());
  // Fields left empty in a pattern do not restrict the match, so this one selects by language
  // alone.
  QELSysNLSEntry pattern;
  pattern.language = "Korean";
  QELSysNLSFilter filter;
  filter.pattern = &pattern;

  const struct {
    int maximum;
    bool withList;
    std::vector<std::string> extras;  // of the nodes built, in file order
  } cases[] = {{0, true, {}}, {2, true, {"a", "b"}}, {10, true, {"a", "b", "c"}}, {10, false, {}}, {-1, true, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maximum);
    // The call overwrites the maximum with the number of matches, so each round starts from a
    // fresh variable. The result is 3 whatever the maximum: 2 cuts the list after "a" and "b", and
    // 0 or -1 builds no node at all.
    int count = c.maximum;
    QELSysNLSNode* list = nullptr;
    // A null list pointer asks for the count only.
    ASSERT_EQ(GetNLSInformationA(filter, 0, count, c.withList ? &list : nullptr), S_OK);
    EXPECT_EQ(count, 3);
    std::vector<std::string> extras;
    for (QELSysNLSNode* n = list; n != nullptr; n = n->next) extras.push_back(n->extra);
    EXPECT_EQ(extras, c.extras);
    FreeList(list);
  }

  // The pattern's lang string contains the entry's; its code page must be equal; extra is ignored.
  const struct {
    QELSysNLSEntry pattern;
    int count;
  } patterns[] = {
      {{"", "", "ko_KR.949", ""}, 1},     // ko_KR, not ko_KR.UTF-8 nor ko_KP
      {{"", "", "", "949"}, 2},
      {{"Korean", "zzz", "", "949"}, 2},
      {{"", "", "", ""}, 7},
      {{"korean", "", "", ""}, 0},
  };
  for (const auto& p : patterns) {
    SCOPED_TRACE(p.pattern.langString + "/" + p.pattern.codePage);
    filter.pattern = &p.pattern;
    int count = 0;
    EXPECT_EQ(GetNLSInformationA(filter, 0, count, nullptr), S_OK);
    EXPECT_EQ(count, p.count);
  }

  int count = 5;
  // 0 selects the pattern and 1 the match function; 2 is neither. The filter still points at the
  // last pattern of the table above, so the refusal comes from the mode and not from a missing
  // pattern.
  EXPECT_EQ(GetNLSInformationA(filter, 2, count, nullptr), E_INVALIDARG);
  filter.pattern = nullptr;
  // The count is set to 5 again so that the 0 checked below must have been written by the failing
  // call.
  count = 5;
  EXPECT_EQ(GetNLSInformationA(filter, 0, count, nullptr), E_FAIL);
  EXPECT_EQ(count, 0);
  // The match function sees every entry with the user pointer.
  int seen = 0;
  // The lambda captures nothing, so its counter has to arrive through the user pointer.
  filter.match.function = [](const QELSysNLSEntry* e, void* user) {
    ++*static_cast<int*>(user);
    return e->codePage == "936" ? 1 : 0;
  };
  filter.match.user = &seen;
  EXPECT_EQ(GetNLSInformationA(filter, 1, count, nullptr), S_OK);
  // The count went in as 0 from the failed call before and still comes back as 2, the two Chinese
  // entries with 936.
  EXPECT_EQ(count, 2);
  EXPECT_EQ(seen, 7);
}

TEST(SupplangQueries, CodePageAndLocaleTypeByTable) {
  SupplangFile file(kQueryFile);
  {
    SearchVariables vars(nullptr, nullptr, file.Path().c_str());
    // S_FALSE is a value none of the checks expect, so S_OK below shows that the call has written
    // the result.
    HRESULT hr = S_FALSE;
    EXPECT_EQ(GetCodePageByLanguage("Korean", &hr), "949");  // the first Korean entry
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(GetCodePageByLanguage("Klingon", &hr), "");
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_EQ(GetCodePageByLanguage(nullptr, &hr), "");
    EXPECT_EQ(hr, E_FAIL);
    // The result pointer may be left out.
    EXPECT_EQ(GetCodePageByLanguage("Japanese"), "932");

    EXPECT_EQ(GetLocaleTypeFromCP("932"), 1);
    EXPECT_EQ(GetLocaleTypeFromCP("949"), 2);
    EXPECT_EQ(GetLocaleTypeFromCP("936"), 3);  // the last of Simplified and Traditional Chinese decides
    // 1252 is in the table and still gives 0, the same answer as a null code page, so 0 does not
    // mean that the code page is unknown.
    EXPECT_EQ(GetLocaleTypeFromCP("1252"), 0);
    // The answer comes from the table and not from the name: the only UTF-8 entry is a Korean one,
    // hence the same type as 949.
    EXPECT_EQ(GetLocaleTypeFromCP("UTF-8"), 2);
    EXPECT_EQ(GetLocaleTypeFromCP(nullptr), 0);
  }
  // Without any search variable no file is found. The language query reports this as E_FAIL, just
  // like an unknown language, and the type falls back to 0 even for 932.
  SearchVariables none(nullptr, nullptr, nullptr);
  HRESULT hr = S_OK;
  EXPECT_EQ(GetCodePageByLanguage("Korean", &hr), "");
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(GetLocaleTypeFromCP("932"), 0);
}

// The path stays the same and only the content changes between the two calls. A table kept after
// the first call would still answer 949.
TEST(SupplangQueries, EveryUseWithoutOtherUsersReadsTheFileAgain) {
  SupplangFile file("*BEGIN*\nKorean k ko_KR 949\n");
  SearchVariables vars(nullptr, nullptr, file.Path().c_str());
  EXPECT_EQ(GetCodePageByLanguage("Korean"), "949");
  file.Write("*BEGIN*\nKorean k ko_KR UTF-8\n");
  EXPECT_EQ(GetCodePageByLanguage("Korean"), "UTF-8");
}

}  // namespace
