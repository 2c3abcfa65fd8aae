// Usage records: the three layouts member by member, the push operations and their refusals,
// and the writer's lines over rotating files.
#include <gtest/gtest.h>
#include <unistd.h>
#include <veksys/usage.h>
#include <veksys/username.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/system/clock.h"
#include "platform/system/computer_name.h"
#include "tests/usage/usage_test_support.h"

namespace {

using vek::test::Activated;
using vek::test::EnvSetting;
using vek::test::FormulaHash;
using vek::test::LoginName;
using vek::test::Handed;
using vek::test::Member;
using vek::test::TempDir;
using vek::test::Utf8;

// Every line of what was handed over, in order; each must be a JSON object.
std::vector<std::vector<Member>> Records(Handed& handed) {
  std::vector<std::vector<Member>> records;
  for (const std::string& content : handed.contents) {
    for (const std::string& line : vek::test::Lines(content)) {
      std::vector<Member> members;
      // A non-fatal check, because GoogleTest's ASSERT macros need a function returning void. A
      // line that fails to parse is still appended, so the number of records stays equal to the
      // number of lines.
      EXPECT_TRUE(vek::test::Members(line, members)) << line;
      records.push_back(members);
    }
  }
  return records;
}

// Returns the first member with that key, or null. The pointer refers into the caller's vector and
// is valid as long as that vector is neither changed nor destroyed.
const Member* Find(const std::vector<Member>& members, const char* key) {
  for (const Member& m : members)
    if (m.key == key) return &m;
  return nullptr;
}

class UsageRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_dir.Path().empty());
    vek::platform::SetHostNameForTest("recordhost");
  }
  void TearDown() override {
    // Some tests freeze the clock. Clearing it here instead of in their bodies also covers a body
    // left early by a failed ASSERT.
    vek::platform::ClearClockOverride();
    vek::platform::SetHostNameForTest(nullptr);
  }

  // Ties a recorder to m_handed: it writes records.json into the temporary directory, and its
  // destructor passes on the last file even if it isn't full. Tests therefore keep the recorder in
  // an inner block and parse m_handed after it; read earlier, the last records would be absent.
  QELSysUsageConfigure Configuration(const char* schema) {
    QELSysUsageConfigure c;
    c.FileLocation() = m_dir.Path().c_str();
    c.FileBaseName() = "records.json";
    c.SchemaName() = schema;
    c.ForcedAtExit(true);
    c.SetRotateFunc(&Handed::Take, &m_handed);
    return c;
  }

  // Declared before m_temp, whose initializer reads the path.
  TempDir m_dir;
  Activated m_on;
  // The recorders hold a pointer to this member through the configuration, so they have to be gone
  // before the fixture is.
  Handed m_handed;
  EnvSetting m_temp{"VEKTemp", m_dir.Path().c_str()};
  EnvSetting m_tenant{"VQ_ONLINE_INSTANCE", nullptr};
  EnvSetting m_stage{"VEKDevelopmentStage", nullptr};
};

// The stand-in sender library, which keeps every file QELSysUsage hands over.
struct StandIn {
  // QELSysUsage is built here from a name alone, with no callback to pass in, so its files are
  // observed through the sender library instead of m_handed.
  static constexpr const char* kLibrary = VEKSYS_TESTLIB_DIR "/irdriver_testlib";
  template <class Function>
  static Function Entry(const char* name) {
    return reinterpret_cast<Function>(VEKThrLibraryManager::GetFunctionAddress(kLibrary, name).address);
  }
  StandIn() {
    vek::usage::SetUsageSenderLibraryForTest(kLibrary);
    // The library outlives single tests, so files recorded by an earlier one have to be dropped
    // first.
    Entry<void (*)()>("IRDriverTestClear")();
  }
  ~StandIn() { vek::usage::SetUsageSenderLibraryForTest(nullptr); }
  // The records of every file handed over, in order.
  std::vector<std::vector<Member>> Records() {
    // Repacks the library's list as a Handed, so that both ways of observing files share one
    // parser.
    Handed handed;
    const int count = Entry<int (*)()>("IRDriverTestCount")();
    for (int i = 0; i < count; ++i) {
      std::string name, content;
      Entry<void (*)(int, std::string*, std::string*)>("IRDriverTestFile")(i, &name, &content);
      handed.names.push_back(name);
      handed.contents.push_back(content);
    }
    // The leading colons pick the free function; a plain Records would find this member, which
    // takes no argument.
    return ::Records(handed);
  }
};

