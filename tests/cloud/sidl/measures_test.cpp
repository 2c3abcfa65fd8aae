// The connection measures against the loopback services processor: loss and latency, the growing
// passes of the rate measures, the server's own time taken off, the backup URL, the M1 store's
// initial state and the performance trace's lines.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <veksys/sidlcommunication.h>
#include <veksys/sidlmeasures.h>
#include <veksys/trace.h>

#include "tests/support/sidl_peer.h"

namespace {

using vek::test::SidlRecord;

vek::test::SidlServicesPeer& Peer() {
  static vek::test::SidlServicesPeer peer;
  return peer;
}

std::vector<SidlRecord> Measured() {
  std::vector<SidlRecord> out;
  for (const SidlRecord& r : Peer().Requests())
    if (r.path.find("/services") == 0) out.push_back(r);
  return out;
}

constexpr uint64_t kAllPasses = 1000 + 10000 + 100000 + 1000000 + 10000000;

}  // namespace

TEST(SidlMeasures, PingCountsFailedExchangesAsLossAndAveragesTheRest) {
  Peer().Reset();
  // Exchanges 2 and 4 lack their data; the fifth takes 3 s, so a sum instead of a mean shows.
  QELSysHTTPCommunication channel(1);
  ASSERT_EQ(channel.SetUrl(Peer().Base("services/fail=2.4/delay=3@5").c_str()), S_OK);
  uint64_t loss = 7, latency = 7;
  EXPECT_EQ(channel.Ping(5, loss, latency), S_OK);
  EXPECT_EQ(loss, 40u);
  EXPECT_GE(latency, 1000u);
  EXPECT_LT(latency, 3000u);
  const auto requests = Measured();
  ASSERT_EQ(requests.size(), 5u);
  for (const SidlRecord& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_NE(r.path.find("ProcName=PLMSidlComServicesProcessor"), std::string::npos) << r.path;
    EXPECT_EQ(r.kind, 2);
    EXPECT_EQ(r.trigger, "8000000");
  }
}

TEST(SidlMeasures, PingWithEveryExchangeFailingReportsAllOnes) {
  Peer().Reset();
  QELSysHTTPCommunication channel(1);
  ASSERT_EQ(channel.SetUrl(Peer().Base("services/fail=1.2.3").c_str()), S_OK);
  uint64_t loss = 7, latency = 7;
  EXPECT_EQ(channel.Ping(3, loss, latency), E_FAIL);
  EXPECT_EQ(loss, 100u);
  EXPECT_EQ(latency, ~uint64_t(0));
  // One exchange failing out of one, and one of three: the loss truncates.
  Peer().Reset();
  ASSERT_EQ(channel.SetUrl(Peer().Base("services/fail=3").c_str()), S_OK);
  EXPECT_EQ(channel.Ping(3, loss, latency), E_FAIL);
  EXPECT_EQ(loss, 33u);
  EXPECT_NE(latency, ~uint64_t(0));
}

TEST(SidlMeasures, PingWithoutExchangesSendsNothing) {
  Peer().Reset();
  QELSysHTTPCommunication channel(1);
  ASSERT_EQ(channel.SetUrl(Peer().Base("services").c_str()), S_OK);
  uint64_t loss = 7, latency = 7;
  EXPECT_EQ(channel.Ping(0, loss, latency), E_FAIL);
  EXPECT_EQ(latency, ~uint64_t(0));
  EXPECT_EQ(loss, 0u);
  EXPECT_TRUE(Measured().empty());
}

TEST(SidlMeasures, ChannelWithoutUrlMeasuresTheBackupServer) {
  Peer().Reset();
  std::string backup = Peer().Base("services");
  ASSERT_EQ(QELSysHTTPCommunication::SetBackupSIDLServerUrl(backup.data()), S_OK);
  QELSysHTTPCommunication channel(1);
  uint64_t loss = 7, latency = 7, rate = 0;
  EXPECT_EQ(channel.Ping(1, loss, latency), S_OK);
  EXPECT_EQ(loss, 0u);
  EXPECT_NE(latency, ~uint64_t(0));
  std::string none;
  QELSysHTTPCommunication::SetBackupSIDLServerUrl(none.data());
  EXPECT_EQ(Measured().size(), 1u);
  // Without either URL nothing is reached and every exchange fails.
  QELSysHTTPCommunication unnamed(1);
  EXPECT_EQ(unnamed.Ping(2, loss, latency), E_FAIL);
  EXPECT_EQ(loss, 100u);
  EXPECT_EQ(unnamed.Download(0, rate), E_FAIL);
  EXPECT_EQ(rate, 0u);
  EXPECT_EQ(Measured().size(), 1u);
}

