// ctest-labels: concurrency
// Requests with a callback object: run on the callback thread (asynchronous mode) or read by it
// (synchronous mode), the records the object receives, HEAD, stops, and the bodies it sends.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <veksys/httpclient.h>
#include <veksys/httpdriver.h>
#include <veksys/httpworkers.h>
#include <veksys/locks.h>

#include "http/client/user_agent.h"
#include "tests/http/workers/worker_driver.h"

using vek::test::MadeByte;
using vek::test::Ok;
using vek::test::ScriptedAnswer;
using vek::test::TakenRecord;
using vek::test::WorkerDriver;

namespace {

// Runs scripted requests through a driver or client that has a callback object attached, and
// checks what the object was given. The recording object supplies body pieces for sending, keeps a
// copy of the records it receives under a mutex, and sets an event at an end or error record.
// Tests take an extra reference, attach the object, start a verb, wait for the end and the
// driver's release, then compare records, sent bytes and thread pools. Variants that hold a record
// or a send fix the order in which two threads meet.
class RecordingObject : public VEKHttpAsyncObject {
 public:
  RecordingObject(bool async, bool chunked, std::vector<std::string> pieces = {})
      : m_async(async), m_chunked(chunked), m_pieces(std::move(pieces)), m_final(CreateVEKEvent(0)) {}
  ~RecordingObject() override { delete m_final; }

  bool IsChunked(int, void*, void*) override { return m_chunked; }
  bool IsAsynchronous(int, void*, void*) override { return m_async; }
  // Hands out the pieces in order, one per call. After the last one the record is left untouched,
  // so the end of the body rests on its length being 0 on entry.
  long GetNextPiece(int, VEKHttpBodyRecord* piece) override {
    if (m_next >= m_pieces.size()) return 0;  // length 0: the body ends
    const std::string& text = m_pieces[m_next++];
    piece->length = static_cast<uint32_t>(text.size());
    // The terminator is copied too but not counted: "ab" takes 3 bytes and reports length 2.
    piece->data = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(piece->data, text.c_str(), text.size() + 1);
    return 0;
  }
  long ReceiveCallBack(int, VEKHttpBodyRecord* record) override {
    // The text has to be copied before the free below; hasData keeps apart a null pointer and an
    // empty buffer, which the string alone would not show.
    TakenRecord copy{record->status, record->length, record->data != nullptr, record->total, record->contentLength,
                     record->data != nullptr ? std::string(record->data, record->length) : std::string()};
    std::free(record->data);  // the data is ours
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.push_back(copy);
    // Final means an error status, or length 0 with no data pointer. The event is set after the
    // record is stored, so a test that wakes from it finds that record in the list.
    if (copy.status != 0 || (copy.length == 0 && !copy.hasData)) m_final->Set();
    // The record that triggers the refusal is already stored: with refuseAfter 2 the list holds
    // two records when E_FAIL goes back. 0 turns refusing off.
    return refuseAfter != 0 && m_records.size() >= refuseAfter ? E_FAIL : 0;
  }

  // Gives false after 10 s, so a lost end record fails the test and does not hang it.
  bool WaitFinal() { return WaitForSingleEvent(m_final, 10000) == 0; }
  // Returns a copy made under the lock, because the callback thread may still be appending.
  std::vector<TakenRecord> Records() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records;
  }
  // Set it before the request starts; the callback reads it from another thread.
  size_t refuseAfter = 0;

 private:
  bool m_async, m_chunked;
  std::vector<std::string> m_pieces;
  size_t m_next = 0;
  VEKEvent* m_final;
  std::mutex m_mutex;
  std::vector<TakenRecord> m_records;
};

void Attach(WorkerDriver& driver, RecordingObject* object) {
  ASSERT_EQ(driver.SetOptions(VEKHTTP_OPTION_SET_CALLBACK, object, 8), 0);
  // Gives up the creator's reference, so a test that reads the records later must call AddRef
  // before attaching. Otherwise the object can vanish with the driver's reference.
  object->Release();  // the driver holds its own reference
}

