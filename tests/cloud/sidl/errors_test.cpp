// The SIDL channel's judgement of answers: the status table, the check ping of a redirect, the
// error pairs per channel and process-wide, and the packet dump's masking.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <veksys/httpclient.h>
#include <veksys/httpcookies.h>
#include <veksys/sidlcommunication.h>
#include <veksys/tsdico.h>

#include "tests/support/child_peer.h"
#include "tests/support/dump_directory.h"

namespace {

// Runs its own copy of the peer script and needs only the number of requests, not their content.
class ErrorPeer {
 public:
  ErrorPeer() : m_child({"python3", vek::test::SupportDirectory() + "/sidl_peer.py"}) {}
  std::string Base(const std::string& scenario) const {
    return "http://127.0.0.1:" + std::to_string(m_child.Port()) + "/" + scenario;
  }
  // Counts the lines of the peer's log that begin with "R ". The same two characters also occur
  // inside other lines, so a match counts only at the start of the text or right after a line
  // break.
  int Requests() const {
    VEKHttpClient client;
    char* body = nullptr;
    int length = 0;
    client.Get(Base("__requests").c_str(), 0, &body, &length, nullptr);
    std::string text = body != nullptr ? std::string(body, size_t(length)) : std::string();
    std::free(body);
    int count = 0;
    for (size_t at = 0; (at = text.find("R ", at)) != std::string::npos; at += 2)
      if (at == 0 || text[at - 1] == '\n') ++count;
    return count;
  }
  void Reset() const {
    VEKHttpClient client;
    client.Get(Base("__reset").c_str(), 0, nullptr);
  }

 private:
  vek::test::ChildPeer m_child;
};

// Started at the first call and shared by the tests from then on, so a count of requests is
// meaningful only after Reset.
ErrorPeer& Peer() {
  static ErrorPeer peer;
  return peer;
}

struct Pair {
  std::string catalogue, key;
  bool first = false, second = false;
};

// Fetching also empties the channel's stored pair. The caller chooses the starting value of second
// because GetError leaves it alone when nothing is stored; passing true shows whether it was
// written.
Pair TakeChannelError(QELSysHTTPCommunication& channel, bool second = false) {
  VEKUnicodeString c, k;
  Pair p;
  p.second = second;
  channel.GetError(c, k, p.first, p.second);
  p.catalogue = c.ConvertToChar();
  p.key = k.ConvertToChar();
  return p;
}

// Fetches and thereby clears the process-wide pair. As that pair keeps the first error until
// fetched, tests call this at the start to drop leftovers and at the end to leave none.
Pair TakeProcessError() {
  VEKUnicodeString c, k;
  Pair p;
  QELSysHTTPCommuncationGetError(c, k, p.first, p.second);
  p.catalogue = c.ConvertToChar();
  p.key = k.ConvertToChar();
  return p;
}

// A SIDL request to scenario, sent; keepError asks for error statuses to surface at the first read.
void Send(QELSysHTTPCommunication& channel, const std::string& scenario, bool keepError) {
  ASSERT_EQ(channel.SetUrl(Peer().Base(scenario).c_str()), S_OK);
  ASSERT_EQ(channel.SetMethod("POST"), S_OK);
  ASSERT_EQ(channel.BeginRequest(), S_OK);
  if (keepError) {
    const int32_t one = 1;
    ASSERT_EQ(channel.SetOptions(0x80000000, &one, 4), S_OK);
  }
  QELSysTSDico parameters;
  parameters.Insert("SidlProcessorClass", "P");
  ASSERT_EQ(channel.SetConnectionParameters(&parameters), S_OK);
  ASSERT_EQ(channel.WriteInt(1), S_OK);
  // The result is ignored on purpose: the callers judge the answer by the first read and the
  // stored pair.
  channel.EndRequest();
}

}  // namespace