TEST_F(UsageRecordsTest, IdentityRecordMemberByMember) {
  StandIn sender;
  // After 2038: 2040-01-01T00:00:00.123Z.
  constexpr int64_t kStartMs = 2208988800123LL;
  // The first value is in microseconds, hence the factor 1000; the record shows milliseconds.
  vek::platform::SetClockOverride({kStartMs * 1000, 5'000'000'000LL, 0});
  {
    QELSysUsage usage{VEKUnicodeString("daily")};
    void* handle = nullptr;
    ASSERT_EQ(usage.BeginEvent(&handle), 0);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(usage.PushAppId(handle, VEKUnicodeString("A1")), 0);
    // The record already has an app id, so the second is refused and A1 remains, as the text check
    // below confirms.
    EXPECT_EQ(usage.PushAppId(handle, VEKUnicodeString("A2")), -1);
    // The step is in microseconds: 1,500,000 of them become the 1500 milliseconds expected as
    // duration.
    vek::platform::AdvanceClockOverride(1'500'000);
    // With -1 this recorder fills in the time it measured itself since BeginEvent, so the record
    // holds 1500 and not -1.
    EXPECT_EQ(usage.EndEvent(&handle, -1), 0);
    EXPECT_EQ(handle, nullptr);
  }
  const auto records = sender.Records();
  ASSERT_EQ(records.size(), 1u);
  const std::vector<Member>& m = records[0];
  const std::vector<std::string> keys = {"r_schemaName",      "r_service",         "r_schemaVersion",
                                         "r_timestamp",       "event__start",      "event__id",
                                         "na__cloud__tenant_id", "tenant__id",     "user__hash_custom",
                                         "na__host_name",     "na__process__id",   "na__app__id",
                                         "event__duration"};
  // Fatal, because the checks below address members by position and would read the wrong one, or
  // past the end, if the layout changed.
  ASSERT_EQ(vek::test::Keys(m), keys);
  EXPECT_EQ(m[0].text, "surichclientapps");
  EXPECT_EQ(m[1].text, "Tessivo");
  EXPECT_EQ(m[2].text, "1.7");
  EXPECT_EQ(m[3].type, QELSysJSONTypeInteger);
  EXPECT_EQ(m[3].number, kStartMs);
  EXPECT_EQ(m[4].number, kStartMs);
  // The id differs from event to event, so its form is checked: lower-case hex digits in groups of
  // 8, 4, 4, 4 and 12.
  EXPECT_TRUE(std::regex_match(m[5].text, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
      << m[5].text;
  EXPECT_EQ(m[6].text, "on_premise");
  EXPECT_EQ(m[7].text, "on_premise");
  EXPECT_EQ(m[8].text, FormulaHash(LoginName()));
  EXPECT_EQ(m[9].text, "recordhost");
  EXPECT_EQ(m[10].text, std::to_string(::getpid()));
  EXPECT_EQ(m[11].text, "A1");
  EXPECT_EQ(m[12].type, QELSysJSONTypeInteger);
  EXPECT_EQ(m[12].number, 1500);
}

TEST_F(UsageRecordsTest, UsagePushOperations) {
  StandIn sender;
  {
    QELSysUsagePrivate usage{VEKUnicodeString("pushes")};
    void* handle = nullptr;
    usage.BeginEvent(&handle);
    ASSERT_NE(handle, nullptr);
    const VEKUnicodeString empty;
    // Empty texts are no error: the call succeeds and adds no member. The count of 20 below would
    // reveal one.
    EXPECT_EQ(usage.PushError(handle, empty, empty, empty), 0);
    EXPECT_EQ(usage.PushEvent(handle, empty, empty, empty, empty), 0);
    // The empty middle argument leaves no trace, so just the code and the message appear in the
    // record.
    EXPECT_EQ(usage.PushError(handle, VEKUnicodeString("E1"), empty, VEKUnicodeString("bad \"input\"")), 0);
    // The number is the second value passed but is written last, after category, type and label,
    // as the key list below shows.
    EXPECT_EQ(usage.PushEvent(handle, VEKUnicodeString("cat"), 7, VEKUnicodeString("type"), empty,
                              VEKUnicodeString("label")),
              0);
    // A member that exists already refuses the call at that field.
    EXPECT_EQ(usage.PushEvent(handle, VEKUnicodeString("cat2"), empty, empty, empty), -1);
    // The name them is one that IsReserved reports for this layout; PushFieldReserved is the call
    // that accepts it here.
    EXPECT_EQ(usage.PushFieldReserved(handle, VEKUnicodeString("them"), VEKUnicodeString("X")), 0);
    EXPECT_EQ(usage.PushFieldReserved(handle, VEKUnicodeString("count"), 3), 0);
    EXPECT_EQ(usage.PushFieldReserved(nullptr, VEKUnicodeString("count"), 3), -1);
    EXPECT_EQ(usage.PushAppId(nullptr, VEKUnicodeString("A1")), -1);
    usage.EndEvent(&handle, 12);
    EXPECT_EQ(handle, nullptr);
  }
  const auto records = sender.Records();
  ASSERT_EQ(records.size(), 1u);
  const std::vector<Member>& m = records[0];
  // Eleven members are written when the event begins; the nine after them are the pushed fields
  // and the closing duration. So index 12 is the second of the tail, error__message.
  ASSERT_EQ(m.size(), 11u + 9u);
  const std::vector<std::string> keys = vek::test::Keys(m);
  const std::vector<std::string> tail(keys.begin() + 11, keys.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"error__code", "error__message", "event__category", "event__type",
                                            "event__label", "event__value", "them", "count", "event__duration"}));
  // The quotes come back unchanged, so they were escaped on writing and restored by the parser.
  EXPECT_EQ(m[12].text, "bad \"input\"");
  EXPECT_EQ(m[16].number, 7);
  EXPECT_EQ(m[18].number, 3);
  // A duration given by the caller is written as it is, in contrast to -1, which asks for the
  // measured time.
  EXPECT_EQ(m[19].number, 12);
}

TEST_F(UsageRecordsTest, LineFormExampleMemberByMember) {
  QELSysUsageConfigure c = Configuration("RichClientApps");
  c.Service() = "Svc";
  c.Version() = "1.3";
  c.User() = "u1";
  c.Hostname() = "h1";
  c.Upid() = "99";
  constexpr int64_t kStartMs = 1766800000456LL;
  // The extra 789 microseconds have to be cut off, not rounded up: 1766800000456789 becomes
  // 1766800000456.
  vek::platform::SetClockOverride({kStartMs * 1000 + 789, 1'000'000LL, 0});
  {
    QELSysUsageBase recorder(c);
    void* handle = nullptr;
    recorder.BeginEvent(&handle, "W", "", "", "X", "T1");
    ASSERT_NE(handle, nullptr);
    // Remembers the event so that the second BeginEvent can be shown to keep it. Were it replaced,
    // the pushes below would go to another event.
    void* held = handle;
    recorder.BeginEvent(&handle, "W", "", "", "X", "T1");
    EXPECT_EQ(handle, held) << "a handle holding an event is left alone";
    EXPECT_EQ(recorder.PushField(handle, VEKUnicodeString("n"), 5), -1) << "no numbers in the line form";
    EXPECT_EQ(recorder.PushField(handle, VEKUnicodeString("k"), VEKUnicodeString("a:b=c")), 0);
    EXPECT_EQ(recorder.AddField(handle, "q", "say \"hi\""), 0);
    // The byte C3 opens a two-byte UTF-8 sequence, and the byte that has to follow is absent.
    EXPECT_EQ(recorder.AddField(handle, "bad", "\xC3"), -1) << "ill-formed UTF-8";
    EXPECT_EQ(recorder.AddField(handle, nullptr, "v"), -1);
    // An empty name or an empty value is refused, unlike the empty texts of PushError and
    // PushEvent, which are skipped with success.
    EXPECT_EQ(recorder.PushField(handle, VEKUnicodeString(""), VEKUnicodeString("v")), -1);
    EXPECT_EQ(recorder.PushField(handle, VEKUnicodeString("k"), VEKUnicodeString("")), -1);
    recorder.EndEvent(&handle, 7);
    EXPECT_EQ(handle, nullptr);
    void* none = nullptr;
    // Neither a null handle nor a null pointer to one may add a line; the single record counted
    // below confirms it.
    recorder.EndEvent(&none, 7);
    recorder.EndEvent(nullptr, 7);
  }
  const auto records = Records(m_handed);
  ASSERT_EQ(records.size(), 1u);
  const std::vector<Member>& m = records[0];
  // The refused names n and bad are absent, and so are the two empty arguments of BeginEvent. The
  // pair k and b comes from one pushed field.
  const std::vector<std::string> keys = {"r_schemaName", "r_service", "r_schemaVersion", "r_timestamp", "them",
                                         "Workbench",    "user",      "host",            "upid",        "tenant",
                                         "k",            "b",         "q",               "elps"};
  ASSERT_EQ(vek::test::Keys(m), keys);
  EXPECT_EQ(m[0].text, "RichClientApps");
  EXPECT_EQ(m[1].text, "Svc");
  EXPECT_EQ(m[2].text, "1.3");
  EXPECT_EQ(m[3].type, QELSysJSONTypeInteger);
  EXPECT_EQ(m[3].number, kStartMs);
  EXPECT_EQ(m[4].text, "X");
  EXPECT_EQ(m[5].text, "W");
  EXPECT_EQ(m[6].text, "u1");
  EXPECT_EQ(m[7].text, "h1");
  EXPECT_EQ(m[8].text, "99");
  EXPECT_EQ(m[9].text, "T1");
  // A ':' in a value splits it into two items when the line is parsed.
  EXPECT_EQ(m[10].text, "a");
  EXPECT_EQ(m[11].text, "c");
  EXPECT_EQ(m[12].text, "say \"hi\"");
  // The line form carries the elapsed time as text, whereas the other layouts write an integer.
  EXPECT_EQ(m[13].type, QELSysJSONTypeString);
  EXPECT_EQ(m[13].text, "7");
}

TEST_F(UsageRecordsTest, LineFormWithoutSchemaNameStillParses) {
  QELSysUsageConfigure c = Configuration("");
  {
    QELSysUsageBase recorder(c);
    void* handle = nullptr;
    recorder.BeginEvent(&handle, "W", "", "", "", "");
    recorder.EndEvent(&handle, 1);
  }
  const auto records = Records(m_handed);
  ASSERT_EQ(records.size(), 1u);
  // Empty values are left out altogether, the schema name included, so of the arguments just W
  // leaves a member.
  EXPECT_EQ(vek::test::Keys(records[0]), (std::vector<std::string>{"r_timestamp", "Workbench", "elps"}));
}

TEST_F(UsageRecordsTest, ApplicationLayout) {
  // One million microseconds, which the record has to show as 1000 milliseconds.
  vek::platform::SetClockOverride({1000 * 1000, 0, 0});
  {
    QELSysUsageBase recorder(Configuration("sudriveclientapps"));
    void* handle = nullptr;
    recorder.BeginEvent(&handle, "cat", "app", "brand", "type", "tenant");
    // Needs more than 32 bits, so a narrowed number would not survive. This layout takes numbers,
    // which the line form refuses.
    EXPECT_EQ(recorder.PushField(handle, VEKUnicodeString("size"), 123456789012LL), 0);
    // BeginEvent has already written app__id from its second argument; the duplicate is refused
    // and the value stays app.
    EXPECT_EQ(recorder.PushField(handle, VEKUnicodeString("app__id"), VEKUnicodeString("again")), -1);
    recorder.EndEvent(&handle, 5);
  }
  const auto records = Records(m_handed);
  ASSERT_EQ(records.size(), 1u);
  const std::vector<Member>& m = records[0];
  // Members follow the order of the layout, not of the arguments: the type is passed fourth but
  // comes before the category.
  EXPECT_EQ(vek::test::Keys(m),
            (std::vector<std::string>{"r_schemaName", "r_timestamp", "event__type", "event__category", "app__id",
                                      "app__brand", "customer__tenant", "size", "event__duration"}));
  EXPECT_EQ(m[1].number, 1000);
  EXPECT_EQ(m[4].text, "app");
  EXPECT_EQ(m[7].number, 123456789012LL);
  EXPECT_EQ(m[8].number, 5);
}

TEST_F(UsageRecordsTest, ControlCharactersKeepEveryRecordOnItsOwnValidLine) {
  {
    QELSysUsageBase recorder(Configuration("sudriveclientapps"));
    void* handle = nullptr;
    recorder.BeginEvent(&handle, "", "", "", "", "");
    VEKUnicodeString withNul;
    // The length is passed explicitly because a length taken from the terminator would end at the
    // embedded zero, after one character.
    withNul.BuildFromWChar(u"a\0b", 3);
    EXPECT_EQ(recorder.PushField(handle, VEKUnicodeString("nul"), withNul), 0);
    // A raw line feed here would break the record in two, since the files are read line by line.
    // The escape \x01 ends before y, which is no hex digit.
    EXPECT_EQ(recorder.AddField(handle, "controls", "x\x01y\tz\nw"), 0);
    recorder.EndEvent(&handle, 1);
    // A second event shows that the line after the awkward one is intact and still a record of its
    // own.
    recorder.BeginEvent(&handle, "", "", "", "", "");
    recorder.EndEvent(&handle, 2);
  }
  const auto records = Records(m_handed);
  ASSERT_EQ(records.size(), 2u);
  const Member* controls = Find(records[0], "controls");
  ASSERT_NE(controls, nullptr);
  EXPECT_EQ(controls->text, "x\x01y\tz\nw");
  const Member* nul = Find(records[0], "nul");
  ASSERT_NE(nul, nullptr);
  // Built with its length, since a comparison with the bare literal would stop at the zero.
  EXPECT_EQ(nul->text, std::string("a\0b", 3));
  EXPECT_EQ(records[1].back().number, 2);
}

// Makes IsReserved public, so that the reserved names can be queried for a live handle.
class Reserved : public QELSysUsageBase {
 public:
  using QELSysUsageBase::IsReserved;
  using QELSysUsageBase::QELSysUsageBase;
};

TEST_F(UsageRecordsTest, IdentityLayoutWithoutModeHasNoTimerButReservedNames) {
  {
    Reserved recorder(Configuration("surichclientapps"));
    void* handle = nullptr;
    recorder.BeginEvent(&handle, "", "", "", "", "");
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(recorder.IsReserved(handle, VEKUnicodeString("them")));
    EXPECT_TRUE(recorder.IsReserved(handle, VEKUnicodeString("rca__workbench_name")));
    // The comparison is case-sensitive, and a null handle knows no reserved names.
    EXPECT_FALSE(recorder.IsReserved(handle, VEKUnicodeString("Them")));
    EXPECT_FALSE(recorder.IsReserved(nullptr, VEKUnicodeString("them")));
    EXPECT_EQ(recorder.PushField(handle, VEKUnicodeString("user"), VEKUnicodeString("u")), 0);
    recorder.EndEvent(&handle, -1);
  }
  const auto records = Records(m_handed);
  ASSERT_EQ(records.size(), 1u);
  // Choosing the schema by name alone brings none of the identity members that QELSysUsage writes:
  // just the pushed field and the duration are there.
  ASSERT_EQ(vek::test::Keys(records[0]), (std::vector<std::string>{"user", "event__duration"}));
  // No time is measured here, so -1 is written literally instead of being replaced.
  EXPECT_EQ(records[0][1].number, -1);
}

TEST_F(UsageRecordsTest, SmallFilesHoldWholeLinesAndEveryFileIsHandedOverOnce) {
  QELSysUsageConfigure c = Configuration("RichClientApps");
  // A limit of 300 bytes makes the 200 events rotate through more than 99 files.
  c.SetFileSize(300);
  {
    QELSysUsageBase recorder(c);
    for (int i = 0; i < 200; ++i) {
      void* handle = nullptr;
      recorder.BeginEvent(&handle, "W", "", "", "X", "T");
      ASSERT_NE(handle, nullptr);
      recorder.AddField(handle, "n", std::to_string(i).c_str());
      recorder.EndEvent(&handle, i);
    }
  }
  // More files than the series holds: the series was overwritten, but each file was handed over
  // with its content, the last one at destruction.
  ASSERT_GT(m_handed.names.size(), 99u);
  std::vector<int> seen;
  for (const std::string& content : m_handed.contents) {
    ASSERT_FALSE(content.empty());
    // A line is written whole, so a file may pass the limit by part of its last line; 200 bytes
    // are allowed for that.
    ASSERT_LE(content.size(), 300u + 200u);
    // Ending in a line feed shows that the file was closed after a complete line.
    EXPECT_EQ(content.back(), '\n');
    for (const std::string& line : vek::test::Lines(content)) {
      ASSERT_FALSE(line.empty()) << "an empty line in a handed file";
      std::vector<Member> members;
      ASSERT_TRUE(vek::test::Members(line, members)) << line;
      const Member* n = Find(members, "n");
      ASSERT_NE(n, nullptr) << line;
      // Collects the running number of each record in hand-over order, for the comparison at the
      // end.
      seen.push_back(std::stoi(n->text));
    }
  }
  ASSERT_EQ(seen.size(), 200u);
  // Number i at position i means that no event was lost, repeated or moved. The fatal size check
  // before it keeps the index in range.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[size_t(i)], i);
}

}  // namespace
