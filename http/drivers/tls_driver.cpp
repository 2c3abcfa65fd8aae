// The TLS driver and its transport over OpenSSL (default library context): contexts, the
// handshake with its one retry, sessions per host and port, and the TLS channel under the socket
// transport's readers. Socket reads and writes go through the platform's calls (a send never
// raises SIGPIPE), by a BIO of our own.
#include <veksys/httpssldriver.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include <veksys/httptools.h>
#include <veksys/trace.h>

#include "http/drivers/http_driver_internal.h"
#include "platform/net/sockets.h"
#include "platform/system/environ.h"

namespace {

// The detour through int32_t makes the code negative even where long has 64 bits: 0x80072F78
// becomes -2147012744, not 2147954552, so a test for less than zero recognises it as a failure.
constexpr long kInvalidServerResponse = static_cast<long>(static_cast<int32_t>(0x80072F78u));
constexpr long kCannotConnect = static_cast<long>(static_cast<int32_t>(0x80072EFDu));
constexpr int kServiceRequestTimeout = static_cast<int>(0x8007041Du);
constexpr unsigned long kSecurityFlagsOption = 31;
constexpr char kDefaultCiphers[] = "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";

// The initial values hold where the environment has no matching variable; Settings() fills one
// instance for the whole process.
struct TlsSettings {
  bool sslv3 = false, tls1 = false, tls11 = false;
  std::string ciphers = kDefaultCiphers;
  int depth = 2;
  bool noCache = false;
  long timeout = 1800;
  std::string caFile, caDirectory;
};

// The environment is read at the first call and the result kept, so a variable changed later has
// no effect. For the protocol switches and noCache the result of the lookup counts and the text
// read into value is ignored.
const TlsSettings& Settings() {
  static const TlsSettings settings = [] {
    TlsSettings s;
    std::string value;
    s.sslv3 = vek::platform::GetEnvironmentValue("SSL_Enable_SSLv3", &value);
    s.tls1 = vek::platform::GetEnvironmentValue("SSL_Enable_TLSv1", &value);
    s.tls11 = vek::platform::GetEnvironmentValue("SSL_Enable_TLSv1_1", &value);
    if (vek::platform::GetEnvironmentValue("SSL_CIPHER_FOR_OPENSSL", &value)) s.ciphers = value;
    if (vek::platform::GetEnvironmentValue("SSL_CERT_CHECK_DEPTH", &value)) s.depth = std::atoi(value.c_str());
    s.noCache = vek::platform::GetEnvironmentValue("SSL_NO_CACHE", &value);
    if (vek::platform::GetEnvironmentValue("SSL_CACHE_TIMEOUT", &value)) s.timeout = std::atol(value.c_str());
    vek::platform::GetEnvironmentValue("SSL_CERT_FILE", &s.caFile);
    vek::platform::GetEnvironmentValue("SSL_CERT_DIR", &s.caDirectory);
    return s;
  }();
  return settings;
}

// 0 none, 1 the cache handed in, 2 the process's; anything else none.
int CacheMode() {
  static const int mode = [] {
    std::string value;
    if (!vek::platform::GetEnvironmentValue("VEKHttpSSLCacheMode", &value)) return 0;
    const int read = std::atoi(value.c_str());
    // "1" and "2" are kept; "7" gives 0, and so does text without leading digits, because atoi
    // returns 0 for it.
    return read == 1 || read == 2 ? read : 0;
  }();
  return mode;
}

std::string ErrorText(unsigned long code) {
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// ERR_get_error removes the oldest entry from the thread's error queue. Code that still needs the
// error code must peek at it before calling this, as Connect does.
std::string LastErrorText() { return ErrorText(ERR_get_error()); }

// The socket under OpenSSL: the platform's receive and send (no SIGPIPE); the descriptor is the
// transport's, which closes it.
int BioWrite(BIO* bio, const char* data, int length) {
  // A retry flag left from an earlier call would make SSL_get_error report a wish to retry where
  // this call has really failed, so the flags start clear at each transfer.
  BIO_clear_retry_flags(bio);
  const int sent = vek::platform::SendSome(static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))), data,
                                           length, 0);
  // The retry mark turns EINTR and EAGAIN into SSL_ERROR_WANT_WRITE; without it OpenSSL would
  // treat them as a broken connection. The mark depends on errno, so nothing may come between the
  // send and this test.
  if (sent < 0 && (errno == EINTR || errno == EAGAIN)) BIO_set_retry_write(bio);
  return sent;
}

int BioRead(BIO* bio, char* data, int length) {
  BIO_clear_retry_flags(bio);
  const int got =
      vek::platform::ReceiveSome(static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))), data, length, 0);
  // A result of 0, the end of the stream, gets no retry mark, so OpenSSL takes it as a closed
  // connection and not as a pause.
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) BIO_set_retry_read(bio);
  return got;
}

int BioPuts(BIO* bio, const char* text) { return BioWrite(bio, text, static_cast<int>(std::strlen(text))); }

long BioControl(BIO* bio, int command, long, void* pointer) {
  switch (command) {
    // OpenSSL flushes the BIO after writing handshake messages and gives up if the flush does not
    // succeed. Nothing is buffered here, so success can be reported at once.
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_C_GET_FD:
      if (pointer != nullptr) *static_cast<int*>(pointer) = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
      return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    default:
      return 0;
  }
}

