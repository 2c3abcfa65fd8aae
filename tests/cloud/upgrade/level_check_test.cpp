// The cloud level check: the reply reader's choice of level, instruction and days remaining, and
// the request the running installation sends to a scripted pod service on loopback.
#include <gtest/gtest.h>

#include <string>

#include <veksys/appupgrade.h>

#include "platform/system/environ.h"
#include "tests/support/daemon_peer.h"

namespace {

using vek::test::DaemonPeer;
// The tests compare results with these codes by value. The reader gives this one for a reply whose
// shape or value types it cannot use, and also when the best level has another code type than the
// one asked for.
constexpr HRESULT kInvalidFormat = static_cast<HRESULT>(0x803D0000);
// Expected when no usable answer arrives: a status of 500, or no listener at the address.
constexpr HRESULT kUnreachable = static_cast<HRESULT>(0x803D0010);

// Builds one complete level object. The place serves twice, as the rank and as the SP label, so
// Level(3, "CT", "three") carries place 3 and targetSPLevel "SP3", and the name shows which level
// was taken. Arguments are pasted in unescaped and must hold no quotes or backslashes.
std::string Level(int place, const std::string& type, const std::string& name) {
  return R"({"place": )" + std::to_string(place) + R"(, "codeType": ")" + type +
         R"(", "codeLevel": "20260105-101010", "commercialName": ")" + name +
         R"(", "release": "R2026x", "status": 1, "targetSPLevel": "SP)" + std::to_string(place) + R"("})";
}

// Wraps the levels in a reply with a single install. The extra text lands right behind the
// instruction number, so it must be empty or begin with a comma, such as `, "daysRemaining": 12`.
// Several levels are passed as one string, already joined by commas.
std::string Reply(const std::string& levels, const std::string& extra = "", int instruction = 1) {
  return R"({"result": {"installs": [{"instruction": )" + std::to_string(instruction) + extra + R"(, "levels": [)" +
         levels + "]}]}}";
}

class LevelReply : public ::testing::Test {
 protected:
  // Environment variables belong to the whole process, so a value left behind would steer the
  // parsing in later tests.
  void TearDown() override {
    vek::platform::SetEnvironmentValue("QEL_ZORL_CHECK_UPDATE_NOMANDATORY", nullptr);
    vek::platform::SetEnvironmentValue("QEL_ZORL_CHECK_UPDATE_DAYSREMAINING", nullptr);
  }
  // Successive calls write into the same record and ask for code type "CT". Whatever a reply does
  // not overwrite stays from the call before, so tests that need a clean start assign a new record
  // first.
  HRESULT Parse(const std::string& text) { return QELSysAppUpgradeParseJSONRpc(level, text.c_str(), "CT"); }
  QELSysAppUpgradeInfo level;
};

// The winner stands in the middle of the list (places 1, 3, 2), so a reader that took the first or
// the last entry would fail here.
TEST_F(LevelReply, HighestPlaceWinsAndLowerOnesAreNotRead) {
  // The place-2 level lacks everything: reading it would fail.
  EXPECT_EQ(Parse(Reply(Level(1, "CT", "one") + ", " + Level(3, "CT", "three") + R"(, {"place": 2})")), S_OK);
  EXPECT_EQ(level.GetCommercialName().ConvertToChar(), std::string("three"));
  EXPECT_EQ(level.GetSPlevel().ConvertToChar(), std::string("SP3"));
  EXPECT_EQ(level.GetRelease().ConvertToChar(), std::string("R2026x"));
  EXPECT_NE(level.GetCodeBuildTime(), 0);
  // Reply sends instruction 1 unless told otherwise, which must come out as InstructionUpdate.
  EXPECT_EQ(level.GetInstruction(), QELSysAppUpgradeInfo::InstructionUpdate);
  // Equal places do not replace the first.
  EXPECT_EQ(Parse(Reply(Level(4, "CT", "first") + ", " + Level(4, "CT", "second"))), S_OK);
  EXPECT_EQ(level.GetCommercialName().ConvertToChar(), std::string("first"));
}

