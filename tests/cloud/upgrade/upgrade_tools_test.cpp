// The update-check tools: activation (children, one per case, under the executable names they
// test), access locks, version comparison, the pod description from a loopback peer and the
// login-redirection test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <veksys/appupgrade.h>
#include <veksys/httpclient.h>

#include "platform/system/environ.h"
#include "tests/support/cloud_peer.h"
#include "tests/support/probe.h"

namespace {

namespace fs = std::filesystem;
using vek::test::CloudPeer;
using vek::test::RunProbe;

// Variables that decide the tenant and the activation, cleared for every child.
const std::vector<std::string> kActivationVariables{"QEL_TENANT", "VQ_ONLINE_INSTANCE", "GXR_HBV_IN",
                                                    "QEL_ZORL_CHECK_UPDATE"};

// A tenant is needed before the switch counts, so withCEF alone stays inactive. With a tenant,
// only the exact lower-case "off" switches off: "OFF" and even an empty value activate with type
// 0, and withCEF activates with type 1. Without the switch the executable's name decides, and the
// probe's own name is not an active one.
TEST(UpgradeActivation, CloudTenantAndTheSwitchDecide) {
  struct Case {
    std::vector<std::string> env;
    const char* out;
    const char* trace;
  } cases[] = {
      {{"QEL_ZORL_CHECK_UPDATE=withCEF"}, "active=0\ntype=0\n", "deactivate because not on Cloud env"},
      {{"QEL_TENANT=ACME", "QEL_ZORL_CHECK_UPDATE=off"}, "active=0\ntype=0\n", "deactivation forced by env variable"},
      {{"QEL_TENANT=ACME", "QEL_ZORL_CHECK_UPDATE=OFF"}, "active=1\ntype=0\n", " activation forced by env variable"},
      {{"QEL_TENANT=ACME", "QEL_ZORL_CHECK_UPDATE="}, "active=1\ntype=0\n", " activation forced by env variable"},
      {{"QEL_TENANT=ACME", "QEL_ZORL_CHECK_UPDATE=withCEF"}, "active=1\ntype=1\n",
       "activation with CEF dependency forced by env variable"},
      {{"QEL_TENANT=ACME"}, "active=0\ntype=0\n", "QELSysAppUpgradeToolsIsAppUpgradeActive not active"},
  };
  for (Case& c : cases) {
    // Turns on the trace that the child writes to its error output, where the reason for the
    // decision is looked up below. It is appended last, so c.env[0] still names the case's first
    // variable in a failure message.
    c.env.push_back("QELSysTrace=-E AppUpgrade");
    const auto r = RunProbe("upgrade_tools_probe", {"active"}, c.env, kActivationVariables);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Compares only the first two lines, the flag and the type. "active=" is seven characters
    // long, so c.out[7] below is the digit of the flag, which the repeated call and the thread
    // must report as well.
    EXPECT_EQ(r.out.substr(0, r.out.find("again=")), c.out) << c.env[0];
    // Asked again and from another thread: the same flag.
    EXPECT_NE(r.out.find(std::string("again=") + c.out[7] + "\nthread=" + c.out[7]), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.trace), std::string::npos) << r.err;
  }
}

