// Thread-debug trace: the sink chosen by VEKThrDebug / VEKSocketDebug, the exact lines of the
// lock and event code, and the TCP console sink, each checked in a fresh probe process.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include "tests/support/probe.h"

namespace {

using vek::test::ProbeResult;

// The probe sees only the switches a test gives it, whatever the test runner's environment.
ProbeResult RunProbe(const std::string& probe, const std::vector<std::string>& args,
                     const std::vector<std::string>& env) {
  return vek::test::RunProbe(probe, args, env, {"VEKThrDebug", "VEKThrDebug_Host", "VEKSocketDebug"});
}

// The probe's "probe:key=hex" lines, and the stream with those lines taken out.
struct Report {
  // Keys are stored without the "probe:" prefix. Values stay as the hex text the probe printed, so
  // they can be placed straight into expected trace lines.
  std::map<std::string, std::string> values;
  std::string rest;
};

// For "probe:tid=1a2b" the equals sign is at 9, so the key is the three characters from 6, "tid",
// and the value is "1a2b". Lines without the prefix go to rest in their order.
Report SplitReport(const std::string& stream) {
  Report report;
  std::istringstream in(stream);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("probe:", 0) == 0) {
      const size_t eq = line.find('=');
      report.values[line.substr(6, eq - 6)] = line.substr(eq + 1);
    } else {
      // getline drops the newline and reaches the end of the stream only on a last line that had
      // none. Adding the newline back in the other cases keeps rest equal to the original bytes.
      report.rest += line + (in.eof() ? "" : "\n");
    }
  }
  return report;
}

// Compares text with the expected pieces joined; "@X" matches a lower-case hex number, the same
// one at every use of X.
::testing::AssertionResult MatchesWithHoles(const std::string& text, const std::string& pattern) {
  // Maps each hole name to the text it matched first. The pattern "dat=0x@D " against "dat=0x7f10
  // " binds D to "7f10", and a later @D must then find "7f10" again.
  std::map<char, std::string> bound;
  size_t t = 0;
  for (size_t p = 0; p < pattern.size(); ++p) {
    // A '@' that ends the pattern has no name after it and is compared as an ordinary character.
    if (pattern[p] == '@' && p + 1 < pattern.size()) {
      const char name = pattern[++p];
      size_t end = t;
      // The hole takes the longest run of lower-case hex digits. The pattern must therefore go on
      // with some other character, such as a blank or a newline, because a following a to f or
      // digit would be swallowed. The cast keeps bytes above 0x7F from reaching the character
      // functions as negative values, which they do not allow.
      while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end])) &&
             !std::isupper(static_cast<unsigned char>(text[end])))
        ++end;
      const std::string value = text.substr(t, end - t);
      // A hole must match at least one digit, and a name used before must match the same text as
      // before.
      if (value.empty() || (bound.count(name) && bound[name] != value))
        return ::testing::AssertionFailure() << "at offset " << t << " hole @" << name << " got '"
                                             << value << "'\nin:\n" << text;
      bound[name] = value;
      t = end;
    } else if (t >= text.size() || text[t++] != pattern[p]) {
      return ::testing::AssertionFailure() << "differs at offset " << t - 1 << "\nexpected:\n"
                                           << pattern << "\nactual:\n" << text;
    }
  }
  // The pattern is used up here, so any text left over is output the test did not expect, for
  // example one trace line too many.
  if (t != text.size()) return ::testing::AssertionFailure() << "extra text: " << text.substr(t);
  return ::testing::AssertionSuccess();
}

// Wraps each line as prefix, line, after. The lines bring their own newline, so after lands behind
// it; the console test uses that for the zero byte.
std::string Joined(const std::vector<std::string>& lines, const std::string& prefix,
                   const std::string& after) {
  std::string all;
  for (const auto& l : lines) all += prefix + l + after;
  return all;
}