// Place 1 is read whole, then place 5 takes over. Its code type is stored before it is compared
// with "CT", and the mismatch ends the reading there, so the record ends up mixed: type "OTHER"
// with the name and SP level of place 1. A caller must not use the record after a failure.
TEST_F(LevelReply, BestLevelOfAnotherCodeTypeKeepsTheFieldsReadBefore) {
  EXPECT_EQ(Parse(Reply(Level(1, "CT", "one") + ", " + Level(5, "OTHER", "five"))), kInvalidFormat);
  EXPECT_EQ(level.GetCodeType().ConvertToChar(), std::string("OTHER"));
  EXPECT_EQ(level.GetCommercialName().ConvertToChar(), std::string("one"));
  EXPECT_EQ(level.GetSPlevel().ConvertToChar(), std::string("SP1"));
}

// Each instruction is parsed twice. Without the variable the number sent comes through unchanged.
// With it, 4 turns into InstructionNewRelease and 3 into InstructionUpdate, while the rows for 2
// and 0 check that nothing else is disturbed.
TEST_F(LevelReply, MandatoryInstructionsRelaxedByTheVariable) {
  struct Case {
    int sent;
    QELSysAppUpgradeInfo::Instruction_t relaxed;
  } cases[] = {{4, QELSysAppUpgradeInfo::InstructionNewRelease},
               {3, QELSysAppUpgradeInfo::InstructionUpdate},
               {2, QELSysAppUpgradeInfo::InstructionNewRelease},
               {0, QELSysAppUpgradeInfo::InstructionNothing}};
  for (const Case& c : cases) {
    EXPECT_EQ(Parse(Reply(Level(1, "CT", "x"), "", c.sent)), S_OK);
    EXPECT_EQ(static_cast<int>(level.GetInstruction()), c.sent);
  }
  vek::platform::SetEnvironmentValue("QEL_ZORL_CHECK_UPDATE_NOMANDATORY", "");
  for (const Case& c : cases) {
    EXPECT_EQ(Parse(Reply(Level(1, "CT", "x"), "", c.sent)), S_OK);
    EXPECT_EQ(level.GetInstruction(), c.relaxed) << c.sent;
  }
}

// The variable takes precedence even when it is unusable: "7" beats a reply of 12, but "abc" gives
// -1 and does not fall back to the 12. In the reply only a number counts, so the string "12" also
// gives -1. Negative values of the variable pass through, as -3 does.
TEST_F(LevelReply, DaysRemainingFromTheVariableElseTheReply) {
  struct Case {
    const char* variable;  // null: unset
    const char* member;
    int days;
  } cases[] = {
      {nullptr, "", -1}, {nullptr, R"(, "daysRemaining": 12)", 12}, {nullptr, R"(, "daysRemaining": "12")", -1},
      {"7", R"(, "daysRemaining": 12)", 7}, {"7", "", 7}, {"abc", R"(, "daysRemaining": 12)", -1}, {"-3", "", -3},
  };
  for (const Case& c : cases) {
    // A null value removes the variable, so a row does not inherit the setting of the row before
    // it.
    vek::platform::SetEnvironmentValue("QEL_ZORL_CHECK_UPDATE_DAYSREMAINING", c.variable);
    EXPECT_EQ(Parse(Reply(Level(1, "CT", "x"), c.member)), S_OK);
    EXPECT_EQ(level.GetDaysRemaining(), c.days) << (c.variable ? c.variable : "unset") << c.member;
  }
}