int BioCreate(BIO* bio) {
  // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
  BIO_set_init(bio, 1);
  return 1;
}

// One method table serves every connection and is kept for the life of the process. If building it
// fails, the null is kept as well, and BindSocket then refuses each connection.
BIO_METHOD* SocketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "veksys socket");
    if (m != nullptr) {
      BIO_meth_set_write(m, BioWrite);
      BIO_meth_set_read(m, BioRead);
      BIO_meth_set_puts(m, BioPuts);
      BIO_meth_set_ctrl(m, BioControl);
      BIO_meth_set_create(m, BioCreate);
    }
    return m;
  }();
  return method;
}

// Binds connection to the socket; false on failure.
bool BindSocket(SSL* connection, int socket) {
  BIO_METHOD* method = SocketMethod();
  if (method == nullptr || socket < 0) return false;
  BIO* bio = BIO_new(method);
  if (bio == nullptr) return false;
  // The descriptor itself is stored in the data pointer, with nothing allocated. The method table
  // has no destroy callback, so freeing the BIO leaves the socket open.
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(socket)));
  // The same BIO serves both directions, and SSL_set_bio takes over the single reference. From
  // here SSL_free releases it, and the caller must not.
  SSL_set_bio(connection, bio, bio);
  return true;
}

// Keys weaker than 112 bits are refused whatever the connection's security level: level 0 is
// there for old protocol versions and their signatures only.
int VerifyCallback(int verdict, X509_STORE_CTX* store) {
  // A verdict that is already negative passes through unchanged: this callback can add a refusal
  // but cannot lift one. OpenSSL calls it for certificates along the chain, so the key check below
  // is not limited to the server's own certificate.
  if (verdict != 1) return verdict;
  SSL* connection = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  // Above level 0 OpenSSL applies its own key strength limits, so the check below is needed only
  // for the lowered level.
  if (connection == nullptr || SSL_get_security_level(connection) != 0) return verdict;
  X509* certificate = X509_STORE_CTX_get_current_cert(store);
  EVP_PKEY* key = certificate != nullptr ? X509_get0_pubkey(certificate) : nullptr;
  // A 1024-bit RSA key counts as 80 bits and is refused; a 2048-bit one counts as 112 and passes.
  // A certificate whose key cannot be read is refused too.
  if (key == nullptr || EVP_PKEY_get_security_bits(key) < 112) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_EE_KEY_TOO_SMALL);
    return 0;
  }
  return verdict;
}

// A first handshake that failed for the protocol version or a legacy signature algorithm: with
// the caller's opt-in, the retry runs at security level 0.
bool IsLegacyRefusal(unsigned long code) {
  // A code of 0, meaning no error was queued, has no library number and so falls out here as not
  // legacy.
  if (ERR_GET_LIB(code) != ERR_LIB_SSL) return false;
  switch (ERR_GET_REASON(code)) {
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_NO_SUITABLE_SIGNATURE_ALGORITHM:
    case SSL_R_LEGACY_SIGALG_DISALLOWED_OR_UNSUPPORTED:
    case SSL_R_NO_CIPHERS_AVAILABLE:
    // This alert gives no precise cause. A server that shares no version or cipher with the client
    // may send it, so it counts as a possible legacy refusal.
    case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
    case SSL_R_TLSV1_ALERT_INSUFFICIENT_SECURITY:
      return true;
    default:
      return false;
  }
}

// The host of a connection: brackets of an IPv6 literal removed.
std::string BareHost(const char* host) {
  // "[::1]" becomes "::1", a plain name is returned as it is, and null becomes an empty string,
  // for which Connect skips the host name setup.
  std::string bare = host != nullptr ? host : "";
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  return bare;
}

// The certificate must name the host: an address literal by its IP form, a name by its DNS names
// (and the name goes out as SNI). False when neither can be set.
bool RequireHostName(SSL* connection, const std::string& host) {
  X509_VERIFY_PARAM* param = SSL_get0_param(connection);
  // This call doubles as the test for an address literal: it fails for a name, and the error it
  // may queue is cleared before going on. An address returns here without SNI, which is defined
  // for DNS names only.
  if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1) return true;
  ERR_clear_error();
  // A wildcard must stand for a whole label: "*.example.com" can match, "w*.example.com" cannot.
  SSL_set_hostflags(connection, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return SSL_set1_host(connection, host.c_str()) == 1 && SSL_set_tlsext_host_name(connection, host.c_str()) == 1;
}

// Host "example.com" with port 443 gives "example.com:443". Connect and the destructor must both
// pass the host through BareHost, or a saved session would not be found again.
std::string SessionKey(const std::string& host, unsigned short port) { return host + ":" + std::to_string(port); }

}  // namespace

// ---- The session cache ----

VEKHttpSSLSessionCache::~VEKHttpSSLSessionCache() {
  // Slots emptied by TakeSession hold null, which SSL_SESSION_free accepts, as SSL_CTX_free does
  // for a context that was never set.
  for (Slot& slot : m_slots) SSL_SESSION_free(slot.session);
  SSL_CTX_free(m_context);
}

// TakeSession, SaveSession and SavedCount take no lock themselves. The caller must hold this one
// around them and around the look at the shared context, as the driver does.
void VEKHttpSSLSessionCache::Lock() { m_mutex.lock(); }