TEST(SidlStatus, EveryStatusGetsItsKey) {
  // No request is sent for the statuses themselves: GetRequestStatus is called directly with each
  // number.
  TakeProcessError();
  QELSysHTTPCommunication channel(0);
  // A 302 pings this URL: a failing ping here.
  ASSERT_EQ(channel.SetUrl(Peer().Base("status503").c_str()), S_OK);
  // Indexed by status - 400, 18 entries for 400 to 417. Several keys share a number at the end,
  // such as 405 and 406 with 141036, so only the whole key tells them apart.
  const char* const k4xx[] = {"ERR_SidlHTTPBadRequest_141031", "ERR_SidlHTTPUnauthorized_141032",
                              "ERR_SidlHTTPPaymentRequired_141033", "ERR_SidlHTTPForbidden_141034",
                              "ERR_SidlHTTPNotFound_141035", "ERR_SidlHTTPMethodNotAllowed_141036",
                              "ERR_SidlHTTPNotAcceptable_141036", "ERR_SidlHTTPProxyAuthFailed_141037",
                              "ERR_SidlHTTPServerTimeout_141038", "ERR_SidlHTTPConflict_141039",
                              "ERR_SidlHTTPGone_141039", "ERR_SidlHTTPLengthRequired_141039",
                              "ERR_SidlHTTPPreconditionFailed_141039", "ERR_SidlHTTPRequestEntityTooLarge_141039",
                              "ERR_SidlHTTPRequestURITooLong_141039", "ERR_SidlHTTPUnsupportedMediaType_141039",
                              "ERR_SidlHTTPRequestedRangeNotSatisfiable_141039",
                              "ERR_SidlHTTPExpectationFailed_141039"};
  // Indexed by status - 500, for 500 to 505.
  const char* const k5xx[] = {"ERR_SidlHTTPInternalServerError_141042", "ERR_SidlHTTPNotImplemented_141043",
                              "ERR_SidlHTTPBadGateway_141043", "ERR_SidlHTTPServiceUnavailable_141047",
                              "ERR_SidlHTTPGatewayTimeout_141044", "ERR_SidlUnSupportedHTTPLevel_141045"};
  for (int status = 100; status <= 599; ++status) {
    // A value that is neither S_OK nor E_FAIL, so a result equal to it can only be the argument
    // handed back.
    const long given = -7;
    const HRESULT result = channel.GetRequestStatus(given, status, true);
    // Taken in each round, so an error left by one status cannot pass for that of the next.
    const Pair error = TakeChannelError(channel);
    std::string catalogue = "PLMSidlError", key;
    HRESULT expected = E_FAIL;
    if (status == 200) {
      catalogue.clear();
      expected = S_OK;
    } else if (status == 302) {
      // 302 has to be tested before the range below, which would also match it. With the failing
      // ping it gets the same key as 408.
      key = "ERR_SidlHTTPServerTimeout_141038";
      expected = given;
    } else if (status > 200 && status < 400) {
      key = "ERR_SidlUnsupportedHttpStatus_141075";
      expected = given;
    } else if (status >= 400 && status <= 417) {
      key = k4xx[status - 400];
    } else if (status >= 500 && status <= 505) {
      key = k5xx[status - 500];
    } else {
      // What remains, 100 to 199, 418 to 499 and 506 to 599, shares one general pair from another
      // catalogue.
      catalogue = "VEKComSidlError";
      key = "VEKComSidl_151001";
    }
    EXPECT_EQ(result, expected) << status;
    EXPECT_EQ(error.catalogue, catalogue) << status;
    EXPECT_EQ(error.key, key) << status;
  }
  TakeProcessError();
}