// A loopback TCP listener on an ephemeral port (listening or only bound, to refuse connections).
class LoopbackPort {
 public:
  // The address is zeroed, so bind gets port 0 and the kernel picks a free port, which getsockname
  // then reads back. Any failure returns early and leaves port_ at 0, which the tests check before
  // they go on. SOCK_CLOEXEC keeps the socket from staying open in the probe process.
  explicit LoopbackPort(bool listening) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        (listening && listen(fd_, 4) != 0) ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
  }
  ~LoopbackPort() {
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }

  // Everything the first client sent until it closed; the probe has exited by then.
  std::string ReceiveAll() {
    pollfd pfd{fd_, POLLIN, 0};
    // The kernel completes connections from the listen backlog, so a client can connect, send and
    // exit before accept is called. If nothing arrives in ten seconds, the marker text makes the
    // caller's comparison fail with a readable reason.
    if (poll(&pfd, 1, 10000) != 1) return "<no connection>";
    const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // The console sink sends zero bytes, so the data is appended by length. Treating the buffer as
    // a C string would stop at the first of them.
    std::string data;
    char buffer[4096];
    ssize_t n;
    while ((n = read(client, buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<size_t>(n));
    close(client);
    return data;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Builds the text expected from the probe's "print" scenario, in the order in which that scenario
// prints. With all false, the two lines written through VEKThrDebugPrint are left out, while those
// from VEKThrDebugPrintAlways and VEKThrDebugEmit stay. The string after is put behind each line.
std::string PrintLines(const Report& report, bool all, const std::string& after) {
  std::vector<std::string> lines;
  // The id is used exactly as reported. If the probe did not report it, at() throws and the test
  // fails.
  const std::string main = "| tid=" + report.values.at("tid") + " | ";
  if (all) lines.push_back(main + "print 1\n");
  lines.push_back(main + "always two\n");
  // This line comes from the probe's second thread, so it carries that thread's id.
  if (all) lines.push_back("| tid=" + report.values.at("other") + " | thread\n");
  // The probe passes U+00E9 as UTF-16 and the trace must hold its UTF-8 form, C3 A9. The -5 went
  // in as a 64-bit argument.
  lines.push_back(main + "h\xC3\xA9|-5\n");
  lines.push_back(main + "emit\n");
  // The probe sends 2000 characters, of which 1023 are expected. The format has no newline, so the
  // output ends right after them.
  lines.push_back(main + std::string(1023, 'x'));  // the message is cut to its buffer
  return Joined(lines, "", after);
}

// Compares the complete stderr of the "locks" scenario, so an extra, missing or reordered trace
// line fails the test.
TEST(ThreadDebugLines, LockAndEventOperationsWriteTheirLinesToStderr) {
  const ProbeResult r = RunProbe("thread_debug_probe", {"stdout", "locks"}, {"VEKThrDebug=STDERR"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Report report = SplitReport(r.out);
  EXPECT_EQ(report.values.at("init"), "1");
  EXPECT_EQ(report.rest, "");
  const std::string e = report.values.at("event");
  const std::string w = report.values.at("point");
  // Addresses the probe reports are written in directly. Those it does not report are holes: D for
  // the standalone waiting point's dat, P and Q for the counting lock's waiting point, M for the
  // lock. Because a hole keeps its value, the creation and deletion lines must name the same
  // waiting point.
  const std::vector<std::string> lines = {
      "evt=creevt| evt=0x" + e + " \n",
      "evt=setsig | wp=0x" + e + " \n",
      "evt=setunsig | wp=0x" + e + " \n",
      "evt=waitsing_s | wp=0x" + e + " \n",
      "evt=waitsing_e | wp=0x" + e + " \n",
      "evt=waitsing_s | wp=0x0 \n",  // a null event is traced, then refused
      "evt=waitmult_s| wp_nb=1 \n",
      "evt=waitmult_e| wp_nb=1 rc=1001\n",
      "evt=waitmult_s| wp_nb=0 \n",  // refused arguments: no end line
      "evt=delevt | wp=0x" + e + " \n",
      "evt=crewp| wp=0x" + w + " | dat=0x@D \n",
      "evt=bcast | wp=0x" + w + " \n",
      "evt=reset | wp=0x" + w + " \n",
      "evt=delwp | wp=0x" + w + " | dat=0x@D \n",
      // The counting lock: its own waiting point, then its steps; the slim lock writes nothing.
      "evt=crewp| wp=0x@P | dat=0x@Q \n",
      "evt=readW | m=0x@M \n",
      "evt=readS | m=0x@M \n",
      "evt=readU | m=0x@M \n",
      "evt=bcast | wp=0x@P \n",
      "evt=writW | m=0x@M \n",
      "evt=writS | m=0x@M \n",
      "evt=bcast | wp=0x@P \n",
      "evt=bcast | wp=0x@P \n",
      "evt=delwp | wp=0x@P | dat=0x@Q \n",
  };
  // The scenario starts no thread of its own, so one thread id fits each line.
  EXPECT_TRUE(MatchesWithHoles(r.err, Joined(lines, "| tid=" + report.values.at("tid") + " | ", "")));
}

TEST(ThreadDebugLines, EventLinesAppearWithoutAnyWaitingPoint) {
  // Thread debugging is switched on while the library loads, not by the first waiting point.
  const ProbeResult r = RunProbe("thread_debug_probe", {"stdout", "events"}, {"VEKThrDebug=STDERR"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The "events" scenario reports no "init" value, so asking for it here would throw.
  const Report report = SplitReport(r.out);
  const std::string a = report.values.at("first");
  const std::string b = report.values.at("second");
  // The hole R accepts any lower-case hex result for the wait on two events. Only the presence and
  // place of the end line are fixed.
  const std::vector<std::string> lines = {
      "evt=creevt| evt=0x" + a + " \n",     "evt=creevt| evt=0x" + b + " \n",
      "evt=waitmult_s| wp_nb=2 \n",         "evt=waitmult_e| wp_nb=2 rc=@R\n",
      "evt=delevt | wp=0x" + a + " \n",     "evt=delevt | wp=0x" + b + " \n",
  };
  EXPECT_TRUE(MatchesWithHoles(r.err, Joined(lines, "| tid=" + report.values.at("tid") + " | ", "")));
}

// How much of the "print" scenario must reach the sink. The last two values correspond to
// PrintLines with all false and all true.
enum class Expected { kNothing, kUnconditionalLines, kAllLines };

// One environment and what it must lead to. The probe's report goes to the stream the trace does
// not use, so both streams can be checked in full.
struct SinkCase {
  const char* name;
  std::vector<std::string> environment;
  const char* scenario;
  bool linesOnStdout;  // where the lines go; the probe reports on the other stream
  // Result of VEKThrDebugInit as the probe prints it. It is "1" in the rows that set VEKThrDebug,
  // whatever its value, and "0" in the others.
  const char* init;
  Expected lines;
};

void PrintTo(const SinkCase& c, std::ostream* os) { *os << c.name; }

class ThreadDebugSinks : public ::testing::TestWithParam<SinkCase> {};

// Runs the probe once per row, then checks both streams: the report stream may hold nothing but
// report lines, and the other must equal the expected text exactly.
TEST_P(ThreadDebugSinks, EnvironmentChoosesSwitchAndStream) {
  const SinkCase& c = GetParam();
  const ProbeResult r =
      RunProbe("thread_debug_probe", {c.linesOnStdout ? "stderr" : "stdout", c.scenario}, c.environment);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Report report = SplitReport(c.linesOnStdout ? r.err : r.out);
  EXPECT_EQ(report.values.at("init"), c.init);
  EXPECT_EQ(report.rest, "");
  // With equal ids, the thread line could carry the wrong one unnoticed.
  EXPECT_NE(report.values.at("tid"), report.values.at("other"));
  const std::string expected =
      c.lines == Expected::kNothing ? "" : PrintLines(report, c.lines == Expected::kAllLines, "");
  EXPECT_EQ(c.linesOnStdout ? r.out : r.err, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, ThreadDebugSinks,
    ::testing::Values(
        SinkCase{"ThreadStdout", {"VEKThrDebug=STDOUT"}, "print", true, "1", Expected::kAllLines},
        SinkCase{"ThreadStderr", {"VEKThrDebug=STDERR"}, "print", false, "1", Expected::kAllLines},
        SinkCase{"ThreadOtherValue", {"VEKThrDebug=YES"}, "print", false, "1", Expected::kNothing},
        SinkCase{"ThreadOtherValueStdout", {"VEKThrDebug=YES"}, "print", true, "1", Expected::kNothing},
        SinkCase{"ThreadWinsOverSocket", {"VEKThrDebug=YES", "VEKSocketDebug=STDOUT"}, "print", true,
                 "1", Expected::kNothing},
        SinkCase{"SocketStdout", {"VEKSocketDebug=STDOUT"}, "print", true, "0",
                 Expected::kUnconditionalLines},
        SinkCase{"SocketOtherValueIsStderr", {"VEKSocketDebug=YES"}, "print", false, "0",
                 Expected::kUnconditionalLines},
        SinkCase{"NoSwitch", {}, "print", false, "0", Expected::kNothing},
        SinkCase{"NoSwitchStdout", {}, "print", true, "0", Expected::kNothing}),
    [](const auto& info) { return std::string(info.param.name); });

// VEKSocketDebug lets the unconditional prints through, as the sink table shows, but lock and
// event lines must stay silent under it.
TEST(ThreadDebugLines, LockLinesNeedTheSwitch) {
  const ProbeResult r = RunProbe("thread_debug_probe", {"stdout", "locks"}, {"VEKSocketDebug=STDERR"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(SplitReport(r.out).rest, "");
  EXPECT_EQ(r.err, "");
}

struct ConsoleCase {
  const char* variable;  // VEKThrDebug or VEKSocketDebug
  const char* host;      // VEKThrDebug_Host, or null for unset (127.0.0.1)
};

void PrintTo(const ConsoleCase& c, std::ostream* os) {
  *os << c.variable << " host " << (c.host ? c.host : "unset");
}

class ThreadDebugConsole : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(ThreadDebugConsole, ListenerReceivesEachLineWithItsZeroByte) {
  // The listener has to exist before the probe starts, since its port number goes into the probe's
  // environment, for example as "PORT:40001".
  LoopbackPort console(true);
  ASSERT_NE(console.port(), 0);
  std::vector<std::string> env = {std::string(GetParam().variable) + "=PORT:" +
                                  std::to_string(console.port())};
  if (GetParam().host != nullptr) env.push_back(std::string("VEKThrDebug_Host=") + GetParam().host);
  const ProbeResult r = RunProbe("thread_debug_probe", {"stdout", "print"}, env);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Report report = SplitReport(r.out);
  // The variable decides two things: the init result and whether the full set of lines or only the
  // unconditional ones arrives.
  const bool threadDebug = std::string(GetParam().variable) == "VEKThrDebug";
  EXPECT_EQ(report.values.at("init"), threadDebug ? "1" : "0");
  EXPECT_EQ(report.rest, "");
  // An empty stderr shows that the connection worked, as a failed one leaves its reason and the
  // trace there.
  EXPECT_EQ(r.err, "");
  // The one-character string is built by count because a "\0" literal would convert to an empty
  // string. The zero byte also follows the last, cut message, which has no newline.
  EXPECT_EQ(console.ReceiveAll(), PrintLines(report, threadDebug, std::string(1, '\0')));
}

INSTANTIATE_TEST_SUITE_P(Hosts, ThreadDebugConsole,
                         ::testing::Values(ConsoleCase{"VEKThrDebug", nullptr},
                                           ConsoleCase{"VEKThrDebug", "127.0.0.1"},
                                           ConsoleCase{"VEKThrDebug", "localhost"},
                                           ConsoleCase{"VEKSocketDebug", nullptr}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so the host
                           // itself cannot be used. The rows become names such as
                           // "VEKThrDebugHostUnset", and the first letter 'l' tells localhost from
                           // the numeric address.
                           return std::string(info.param.variable) + "Host" +
                                  (info.param.host == nullptr ? std::string("Unset")
                                   : info.param.host[0] == 'l' ? std::string("Name")
                                                               : std::string("Address"));
                         });

// A host that cannot be used and the start of the message expected for it. The text is matched
// exactly, including the double space in the gethostbyname row.
struct UnreachableCase {
  const char* host;
  const char* perrorText;
};

void PrintTo(const UnreachableCase& c, std::ostream* os) { *os << c.perrorText; }

class ThreadDebugUnreachable : public ::testing::TestWithParam<UnreachableCase> {};

// The socket stays bound while the probe runs, so the port remains taken and refuses connections.
// In the unresolved row the name lookup fails first; names under .invalid are reserved and do not
// resolve.
TEST_P(ThreadDebugUnreachable, FallsBackToStderrAfterSayingWhy) {
  LoopbackPort refusing(false);  // bound, never listening: connections are refused
  ASSERT_NE(refusing.port(), 0);
  std::vector<std::string> env = {"VEKThrDebug=PORT:" + std::to_string(refusing.port())};
  if (GetParam().host != nullptr) env.push_back(std::string("VEKThrDebug_Host=") + GetParam().host);
  const ProbeResult r = RunProbe("thread_debug_probe", {"stdout", "print"}, env);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Report report = SplitReport(r.out);
  EXPECT_EQ(report.values.at("init"), "1");
  // Only the text up to the colon is compared, because the reason after it comes from the system.
  const std::string why = std::string(GetParam().perrorText) + ": ";
  ASSERT_EQ(r.err.rfind(why, 0), 0u) << r.err;
  // The first newline ends the error message. The rest must be the full trace starting with "print
  // 1", so the fallback may not lose the line that was due when the connection failed.
  const size_t end = r.err.find('\n');
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(r.err.substr(end + 1), PrintLines(report, true, ""));
}

INSTANTIATE_TEST_SUITE_P(Causes, ThreadDebugUnreachable,
                         ::testing::Values(UnreachableCase{nullptr, "thread_cnx connect"},
                                           UnreachableCase{"no-such-host.invalid",
                                                           "thread_cnx  gethostbyname"}),
                         [](const auto& info) {
                           return std::string(info.param.host == nullptr ? "Refused" : "Unresolved");
                         });

}  // namespace
