// The Internet driver's caches: tables of caller-built entries under one plain mutex each. Keys
// are hashed outside the lock, with A-Z folded: keys equal ignoring case must share a bucket for
// the case-blind comparison to ever see them. A look-up builds its probe on the stack.
#include "http/drivers/inet_caches.h"

#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include <veksys/httptools.h>
#include <veksys/locks.h>
#include <veksys/simplehashtable.h>
#include <veksys/trace.h>

#include "http/client/http_trace.h"
#include "http/client/string_hash.h"
#include "platform/inet/internet.h"
#include "platform/system/errors.h"
#include "sync/mutex_lock.h"

namespace {

// Keeps the process's Internet sessions, connections and handle registrations in hash tables that
// are built together on first use. A set builds a heap entry, inserts it under the table's mutex
// and frees it again if the table does not take it. A look-up or delete passes a stack probe,
// which must fill whatever fields the table's hash and compare callbacks read. An inserted entry
// belongs to the table until a delete or a clean-up frees it. Deletes leave the Internet handle
// open, while the clean-ups of connections and sessions close it.
struct SessionEntry {
  unsigned int hash;
  char* userAgent;
  HINTERNET session;
};

// The hash is taken from one field and equality from the other, so both must hold the same handle.
// If they differed, equal entries could land in different buckets and never meet.
struct HandleEntry {
  HINTERNET handle;
  HINTERNET compared;
};

unsigned int HashConnection(void* item) { return static_cast<VEKHttpConnection*>(item)->hash; }

// Compares the cheap fields first, so the host text is walked only when port, session and hash
// agree. "Example.com" and "example.com" on port 80 of one session are equal; another port or
// session makes them different. A null host equals only another null host.
int SameConnection(void* stored, void* probe) {
  auto* a = static_cast<VEKHttpConnection*>(stored);
  auto* b = static_cast<VEKHttpConnection*>(probe);
  if (a->port != b->port || a->session != b->session || a->hash != b->hash) return 0;
  if (a->host == nullptr || b->host == nullptr) return a->host == b->host ? 1 : 0;
  return strcasecmp(a->host, b->host) == 0 ? 1 : 0;
}

unsigned int HashSession(void* item) { return static_cast<SessionEntry*>(item)->hash; }

int SameSession(void* stored, void* probe) {
  auto* a = static_cast<SessionEntry*>(stored);
  auto* b = static_cast<SessionEntry*>(probe);
  // Unlike a null host above, a null agent equals nothing, not even another null agent.
  if (a->hash != b->hash || a->userAgent == nullptr || b->userAgent == nullptr) return 0;
  return strcasecmp(a->userAgent, b->userAgent) == 0 ? 1 : 0;
}

unsigned int HashHandle(void* item) {
  // Keeps only the low 32 bits of the pointer: 0x100000010 and 0x10 both hash to 0x10. That costs
  // no more than a shared bucket, because SameHandle compares the full pointers.
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(static_cast<HandleEntry*>(item)->handle));
}

int SameHandle(void* stored, void* probe) {
  auto* a = static_cast<HandleEntry*>(stored);
  auto* b = static_cast<HandleEntry*>(probe);
  // Null matches nothing, so a probe built from a null handle finds and removes no entry.
  return a->compared != nullptr && b->compared != nullptr && a->compared == b->compared ? 1 : 0;
}

// A table with the mutex that guards it. If the table cannot be allocated the pointer stays null
// and the object is still built, so a user has to test it before locking and calling it.
struct Table {
  VEKSysSimpleHashTable* table;
  VEKMutex mutex{0, 0};
  Table(int hint, VEKSysSimpleHashTable::HashFunction hash, VEKSysSimpleHashTable::CompareFunction compare)
      : table(new (std::nothrow) VEKSysSimpleHashTable(hint, hash, compare)) {}
};

struct Caches {
  Table connections{40, HashConnection, SameConnection};
  Table sessions{4, HashSession, SameSession};
  Table otherSessions{4, HashSession, SameSession};
  Table requestHandles{4, HashHandle, SameHandle};
  Table sessionConnectionHandles{4, HashHandle, SameHandle};
};