void VEKHttpSSLSessionCache::Unlock() { m_mutex.unlock(); }

// Ownership of the session moves to the caller, who must free it. The emptied slot stays in the
// vector for a later save, and with several sessions under one key the first is taken.
ssl_session_st* VEKHttpSSLSessionCache::TakeSession(const std::string& key) {
  for (Slot& slot : m_slots) {
    if (slot.session != nullptr && slot.key == key) {
      ssl_session_st* session = slot.session;
      slot.session = nullptr;
      slot.key.clear();
      return session;
    }
  }
  return nullptr;
}

// Takes over the caller's reference on every normal return. Equal keys are not merged, so parallel
// connections to one host can each leave a session; the vector grows only when no slot is empty.
void VEKHttpSSLSessionCache::SaveSession(const std::string& key, ssl_session_st* session) {
  if (session == nullptr) return;
  for (Slot& slot : m_slots) {
    if (slot.session == nullptr) {
      slot.key = key;
      slot.session = session;
      return;
    }
  }
  try {
    m_slots.push_back(Slot{key, session});
  } catch (const std::bad_alloc&) {
    // The caller has already given the session up, so it must be released here when the vector
    // cannot grow. Losing it costs no more than a full handshake later.
    SSL_SESSION_free(session);
  }
}

uint32_t VEKHttpSSLSessionCache::SavedCount() const {
  uint32_t count = 0;
  for (const Slot& slot : m_slots) count += slot.session != nullptr ? 1 : 0;
  return count;
}

// ---- The context ----

namespace {

// The trusted authorities: SSL_CERT_FILE and SSL_CERT_DIR as the library's environment has them,
// else OpenSSL's compiled-in store. Read once and shared by every context (a private context per
// connection would otherwise parse the file at every handshake); OpenSSL locks a shared store.
X509_STORE* TrustedStore() {
  static X509_STORE* store = [] {
    const TlsSettings& settings = Settings();
    X509_STORE* made = X509_STORE_new();
    if (made == nullptr) return made;
    const char* file = !settings.caFile.empty() ? settings.caFile.c_str() : X509_get_default_cert_file();
    const char* directory = !settings.caDirectory.empty() ? settings.caDirectory.c_str() : X509_get_default_cert_dir();
    // A file or directory that cannot be loaded is not fatal: the store keeps what the other one
    // supplies, and with neither the certificate check fails later. The queue is cleared so that
    // this error does not show up as the reason of a later handshake failure.
    if (X509_STORE_load_file(made, file) != 1) ERR_clear_error();
    if (X509_STORE_load_path(made, directory) != 1) ERR_clear_error();
    return made;
  }();
  return store;
}

}  // namespace

long VEKHttpSSLSetupClient(ssl_ctx_st** out, QELSysTrace** trace, uint32_t number) {
  // The new context goes to out only at the end and then belongs to the caller; on a failure out
  // stays null. The trace pointer itself must not be null, though what it points to may be.
  const TlsSettings& settings = Settings();
  *out = nullptr;
  SSL_CTX* context = SSL_CTX_new(TLS_method());
  if (context == nullptr) return kInvalidServerResponse;
  uint64_t options = 0;
  if (!settings.sslv3) options |= SSL_OP_NO_SSLv3;
  if (!settings.tls1) options |= SSL_OP_NO_TLSv1;
  // Enabling TLS 1.0 keeps 1.1 open as well, which avoids a gap between 1.0 and 1.2. Enabling 1.1
  // alone leaves 1.0 closed.
  if (!settings.tls11 && !settings.tls1) options |= SSL_OP_NO_TLSv1_1;
  SSL_CTX_set_options(context, options);
  // The protocol floor of the system's configuration stays below the versions allowed here; the
  // security level still refuses the old ones unless the connection lowers its own.
  SSL_CTX_set_min_proto_version(context, 0);
  const long mode = SSL_CTX_get_mode(context);
  if (*trace != nullptr) {
    (*trace)->Info("[%08u]\tVEKHttpSSLSetupClient (SSL_CTX_get_mode=<%lX>)", number, mode);
    if (mode & SSL_MODE_AUTO_RETRY) (*trace)->Info("[%08u]\tVEKHttpSSLSetupClient (SSL_MODE_AUTO_RETRY)", number);
  }
  // With this mode SSL_read on a blocking socket goes on past records without application data,
  // such as session tickets, instead of returning early with a wish to retry.
  SSL_CTX_set_mode(context, SSL_MODE_AUTO_RETRY);
  // The list governs suites up to TLS 1.2; those of TLS 1.3 are configured separately in OpenSSL.
  // The call fails if no usable cipher is left.
  if (SSL_CTX_set_cipher_list(context, settings.ciphers.c_str()) != 1) {
    if (*trace != nullptr)
      (*trace)->Info("[%08u]\tVEKHttpSSLSetupClient (Error cipher list: %s)", number, LastErrorText().c_str());
    SSL_CTX_free(context);
    return kInvalidServerResponse;
  }
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, VerifyCallback);
  X509_STORE* store = TrustedStore();
  // The set1 form adds a reference, so freeing this context later leaves the shared store alive
  // for the others.
  if (store != nullptr) SSL_CTX_set1_cert_store(context, store);
  // The depth counts the intermediate certificates between the server's and the trusted one: the
  // default of 2 allows two of them.
  SSL_CTX_set_verify_depth(context, settings.depth);
  // OpenSSL does not look up client sessions by itself. Resumption happens through SSL_set_session
  // in Connect, with the sessions of the driver's cache.
  if (!settings.noCache) SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_BOTH);
  SSL_CTX_set_timeout(context, settings.timeout);
  *out = context;
  return 0;
}

