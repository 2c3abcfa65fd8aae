// The HTTP client facades over fake drivers of every kind: driver choice, the request loop of the
// verbs, options, the callback object, copies, the outside builder, and the calls that the file
// streams and the lock bytes make.
#include <gtest/gtest.h>

#include <veksys/filefunctions.h>
#include <veksys/filestreams.h>
#include <veksys/httpclient.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "http/client/http_client_factory.h"
#include "system/frame/group_library.h"
#include "tests/http/facade_fakes.h"
#include "tests/support/probe.h"
#include "tests/support/scripted_peer.h"

using vek::test::FakeDriver;
using vek::test::Script;

namespace {

// Opens up the client's inherited state to the tests: the driver pointer, the kept-error-body
// value and the callback object. With it a test can compare driver addresses before and after a
// call, and so tell a kept driver from a new one of the same kind.
class OpenClient : public VEKHttpClient {
 public:
  using VEKHttpClient::VEKHttpClient;
  // Gives null in two cases: the client has no driver, or its driver is of another class than
  // FakeDriver. The outside builder test relies on the second.
  FakeDriver* Fake() const { return dynamic_cast<FakeDriver*>(m_driver); }
  VEKHttpDriverBase* Driver() const { return m_driver; }
  int KeptErrorBody() const { return m_keepErrorBody; }
  VEKHttpAsyncObject* Callback() const { return m_callbackObject; }
};

// A callback object whose answers are fixed, because the tests look at its reference count and its
// deletion and not at the data it would deliver. The counter passed in belongs to the test and
// must outlive the object, since the destructor writes to it.
class CountingObject : public VEKHttpAsyncObject {
 public:
  explicit CountingObject(int* deleted) : m_deleted(deleted) {}
  ~CountingObject() override { ++*m_deleted; }
  bool IsChunked(int, void*, void*) override { return false; }
  bool IsAsynchronous(int, void*, void*) override { return false; }
  long GetNextPiece(int, VEKHttpBodyRecord*) override { return 0; }
  long ReceiveCallBack(int, VEKHttpBodyRecord*) override { return 0; }
  // Reads the count by taking a reference and giving it back: with two holders AddRef makes three
  // and Release returns two. The caller must still hold a reference, otherwise this Release would
  // be the last one and delete the object.
  int References() {
    AddRef();
    return Release();
  }