Caches& TheCaches() {
  // The language runs this initializer once even when threads arrive together. As no destructor
  // follows at exit, threads still running then can go on using the tables and mutexes.
  static Caches* caches = new Caches();  // kept to the end of the process
  return *caches;
}

using Locked = vek::locks::MutexLock;

// A channel opened for one call, closed when it ends.
struct CallTrace {
  // Starts null, so that the destructor passes a defined value even if opening leaves the slot
  // untouched.
  QELSysTrace* slot = nullptr;
  CallTrace() { VEKHttpTraceOpen(&slot); }
  ~CallTrace() { QELSysTraceDestroy__(&slot); }
  CallTrace(const CallTrace&) = delete;
  CallTrace& operator=(const CallTrace&) = delete;
};

// A null slot and a slot holding null both give a null channel, so callers need no test of their
// own.
QELSysTrace* Channel(QELSysTrace** trace) { return trace != nullptr ? *trace : nullptr; }

// The host comes from strdup and the entry from new, hence the two ways of freeing. A stack probe
// must never come here, and the connection handle is not closed.
void FreeConnection(VEKHttpConnection* entry) {
  std::free(entry->host);
  delete entry;
}

void FreeSession(SessionEntry* entry) {
  std::free(entry->userAgent);
  delete entry;
}

constexpr const char* kSetConnection = "VEKHttpConnection->QELSysSetConnection";
constexpr const char* kDelConnection = "VEKHttpConnection->QELSysDelConnection";
constexpr const char* kGetConnection = "VEKHttpConnection->QELSysGetConnection";
constexpr const char* kGetSession = "VEKHttpSession->QELSysGetSession";
constexpr const char* kSetSession = "VEKHttpSession->QELSysSetSession";

// The checks shared by setting and deleting a connection; callers go on only with S_OK. Port 65535
// passes and 65536 is refused. A missing table is reported as out of memory, since a failed
// allocation is what leaves it null.
HRESULT CheckConnectionArguments(const char* where, const char* host, unsigned int port, HINTERNET session,
                                 HINTERNET connection, unsigned int requestId, QELSysTrace** trace) {
  if (host == nullptr || session == nullptr || connection == nullptr || port > 65535)
    return ReturnHR(requestId, trace, where, "INVALIDARG", E_INVALIDARG, false);
  if (TheCaches().connections.table == nullptr)
    return ReturnOUTOFMEMORY(requestId, trace, where, "S_VEKHttpConnectionCache", false);
  return S_OK;
}

// Only the value 1 selects the first table, so a character '1' would select the second.
Table& SessionTable(char kind) { return kind == 1 ? TheCaches().sessions : TheCaches().otherSessions; }

// Registers a handle in either handle table. Insert answers 1 when it took the entry, a negative
// number when it ran out of memory and another value when an equal entry is there already; only
// with 1 does the table own the entry.
HRESULT SetHandle(Table& table, const char* where, const char* tableName, HINTERNET handle, QELSysTrace** trace,
                  unsigned int requestId) {
  vek::http::TraceInfo(Channel(trace), "[%08u]%s (Session=<%p>)", requestId, where, handle);
  if (handle == nullptr) return ReturnHR(requestId, trace, where, "INVALIDARG", E_INVALIDARG, false);
  if (table.table == nullptr) return ReturnOUTOFMEMORY(requestId, trace, where, tableName, false);
  auto* entry = new (std::nothrow) HandleEntry{handle, handle};
  if (entry == nullptr) return ReturnOUTOFMEMORY(requestId, trace, where, "Error alloc Handle", false);
  int inserted;
  {
    Locked lock(table.mutex);
    inserted = table.table->Insert(entry);
  }
  if (inserted == 1) return S_OK;
  // The table did not take the entry, so it is still this function's to free. That needs no lock,
  // as no other thread has seen it.
  delete entry;
  if (inserted < 0) return ReturnOUTOFMEMORY(requestId, trace, where, tableName, false);
  return ReturnHR(requestId, trace, where, "End", E_FAIL, false);
}