// ---- The transport ----

VEKHttpSSLSock::VEKHttpSSLSock(uint32_t requestNumber) : VEKHttpSock(requestNumber) {
  if (m_trace != nullptr) m_trace->Info("[%08u]VEKHttpSSLSock::VEKHttpSSLSock", m_requestNumber);
}

VEKHttpSSLSock::~VEKHttpSSLSock() {
  if (m_trace != nullptr) m_trace->Info("[%08u]VEKHttpSSLSock::~VEKHttpSSLSock", m_requestNumber);
  // Closing may store a session in m_lastSession, so the free must come after it. The qualified
  // name states that this class's version runs during destruction.
  VEKHttpSSLSock::CloseConnection();
  SSL_SESSION_free(m_lastSession);
}

// The caller receives the reference and must free it or hand it on. Clearing the field keeps the
// destructor from freeing it a second time.
ssl_session_st* VEKHttpSSLSock::TakeLastSession() {
  ssl_session_st* session = m_lastSession;
  m_lastSession = nullptr;
  return session;
}

// The transport owns both pointers from here and frees them in CloseConnection. privateContext is
// null when the context belongs to a cache. The old values are overwritten, so an earlier
// connection must be closed first.
void VEKHttpSSLSock::Adopt(ssl_st* connection, ssl_ctx_st* privateContext) {
  m_ssl = connection;
  m_context = privateContext;
}

bool VEKHttpSSLSock::IsSSLErrorRetryable(ssl_st* connection, int result, const char* function, const char* step) {
  // SSL_get_error looks at the error queue, so it must run before LastErrorText takes an entry off
  // it.
  const int error = SSL_get_error(connection, result);
  if (m_trace != nullptr)
    m_trace->Info("[%08u]\t%s (Error SSL_%s: %s)", m_requestNumber, function, step, LastErrorText().c_str());
  ERR_clear_error();
  // True means that this connection is finished and a new one may be tried. SSL_ERROR_WANT_READ
  // and SSL_ERROR_WANT_WRITE give false, since they leave the connection usable; Send closes only
  // on true.
  switch (error) {
    case SSL_ERROR_SSL:
    case SSL_ERROR_SYSCALL:
    case SSL_ERROR_ZERO_RETURN:
    case SSL_ERROR_WANT_CONNECT:
    case SSL_ERROR_WANT_ACCEPT:
      return true;
    default:
      return false;
  }
}

int VEKHttpSSLSock::Send(const char* data, size_t length) {
  if (m_trace != nullptr) m_trace->Info("[%08u]\tVEKHttpSSLSock::Send", m_requestNumber);
  if (m_ssl == nullptr) return -1;
  if (length == 0) return 0;
  // Entries left in the thread's queue by earlier calls would make SSL_get_error report a protocol
  // failure for a transfer that only has to wait.
  ERR_clear_error();
  const int sent = SSL_write(m_ssl, data, static_cast<int>(length));
  if (sent > 0) {
    if (static_cast<size_t>(sent) != length && m_trace != nullptr)
      m_trace->Info("[%08u]\tVEKHttpSSLSock::Send (Send ko %d send from %zd)", m_requestNumber, sent, length);
    return sent;
  }
  if (IsSSLErrorRetryable(m_ssl, sent, "VEKHttpSSLSock::Send", "SSL_write")) {
    if (m_trace != nullptr) m_trace->Warning("[%08u]\tVEKHttpSock::Connect() : RETRY SSL ON WRITE ERROR", m_requestNumber);
    CloseConnection();
  }
  // SSL_write may report failure as 0. That becomes -1, so that 0 keeps its one meaning here:
  // there was nothing to send.
  return sent < 0 ? sent : -1;
}

