// ctest-labels: concurrency
// The asynchronous reception of SIDL answers: packets decoded as the pieces come whatever their
// split, plain pieces passed through, failed header checks reported once with their error pair,
// and the channel kept alive by the adapter until the answer's last call, a cancel mid-answer
// included.
#include <gtest/gtest.h>

#include "tests/cloud/sidl/async_reception_support.h"

using namespace vek::test::sidl_async;

TEST(SidlAsyncSplit, PacketsArriveWholeWhateverTheSplit) {
  const std::string a = Packet("first!"), b = Packet("second packet"), c = Packet("third");
  const std::string whole = a + b + c;
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
  } cases[] = {
      {"one piece", {whole}},
      // Two packets and the start of a third, then the rest.
      {"three pieces", {whole.substr(0, a.size() + 5), whole.substr(a.size() + 5, b.size()),
                        whole.substr(a.size() + b.size() + 5)}},
      {"byte by byte", [&] {
         std::vector<std::string> v;
         for (char ch : whole) v.push_back(std::string(1, ch));
         return v;
       }()},
      // An empty first piece is passed through as it is; the packets follow.
      {"empty first", {std::string(), whole}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::vector<Got> got = Drive(k.pieces);
    std::vector<std::string> data;
    for (const Got& g : got)
      if (!g.data.empty()) data.push_back(g.data);
    EXPECT_EQ(data, (std::vector<std::string>{"first!", "second packet", "third"}));
    for (const Got& g : got) EXPECT_EQ(g.status, 0);
    // The last call reaches the receiver as a record without data.
    ASSERT_FALSE(got.empty());
    EXPECT_FALSE(got.back().hadData);
    if (k.pieces[0].empty()) {
      EXPECT_TRUE(got[0].hadData);
      EXPECT_TRUE(got[0].data.empty());
    }
  }
}

TEST(SidlAsyncSplit, ErrorPacketEndsTheDecodingAndReachesTheLastCall) {
  // A known error stream of the server, then a data packet that is not handed on.
  const unsigned char stream[] = {0, 0, 0, 0x1D, 0, 0x14, 0, 0, 1, 1, 0, 0, 1, 0, 0,
                                  0, 0, 0, 0, 0, 0x43, 0, 0x4B, 0, 0, 0, 0, 1, 0x78};
  std::string control(20, '\0');
  control[0] = 1;
  control[4] = control[5] = control[6] = control[7] = char(0xFF);
  control[16] = char(sizeof stream);
  control += std::string(reinterpret_cast<const char*>(stream), sizeof stream);
  std::string error(8, '\0');
  error[3] = char(control.size());
  error += control;
  const std::vector<Got> got = Drive({Packet("before") + error + Packet("after")});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].data, "before");
  EXPECT_EQ(got[1].status, E_FAIL);
  EXPECT_FALSE(got[1].hadData);
  EXPECT_EQ(got[1].key, "K");
}

TEST(SidlAsyncSplit, PlainAnswersPassThrough) {
  const std::vector<Got> got = Drive({"plain ", "answer"}, false);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].data, "plain ");
  EXPECT_EQ(got[1].data, "answer");
  EXPECT_FALSE(got[2].hadData);
}

TEST(SidlAsyncSplit, RefusalsAtTheEdges) {
  QELSysHTTPCommunication sync(0), file(2), async(1);
  auto* receiver = new Receiver();
  EXPECT_EQ(sync.SetAsyncObject(receiver), E_FAIL);
  EXPECT_EQ(file.SetAsycObject(receiver), E_FAIL);
  EXPECT_EQ(async.SetAsyncObject(nullptr), E_FAIL);
  EXPECT_EQ(async.SetAsyncObject(receiver), S_OK);
  VEKHttpCommunicationAsyncObject none(&async, nullptr);
  VEKHttpBodyRecord record{};
  EXPECT_EQ(none.ReceiveCallBack(0, &record), E_FAIL);
  EXPECT_EQ(none.GetNextPiece(0, &record), E_FAIL);
  EXPECT_FALSE(none.IsAsynchronous());
  VEKHttpCommunicationAsyncObject adapter(&async, receiver);
  EXPECT_EQ(adapter.ReceiveCallBack(0, nullptr), E_FAIL);
  EXPECT_EQ(adapter.GetNextPiece(0, nullptr), E_FAIL);
  record.status = E_FAIL;
  EXPECT_EQ(adapter.GetNextPiece(0, &record), E_FAIL);
  EXPECT_EQ(adapter.OnNotify(), E_NOTIMPL);
  receiver->Release();
}