// End records add nothing here, since their text is empty; only the order and content of the data
// count.
std::string Joined(const std::vector<TakenRecord>& records) {
  std::string all;
  for (const TakenRecord& r : records) all += r.data;
  return all;
}

// Call it once the request has released the driver: a thread still at work would be missing from
// its pool's count.
void ExpectPoolsFull() {
  VEKHttpPoolManager* manager = VEKHttpPoolManager::GetInstance();
  EXPECT_EQ(manager->DownloadPool()->Available(), GetVEKHttpPoolSize());
  EXPECT_EQ(manager->CallbackPool()->Available(), GetVEKHttpPoolSize());
}

std::string MadeBody(size_t size) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) body[i] = MadeByte(i);
  return body;
}

TEST(CallbackRequests, AMegabyteArrivesInOrderThenTheEndRecord) {
  // Both modes must give the object the same records; only the thread that runs the request
  // differs.
  for (bool async : {true, false}) {
    SCOPED_TRACE(async);
    const std::string body = MadeBody(1 << 20);
    // The declared length is that of the body: 1 << 20 is 1048576.
    WorkerDriver driver({Ok("Content-Length: 1048576\r\n", body)});
    auto* object = new RecordingObject(async, false);
    object->AddRef();
    Attach(driver, object);
    char* out = nullptr;
    int length = 0, keepAlive = 0;
    EXPECT_EQ(driver.Get("http://h/x", 0, &out, &length, &keepAlive), 0);
    EXPECT_EQ(out, nullptr) << "the body goes to the object";
    ASSERT_TRUE(object->WaitFinal());
    driver.WaitForRelease();
    const std::vector<TakenRecord> records = object->Records();
    // At least one data record and the end record.
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(Joined(records), body);
    uint64_t previous = 0;
    for (const TakenRecord& r : records) {
      EXPECT_EQ(r.status, 0);
      // The total is a running count, so it may stay level, as it does at the end record, but not
      // fall. It finishes at 1048576.
      EXPECT_GE(r.total, previous);
      previous = r.total;
    }
    EXPECT_EQ(records.back().length, 0u);
    EXPECT_FALSE(records.back().hasData);
    EXPECT_EQ(records.back().total, body.size());
    ExpectPoolsFull();
    object->Release();
  }
}

TEST(CallbackRequests, HeadDeliversExactlyOneRecordWithTheContentLength) {
  WorkerDriver driver({ScriptedAnswer{"HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n"}});
  auto* object = new RecordingObject(true, false);
  object->AddRef();
  Attach(driver, object);
  // Not null, yet no record lives at this address, so the call has to succeed without following
  // it.
  _stat64* noRecord = reinterpret_cast<_stat64*>(1);
  EXPECT_EQ(driver.Head("http://h/x", 0, noRecord), 0);
  ASSERT_TRUE(object->WaitFinal());
  driver.WaitForRelease();
  const std::vector<TakenRecord> records = object->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].status, 0);
  // The length comes from the response header alone; the answer has no body bytes behind it.
  EXPECT_EQ(records[0].contentLength, 1234u);
  EXPECT_FALSE(records[0].hasData);
  ASSERT_EQ(driver.sent.size(), 1u);
  EXPECT_EQ(driver.sent[0].verb, "HEAD");
  ExpectPoolsFull();
  object->Release();
}

