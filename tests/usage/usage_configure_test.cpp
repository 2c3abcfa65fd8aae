// The usage configuration record (defaults, copies, the exchanging move) and the usage line
// parser (members, results, escaping, the JSON-text form).
#include <gtest/gtest.h>
#include <veksys/json.h>
#include <veksys/usageconfigure.h>

#include <string>
#include <vector>

#include "tests/usage/usage_test_support.h"

namespace {

using vek::test::Member;
using vek::test::Utf8;

// The tests compare only the addresses of these two functions, to see whether a record kept,
// passed on or dropped them.
void Rotate(const char*, void*) {}
char* Convert(const char*, void*) { return nullptr; }

// Makes Reset and the convert function with its parameter reachable for the tests. The inherited
// constructors and assignments let it stand in for the record itself.
class Exposed : public QELSysUsageConfigure {
 public:
  using QELSysUsageConfigure::QELSysUsageConfigure;
  using QELSysUsageConfigure::operator=;
  void CallReset() { Reset(); }
  QELSysUsageConvertFunc ConvertFunc() const { return m_convertFunc; }
  void* ConvertParam() const { return m_convertParam; }
};

// Each setting differs from its default (300 against 4096, 7 against 99, true against false), so a
// member that a copy, move or reset forgets shows up. The texts are written through the references
// their accessors return and must match kFilled.
void Fill(QELSysUsageConfigure& c, int* param) {
  c.ForcedAtExit(true);
  c.SetFileSize(300);
  c.SetFileCount(7);
  c.SetRotateFunc(&Rotate, param);
  c.SetConvertFunc(&Convert, param);
  c.FileBaseName() = "base";
  c.FileLocation() = "loc";
  c.SchemaName() = "schema";
  c.Version() = "1.3";
  c.Service() = "svc";
  c.User() = "user";
  c.LoginName() = "login";
  c.Hostname() = "host";
  c.TenantId() = "tenant";
  c.Upid() = "42";
}

// The order here is the order of kFilled; a new text needs an entry in Fill, in this list and in
// kFilled, and a higher count in kEmpty.
std::vector<std::string> Texts(QELSysUsageConfigure& c) {
  return {Utf8(c.FileBaseName()), Utf8(c.FileLocation()), Utf8(c.SchemaName()), Utf8(c.Version()),
          Utf8(c.Service()),      Utf8(c.User()),         Utf8(c.LoginName()),  Utf8(c.Hostname()),
          Utf8(c.TenantId()),     Utf8(c.Upid())};
}

const std::vector<std::string> kFilled = {"base", "loc", "schema", "1.3", "svc", "user", "login", "host", "tenant", "42"};
const std::vector<std::string> kEmpty(10);

TEST(UsageConfigure, DefaultsAndReset) {
  Exposed c;
  EXPECT_FALSE(c.IsForcedAtExit());
  EXPECT_EQ(c.GetFileSize(), 4096u);
  EXPECT_EQ(c.GetFileCount(), 99u);
  EXPECT_EQ(c.GetRotateFunc(), nullptr);
  EXPECT_EQ(c.GetRotateFuncParam(), nullptr);
  EXPECT_EQ(Texts(c), kEmpty);
  int param = 0;
  Fill(c, &param);
  EXPECT_TRUE(c.IsForcedAtExit());
  EXPECT_EQ(c.GetFileSize(), 300u);
  EXPECT_EQ(c.GetFileCount(), 7u);
  EXPECT_EQ(c.GetRotateFunc(), &Rotate);
  EXPECT_EQ(c.GetRotateFuncParam(), &param);
  EXPECT_EQ(c.ConvertFunc(), &Convert);
  EXPECT_EQ(Texts(c), kFilled);
  // Reset must undo Fill completely for the texts, including those set through references.
  c.CallReset();
  EXPECT_FALSE(c.IsForcedAtExit());
  EXPECT_EQ(c.GetFileSize(), 4096u);
  EXPECT_EQ(c.GetRotateFunc(), nullptr);
  EXPECT_EQ(c.ConvertFunc(), nullptr);
  EXPECT_EQ(Texts(c), kEmpty);
  c.ForcedAtExit(false);
  EXPECT_FALSE(c.IsForcedAtExit());
}

TEST(UsageConfigure, CopyKeepsTheSourceAndIsIndependent) {
  int param = 0;
  Exposed source;
  Fill(source, &param);
  Exposed copy(source);
  EXPECT_EQ(Texts(copy), kFilled);
  EXPECT_EQ(copy.GetRotateFunc(), &Rotate);
  EXPECT_EQ(copy.ConvertParam(), &param);
  EXPECT_EQ(Texts(source), kFilled);
  // A write through the copy's accessor must not reach the source, so the two cannot share their
  // text storage.
  copy.User() = "other";
  EXPECT_EQ(Utf8(source.User()), "user");
  Exposed assigned;
  assigned = source;
  EXPECT_EQ(Texts(assigned), kFilled);
  // Self-assignment must not clear the texts before reading them.
  assigned = assigned;
  EXPECT_EQ(Texts(assigned), kFilled);
}

// Reads the source after the move on purpose: this class defines what stays behind. Texts and
// functions with their parameters leave it, while flag, size and count are copied, so the source
// still reports true, 300 and 7.
TEST(UsageConfigure, MoveLeavesEmptyTextsAndNoFunctionsButFlagSizeAndCount) {
  int param = 0;
  Exposed source;
  Fill(source, &param);
  Exposed target;
  // With an old text in the target, a plain exchange would hand "old" to the source; the check on
  // the source below tells the two apart.
  target.Service() = "old";
  target = std::move(source);
  EXPECT_EQ(Texts(target), kFilled);
  EXPECT_EQ(target.GetRotateFunc(), &Rotate);
  EXPECT_EQ(target.GetRotateFuncParam(), &param);
  EXPECT_EQ(target.ConvertFunc(), &Convert);
  EXPECT_TRUE(target.IsForcedAtExit());
  EXPECT_EQ(Texts(source), kEmpty);  // not "old": the source gets the texts Reset made
  EXPECT_EQ(source.GetRotateFunc(), nullptr);
  EXPECT_EQ(source.GetRotateFuncParam(), nullptr);
  EXPECT_EQ(source.ConvertFunc(), nullptr);
  EXPECT_EQ(source.ConvertParam(), nullptr);
  EXPECT_TRUE(source.IsForcedAtExit());
  EXPECT_EQ(source.GetFileSize(), 300u);
  EXPECT_EQ(source.GetFileCount(), 7u);
  Exposed constructed(std::move(target));
  EXPECT_EQ(Texts(constructed), kFilled);
  EXPECT_EQ(Texts(target), kEmpty);
}

// The members of line as parsed into an object, with the result.
HRESULT ParseMembers(const std::string& line, std::vector<Member>& members) {
  // The line goes in as a named object so that it can be compared with the original after the
  // parse.
  VEKUnicodeString text(line.c_str());
  QELSysJSONObject object;
  const HRESULT result = QELSysUsageParseOneCSVLine(text, object);
  EXPECT_EQ(Utf8(text), line) << "the caller's line is not changed";
  VEKUnicodeString json;
  // The object is written as JSON and read back, which also puts the escaping of keys and texts to
  // the test. This happens after a failed parse too, so the members stored before the failure can
  // be checked.
  EXPECT_EQ(object.Stringify(json, true, VEKUnicodeString()), S_OK);
  EXPECT_TRUE(vek::test::Members(Utf8(json), members)) << Utf8(json);
  return result;
}

// The type decides which of text and number is compared; the other one is only a filler.
struct Expected {
  const char* key;
  int type;  // QELSysJSONTypeString or QELSysJSONTypeInteger
  const char* text;
  int64_t number;
};

// The first '=' splits an item: "k=x=y" is key k with text "x=y". A line without ':' answers
// S_FALSE, even when its one item was stored, as for "a=b". Only r_timestamp can become an
// integer, and only if its value is numeric and another item follows; elps=12 stays text.
TEST(UsageLineParser, Table) {
  constexpr int S = QELSysJSONTypeString;
  constexpr int N = QELSysJSONTypeInteger;
  struct Case {
    const char* line;
    HRESULT result;
    std::vector<Expected> members;
  };
  // After the last ':' a rest without '=' is ignored, so "a=b:c" and "x=a:" succeed with one
  // member. An earlier item without '=' makes the parse fail, and members already stored remain.
  const Case cases[] = {
      {"r_schemaName=RichClientApps:r_timestamp=987:them=X:elps=12",
       S_OK,
       {{"r_schemaName", S, "RichClientApps", 0}, {"r_timestamp", N, "", 987}, {"them", S, "X", 0}, {"elps", S, "12", 0}}},
      {"a=b", S_FALSE, {{"a", S, "b", 0}}},
      {"ab", S_FALSE, {}},
      {"", S_FALSE, {}},
      {"a=b:c", S_OK, {{"a", S, "b", 0}}},
      {"k=x=y:z=1", S_OK, {{"k", S, "x=y", 0}, {"z", S, "1", 0}}},
      {"r_timestamp=5:r_timestamp=6", S_OK, {{"r_timestamp", N, "", 5}, {"r_timestamp", S, "6", 0}}},
      {"r_timestamp=0:r_timestamp=6:x=1", S_OK, {{"r_timestamp", N, "", 0}, {"r_timestamp", N, "", 6}, {"x", S, "1", 0}}},
      // The last item stays text, also under the time-stamp key.
      {"a=1:r_timestamp=7", S_OK, {{"a", S, "1", 0}, {"r_timestamp", S, "7", 0}}},
      {"r_timestamp=soon:x=1", S_OK, {{"r_timestamp", S, "soon", 0}, {"x", S, "1", 0}}},
      {"ab:cd", E_FAIL, {}},
      // An item whose '=' lies in a later item has none of its own; the rest is not read.
      {"a=1:bc:d=2", E_FAIL, {{"a", S, "1", 0}}},
      {"ab:c=d", E_FAIL, {}},
      {"a=:b=", S_OK, {{"a", S, "", 0}, {"b", S, "", 0}}},
      {"x=a:", S_OK, {{"x", S, "a", 0}}},
      {"Workbench=X:", S_OK, {{"Workbench", S, "X", 0}}},
  };
  for (const Case& c : cases) {
    std::vector<Member> members;
    EXPECT_EQ(ParseMembers(c.line, members), c.result) << c.line;
    // Stops the test on a wrong count, since the loop below indexes both lists in step.
    ASSERT_EQ(members.size(), c.members.size()) << c.line;
    // Members are compared by position, because a key may occur twice in one object.
    for (size_t i = 0; i < members.size(); ++i) {
      EXPECT_EQ(members[i].key, c.members[i].key) << c.line;
      EXPECT_EQ(members[i].type, c.members[i].type) << c.line << " " << members[i].key;
      if (c.members[i].type == S)
        EXPECT_EQ(members[i].text, c.members[i].text) << c.line;
      else
        EXPECT_EQ(members[i].number, c.members[i].number) << c.line;
    }
  }
}

TEST(UsageLineParser, QuotesAndBackslashesStayInsideTheirMember) {
  // Stored as written, the quote would end the string and "injected" would become a member.
  const std::string line = "k\"ey=say \"hi\",\"injected\"=\"1\" \\ / {}:next=1";
  std::vector<Member> members;
  EXPECT_EQ(ParseMembers(line, members), S_OK);
  // The quoted part contains a '=' of its own but no ':', so it belongs to the first item, and two
  // members must come back.
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].key, "k\"ey");
  EXPECT_EQ(members[0].text, "say \"hi\",\"injected\"=\"1\" \\ / {}");
  EXPECT_EQ(members[1].key, "next");
  EXPECT_EQ(members[1].text, "1");
}

