// The socket HTTP transport: the receive buffer and the readers of lines, headers and bodies
// (VEKBaseSock), over a plain TCP connection opened directly, through a proxy or a CONNECT
// tunnel (VEKHttpSock). Every socket call goes through platform/net/sockets.
#include <veksys/httpsock.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <veksys/httptools.h>
#include <veksys/socketaddress.h>
#include <veksys/trace.h>
#include <veksys/wintypes.h>

#include "platform/net/sockets.h"
#include "platform/net/winsock_errors.h"
#include "platform/system/computer_name.h"
#include "platform/system/environ.h"

namespace {

// Send passes at most this many bytes to one socket call: 150,000 bytes go out as 64,000, 64,000
// and 22,000 when each call takes its whole piece.
constexpr size_t kSendPiece = 64000;
// A response header that grows past this without its blank line is no header.
constexpr size_t kMaxHeader = 1u << 20;
// GetResponseHeader reports this code for every failed header read, not just an oversized one, and
// kBodyReadFailed has the same number, so the number alone does not tell a header failure from a
// body failure.
constexpr int kHeaderTooLong = -12;
constexpr int kChunkSizeUnreadable = -7;
constexpr int kChunkBroken = -4;
constexpr int kBodyReadFailed = -12;
constexpr HRESULT kNameNotResolved = static_cast<HRESULT>(0x80072EE7u);
constexpr HRESULT kServiceRequestTimeout = static_cast<HRESULT>(0x8007041Du);
constexpr HRESULT kTunnelRefused = static_cast<HRESULT>(0x80072EFDu);

struct ProcessSettings {
  std::string computerName;  // empty: none known
  int family = 0;
};

// Filled once per process by the first Connect, under call_once, so concurrent first calls are
// fine and later changes to the environment have no effect. The trace and number serve only that
// first call. When VEKHttpDisableLocalhost is present the computer name stays empty, which turns
// off the localhost substitution in Connect.
const ProcessSettings& Settings(QELSysTrace* trace, uint32_t number) {
  static ProcessSettings settings;
  static std::once_flag once;
  std::call_once(once, [&] {
    std::string value;
    // atoi gives 0 for text that is not a number, the same family as when the variable is absent.
    if (vek::platform::GetEnvironmentValue("VEKHttpProtocol", &value)) settings.family = std::atoi(value.c_str());
    if (!vek::platform::GetEnvironmentValue("VEKHttpDisableLocalhost")) {
      std::string name;
      if (vek::platform::ComputerName(name)) {
        settings.computerName = name.substr(0, 15);
      } else if (trace != nullptr) {
        trace->Info("[%08u]\tVEKHttpSock::Connect (GetComputerNameA Error 0x%x)", number, errno);
      }
    }
  });
  return settings;
}

// Must run straight after the failed call, since any later library call may overwrite errno.
int LastSocketError() { return vek::platform::WinsockErrorFromErrno(errno); }

// The earliest blank line of text (searched from from): the offset just after it, or 0.
size_t HeaderEnd(const char* text, size_t length, size_t from) {
  // Line ends may be "\r\n" or a bare "\n", even mixed. For "A: b\r\n\r\n" the newline at offset 5
  // is followed by "\r\n", so the result is 8, the full length. 0 can mean "not found" because a
  // match ends at offset 2 or later.
  for (size_t at = from; at < length; ++at) {
    if (text[at] != '\n') continue;
    if (at + 1 < length && text[at + 1] == '\n') return at + 2;
    if (at + 2 < length && text[at + 1] == '\r' && text[at + 2] == '\n') return at + 3;
  }
  return 0;
}

// A chunk size line: hexadecimal digits, optional blanks, an optional ";" extension, the line end.
bool ParseChunkSize(const char* line, size_t length, uint64_t* size) {
  size_t at = 0;
  uint64_t value = 0;
  while (at < length && std::isxdigit(static_cast<unsigned char>(line[at]))) {
    // Sixteen hexadecimal digits fill 64 bits exactly, so stopping a seventeenth keeps the
    // multiplication below from overflowing. Leading zeros count towards the sixteen.
    if (at >= 16) return false;  // past 64 bits
    const char c = line[at];
    // Setting bit 0x20 turns an upper-case letter into lower case, so both cases work: "1A" gives
    // 1 * 16 + 10 = 26.
    value = value * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    ++at;
  }
  // A line without a leading digit is an error, not a size of 0, because 0 would end the body.
  if (at == 0) return false;
  while (at < length && (line[at] == ' ' || line[at] == '\t')) ++at;
  // What follows the semicolon is ignored, so "1A;x=1\r\n" is still 26. Without a semicolon the
  // line end must come next and must be the last thing in the line.
  if (at < length && line[at] == ';') {
    at = length;
    while (at > 0 && (line[at - 1] == '\n' || line[at - 1] == '\r')) --at;
  } else if (!((at + 1 == length && line[at] == '\n') || (at + 2 == length && line[at] == '\r' && line[at + 1] == '\n'))) {
    return false;
  }
  *size = value;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// VEKBaseSock

VEKBaseSock::VEKBaseSock(uint32_t requestNumber) : m_requestNumber(requestNumber) {
  m_socket = -1;
  m_buffer[0] = '\0';
  VEKHttpTraceOpen(&m_trace);
  if (m_trace != nullptr) m_trace->Info("[%08u]VEKBaseSock::VEKBaseSock", m_requestNumber);
}

VEKBaseSock::~VEKBaseSock() {
  if (m_trace != nullptr) m_trace->Info("[%08u]VEKBaseSock::~VEKBaseSock", m_requestNumber);
  // This step only updates the state bits. The descriptor has already been closed by the derived
  // destructor, and a virtual call from here could no longer reach the derived version.
  VEKBaseSock::CloseConnection();
  std::free(m_hostName);
  // The trace object is owned here and goes last, because the steps above still write to it.
  delete m_trace;
}

// Forgets unread bytes and any half-read chunk. The end mark, the expected length and the count of
// body bytes are left alone: Connect clears the end mark itself and ReceiveHeader restarts the
// count.
void VEKBaseSock::Init() {
  m_buffer[0] = '\0';
  m_buffered = 0;
  m_start = 0;
  m_readingConnectAnswer = false;
  m_chunkSize = m_chunkRead = 0;
}

int VEKBaseSock::CloseConnection() {
  if (m_trace != nullptr) m_trace->Info("[%08u]\tVEKBaseSock::CloseConnection", m_requestNumber);
  ClearStateBits(kConnected);
  SetStateBits(kClosed);
  return 0;
}

// Moves the unread bytes to the front so that all free room is one piece behind them. With m_start
// 100 and 50 unread bytes, bytes 100 to 149 move to 0 to 49 and the result points at offset 50.
// memmove is needed because the two ranges can overlap.
char* VEKBaseSock::FreeSpace(size_t* room) {
  if (m_start != 0) {
    std::memmove(m_buffer, m_buffer + m_start, m_buffered);
    m_start = 0;
  }
  *room = kBufferSize - m_buffered;
  return m_buffer + m_buffered;
}

// Call only after FreeSpace, with a count no larger than the room it gave. When the buffer becomes
// full the closing zero lands at index kBufferSize, so the array must hold one byte more than
// that.
void VEKBaseSock::Appended(size_t count) {
  m_buffered += static_cast<uint32_t>(count);
  m_buffer[m_start + m_buffered] = '\0';
}

// Does one read into the free room. A positive result is the number of bytes added, 0 means the
// peer closed, and a negative one is the negated Winsock error number.
int VEKBaseSock::ReceivePlainNetwork() {
  // A full buffer also gives 0, which callers would take for a closed connection. The readers in
  // VEKHttpSock avoid this by asking for more only when the buffer is empty.
  if (m_buffered >= static_cast<uint32_t>(kBufferSize)) return 0;
  size_t room = 0;
  char* free = FreeSpace(&room);
  const int got = m_socket < 0 ? -1 : vek::platform::ReceiveSome(m_socket, free, static_cast<int>(room), 0);
  // The error is saved before anything else runs that could change errno; a missing socket never
  // reached the system and so gets its own code.
  const int error = got < 0 ? (m_socket < 0 ? vek::platform::WSAENOTSOCK : LastSocketError()) : 0;
  const int64_t expected = m_expectedLength.load();
  if (expected >= 0 && m_bodyReceived >= static_cast<uint64_t>(expected)) m_endReached = true;
  if (got == 0) {
    // The virtual call reaches the derived class, which closes the descriptor. Bytes already
    // buffered are not touched by it.
    CloseConnection();
    m_endReached = true;
    return 0;
  }
  if (got > 0) {
    Appended(static_cast<size_t>(got));
    return got;
  }
  if (m_trace != nullptr) m_trace->Info("[%08u]\tVEKHttpSock::ReceiveNetwork() : recv error %d", m_requestNumber, error);
  return -error;
}

int VEKBaseSock::GetResponseHeader(char** header, size_t* length) {
  if (header == nullptr || length == nullptr)
    return ReturnHR(m_requestNumber, &m_trace, "VEKBaseSock::GetResponseHeader", "INVALID_ARGS", -1, false);
  *header = nullptr;
  *length = 0;
  // ReceiveHeader can hand back partial text together with a result below 1, hence the free on the
  // failure path. On success the caller owns the text and must release it with std::free.
  const int result = ReceiveHeader(header, length);
  if (result > 0) return result;
  std::free(*header);
  *header = nullptr;
  *length = 0;
  return ReturnHR(m_requestNumber, &m_trace, "VEKBaseSock::GetResponseHeader", "ReceiveHeader", kHeaderTooLong, false);
}

// Picks one of three ways to read. Flag 0x1 decodes chunks, with *length as the room in *body;
// otherwise a non-zero *length asks for that many bytes, and zero reads until the end and may
// replace *body with a larger block.
int VEKBaseSock::GetBody(int flags, size_t* length, char** body) {
  static const char* const kWhere = "VEKBaseSock::GetBody";
  if (m_trace != nullptr) m_trace->Info("[%08u]\tVEKBaseSock::GetBody", m_requestNumber);
  if (length == nullptr || body == nullptr) return ReturnHR(m_requestNumber, &m_trace, kWhere, "INVALID_ARGS", -1, false);
  if (flags & 0x1) {
    if (AnalyseChunks(body, length, flags) != 0)
      return ReturnHR(m_requestNumber, &m_trace, kWhere, "AnalyseChunks", kBodyReadFailed, false);
    return 0;
  }
  if (*length != 0) {
    if (*body == nullptr) return ReturnHR(m_requestNumber, &m_trace, kWhere, "*oBody", E_OUTOFMEMORY, false);
    // The caller's block must have *length + 1 bytes, so that a zero still follows a body of full
    // length.
    std::memset(*body, 0, *length + 1);
    size_t received = 0;
    const int result = Receive(*body, *length, &received);
    *length = received;
    // Only a negative result fails. A body that ends early returns 0 with the smaller count in
    // *length, so callers who need the full size must compare it.
    if (result < 0) return ReturnHR(m_requestNumber, &m_trace, kWhere, "Receive", kBodyReadFailed, false);
    return 0;
  }
  if (KeepReading(body, length) != 0)
    return ReturnHR(m_requestNumber, &m_trace, kWhere, "KeepReading", kBodyReadFailed, false);
  return 0;
}

// *buffer must come from malloc or calloc and hold at least kBufferSize bytes, because it is
// cleared here and freed when it grows. Callers must use the pointer found in *buffer afterwards,
// not their old copy.
int VEKBaseSock::KeepReading(char** buffer, size_t* length) {
  if (buffer == nullptr || length == nullptr || *buffer == nullptr)
    return ReturnHR(m_requestNumber, &m_trace, "VEKBaseSock::KeepReading", "*oBuffer", E_OUTOFMEMORY, false);
  std::memset(*buffer, 0, kBufferSize);
  size_t capacity = kBufferSize;
  size_t used = 0;
  *length = 0;
  for (;;) {
    size_t received = 0;
    // Receive gives a positive result only when it has filled all the space asked for, so anything
    // below 1 is the end or an error. A body of 100,000 bytes takes 65,536 in the first round and
    // 34,464 in the second, which then returns 0.
    const int result = Receive(*buffer + used, capacity - used, &received);
    if (result < 1) {
      *length = used + received;
      return result;
    }
    // The read filled the rest: the next multiple of 65,536, zeroed, so a zero follows the body.
    char* bigger = static_cast<char*>(std::calloc(capacity + kBufferSize, 1));
    if (bigger == nullptr) {
      // The old block is released here and the pointer set to null, so the caller has nothing left
      // to free after this failure.
      std::free(*buffer);
      *buffer = nullptr;
      *length = 0;
      return ReturnOUTOFMEMORY(m_requestNumber, &m_trace, "VEKBaseSock::KeepReading", "*oBuffer", false);
    }
    std::memcpy(bigger, *buffer, capacity);
    std::free(*buffer);
    *buffer = bigger;
    used += received;
    capacity += kBufferSize;
  }
}

// Decodes as much chunked data as fits in *length bytes. Progress lives in m_chunkSize and
// m_chunkRead, so a chunk may span calls: with a chunk of 100 bytes and room for 60, the first
// call delivers 60 and the next continues with the remaining 40.
int VEKBaseSock::AnalyseChunks(char** buffer, size_t* length, int flags) {
  static const char* const kWhere = "VEKBaseSock::AnalyseChunks";
  if (length == nullptr || buffer == nullptr || *buffer == nullptr)
    return ReturnHR(m_requestNumber, &m_trace, kWhere, "INVALID_ARGS", -1, false);
  const size_t room = *length;
  size_t delivered = 0;
  for (;;) {
    int last = 1;
    // Equal counters mean that no chunk is in progress, so a size line comes next. Init sets both
    // to 0 for the same reason.
    if (m_chunkRead == m_chunkSize) {
      m_chunkRead = m_chunkSize = 0;
      // The zero-size chunk marks the end, so a further call after it gives length 0 and success
      // instead of waiting for another size line.
      if (IsTheEndReached()) {
        *length = 0;
        return 0;
      }
      char line[1024] = {};
      size_t lineLength = 0;
      // One byte is held back so that the zeroed array always ends in a zero.
      const int got = ReceiveLine(line, sizeof line - 1, &lineLength);
      if (got < 1) return ReturnHRDumpData(m_trace, kWhere, "ReceiveLine", kBodyReadFailed, line, lineLength);
      uint64_t size = 0;
      if (!ParseChunkSize(line, lineLength, &size))
        return ReturnHR(m_requestNumber, &m_trace, kWhere, "ReceiveLine for chunk", kChunkSizeUnreadable, false);
      m_chunkSize = size;
    }
    if (m_chunkSize != 0 && delivered < room) {
      const uint64_t left = m_chunkSize - m_chunkRead;
      // Takes the smaller of what the chunk still has and what the caller's block can hold, so a
      // read crosses neither limit.
      const size_t want = static_cast<size_t>(left < room - delivered ? left : room - delivered);
      size_t received = 0;
      last = Receive(*buffer + delivered, want, &received);
      // A chunk cut short by the end of the connection is a broken body, not its end.
      if (last < 0 || (last == 0 && received < want))
        return ReturnHRDumpData(m_trace, kWhere, "Receive chunk", kChunkBroken, *buffer + delivered, received);
      m_chunkRead += received;
      delivered += received;
    }
    if (m_chunkRead == m_chunkSize) {
      // The line end is read before the end is marked: a marked end stops the network reads.
      char end[3] = {};
      size_t received = 0;
      // The zero-size chunk passes here too, as both counters are 0, and its closing "\r\n" is
      // consumed. Left unread, those two bytes would stand in front of the next response on a kept
      // connection.
      last = Receive(end, 2, &received);
      if (received != 2 || end[0] != '\r' || end[1] != '\n')
        return ReturnHRDumpData(m_trace, kWhere, "Receive CRLF", kChunkBroken, end, received);
    }
    if (m_chunkSize == 0) SetTheEndReached(true);
    // Flag 0x1000 returns after one pass, giving the caller data as it comes, at most one chunk at
    // a time, instead of filling the whole block.
    if (last < 1 || m_chunkSize == 0 || delivered >= room || (flags & 0x1000)) {
      *length = delivered;
      return 0;
    }
  }
}

int VEKBaseSock::SetBodyType(int64_t expectedLength) {
  // A negative length means unknown: the end tests then ignore the byte count and rely on the end
  // mark alone.
  m_expectedLength.exchange(expectedLength);
  return 0;
}

bool VEKBaseSock::IsTheEndReached() {
  const int64_t expected = m_expectedLength.load();
  // m_bodyReceived counts bytes as they come from the network, so this can be true while some
  // still lie unread in the buffer. Callers must empty the buffer first, as Receive does.
  if (expected >= 0 && m_bodyReceived == static_cast<uint64_t>(expected)) m_endReached = true;
  return m_endReached;
}

int VEKBaseSock::SetTheEndReached(bool reached) {
  m_endReached = reached;
  return 0;
}

bool VEKBaseSock::IsSSLErrorRetryable() { return false; }

// A non-zero mode writes the data as text in pieces of 512; mode 0 writes one trace entry per
// byte, with control characters in hexadecimal.
void VEKBaseSock::Trace(const char* data, size_t length, int mode, QELSysTrace* trace) {
  if (trace == nullptr || data == nullptr) return;
  const uint32_t n = m_requestNumber;
  if (mode != 0) {
    trace->Info("[%08u]\tVEKBaseSock::Trace (RECEIVE: %zd)", n, length);
    size_t at = 0;
    for (; at + 512 <= length; at += 512) trace->Info("[%08u]%.512s", n, data + at);
    // The copy supplies the closing zero that data need not have. Output of the rest still stops
    // at the first zero byte inside it.
    const std::string rest(data + at, length - at);
    trace->Info("[%08u]\tVEKBaseSock::Trace (%s)", n, rest.c_str());
    return;
  }
  trace->Info("[%08u]\tVEKBaseSock::Trace (RECEIVE : %zd octets)", n, length);
  auto one = [&](unsigned char c) {
    if (c < 32)
      trace->Info("[%08u][%02x]", n, c);
    else
      trace->Info("[%08u]%c", n, c);
  };
  if (length <= 100) {
    for (size_t i = 0; i < length; ++i) one(static_cast<unsigned char>(data[i]));
    return;
  }
  trace->Info("[%08u]\tVEKBaseSock::Trace ....", n);
  // Longer data shows only its last 50 bytes: for 300 bytes, offsets 250 to 299.
  for (size_t i = length - 50; i < length; ++i) one(static_cast<unsigned char>(data[i]));
}

// Hands the code back unchanged whether or not tracing is on, so callers can return its result
// directly.
int VEKBaseSock::ReturnHRDumpData(QELSysTrace* trace, const char* function, const char* step, int code,
                                  const char* data, size_t length) {
  if (trace != nullptr) {
    trace->Error(__FILE__, __LINE__, "[%08u]\t%s (%s Error 0x%x)", m_requestNumber, function, step,
                 static_cast<unsigned>(code));
    Trace(data, length, 0, trace);
  }
  return code;
}

// ---------------------------------------------------------------------------------------------
// VEKHttpSock

VEKHttpSock::VEKHttpSock(uint32_t requestNumber) : VEKBaseSock(requestNumber) {
  if (m_trace != nullptr) m_trace->Info("[%08u]VEKHttpSock::VEKHttpSock", m_requestNumber);
  Init();
}

VEKHttpSock::~VEKHttpSock() {
  if (m_trace != nullptr) m_trace->Info("[%08u]VEKHttpSock::~VEKHttpSock", m_requestNumber);
  VEKHttpSock::CloseConnection();
}

int VEKHttpSock::Connect(const char* host, uint16_t port, const char* proxyHost, uint16_t proxyPort, int) {
  static const char* const kWhere = "VEKHttpSock::Connect()";
  if (m_trace != nullptr) m_trace->Info("[%08u]\tVEKHttpSock::Connect", m_requestNumber);
  errno = 0;
  // A connection still open is replaced, not leaked.
  if (m_socket >= 0) CloseConnection();
  // Bytes left over from the former connection would otherwise be read as the start of the new
  // response.
  Init();
  if (host == nullptr) return ReturnHR(m_requestNumber, &m_trace, "VEKHttpSock::Connect", "host", -1, false);
  std::string name;
  uint16_t usedPort = port;
  if (proxyHost != nullptr && *proxyHost != '\0') {
    name = proxyHost;
    usedPort = proxyPort;
  } else {
    name = host;
    // Brackets belong to the URL form of an IPv6 address and not to the address itself, so "[::1]"
    // is looked up as "::1". m_hostName keeps the host as it was given.
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  }
  const ProcessSettings& settings = Settings(m_trace, m_requestNumber);
  if (!settings.computerName.empty() && strcasecmp(settings.computerName.c_str(), host) == 0) name = "localhost";
  std::vector<VEKSocketAddress> entries;
  const std::string service = std::to_string(usedPort);
  const int resolved = vek::platform::ResolveStreamAddresses(name.c_str(), service.c_str(), settings.family, false, &entries);
  if (m_trace != nullptr)
    m_trace->Info("[%08u]\tVEKHttpSock::Connect() getaddrinfo (%s:%d) => ret=%d", m_requestNumber, name.c_str(),
                  usedPort, resolved);
  if (resolved != 0) {
    char text[256];
    if (m_trace != nullptr)
      m_trace->Info("[%08u]\tVEKHttpSock::Connect() : getaddrinfo error %d %s", m_requestNumber, resolved,
                    vek::platform::SocketErrorMessage(resolved, text, sizeof text));
    return ReturnHR(m_requestNumber, &m_trace, kWhere, "getaddrinfo", kNameNotResolved, false);
  }
  int connected = -1;
  int lastError = 0;
  // Addresses are tried in the order the resolver gave them until one connects. A failure of one
  // address is only traced, and each gets at most two attempts.
  for (const VEKSocketAddress& entry : entries) {
    bool retried = false;
    for (;;) {
      const int socket = vek::platform::OpenStreamSocket(entry.family);
      if (socket < 0) {
        lastError = LastSocketError();
        break;
      }
      vek::platform::SetNoDelay(socket);
      // A timeout of 0 leaves the system's default in place. If setting one fails, the connection
      // is still attempted.
      if (m_receiveTimeout != 0 && !vek::platform::SetReceiveTimeout(socket, m_receiveTimeout) && m_trace != nullptr)
        m_trace->Info("[%08u]\tVEKHttpSock::Connect() / SO_RCVTIMEO %d", m_requestNumber, LastSocketError());
      if (m_sendTimeout != 0 && !vek::platform::SetSendTimeout(socket, m_sendTimeout) && m_trace != nullptr)
        m_trace->Info("[%08u]\tVEKHttpSock::Connect() / SO_SNDTIMEO %d", m_requestNumber, LastSocketError());
      const int error = vek::platform::ConnectSocketWithin(socket, entry, static_cast<int>(m_connectTimeout));
      if (error == 0 || error == EISCONN) {
        connected = socket;
        break;
      }
      lastError = vek::platform::WinsockErrorFromErrno(error);
      char text[256];
      if (m_trace != nullptr)
        m_trace->Info("[%08u]\tVEKHttpSock::Connect() Error=<0x%x><%s>", m_requestNumber, lastError,
                      vek::platform::SocketErrorMessage(error, text, sizeof text));
      // Closed before the retry or the next address, since each attempt opens a new descriptor and
      // would leak this one.
      vek::platform::CloseSocketHandle(socket);
      // A refused or interrupted connect is tried once more, on a new socket.
      if ((error == EINTR || error == ECONNREFUSED) && !retried) {
        retried = true;
        if (m_trace != nullptr)
          m_trace->Warning("[%08u]\tVEKHttpSock::Connect() : RETRY CONNECTION ONLY ONCE", m_requestNumber);
        continue;
      }
      break;
    }
    if (connected >= 0) break;
  }
  if (connected < 0) {
    if (m_trace != nullptr) m_trace->Info("[%08u]\tVEKHttpSock::Connect() /socket/connect Error=<%d>", m_requestNumber, lastError);
    m_socket = -1;
    return E_FAIL;
  }
  m_socket = connected;
  m_connectedPort = usedPort;
  // The copy is made before the old name is freed, so the old name survives a failed allocation.
  // It is the target host even when the connection goes to a proxy.
  char* copy = strdup(host);
  if (copy != nullptr) {
    std::free(m_hostName);
    m_hostName = copy;
  }
  // CloseConnection leaves the end marked; without this reset Receive would report the end on the
  // new connection before reading anything.
  m_endReached = false;
  SetStateBits(kConnected);
  ClearStateBits(kClosed);
  return 0;
}

// Connect must already have reached the proxy, as the proxy arguments here are only traced.
// Success is the positive length of the answer's header, not 0.
int VEKHttpSock::ConnectHTTP(const char* host, uint16_t port, const char* proxyHost, uint16_t proxyPort, int) {
  static const char* const kWhere = "VEKHttpSock::ConnectHTTP";
  if (m_trace != nullptr)
    m_trace->Info("[%08u]\tVEKHttpSock::ConnectHTTP (Host:<%s>:<%d> from ProxyHost:<%s>:%d)", m_requestNumber,
                  host != nullptr ? host : "", port, proxyHost != nullptr ? proxyHost : "", proxyPort);
  if (host == nullptr) return ReturnHR(m_requestNumber, &m_trace, kWhere, "host", -1, false);
  // The host appears twice. The fixed text takes 124 characters, the port at most 5 and the
  // closing zero 1, together 130, so 138 leaves 8 to spare.
  const size_t size = 2 * std::strlen(host) + 138;
  std::string message(size, '\0');
  const int length = std::snprintf(message.data(), size,
                                   "CONNECT %s:%d HTTP/1.0\r\nUser-Agent: HTTP-QX-Proxy\r\nProxy-Connection: "
                                   "Keep-Alive\r\nContent-Length: 0\r\nHost: %s\r\nPragma: no-cache\r\n\r\n",
                                   host, port, host);
  if (length < 0 || static_cast<size_t>(length) >= size)
    return ReturnHR(m_requestNumber, &m_trace, kWhere, "message", E_FAIL, false);
  // The qualified call skips any override of Send, so the request goes out as plain bytes. The
  // flag set below does the same for the answer by making ReceiveHeader use ReceivePlainNetwork.
  const int sent = VEKHttpSock::Send(message.data(), static_cast<size_t>(length));
  if (sent < 0) return sent;
  m_readingConnectAnswer = true;
  char* answer = nullptr;
  size_t answerLength = 0;
  const int result = ReceiveHeader(&answer, &answerLength);
  // Reset before any return below, so that later headers go through the virtual ReceiveNetwork
  // again.
  m_readingConnectAnswer = false;
  // Only a 200 opens the tunnel: any other answer (a refusal, a challenge) is no tunnel.
  const bool opened = result > 0 && answer != nullptr && answerLength >= 12 && std::strncmp(answer, "HTTP/1.", 7) == 0 &&
                      std::strncmp(answer + 8, " 200", 4) == 0 &&
                      (answerLength == 12 || answer[12] == ' ' || answer[12] == '\r' || answer[12] == '\n');
  std::free(answer);
  if (result < 1) return result;
  if (!opened) return ReturnHR(m_requestNumber, &m_trace, kWhere, "HTTP/1.x 200", kTunnelRefused, false);
  return result;
}

// Sends everything or returns a negated Winsock error number. After an error the caller cannot
// tell how many bytes had already gone out.
int VEKHttpSock::Send(const char* data, size_t length) {
  if (length == 0) return 0;
  size_t sent = 0;
  while (sent < length) {
    const size_t piece = length - sent < kSendPiece ? length - sent : kSendPiece;
    const int n = m_socket < 0 ? -1 : vek::platform::SendSome(m_socket, data + sent, static_cast<int>(piece), 0);
    if (n < 0) {
      // An interrupted call sent nothing, so the loop repeats it from the same offset.
      if (errno == EINTR && m_socket >= 0) continue;
      const int error = m_socket < 0 ? vek::platform::WSAENOTSOCK : LastSocketError();
      if (m_trace != nullptr)
        m_trace->Info("[%08u]\tVEKHttpSock::send(buff=<%p>, len=<%zd>) : send error %zd", m_requestNumber,
                      static_cast<const void*>(data), length, static_cast<ssize_t>(error));
      return -error;
    }
    sent += static_cast<size_t>(n);
  }
  return static_cast<int>(sent);
}

int VEKHttpSock::ReceiveNetwork() { return ReceivePlainNetwork(); }

int VEKHttpSock::ReceiveFromBuff(char* buffer, size_t length) {
  const size_t count = length < m_buffered ? length : m_buffered;
  if (count == 0) return 0;
  // The unread bytes stay where they are; the next network read moves them to the front.
  std::memcpy(buffer, m_buffer + m_start, count);
  m_buffered -= static_cast<uint32_t>(count);
  m_start = m_buffered == 0 ? 0 : m_start + static_cast<uint32_t>(count);
  if (m_buffered == 0) m_buffer[0] = '\0';
  return static_cast<int>(count);
}

// The result is positive only when all of length was filled; it is 0 at the end and negative on an
// error. In those cases *received still tells how many bytes at the front of the buffer are valid.
int VEKHttpSock::Receive(char* buffer, size_t length, size_t* received) {
  size_t count = 0;
  int result = 0;
  if (received != nullptr) *received = 0;
  while (count < length) {
    const size_t step = length - count < static_cast<size_t>(kBufferSize) ? length - count : kBufferSize;
    if (m_buffered != 0) {
      result = ReceiveFromBuff(buffer + count, step);
      if (result < 1) break;
      count += static_cast<size_t>(result);
      if (received != nullptr) *received = count;
    } else if (IsTheEndReached()) {
      return 0;
    } else {
      result = ReceiveNetwork();
      // Counts the whole network read, even bytes beyond this request that stay buffered for the
      // next one.
      if (result > 0) m_bodyReceived += static_cast<uint64_t>(result);
      if (result < 1) break;
    }
  }
  return result;
}

// The line keeps its "\n" and gets no closing zero. If the connection ends or fails midway, the
// bytes so far stay in the caller's buffer and *lineLength counts them.
int VEKHttpSock::ReceiveLine(char* buffer, size_t size, size_t* lineLength) {
  size_t length = 0;
  if (lineLength != nullptr) *lineLength = 0;
  for (;;) {
    if (m_buffered != 0) {
      const char* start = m_buffer + m_start;
      const char* newline = static_cast<const char*>(std::memchr(start, '\n', m_buffered));
      const size_t piece = newline != nullptr ? static_cast<size_t>(newline - start) + 1 : m_buffered;
      // Tested before copying, so a piece that does not fit stays unread in the receive buffer.
      if (length + piece > size) return -1;
      ReceiveFromBuff(buffer + length, piece);
      length += piece;
      if (lineLength != nullptr) *lineLength = length;
      if (newline != nullptr) return static_cast<int>(length);
    } else {
      const int result = ReceiveNetwork();
      if (result < 1) return result;
    }
    // Reached when the buffer is exactly full without a newline: the cut line is returned as if
    // complete, so the caller must check how it ends.
    if (length >= size) return static_cast<int>(length);
  }
}

// Gives the header length when the blank line was found, otherwise 0 or a negative error. Text
// that arrived before an early end is still handed over in *header, so callers must free it
// whatever the result.
int VEKHttpSock::ReceiveHeader(char** header, size_t* length) {
  if (header == nullptr || length == nullptr) return E_FAIL;
  *header = nullptr;
  *length = 0;
  char* text = nullptr;
  size_t used = 0;
  size_t end = 0;
  int result = 1;
  for (;;) {
    if (m_buffered == 0) {
      result = m_readingConnectAnswer ? ReceivePlainNetwork() : ReceiveNetwork();
      if (result < 1) break;
    }
    char* grown = static_cast<char*>(std::realloc(text, used + m_buffered + 1));
    if (grown == nullptr) {
      std::free(text);
      return ReturnOUTOFMEMORY(m_requestNumber, &m_trace, "VEKHttpSock::ReceiveHeader", "header", false);
    }
    text = grown;
    // A blank line can be split between two reads, so the search steps back a little. If 40 bytes
    // end in "\r\n\r" and the next read brings "\n", the search starts at 37, finds the newline at
    // 38 and gives 41.
    const size_t from = used > 3 ? used - 3 : 0;
    std::memcpy(text + used, m_buffer + m_start, m_buffered);
    used += m_buffered;
    m_buffered = 0;
    m_start = 0;
    end = HeaderEnd(text, used, from);
    if (end != 0) {
      // The bytes after the blank line are the start of the body.
      m_buffered = static_cast<uint32_t>(used - end);
      // This always fits: the blank line ends within the piece just read, so the remainder is
      // shorter than what the buffer held.
      std::memcpy(m_buffer, text + end, m_buffered);
      m_buffer[m_buffered] = '\0';
      used = end;
      break;
    }
    // Checked only after the search, so a header whose blank line is in the latest piece is
    // accepted even if it passes the limit.
    if (used > kMaxHeader) {
      std::free(text);
      CloseConnection();
      return ReturnHR(m_requestNumber, &m_trace, "VEKHttpSock::ReceiveHeader", "1 MiB", kHeaderTooLong, false);
    }
  }
  if (text == nullptr) return result < 1 ? result : 0;
  text[used] = '\0';
  *header = text;
  *length = used;
  SetHeaderLength(used);
  // Starts the count for this response with the body bytes already buffered. With 500 expected and
  // 200 of them here, the end is reached after 300 more from the network.
  m_bodyReceived = m_buffered;
  if (end != 0) return used > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(used);
  return result < 1 ? result : 0;
}

int VEKHttpSock::GetOptions(unsigned long option, void* value, uint32_t* size) {
  if (size == nullptr) return E_INVALIDARG;
  if (option != 2 && option != 5 && option != 6) return E_INVALIDARG;
  // A null value only asks for the size, so a caller can learn that 4 bytes are needed before
  // passing a buffer.
  if (value == nullptr) {
    *size = 4;
    return 0;
  }
  if (*size != 4) return E_INVALIDARG;
  const uint32_t word = option == 5 ? m_sendTimeout : m_receiveTimeout;
  std::memcpy(value, &word, 4);
  return 0;
}

// The timeouts are only stored here and are applied by the next Connect; a socket already open
// keeps its old ones.
int VEKHttpSock::SetOptions(unsigned long option, const void* value, uint32_t size) {
  if (value == nullptr || size != 4) return E_INVALIDARG;
  uint32_t word = 0;
  std::memcpy(&word, value, 4);
  switch (option) {
    case 2: return 0;
    case 5: m_sendTimeout = word; return 0;
    case 6: m_receiveTimeout = word; return 0;
    default: return E_INVALIDARG;
  }
}

int VEKHttpSock::CloseConnection() {
  if (m_trace != nullptr) m_trace->Info("[%08u]\tVEKHttpSock::CloseConnection", m_requestNumber);
  if (m_socket >= 0) vek::platform::CloseSocketHandle(m_socket);
  // Makes a repeated call harmless: the descriptor is not closed twice, which could hit an
  // unrelated one that has since been given the same number.
  m_socket = -1;
  m_endReached = true;
  return VEKBaseSock::CloseConnection();
}

// Looks at the socket alone. Bytes already in the receive buffer do not count as ready, so drain
// those first.
int VEKHttpSock::Wait(int milliseconds) {
  static const char* const kWhere = "VEKHttpSock::Wait";
  bool ready = false;
  const int polled = m_socket < 0 ? -1 : vek::platform::PollReadable(&m_socket, 1, milliseconds, &ready);
  if (polled > 0) {
    unsigned int count = 0;
    // A closed connection also polls as readable but has no bytes pending, which is why that case
    // ends in an error.
    if (vek::platform::PendingBytes(m_socket, &count) != 0 || count != 0) return 0;
    return ReturnHR(m_requestNumber, &m_trace, kWhere, "ioctl", E_FAIL, false);
  }
  if (polled == 0) return ReturnHR(m_requestNumber, &m_trace, kWhere, "select", kServiceRequestTimeout, false);
  return ReturnHR(m_requestNumber, &m_trace, kWhere, "select 2", E_FAIL, false);
}

// Returns 0 for a live connection, so the result must not be used as a boolean. Init discards
// unread bytes and chunk progress, so call this only between responses.
int VEKHttpSock::IsSocketAlive() {
  static const char* const kWhere = "VEKHttpSock::IsSocketAlive";
  Init();
  if (m_socket < 0) return ReturnHR(m_requestNumber, &m_trace, kWhere, "INVALID_ARGS", -1, false);
  bool ready = false;
  const int polled = vek::platform::PollReadable(&m_socket, 1, 0, &ready);
  // Nothing to read is the normal state of an idle open connection.
  if (polled == 0) return 0;
  if (polled < 0) {
    CloseConnection();
    return ReturnHR(m_requestNumber, &m_trace, kWhere, "select", E_FAIL, false);
  }
  char byte = 0;
  // Peeking leaves the byte in place for the next real read, and the no-wait flag keeps the check
  // from blocking. A result of 0 means the peer has closed.
  const int got = vek::platform::ReceiveSome(m_socket, &byte, 1, VEKSocketReadPeek | vek::platform::kReceiveNoWait);
  if (got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR))) return 0;
  CloseConnection();
  return ReturnHR(m_requestNumber, &m_trace, kWhere, "ioctl|recv", E_FAIL, false);
}

// The first two arguments are ignored. The caller gets the poll's own result, while the ready flag
// is dropped.
int QXpoll(void*, unsigned int, uint64_t socket, int milliseconds) {
  const int descriptor = static_cast<int>(socket);
  bool ready = false;
  return vek::platform::PollReadable(&descriptor, 1, milliseconds, &ready);
}