TEST(CallbackRequests, TheObjectGivesTheBodyWholeOrInPieces) {
  struct Case {
    bool chunked;
    std::vector<std::string> pieces;
    std::string wire;
  };
  // The wire text is what the driver should send. Pieces "ab" and "cde" become chunks of size 2
  // and 3, then the zero chunk; with no pieces at all, only the zero chunk goes out. Unchunked,
  // the piece travels as it is.
  const Case cases[] = {
      {false, {"hello"}, "hello"},
      {true, {"ab", "cde"}, "2\r\nab\r\n3\r\ncde\r\n0\r\n\r\n"},
      {true, {}, "0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wire);
    WorkerDriver driver({Ok("", "answer")});
    auto* object = new RecordingObject(true, c.chunked, c.pieces);
    object->AddRef();
    Attach(driver, object);
    char* out = nullptr;
    int length = 0, keepAlive = 0;
    // No body is passed to the call, so the bytes checked below can come only from GetNextPiece.
    EXPECT_EQ(driver.Post("http://h/p", 0, nullptr, 0, VEKHTTP_FORMAT_TEXT, &keepAlive, &out, &length), 0);
    ASSERT_TRUE(object->WaitFinal());
    driver.WaitForRelease();
    EXPECT_EQ(Joined(object->Records()), "answer");
    ASSERT_EQ(driver.sent.size(), 1u);
    EXPECT_EQ(driver.sent[0].verb, "POST");
    EXPECT_EQ(driver.sent[0].wire, c.wire);
    EXPECT_EQ(driver.sent[0].chunked, c.chunked);
    object->Release();
  }
}

TEST(CallbackRequests, AReadErrorIsTheLastRecord) {
  WorkerDriver driver({Ok("", std::string(5000, 'e'))});
  // Reading breaks off after 1000 of the 5000 bytes: the first record carries those 1000, the
  // second the error, and no end record follows it.
  driver.failAfter = 1000;
  auto* object = new RecordingObject(true, false);
  object->AddRef();
  Attach(driver, object);
  EXPECT_EQ(driver.Get("http://h/x", 0, nullptr, nullptr, nullptr), 0);
  ASSERT_TRUE(object->WaitFinal());
  driver.WaitForRelease();
  const std::vector<TakenRecord> records = object->Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].length, 1000u);
  EXPECT_EQ(records[1].status, driver.failure);
  object->Release();
}

TEST(CallbackRequests, AFailedRequestGetsOneFinalRecordWithTheError) {
  // The step through int32_t keeps the code negative where long has 64 bits; cast directly,
  // 0x80072EFD would become the positive 2147954429 and no longer read as a failure.
  WorkerDriver driver({ScriptedAnswer{"", static_cast<long>(static_cast<int32_t>(0x80072EFDu))}});
  auto* object = new RecordingObject(true, false);
  object->AddRef();
  Attach(driver, object);
  EXPECT_EQ(driver.Get("http://h/x", 0, nullptr, nullptr, nullptr), 0) << "the request runs on the callback thread";
  ASSERT_TRUE(object->WaitFinal());
  driver.WaitForRelease();
  const std::vector<TakenRecord> records = object->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_LT(records[0].status, 0);
  ExpectPoolsFull();
  object->Release();
}

TEST(CallbackRequests, AStoppedRequestGetsNoFinalRecord) {
  WorkerDriver driver({Ok()});
  // 2^40 bytes are far more than can be delivered before the Cancel below, so the request cannot
  // end by itself first.
  driver.madeBody = uint64_t{1} << 40;
  auto* object = new RecordingObject(true, false);
  object->AddRef();
  Attach(driver, object);
  VEKEvent* firstRead = CreateVEKEvent(0);
  driver.onRead = [firstRead] { firstRead->Set(); };
  EXPECT_EQ(driver.Get("http://h/x", 0, nullptr, nullptr, nullptr), 0);
  // Waiting for the first read makes sure the stop meets a body in progress and not a request that
  // has yet to start.
  ASSERT_EQ(WaitForSingleEvent(firstRead, 10000), 0);
  EXPECT_EQ(driver.Cancel(), 0);
  driver.WaitForRelease();
  // The hook uses firstRead, so it is removed after the release and before the event is deleted.
  driver.onRead = nullptr;
  // How many records arrived before the stop is left open, even none; whichever did must be plain
  // data.
  for (const TakenRecord& r : object->Records()) {
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.hasData) << "no end record and no final record";
  }
  ExpectPoolsFull();
  delete firstRead;
  object->Release();
}