int VEKHttpSSLSock::ReceiveNetwork() {
  if (m_trace != nullptr) m_trace->Info("[%08u]\tVEKHttpSSLSock::ReceiveNetwork", m_requestNumber);
  if (m_ssl == nullptr) return -1;
  size_t room = 0;
  char* free = FreeSpace(&room);
  if (room == 0) return 0;
  ERR_clear_error();
  // SSL_read takes an int. Without the cap a room of 0x100000000 would be cut to 0; with it at
  // most 0x7FFFFFFF bytes are asked for.
  const int got = SSL_read(m_ssl, free, static_cast<int>(room > 0x7FFFFFFF ? 0x7FFFFFFF : room));
  const int error = SSL_get_error(m_ssl, got);
  // Peeking leaves the queue as it is. The code is read now because CloseConnection below clears
  // the queue.
  const unsigned long code = ERR_peek_error();
  // OpenSSL 3 can report a peer that closes without its alert as a protocol error with this
  // reason, where a system call error would otherwise appear. Both forms are treated alike below.
  const bool unexpectedEof = error == SSL_ERROR_SSL && ERR_GET_LIB(code) == ERR_LIB_SSL &&
                             ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
  switch (error) {
    case SSL_ERROR_NONE:
      Appended(static_cast<size_t>(got));
      return got;
    // Reached for instance when a receive ends with EAGAIN. The connection stays open and the end
    // mark unset, so the caller can read again.
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      if (m_trace != nullptr)
        m_trace->Info("[%08u]\tVEKHttpSSLSock::ReceiveNetwork (SSL_ERROR_WANT_READ|SSL_ERROR_WANT_WRITE)", m_requestNumber);
      break;
    case SSL_ERROR_ZERO_RETURN:
      if (m_trace != nullptr) m_trace->Info("[%08u]\tVEKHttpSSLSock::ReceiveNetwork (SSL_ZERO_RETURN)", m_requestNumber);
      CloseConnection();
      SetTheEndReached(true);
      break;
    default:
      // A peer that closes without its closing alert ends the stream: a body read to the end
      // of the connection still ends; a counted body cut short fails above.
      if (error == SSL_ERROR_SYSCALL || unexpectedEof) {
        if (m_trace != nullptr)
          m_trace->Info("[%08u]\tVEKHttpSSLSock::ReceiveNetwork (SSL Error: Premature close errno %d)", m_requestNumber,
                        errno);
        CloseConnection();
        SetTheEndReached(true);
      } else if (m_trace != nullptr) {
        m_trace->Info("[%08u]\tVEKHttpSSLSock::ReceiveNetwork (SSL _ERROR %d)", m_requestNumber, got);
      }
      break;
  }
  ERR_clear_error();
  // The end of the stream is told by the end mark, not by this value, which is 0 or negative on
  // every path that gets here.
  return got > 0 ? -1 : got;
}

int VEKHttpSSLSock::CloseConnection() {
  if (m_trace != nullptr) m_trace->Info("[%08u]\tVEKHttpSSLSock::CloseConnection", m_requestNumber);
  if (m_ssl != nullptr) {
    // The get1 form adds a reference, so the session survives SSL_free. It is fetched at the close
    // because TLS 1.3 servers send their tickets after the handshake, when Connect has long
    // returned.
    SSL_SESSION* session = SSL_get1_session(m_ssl);
    if (session != nullptr && SSL_SESSION_is_resumable(session) != 1) {
      SSL_SESSION_free(session);
      session = nullptr;
    }
    if (session != nullptr) {
      SSL_SESSION_free(m_lastSession);
      m_lastSession = session;
    }
    // The closing alert only on a connection that is still sound.
    if ((SSL_get_shutdown(m_ssl) & SSL_SENT_SHUTDOWN) == 0 && m_socket >= 0) SSL_shutdown(m_ssl);
    // The TLS side goes before the socket: the closing alert still needs the descriptor, and
    // SSL_free leaves it to the base class's close below. With the pointers set to null, a second
    // call finds nothing left to free here.
    SSL_free(m_ssl);
    m_ssl = nullptr;
    ERR_clear_error();
  }
  SSL_CTX_free(m_context);
  m_context = nullptr;
  return VEKHttpSock::CloseConnection();
}

int VEKHttpSSLSock::Wait(int milliseconds) {
  // Bytes already decrypted inside OpenSSL are invisible to a poll of the socket; without this
  // test the wait could time out with data at hand.
  if (m_ssl != nullptr && SSL_pending(m_ssl) > 0) return 0;
  if (m_socket < 0) return E_FAIL;
  bool ready = false;
  for (;;) {
    const int polled = vek::platform::PollReadable(&m_socket, 1, milliseconds, &ready);
    if (polled > 0) return 0;
    if (polled == 0) return kServiceRequestTimeout;
    // A poll broken off by a signal starts again with the full number of milliseconds.
    if (errno != EINTR) return E_FAIL;
  }
}

int VEKHttpSSLSock::IsSocketAlive() {
  static const char* const kWhere = "VEKHttpSSLSock::IsSocketAlive";
  if (m_trace != nullptr) m_trace->Info("[%08u]\tVEKHttpSSLSock::IsSocketAlive", m_requestNumber);
  Init();
  if (m_socket < 0 || m_ssl == nullptr) return E_FAIL;
  if (SSL_pending(m_ssl) > 0) return 0;
  bool ready = false;
  const int polled = vek::platform::PollReadable(&m_socket, 1, 0, &ready);
  // Nothing to read on an idle connection is the good case: no data, no closing alert and no end
  // of stream has arrived.
  if (polled == 0) return 0;
  if (polled > 0) {
    // Readable may be no more than a session ticket: the look never waits for a whole record.
    vek::platform::SetNonBlocking(m_socket, true);
    char byte = 0;
    ERR_clear_error();
    // A peek leaves an application byte in place for the next read, while tickets are consumed on
    // the way.
    const int got = SSL_peek(m_ssl, &byte, 1);
    const int error = SSL_get_error(m_ssl, got);
    vek::platform::SetNonBlocking(m_socket, false);
    ERR_clear_error();
    // SSL_ERROR_WANT_READ means that only records without data, or part of one, had arrived. Any
    // other failure, a closing alert included, falls through to the close.
    if (got > 0 || error == SSL_ERROR_WANT_READ) return 0;
  }
  CloseConnection();
  return ReturnHR(m_requestNumber, &m_trace, kWhere, "select|SSL_peek", E_FAIL, false);
}

// ---- The driver ----

VEKHttpSSLSessionCache* VEKHttpSSLDriver::ProcessSessionCache() {
  // Kept for the life of the process: sessions and context outlive every driver.
  static VEKHttpSSLSessionCache* cache = new VEKHttpSSLSessionCache();
  return cache;
}