TEST(SidlAsyncPeer, RecordsComeAsThePiecesArrive) {
  const int before = CountedChannel::destroyed;
  auto* channel = new CountedChannel(1);
  auto* receiver = new Receiver();
  ASSERT_NO_FATAL_FAILURE(Start(*channel, "dribble", receiver, 2));
  size_t seenBeforeGo = 0;
  bool aliveBeforeGo = false;
  // Two packets are whole before the server sends the rest; then the owner lets go mid-answer.
  // The owner's thread is out of EndRequest before the owner lets go.
  std::promise<void> endReturned;
  std::thread helper([&] {
    seenBeforeGo = DataRecords(receiver->WaitFor([](const std::vector<Got>& g) { return DataRecords(g) >= 2; }));
    endReturned.get_future().wait_for(std::chrono::seconds(20));
    channel->Release();
    aliveBeforeGo = CountedChannel::destroyed == before;
    Peer().Fetch("__go");
  });
  channel->EndRequest();
  endReturned.set_value();
  const std::vector<Got> got = receiver->WaitFor(Ended);
  helper.join();
  EXPECT_EQ(seenBeforeGo, 2u);
  EXPECT_TRUE(aliveBeforeGo);
  std::vector<std::string> data;
  for (const Got& g : got)
    if (!g.data.empty()) data.push_back(g.data);
  EXPECT_EQ(data, (std::vector<std::string>{std::string(39976, 'a'), std::string(39976, 'b'),
                                            std::string(29976, 'c')}));
  EXPECT_TRUE(CountedChannel::WaitDestroyed(before + 1));
  EXPECT_EQ(CountedChannel::destroyed, before + 1);
  receiver->Release();
}

TEST(SidlAsyncPeer, NotFoundIsReportedOnceWithItsKey) {
  const int before = CountedChannel::destroyed;
  auto* channel = new CountedChannel(1);
  auto* receiver = new Receiver();
  ASSERT_NO_FATAL_FAILURE(Start(*channel, "status404", receiver, 2));
  channel->EndRequest();
  channel->Release();
  EXPECT_TRUE(CountedChannel::WaitDestroyed(before + 1));
  const std::vector<Got> got = receiver->Records();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, E_FAIL);
  EXPECT_EQ(got[0].key, "ERR_SidlHTTPNotFound_141035");
  receiver->Release();
  VEKUnicodeString c, k;
  bool first = false, second = false;
  QELSysHTTPCommuncationGetError(c, k, first, second);
}

TEST(SidlAsyncPeer, AsynchronousEndTakesTheBodyFromTheReceiver) {
  Peer().Reset();
  const int before = CountedChannel::destroyed;
  auto* channel = new CountedChannel(1);
  auto* receiver = new Receiver(true, "from the receiver");
  ASSERT_NO_FATAL_FAILURE(Start(*channel, "base/int2", receiver, 77));
  EXPECT_GE(channel->EndRequest(), 0);
  const std::vector<Got> got = receiver->WaitFor(Ended);
  channel->Release();
  EXPECT_TRUE(CountedChannel::WaitDestroyed(before + 1));
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0].data, std::string("\x02\x00\x00\x00", 4));
  const auto requests = Peer().Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The data written to the channel is not sent on this path.
  EXPECT_EQ(requests[0].body, "66726f6d20746865207265636569766572");
  EXPECT_NE(requests[0].path.find("/base/int2/SidlChunked?"), std::string::npos) << requests[0].path;
  receiver->Release();
}

TEST(SidlAsyncPeer, CancelMidAnswerLeaksNothing) {
  const int before = CountedChannel::destroyed;
  auto* channel = new CountedChannel(1);
  auto* receiver = new Receiver();
  ASSERT_NO_FATAL_FAILURE(Start(*channel, "dribble", receiver, 2));
  std::promise<void> endReturned;
  std::thread helper([&] {
    receiver->WaitFor([](const std::vector<Got>& g) { return DataRecords(g) >= 2; });
    endReturned.get_future().wait_for(std::chrono::seconds(20));
    // The cancel waits for the read in progress: the server's rest comes meanwhile.
    std::thread go([] { Peer().Fetch("__go"); });
    channel->Cancel();
    channel->Release();
    go.join();
  });
  channel->EndRequest();
  endReturned.set_value();
  helper.join();
  EXPECT_TRUE(CountedChannel::WaitDestroyed(before + 1));
  receiver->Release();
}