// An error string gives E_FAIL, while an error of another type is a format failure. The result
// must hold exactly one install: none and two are both refused, even if the first of the two is
// good.
TEST_F(LevelReply, RepliesNotInTheExpectedFormLeaveTheRecord) {
  const std::string one = Level(1, "CT", "x");
  struct Case {
    std::string reply;
    HRESULT result;
  } cases[] = {
      {R"({"error": "boom"})", E_FAIL},
      {R"({"error": 5, "result": {"installs": []}})", kInvalidFormat},
      {R"({"result": {"installs": [{"instruction": 1, "levels": [)" + one + "]}, {}]}}", kInvalidFormat},
      {R"({"result": {"installs": []}})", kInvalidFormat},
      {R"({"result": {"installs": [5]}})", kInvalidFormat},
      {R"({"result": {"installs": [{"instruction": "1", "levels": [)" + one + "]}]}}", kInvalidFormat},
      {R"({"result": {"installs": [{"instruction": 1, "levels": []}]}})", kInvalidFormat},
      {R"({"result": {"installs": [{"instruction": 1, "levels": [1]}]}})", kInvalidFormat},
      {Reply(one + R"(, {"place": "2"})"), kInvalidFormat},
      {Reply(one + ", 7"), kInvalidFormat},
      {"[", kInvalidFormat},
  };
  for (const Case& c : cases) {
    // A new record with a preset name makes any write visible. The rows that put a good level
    // before a bad entry matter most: its name "x" must not appear, so all entries have to be
    // checked before the fields of any level are stored.
    level = QELSysAppUpgradeInfo();
    level.SetCommercialName("kept");
    EXPECT_EQ(Parse(c.reply), c.result) << c.reply;
    EXPECT_EQ(level.GetCommercialName().ConvertToChar(), std::string("kept")) << c.reply;
  }
  // Null text counts as a failed call and not as a malformed reply, unlike the unfinished "["
  // above.
  EXPECT_EQ(QELSysAppUpgradeParseJSONRpc(level, nullptr, "CT"), E_FAIL);
}

// Six fields are required besides the place, which ranks the levels. Removing any one of them must
// fail the whole reply.
TEST_F(LevelReply, MissingLevelFieldsEndTheReading) {
  const char* fields[] = {"codeType", "codeLevel", "commercialName", "release", "status", "targetSPLevel"};
  for (const char* field : fields) {
    std::string text = Level(1, "CT", "x");
    // The search includes both quotes, so it finds the key itself. Overwriting its first letter
    // turns "release" into "_elease" and leaves the JSON well formed, so only the absence of the
    // field can cause the failure.
    const size_t at = text.find(std::string("\"") + field + "\"");
    text.replace(at + 1, 1, "_");  // renamed: absent
    level = QELSysAppUpgradeInfo();
    EXPECT_EQ(Parse(Reply(text)), kInvalidFormat) << field;
  }
}

// The pod's service on a scripted peer, and the description of the running installation.
class LevelRequest : public ::testing::Test {
 protected:
  LevelRequest() : service({0}) {}
  // The peer must be running before its address is read into the pod description. Product index 1
  // selects "DEF", which sets it apart from the fallback to the first product.
  void SetUp() override {
    ASSERT_TRUE(service.Started());
    pod.m_podId = "pod-7";
    pod.m_clusterId = "cl-1";
    pod.m_webServiceUrl = (service.Base() + "/rpc").c_str();
    // With the pod given, this address is not contacted. It enters the request only as the hash
    // that becomes the "id".
    installation.m_corbelleUrl = "https://registry.example/app";
    installation.m_type = "TY";
    installation.m_installationType = "CT";
    installation.m_pkgId = "PKG";
    installation.m_spLevel = "SP2";
    installation.m_osds = "linux_b64";
    installation.m_products = {"ABC", "DEF"};
    installation.m_currentProductIndex = 1;
  }
  // Takes out the tabs and line breaks of the request body so that it can be compared with a
  // one-line literal; spaces stay. At least one request must have arrived, since back() on an
  // empty list is undefined.
  std::string LastBody() {
    const auto requests = service.Requests();
    std::string compact;
    for (char c : requests.back().body)
      if (c != '\t' && c != '\n') compact += c;
    return compact;
  }
  DaemonPeer service;
  QELSysAppUpgradePodInfo pod;
  QELSysAppUpgradeParamCheck installation;
  QELSysAppUpgradeInfo level;
};