VEKHttpSSLDriver::VEKHttpSSLDriver(const char* clientName, short major, short minor, VEKHttpSSLSessionCache* cache)
    : VEKHttpQXDriver(clientName, major, minor) {
  if (m_trace != nullptr) m_trace->Info("[%08u]VEKHttpSSLDriver::VEKHttpSSLDriver", _DriverID.load());
  InitSSLSessionCache(cache);
}

VEKHttpSSLDriver::VEKHttpSSLDriver(VEKHttpDriverBase* source, VEKHttpSSLSessionCache* cache)
    : VEKHttpQXDriver(nullptr, 1, 1) {
  if (m_trace != nullptr)
    m_trace->Info("[%08u]VEKHttpSSLDriver::VEKHttpSSLDriver from VEKHttpQXDriver", _DriverID.load());
  if (source != nullptr) {
    // The state of another driver, through member pointers named here (the protected fields of
    // the bases are reachable that way only).
#define VEK_TAKE(from, field) field = (from)->*(&VEKHttpSSLDriver::field)
    VEK_TAKE(source, m_headerTable);
    VEK_TAKE(source, m_keepErrorBody);
    VEK_TAKE(source, m_receiveTimeout);
    VEK_TAKE(source, m_sendTimeout);
    VEK_TAKE(source, m_connectTimeout);
    VEK_TAKE(source, m_bodyMode);
    VEK_TAKE(source, m_contentLengthState);
    VEK_TAKE(source, m_callbackObject);
    VEK_TAKE(source, m_performanceCallback);
    // The pointer was copied as it is, so this driver takes a reference of its own beside the
    // source's.
    if (m_performanceCallback != nullptr) m_performanceCallback->AddRef();
    VEK_TAKE(source, m_urlEncodeMode);
    VEK_TAKE(source, m_contentLength);
    VEK_TAKE(source, m_bytesRead);
    VEK_TAKE(source, m_userAgent);
    VEK_TAKE(source, m_userAgentLine);
    VEK_TAKE(source, m_userName);
    VEK_TAKE(source, m_password);
    VEK_TAKE(source, m_proxyUserName);
    VEK_TAKE(source, m_proxyPassword);
    VEK_TAKE(source, m_port);
    VEK_TAKE(source, m_httpMajor);
    VEK_TAKE(source, m_httpMinor);
    VEK_TAKE(source, m_securityFlags);
    VEK_TAKE(source, m_requestFlags);
    VEK_TAKE(source, m_lastChunkSent);
    VEK_TAKE(source, m_requestClosed);
    VEK_TAKE(source, m_url);
    VEK_TAKE(source, m_verb);
    VEK_TAKE(source, m_lastRedirectUrl);
    // Copies the block with a terminating zero into memory of its own. Pointer and length change
    // together, after the allocation has succeeded; with no text or no memory the old block stays.
    // The target must come from malloc, as it is freed here.
    auto copyBlock = [](const char* text, uint64_t length, char** to, uint64_t* toLength) {
      if (text == nullptr) return;
      char* copy = static_cast<char*>(std::malloc(length + 1));
      if (copy == nullptr) return;
      std::memcpy(copy, text, length);
      copy[length] = '\0';
      std::free(*to);
      *to = copy;
      *toLength = length;
    };
    copyBlock(source->*(&VEKHttpSSLDriver::m_rawHeaders), source->*(&VEKHttpSSLDriver::m_rawHeadersLength),
              &m_rawHeaders, &m_rawHeadersLength);
    copyBlock(source->*(&VEKHttpSSLDriver::m_headers), source->*(&VEKHttpSSLDriver::m_headersLength), &m_headers,
              &m_headersLength);
    copyBlock(source->*(&VEKHttpSSLDriver::m_requestText), source->*(&VEKHttpSSLDriver::m_requestTextLength),
              &m_requestText, &m_requestTextLength);
    // These fields exist only from the socket driver upward, so a source of another kind leaves
    // them at their initial values. The transport is not taken over in any case: the copy opens
    // its own at Connect.
    if (auto* socketDriver = dynamic_cast<VEKHttpQXDriver*>(source)) {
      VEK_TAKE(socketDriver, m_proxyRealm);
      VEK_TAKE(socketDriver, m_proxyScheme);
      VEK_TAKE(socketDriver, m_proxyCredentials);
      VEK_TAKE(socketDriver, m_secure);
    }
#undef VEK_TAKE
    // The trace shows "..." in place of the request text, whose headers may carry credentials, and
    // gives only its length.
    if (m_trace != nullptr)
      m_trace->Info("[%08u]VEKHttpSSLDriver::VEKHttpSSLDriver (_PreRequest=<%s>, _PreRequestLen=<%zd>)",
                    _DriverID.load(), m_requestText != nullptr ? "..." : "", static_cast<size_t>(m_requestTextLength));
    // The redirect that brought the request here went to another host: the caller's credentials
    // and cookies stay behind.
    if (!m_lastRedirectUrl.empty() && vek::http::HostOf(m_lastRedirectUrl) != vek::http::HostOf(m_url))
      DropCrossHostHeaders();
  }
  InitSSLSessionCache(cache);
}