TEST(CallbackRequests, AnObjectThatRefusesARecordEndsTheDelivery) {
  WorkerDriver driver({Ok("", MadeBody(200000))});
  auto* object = new RecordingObject(true, false);
  object->refuseAfter = 2;
  object->AddRef();
  Attach(driver, object);
  EXPECT_EQ(driver.Get("http://h/x", 0, nullptr, nullptr, nullptr), 0);
  // WaitFinal would be the wrong wait here: delivery may stop on a data record, which does not set
  // the final event.
  driver.WaitForRelease();
  EXPECT_EQ(object->Records().size(), 2u);
  ExpectPoolsFull();
  object->Release();
}

TEST(CallbackRequests, TheDriverCountsItsReferenceToTheObject) {
  auto* object = new RecordingObject(false, false);
  {
    WorkerDriver driver(std::vector<ScriptedAnswer>{});
    ASSERT_EQ(driver.SetOptions(VEKHTTP_OPTION_SET_CALLBACK, object, 8), 0);
    // A new object starts at 1, the driver adds one and this call makes 3. AddRef is used as a
    // probe for the count, so a Release follows to undo it.
    EXPECT_EQ(object->AddRef(), 3) << "ours, the driver's and this one";
    object->Release();
    ASSERT_EQ(driver.SetOptions(VEKHTTP_OPTION_SET_CALLBACK, nullptr, 8), 0);
    EXPECT_EQ(object->AddRef(), 2) << "the driver let its reference go";
    object->Release();
    ASSERT_EQ(driver.SetOptions(VEKHTTP_OPTION_SET_CALLBACK, object, 8), 0);
  }
  EXPECT_EQ(object->AddRef(), 2) << "the driver's destruction released it";
  // The first Release undoes the probe, the second drops the creator's reference and destroys the
  // object.
  object->Release();
  object->Release();
}

// ---- the end of a request that the next one meets ------------------------------------------

// Holds its first record until let go (10 s at most), as a slow object does.
class HoldingObject : public RecordingObject {
 public:
  HoldingObject() : RecordingObject(false, false) {}
  ~HoldingObject() override {
    delete m_holding;
    delete m_letGo;
  }
  long ReceiveCallBack(int kind, VEKHttpBodyRecord* record) override {
    // Only the first record sees 0 and waits. The wait comes before the base class takes its lock,
    // so Records and Ends can be called meanwhile; the held record is not in them yet.
    if (m_seen.fetch_add(1) == 0) {
      m_holding->Set();
      WaitForSingleEvent(m_letGo, 10000);
    }
    return RecordingObject::ReceiveCallBack(kind, record);
  }
  bool WaitHolding() { return WaitForSingleEvent(m_holding, 10000) == 0; }
  void LetGo() { m_letGo->Set(); }
  // Counts records by the same rule that sets the final event, which tells one end from two when
  // requests follow each other.
  size_t Ends() {
    size_t ends = 0;
    for (const TakenRecord& r : Records()) ends += r.status != 0 || (r.length == 0 && !r.hasData) ? 1 : 0;
    return ends;
  }

 private:
  std::atomic<int> m_seen{0};
  VEKEvent* m_holding = CreateVEKEvent(0);
  VEKEvent* m_letGo = CreateVEKEvent(0);
};

// Sets the release event as a thread of an earlier request does when it lets the driver go late,
// then lets the object go once a wait of the driver has taken that event (10 s at most).
std::thread LateReleaseThenLetGo(WorkerDriver& driver, HoldingObject* object) {
  // Set before the thread starts, so the stale release is already there when the caller begins its
  // wait.
  driver.SetRelease();
  return std::thread([&driver, object] {
    // Goes on while the event still reads as set, 1000 rounds of 10 ms at most, and then lets the
    // object go in either case.
    for (int i = 0; i < 1000 && WaitForSingleEvent(driver.ReleaseEvent(), 0) == 0; ++i) vek::test::PauseMs(10);
    object->LetGo();
  });
}