TEST_F(LevelRequest, DescribesTheInstallationAndItsCurrentProduct) {
  service.Route("/rpc", 200, Reply(Level(1, "CT", "x"), R"(, "daysRemaining": 3)"));
  ASSERT_EQ(QELSysAppUpgradeGetInfoFull(level, pod, installation), S_OK);
  EXPECT_EQ(level.GetDaysRemaining(), 3);
  // The id is computed from the same string the request uses, so the test does not depend on a
  // particular hash value.
  const std::string id = std::to_string(installation.m_corbelleUrl.ComputeHashKey());
  EXPECT_EQ(LastBody(), R"({"id":)" + id + R"(,"method":"CodeLevelV4::status","params":{"podID":"pod-7",)"
                        R"("clusterID":"cl-1","type":"TY","os":"linux_b64","processes":["ABC","DEF"],)"
                        R"("installs":[{"ID":"PKG","process":"DEF","SPLevel":"SP2"}]}})");
  // An index past the list names the first product.
  for (uint64_t index : {2ull, 100ull}) {
    // The list has two products, so 2 is the smallest index outside it and 100 lies far beyond.
    installation.m_currentProductIndex = index;
    ASSERT_EQ(QELSysAppUpgradeGetInfoFull(level, pod, installation), S_OK);
    EXPECT_NE(LastBody().find(R"({"ID":"PKG","process":"ABC",)"), std::string::npos) << index;
  }
}

// Each row damages one part of an otherwise complete description. The rejection has to come before
// anything is sent, which the empty request list after the loop confirms.
TEST_F(LevelRequest, IncompleteDescriptionsAndSilentServices) {
  struct Case {
    const char* what;
    void (*spoil)(QELSysAppUpgradeParamCheck&, QELSysAppUpgradePodInfo&);
  } cases[] = {
      {"no URL", [](QELSysAppUpgradeParamCheck& i, QELSysAppUpgradePodInfo&) { i.m_corbelleUrl = ""; }},
      {"no products", [](QELSysAppUpgradeParamCheck& i, QELSysAppUpgradePodInfo&) { i.m_products.clear(); }},
      {"empty product", [](QELSysAppUpgradeParamCheck& i, QELSysAppUpgradePodInfo&) { i.m_products[1] = ""; }},
      {"no service", [](QELSysAppUpgradeParamCheck&, QELSysAppUpgradePodInfo& p) { p.m_webServiceUrl = ""; }},
  };
  for (const Case& c : cases) {
    // Working on copies keeps each row's damage out of the next row and leaves the fixture intact
    // for the calls after the loop.
    QELSysAppUpgradeParamCheck spoilt = installation;
    QELSysAppUpgradePodInfo spoiltPod = pod;
    c.spoil(spoilt, spoiltPod);
    EXPECT_EQ(QELSysAppUpgradeGetInfoFull(level, spoiltPod, spoilt), E_INVALIDARG) << c.what;
  }
  EXPECT_TRUE(service.Requests().empty());
  // A status of 200 to 499 is an answer; a server error counts as silence.
  service.Route("/rpc", 404, R"({"error": "gone"})");
  // The 404 body is read like any other reply, so its error string leads to E_FAIL. The same kind
  // of body under status 500 is ignored and the service counts as unreachable.
  EXPECT_EQ(QELSysAppUpgradeGetInfoFull(level, pod, installation), E_FAIL);
  service.Route("/rpc", 500, R"({"error": "down"})");
  EXPECT_EQ(QELSysAppUpgradeGetInfoFull(level, pod, installation), kUnreachable);
  pod.m_webServiceUrl = "http://127.0.0.1:1/rpc";
  EXPECT_EQ(QELSysAppUpgradeGetInfoFull(level, pod, installation), kUnreachable);
  EXPECT_EQ(QELSysAppUpgradeGetInfo(level, QELSysAppUpgradeParamCheck()), E_INVALIDARG);
  EXPECT_EQ(QELSysAppUpgradeCheckForUpgrade(level, nullptr), E_INVALIDARG);
}

// This call takes no pod. It asks /infos/build below the installation's address, then posts to the
// onlineInstallURL it was given, and "build" becomes the podID. The fixture's own "pod-7" must
// therefore not show up.
TEST_F(LevelRequest, GetInfoFindsThePodFirst) {
  service.Route("/infos/build", 200,
                R"({"build": "pod-9", "onlineInstallURL": ")" + service.Base() + R"(/rpc", "clusterID": "cl-9"})");
  service.Route("/rpc", 200, Reply(Level(1, "CT", "x")));
  installation.m_corbelleUrl = service.Base().c_str();
  ASSERT_EQ(QELSysAppUpgradeGetInfo(level, installation), S_OK);
  EXPECT_NE(LastBody().find(R"("podID":"pod-9","clusterID":"cl-9")"), std::string::npos) << LastBody();
}

}  // namespace