TEST(UsageLineParser, JsonTextForm) {
  // r_timestamp stands in the middle because as the last item it would stay text; the quote in b
  // checks the escaping in this form too.
  VEKUnicodeString line("a=1:r_timestamp=42:b=x\"y");
  VEKUnicodeString json("left alone");
  EXPECT_EQ(QELSysUsageParseOneCSVLine(line, json), S_OK);
  std::vector<Member> members;
  ASSERT_TRUE(vek::test::Members(Utf8(json), members)) << Utf8(json);
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[1].number, 42);
  EXPECT_EQ(members[2].text, "x\"y");

  // The same line answers S_FALSE when parsed into an object.
  VEKUnicodeString single("a=b");
  VEKUnicodeString singleJson;
  EXPECT_EQ(QELSysUsageParseOneCSVLine(single, singleJson), S_OK);  // the writer's result
  EXPECT_EQ(Utf8(singleJson), "{\"a\":\"b\"}");

  // On failure the output text keeps its earlier content, unlike the object form, which may be
  // left with some members.
  VEKUnicodeString failing("ab:cd");
  VEKUnicodeString unchanged("before");
  EXPECT_EQ(QELSysUsageParseOneCSVLine(failing, unchanged), E_FAIL);
  EXPECT_EQ(Utf8(unchanged), "before");
}

// The parser does not look up existing keys: "a" ends up twice, the old value beside the new one,
// and the count is 2.
TEST(UsageLineParser, AppendsWhateverKeysTheObjectHas) {
  QELSysJSONObject object;
  object.Add(QELSysJSONPair("a", "old"));
  VEKUnicodeString line("a=new");
  EXPECT_EQ(QELSysUsageParseOneCSVLine(line, object), S_FALSE);
  EXPECT_EQ(object.Count(), 2);
}

}  // namespace