VEKHttpSSLDriver::~VEKHttpSSLDriver() {
  if (m_trace != nullptr) m_trace->Info("[%08u]VEKHttpSSLDriver::~VEKHttpSSLDriver", _DriverID.load());
  VEKHttpSSLSock* transport = SSLTransport();
  if (m_cache != nullptr && transport != nullptr) {
    // The session is picked up inside the transport's close, so the close must come before
    // TakeLastSession. A transport closed earlier still holds the session from that time.
    if (transport->Connection() != nullptr) transport->CloseConnection();
    SSL_SESSION* session = transport->TakeLastSession();
    if (session != nullptr) {
      // The same host form and port as in Connect give the same key, so the next driver for this
      // target finds the session.
      const std::string key = SessionKey(BareHost(transport->HostName()), m_connectedTarget);
      m_cache->Lock();
      m_cache->SaveSession(key, session);
      m_cache->Unlock();
    }
  }
}

void VEKHttpSSLDriver::InitSSLSessionCache(VEKHttpSSLSessionCache* cache) {
  if (m_trace != nullptr)
    m_trace->Info("[%08u]VEKHttpSSLDriver::InitSSLSessionCache <0x%p>", _DriverID.load(), static_cast<void*>(cache));
  const int mode = CacheMode();
  VEKHttpSSLSessionCache* process = ProcessSessionCache();
  // Mode 1 uses the cache passed in, even a null one, so drivers from the factories below, which
  // pass null, share sessions only in mode 2. With no cache each connection gets a private
  // context.
  m_cache = mode == 1 ? cache : mode == 2 ? process : nullptr;
  static std::once_flag once;
  std::call_once(once, [this] {
    if (OPENSSL_init_ssl(0, nullptr) != 1 && m_trace != nullptr)
      m_trace->Info("[%08u]VEKHttpSSLDriver::InitSSLSessionCache : Error SSL_library_init: %s", _DriverID.load(),
                    LastErrorText().c_str());
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  });
}

char VEKHttpSSLDriver::GetType() { return 's'; }

long VEKHttpSSLDriver::SetOptions(unsigned long id, const void* value, uint64_t length) {
  if (value == nullptr || length == 0) return E_INVALIDARG;
  if (id == kSecurityFlagsOption && length == 4) {
    // Recorded only: no flag relaxes the certificate check.
    uint32_t flags = 0;
    std::memcpy(&flags, value, 4);
    // Flags accumulate and are not cleared here: 0x100 followed by 0x2000 leaves 0x2100, if none
    // were set before.
    m_securityFlags |= flags;
    return 0;
  }
  return VEKHttpQXDriver::SetOptions(id, value, length);
}

long VEKHttpSSLDriver::CloseConnection() {
  if (m_trace != nullptr) m_trace->Info("[%08u]\tVEKHttpSSLDriver::CloseConnection", _DriverID.load());
  // Only marks the transport as closed. Socket and TLS state stay until the next Connect or the
  // destructor, which can then still save the session.
  if (m_transport != nullptr) m_transport->SetStateBits(VEKBaseSock::kClosed);
  return 0;
}