// Deleting a handle that was never registered also returns S_OK, as does a null handle: the probe
// matches nothing and the loop ends at once.
HRESULT DelHandle(Table& table, const char* where, const char* tableName, HINTERNET handle, QELSysTrace** trace,
                  unsigned int requestId) {
  vek::http::TraceInfo(Channel(trace), "[%08u]%s (Session=<%p>)", requestId, where, handle);
  if (table.table == nullptr) return ReturnOUTOFMEMORY(requestId, trace, where, tableName, false);
  HandleEntry probe{handle, handle};
  // Held over the whole loop, so that no other thread can insert an equal entry between two
  // removals.
  Locked lock(table.mutex);
  while (void* removed = table.table->Remove(&probe)) delete static_cast<HandleEntry*>(removed);
  return S_OK;
}

// Takes every entry out under the mutex and hands each to release, still under it.
template <typename Entry, typename Release>
void EmptyTable(Table& table, Release release) {
  if (table.table == nullptr) return;
  Locked lock(table.mutex);
  // After release the table still holds pointers to freed entries, until RemoveAll drops them. The
  // lock must cover both steps, or a look-up could reach a freed entry; for the same reason
  // release must not use this table.
  for (int i = 0; i < table.table->Size(); ++i) release(static_cast<Entry*>(table.table->Get(i)));
  table.table->RemoveAll();
}

}  // namespace

namespace vek::http {

// Called for its effect only: the first call of TheCaches does the building, and a repeated call
// changes nothing.
void BuildInternetCaches() { TheCaches(); }

InternetCacheTables CacheTablesForTest() {
  Caches& c = TheCaches();
  return {c.connections.table, c.sessions.table, c.otherSessions.table, c.requestHandles.table,
          c.sessionConnectionHandles.table};
}

}  // namespace vek::http

// The port is not range-checked here, which only leads to a miss: -1 becomes 4294967295 in the
// probe, and QELSysSetConnection stores no port above 65535.
HINTERNET QELSysGetConnection(const char* host, int port, HINTERNET session, unsigned int requestId) {
  CallTrace trace;
  vek::http::TraceInfo(trace.slot, "[%08u]%s", requestId, kGetConnection);
  if (host == nullptr) return ReturnSession(requestId, &trace.slot, kGetConnection, "INVALIDARG", nullptr, false);
  Table& table = TheCaches().connections;
  if (table.table == nullptr)
    return ReturnSession(requestId, &trace.slot, kGetConnection, "NO CACHE", nullptr, false);
  // The probe borrows the caller's host without copying it. The const_cast serves the field's
  // type; the compare callback only reads the text.
  VEKHttpConnection probe{session, static_cast<unsigned int>(port), vek::http::FoldedStringHash(host), const_cast<char*>(host),
                          nullptr};
  HINTERNET connection = nullptr;
  {
    Locked lock(table.mutex);
    // The handle is copied out while the lock is held, because another thread may delete and free
    // the entry as soon as it is released.
    if (auto* found = static_cast<VEKHttpConnection*>(table.table->Locate(&probe))) connection = found->connection;
  }
  return ReturnSession(requestId, &trace.slot, kGetConnection, "End", connection, false);
}

HRESULT QELSysSetConnection(const char* host, unsigned int port, HINTERNET session, HINTERNET connection,
                            unsigned int requestId) {
  CallTrace trace;
  vek::http::TraceInfo(trace.slot, "[%08u]%s (Connection=<%p>)", requestId, kSetConnection, connection);
  if (HRESULT hr = CheckConnectionArguments(kSetConnection, host, port, session, connection, requestId, &trace.slot);
      hr != S_OK)
    return hr;
  // The entry gets its own copy of the host, since it outlives the call and the caller's string
  // may not. The hash is computed here, before the lock.
  auto* entry = new (std::nothrow) VEKHttpConnection{session, port, vek::http::FoldedStringHash(host), strdup(host), connection};
  if (entry == nullptr || entry->host == nullptr) {
    // Here strdup failed, so the host is null; freeing a null pointer does nothing.
    if (entry != nullptr) FreeConnection(entry);
    return ReturnOUTOFMEMORY(requestId, &trace.slot, kSetConnection, "Error alloc Connection", false);
  }
  Table& table = TheCaches().connections;
  int inserted;
  {
    Locked lock(table.mutex);
    inserted = table.table->Insert(entry);
  }
  // On any failure the caller keeps the connection and has to close it; only the entry is freed. A
  // duplicate key ends as E_FAIL.
  if (inserted != 1) {
    FreeConnection(entry);
    if (inserted < 0) return ReturnOUTOFMEMORY(requestId, &trace.slot, kSetConnection, "Error alloc Connection", false);
    return ReturnHR(requestId, &trace.slot, kSetConnection, "End", E_FAIL, false);
  }
  // The context value the connection was made with belongs to one request, which ends long
  // before the cached connection does: no notification of the connection may carry it.
  DWORD_PTR none = 0;
  vek::platform::InternetSetOptionA(connection, INTERNET_OPTION_CONTEXT_VALUE, &none, sizeof none);
  return S_OK;
}