TEST(CallbackRequestEnds, AWaitForTheReleaseLastsUntilTheEndRecordDespiteALateRelease) {
  WorkerDriver driver({Ok("", "abc")});
  auto* object = new HoldingObject();
  object->AddRef();
  Attach(driver, object);
  ASSERT_EQ(driver.Get("http://h/x", 0, nullptr, nullptr, nullptr), 0);
  ASSERT_TRUE(object->WaitHolding());
  ASSERT_TRUE(driver.Busy());
  std::thread letGo = LateReleaseThenLetGo(driver, object);
  driver.WaitForRelease();
  // Both values are taken before the join. Read after it, a request that finished late could hide
  // a wait that had returned too early.
  const size_t endsAtRelease = object->Ends();
  const bool busyAtRelease = driver.Busy();
  letGo.join();
  EXPECT_EQ(endsAtRelease, 1u) << "the wait ended before the callback thread did";
  EXPECT_FALSE(busyAtRelease);
  EXPECT_EQ(Joined(object->Records()), "abc");
  ExpectPoolsFull();
  object->Release();
}

TEST(CallbackRequestEnds, TheNextRequestOnTheDriverLetsThePreviousOneEndFirst) {
  WorkerDriver driver({Ok("", "abc"), Ok("", "defg")});
  auto* object = new HoldingObject();
  object->AddRef();
  Attach(driver, object);
  ASSERT_EQ(driver.Get("http://h/x", 0, nullptr, nullptr, nullptr), 0);
  ASSERT_TRUE(object->WaitHolding());  // the first record is held, the end record still queued
  std::thread letGo = LateReleaseThenLetGo(driver, object);
  // The second GET starts while the first request's record is held and a stale release is set. Had
  // it not waited for the real end, an end record could be lost or the texts mixed.
  EXPECT_EQ(driver.Get("http://h/y", 0, nullptr, nullptr, nullptr), 0);
  letGo.join();
  driver.WaitForRelease();
  EXPECT_EQ(object->Ends(), 2u) << "each request gets its end record";
  EXPECT_EQ(Joined(object->Records()), "abcdefg");
  ExpectPoolsFull();
  object->Release();
}

// ---- through the client ------------------------------------------------------------------------

TEST(CallbackClient, AnAsynchronousGetThroughTheClientReusesItsDriverAtOnce) {
  auto* driver = new WorkerDriver({Ok("", MadeBody(100000)), Ok("", "second")});
  driver->AddRef();  // ours, to look at it after the client is gone
  {
    VEKHttpClient client(static_cast<void*>(driver));
    // No extra reference for this one, as its records are not looked at; the second object gets
    // one because its text is read.
    auto* object = new RecordingObject(true, false);
    ASSERT_EQ(client.SetAsyncObject(object), 0);
    object->Release();
    int keepAlive = 0;
    EXPECT_EQ(client.Get("http://h/x", 0, &keepAlive), 0);
    // Setting the object again waits for the driver's release: the first request is over.
    auto* second = new RecordingObject(true, false);
    second->AddRef();
    ASSERT_EQ(client.SetAsyncObject(second), 0);
    second->Release();
    // Checked before the next GET, which would make the driver busy again.
    EXPECT_FALSE(driver->Busy());
    EXPECT_EQ(client.Get("http://h/x", 0, &keepAlive), 0);
    ASSERT_TRUE(second->WaitFinal());
    EXPECT_EQ(Joined(second->Records()), "second");
    second->Release();
  }
  // The client is gone; the threads let the driver go.
  for (int i = 0; i < 1000 && driver->References() > 1; ++i) vek::test::PauseMs(10);
  // The one left is the reference taken at the top, so neither the client nor a pool thread still
  // holds the driver.
  EXPECT_EQ(driver->References(), 1);
  driver->Release();
  ExpectPoolsFull();
}