 private:
  int* m_deleted;
};

class Facade : public ::testing::Test {
 protected:
  // A set HTTPDriver would change which kind a client starts with, so the checks for 'W' could not
  // hold and the test is skipped. The script is shared by the whole process, so it is emptied
  // before the fakes go in; answers or counters left by an earlier test would otherwise show up in
  // this one.
  void SetUp() override {
    if (std::getenv("HTTPDriver") != nullptr) GTEST_SKIP() << "HTTPDriver is set in the test environment";
    Script() = {};
    vek::test::InstallFakeDrivers();
  }
  void TearDown() override {
    // Runs after a skipped or failed test too. It takes out the builders of the four kinds, among
    // them a BuildNothing that a test put in, so the next test does not inherit them.
    for (char kind : {'D', 'W', 'z', 'Z'}) vek::http::SetDriverBuilderForTest(kind, nullptr);
  }
};

// http, https, ftp and an empty URL are all served by kind 'W' here, so the pointer stays the same
// and the build count stays at one. What moves with each connection is the request number.
TEST_F(Facade, SameKindKeepsTheDriverAndAdvancesTheRequestNumber) {
  OpenClient client;
  ASSERT_NE(client.Fake(), nullptr);
  EXPECT_EQ(client.GetType(), 'W');
  VEKHttpDriverBase* first = client.Driver();
  for (const char* url : {"http://h/a", "https://h/b", "ftp://h/c", ""}) {
    // The number is a static of the driver class and carries on from test to test, so the check
    // compares it before and after the call and expects no fixed value.
    const uint32_t before = VEKHttpDriver::_DriverID.load();
    EXPECT_EQ(client.Connection(url), 0) << url;
    EXPECT_EQ(client.Driver(), first) << url;
    EXPECT_NE(VEKHttpDriver::_DriverID.load(), before) << url;
  }
  EXPECT_EQ(Script().built, 1);
}

// The counterpart of the same-kind case: when the scheme calls for another kind, a new driver is
// built and the request number stays where it was.
TEST_F(Facade, ASwitchReplacesTheDriverAndKeepsTheRequestNumber) {
  OpenClient client("agent/1", 1, 0);
  ASSERT_NE(client.Fake(), nullptr);
  const uint32_t before = VEKHttpDriver::_DriverID.load();
  EXPECT_EQ(client.Connection("ws://h/s"), 0);
  EXPECT_EQ(client.GetType(), 'Z');
  EXPECT_EQ(VEKHttpDriver::_DriverID.load(), before);
  EXPECT_EQ(Script().released, 1);  // the first driver went with its last reference
  // The new driver is built with the old one's client name and HTTP version.
  EXPECT_EQ(Script().clientName, "agent/1");
  EXPECT_EQ(client.Driver()->HttpMajor(), 1);
  EXPECT_EQ(client.Driver()->HttpMinor(), 0);
  EXPECT_EQ(client.Connection("http://h/"), 0);
  EXPECT_EQ(client.GetType(), 'W');
  // The three builds are the 'W' of the constructor, the 'Z' for ws and another 'W' for the way
  // back. The first 'W' was already released by then, so it cannot be reused.
  EXPECT_EQ(Script().built, 3);
}

TEST_F(Facade, AFailedBuildKeepsTheCurrentDriver) {
  OpenClient client;
  VEKHttpDriverBase* first = client.Driver();
  // Put in after the client exists, so that the client has its 'W' driver and just the build of
  // 'Z' fails. Connection then reports success and moves the request number, as it does when the
  // kind has not changed.
  vek::http::SetDriverBuilderForTest('Z', &vek::test::BuildNothing);
  const uint32_t before = VEKHttpDriver::_DriverID.load();
  EXPECT_EQ(client.Connection("ws://h/"), 0);
  EXPECT_EQ(client.Driver(), first);
  EXPECT_NE(VEKHttpDriver::_DriverID.load(), before);
}

// Runs each verb with each flag value on a client of its own and reads the flags that reached the
// fake. Delete and Link hand the caller's flags on untouched, while the other verbs of the table
// rewrite them.
TEST_F(Facade, VerbsRewriteTheFlagsTheyShould) {
  struct Case {
    const char* name;
    int (*run)(VEKHttpClient&, int flags);
    bool rewrites;
  };
  static const Case cases[] = {
      {"Get", [](VEKHttpClient& c, int f) { return c.Get("http://h/", f, nullptr); }, true},
      {"GetSegment", [](VEKHttpClient& c, int f) { return c.GetSegment("http://h/", f, 0, 0L, 10, nullptr); }, true},
      {"Options", [](VEKHttpClient& c, int f) { return c.Options("http://h/", f); }, true},
      {"Post", [](VEKHttpClient& c, int f) { return c.Post("http://h/", f, "d", 1, TypeFormatText, nullptr); }, true},
      {"PostStream",
       [](VEKHttpClient& c, int f) { return c.Post("http://h/", f, TypeFormatText, (VEKSysHttpStreamer*)nullptr, nullptr); },
       true},
      {"Put", [](VEKHttpClient& c, int f) { return c.Put("http://h/", f, TypeFormatText, nullptr); }, true},
      {"Patch", [](VEKHttpClient& c, int f) { return c.Patch("http://h/", f, TypeFormatText, nullptr); }, true},
      {"Delete", [](VEKHttpClient& c, int f) { return c.Delete("http://h/", f, nullptr); }, false},
      {"Link", [](VEKHttpClient& c, int f) { return c.Link("http://h/", f, nullptr); }, false},
  };
  // When bit 0 is set it is cleared and 0x400000 is put in its place; the other bits stay. So 17,
  // which is 0x11, becomes 0x400010, and 0x400001 becomes 0x400000 because the high bit is already
  // there. Without bit 0 the value passes as it is: 2, 16 and 0.
  const struct {
    int given, rewritten;
  } flags[] = {{1, 0x400000}, {17, 0x400010}, {2, 2}, {16, 16}, {0, 0}, {0x400001, 0x400000}};
  for (const Case& c : cases) {
    for (const auto& f : flags) {
      // The call list is shared by the clients of the whole test. Without this the count of one
      // call below would hold for the first round alone.
      Script().calls.clear();
      VEKHttpClient client;
      EXPECT_EQ(c.run(client, f.given), 0) << c.name;
      ASSERT_EQ(Script().calls.size(), 1u) << c.name;
      EXPECT_EQ(Script().calls[0].flags, c.rewrites ? f.rewritten : f.given) << c.name << " flags " << f.given;
    }
  }
  for (int given : {0, 1, 2}) {
    Script().calls.clear();
    VEKHttpClient client;
    EXPECT_EQ(client.Head64("http://h/"), 0);
    EXPECT_EQ(client.Head("http://h/"), 0);
    ASSERT_EQ(Script().calls.size(), 2u);
    EXPECT_EQ(Script().calls[0].flags, 0x400000) << given;
    EXPECT_EQ(Script().calls[1].flags, 0x400000) << given;
  }
}

// The mode does not follow from whether data is sent: Put and Patch send "p" and still expect 0,
// as Delete, Link and Head64 do, while Get, Post and Options expect 1.
TEST_F(Facade, BodylessVerbsSetBodyModeZero) {
  struct Case {
    const char* name;
    int (*run)(VEKHttpClient&);
    int bodyMode;
  };
  static const Case cases[] = {
      {"Delete", [](VEKHttpClient& c) { return c.Delete("http://h/", 0, nullptr); }, 0},
      {"Link", [](VEKHttpClient& c) { return c.Link("http://h/", 0, nullptr); }, 0},
      {"Head64", [](VEKHttpClient& c) { return c.Head64("http://h/"); }, 0},
      {"Patch", [](VEKHttpClient& c) { return c.Patch("http://h/", 0, "p", 1, TypeFormatText, nullptr, nullptr, nullptr); }, 0},
      {"Put", [](VEKHttpClient& c) { return c.Put("http://h/", 0, "p", 1, TypeFormatText, nullptr, nullptr, nullptr); }, 0},
      {"Get", [](VEKHttpClient& c) { return c.Get("http://h/", 0, nullptr); }, 1},
      {"Post", [](VEKHttpClient& c) { return c.Post("http://h/", 0, "p", 1, TypeFormatText, nullptr); }, 1},
      {"Options", [](VEKHttpClient& c) { return c.Options("http://h/", 0); }, 1},
  };
  for (const Case& c : cases) {
    Script().calls.clear();
    VEKHttpClient client;
    EXPECT_EQ(c.run(client), 0) << c.name;
    ASSERT_EQ(Script().calls.size(), 1u) << c.name;
    EXPECT_EQ(Script().calls[0].bodyMode, c.bodyMode) << c.name;
  }
}

// The flag is read from the fake after the verb has returned, once for the Get that hands out a
// body and once for Head64. The body belongs to the caller, who releases it with free.
TEST_F(Facade, EveryVerbClearsTheInRequestFlag) {
  OpenClient client;
  char* body = nullptr;
  int length = 0;
  EXPECT_EQ(client.Get("http://h/", 0, &body, &length, nullptr), 0);
  std::free(body);
  EXPECT_FALSE(client.Fake()->InRequest());
  EXPECT_EQ(client.Head64("http://h/"), 0);
  EXPECT_FALSE(client.Fake()->InRequest());
}

TEST_F(Facade, ResultsAndBodiesPassThrough) {
  Script().answers.push_back({-404, "missing", ""});
  // The cast through int32_t makes the value negative. Taken straight into a 64-bit long,
  // 0x80072EFD would be 2147954429; as a 32-bit number it is -2147012867, which is what the
  // client's int result is compared with.
  Script().answers.push_back({static_cast<long>(static_cast<int32_t>(0x80072EFDu)), "", ""});
  VEKHttpClient client;
  char* body = nullptr;
  int length = 0, keepAlive = 0;
  // The scripted answers are used up in order, so this call gets -404 and the second Get the
  // failure code. A negative status still delivers its body, and the length of 7 leaves out the
  // terminating NUL.
  EXPECT_EQ(client.Get("http://h/x", 0, &body, &length, &keepAlive), -404);
  ASSERT_NE(body, nullptr);
  EXPECT_STREQ(body, "missing");
  EXPECT_EQ(length, 7);
  EXPECT_EQ(keepAlive, 1);
  std::free(body);
  EXPECT_EQ(client.Get("http://h/x", 0, nullptr), static_cast<int>(0x80072EFDu));
}

TEST_F(Facade, ARedirectToAnotherDriverIsFollowedOnce) {
  // One 0x702: the verb is sent again with the driver's redirect URL.
  Script().answers.push_back({0x702, "", "https://h/moved"});
  Script().answers.push_back({0, "here", ""});
  VEKHttpClient client;
  char* body = nullptr;
  int length = 0;
  // The flag 1 is given to see what the repeated call carries: the rewritten 0x400000, not the
  // caller's 1. The body handed out is that of the second answer.
  EXPECT_EQ(client.Get("http://h/x", 1, &body, &length, nullptr), 0);
  ASSERT_EQ(Script().calls.size(), 2u);
  EXPECT_EQ(Script().calls[1].url, "https://h/moved");
  EXPECT_EQ(Script().calls[1].flags, 0x400000);
  ASSERT_NE(body, nullptr);
  EXPECT_STREQ(body, "here");
  std::free(body);

  // Two: the second is the caller's.
  Script().calls.clear();
  Script().answers.push_back({0x702, "", "https://h/a"});
  Script().answers.push_back({0x702, "", "https://h/b"});
  // This answer must stay unused. If the request loop went round a third time it would take it and
  // return 0, so the 0x702 and the two calls together show that it stopped after one repeat.
  Script().answers.push_back({0, "", ""});
  EXPECT_EQ(client.Put("http://h/x", 0, "b", 1, TypeFormatText, nullptr, nullptr, nullptr), 0x702);
  EXPECT_EQ(Script().calls.size(), 2u);
}

// The wide record takes a size of 5 << 30, which is 5368709120, while the narrow one refuses it
// with -10. The bound lies exactly at 32 bits: 0xFFFFFFFF is accepted and 1 << 32 is not.
TEST_F(Facade, HeadConvertsTheRecordAndRefusesASizeOver32Bits) {
  OpenClient client;
  client.Fake()->headSize = 5LL << 30;
  _stat64i32 narrow{};
  EXPECT_EQ(client.Head("http://h/big", &narrow), -10);
  _stat64 wide{};
  EXPECT_EQ(client.Head64("http://h/big", &wide), 0);
  EXPECT_EQ(wide.st_size, 5LL << 30);

  client.Fake()->headSize = 0xFFFFFFFFLL;
  EXPECT_EQ(client.Head("http://h/edge", &narrow), 0);
  // Compared as unsigned because a size above 0x7FFFFFFF does not fit a signed 32-bit field as a
  // positive number; what must survive is the bit pattern.
  EXPECT_EQ(static_cast<uint32_t>(narrow.st_size), 0xFFFFFFFFu);
  client.Fake()->headSize = 1LL << 32;
  EXPECT_EQ(client.Head("http://h/edge", &narrow), -10);

  // The short forms ask for no record: the verb's result comes back unchanged.
  Script().answers.push_back({-404, "", ""});
  Script().answers.push_back({-500, "", ""});
  // The size is too large for the narrow record on purpose. The short Head still returns -404 and
  // not -10, so the size check is tied to a caller asking for the record.
  client.Fake()->headSize = 5LL << 30;
  EXPECT_EQ(client.Head("http://h/big"), -404);
  EXPECT_EQ(client.Head64("http://h/big"), -500);
}

TEST_F(Facade, KeptErrorBodyOptionDemandsFourBytes) {
  OpenClient client;
  const int32_t on = 1;
  // Lengths on both sides of four are refused. A refused call has no effect at all: the driver
  // gets no option and the kept value stays 0.
  for (uint64_t length : {0ull, 2ull, 3ull, 5ull, 8ull}) {
    Script().options.clear();
    EXPECT_EQ(client.SetOptions(VEKHTTP_KEEP_ERROR_BODY, &on, length), E_INVALIDARG) << length;
    EXPECT_TRUE(Script().options.empty()) << length;
    EXPECT_EQ(client.KeptErrorBody(), 0);
  }
  EXPECT_EQ(client.SetOptions(VEKHTTP_KEEP_ERROR_BODY, &on, 4), 0);
  EXPECT_EQ(client.KeptErrorBody(), 1);
  // An accepted value goes to two places: the client keeps it for itself and also passes the
  // option on to the driver.
  ASSERT_EQ(Script().options.size(), 1u);
  EXPECT_EQ(Script().options[0].id, VEKHTTP_KEEP_ERROR_BODY);
  // Other options go to the driver as they are.
  const uint32_t timeout = 1234;
  EXPECT_EQ(client.SetOptions(VEKHTTP_OPTION_CONNECT_TIMEOUT, &timeout, 4), 0);
  uint32_t read = 0;
  uint64_t readLength = sizeof read;
  EXPECT_EQ(client.GetOptions(VEKHTTP_OPTION_CONNECT_TIMEOUT, &read, &readLength), 0);
  EXPECT_EQ(read, 1234u);
  // A copy carries the kept value.
  OpenClient copy(client);
  EXPECT_EQ(copy.KeptErrorBody(), 1);
}

// Follows the count through the object's life: 1 for the test, 2 with the client, 3 with a copy, 4
// with an assigned client, back to 2 when those two go, 1 after the detach, 2 again, 1 once the
// client is destroyed, and then the last Release deletes it.
TEST_F(Facade, TheCallbackObjectIsCountedAndHandedToTheDriver) {
  int deleted = 0;
  auto* object = new CountingObject(&deleted);
  {
    OpenClient client;
    EXPECT_EQ(client.SetAsyncObject(object), 0);
    EXPECT_EQ(object->References(), 2);
    ASSERT_EQ(Script().options.size(), 1u);
    EXPECT_EQ(Script().options[0].id, VEKHTTP_OPTION_SET_CALLBACK);
    EXPECT_EQ(Script().options[0].value, object);  // the pointer itself is the value
    EXPECT_EQ(Script().options[0].length, 8u);

    // Every verb hands it over again (a new driver included).
    Script().options.clear();
    EXPECT_EQ(client.Get("ws://h/", 0, nullptr), 0);
    ASSERT_FALSE(Script().options.empty());
    EXPECT_EQ(Script().options[0].id, VEKHTTP_OPTION_SET_CALLBACK);
    EXPECT_EQ(Script().options[0].value, object);
    // The ws URL made the client switch to a new driver. The serial shows that the callback option
    // was set on this new driver and not on the one it replaced, which would leave the request
    // without its callback.
    EXPECT_EQ(Script().options[0].driver, client.Fake()->serial);

    {
      OpenClient copy(client);
      EXPECT_EQ(object->References(), 3);
      OpenClient other;
      other = copy;
      EXPECT_EQ(object->References(), 4);
      EXPECT_EQ(other.Driver(), client.Driver());
    }
    EXPECT_EQ(object->References(), 2);

    // SetAsycObject is the same operation; null detaches.
    EXPECT_EQ(client.SetAsycObject(nullptr), 0);
    // Detaching gives up the client's reference, so the test's own is left. The object is attached
    // again right after, so that the client's destructor has a reference to drop.
    EXPECT_EQ(object->References(), 1);
    EXPECT_EQ(client.SetAsyncObject(object), 0);
  }
  EXPECT_EQ(object->References(), 1);
  object->Release();
  EXPECT_EQ(deleted, 1);
}

// Tells two counters apart. Here releasedFromClient grows by one for each client destroyed and is
// still 0 after the assignments, while released counts drivers that lost their last reference.
TEST_F(Facade, CopiesShareTheDriverAndDestructionReleasesIt) {
  {
    OpenClient client;
    {
      OpenClient copy(client);
      EXPECT_EQ(copy.Driver(), client.Driver());
      OpenClient assigned;
      EXPECT_EQ(Script().built, 2);
      assigned = copy;
      EXPECT_EQ(Script().released, 1);  // the target's own driver
      const OpenClient& same = assigned;
      // Assigning a client to itself through an alias must leave it with a working driver, and
      // neither counter moves.
      assigned = same;
      EXPECT_EQ(assigned.GetType(), 'W');
      EXPECT_EQ(Script().releasedFromClient, 0);
    }
    EXPECT_EQ(Script().released, 1);
    // The copy and the assigned client are gone, hence two. Their shared driver lives on in the
    // outer client, so released is still 1, and the next Connection works.
    EXPECT_EQ(Script().releasedFromClient, 2);
    EXPECT_EQ(client.Connection("http://h/"), 0);
  }
  EXPECT_EQ(Script().released, 2);
  EXPECT_EQ(Script().releasedFromClient, 3);
}

// A 'D' driver handed to the constructor stays in use even for a ws URL, which makes a client that
// chose its own driver switch to 'Z'. The client takes over the reference, so the test does not
// delete the driver; it is released when the client is destroyed.
TEST_F(Facade, AGivenDriverIsTakenOverAndNeverSwitched) {
  auto* driver = new FakeDriver('D', nullptr, 1, 1);
  {
    OpenClient client(static_cast<void*>(driver));
    EXPECT_EQ(client.Driver(), driver);
    EXPECT_EQ(client.Connection("ws://h/"), 0);
    EXPECT_EQ(client.Get("https://h/", 0, nullptr), 0);
    EXPECT_EQ(client.Driver(), driver);
    EXPECT_EQ(Script().released, 0);
  }
  EXPECT_EQ(Script().released, 1);
}

TEST_F(Facade, WithoutADriverEverythingFails) {
  vek::http::SetDriverBuilderForTest('W', &vek::test::BuildNothing);
  OpenClient client;
  ASSERT_EQ(client.Driver(), nullptr);
  // A pointer that no allocation returns. It must be unchanged after the failed calls, which shows
  // that they do not write to the caller's body pointer.
  char* body = reinterpret_cast<char*>(1);
  int length = 0;
  _stat64 wide{};
  _stat64i32 narrow{};
  uint64_t size = 0;
  const int results[] = {
      client.Get("http://h/", 0, nullptr),
      client.Get("http://h/", 0, &body, &length, nullptr),
      client.GetSegment("http://h/", 0, 0, 0L, 1, nullptr),
      client.Post("http://h/", 0, "d", 1, TypeFormatText, nullptr),
      client.Post("http://h/", 0, TypeFormatText, nullptr),
      client.Put("http://h/", 0, "d", 1, TypeFormatText, nullptr, nullptr, nullptr),
      client.Patch("http://h/", 0, TypeFormatText, nullptr),
      client.Head("http://h/"),
      client.Head("http://h/", &narrow),
      client.Head64("http://h/", &wide),
      client.Options("http://h/", 0),
      client.Delete("http://h/", 0, nullptr),
      client.Link("http://h/", 0, nullptr),
      client.OpenRequest("GET", "http://h/", 0, nullptr),
      client.AddRequestHeaders("A: b", 0),
      client.SendRequest("d", 1),
      client.SendRawData("d", 1),
      client.CloseRequest(),
      client.DownloadEx(0, &size, &body, nullptr),
      client.GetOptions(2, &size, &size),
      client.SetOptions(2, &size, 4),
      client.Download(&size, &body),
      client.Connection("http://h/"),
      client.Connect("h", 80, 0),
      client.BeginSendRequest(0, 1),
      client.SendRequest(static_cast<VEKSysHttpStreamer*>(nullptr)),
      client.GetType(),
      client.Cancel(),
  };
  // The list was filled in the order it is written, so the number in the message counts the
  // operations from 0, the first Get.
  for (size_t i = 0; i < sizeof results / sizeof results[0]; ++i) EXPECT_EQ(results[i], -1) << "operation " << i;
  EXPECT_EQ(body, reinterpret_cast<char*>(1));
  EXPECT_EQ(client.GetLastRedirectUrl(), nullptr);
  int deleted = 0;
  auto* object = new CountingObject(&deleted);
  // This call fails with E_FAIL where the list above gives -1, and the client keeps no reference:
  // the count is still the test's own 1.
  EXPECT_EQ(client.SetAsyncObject(object), E_FAIL);
  EXPECT_EQ(object->References(), 1);
  object->Release();
  VEKHttpAsyncClient async;
  EXPECT_EQ(async.Download(&size, &body), E_FAIL);
  EXPECT_EQ(async.Cancel(), -1);
}

// Connect checks the host and nothing more: the driver records no call, for the good host as for
// the null one.
TEST_F(Facade, ConnectNeedsAHostAndConnectsNothing) {
  VEKHttpClient client;
  EXPECT_EQ(client.Connect("h", 80, 0), 0);
  EXPECT_EQ(client.Connect(nullptr, 80, 0), -1);
  EXPECT_TRUE(Script().calls.empty());
}

TEST_F(Facade, StepByStepRequestGoesToTheChosenDriver) {
  OpenClient client;
  // The URL picks the driver before the request is opened, so the open itself already lands on the
  // 'Z' driver, under the verb "OPEN PUT".
  EXPECT_EQ(client.OpenRequest("PUT", "ws://h/s", 0x400000, nullptr), 0);
  EXPECT_EQ(client.GetType(), 'Z');
  ASSERT_EQ(Script().calls.size(), 1u);
  EXPECT_EQ(Script().calls[0].verb, "OPEN PUT");
  EXPECT_EQ(Script().calls[0].flags, 0x400000);  // no rewriting here
  EXPECT_EQ(Script().calls[0].kind, 'Z');
}

// Download is refused here although a driver is present, and the body pointer stays null. The
// ordinary verbs still work.
TEST_F(Facade, TheAsynchronousClientDownloadsNothing) {
  VEKHttpAsyncClient async;
  uint64_t length = 0;
  char* body = nullptr;
  EXPECT_EQ(async.Download(&length, &body), E_FAIL);
  EXPECT_EQ(body, nullptr);
  EXPECT_EQ(async.Get("http://h/", 0, nullptr), 0);
}

// What the lock bytes call of the client.
TEST_F(Facade, LockBytesConnectionAndPutReachTheDriver) {
  {
    VEKHttpClient client(nullptr, 1, 1);
    EXPECT_EQ(client.Connection("https://h/doc"), 0);
    // Starts at 7 so that the 1 written by the call can be told from an untouched variable.
    int status = 7;
    const std::string body = "block\0data";
    EXPECT_EQ(client.Put("https://h/doc", 0, body.data(), body.size(), TypeFormatText, &status, nullptr, nullptr), 0);
    ASSERT_EQ(Script().calls.size(), 1u);
    const vek::test::FakeCall& call = Script().calls[0];
    EXPECT_EQ(call.verb, "PUT");
    EXPECT_EQ(call.url, "https://h/doc");
    EXPECT_EQ(call.data, body);
    EXPECT_EQ(call.format, 2);
    EXPECT_EQ(call.flags, 0);
    EXPECT_EQ(call.bodyMode, 0);
    EXPECT_EQ(status, 1);
  }
  vek::http::SetDriverBuilderForTest('W', &vek::test::BuildNothing);
  VEKHttpClient none(nullptr, 1, 1);
  EXPECT_EQ(none.Connection("https://h/doc"), -1);
}

// The file streams, with their client hook unset, read a URL through the default driver.
TEST_F(Facade, FileStreamsReadAUrlThroughTheDefaultDriver) {
  vek::SetFileStreamHttpClientFactory(nullptr);
  Script().answers.push_back({0, "served by the fake", ""});
  QELSysFileDescriptor file;
  // The fake answers this URL, so nothing needs to listen on that port.
  ASSERT_EQ(QELSysFOpen("http://127.0.0.1:9/x", "rb", file, 0), S_OK);
  char buffer[64] = {};
  unsigned read = 0;
  // One byte less than the buffer is asked for. The buffer was zeroed, so the text read is
  // terminated and can be compared as a C string.
  EXPECT_EQ(QELSysFRead(file, buffer, sizeof buffer - 1, &read), S_OK);
  EXPECT_STREQ(buffer, "served by the fake");
  QELSysFClose(file);
  ASSERT_EQ(Script().calls.size(), 1u);
  EXPECT_EQ(Script().calls[0].verb, "GET");
  EXPECT_EQ(Script().calls[0].url, "http://127.0.0.1:9/x");
  EXPECT_EQ(Script().calls[0].flags, 0x400000);  // the streams ask with option 1
}

TEST_F(Facade, TheOutsideBuilderOfTheGroupLibraryIsUsedWhenItFillsOne) {
  // No group library: the setting's driver.
  {
    OpenClient client("ext", nullptr, 1, 1);
    EXPECT_EQ(client.GetType(), 'W');
  }
  // Named after the first client was checked, since that one must see the process without a group
  // library and fall back to 'W'.
  vek::frame::SetGroupLibraryName(VEKSYS_TESTLIB_DIR "/http_group_testlib");
  {
    OpenClient client("ext", "agent", 1, 1);
    EXPECT_EQ(client.GetType(), 'X');
    // The driver comes from BuildOutside and is a ScriptedTransportDriver, so the cast to
    // FakeDriver gives null while GetType reports 'X'.
    EXPECT_EQ(client.Fake(), nullptr);
  }
  {
    // A name the builder does not know leaves the builder it filled before, which serves.
    VEKHttpClient client("other", nullptr, 1, 1);
    EXPECT_EQ(client.GetType(), 'X');
  }
}

// A probe child per setting: HTTPDriver and the hub are read once per process.
struct ChoiceCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::string expected;
};

class DriverChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(DriverChoice, FollowsTheSettingAndTheScheme) {
  const ChoiceCase& c = GetParam();
  std::vector<std::string> env = c.env;
  // Puts the directory of the test libraries in place of the marker, which is 10 characters long.
  // It is done on a copy because the parameter is const, and for one marker per entry.
  for (std::string& entry : env) {
    const size_t at = entry.find("@TESTLIBS@");
    if (at != std::string::npos) entry.replace(at, 10, VEKSYS_TESTLIB_DIR);
  }
  const vek::test::ProbeResult r =
      vek::test::RunProbe("facade_probe", c.args, env, {"HTTPDriver", "QELCommunicationHub"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, c.expected);
}

// A "choice" run prints a line for the client as built and one per URL: the driver's kind and its
// build number. In "Unset", https keeps W1, ws builds Z2 and http builds W3. "s-" is the driver
// made from a copy, which has no such number. A "redirect" run prints the kind, number and URL of
// each request and then the result in hex, so 702 is the redirect handed back to the caller.
INSTANTIATE_TEST_SUITE_P(
    Settings, DriverChoice,
    ::testing::Values(
        ChoiceCase{"Unset", {"choice", "https://h/", "ws://h/", "http://h/"}, {}, "W1\nW1\nZ2\nW3\n"},
        ChoiceCase{"UnsetPrefixIsCaseSensitive", {"choice", "WS://h/", "ws://h/"}, {}, "W1\nW1\nZ2\n"},
        ChoiceCase{"Http2",
                   {"-withdraw", "choice", "http://h/", "https://h/", "ws://h/"},
                   {"HTTPDriver=HTTP2", "LD_LIBRARY_PATH=@TESTLIBS@"},
                   "W1\nD2\ns-\nz3\n"},
        ChoiceCase{"Other", {"choice", "ftp://h/", "", "http://h/"}, {"HTTPDriver=X"}, "D1\nD1\nD1\nD1\n"},
        ChoiceCase{"HubKeepsTheDriver", {"choice", "ws://h/", "http://h/"}, {"QELCommunicationHub=45678"},
                   "W1\nW1\nW1\n"},
        ChoiceCase{"WithdrawnAliasFallsBackToW", {"-withdraw", "choice", "https://h/"}, {"HTTPDriver=X"},
                   "D1\nW2\n"},
        ChoiceCase{"RedirectOnceRepeatsOnTheNewDriver", {"-withdraw", "redirect", "1"}, {"HTTPDriver=X"},
                   "D1 http://h/x\nW2 https://h/r0\nresult 0\n"},
        ChoiceCase{"RedirectTwiceIsReturned", {"-withdraw", "redirect", "2"}, {"HTTPDriver=X"},
                   "D1 http://h/x\nW2 https://h/r0\nresult 702\n"}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

// The cookie store with the hub on asks the hub, through the library's own client, over loopback.
TEST(HubCookies, GetAndBurnAskTheHub) {
  vek::test::ScriptedPeer hub;
  hub.Answer(vek::test::ScriptedPeer::Ok("7\nsession=abc"), true);
  hub.Answer(vek::test::ScriptedPeer::Ok("3\n"), true);
  const std::string port = "QELCommunicationHub=" + std::to_string(hub.Port());
  vek::test::ProbeResult r = vek::test::RunProbe("facade_probe", {"hubcookies"}, {port}, {"HTTPDriver"});
  // Tried again with the other setting when the first run had no driver. The two answers are still
  // waiting then, and the check for exactly two requests also covers both runs together.
  if (r.out == "nodriver\n") r = vek::test::RunProbe("facade_probe", {"hubcookies"}, {port, "HTTPDriver=X"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  if (r.out == "nodriver\n") GTEST_SKIP() << "neither the Internet-layer driver nor the socket driver is built yet";
  // The number on the first line of the hub's answer becomes the call's result and the rest its
  // text: "7\nsession=abc" gives 7 and "session=abc".
  EXPECT_EQ(r.out, "get:7 text:session=abc\nburn:3\n");
  const std::vector<vek::test::ScriptedPeer::Received> requests = hub.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The URL is percent-encoded as a whole, a space as %20, and the flag travels as a raw byte: 1
  // is sent as %01 and not as the digit.
  EXPECT_NE(requests[0].bytes.find("/QXHub/GetCookie?Url=https%3A%2F%2Ft.example%2Fa%20b&Params=n&Flags=%01 HTTP/1.1\r\n"),
            std::string::npos)
      << requests[0].bytes;
  EXPECT_NE(requests[1].bytes.find("/QXHub/BurnCookie HTTP/1.1\r\n"), std::string::npos) << requests[1].bytes;
}

}  // namespace