// The whole file name is matched without regard to case, with or without ".exe": PANORVIA and
// panorvia.exe are both active with type 1, while panorvia.exe.bak and trovikstart3 are not. The
// two trovik names that match give type 0, so the name selects the checking type as well as the
// flag.
TEST(UpgradeActivation, ExecutableNamesOfTheTableAreActiveInTheCloud) {
  std::string pattern = (fs::temp_directory_path() / "veksys-upgrade-exe-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs the writable buffer, and pattern holds
  // the real folder name only after this call.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  struct Case {
    const char* name;
    const char* out;
  } cases[] = {
      {"PANORVIA", "active=1\ntype=1\n"},  {"panorvia.exe", "active=1\ntype=1\n"},
      {"trovikstart2.exe", "active=1\ntype=0\n"}, {"TrovikOpen", "active=1\ntype=0\n"},
      {"trovikstart3", "active=0\ntype=0\n"},     {"panorvia.exe.bak", "active=0\ntype=0\n"},
  };
  for (const Case& c : cases) {
    const fs::path program = dir / c.name;
    // The decision depends on the name of the running program, so the probe is copied under each
    // name and started from there by its full path.
    fs::copy_file(std::string(VEKSYS_PROBE_DIR) + "/upgrade_tools_probe", program);
    auto r = RunProbe(program.string(), {"active"}, {"QEL_TENANT=ACME", "QELSysTrace=-E AppUpgrade"},
                      kActivationVariables);
    EXPECT_EQ(r.out.substr(0, r.out.find("again=")), c.out) << c.name;
    EXPECT_NE(r.err.find(std::string("exe name is ") + c.name), std::string::npos) << r.err;
    // On premises the name does not matter.
    r = RunProbe(program.string(), {"active"}, {}, kActivationVariables);
    EXPECT_EQ(r.out.substr(0, r.out.find("again=")), "active=0\ntype=0\n") << c.name;
  }
  // With an error code remove_all reports a failed removal instead of throwing, so leftovers in
  // the temporary folder cannot fail the test.
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

// Bit 0 goes to m_lock0, bit 1 to m_lock1 and bit 2 to m_lock2: 5 is binary 101 and gives 1, 0, 1,
// while 8 has none of the three bits. Leading digits are enough, so "4junk" counts as 4, and text
// without a number counts as 0.
TEST(UpgradeTools, AccessLocksAreTheLowThreeBits) {
  struct Case {
    const char* value;  // null: unset
    uint8_t a, b, c;
  } cases[] = {
      {nullptr, 0, 0, 0}, {"5", 1, 0, 1}, {"2", 0, 1, 0}, {"7", 1, 1, 1}, {"8", 0, 0, 0},
      {"x", 0, 0, 0},     {"", 0, 0, 0},  {"-1", 1, 1, 1}, {"4junk", 0, 0, 1},
  };
  for (const Case& c : cases) {
    vek::platform::SetEnvironmentValue("QEL_ZORL_CHECK_UPDATE_ACCESSLOCKS", c.value);
    QELSysAppUpgradeAccessLocks locks;
    // Starting from 9, which no case expects, shows that all three flags are written even when the
    // variable is unset.
    locks.m_lock0 = locks.m_lock1 = locks.m_lock2 = 9;
    // The result is S_FALSE whether or not the variable is set, so callers must read the flags and
    // not the return value.
    EXPECT_EQ(QELSysAppUpgradeToolsGetAccessLocks(locks, "unused"), S_FALSE);
    EXPECT_EQ(locks.m_lock0, c.a) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(locks.m_lock1, c.b) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(locks.m_lock2, c.c) << (c.value ? c.value : "(unset)");
  }
  // The variable belongs to the whole process, so it is removed again for the tests that run
  // later.
  vek::platform::SetEnvironmentValue("QEL_ZORL_CHECK_UPDATE_ACCESSLOCKS", nullptr);
}

// Fields are compared as numbers, so 1.2.10 is above 1.2.9 although it sorts lower as text. In
// "1.x.3" the x takes over the 1 before it, which makes the version equal to 1.1.3. With the
// separators ".-", "1-2" splits into 1 and 2 and ranks below 1.3.
TEST(UpgradeTools, VersionsCompareFieldByField) {
  struct Case {
    const char* first;
    const char* second;
    const char* separators;
    int result;
  } cases[] = {
      {"1.2.10", "1.2.9", ".", 1},
      {"1.2.2", "1.2", ".", 1},
      {"2.6.0", "2.6", ".", 0},  // a missing field counts as 0
      {"1.2", "1.2.0", ".", 0},
      {"2.7.1.0", "2.7.1", ".", 0},
      {"2.5.9", "2.6", ".", -1},
      {"1.2", "1.2.1", ".", -1},
      {"10.0", "9.9", ".", 1},
      {"1..2", "1.2", ".", 0},   // runs of separators are one
      {"1-2", "1.3", ".-", -1},
      {"1.x.3", "1.1.3", ".", 0},  // a field that is not a number keeps the one before
      {"", "", ".", 0},
      {"", "1", ".", -1},
      {"0", "", ".", 0},
      {"3", "3.0.0.1", ".", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QELSysAppUpgradeToolsCompareVersion(c.first, c.second, c.separators), c.result)
        << c.first << " " << c.second;
    // The reversed call must give the opposite sign, which also covers a shorter version on either
    // side.
    EXPECT_EQ(QELSysAppUpgradeToolsCompareVersion(c.second, c.first, c.separators), -c.result)
        << c.second << " " << c.first;
  }
}

// The variable wins over the argument. An empty variable counts as unset here, unlike the
// activation switch, where an empty value still activates.
TEST(UpgradeTools, AppRegistryUrlComesFromItsVariableThenTheArgument) {
  struct Case {
    std::vector<std::string> env;
    std::vector<std::string> args;
    const char* out;
    const char* trace;
  } cases[] = {
      {{"QEL_ZORL_CHECK_UPDATE_CORBELLE=https://env.example/reg"}, {"corbelle", "https://arg.example/reg"},
       "url=https://env.example/reg\n", "Corbelle URL used: https://env.example/reg"},
      {{"QEL_ZORL_CHECK_UPDATE_CORBELLE="}, {"corbelle", "https://arg.example/reg"}, "url=https://arg.example/reg\n",
       "Corbelle URL used: https://arg.example/reg"},
      // On premises without either: no tenant record to ask.
      {{}, {"corbelle"}, "url=\n", "Corbelle URL not found"},
  };
  for (Case& c : cases) {
    c.env.push_back("QELSysTrace=-E AppUpgrade");
    // The tenant variables are cleared along with the URL's own, since an inherited tenant would
    // take the last case off premises.
    const auto r = RunProbe("upgrade_tools_probe", c.args, c.env,
                            {"QEL_ZORL_CHECK_UPDATE_CORBELLE", "QEL_TENANT", "VQ_ONLINE_INSTANCE", "CorbelleURL"});
    EXPECT_EQ(r.out, c.out) << r.err;
    EXPECT_NE(r.err.find(c.trace), std::string::npos) << r.err;
  }
}

// One peer serves all tests of this process. The static initializer adds the routes once, on the
// first call, and later calls return the same running peer. Tests must therefore treat the routes
// as shared and fixed.
CloudPeer& PodPeer() {
  static CloudPeer peer;
  static const bool routed = [] {
    peer.Route("/ok/infos/build", 200, R"({"build": "b1", "onlineInstallURL": "https://ws.example", "clusterID": "c1"})");
    peer.Route("/fail/infos/build", 500, "{}");
    peer.Route("/nocluster/infos/build", 200, R"({"build": "b2", "onlineInstallURL": "https://ws2.example"})");
    peer.Route("/nobuild/infos/build", 200, R"({"onlineInstallURL": "https://ws3.example", "clusterID": "c3"})");
    // A login page answers with status 200 too; the X-QX-IAM-VERSION header is what sets it apart
    // from a reply that merely is not JSON, such as /text.
    peer.Route("/login/infos/build", 200, "<html>sign in</html>", {{"X-QX-IAM-VERSION", "2"}});
    peer.Route("/text/infos/build", 200, "not json");
    peer.Route("/moved", 302, "{}", {{"X-QX-IAM-VERSION", "2"}});
    peer.Route("/signin", 200, "{}", {{"X-QX-IAM-VERSION", "2"}});
    peer.Route("/plain", 200, "{}");
    return true;
  }();
  (void)routed;
  return peer;
}

// The function adds /infos/build to the given URL. Status 500, a login page and an incomplete or
// unreadable reply each have their own code, while 404 gives plain E_FAIL. An incomplete reply can
// still leave values behind: without clusterID the build and URL are filled, but without build
// nothing is, although the reply has the other two.
TEST(UpgradePod, ReplyFillsThePodOrSaysWhatWentWrong) {
  CloudPeer& peer = PodPeer();
  ASSERT_TRUE(peer.Started());
  struct Case {
    std::string url;
    HRESULT result;
    const char* podId;
    const char* webUrl;
    const char* cluster;
  } cases[] = {
      {peer.Base() + "/ok", S_OK, "b1", "https://ws.example", "c1"},
      {peer.Base() + "/fail", static_cast<HRESULT>(0x803D0011), "", "", ""},
      {peer.Base() + "/nocluster", static_cast<HRESULT>(0x803D0000), "b2", "https://ws2.example", ""},
      {peer.Base() + "/nobuild", static_cast<HRESULT>(0x803D0000), "", "", ""},
      {peer.Base() + "/login", static_cast<HRESULT>(0x803D0005), "", "", ""},
      {peer.Base() + "/text", static_cast<HRESULT>(0x803D0000), "", "", ""},
      {peer.Base() + "/missing", E_FAIL, "", "", ""},  // answered with 404
      {"", E_INVALIDARG, "", "", ""},
  };
  for (const Case& c : cases) {
    QELSysAppUpgradePodInfo pod;
    // The old value must be gone in every case, including the empty URL, so a failed call never
    // leaves the previous pod in place.
    pod.m_podId = "stale";
    EXPECT_EQ(QELSysAppUpgradeToolsGetPodInfo(pod, c.url.c_str()), c.result) << c.url;
    EXPECT_EQ(pod.m_podId, c.podId) << c.url;
    EXPECT_EQ(pod.m_webServiceUrl, c.webUrl) << c.url;
    EXPECT_EQ(pod.m_clusterId, c.cluster) << c.url;
  }
}

TEST(UpgradePod, VariablesNameThePodServiceAndReplaceTheWebServiceUrl) {
  CloudPeer& peer = PodPeer();
  ASSERT_TRUE(peer.Started());
  QELSysAppUpgradePodInfo pod;
  // This variable holds the complete service address, including /infos/build, and makes the empty
  // URL argument acceptable.
  vek::platform::SetEnvironmentValue("QXDriveMediaPodReleaseIdUrl", (peer.Base() + "/ok/infos/build").c_str());
  EXPECT_EQ(QELSysAppUpgradeToolsGetPodInfo(pod, ""), S_OK);
  EXPECT_EQ(pod.m_podId, "b1");
  // Removed before the next step, so that the URLs passed below decide which route answers.
  vek::platform::SetEnvironmentValue("QXDriveMediaPodReleaseIdUrl", nullptr);

  vek::platform::SetEnvironmentValue("QXDriveMediaEnvironmentUrl", "https://env.example");
  EXPECT_EQ(QELSysAppUpgradeToolsGetPodInfo(pod, (peer.Base() + "/ok").c_str()), S_OK);
  EXPECT_EQ(pod.m_webServiceUrl, "https://env.example");
  // Also after a failed service; not after a reply in the wrong form.
  EXPECT_EQ(QELSysAppUpgradeToolsGetPodInfo(pod, (peer.Base() + "/fail").c_str()), static_cast<HRESULT>(0x803D0011));
  EXPECT_EQ(pod.m_webServiceUrl, "https://env.example");
  EXPECT_EQ(QELSysAppUpgradeToolsGetPodInfo(pod, (peer.Base() + "/nocluster").c_str()),
            static_cast<HRESULT>(0x803D0000));
  // The reply lacks clusterID, so the URL it carried stays although the variable is still set.
  EXPECT_EQ(pod.m_webServiceUrl, "https://ws2.example");
  // Left in place, it would replace the web service URL that other tests in this process expect.
  vek::platform::SetEnvironmentValue("QXDriveMediaEnvironmentUrl", nullptr);
}

TEST(UpgradePod, ServiceThatDoesNotAnswerIsUnreachable) {
  // A port that was just free: nothing listens there.
  int port = 0;
  {
    // The peer is destroyed at the end of this block, which releases the port before the request
    // is made.
    CloudPeer gone;
    ASSERT_TRUE(gone.Started());
    // The port is the text after the last colon of the base address; the first colon belongs to
    // "http:".
    port = std::stoi(gone.Base().substr(gone.Base().rfind(':') + 1));
  }
  QELSysAppUpgradePodInfo pod;
  // No connection gives 0x803D0010, distinct from 0x803D0011 for a service that answers with
  // status 500.
  EXPECT_EQ(QELSysAppUpgradeToolsGetPodInfo(pod, ("http://127.0.0.1:" + std::to_string(port)).c_str()),
            static_cast<HRESULT>(0x803D0010));
}

// Both signs are needed: /moved has the login header but status 302, and /plain has status 200 but
// no header.
TEST(UpgradeTools, OnlyAStatus200FromTheLoginServiceIsARedirection) {
  CloudPeer& peer = PodPeer();
  ASSERT_TRUE(peer.Started());
  struct Case {
    const char* path;
    bool redirected;
  } cases[] = {{"/signin", true}, {"/moved", false}, {"/plain", false}};
  for (const Case& c : cases) {
    VEKHttpClient client;
    char* body = nullptr;
    int length = 0;
    int keepAlive = 0;
    client.Get((peer.Base() + c.path).c_str(), 0, &body, &length, &keepAlive);
    // The body that Get hands out belongs to the caller; it starts as null, which free accepts if
    // nothing was stored.
    std::free(body);
    EXPECT_EQ(QELSysAppUpgradeToolsCheckForLoginRedirect(client), c.redirected) << c.path;
  }
  // A client that has made no request has neither status nor header, and the check must answer
  // false for it.
  VEKHttpClient unused;
  EXPECT_FALSE(QELSysAppUpgradeToolsCheckForLoginRedirect(unused));
}

}  // namespace