long VEKHttpSSLDriver::Connect(const char* host, unsigned short port, int flags) {
  static const char* const kWhere = "VEKHttpSSLDriver::Connect";
  const uint32_t number = _DriverID.load();
  if (m_trace != nullptr)
    m_trace->Info("[%08u]\tVEKHttpSSLDriver::Connect (host: %s port:%d flags:%x)", number,
                  host != nullptr ? host : "NULL", port, flags);
  if (m_transport == nullptr) {
    m_transport = new (std::nothrow) VEKHttpSSLSock(number);
    if (m_transport == nullptr) return ReturnOUTOFMEMORY(_DriverID, &m_trace, kWhere, "_Hdl", false);
  }
  VEKHttpSSLSock* transport = SSLTransport();
  transport->SetRequestNumber(number);
  // A connection kept open after the driver's close goes now.
  if (transport->Connection() != nullptr || transport->Socket() >= 0) transport->CloseConnection();
  const std::string bare = BareHost(host);
  const std::string key = SessionKey(bare, port);
  const char* proxyHost = RequestProxyHost();
  const unsigned short proxyPort = RequestProxyPort();
  const TlsSettings& settings = Settings();
  // The SSLv3 switch alone does not allow the lowered security level; one of the two TLS switches
  // must be set.
  const bool legacyAllowed = settings.tls1 || settings.tls11;
  bool legacyLevel = false;
  long result = kCannotConnect;
  // The second pass starts from nothing, with a new socket, SSL object and, without a cache, a new
  // context, since a failed handshake leaves none of them usable.
  for (int attempt = 0; attempt < 2; ++attempt) {
    transport->SetOptions(VEKHTTP_OPTION_RECEIVE_TIMEOUT, &m_receiveTimeout, 4);
    transport->SetOptions(VEKHTTP_OPTION_SEND_TIMEOUT, &m_sendTimeout, 4);
    transport->SetConnectTimeout(m_connectTimeout);
    const int connected = transport->VEKHttpSock::Connect(host, port, proxyHost, proxyPort, flags);
    if (connected < 0) return connected;
    SSL_CTX* context = nullptr;
    bool privateContext = false;
    if (m_cache != nullptr) {
      m_cache->Lock();
      // The shared context is built under the lock, so two drivers cannot both create it. If the
      // setup fails, the cache keeps null and a later Connect tries again.
      if (m_cache->Context() == nullptr) {
        SSL_CTX* made = nullptr;
        result = VEKHttpSSLSetupClient(&made, &m_trace, number);
        m_cache->SetContext(made);
      } else {
        result = 0;
      }
      context = m_cache->Context();
      m_cache->Unlock();
    } else {
      result = VEKHttpSSLSetupClient(&context, &m_trace, number);
      privateContext = true;
    }
    if (result != 0 || context == nullptr) {
      transport->CloseConnection();
      return result != 0 ? result : kInvalidServerResponse;
    }
    // Common exit for failures before the handshake. The error text is read first, and the SSL
    // object goes before the socket is closed. A shared context is left to its cache; connection
    // may be null.
    auto fail = [&](SSL* connection, const char* what) {
      if (m_trace != nullptr)
        m_trace->Info("[%08u]\tVEKHttpSSLDriver::Connect (Error %s: %s)", number, what, LastErrorText().c_str());
      SSL_free(connection);
      if (privateContext) SSL_CTX_free(context);
      transport->CloseConnection();
      return kCannotConnect;
    };
    SSL* connection = SSL_new(context);
    if (connection == nullptr) return fail(nullptr, "Creation SSL_context");
    if (!BindSocket(connection, transport->Socket())) return fail(connection, "Creation SSL_context");
    if (legacyLevel) SSL_set_security_level(connection, 0);
    if (m_cache != nullptr) {
      m_cache->Lock();
      // Taking the session out keeps two connections from resuming the same one. After a failed
      // first attempt it is gone, so the retry makes a full handshake unless the cache holds
      // another for this key.
      SSL_SESSION* saved = m_cache->TakeSession(key);
      m_cache->Unlock();
      if (saved != nullptr) {
        SSL_set_session(connection, saved);
        // SSL_set_session holds a reference of its own, so the one received from the cache is
        // released whether or not the session was accepted.
        SSL_SESSION_free(saved);
      }
    }
    // This must precede SSL_connect, because the name is checked during the handshake. It is the
    // target's name, also when a proxy is used.
    if (!bare.empty() && !RequireHostName(connection, bare)) return fail(connection, "host name");
    if (proxyHost != nullptr) {
      // The tunnel runs over the same descriptor as TLS, so its exchange with the proxy must be
      // complete before the first handshake byte is sent.
      const int tunnel = transport->ConnectHTTP(host, port, proxyHost, proxyPort, flags);
      if (tunnel < 0) {
        SSL_free(connection);
        if (privateContext) SSL_CTX_free(context);
        transport->CloseConnection();
        return tunnel;
      }
    }
    // The code peeked after a failed handshake decides about the legacy level, so it must not be a
    // leftover of earlier calls.
    ERR_clear_error();
    const int shaken = SSL_connect(connection);
    // No verified server certificate, no connection: an anonymous suite sends none at all.
    X509* peer = shaken > 0 ? SSL_get1_peer_certificate(connection) : nullptr;
    // SSL_get_verify_result also says X509_V_OK when no certificate was sent, so it counts only
    // together with a certificate that is present.
    const bool verified = peer != nullptr && SSL_get_verify_result(connection) == X509_V_OK;
    X509_free(peer);
    if (shaken > 0 && verified) {
      // Ownership of the connection, and of a private context, passes to the transport. A shared
      // context is passed as null so that closing the transport does not free it.
      transport->Adopt(connection, privateContext ? context : nullptr);
      m_port = port;
      m_connectedTarget = port;
      m_answerPending = false;
      return CheckHubPeer();
    }
    // Peeked before IsSSLErrorRetryable, which clears the queue; afterwards the cause would be
    // lost to IsLegacyRefusal below.
    const unsigned long first = ERR_peek_error();
    bool retry = shaken > 0 || transport->IsSSLErrorRetryable(connection, shaken, kWhere, "connect");
    if (shaken > 0 && m_trace != nullptr)
      m_trace->Info("[%08u]\tVEKHttpSSLDriver::Connect (Error SSL_connect: no verified peer certificate)", number);
    SSL_free(connection);
    if (privateContext) SSL_CTX_free(context);
    if (!(retry && attempt == 0)) break;
    // The opt-in for old protocol versions lowers this connection's level alone, and only when
    // the first refusal was theirs.
    legacyLevel = legacyAllowed && IsLegacyRefusal(first);
    if (m_trace != nullptr) m_trace->Warning("[%08u]\tVEKHttpSock::Connect() : RETRY SSL CONNECTION ONLY ONCE", number);
    transport->CloseConnection();
  }
  transport->CloseConnection();
  return ReturnHR(_DriverID, &m_trace, kWhere, "SSL_connect", kCannotConnect, false);
}

extern "C" VEKHttpDriverBase* VEKBuildHttpDriver(const char* clientName, short major, short minor) {
  try {
    // The caller owns the returned driver. An allocation failure becomes null here, so that
    // exception does not cross the C interface.
    return new VEKHttpSSLDriver(clientName, major, minor, nullptr);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

extern "C" VEKHttpDriverBase* VEKBuildHttpDriverWithCopy(VEKHttpDriverBase* source) {
  if (source == nullptr) return nullptr;
  try {
    // The source is read and stays the caller's; the new driver is a separate object with its own
    // lifetime.
    return new VEKHttpSSLDriver(source, nullptr);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
