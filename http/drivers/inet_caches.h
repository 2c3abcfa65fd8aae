// The process-wide caches of the Internet driver: connections by (host, port, session),
// sessions by user agent, and the tables telling request handles from session and connection
// handles. Built while the library loads and kept to the end of the process; every operation
// is thread-safe (one mutex per table, never two held at once).
#pragma once

#include <veksys/export.h>
#include <veksys/internetnumbers.h>
#include <veksys/wintypes.h>

class QELSysTrace;
class VEKSysSimpleHashTable;

// A cached connection; the table owns the entry and its host copy.
struct VEKHttpConnection {
  HINTERNET session;
  unsigned int port;
  unsigned int hash;  // string hash of the host, A-Z taken as a-z
  char* host;
  HINTERNET connection;
};

// The connection of (host ignoring case, port, session), or null (also for a null host or a
// missing table). Opens the "HTTP" channel for the call.
VEK_API HINTERNET QELSysGetConnection(const char* host, int port, HINTERNET session, unsigned int requestId);
// Caches connection for (host, port, session): 0; E_INVALIDARG for a null host, session or
// connection or a port above 65535; E_FAIL when an equal entry is cached (the first one stays);
// E_OUTOFMEMORY. The cached connection keeps no context value: it outlives the request that made it.
VEK_API HRESULT QELSysSetConnection(const char* host, unsigned int port, HINTERNET session, HINTERNET connection,
                                    unsigned int requestId);
// Drops every entry equal to (host, port, session) without closing its handle: 0, or the
// argument and table failures of QELSysSetConnection.
VEK_API HRESULT QELSysDelConnection(char* host, unsigned int port, HINTERNET session, HINTERNET connection,
                                    unsigned int requestId);
// Closes every cached connection (its status callback removed first) and empties the cache.
VEK_API void QELSysCleanAllconnection();

// Sessions by user agent (ignoring case); kind 1 is the Internet driver's table, any other kind
// the second one.
VEK_API HINTERNET QELSysGetSession(const char* userAgent, unsigned int requestId, char kind);
// 0; E_INVALIDARG for a null agent or session; E_FAIL when the agent is cached (the first stays);
// E_OUTOFMEMORY.
VEK_API HRESULT QELSysSetSession(const char* userAgent, HINTERNET session, unsigned int requestId, char kind);
// Closes every cached session (kind 1 after removing its status callback) and empties both tables.
VEK_API void QELSysCleanAllSession();

// The handle tables write to the caller's channel (*trace; nothing when empty). Set: 0;
// E_INVALIDARG for null; E_FAIL when registered already; E_OUTOFMEMORY without table. Del: 0.
VEK_API HRESULT QELSysSetHdlRequest(HINTERNET handle, QELSysTrace** trace, unsigned int requestId);
VEK_API HRESULT QELSysDelHdlRequest(HINTERNET handle, QELSysTrace** trace, unsigned int requestId);
VEK_API HRESULT QELSysSetHdlSessionConnection(HINTERNET handle, QELSysTrace** trace, unsigned int requestId);
VEK_API HRESULT QELSysDelHdlSessionConnection(HINTERNET handle, QELSysTrace** trace, unsigned int requestId);
// True when handle is registered as a session or connection handle; false for null.
VEK_API bool IsHdlInSessionConnection(HINTERNET handle, QELSysTrace** trace, unsigned int requestId);
// Forgets every session and connection handle; closes nothing.
VEK_API void QELSysCleanAllHdlSessionConnection();

namespace vek::http {

// Builds the tables and their mutexes; the load order calls it once.
void BuildInternetCaches();

// The tables, for the tests' view of their bucket counts (null when not allocated).
struct InternetCacheTables {
  VEKSysSimpleHashTable* connections;
  VEKSysSimpleHashTable* sessions;      // kind 1
  VEKSysSimpleHashTable* otherSessions;  // kind 0
  VEKSysSimpleHashTable* requestHandles;
  VEKSysSimpleHashTable* sessionConnectionHandles;
};
VEK_API InternetCacheTables CacheTablesForTest();

}  // namespace vek::http