TEST(SidlStatus, RedirectPingsToTellSessionTimeoutFromDeadServer) {
  TakeProcessError();
  QELSysHTTPCommunication channel(0);
  // This URL answers the ping, so the server is alive and the redirect is taken as an expired
  // session; the table test has the opposite case.
  ASSERT_EQ(channel.SetUrl(Peer().Base("ping").c_str()), S_OK);
  EXPECT_EQ(channel.GetRequestStatus(-3, 302, false), -3);
  // second goes in as true, so finding it false shows that GetError wrote it.
  Pair error = TakeChannelError(channel, true);
  EXPECT_EQ(error.key, "ERR_SidlHTTPServerSessionTimeout_141048");
  EXPECT_FALSE(error.first);
  EXPECT_FALSE(error.second);
  // 301 sends no ping.
  Peer().Reset();
  EXPECT_EQ(channel.GetRequestStatus(-3, 301, false), -3);
  EXPECT_EQ(TakeChannelError(channel).key, "ERR_SidlUnsupportedHttpStatus_141075");
  EXPECT_EQ(Peer().Requests(), 0);
  TakeProcessError();
}

TEST(SidlStatus, KeptErrorStatusSurfacesAtTheFirstRead) {
  TakeProcessError();
  struct Case {
    const char* scenario;
    const char* catalogue;
    const char* key;
  } cases[] = {{"status404", "PLMSidlError", "ERR_SidlHTTPNotFound_141035"},
               {"status418", "VEKComSidlError", "VEKComSidl_151001"}};
  for (const auto& c : cases) {
    QELSysHTTPCommunication channel(0);
    Send(channel, c.scenario, true);
    int value = 0;
    EXPECT_EQ(channel.ReadInt(value), E_FAIL) << c.scenario;
    const Pair error = TakeChannelError(channel);
    EXPECT_EQ(error.catalogue, c.catalogue) << c.scenario;
    EXPECT_EQ(error.key, c.key) << c.scenario;
    TakeProcessError();
  }
  // Without keep-error the negated status fails the start and no pair is stored.
  QELSysHTTPCommunication channel(0);
  Send(channel, "status404", false);
  int value = 0;
  EXPECT_EQ(channel.ReadInt(value), E_FAIL);
  EXPECT_TRUE(TakeChannelError(channel).key.empty());
}

TEST(SidlStatus, AnswerWithoutSidlHeaderEmptiesTheCookieStore) {
  TakeProcessError();
  const std::string url = Peer().Base("");
  // The cookie must be in the store first, or the failing lookup at the end would prove nothing.
  ASSERT_EQ(VEKSysSetCookie(url.c_str(), "kept=1", 0), 0);
  QELSysHTTPCommunication channel(0);
  Send(channel, "nosidl", false);
  int value = 0;
  EXPECT_EQ(channel.ReadInt(value), E_FAIL);
  const Pair error = TakeChannelError(channel);
  // An answer that fails the header check gets the same key as a timeout, but with both flags set.
  EXPECT_EQ(error.key, "ERR_SidlHTTPServerTimeout_141038");
  EXPECT_TRUE(error.first);
  EXPECT_TRUE(error.second);
  char* cookies = nullptr;
  // A result other than 0 means that no cookie is left for the URL.
  EXPECT_NE(VEKSysGetCookie(url.c_str(), nullptr, &cookies, 0), 0);
  std::free(cookies);
  TakeProcessError();
}

TEST(SidlErrors, ProcessWideErrorIsTheFirstUntilFetched) {
  TakeProcessError();
  QELSysHTTPCommunication one(0), two(0);
  one.SetError("A", "first");
  // This second error does not replace the first one process-wide, but channel two keeps it for
  // itself: fetching the process pair leaves it in place, as the check further down shows.
  two.SetError("B", "second");
  Pair p = TakeProcessError();
  EXPECT_EQ(p.catalogue, "A");
  EXPECT_EQ(p.key, "first");
  p = TakeProcessError();
  EXPECT_TRUE(p.catalogue.empty() && p.key.empty());
  EXPECT_EQ(TakeChannelError(two).key, "second");
  // A second fetch of the channel: empty, first false, second unchanged.
  const Pair again = TakeChannelError(two, true);
  EXPECT_TRUE(again.key.empty());
  EXPECT_FALSE(again.first);
  EXPECT_TRUE(again.second);
  // This particular pair makes the fetch report both flags as true.
  one.SetError("PLMProcessorLogon", "PLMProcessorVorlithAuth_00001");
  p = TakeProcessError();
  EXPECT_TRUE(p.first && p.second);
}

