// The communication hub client: its port, launcher and environment in probe processes (each
// setting is fixed once per process), the URL rewriting in all four forms, and the check that a
// hub is this user's.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <veksys/communicationhub.h>
#include <veksys/environ.h>
#include <veksys/netinfo.h>
#include <veksys/sockets.h>
#include <veksys/unicodestring.h>

#include "http/client/hub_check.h"
#include "platform/system/environ.h"
#include "tests/processes/process_test_support.h"
#include "tests/support/probe.h"

namespace {

using vek::test::ProbeResult;
using vek::test::RunProbe;

// Checks the hub client partly from outside and partly in this process. The port, launcher and
// environment tests run http_probe as a child with its settings passed as environment entries,
// then compare its standard output and the trace on its standard error. The URL rewriting,
// QELSysPutEnv and the ownership checks are called directly. Two helpers play the other side:
// LauncherCopy gives the child a launcher that records its arguments, and hub_owner_probe holds a
// port as another user, which works only when the tests run as root.
constexpr HRESULT kCannotConnect = static_cast<HRESULT>(0x80072EFDu);
// Held as a std::string so that the URL tables below can join it to literals with +.
const std::string kSuffix(vek::http::kHubDomainSuffix);

unsigned FreePort() { return QELSysNetstatInfo().GetLocalFreePort(); }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string EnvironmentLines(unsigned port) {
  const std::string p = std::to_string(port);
  return "env:http_proxy=http=http://127.0.0.1:" + p + "\nenv:VEKHTTP_TYPE_PROXY=http=http://127.0.0.1:" + p +
         ";https=http://127.0.0.1:" + p + "\nenv:DisableVekHttpClientFirstRequest=1\n";
}

const char kNoEnvironment[] =
    "env:http_proxy unset\nenv:VEKHTTP_TYPE_PROXY unset\nenv:DisableVekHttpClientFirstRequest unset\n";

TEST(HubPort, IsReadOnceFromTheSetting) {
  struct Case {
    const char* value;  // null: unset
    const char* port;   // null: a free port
    const char* traced;
  };
  // The edges of the accepted range: 1024 is refused and 1025 is the first port taken as given,
  // 65535 the last. The value 1 is no port but asks for a free one. Text that is not a number is
  // traced as 0 and, like an empty value, leaves the hub off.
  const Case cases[] = {
      {nullptr, "0", nullptr},
      {"1", nullptr, "GetQELCommunicationHubPort Lambda GetFreePort=<"},
      {"1024", "0", "GetQELCommunicationHubPort Lambda EnvPort=<1024>"},
      {"1025", "1025", "GetQELCommunicationHubPort Lambda EnvPort=<1025>"},
      {"65535", "65535", nullptr},
      {"65536", "0", "EnvPort=<65536>"},  // past the last TCP port
      {"abc", "0", "EnvPort=<0>"},
      {"", "0", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    const std::vector<std::string> env{"QELSysTrace=-E HTTP"};
    std::vector<std::string> set = env;
    if (c.value != nullptr) set.push_back(std::string("QELCommunicationHub=") + c.value);
    // The last argument names the variable to keep out of the child's environment, so that a
    // setting inherited from the test run cannot turn the unset case into another one.
    const ProbeResult r = RunProbe("http_probe", {"hub-port"}, set, c.value == nullptr ? std::vector<std::string>{"QELCommunicationHub"} : std::vector<std::string>{});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    if (c.port != nullptr) {
      const std::string p = c.port;
      // The probe prints the port twice and then whether the hub is on: "port:0 0 on:0" for a
      // refused value, "port:1025 1025 on:1" for an accepted one.
      EXPECT_EQ(r.out, "port:" + p + " " + p + " on:" + (p == "0" ? "0" : "1") + "\n");
    } else {
      unsigned first = 0, second = 0;
      int on = 0;
      // A free port cannot be known beforehand, so it is read back from the output. Both readings
      // must agree, as a second choice of port within the process would differ, and the trace must
      // name the same number.
      ASSERT_EQ(std::sscanf(r.out.c_str(), "port:%u %u on:%d", &first, &second, &on), 3) << r.out;
      EXPECT_GT(first, 1024u);
      EXPECT_EQ(first, second);
      EXPECT_EQ(on, 1);
      EXPECT_TRUE(Has(r.err, "GetFreePort=<" + std::to_string(first) + ">")) << r.err;
    }
    if (c.traced != nullptr) {
      EXPECT_TRUE(Has(r.err, c.traced)) << r.err;
    }
    EXPECT_TRUE(Has(r.err, "[QELCommunicationHub] GetQELCommunicationHubPort END port=<")) << r.err;
  }
}

// The stand-in launcher copied to a folder and name holding blanks.
class LauncherCopy {
 public:
  // Both paths lie in this object's own temporary directory, so the record of one test is not seen
  // by another. The record itself does not exist until the launcher has run.
  LauncherCopy() {
    const std::filesystem::path folder = std::filesystem::path(m_dir.Path()) / "hub folder";
    std::filesystem::create_directories(folder);
    m_path = (folder / "hub launcher").string();
    std::filesystem::copy_file(std::string(VEKSYS_PROBE_DIR) + "/hub_launcher_probe", m_path);
    ::chmod(m_path.c_str(), 0700);
    m_record = m_dir.Path("record");
  }
  const std::string& Path() const { return m_path; }
  std::string RecordSetting() const { return "HUB_LAUNCHER_RECORD=" + m_record; }
  // The recorded arguments, waiting up to 20 s for the launcher to write them.
  std::vector<std::string> Arguments() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waiting for the name alone is enough: the launcher writes under a temporary name and renames
    // the file when it is complete, so a record that exists already holds its "end" line.
    while (!std::filesystem::exists(m_record) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> lines;
    std::istringstream in(vek::test::ReadWholeFile(m_record));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Looks once and does not wait, unlike Arguments.
  bool Started() const { return std::filesystem::exists(m_record); }

 private:
  vek::test::ProcessTempDir m_dir;
  std::string m_path;
  std::string m_record;
};

TEST(HubStart, StartsTheLauncherByItsQuotedPathAsAChildOfTheProtocol) {
  LauncherCopy launcher;
  const unsigned port = FreePort();
  const std::string p = std::to_string(port);
  const ProbeResult r = RunProbe("http_probe", {"hub-start", launcher.Path()},
                                 {"QELCommunicationHub=" + p, "QELSysTrace=-E HTTP", launcher.RecordSetting()});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The launcher is a process of its own and may still be writing when http_probe has ended, hence
  // the waiting read.
  const std::vector<std::string> args = launcher.Arguments();
  // Seven arguments, counting the program's own path, and the closing "end" line. The path counts
  // as one entry although it holds blanks, which shows that the quotes in the command line did
  // their work.
  ASSERT_EQ(args.size(), 8u) << r.err;
  EXPECT_EQ(args[0], launcher.Path());
  EXPECT_EQ(args[1], "-Port=" + p);
  EXPECT_EQ(args[2], "-LoginWithUI");
  EXPECT_EQ(args[3], "--pport");
  // The two process numbers differ from run to run, so they are only checked to be positive
  // numbers.
  EXPECT_GT(std::stoi(args[4]), 0);
  EXPECT_EQ(args[5], "--ppid");
  EXPECT_GT(std::stoi(args[6]), 0);
  EXPECT_EQ(args[7], "end");
  EXPECT_EQ(r.out, EnvironmentLines(port));
  EXPECT_TRUE(Has(r.err, "[QELCommunicationHub] StartQELCommunicationHub iPath=<" + launcher.Path() + ">")) << r.err;
  EXPECT_TRUE(Has(r.err, "[QELCommunicationHub] StartQELCommunicationHub Lambda cmd=<\"" + launcher.Path() +
                             "\" -Port=" + p + " -LoginWithUI>"))
      << r.err;
  EXPECT_TRUE(Has(r.err, "[QELCommunicationHub] StartQELCommunicationHub END hr=<0>")) << r.err;
  EXPECT_TRUE(Has(r.err, "[QELCommunicationHub] StartQELCommunicationHub iPath=<nullptr>")) << r.err;
  EXPECT_TRUE(Has(r.err, "[QELCommunicationHub] SetQELCommunicationHubEnv Lambda PROXY=<http_proxy=http=http://127.0.0.1:" + p + ">")) << r.err;
}

TEST(HubStart, ReachesAHubOfThisUserAtOnce) {
  LauncherCopy launcher;
  const unsigned port = FreePort();
  // With "listen" the port is answered within the probe's own user, so the first attempt must
  // connect and no retry line may appear.
  const ProbeResult r = RunProbe("http_probe", {"hub-start", launcher.Path(), "listen"},
                                 {"QELCommunicationHub=" + std::to_string(port), "QELSysTrace=-E HTTP",
                                  launcher.RecordSetting()});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "StartQELCommunicationHub Lambda Connection OK")) << r.err;
  EXPECT_FALSE(Has(r.err, "retry nb=")) << r.err;
  EXPECT_EQ(r.out, EnvironmentLines(port));
}

TEST(HubStart, StartsNothingWithTheHubOff) {
  LauncherCopy launcher;
  const ProbeResult r = RunProbe("http_probe", {"hub-start", launcher.Path()},
                                 {"QELSysTrace=-E HTTP", launcher.RecordSetting()}, {"QELCommunicationHub"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // 80004005 is E_FAIL. With the hub off the start ends before a command line is built, and the
  // three variables stay unset.
  EXPECT_TRUE(Has(r.err, "StartQELCommunicationHub END hr=<80004005>")) << r.err;
  EXPECT_FALSE(Has(r.err, "Lambda cmd=")) << r.err;
  EXPECT_EQ(r.out, kNoEnvironment);
  EXPECT_FALSE(launcher.Started());
}

TEST(HubEnvironment, ReplacesThePlaceholderWithThePortText) {
  const unsigned port = FreePort();
  const std::string p = std::to_string(port);
  struct Case {
    const char* text;
    unsigned expected;
  };
  // With "-" the port comes from the setting; a text of its own wins over the setting, so 4321
  // must appear in both variables although the hub's port is another one.
  for (const Case& c : {Case{"-", port}, Case{"4321", 4321}}) {
    SCOPED_TRACE(c.text);
    const ProbeResult r = RunProbe("http_probe", {"hub-env", c.text}, {"QELCommunicationHub=" + p, "QELSysTrace=-E HTTP"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "rc:0\n" + EnvironmentLines(c.expected));
    EXPECT_FALSE(Has(r.out, ":666"));
    EXPECT_TRUE(Has(r.err, "SetQELCommunicationHubEnv Lambda PROXY_WIN=<VEKHTTP_TYPE_PROXY=http=http://127.0.0.1:" +
                               std::to_string(c.expected) + ";https=http://127.0.0.1:" + std::to_string(c.expected) +
                               ">"))
        << r.err;
  }
  // With the hub off the call still returns 0, but it sets nothing, even though a port text was
  // given.
  const ProbeResult off = RunProbe("http_probe", {"hub-env", "4321"}, {}, {"QELCommunicationHub"});
  EXPECT_EQ(off.out, std::string("rc:0\n") + kNoEnvironment);
}

TEST(PutEnv, WritesThroughTheEnvironmentWriter) {
  std::map<std::string, std::string> table{{"GONE", "x"}};
  // From here on the writes go to this local table and not to the real environment. The writer
  // must be set back to null before the table goes out of scope, or later writes would reach a
  // destroyed map.
  vek::platform::SetEnvironmentForTest(&table);
  struct Case {
    const char* text;
    int result;
  };
  // The first '=' splits name from value, so "B=x=y" stores "x=y" under B. An empty value removes
  // the name, as GONE shows. A text without '=', with an empty name or with nothing at all is
  // refused with -1.
  const Case cases[] = {{"A=1", 0}, {"B=x=y", 0}, {"GONE=", 0}, {"C=\xC3\xA9", 0}, {"novalue", -1}, {"=x", -1}, {"", -1}};
  for (const Case& c : cases) {
    VEKUnicodeString text;
    text.BuildFromUTF8(c.text, std::strlen(c.text));
    EXPECT_EQ(QELSysPutEnv(text), c.result) << c.text;
  }
  VEKUnicodeString wide;
  // A wide text is stored as UTF-8: the one character U+20AC becomes the three bytes E2 82 AC.
  wide.BuildFromWChar(u"D=\u20ac");
  EXPECT_EQ(QELSysPutEnv(wide), 0);
  vek::platform::SetEnvironmentForTest(nullptr);
  // Comparing the whole table also proves that GONE was removed and that the refused texts left no
  // entry behind.
  const std::map<std::string, std::string> expected{{"A", "1"}, {"B", "x=y"}, {"C", "\xC3\xA9"}, {"D", "\xE2\x82\xAC"}};
  EXPECT_EQ(table, expected);
}

// The changed flag has a meaning only when the result is S_OK; after a failure the tests do not
// compare it.
struct Transformed {
  HRESULT result;
  std::string url;
  std::vector<std::string> headers;
  bool changed;
};

// Runs all four forms and checks they agree; the narrow form's outcome.
Transformed TransformAllForms(const std::string& input) {
  // The "stale" entry shows that the header list is replaced and not added to. It must be gone
  // after a failure too, since the failing cases expect an empty list. The result starts as
  // E_UNEXPECTED, which no case expects.
  Transformed t{E_UNEXPECTED, input, {"stale"}, false};
  bool changed = false;
  t.result = QELTransformUrlForHub(t.url, t.headers, &changed);
  t.changed = changed;

  std::string pairsUrl = input;
  std::vector<std::pair<std::string, std::string>> pairs{{"stale", "x"}};
  bool pairsChanged = false;
  EXPECT_EQ(QELTransformUrlForHubPairs(pairsUrl, pairs, &pairsChanged), t.result);
  EXPECT_EQ(pairsUrl, t.url);
  EXPECT_EQ(pairs.size(), t.headers.size());
  if (t.result == S_OK) {
    EXPECT_EQ(pairsChanged, t.changed);
  }

  VEKUnicodeString vusUrl;
  vusUrl.BuildFromUTF8(input.data(), input.size());
  std::vector<VEKUnicodeString> lines{VEKUnicodeString("stale")};
  bool vusChanged = false;
  EXPECT_EQ(QELTransformUrlForHubVUS(vusUrl, lines, &vusChanged), t.result);
  EXPECT_STREQ(vusUrl.ConvertToChar(), t.url.c_str());
  EXPECT_EQ(lines.size(), t.headers.size());
  // Stops at the shorter list: a difference in size has already been reported above, and indexing
  // past the end would crash the test instead.
  for (size_t i = 0; i < lines.size() && i < t.headers.size(); ++i) EXPECT_STREQ(lines[i].ConvertToChar(), t.headers[i].c_str());

  VEKUnicodeString vusPairsUrl;
  vusPairsUrl.BuildFromUTF8(input.data(), input.size());
  std::vector<std::pair<VEKUnicodeString, VEKUnicodeString>> vusPairs{{VEKUnicodeString("stale"), VEKUnicodeString("x")}};
  bool vusPairsChanged = false;
  EXPECT_EQ(QELTransformUrlForHubVUSPairs(vusPairsUrl, vusPairs, &vusPairsChanged), t.result);
  EXPECT_STREQ(vusPairsUrl.ConvertToChar(), t.url.c_str());
  // Compared with the narrow pairs and not with the header lines, because the pair forms keep name
  // and value apart where a line joins them as "X-QEL-HTTP: true".
  EXPECT_EQ(vusPairs.size(), pairs.size());
  for (size_t i = 0; i < vusPairs.size() && i < pairs.size(); ++i) {
    EXPECT_STREQ(vusPairs[i].first.ConvertToChar(), pairs[i].first.c_str());
    EXPECT_STREQ(vusPairs[i].second.ConvertToChar(), pairs[i].second.c_str());
  }
  if (!pairs.empty()) {
    EXPECT_EQ(pairs[0].first, "X-QEL-HTTP");
    EXPECT_EQ(pairs[0].second, "true");
  }
  return t;
}

TEST(HubTransform, RewritesUrlsForTheHubInEveryForm) {
  struct Case {
    std::string url;
    HRESULT result;
    std::string rewritten;
    bool header;
    bool changed;
  };
  const Case cases[] = {
      {"https://h.example/p/q", S_OK, "http://h.example" + kSuffix + "/p/q", false, true},
      {"http://h.example:8080/p", S_OK, "http://h.example" + kSuffix + ":8080/p", true, true},
      {"http://h.example" + kSuffix + "/p", S_OK, "http://h.example" + kSuffix + "/p", true, false},
      {"https://h" + kSuffix, S_OK, "http://h" + kSuffix, false, false},
      {"http://h", S_OK, "http://h" + kSuffix, true, true},
      {"http://h?q=1", S_OK, "http://h" + kSuffix + "?q=1", true, true},         // the host ends at '?'
      {"http://u:p@h:81/", S_OK, "http://u:p@h" + kSuffix + ":81/", true, true},  // not inside the user
      {"http://[::1]:81/", S_OK, "http://[::1]" + kSuffix + ":81/", true, true},
      {"http://[::1]" + kSuffix + ":81/", S_OK, "http://[::1]" + kSuffix + ":81/", true, false},
      {"ftp://h/p", E_FAIL, "ftp://h/p", false, false},
      {"HTTPS://h/p", E_FAIL, "HTTPS://h/p", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const Transformed t = TransformAllForms(c.url);
    EXPECT_EQ(t.result, c.result);
    EXPECT_EQ(t.url, c.rewritten);
    EXPECT_EQ(t.headers, c.header ? std::vector<std::string>{"X-QEL-HTTP: true"} : std::vector<std::string>{});
    if (c.result == S_OK) {
      EXPECT_EQ(t.changed, c.changed);
    }
  }
  std::string url = "http://h/";
  std::vector<std::string> headers;
  EXPECT_EQ(QELTransformUrlForHub(url, headers, nullptr), S_OK);  // no flag wanted
}

// A listener of this user on host; the connection to it is checked before and after it is
// accepted.
TEST(HubCheck, AcceptsAHubOfThisUserOnBothLoopbackFamilies) {
  struct Case {
    const char* host;
    int family;
  };
  for (const Case& c : {Case{"127.0.0.1", VEKSocketFamilyIPv4}, Case{"::1", VEKSocketFamilyIPv6}}) {
    SCOPED_TRACE(c.host);
    // Port 0 leaves the choice to the system; GetPort tells the client which one it became.
    VEKSocketConnector hub(0, 10, c.family);
    if (hub.Declare(c.host) != VEKSockOK) {
      if (c.family == VEKSocketFamilyIPv6) continue;  // no IPv6 loopback here
      FAIL() << "no IPv4 listener";
    }
    VEKSockets client;
    // This succeeds before Accept is called because the kernel completes connections into the
    // listener's backlog. The ownership check therefore has to work for a peer that no process has
    // accepted yet.
    ASSERT_EQ(vek::http::ConnectToOwnHub(client, hub.GetPort(), c.host), S_OK);
    EXPECT_TRUE(vek::http::HubPeerIsOwn(client.GetHandler()));  // not yet accepted
    VEKSockets* accepted = nullptr;
    ASSERT_EQ(hub.Accept(&accepted), VEKSockOK);
    // Takes over the object Accept handed out, and keeps the server's end open while the
    // connection is checked a second time.
    std::unique_ptr<VEKSockets> server(accepted);
    EXPECT_TRUE(vek::http::HubPeerIsOwn(client.GetHandler()));
  }
}

TEST(HubCheck, FindsNoHubWhereNothingListens) {
  VEKSockets client;
  EXPECT_EQ(vek::http::ConnectToOwnHub(client, static_cast<unsigned short>(FreePort()), nullptr), kCannotConnect);
  // After the failed connect the client has no peer to look up, and the check must answer false
  // for that as for a plain -1.
  EXPECT_FALSE(vek::http::HubPeerIsOwn(client.GetHandler()));
  EXPECT_FALSE(vek::http::HubPeerIsOwn(-1));
}

TEST(HubCheck, RefusesAPortHeldByAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "dropping a child to another user needs root";
  struct Case {
    const char* mode;
    const char* host;
  };
  // The two modes put the far end in different states: with "hold" the connection still waits in
  // the backlog, with "accept" it is a socket of the other process. Both must be recognized as
  // foreign.
  for (const Case& c : {Case{"hold", "127.0.0.1"}, Case{"accept", "127.0.0.1"}, Case{"hold", "::1"}}) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.host);
    vek::test::RunningProbe other("hub_owner_probe", {"65534", c.mode, c.host});
    const auto portLine = other.Line();
    // If ::1 cannot be bound, the probe exits with 4 before printing anything, so there is no line
    // to read.
    if (!portLine.has_value() && std::string(c.host) == "::1") continue;  // no IPv6 loopback here
    ASSERT_TRUE(portLine.has_value() && portLine->starts_with("port:"));
    const auto port = static_cast<unsigned short>(std::stoi(portLine->substr(5)));

    VEKSockets raw;
    // A plain connect has to work first. It shows that the port is reachable, so the refusal below
    // comes from the owner and not from a failed connection.
    ASSERT_EQ(raw.Connect(port, c.host), VEKSockOK);
    if (std::string(c.mode) == "accept") {
      // Waits until the probe has accepted; otherwise the check could run while the connection is
      // still in the backlog and repeat the "hold" case.
      ASSERT_EQ(other.Line(), std::optional<std::string>("accepted"));
    }
    EXPECT_FALSE(vek::http::HubPeerIsOwn(raw.GetHandler()));
    VEKSockets checked;
    EXPECT_EQ(vek::http::ConnectToOwnHub(checked, port, c.host), E_ACCESSDENIED);
    EXPECT_EQ(checked.GetHandler(), -1);  // closed: nothing can be sent on it
    EXPECT_EQ(other.Finish(), 0);
  }
}

TEST(HubCheck, StartCountsAnotherUsersHubAsNoAnswer) {
  if (::geteuid() != 0) GTEST_SKIP() << "dropping a child to another user needs root";
  for (const char* mode : {"hold", "accept"}) {
    SCOPED_TRACE(mode);
    // Without a host argument the probe listens on 127.0.0.1.
    vek::test::RunningProbe other("hub_owner_probe", {"65534", mode});
    const auto portLine = other.Line();
    ASSERT_TRUE(portLine.has_value() && portLine->starts_with("port:"));
    const std::string port = portLine->substr(5);
    LauncherCopy launcher;
    const ProbeResult r = RunProbe("http_probe", {"hub-start", launcher.Path()},
                                   {"QELCommunicationHub=" + port, "QELSysTrace=-E HTTP", launcher.RecordSetting()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The foreign listener does take connections, yet the start must go through its retries 0, 1
    // and 2 as if nobody had answered.
    for (const char* retry : {"Connect retry nb=<0>", "Connect retry nb=<1>", "Connect retry nb=<2>"})
      EXPECT_TRUE(Has(r.err, retry)) << retry << "\n" << r.err;
    EXPECT_FALSE(Has(r.err, "Connection OK")) << r.err;
    EXPECT_EQ(r.out, EnvironmentLines(static_cast<unsigned>(std::stoi(port))));  // prepared all the same
    EXPECT_EQ(other.Finish(), 0);
  }
}

}  // namespace