// A driver whose GET returns to the facade only once the callback thread runs the request, which
// then waits until the test lets it go; as the real drivers do, it resets the request's state
// when it closes unless a send routine still runs it.
class HeldDriver : public WorkerDriver {
 public:
  using WorkerDriver::WorkerDriver;
  ~HeldDriver() override {
    // Wakes a send that may still be held before the events go away.
    m_letGo->Set();
    delete m_letGo;
    delete m_heldStarted;
  }
  long Get(const char* url, int flags, char** body, int* length, int* keepAlive) override {
    const long result = WorkerDriver::Get(url, flags, body, length, keepAlive);
    // Keeps the facade inside its verb until the callback thread has reached BeginSendRequest, so
    // its closing step is sure to meet a request under way.
    WaitForSingleEvent(m_heldStarted, 10000);
    return result;
  }
  long BeginSendRequest(int flag, uint64_t total, int chunked) override {
    // The exchange lets only the first send through this branch; the one that follows a redirect
    // goes straight on.
    if (m_holdFirst.exchange(false)) {
      m_heldStarted->Set();
      WaitForSingleEvent(m_letGo, 10000);
    }
    return WorkerDriver::BeginSendRequest(flag, total, chunked);
  }
  long CloseRequest() override {
    const long result = WorkerDriver::CloseRequest();
    // With a request under way the headers stay. Clearing them here would strip X-Kept from what
    // the callback thread has yet to send.
    if (!RequestUnderway()) InitHeaders();
    return result;
  }
  void Go() { m_letGo->Set(); }

 private:
  std::atomic<bool> m_holdFirst{true};
  VEKEvent* m_heldStarted = CreateVEKEvent(0);
  VEKEvent* m_letGo = CreateVEKEvent(0);
};

TEST(CallbackClient, TheFacadeEndingItsVerbLeavesTheCallbackThreadsRequestWhole) {
  // The 307 makes the callback thread send a second request after the facade has finished its
  // verb, so headers lost in between would show in that one.
  auto* driver = new HeldDriver(
      {ScriptedAnswer{"HTTP/1.1 307 Temporary Redirect\r\nLocation: http://h/moved\r\n\r\n"}, Ok("", "moved")});
  driver->AddRef();  // ours, to look at what went out
  {
    VEKHttpClient client(static_cast<void*>(driver));
    auto* object = new RecordingObject(true, false);
    object->AddRef();
    ASSERT_EQ(client.SetAsyncObject(object), 0);
    object->Release();
    ASSERT_EQ(client.AddRequestHeaders("X-Kept: yes\r\n", VEKHTTP_ADDREQ_REPLACE), 0);
    int keepAlive = 0;
    EXPECT_EQ(client.Get("http://h/first", 0, &keepAlive), 0);
    // The verb has ended itself while the callback thread's request is under way.
    driver->Go();
    ASSERT_TRUE(object->WaitFinal());
    EXPECT_EQ(Joined(object->Records()), "moved");
    object->Release();
  }
  // Wait for the other threads to drop the driver before reading its list of sent requests, which
  // they may still be filling.
  for (int i = 0; i < 1000 && driver->References() > 1; ++i) vek::test::PauseMs(10);
  ASSERT_EQ(driver->sent.size(), 2u);
  EXPECT_EQ(driver->sent[1].url, "http://h/moved");
  for (const vek::test::SentRequest& request : driver->sent)
    EXPECT_NE(request.headers.find("X-Kept: yes"), std::string::npos) << request.url << "\n" << request.headers;
  driver->Release();
  ExpectPoolsFull();
}

}  // namespace