TEST(SidlPing, LossAndLatency) {
  QELSysHTTPCommunication channel(0);
  // Starting from 9 shows that both outputs are written, on failure too.
  uint64_t loss = 9, latency = 9;
  ASSERT_EQ(channel.SetUrl(Peer().Base("ping").c_str()), S_OK);
  EXPECT_EQ(channel.Ping(2, loss, latency), S_OK);
  EXPECT_EQ(loss, 0u);
  EXPECT_NE(latency, ~uint64_t(0));
  // Zero pings fail with a loss of 0, so the loss alone does not reveal a failure. The latency
  // does: it is all ones when there is no measurement.
  EXPECT_EQ(channel.Ping(0, loss, latency), E_FAIL);
  EXPECT_EQ(loss, 0u);
  EXPECT_EQ(latency, ~uint64_t(0));
  ASSERT_EQ(channel.SetUrl(Peer().Base("status503").c_str()), S_OK);
  EXPECT_EQ(channel.Ping(3, loss, latency), E_FAIL);
  // Loss is a percentage: all 3 pings failed, hence 100.
  EXPECT_EQ(loss, 100u);
  EXPECT_EQ(latency, ~uint64_t(0));
  TakeProcessError();
}

TEST(SidlDump, SecretsNeverReachTheDump) {
  const vek::test::FreshDumpDirectory fresh;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("sidl_dump_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  ::setenv("VEKComSidlTraceFilePath", dir.c_str(), 1);
  {
    QELSysHTTPCommunication channel(0);
    ::unsetenv("VEKComSidlTraceFilePath");
    // The variable is already unset here, so the channel must have taken the dump path by the end
    // of its construction.
    ASSERT_EQ(channel.SetUrl(Peer().Base("cookie").c_str()), S_OK);
    ASSERT_EQ(channel.SetMethod("POST"), S_OK);
    ASSERT_EQ(channel.BeginRequest(), S_OK);
    ASSERT_EQ(channel.AddRequestHeaders("Authorization: Basic QUTHVALUE\r\n", 0x40000000), S_OK);
    QELSysTSDico parameters;
    parameters.Insert("SidlProcessorClass", "P");
    ASSERT_EQ(channel.SetConnectionParameters(&parameters), S_OK);
    ASSERT_EQ(channel.WriteString(VEKUnicodeString("VISIBLEDATA")), S_OK);
    ASSERT_EQ(channel.EndRequest(), S_OK);
    int value = 0;
    EXPECT_EQ(channel.ReadInt(value), S_OK);
    // A logon request: nothing of it reaches the dump.
    ASSERT_EQ(channel.BeginRequest(), S_OK);
    // The same channel and parameters serve a second request. IsLogon has to be set before the
    // string is written for the whole request to stay out of the dump.
    parameters.Insert("IsLogon", "YES");
    ASSERT_EQ(channel.SetConnectionParameters(&parameters), S_OK);
    ASSERT_EQ(channel.WriteString(VEKUnicodeString("LOGONSECRET")), S_OK);
    ASSERT_EQ(channel.EndRequest(), S_OK);
    EXPECT_EQ(channel.ReadInt(value), S_OK);
  }
  std::string all;
  // Reads the files only after the block above has destroyed the channel, and searches
  // subdirectories as well.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    all += text.str();
  }
  // The two positive checks come first because an empty or missing dump would pass the three
  // checks for absent secrets. The first shows that ordinary data is written, the second that
  // masking took place.
  EXPECT_NE(all.find("VISIBLEDATA"), std::string::npos) << "the dump is written";
  EXPECT_NE(all.find("***"), std::string::npos);
  EXPECT_EQ(all.find("SECRETVALUE"), std::string::npos);
  EXPECT_EQ(all.find("QUTHVALUE"), std::string::npos);
  EXPECT_EQ(all.find("LOGONSECRET"), std::string::npos);
  std::filesystem::remove_all(dir);
  TakeProcessError();
}
