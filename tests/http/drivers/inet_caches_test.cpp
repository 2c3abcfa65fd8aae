// The Internet driver's caches: the string hash, connections, sessions, the handle tables and the
// clean-ups over real handles of the Internet layer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "http/client/string_hash.h"
#include "http/drivers/inet_caches.h"
#include "platform/inet/internet.h"
#include "platform/system/errors.h"

namespace {

using namespace vek::platform;

// Drives the string hash and the process-wide caches through their calls and checks return codes
// and lookups. The hash is compared with a second implementation written out below. Most cache
// tests use made-up handle values, which serve as plain keys until a clean-up tries to close them,
// while the last test opens a real session and connection to see that cleaning closes them. The
// caches outlive a single test, so each test uses handle values of its own and removes what it
// stored.
HINTERNET Fake(uintptr_t value) { return reinterpret_cast<HINTERNET>(value); }

// The hash as stated, written out for the comparison.
unsigned int ReferenceHash(const std::string& text) {
  // The distance between sampled bytes: 1 up to 127 bytes, then size / 64, so 128 and 191 give 2
  // and 192 gives 3. A long text therefore costs 64 to 96 samples, whatever its length.
  const size_t step = text.size() < 128 ? 1 : text.size() / 64;
  uint32_t h = 0;
  // Going through int8_t fixes the sign even where plain char is unsigned. The sum wraps modulo
  // 2^32, which is well defined for unsigned values. For "ab" it is 97, then 97 * 37 + 98 = 3687.
  for (size_t i = 0; i < text.size(); i += step) h = h * 37u + static_cast<uint32_t>(static_cast<int8_t>(text[i]));
  return h & 0x7FFFFFFFu;
}

TEST(StringHash, SamplesLongTextsAndSignsHighBytes) {
  EXPECT_EQ(VEKHttpStringHash(""), 0u);
  EXPECT_EQ(VEKHttpStringHash(nullptr), 0u);
  EXPECT_EQ(VEKHttpStringHash("a"), 97u);
  EXPECT_EQ(VEKHttpStringHash("ab"), 97u * 37u + 98u);
  // A byte above 0x7F counts as negative: 0xFF is -1, so h = 0xFFFFFFFF, top bit cleared.
  EXPECT_EQ(VEKHttpStringHash("\xFF"), 0x7FFFFFFFu);
  // 0x80 counts as -128, so the result is 3589 - 128 = 3461.
  EXPECT_EQ(VEKHttpStringHash("a\x80"), (97u * 37u - 128u) & 0x7FFFFFFFu);

  std::string text;
  for (int i = 0; i < 200; ++i) text.push_back(static_cast<char>('!' + (i * 7) % 90));
  // 200 / 64 = 3: bytes 0, 3, 6, ... 198. Changing a byte between two samples changes nothing.
  EXPECT_EQ(VEKHttpStringHash(text.c_str()), ReferenceHash(text));
  std::string between = text;
  between[1] = 'Z';
  between[197] = 'Z';
  EXPECT_EQ(VEKHttpStringHash(between.c_str()), VEKHttpStringHash(text.c_str()));
  std::string sampled = text;
  // Index 3 is a sample, and the conditional makes sure its byte really changes, whatever the fill
  // put there.
  sampled[3] = sampled[3] == 'Z' ? 'Y' : 'Z';
  EXPECT_NE(VEKHttpStringHash(sampled.c_str()), VEKHttpStringHash(text.c_str()));

  // Below 128 every byte counts; at 128 every second one.
  for (size_t length : {127u, 128u, 129u, 191u, 192u, 1000u}) {
    std::string t(length, 'q');
    // The values stay within 0x21 to 0xE8. None is zero, which would end the C string early, and
    // some lie above 0x7F, so signed bytes are covered as well.
    for (size_t i = 0; i < length; ++i) t[i] = static_cast<char>(0x21 + (i * 13) % 200);
    SCOPED_TRACE(length);
    EXPECT_EQ(VEKHttpStringHash(t.c_str()), ReferenceHash(t));
    EXPECT_EQ(VEKHttpStringHash(t.c_str()) & 0x80000000u, 0u);
  }
  // The same change at index 1 is noticed at length 127, where the step is 1, and missed at 128,
  // where the samples are 0, 2, 4 and so on.
  std::string t127(127, 'a');
  t127[1] = 'b';
  EXPECT_NE(VEKHttpStringHash(t127.c_str()), VEKHttpStringHash(std::string(127, 'a').c_str()));
  std::string t128(128, 'a');
  t128[1] = 'b';
  EXPECT_EQ(VEKHttpStringHash(t128.c_str()), VEKHttpStringHash(std::string(128, 'a').c_str()));
}

// The key is host, port and session together, with the host compared whole and without case. The
// connection handle is the stored value.
TEST(ConnectionCache, SharesOneEntryPerHostIgnoringCase) {
  const HINTERNET session = Fake(0x51000), other = Fake(0x52000);
  const HINTERNET first = Fake(0xC1000), second = Fake(0xC2000);
  ASSERT_EQ(QELSysSetConnection("Host.Example", 80, session, first, 1), S_OK);
  EXPECT_EQ(QELSysGetConnection("host.example", 80, session, 2), first);
  EXPECT_EQ(QELSysGetConnection("HOST.EXAMPLE", 80, session, 2), first);
  // A second set for an existing key fails and does not replace the handle; the lookup after it
  // still finds the first one.
  EXPECT_EQ(QELSysSetConnection("host.example", 80, session, second, 3), E_FAIL);
  EXPECT_EQ(QELSysGetConnection("Host.Example", 80, session, 4), first);
  // Another port or session is another entry.
  EXPECT_EQ(QELSysGetConnection("host.example", 81, session, 5), nullptr);
  EXPECT_EQ(QELSysGetConnection("host.example", 80, other, 5), nullptr);
  EXPECT_EQ(QELSysGetConnection("host.exampl", 80, session, 5), nullptr);
  ASSERT_EQ(QELSysSetConnection("host.example", 443, session, second, 6), S_OK);
  EXPECT_EQ(QELSysGetConnection("HOST.example", 443, session, 7), second);

  // The delete call takes a writable char pointer, hence a string's buffer instead of a literal.
  // Its spelling differs from the stored one, so deleting has to ignore case too.
  std::string host = "HOST.EXAMPLE";
  EXPECT_EQ(QELSysDelConnection(host.data(), 80, session, first, 8), S_OK);
  EXPECT_EQ(QELSysGetConnection("host.example", 80, session, 9), nullptr);
  EXPECT_EQ(QELSysGetConnection("host.example", 443, session, 9), second);
  EXPECT_EQ(QELSysDelConnection(host.data(), 443, session, second, 10), S_OK);
  EXPECT_EQ(QELSysDelConnection(host.data(), 443, session, second, 10), S_OK);  // nothing left: still 0
}

TEST(ConnectionCache, RefusesBadArguments) {
  const HINTERNET session = Fake(0x53000), connection = Fake(0xC3000);
  struct Case {
    const char* host;
    unsigned port;
    HINTERNET session;
    HINTERNET connection;
    HRESULT result;
  };
  // Set and delete must judge each row alike. The one valid row is stored and deleted within its
  // own pass, so the table leaves nothing behind.
  const Case cases[] = {
      {"h", 65535, session, connection, S_OK},   // at the bound
      {"h", 65536, session, connection, E_INVALIDARG},  // past it
      {"h", 0xFFFFFFFFu, session, connection, E_INVALIDARG},
      {nullptr, 80, session, connection, E_INVALIDARG},
      {"h", 80, nullptr, connection, E_INVALIDARG},
      {"h", 80, session, nullptr, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    EXPECT_EQ(QELSysSetConnection(c.host, c.port, c.session, c.connection, 1), c.result);
    char host[] = "h";
    // An array never decays to a null pointer, so the conditional is what lets the null host reach
    // the delete call.
    EXPECT_EQ(QELSysDelConnection(c.host != nullptr ? host : nullptr, c.port, c.session, c.connection, 1),
              c.result);
  }
  EXPECT_EQ(QELSysGetConnection(nullptr, 80, session, 1), nullptr);
  EXPECT_EQ(QELSysGetConnection("h", 65535, session, 1), nullptr);  // deleted above
}

// The last argument picks one of two separate tables, so one agent can have a different session in
// each. Within a table the first session set for an agent stays.
TEST(SessionCache, KeepsOneSessionPerAgentAndKind) {
  const HINTERNET first = Fake(0x54000), second = Fake(0x55000);
  ASSERT_EQ(QELSysSetSession("Agent/1.0 (X)", first, 1, 1), S_OK);
  EXPECT_EQ(QELSysGetSession("agent/1.0 (x)", 2, 1), first);
  EXPECT_EQ(QELSysGetSession("agent/1.0 (x)", 2, 0), nullptr);  // the other kind's table
  EXPECT_EQ(QELSysSetSession("AGENT/1.0 (X)", second, 3, 1), E_FAIL);
  EXPECT_EQ(QELSysGetSession("Agent/1.0 (X)", 4, 1), first);
  ASSERT_EQ(QELSysSetSession("agent/1.0 (x)", second, 5, 0), S_OK);
  EXPECT_EQ(QELSysGetSession("Agent/1.0 (X)", 6, 0), second);
  EXPECT_EQ(QELSysGetSession("Agent/1.0", 6, 1), nullptr);
  EXPECT_EQ(QELSysGetSession(nullptr, 7, 1), nullptr);
  EXPECT_EQ(QELSysSetSession(nullptr, first, 8, 1), E_INVALIDARG);
  EXPECT_EQ(QELSysSetSession("a", nullptr, 8, 1), E_INVALIDARG);
  const vek::http::InternetCacheTables tables = vek::http::CacheTablesForTest();
  for (VEKSysSimpleHashTable* table : {tables.connections, tables.sessions, tables.otherSessions,
                                       tables.requestHandles, tables.sessionConnectionHandles})
    EXPECT_NE(table, nullptr);
  // One call empties both session tables, as the two lookups below check. Without it the fake
  // sessions would stay cached for later tests in this process.
  QELSysCleanAllSession();  // fake handles: the failed closes are traced, the tables emptied
  EXPECT_EQ(QELSysGetSession("agent/1.0 (x)", 9, 1), nullptr);
  EXPECT_EQ(QELSysGetSession("agent/1.0 (x)", 9, 0), nullptr);
}

TEST(HandleTables, TellRequestHandlesFromSessionAndConnectionHandles) {
  QELSysTrace* trace = nullptr;
  // Both values have 0x7000 as their low 32 bits and differ only above them, so a comparison of
  // the low half alone would take the second for a duplicate. This needs a 64-bit uintptr_t.
  const HINTERNET request = Fake(0x1'0000'7000), sameLowHalf = Fake(0x2'0000'7000);
  EXPECT_EQ(QELSysSetHdlRequest(nullptr, &trace, 1), E_INVALIDARG);
  EXPECT_EQ(QELSysSetHdlRequest(request, &trace, 1), S_OK);
  EXPECT_EQ(QELSysSetHdlRequest(request, &trace, 1), E_FAIL);
  EXPECT_EQ(QELSysSetHdlRequest(sameLowHalf, &trace, 1), S_OK);  // one bucket, two entries
  EXPECT_EQ(QELSysDelHdlRequest(request, &trace, 1), S_OK);
  EXPECT_EQ(QELSysSetHdlRequest(request, &trace, 1), S_OK);  // gone: may come again
  EXPECT_EQ(QELSysDelHdlRequest(request, &trace, 1), S_OK);
  EXPECT_EQ(QELSysDelHdlRequest(sameLowHalf, &trace, 1), S_OK);
  // Null is refused by set but accepted by delete, where there is simply nothing to remove.
  EXPECT_EQ(QELSysDelHdlRequest(nullptr, &trace, 1), S_OK);

  EXPECT_FALSE(IsHdlInSessionConnection(nullptr, &trace, 2));
  EXPECT_FALSE(IsHdlInSessionConnection(request, nullptr, 2));
  // The handle enters the request table only, so the lookup below must still say no. Further down
  // it joins the other table as well: being in one does not bar it from the other.
  EXPECT_EQ(QELSysSetHdlRequest(request, &trace, 2), S_OK);
  EXPECT_FALSE(IsHdlInSessionConnection(request, &trace, 2));  // a request handle is not one
  EXPECT_EQ(QELSysSetHdlSessionConnection(nullptr, &trace, 3), E_INVALIDARG);
  EXPECT_EQ(QELSysSetHdlSessionConnection(request, &trace, 3), S_OK);
  EXPECT_EQ(QELSysSetHdlSessionConnection(request, &trace, 3), E_FAIL);
  EXPECT_TRUE(IsHdlInSessionConnection(request, &trace, 3));
  EXPECT_FALSE(IsHdlInSessionConnection(sameLowHalf, &trace, 3));
  EXPECT_EQ(QELSysDelHdlSessionConnection(request, &trace, 4), S_OK);
  EXPECT_FALSE(IsHdlInSessionConnection(request, &trace, 4));
  EXPECT_EQ(QELSysSetHdlSessionConnection(sameLowHalf, &trace, 5), S_OK);
  QELSysCleanAllHdlSessionConnection();
  EXPECT_FALSE(IsHdlInSessionConnection(sameLowHalf, &trace, 5));
  EXPECT_EQ(QELSysDelHdlRequest(request, &trace, 6), S_OK);
}

// Any live handle can report its type, so a failed query means the handle is closed. The reason is
// then left in GetLastError.
bool IsOpen(HINTERNET handle) {
  DWORD type = 0, size = sizeof type;
  return InternetQueryOptionA(handle, INTERNET_OPTION_HANDLE_TYPE, &type, &size) == TRUE;
}

// The members are static because the status callback is a plain function without an object, and
// atomic because an asynchronous session may call it from another thread.
struct Closings {
  static inline std::atomic<int> count{0};
  static inline std::atomic<DWORD_PTR> lastContext{1};
  static void Callback(HINTERNET, DWORD_PTR context, DWORD status, void*, DWORD) {
    if (status != INTERNET_STATUS_HANDLE_CLOSING) return;
    lastContext.store(context);
    count.fetch_add(1);
  }
};

// Follows real handles through caching and cleaning: connections go first, then sessions, then the
// handle table, with a check after each step that the later ones are still untouched.
TEST(CacheCleanUps, CloseTheCachedHandlesSoTheNextDriverOpensAnother) {
  const char* agent = "veksys-cache-test";
  HINTERNET session = InternetOpenA(agent, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, INTERNET_FLAG_ASYNC);
  ASSERT_NE(session, nullptr);
  // Set before connecting, because a connection inherits the callback its session has at that
  // moment.
  InternetSetStatusCallback(session, &Closings::Callback);
  int requestContext = 0;
  // The context is a real, non-null address, so that its replacement by 0 on caching can be seen.
  // No request is sent, so nothing has to listen on the port.
  HINTERNET connection = InternetConnectA(session, "127.0.0.1", 8080, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0,
                                          reinterpret_cast<DWORD_PTR>(&requestContext));
  ASSERT_NE(connection, nullptr);
  ASSERT_EQ(QELSysSetSession(agent, session, 1, 1), S_OK);
  ASSERT_EQ(QELSysSetConnection("127.0.0.1", 8080, session, connection, 1), S_OK);
  QELSysTrace* trace = nullptr;
  ASSERT_EQ(QELSysSetHdlSessionConnection(session, &trace, 1), S_OK);
  ASSERT_EQ(QELSysSetHdlSessionConnection(connection, &trace, 1), S_OK);

  // Cached, the connection no longer carries the context of the request that made it.
  DWORD_PTR context = 1;
  DWORD size = sizeof context;
  // The variable starts at 1, so the 0 expected below can only come from the query.
  ASSERT_TRUE(InternetQueryOptionA(connection, INTERNET_OPTION_CONTEXT_VALUE, &context, &size));
  EXPECT_EQ(context, 0u);

  // Connections are cleaned while their session is still open. Closing the session first would
  // take the connection down with it and prove nothing about this call.
  QELSysCleanAllconnection();
  EXPECT_FALSE(IsOpen(connection));
  // Read directly after IsOpen, whose failed query set this error; another platform call in
  // between could overwrite it.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(Closings::count.load(), 0);  // the callback was removed before the close
  EXPECT_EQ(QELSysGetConnection("127.0.0.1", 8080, session, 2), nullptr);
  EXPECT_TRUE(IsOpen(session));

  QELSysCleanAllSession();
  EXPECT_FALSE(IsOpen(session));
  EXPECT_EQ(Closings::count.load(), 0);
  EXPECT_EQ(QELSysGetSession(agent, 3, 1), nullptr);  // so the next driver opens a session
  // Closing a session does not take its handle out of this table; that needs the separate clean-up
  // below.
  EXPECT_TRUE(IsHdlInSessionConnection(session, &trace, 3));
  QELSysCleanAllHdlSessionConnection();
  EXPECT_FALSE(IsHdlInSessionConnection(session, &trace, 3));
  EXPECT_FALSE(IsHdlInSessionConnection(connection, &trace, 3));

  HINTERNET next = InternetOpenA(agent, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, INTERNET_FLAG_ASYNC);
  ASSERT_NE(next, nullptr);
  EXPECT_NE(next, session);
  // The agent is the same as before, so S_OK instead of E_FAIL shows that the old entry is gone.
  EXPECT_EQ(QELSysSetSession(agent, next, 4, 1), S_OK);
  EXPECT_EQ(QELSysGetSession(agent, 4, 1), next);
  QELSysCleanAllSession();
  EXPECT_FALSE(IsOpen(next));
}

}  // namespace
