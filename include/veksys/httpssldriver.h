// The TLS driver: the socket driver over TLS (OpenSSL), kind 's'. Only the way a connection is
// made changes: the TCP connection (through the HTTPS proxy when one is configured), the CONNECT
// tunnel, the host-name check of the server certificate, sessions saved per host and port, and a
// handshake tried at most twice. The transport VEKHttpSSLSock replaces the plain channel
// operations by TLS reads and writes; the readers above them are the socket transport's.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <veksys/export.h>
#include <veksys/httpqxdriver.h>
#include <veksys/httpsock.h>

struct ssl_st;
struct ssl_ctx_st;
struct ssl_session_st;

// The process's TLS context shared by the drivers that use it, and the sessions they saved,
// each for the host and port it was made with. Every use of either is between Lock and Unlock.
class VEK_API VEKHttpSSLSessionCache {
 public:
  VEKHttpSSLSessionCache() = default;
  virtual ~VEKHttpSSLSessionCache();
  VEKHttpSSLSessionCache(const VEKHttpSSLSessionCache&) = delete;
  VEKHttpSSLSessionCache& operator=(const VEKHttpSSLSessionCache&) = delete;
  virtual void Lock();
  virtual void Unlock();

  // Under the lock. The shared context (null until the first connection makes it).
  ssl_ctx_st* Context() const { return m_context; }
  void SetContext(ssl_ctx_st* context) { m_context = context; }
  // Takes a saved session for key out of the list (its slot becomes empty): the cache's
  // reference passes to the caller; null when none is saved for key.
  ssl_session_st* TakeSession(const std::string& key);
  // Saves session (the caller's reference passes to the cache) into the first empty slot,
  // growing the list by one slot when none is empty.
  void SaveSession(const std::string& key, ssl_session_st* session);
  // Sessions saved (filled slots).
  uint32_t SavedCount() const;

 private:
  struct Slot {
    std::string key;
    ssl_session_st* session = nullptr;
  };
  std::mutex m_mutex;
  ssl_ctx_st* m_context = nullptr;
  std::vector<Slot> m_slots;
};

class VEK_API VEKHttpSSLSock : public VEKHttpSock {
 public:
  explicit VEKHttpSSLSock(uint32_t requestNumber);
  ~VEKHttpSSLSock() override;

  int Send(const char* data, size_t length) override;
  int ReceiveNetwork() override;
  int CloseConnection() override;
  int Wait(int milliseconds) override;
  int IsSocketAlive() override;
  // Traces the library's error text for function and step; true for the errors worth a new
  // connection (SSL_ERROR_SSL, _SYSCALL, _ZERO_RETURN, _WANT_CONNECT, _WANT_ACCEPT).
  bool IsSSLErrorRetryable(ssl_st* connection, int result, const char* function, const char* step);
  using VEKBaseSock::IsSSLErrorRetryable;

  // The TLS connection after its handshake, and the context when it is private to it (owned).
  void Adopt(ssl_st* connection, ssl_ctx_st* privateContext);
  ssl_st* Connection() const { return m_ssl; }
  // The session of the last TLS connection closed (a peer may close first, before the driver
  // saves it); the caller's reference, null when there is none or it cannot be resumed.
  ssl_session_st* TakeLastSession();

 private:
  ssl_ctx_st* m_context = nullptr;
  ssl_st* m_ssl = nullptr;
  ssl_session_st* m_lastSession = nullptr;
};

class VEK_API VEKHttpSSLDriver : public VEKHttpQXDriver {
 public:
  VEKHttpSSLDriver(const char* clientName, short major, short minor, VEKHttpSSLSessionCache* cache);
  // Takes over the request state of source (a socket driver); the copy connects anew.
  VEKHttpSSLDriver(VEKHttpDriverBase* source, VEKHttpSSLSessionCache* cache);
  ~VEKHttpSSLDriver() override;

  long Connect(const char* host, unsigned short port, int flags) override;
  long SetOptions(unsigned long id, const void* value, uint64_t length) override;
  char GetType() override;
  long CloseConnection() override;

  // The cache this driver saves and takes sessions in (null: none).
  VEKHttpSSLSessionCache* SessionCache() const { return m_cache; }
  // The process-wide cache (made on the first driver construction).
  static VEKHttpSSLSessionCache* ProcessSessionCache();

 private:
  void InitSSLSessionCache(VEKHttpSSLSessionCache* cache);
  VEKHttpSSLSock* SSLTransport() const { return static_cast<VEKHttpSSLSock*>(m_transport); }

  VEKHttpSSLSessionCache* m_cache = nullptr;
  // The port of the TLS connection's target (its session's key with the host).
  unsigned short m_connectedTarget = 0;
};

// A new client TLS context with the process's protocol, cipher, verification and session
// settings: 0, or 0x80072F78 when it cannot be built.
VEK_API long VEKHttpSSLSetupClient(ssl_ctx_st** context, QELSysTrace** trace, uint32_t requestNumber);

extern "C" {
// A new TLS driver (null when memory is short).
VEK_API VEKHttpDriverBase* VEKBuildHttpDriver(const char* clientName, short major, short minor);
// A new TLS driver with the request state of source (null when memory is short or source is null).
VEK_API VEKHttpDriverBase* VEKBuildHttpDriverWithCopy(VEKHttpDriverBase* source);
}