TEST(SidlMeasures, RatesGrowTenfoldUpToTheLargestPass) {
  const std::vector<long long> all = {1000, 10000, 100000, 1000000, 10000000};
  struct Case {
    bool upload;
    const char* options;
    std::vector<long long> passes;
    bool rateIsTotal;
  } cases[] = {
      // A fast server: every pass, then stop.
      {false, "", all, false},
      // A second's worth of line time in the first pass ends the measure.
      {false, "/delay=1.1", {1000}, false},
      {true, "/delay=1.1", {1000}, false},
      // The server's own time above the measured one adds nothing: the rate is the total.
      {false, "/servertime=100000", all, true},
      {true, "/servertime=100000", all, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.upload ? "upload" : "download") + c.options);
    Peer().Reset();
    QELSysHTTPCommunication channel(1);
    ASSERT_EQ(channel.SetUrl((Peer().Base("services") + c.options).c_str()), S_OK);
    uint64_t rate = 0;
    EXPECT_EQ(c.upload ? channel.Upload(12345, rate) : channel.Download(12345, rate), S_OK);
    const auto requests = Measured();
    ASSERT_EQ(requests.size(), c.passes.size());
    uint64_t total = 0;
    for (size_t i = 0; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].kind, c.upload ? 1 : 0);
      EXPECT_EQ(requests[i].count, c.passes[i]);
      // An upload carries exactly its count of zero bytes.
      EXPECT_EQ(requests[i].zeros, c.upload ? c.passes[i] : 0);
      EXPECT_EQ(requests[i].others, 0);
      total += uint64_t(c.passes[i]);
    }
    if (c.rateIsTotal) {
      EXPECT_EQ(rate, kAllPasses);
    } else {
      EXPECT_LT(rate, total);
    }
  }
}

TEST(SidlMeasures, RateWithoutTheServerTimeFails) {
  // Every answer lacks its data: nothing is counted and the closing double never comes.
  Peer().Reset();
  QELSysHTTPCommunication channel(1);
  ASSERT_EQ(channel.SetUrl(Peer().Base("services/fail=1.2.3.4.5.6").c_str()), S_OK);
  uint64_t rate = 9;
  EXPECT_EQ(channel.Download(0, rate), E_FAIL);
  EXPECT_EQ(rate, 0u);
  EXPECT_EQ(Measured().size(), 5u);
}

TEST(SidlMeasures, NetworkTestIsNotMeasured) {
  QELSysHTTPCommunication channel(1);
  EXPECT_EQ(channel.NetworkTest(1), E_FAIL);
}

TEST(SidlMeasures, NetworkTestLeavesItsTraceLine) {
  QELSysTraceDestroyManager();
  int created = 0;
  ASSERT_EQ(QELSysTraceCreateManager("-E HTTP", &created), 0);
  testing::internal::CaptureStderr();
  {
    QELSysHTTPCommunication channel(1);
    EXPECT_EQ(channel.NetworkTest(0), E_FAIL);
  }
  const std::string out = testing::internal::GetCapturedStderr();
  QELSysTraceDestroyManager();
  const size_t at = out.find("]\tQELSysHTTPCommunication::NetworkTest\n");
  ASSERT_NE(at, std::string::npos) << out;
  // The request number before it, eight digits in brackets.
  ASSERT_GE(at, 9u);
  EXPECT_EQ(out[at - 9], '[');
  EXPECT_EQ(out.substr(at - 8, 8).find_first_not_of("0123456789"), std::string::npos) << out;
}

TEST(SidlMeasures, FreshStoreHoldsNoMeasure) {
  // Nothing in this program stores a measure, so the process-wide object is as built.
  QELSysHTTPCommunicationInfo* info = QELSysHTTPCommunicationInfo::GetQELSysHTTPCommunicationInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info, QELSysHTTPCommunicationInfo::GetQELSysHTTPCommunicationInfo());
  uint64_t a = 9, b = 9;
  EXPECT_EQ(info->GetM1Latency(a, b), E_FAIL);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 0u);
  a = 9;
  EXPECT_EQ(info->GetM1Download(a), E_FAIL);
  EXPECT_EQ(a, 0u);
  a = 9;
  EXPECT_EQ(info->GetM1Upload(a), E_FAIL);
  EXPECT_EQ(a, 0u);
  // The extra reference of a holder comes and goes; the object stays.
  EXPECT_EQ(info->AddRef(), 2);
  EXPECT_EQ(info->Release(), 1);
}