// connection must not be null, yet it does not choose what is removed: SameConnection ignores it,
// and the probe carries null. Whatever handle is cached under the key is forgotten.
HRESULT QELSysDelConnection(char* host, unsigned int port, HINTERNET session, HINTERNET connection,
                            unsigned int requestId) {
  CallTrace trace;
  vek::http::TraceInfo(trace.slot, "[%08u]%s (Connection=<%p>)", requestId, kDelConnection, connection);
  if (HRESULT hr = CheckConnectionArguments(kDelConnection, host, port, session, connection, requestId, &trace.slot);
      hr != S_OK)
    return hr;
  VEKHttpConnection probe{session, port, vek::http::FoldedStringHash(host), host, nullptr};
  Table& table = TheCaches().connections;
  Locked lock(table.mutex);
  while (void* removed = table.table->Remove(&probe)) FreeConnection(static_cast<VEKHttpConnection*>(removed));
  return S_OK;
}

void QELSysCleanAllconnection() {
  CallTrace trace;
  EmptyTable<VEKHttpConnection>(TheCaches().connections, [&](VEKHttpConnection* entry) {
    // Removed before the close, because closing a handle itself sends a notification, which would
    // still reach the callback.
    vek::platform::InternetSetStatusCallbackW(entry->connection, nullptr);
    // A failed close is only traced; the entry is freed all the same and the loop goes on with the
    // next one.
    if (!vek::platform::InternetCloseHandle(entry->connection))
      vek::http::TraceWarning(trace.slot, "[%u]\tQELSysCleanAllconnection (InternetCloseHandle Error 0x%x)", 0u,
                              static_cast<unsigned>(vek::platform::GetLastError()));
    FreeConnection(entry);
  });
}

HINTERNET QELSysGetSession(const char* userAgent, unsigned int requestId, char kind) {
  CallTrace trace;
  vek::http::TraceInfo(trace.slot, "[%08u]%s", requestId, kGetSession);
  if (userAgent == nullptr) return ReturnSession(requestId, &trace.slot, kGetSession, "INVALIDARG", nullptr, false);
  Table& table = SessionTable(kind);
  if (table.table == nullptr) return ReturnSession(requestId, &trace.slot, kGetSession, "NO CACHE", nullptr, false);
  SessionEntry probe{vek::http::FoldedStringHash(userAgent), const_cast<char*>(userAgent), nullptr};
  HINTERNET session = nullptr;
  {
    Locked lock(table.mutex);
    if (auto* found = static_cast<SessionEntry*>(table.table->Locate(&probe))) session = found->session;
  }
  // The label tells a hit from a miss in the trace; the caller sees a miss as null.
  return ReturnSession(requestId, &trace.slot, kGetSession, session != nullptr ? "End" : "End 3", session, false);
}

HRESULT QELSysSetSession(const char* userAgent, HINTERNET session, unsigned int requestId, char kind) {
  CallTrace trace;
  vek::http::TraceInfo(trace.slot, "[%08u]%s (Session=<%p>)", requestId, kSetSession, session);
  if (userAgent == nullptr || session == nullptr)
    return ReturnHR(requestId, &trace.slot, kSetSession, "INVALIDARG", E_INVALIDARG, false);
  // Both tables must exist, whichever kind is asked for, so a session is refused even when only
  // the other table is missing.
  if (TheCaches().sessions.table == nullptr || TheCaches().otherSessions.table == nullptr)
    return ReturnOUTOFMEMORY(requestId, &trace.slot, kSetSession, "S_VEKHttpSessionCache", false);
  auto* entry = new (std::nothrow) SessionEntry{vek::http::FoldedStringHash(userAgent), strdup(userAgent), session};
  if (entry == nullptr || entry->userAgent == nullptr) {
    if (entry != nullptr) FreeSession(entry);
    return ReturnOUTOFMEMORY(requestId, &trace.slot, kSetSession, "S_VEKHttpSessionCache", false);
  }
  Table& table = SessionTable(kind);
  int inserted;
  {
    Locked lock(table.mutex);
    inserted = table.table->Insert(entry);
  }
  if (inserted == 1) return S_OK;
  // The session itself is not closed on failure and stays with the caller.
  FreeSession(entry);
  if (inserted < 0) return ReturnOUTOFMEMORY(requestId, &trace.slot, kSetSession, "S_VEKHttpSessionCache", false);
  return ReturnHR(requestId, &trace.slot, kSetSession, "End", E_FAIL, false);
}

