// The Internet driver's per-request context: its status callback fed synthetic notifications,
// the header it removes for chunked bodies as the layer sends it, and the closes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "http/drivers/async_internet_info.h"
#include "http/drivers/http_request.h"
#include "http/drivers/inet_caches.h"
#include "platform/inet/internet.h"
#include "platform/system/environ.h"
#include "platform/system/errors.h"
#include "tests/support/probe.h"
#include "tests/support/scripted_peer.h"

namespace {

using namespace vek::platform;

// Drives AsyncInternetInfo through inetCallBackFn, the callback that gets the context's address as
// its context value. What a notification does depends on the state stored in the context
// beforehand: it may store a handle, set one of three events, record an error or add to a byte
// count. The first tests call the callback directly with a handle value that was never opened,
// later ones use real sessions to see the bytes sent and the handles closed. The last ones run a
// probe in a process of its own and compare its output and trace.
const HINTERNET kHandle = reinterpret_cast<HINTERNET>(0x4321);

// A context with a request object, released at the end of the test.
struct Context {
  // The constructor leaves one reference with its maker. SetRequest adds a further one to the
  // request object, which the context gives back when it is released.
  AsyncInternetInfo* info = new AsyncInternetInfo(9);
  VEKHttpRequest* request = new VEKHttpRequest();
  Context() {
    // The close functions refuse other modes with E_FAIL, so the mode is set before anything can
    // be closed through this context.
    info->closeMode = kInternetCloseAsync;
    info->SetRequest(request);
  }
  ~Context() {
    info->Release();
    // This drops only the maker's reference, so a test that has taken its own can go on using the
    // request object afterwards.
    request->Release();
  }
  // The callback receives its context as an integer and turns it back into the pointer, so the
  // object must outlive the calls made with this value.
  DWORD_PTR Value() const { return reinterpret_cast<DWORD_PTR>(info); }
};

// A timeout of 0 makes this a poll: it answers at once whether the event is set and cannot hang a
// test whose event never comes.
bool Signalled(VEKEvent* event) { return WaitForSingleEvent(event, 0) == 0; }

TEST(StatusCallback, HandsCompletionsToTheWaitingState) {
  // Says what the callback is handed: nothing, a record whose stated length stops after its first
  // field, or a whole record.
  enum Info { kNone, kShort, kRecord };
  struct Case {
    const char* name;
    int32_t state;
    DWORD status;
    Info info;
    DWORD_PTR result;
    DWORD error;
    HRESULT lastError;
    bool created, complete, closed, flag;
    HINTERNET connection = nullptr, request = nullptr;
  };
  const HINTERNET made = reinterpret_cast<HINTERNET>(0xAB0);
  // Creation sets the created event even when it failed, so that a waiter wakes and reads
  // lastError. The state picks where the handle goes: 1 the connection, 2 the request, 4 neither.
  // A completion is ignored in states 0 and 1, sets the closed event in 5 and the complete event
  // in 2, 3, 4 and 6; only 2 and 6 also raise the flag. System errors become HRESULTs, so 12029,
  // which is 0x2EFD, is expected as 0x80072EFD. A missing or short record gives 0x80074005 but
  // still wakes the waiter.
  const Case cases[] = {
      {"created connecting", 1, INTERNET_STATUS_HANDLE_CREATED, kRecord, 0xAB0, 0, S_OK, true, false, false, false, made,
       nullptr},
      {"created sending", 2, INTERNET_STATUS_HANDLE_CREATED, kRecord, 0xAB0, 0, S_OK, true, false, false, false,
       nullptr, made},
      {"created reading", 4, INTERNET_STATUS_HANDLE_CREATED, kRecord, 0xAB0, 0, S_OK, true, false, false, false,
       nullptr, nullptr},
      {"created zero", 2, INTERNET_STATUS_HANDLE_CREATED, kRecord, 0, 12029, static_cast<HRESULT>(0x80072EFDu), true,
       false, false, false},
      {"created without record", 1, INTERNET_STATUS_HANDLE_CREATED, kNone, 0, 0, static_cast<HRESULT>(0x80074005u),
       true, false, false, false},
      {"created short record", 1, INTERNET_STATUS_HANDLE_CREATED, kShort, 0xAB0, 0,
       static_cast<HRESULT>(0x80074005u), true, false, false, false},
      {"complete none", 0, INTERNET_STATUS_REQUEST_COMPLETE, kRecord, 1, 0, S_OK, false, false, false, false},
      {"complete connecting", 1, INTERNET_STATUS_REQUEST_COMPLETE, kRecord, 1, 0, S_OK, false, false, false, false},
      {"complete sending", 2, INTERNET_STATUS_REQUEST_COMPLETE, kRecord, 1, 0, S_OK, false, true, false, true},
      {"complete sending failed", 2, INTERNET_STATUS_REQUEST_COMPLETE, kRecord, 0, 12002,
       static_cast<HRESULT>(0x80072EE2u), false, true, false, true},
      {"complete ending", 3, INTERNET_STATUS_REQUEST_COMPLETE, kRecord, 1, 0, S_OK, false, true, false, false},
      {"complete reading", 4, INTERNET_STATUS_REQUEST_COMPLETE, kRecord, 1, 0, S_OK, false, true, false, false},
      {"complete closing", 5, INTERNET_STATUS_REQUEST_COMPLETE, kRecord, 1, 0, S_OK, false, false, true, false},
      {"complete querying", 6, INTERNET_STATUS_REQUEST_COMPLETE, kRecord, 1, 0, S_OK, false, true, false, true},
      {"complete querying failed", 6, INTERNET_STATUS_REQUEST_COMPLETE, kRecord, 0, 12030,
       static_cast<HRESULT>(0x80072EFEu), false, true, false, true},
      {"complete without record", 3, INTERNET_STATUS_REQUEST_COMPLETE, kNone, 0, 0, static_cast<HRESULT>(0x80074005u),
       false, true, false, false},
      {"complete short record", 6, INTERNET_STATUS_REQUEST_COMPLETE, kShort, 1, 0, static_cast<HRESULT>(0x80074005u),
       false, true, false, true},
      {"traced only", 2, INTERNET_STATUS_REQUEST_SENT, kNone, 0, 0, S_OK, false, false, false, false},
      {"unknown", 2, 9999, kRecord, 1, 5, S_OK, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context context;
    // The state must be in place before the callback runs, as it decides which event and which
    // handle field the notification reaches.
    context.info->state.store(c.state);
    context.info->lastError.store(E_UNEXPECTED);  // every notification starts from 0
    INTERNET_ASYNC_RESULT record{c.result, c.error};
    void* information = c.info == kNone ? nullptr : &record;
    // The length alone makes a record short: the pointer still leads to the full structure, so the
    // callback has to judge by the length it was told.
    const DWORD length = c.info == kShort ? sizeof(DWORD_PTR) : c.info == kRecord ? sizeof record : 0;
    inetCallBackFn(kHandle, context.Value(), c.status, information, length);
    EXPECT_EQ(context.info->lastError.load(), c.lastError);
    EXPECT_EQ(Signalled(context.info->handleCreatedEvent), c.created);
    EXPECT_EQ(Signalled(context.info->requestCompleteEvent), c.complete);
    EXPECT_EQ(Signalled(context.info->handleClosedEvent), c.closed);
    EXPECT_EQ(context.info->requestComplete.load(), c.flag);
    EXPECT_EQ(context.info->connectionHandle, c.connection);
    EXPECT_EQ(context.info->requestHandle, c.request);
    // The callback reads the state and leaves it alone; moving on to the next state is up to the
    // code that waits.
    EXPECT_EQ(context.info->state.load(), c.state);
  }
}

TEST(ContextEvents, ANewContextStartsWithItsEventsClearWhateverTheOnesBeforeLeftSet) {
  // Contexts of ended requests leave their events behind in every state; the next ones (more
  // than one at a time, as drivers overlap) must still start with none of theirs set.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<AsyncInternetInfo*> ended;
    // The four leave different mixtures behind: 0 and 2 have all three events set, 1 only the
    // closed one, 3 the closed and the created one.
    for (int i = 0; i < 4; ++i) {
      auto* info = new AsyncInternetInfo(static_cast<unsigned>(i));
      ASSERT_NE(info->requestCompleteEvent, nullptr);
      ASSERT_NE(info->handleClosedEvent, nullptr);
      ASSERT_NE(info->handleCreatedEvent, nullptr);
      if (i % 2 == 0) info->requestCompleteEvent->Set();
      info->handleClosedEvent->Set();
      if (i != 1) info->handleCreatedEvent->Set();
      ended.push_back(info);
    }
    for (AsyncInternetInfo* info : ended) info->Release();
    std::vector<AsyncInternetInfo*> fresh;
    // Six are more than the four just released, and all six stay alive together, so they cannot
    // all be served by the events of those four.
    for (int i = 0; i < 6; ++i) {
      auto* info = new AsyncInternetInfo(static_cast<unsigned>(10 + i));
      EXPECT_FALSE(Signalled(info->requestCompleteEvent)) << i;
      EXPECT_FALSE(Signalled(info->handleClosedEvent)) << i;
      EXPECT_FALSE(Signalled(info->handleCreatedEvent)) << i;
      // Three events of their own: setting one sets no other.
      info->requestCompleteEvent->Set();
      EXPECT_FALSE(Signalled(info->handleClosedEvent)) << i;
      EXPECT_FALSE(Signalled(info->handleCreatedEvent)) << i;
      // Setting this context's event must not show up in an earlier context either, which would
      // mean that two live contexts share an event.
      for (AsyncInternetInfo* other : fresh) EXPECT_FALSE(Signalled(other->handleClosedEvent)) << i;
      fresh.push_back(info);
    }
    for (AsyncInternetInfo* info : fresh) info->Release();
  }
}

TEST(StatusCallback, IgnoresNullHandlesAndMissingContexts) {
  Context context;
  context.info->state.store(kInternetStateSending);
  INTERNET_ASYNC_RESULT record{1, 0};
  // The context is valid and its state would accept a completion, so only the null handle can be
  // the reason that nothing is set.
  inetCallBackFn(nullptr, context.Value(), INTERNET_STATUS_REQUEST_COMPLETE, &record, sizeof record);
  EXPECT_FALSE(Signalled(context.info->requestCompleteEvent));
  inetCallBackFn(kHandle, 0, INTERNET_STATUS_REQUEST_COMPLETE, &record, sizeof record);  // no context: nothing
}

TEST(StatusCallback, FollowsTheConnectionAndCountsAnswerBytes) {
  Context context;
  inetCallBackFn(kHandle, context.Value(), INTERNET_STATUS_CONNECTION_CLOSED, nullptr, 0);
  EXPECT_TRUE(context.request->IsConnectionClosed());
  // The flag follows the latest notification: a sign of new connection work clears it, and the
  // closing notice below sets it again.
  inetCallBackFn(kHandle, context.Value(), INTERNET_STATUS_DETECTING_PROXY, nullptr, 0);
  EXPECT_FALSE(context.request->IsConnectionClosed());
  inetCallBackFn(kHandle, context.Value(), INTERNET_STATUS_CLOSING_CONNECTION, nullptr, 0);
  EXPECT_TRUE(context.request->IsConnectionClosed());

  DWORD size = 100;
  inetCallBackFn(kHandle, context.Value(), INTERNET_STATUS_RESPONSE_RECEIVED, &size, sizeof size);
  size = 23;
  inetCallBackFn(kHandle, context.Value(), INTERNET_STATUS_RESPONSE_RECEIVED, &size, sizeof size);
  uint64_t wide = 1000;
  inetCallBackFn(kHandle, context.Value(), INTERNET_STATUS_RESPONSE_RECEIVED, &wide, sizeof wide);  // not a count
  // A null pointer with the right length, and below it a good pointer with a length of 2, must
  // both be left out of the sum. What counts is 100 + 23 = 123.
  inetCallBackFn(kHandle, context.Value(), INTERNET_STATUS_RESPONSE_RECEIVED, nullptr, sizeof(DWORD));
  inetCallBackFn(kHandle, context.Value(), INTERNET_STATUS_RESPONSE_RECEIVED, &size, 2);
  EXPECT_EQ(context.info->receivedBytes.load(), 123u);

  // Releasing the context drops its reference on the request object and clears its flag.
  EXPECT_TRUE(context.request->IsConnectionClosed());
  // The test's own reference keeps the request object alive whatever the contexts do with theirs.
  context.request->AddRef();
  VEKHttpRequest* request = context.request;
  {
    Context other;
    // This replaces the request object that the Context constructor had set, so two contexts now
    // hold the same one.
    other.info->SetRequest(request);
    EXPECT_EQ(request->AddRef(), 5);  // its maker, both contexts, the test twice
    // Gives back the reference that was taken just to read the count.
    request->Release();
  }
  // Releasing one context cleared the flag although the first context still holds the same request
  // object.
  EXPECT_FALSE(request->IsConnectionClosed());
  request->Release();
}

// Sends a GET carrying "Content-Length: 0" on a synchronous session after the notification, and
// answers the request as the peer got it.
std::string SentAfter(DWORD status, bool chunked) {
  vek::test::ScriptedPeer peer;
  // The answer is prepared before the send, because a synchronous send returns only once a
  // response has come.
  peer.Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  HINTERNET session = InternetOpenA("veksys-test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  HINTERNET connection =
      InternetConnectA(session, "127.0.0.1", peer.Port(), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET request = HttpOpenRequestA(connection, "GET", "/x", nullptr, nullptr, nullptr, 0, 0);
  // A length of -1 lets the layer measure the NUL-terminated header text itself.
  EXPECT_TRUE(HttpAddRequestHeadersA(request, "Content-Length: 0\r\n", static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD));
  Context context;
  context.info->chunked = chunked;
  // The context and the callback's handle argument must name the same real request, since this
  // time a header is to be removed from it.
  context.info->requestHandle = request;
  inetCallBackFn(request, context.Value(), status, nullptr, 0);
  context.info->requestHandle = nullptr;  // closed below, not by the context
  EXPECT_TRUE(HttpSendRequestW(request, nullptr, 0, nullptr, 0)) << GetLastError();
  // Closing the session also ends the connection and the request opened under it, so they have no
  // closes of their own.
  InternetCloseHandle(session);
  const auto requests = peer.Requests();
  // An empty answer means that the peer saw no request. The caller's search for "GET /x" catches
  // that, so a missing header cannot pass by accident.
  return requests.empty() ? "" : requests.front().bytes;
}

TEST(StatusCallback, TakesContentLengthOutOfChunkedRequests) {
  // The removal has to happen on either notification, so each is tried alone on a new session.
  for (DWORD status : {INTERNET_STATUS_CONNECTED_TO_SERVER, INTERNET_STATUS_DETECTING_PROXY}) {
    SCOPED_TRACE(status);
    const std::string chunked = SentAfter(status, true);
    ASSERT_NE(chunked.find("GET /x"), std::string::npos) << chunked;
    EXPECT_EQ(chunked.find("Content-Length"), std::string::npos) << chunked;
    // The control run: without the chunked flag the same notification must leave the header in,
    // which shows that the flag decides.
    const std::string plain = SentAfter(status, false);
    EXPECT_NE(plain.find("Content-Length: 0"), std::string::npos) << plain;
  }
}

// An asynchronous session whose handles call back the context.
class Closes : public ::testing::Test {
 protected:
  void SetUp() override {
    session = InternetOpenA("veksys-test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, INTERNET_FLAG_ASYNC);
    ASSERT_NE(session, nullptr);
    // Installed on the session before the connection is opened, so that the handles made under it
    // take over the callback.
    InternetSetStatusCallback(session, &inetCallBackFn);
    // The context value is 0, so notifications about the connection itself do not reach the test's
    // context. No test of this fixture sends a request, so no server has to listen on the port.
    connection = InternetConnectA(session, "127.0.0.1", 9, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    ASSERT_NE(connection, nullptr);
  }
  // Runs even when a test stopped early, so a late-close setting or a timeout does not leak into
  // the next test. The context member is destroyed later than this, after the session is closed.
  void TearDown() override {
    SetInternetLateClose(0);
    SetEnvironmentValue("VEKHttpCloseHandleTimeout", nullptr);
    InternetCloseHandle(session);
  }
  HINTERNET OpenRequest() {
    // HANDLE_CREATED stores the handle as the request handle only in the sending state, so the
    // state must be set before the open call.
    context.info->state.store(kInternetStateSending);
    HINTERNET request = HttpOpenRequestA(connection, "GET", "/", nullptr, nullptr, nullptr, 0, context.Value());
    // Also proves that the notification came by the time the open returned; the close tests rely
    // on this handle being stored.
    EXPECT_EQ(context.info->requestHandle, request);  // through HANDLE_CREATED
    return request;
  }
  // Asking for the handle type works only on a handle that is still open, and the question changes
  // nothing about it.
  static bool IsOpen(HINTERNET handle) {
    DWORD type = 0, size = sizeof type;
    return InternetQueryOptionA(handle, INTERNET_OPTION_HANDLE_TYPE, &type, &size) == TRUE;
  }

  HINTERNET session = nullptr;
  HINTERNET connection = nullptr;
  Context context;
};

TEST_F(Closes, ByModeAndArguments) {
  HINTERNET none = nullptr;
  // Closing a null handle counts as done for all three functions, so callers need no check before
  // a repeated close.
  EXPECT_EQ(FuncCloseHandle(nullptr, none, context.info), S_OK);
  EXPECT_EQ(CloseHandleAsync(nullptr, none, context.info), S_OK);
  EXPECT_EQ(CloseHandleAsyncNoCB(nullptr, none), S_OK);
  HINTERNET request = OpenRequest();
  // With a real handle the context is required, because the close is awaited through its event.
  EXPECT_EQ(FuncCloseHandle(nullptr, request, nullptr), E_FAIL);
  EXPECT_EQ(CloseHandleAsync(nullptr, request, nullptr), E_FAIL);
  // Only the asynchronous mode is accepted; the refused ones must leave the handle open, and so it
  // can serve for the successful close below.
  for (DWORD mode : {kInternetCloseSync, DWORD{0}, DWORD{7}}) {
    context.info->closeMode = mode;
    EXPECT_EQ(FuncCloseHandle(nullptr, request, context.info), E_FAIL) << mode;
    EXPECT_TRUE(IsOpen(request));
  }
  context.info->closeMode = kInternetCloseAsync;
  EXPECT_EQ(FuncCloseHandle(nullptr, request, context.info), S_OK);
  // The handle is passed by reference and set to null on success, which keeps the caller from
  // closing it twice.
  EXPECT_EQ(request, nullptr);
  EXPECT_EQ(context.info->state.load(), kInternetStateClosing);
  // A close the layer refuses gives its error and keeps the handle.
  HINTERNET stale = context.info->requestHandle;
  EXPECT_FALSE(IsOpen(stale));
  // 0x80070006 is the system error 6, invalid handle, in HRESULT form.
  EXPECT_EQ(CloseHandleAsync(nullptr, stale, context.info), static_cast<HRESULT>(0x80070006u));
  EXPECT_EQ(stale, context.info->requestHandle);
  // Forgets the dead value, so that releasing the context does not take it for a request handle
  // still to be closed.
  context.info->requestHandle = nullptr;

  // Opened with context value 0, since the variant without a callback has no context to wait on.
  HINTERNET other = HttpOpenRequestA(connection, "GET", "/", nullptr, nullptr, nullptr, 0, 0);
  EXPECT_EQ(CloseHandleAsyncNoCB(nullptr, other), S_OK);
  EXPECT_EQ(other, nullptr);
}

TEST_F(Closes, WaitForALateCloseUpToTheBound) {
  HINTERNET request = OpenRequest();
  // A copy is needed, because a successful close sets the variable itself to null and the test
  // still wants to ask about the handle.
  HINTERNET kept = request;
  SetInternetLateClose(50);
  // The closing notification comes late but within the bound, so the call waits for it and reports
  // success.
  EXPECT_EQ(CloseHandleAsync(nullptr, request, context.info), S_OK);
  EXPECT_EQ(request, nullptr);
  EXPECT_FALSE(IsOpen(kept));

  request = OpenRequest();
  kept = request;
  // With -1 the layer does not finish the close at all, so only the bound of 200 set below can end
  // the wait.
  SetInternetLateClose(-1);
  SetEnvironmentValue("VEKHttpCloseHandleTimeout", "200");
  // The low word 0x2EE2 is 12002, the timeout error, so the caller can tell a close that was never
  // confirmed from one that was refused.
  EXPECT_EQ(CloseHandleAsync(nullptr, request, context.info), static_cast<HRESULT>(0x80072EE2u));
  EXPECT_TRUE(IsOpen(kept));  // never closed; the context hears nothing more of it
  // Setting a callback returns the one that was there before. Null shows that the timed-out close
  // had already detached it, so a later notice cannot reach a context that may be gone.
  INTERNET_STATUS_CALLBACK callback = InternetSetStatusCallback(kept, nullptr);
  EXPECT_EQ(callback, nullptr);
  // Normal closing must be back before the next line, which really closes the handle that was left
  // open.
  SetInternetLateClose(0);
  EXPECT_TRUE(InternetCloseHandle(kept));
}

TEST_F(Closes, TheContextClosesItsRequestHandleUnlessItChangedType) {
  // A context separate from the fixture's, so that the test can release its last reference and
  // look at the handles afterwards.
  auto* info = new AsyncInternetInfo(11);
  info->closeMode = kInternetCloseAsync;
  info->state.store(kInternetStateSending);
  HINTERNET request = HttpOpenRequestA(connection, "GET", "/", nullptr, nullptr, nullptr, 0,
                                       reinterpret_cast<DWORD_PTR>(info));
  ASSERT_EQ(info->requestHandle, request);
  QELSysTrace* trace = nullptr;
  // Registers the handle as a request. The context looks at this registration when it is destroyed
  // to decide whether the value is still its own to close.
  ASSERT_EQ(QELSysSetHdlRequest(request, &trace, 11), S_OK);
  // A count of 0 means that the destructor has run, so its close can be checked on the next line.
  EXPECT_EQ(info->Release(), 0);
  EXPECT_FALSE(IsOpen(request));
  EXPECT_EQ(QELSysSetHdlRequest(request, &trace, 11), S_OK);  // unregistered by the context
  QELSysDelHdlRequest(request, &trace, 11);

  // A value registered as a connection handle is not the context's to close.
  info = new AsyncInternetInfo(12);
  info->closeMode = kInternetCloseAsync;
  // Puts a connection handle where a request handle belongs, as if the value had been given out
  // again for another kind of handle.
  info->requestHandle = connection;
  ASSERT_EQ(QELSysSetHdlSessionConnection(connection, &trace, 12), S_OK);
  info->Release();
  EXPECT_TRUE(IsOpen(connection));
  // The context did not remove this registration, since it did not treat the handle as its own, so
  // the test does.
  QELSysDelHdlSessionConnection(connection, &trace, 12);
}

TEST(StatusCallback, ChangesNothingOnceCallbacksAreOff) {
  const vek::test::ProbeResult r = vek::test::RunProbe("inet_driver_probe", {"on-exit"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // 8000FFFF is E_UNEXPECTED. A notification that is handled starts by setting the error to 0, so
  // this value shows that the callback returned before touching the context; the other fields are
  // zero too.
  EXPECT_EQ(r.out, "on-exit:0\nerror:8000FFFF handle:(nil) closed:0 bytes:0 created:0 complete:0 flag:0\n");
}

TEST(DriverTrace, NamesEachCallAndNotification) {
  const vek::test::ProbeResult r =
      vek::test::RunProbe("inet_driver_probe", {"trace"}, {"QELSysTrace=-E HTTP InternetInfo"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The count stays at 77 although the trace below also lists a notification of the wrong size 2:
  // that one is reported and not added.
  EXPECT_EQ(r.out, "closed:1 bytes:77\n");
  // Each text is looked for anywhere in the trace, so the order of the lines is not checked. The
  // completion line is split after "pRes=<" because the address that follows differs from run to
  // run.
  for (const char* line : {
           "[00000021]VEKHttpConnection->QELSysSetConnection (Connection=<000000000000C100>)",
           "[00000022]\tVEKHttpConnection->QELSysSetConnection (End Error 0x80004005)",
           "[00000023]VEKHttpConnection->QELSysGetConnection",
           "[00000023]\tVEKHttpConnection->QELSysGetConnection (End Session 0x000000000000C100)",
           "[00000024]\tVEKHttpConnection->QELSysGetConnection (INVALIDARG Session 0x0000000000000000)",
           "[00000025]\tVEKHttpSession->QELSysGetSession (End 3 Session 0x0000000000000000)",
           "[00000009]AsyncInternetInfo::AsyncInternetInfo",
           "[00000009]\tVEKHttpWDriver::inetCallBackFn[Handle=0000000000004321] (status=<3C>)",
           "[00000009]\tVEKHttpWDriver::inetCallBackFn[Handle=0000000000004321] (INTERNET_STATUS_REQUEST_COMPLETE: "
           "pRes=<",
           "dwError=<0> dwResult=<0000000000000001>)",
           "[00000009]\tVEKHttpWDriver::inetCallBackFn[Handle=0000000000004321] (INTERNET_STATUS_CONNECTION_CLOSED)",
           "[00000009]\tVEKHttpWDriver::inetCallBackFn[Handle=0000000000004321] (INTERNET_STATUS_RESPONSE_RECEIVED "
           "size=<77>)",
           "[00000009]\tVEKHttpWDriver::inetCallBackFn[Handle=0000000000004321] (Error "
           "INTERNET_STATUS_RESPONSE_RECEIVED SizeRecvData=77 or wrong size=2)",
           "[00000009]\tVEKHttpWDriver::inetCallBackFn[Handle=0000000000004321] (INTERNET_STATUS_REDIRECT)",
           "[00000009]\tVEKHttpWDriver::inetCallBackFn[Handle=0000000000004321] (INTERNET_STATUS_COOKIE_HISTORY)",
           "[00000009]\tVEKHttpWDriver::inetCallBackFn[Handle=0000000000004321] (default)",
           "[00000009]VEKHttpHdlSessionConnection->IsHdlInSessionConnection (Hdl=<000000000000C100>)",
           "[00000009]VEKHttpWDriver::~AsyncInternetInfo (RequestHandle=<0x000000000000C100> has change of type)",
           "[00000009]AsyncInternetInfo::~AsyncInternetInfo",
       }) {
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
  }
  EXPECT_EQ(r.err.find("FuncCloseHandle"), std::string::npos) << r.err;  // the connection was not closed
}

// The probe changes its trace settings while it runs. Each step uses a number of its own, 31 to
// 35, so a line found in the output can be tied to the settings in force at that step.
TEST(DriverTrace, EachNotificationFollowsTheTracingOfItsMoment) {
  const vek::test::ProbeResult r = vek::test::RunProbe("inet_driver_probe", {"traced-later"}, {"QELSysTrace="});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto has = [&](const std::string& line) { return r.err.find(line) != std::string::npos; };
  // A line from the callback, which stands for the "HTTP" channel; the constructor line built
  // below stands for "InternetInfo". Checking both shows that the channels are switched
  // separately.
  const auto status = [](const char* number) {
    return std::string("[") + number + "]\tVEKHttpWDriver::inetCallBackFn[Handle=0000000000004321] (status=<3C>)";
  };
  const auto created = [](const char* number) { return std::string("[") + number + "]AsyncInternetInfo::AsyncInternetInfo"; };
  // Neither channel listed yet.
  EXPECT_FALSE(has(status("00000031"))) << r.err;
  EXPECT_FALSE(has(created("00000031"))) << r.err;
  // "HTTP" listed: the next notification prints; "InternetInfo" still not.
  EXPECT_TRUE(has(status("00000032"))) << r.err;
  EXPECT_FALSE(has(created("00000032"))) << r.err;
  // From this step on both channels are listed, so the constructor line appears for the first
  // time.
  EXPECT_TRUE(has(status("00000033"))) << r.err;
  EXPECT_TRUE(has(created("00000033"))) << r.err;
  // The stream made silent, then audible again.
  EXPECT_FALSE(has(status("00000034"))) << r.err;
  EXPECT_FALSE(has(created("00000034"))) << r.err;
  // Both kinds of line return with the stream, so silencing it did not make the channels forget
  // that they were listed.
  EXPECT_TRUE(has(status("00000035"))) << r.err;
  EXPECT_TRUE(has(created("00000035"))) << r.err;
}

}  // namespace