TEST(SidlPerfTrace, EachSlotWritesItsLine) {
  QELSysTraceDestroyManager();
  int created = 0;
  ASSERT_EQ(QELSysTraceCreateManager("-E HTTPPerfo", &created), 0);
  testing::internal::CaptureStderr();
  {
    QELSysHTTPPerfInfoCBTrace trace;
    QELSysHTTPPerfInfoCBTrace copy(trace);
    QELSysHTTPPerfInfoCBTrace assigned;
    assigned = copy;
    QELSysHTTPPerfInfoCB* cb = &assigned;
    EXPECT_EQ(cb->RequestStarted(18446744073709551615ull), 0);
    EXPECT_EQ(cb->RequestSent(2, 99, 99), 0);
    EXPECT_EQ(cb->RequestEnded(3, 99, 99), 0);
    EXPECT_EQ(cb->WriteStarted(4), 0);
    EXPECT_EQ(cb->WriteEnded(5), 0);
    EXPECT_EQ(cb->SIDLWriteStarted(6), 0);
    EXPECT_EQ(cb->SIDLWriteEnded(7), 0);
    EXPECT_EQ(cb->ReadStarted(8), 0);
    EXPECT_EQ(cb->ReadEnded(9), 0);
    EXPECT_EQ(cb->SIDLReadStarted(10), 0);
    EXPECT_EQ(cb->SIDLReadEnded(0), 0);
  }
  const std::string out = testing::internal::GetCapturedStderr();
  QELSysTraceDestroyManager();
  const char* lines[] = {
      "] QELSysHTTPPerfInfoCBTrace::RequestStarted (time=<18446744073709551615>)\n",
      "] QELSysHTTPPerfInfoCBTrace::RequestSent (time=<2>)\n",
      "] QELSysHTTPPerfInfoCBTrace::RequestEnded (time=<3>)\n",
      "] \tQELSysHTTPPerfInfoCBTrace::WriteStarted (time=<4>)\n",
      "] \tQELSysHTTPPerfInfoCBTrace::WriteEnded (time=<5>)\n",
      "] \tQELSysHTTPPerfInfoCBTrace::SIDLWriteStarted (time=<6>)\n",
      "] \tQELSysHTTPPerfInfoCBTrace::SIDLWriteEnded (time=<7>)\n",
      "] \tQELSysHTTPPerfInfoCBTrace::ReadStarted (time=<8>)\n",
      "] \tQELSysHTTPPerfInfoCBTrace::ReadEnded (time=<9>)\n",
      "] \tQELSysHTTPPerfInfoCBTrace::SIDLReadStarted (time=<10>)\n",
      "] \tQELSysHTTPPerfInfoCBTrace::SIDLReadEnded (time=<0>)\n",
  };
  size_t at = 0;
  for (const char* line : lines) {
    const size_t found = out.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "in\n" << out;
    at = found + 1;
  }
  EXPECT_EQ(out.find("[HTTPPerfo]"), out.rfind("[HTTPPerfo]", out.find("RequestStarted")));
}

TEST(SidlPerfTrace, CopiesOutliveTheirSource) {
  QELSysTraceDestroyManager();
  int created = 0;
  ASSERT_EQ(QELSysTraceCreateManager("-E HTTPPerfo", &created), 0);
  testing::internal::CaptureStderr();
  {
    QELSysHTTPPerfInfoCBTrace assigned;
    std::unique_ptr<QELSysHTTPPerfInfoCBTrace> copy;
    {
      QELSysHTTPPerfInfoCBTrace source;
      copy = std::make_unique<QELSysHTTPPerfInfoCBTrace>(source);
      assigned = source;
      // Assigning over an object lets go of its own trace and keeps the source's.
      assigned = *copy;
    }
    // The source is gone: both still write to its trace, which goes with the last of them.
    EXPECT_EQ(copy->ReadStarted(41), 0);
    copy.reset();
    EXPECT_EQ(assigned.ReadEnded(42), 0);
  }
  const std::string out = testing::internal::GetCapturedStderr();
  QELSysTraceDestroyManager();
  EXPECT_NE(out.find("] \tQELSysHTTPPerfInfoCBTrace::ReadStarted (time=<41>)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("] \tQELSysHTTPPerfInfoCBTrace::ReadEnded (time=<42>)\n"), std::string::npos) << out;
}

TEST(SidlPerfTrace, SilentWhenTheTraceIsOff) {
  QELSysTraceDestroyManager();
  int created = 0;
  ASSERT_EQ(QELSysTraceCreateManager("-E SOMETHINGELSE", &created), 0);
  testing::internal::CaptureStderr();
  QELSysHTTPPerfInfoCBTrace trace;
  EXPECT_EQ(trace.RequestStarted(1), 0);
  EXPECT_EQ(trace.SIDLReadEnded(1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("QELSysHTTPPerfInfoCBTrace"), std::string::npos);
  QELSysTraceDestroyManager();
}