void QELSysCleanAllSession() {
  CallTrace trace;
  // The first table's mutex is released before the second is taken, so the two are never held
  // together.
  for (char kind : {char{1}, char{0}}) {
    EmptyTable<SessionEntry>(SessionTable(kind), [&](SessionEntry* entry) {
      if (kind == 1) vek::platform::InternetSetStatusCallbackW(entry->session, nullptr);
      if (!vek::platform::InternetCloseHandle(entry->session))
        vek::http::TraceWarning(trace.slot, "[%08u]\tQELSysCleanAllSession (InternetCloseHandle Error 0x%x)", 0u,
                                static_cast<unsigned>(vek::platform::GetLastError()));
      FreeSession(entry);
    });
  }
}

HRESULT QELSysSetHdlRequest(HINTERNET handle, QELSysTrace** trace, unsigned int requestId) {
  return SetHandle(TheCaches().requestHandles, "VEKHttpHdlRequest->QELSysSetHdlRequest", "S_VEKHttpHdlRequestCache",
                   handle, trace, requestId);
}

HRESULT QELSysDelHdlRequest(HINTERNET handle, QELSysTrace** trace, unsigned int requestId) {
  return DelHandle(TheCaches().requestHandles, "VEKHttpHdlRequest->QELSysDelHdlRequest", "S_VEKHttpHdlRequestCache",
                   handle, trace, requestId);
}

// Uses a table apart from the request handles, so a handle registered by QELSysSetHdlRequest alone
// is not found by IsHdlInSessionConnection.
HRESULT QELSysSetHdlSessionConnection(HINTERNET handle, QELSysTrace** trace, unsigned int requestId) {
  return SetHandle(TheCaches().sessionConnectionHandles, "VEKHttpHdlSessionConnection->QELSysSetHdlSessionConnection",
                   "S_VEKHttpHdlSessionConnectionCache", handle, trace, requestId);
}

HRESULT QELSysDelHdlSessionConnection(HINTERNET handle, QELSysTrace** trace, unsigned int requestId) {
  return DelHandle(TheCaches().sessionConnectionHandles, "VEKHttpHdlSessionConnection->QELSysDelHdlSessionConnection",
                   "S_VEKHttpHdlSessionConnectionCache", handle, trace, requestId);
}

bool IsHdlInSessionConnection(HINTERNET handle, QELSysTrace** trace, unsigned int requestId) {
  constexpr const char* kWhere = "VEKHttpHdlSessionConnection->IsHdlInSessionConnection";
  vek::http::TraceInfo(Channel(trace), "[%08u]%s (Hdl=<%p>)", requestId, kWhere, handle);
  Table& table = TheCaches().sessionConnectionHandles;
  if (handle == nullptr || table.table == nullptr) {
    // Called for its trace line; the returned code is dropped. A missing table is reported with
    // the same label as a null handle.
    ReturnHR(requestId, trace, kWhere, "INVALIDARG", E_INVALIDARG, false);
    return false;
  }
  HandleEntry probe{handle, handle};
  Locked lock(table.mutex);
  return table.table->Locate(&probe) != nullptr;
}

// Request handles are in another table and stay registered until QELSysDelHdlRequest removes them.
void QELSysCleanAllHdlSessionConnection() {
  EmptyTable<HandleEntry>(TheCaches().sessionConnectionHandles, [](HandleEntry* entry) { delete entry; });
}
