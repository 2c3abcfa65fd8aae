// One TCP connection: connecting, closing, the transfer rule, frames, waiting and settings.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <typeinfo>
#include <vector>

#include <veksys/sockets.h>

#include "net/socket_records.h"
#include "platform/net/sockets.h"

using vek::net::ConnectionRecord;
using vek::net::kMaxChunk;
using vek::net::ToNetwork;
using vek::net::TraceError;
using vek::net::TraceInfo;
namespace platform = vek::platform;

namespace {

struct LocalHost {
  std::once_flag once;
  bool known = false;
  char name[vek::net::kHostNameSize] = {};
};

// Read once per process; the name names this machine for the life of the process.
const char* LocalHostName() {
  static LocalHost host;
  std::call_once(host.once, [] { host.known = platform::LocalHostName(host.name, sizeof host.name); });
  return host.known ? host.name : nullptr;
}

void CopyHostName(char* target, const char* source) {
  std::snprintf(target, vek::net::kHostNameSize, "%s", source);
}

// Closes a socket being connected unless it is kept, also when the thread is ended inside connect.
class PendingSocket {
 public:
  explicit PendingSocket(int socket) : m_socket(socket) {}
  ~PendingSocket() { platform::CloseSocketHandle(m_socket); }
  PendingSocket(const PendingSocket&) = delete;
  PendingSocket& operator=(const PendingSocket&) = delete;
  int Keep() {
    const int socket = m_socket;
    m_socket = -1;
    return socket;
  }

 private:
  int m_socket;
};

// A subclass may move bytes through its own QXread and QXwrite and then sees one call per piece
// and chunk; only the plain class gathers the pieces of a transfer into shared system calls.
bool Gathers(const VEKSockets& socket) { return typeid(socket) == typeid(VEKSockets); }

constexpr char kWaitLine[] = "VEKSockets::Wait (Timeout=<%d>)";

// The zero-time wait that ends a frame the plain class sent, with no protocol to ask: only its
// failure changes the frame's result, and a zero-time poll of one descriptor fails only when the
// descriptor is not open, while the header has just gone out through it. So the answer is that
// of the handle the record holds, without a poll; the line is Wait's own.
int WaitAfterOwnSend(const ConnectionRecord* record) {
  TraceInfo(kWaitLine, 0);
  return record->handle < 0 ? VEKSockNotConnected : VEKSockTimeOut;
}

// Gathering pays for small transfers, where the calls saved are a large part of the cost; larger
// ones keep their piece-by-piece calls, which split the stream at the same places as before.
bool Fits(const platform::SocketPiece* pieces, int count) {
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += pieces[i].length;
  return total <= kMaxChunk;
}

// The transfer rule over pieces that follow one another on the stream (none empty, at most
// kMaxSocketPieces): every call moves at most kMaxChunk bytes, taken from as many pieces as fit.
// started(i) runs when piece i is about to be moved, once its predecessors are all moved, where a
// piece-by-piece transfer would trace it. move(pieces, n, ending) makes one call, ending being the
// index of the piece its last byte lies in; it answers as send or recv, with errno set. A call
// answering less than 0 gives failed, unless interrupted; one answering 0 is repeated for a send
// (zeroRepeats) and ends a receive short; one answering more than it was given is short.
template <class Started, class Move>
int MoveGathered(const platform::SocketPiece* pieces, int count, bool zeroRepeats, int failed, int shortened,
                 int* reached, Started started, Move move) {
  int& piece = *reached;
  piece = 0;
  size_t offset = 0;
  started(0);
  while (piece < count) {
    platform::SocketPiece call[platform::kMaxSocketPieces];
    int n = 0;
    size_t total = 0;
    int ending = piece;
    for (int p = piece; p < count && total < kMaxChunk; ++p) {
      const size_t from = p == piece ? offset : 0;
      const size_t take = std::min(pieces[p].length - from, size_t{kMaxChunk} - total);
      call[n++] = platform::SocketPiece{static_cast<char*>(pieces[p].data) + from, take};
      total += take;
      ending = p;
    }
    const int moved = move(call, n, ending);
    if (moved < 0 || (moved == 0 && !zeroRepeats)) {
      if (errno == EINTR) continue;
      return moved < 0 ? failed : shortened;
    }
    if (static_cast<size_t>(moved) > total) return shortened;
    size_t left = static_cast<size_t>(moved);
    while (left > 0) {
      const size_t rest = pieces[piece].length - offset;
      if (left < rest) {
        offset += left;
        break;
      }
      left -= rest;
      offset = 0;
      if (++piece < count) started(piece);
    }
  }
  return VEKSockOK;
}

// Pieces sent one after the other, as BasicSend would send each; reached is the piece the
// transfer stopped in (count when all went).
int SendGathered(int handle, const platform::SocketPiece* pieces, int count, int* reached) {
  return MoveGathered(
      pieces, count, true, VEKSockSendFailed, VEKSockSendShort, reached,
      [&](int i) {
        TraceInfo("VEKSockets::BasicSend (Buff=<%p>, Len=<%d>)", pieces[i].data, static_cast<unsigned int>(pieces[i].length));
      },
      [&](const platform::SocketPiece* call, int n, int ending) {
        return platform::SendPieces(handle, call, n, ending < count - 1 ? VEKSocketWriteMore : 0);
      });
}

// Pieces received one after the other, as BasicReceive would receive each.
int ReceiveGathered(int handle, const platform::SocketPiece* pieces, int count) {
  int reached = 0;
  return MoveGathered(
      pieces, count, false, VEKSockReceiveFailed, VEKSockReceiveShort, &reached,
      [&](int i) {
        TraceInfo("VEKSockets::BasicReceive (Buff=<%p>, Len=<%d>, Flag=<%x>)", pieces[i].data,
                  static_cast<unsigned int>(pieces[i].length), 0);
      },
      [&](const platform::SocketPiece* call, int n, int) {
        errno = 0;
        return platform::ReceivePieces(handle, call, n, VEKSocketReadWaitAll);
      });
}

bool Connectable(const ConnectionRecord* record) {
  return record->handle == -1 && record->kind != vek::net::kAccepted && record->state != VEKSockStateConnected;
}

}  // namespace

VEKSockets::VEKSockets(int handle, VEKSocketConnector* connector) : m_record(nullptr) {
  vek::net::CreateSocketTrace();
  TraceInfo("VEKSockets::VEKSockets");
  m_record = new (std::nothrow) ConnectionRecord;
  if (m_record == nullptr) return;
  m_record->handle = handle;
  if (handle != -1) platform::SetCloseOnExec(handle);
  if (connector != nullptr) {
    m_record->kind = vek::net::kAccepted;
    m_record->connector = connector;
    m_record->port = ToNetwork(static_cast<uint16_t>(connector->GetPort()));
    m_record->state = VEKSockStateConnected;
  }
}

VEKSockets::VEKSockets(const VEKSockets& other) : m_record(nullptr) {
  TraceInfo("VEKSockets::VEKSockets");
  if (other.m_record == nullptr) return;
  m_record = new (std::nothrow) ConnectionRecord(*other.m_record);
  if (m_record == nullptr) return;
  m_record->handle = platform::DuplicateSocket(other.m_record->handle);
  if (other.m_record->handle != -1 && m_record->handle == -1) {
    m_record->state = VEKSockStateNotConnected;
    m_record->kind = vek::net::kClient;
  }
  m_record->protocolReferences = 0;
  if (m_record->protocol != nullptr) {
    m_record->protocol->AddRef(1);
    m_record->protocolReferences = 1;
  }
}

VEKSockets& VEKSockets::operator=(const VEKSockets& other) {
  if (&other == this) return *this;
  VEKSockets copy(other);
  if (m_record != nullptr) {
    platform::CloseSocketHandle(m_record->handle);
    ReleaseProtocol();
    delete m_record;
  }
  m_record = copy.m_record;
  copy.m_record = nullptr;
  return *this;
}

VEKSockets::~VEKSockets() {
  TraceInfo("VEKSockets::~VEKSockets");
  if (m_record == nullptr) return;
  Close();
  ReleaseProtocol();
  delete m_record;
}

void VEKSockets::ReleaseProtocol() {
  VEKISysSockProtocols* protocol = m_record->protocol;
  const int references = m_record->protocolReferences;
  m_record->protocol = nullptr;
  m_record->protocolReferences = 0;
  for (int i = 0; i < references; ++i) protocol->Release(1);
}

int VEKSockets::Connect(unsigned short port, const char* host) {
  TraceInfo("VEKSockets::Connect (Host=<%s>, Port=<%d>)", host != nullptr ? host : "NULL", port);
  VEKSocketStartup();
  if (m_record == nullptr) return VEKSockNoRecord;
  if (!Connectable(m_record)) return VEKSockAlreadyConnected;
  const char* local = LocalHostName();
  if (local == nullptr) return VEKSockLookupFailed;
  // An empty host names this machine, as the local host name does (glibc's lookup refuses "").
  const char* target = host != nullptr && (host[0] == '\0' || std::strcmp(host, local) == 0) ? nullptr : host;

  char service[8];
  std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
  std::vector<VEKSocketAddress> entries;
  const int lookup = platform::ResolveStreamAddresses(target, service, m_record->family, false, &entries);
  if (lookup != 0) {
    TraceError(__FILE__, __LINE__, "VEKSockets::Connect (getaddrinfo failed <%ws>)", SocketErrorText(lookup));
    return VEKSockLookupFailed;
  }
  if (entries.empty()) return VEKSockConnectFailed;
  int handle = -1;
  for (const VEKSocketAddress& entry : entries) {
    const int opened = platform::OpenStreamSocket(entry.family);
    if (opened < 0) continue;
    PendingSocket socket(opened);
    if (platform::ConnectSocket(opened, entry)) {
      TraceInfo("VEKSockets::Connect (connect ok)");
      handle = socket.Keep();
      break;
    }
    TraceError(__FILE__, __LINE__, "VEKSockets::Connect (connect fail)");
  }
  if (handle == -1) return VEKSockConnectFailed;
  m_record->handle = handle;
  m_record->port = ToNetwork(port);
  CopyHostName(m_record->hostName, target != nullptr ? target : local);
  m_record->state = VEKSockStateConnected;
  TraceInfo("VEKSockets::Connect (OK)");
  return VEKSockOK;
}

int VEKSockets::ConnectTo(unsigned int address, unsigned short port) {
  TraceInfo("VEKSockets::ConnectTo (Addr=<%x>, Port=<%d>)", address, port);
  VEKSocketStartup();
  if (m_record == nullptr) return VEKSockNoRecord;
  if (!Connectable(m_record)) return VEKSockAlreadyConnected;
  const int opened = platform::OpenStreamSocket(VEKSocketFamilyIPv4);
  if (opened < 0) return VEKSockNoSocket;
  PendingSocket socket(opened);
  if (!platform::ConnectSocket(opened, platform::IPv4Address(address, ToNetwork(port)))) {
    TraceError(__FILE__, __LINE__, "VEKSockets::ConnectTo (connect fail)");
    return VEKSockConnectFailed;
  }
  m_record->handle = socket.Keep();
  m_record->port = ToNetwork(port);
  m_record->state = VEKSockStateConnected;
  TraceInfo("VEKSockets::ConnectTo (OK)");
  return VEKSockOK;
}

int VEKSockets::ConnectService(const char* service, const char* host, const char* protocol) {
  TraceInfo("VEKSockets::ConnectService (Service=<%s>, Host=<%s>, Proto=<%s>)", service, host, protocol);
  if (service == nullptr) return VEKSockBadArgument;
  uint16_t networkPort = 0;
  if (!platform::ServicePort(service, protocol, &networkPort)) return VEKSockUnknownService;
  return Connect(ToNetwork(networkPort), host);
}

int VEKSockets::Close() {
  TraceInfo("VEKSockets::Close");
  if (m_record == nullptr) return VEKSockNothingToClose;
  if (m_record->protocol != nullptr) m_record->protocol->Close(this, 0);
  if (m_record->handle == -1) return VEKSockNothingToClose;
  platform::CloseSocketHandle(m_record->handle);
  m_record->handle = -1;
  m_record->state = VEKSockStateNotConnected;
  m_record->kind = vek::net::kClient;
  return VEKSockOK;
}

// The transfer rule: calls of at most 65,535 bytes; a send answering 0 is repeated.
int VEKSockets::WriteAll(const char* buffer, unsigned int length, int flags) {
  while (length > 0) {
    const int chunk = static_cast<int>(length < kMaxChunk ? length : kMaxChunk);
    const int sent = QXwrite(m_record->handle, buffer, chunk, flags);
    if (sent < 0) {
      // Linux interrupts a blocked send with a signal; nothing was sent then.
      if (errno == EINTR) continue;
      return VEKSockSendFailed;
    }
    if (sent > chunk) return VEKSockSendShort;
    buffer += sent;
    length -= static_cast<unsigned int>(sent);
  }
  return VEKSockOK;
}

// The transfer rule for receiving: errno cleared before each call; an answer of 0 or less ends
// the transfer unless errno says the call was interrupted.
int VEKSockets::ReadAll(char* buffer, unsigned int length, unsigned int* got) {
  unsigned int done = 0;
  int result = VEKSockOK;
  while (done < length) {
    const unsigned int missing = length - done;
    const int chunk = static_cast<int>(missing < kMaxChunk ? missing : kMaxChunk);
    errno = 0;
    // The call waits for its whole chunk: the transfer needs it anyway, and one call per chunk
    // instead of one per arriving segment keeps a bulk transfer as fast as a plain loop.
    const int read = QXread(m_record->handle, buffer + done, chunk, VEKSocketReadWaitAll);
    if (read <= 0) {
      if (errno == EINTR) continue;
      result = read < 0 ? VEKSockReceiveFailed : VEKSockReceiveShort;
      break;
    }
    // A transport answering more than it was given room for is a short, broken stream.
    if (read > chunk) {
      result = VEKSockReceiveShort;
      break;
    }
    done += static_cast<unsigned int>(read);
  }
  if (got != nullptr) *got = done;
  return result;
}

// Waits until length bytes are visible at the head of the stream, consuming nothing.
int VEKSockets::PeekAll(char* buffer, unsigned int length) {
  TraceInfo("VEKSockets::BasicReceive (Buff=<%p>, Len=<%d>, Flag=<%x>)", buffer, length, -1);
  if (m_record->state != VEKSockStateConnected) return VEKSockNotConnected;
  for (;;) {
    errno = 0;
    const int seen = QXread(m_record->handle, buffer, static_cast<int>(length), VEKSocketReadPeek | VEKSocketReadWaitAll);
    if (seen == static_cast<int>(length)) return VEKSockOK;
    if (seen < 0 && errno == EINTR) continue;
    // A wait-all look-ahead comes back short only at the end of the stream: looking again would spin.
    return seen < 0 ? VEKSockReceiveFailed : VEKSockReceiveShort;
  }
}

int VEKSockets::BasicSend(const void* buffer, unsigned int length) { return SendBuffer(buffer, length, 0); }

int VEKSockets::BasicSendPieces(const void* const* buffers, const unsigned int* lengths, int count) {
  // Refused as BasicSend refuses them, before any piece is looked at.
  if (m_record == nullptr) return VEKSockNoRecord;
  if (m_record->state != VEKSockStateConnected) return VEKSockNotConnected;
  if (count > 0 && (buffers == nullptr || lengths == nullptr)) return VEKSockSendShort;
  int last = count - 1;
  while (last >= 0 && lengths[last] == 0) --last;
  if (Gathers(*this)) {
    platform::SocketPiece pieces[platform::kMaxSocketPieces];
    int n = 0;
    bool gatherable = true;
    for (int i = 0; i <= last && gatherable; ++i) {
      if (lengths[i] == 0) continue;
      gatherable = buffers[i] != nullptr && n < platform::kMaxSocketPieces;
      if (gatherable) pieces[n++] = platform::SocketPiece{const_cast<void*>(buffers[i]), lengths[i]};
    }
    int reached = 0;
    if (gatherable && n > 1 && Fits(pieces, n)) return SendGathered(m_record->handle, pieces, n, &reached);
  }
  for (int i = 0; i <= last; ++i) {
    if (lengths[i] == 0) continue;
    const int rc = SendBuffer(buffers[i], lengths[i], i < last ? VEKSocketWriteMore : 0);
    if (rc != VEKSockOK) return rc;
  }
  return VEKSockOK;
}

int VEKSockets::SendBuffer(const void* buffer, unsigned int length, int flags) {
  TraceInfo("VEKSockets::BasicSend (Buff=<%p>, Len=<%d>)", buffer, length);
  if (m_record == nullptr) return VEKSockNoRecord;
  if (m_record->state != VEKSockStateConnected) return VEKSockNotConnected;
  if (length == 0) return VEKSockOK;
  if (buffer == nullptr) return VEKSockSendShort;
  return WriteAll(static_cast<const char*>(buffer), length, flags);
}

int VEKSockets::BasicReceive(void* buffer, unsigned int length, int flag) {
  TraceInfo("VEKSockets::BasicReceive (Buff=<%p>, Len=<%d>, Flag=<%x>)", buffer, length, flag);
  if (m_record == nullptr) return VEKSockNoRecord;
  if (m_record->state != VEKSockStateConnected) return VEKSockNotConnected;
  if (buffer == nullptr) return VEKSockReceiveShort;
  if (flag == -1) {
    errno = 0;
    const int seen = QXread(m_record->handle, static_cast<char*>(buffer), static_cast<int>(length), VEKSocketReadPeek);
    if (seen == static_cast<int>(length)) return VEKSockOK;
    return seen < 0 ? VEKSockReceiveFailed : VEKSockReceiveShort;
  }
  return ReadAll(static_cast<char*>(buffer), length, nullptr);
}

int VEKSockets::SmartReceive(void* buffer, unsigned int length, int timeoutMs, unsigned int* count, int flag) {
  TraceInfo("VEKSockets::SmartReceive (Buff=<%p>, Len=<%d>, Tm=<%x>, oLen=<%p>, Flag=<%x>)", buffer, length,
            timeoutMs, count, flag);
  if (m_record == nullptr) return VEKSockNoRecord;
  if (m_record->state != VEKSockStateConnected) return VEKSockNotConnected;
  if (length == 0) return VEKSockOK;
  unsigned int received = 0;
  for (int pass = 1;; ++pass) {
    unsigned int waiting = 0;
    if (QXPendingByte(m_record->handle, waiting) != 0) return VEKSockNothingPending;
    const unsigned int missing = length - received;
    const unsigned int chunk = waiting < missing ? waiting : missing;
    if (pass > 1 && timeoutMs != 0 && chunk == 0) return received == 0 ? VEKSockNothingPending : VEKSockPartial;
    if (chunk > 0) {
      TraceInfo("VEKSockets::BasicReceive (Buff=<%p>, Len=<%d>, Flag=<%x>)", buffer, chunk, 0);
      if (buffer == nullptr) return VEKSockReceiveShort;
      unsigned int got = 0;
      const int rc = ReadAll(static_cast<char*>(buffer) + received, chunk, &got);
      received += got;
      if (count != nullptr) *count = received;
      if (rc != VEKSockOK) return rc;
    } else if (count != nullptr) {
      *count = received;
    }
    if (received == length) return VEKSockOK;
    if (timeoutMs == 0) return VEKSockPartial;
    if (Wait(timeoutMs) == VEKSockTimeOut) return VEKSockPartial;
  }
}

int VEKSockets::Peek(char* buffer, int length, unsigned int offset, int wait) {
  TraceInfo("VEKSockets::Peek (Buff=<%p>, Len=<%d>, Decal=<%d>, Wait=<%d>)", buffer, length, offset, wait);
  if (length < 0) return VEKSockBadArgument;
  if (m_record == nullptr) return VEKSockNoRecord;
  if (static_cast<unsigned long long>(length) + offset > vek::net::kMaxPeekWindow) return VEKSockReceiveShort;
  if (buffer == nullptr) return VEKSockNotConnected;
  if (offset == 0) return length == 0 ? VEKSockOK : PeekAll(buffer, static_cast<unsigned int>(length));
  const unsigned int window = offset + static_cast<unsigned int>(length);
  // Owned, so a thread ended inside the look-ahead frees it too.
  const std::unique_ptr<char, decltype(&std::free)> scratch(static_cast<char*>(std::malloc(window)), std::free);
  if (scratch == nullptr) return VEKSockReceiveShort;
  const int rc = PeekAll(scratch.get(), window);
  if (rc == VEKSockOK) std::memcpy(buffer, scratch.get() + offset, static_cast<size_t>(length));
  return rc;
}

int VEKSockets::Send(const void* buffer, unsigned int length) {
  TraceInfo("VEKSockets::Send (Buff=<%p>, Len=<%d>)", buffer, length);
  if (m_record == nullptr) return VEKSockNoRecord;
  if (m_record->state != VEKSockStateConnected) return VEKSockNotConnected;
  uint32_t header = vek::net::ToNetwork32(length);
  const platform::SocketPiece pieces[] = {{&header, sizeof header}, {const_cast<void*>(buffer), length}};
  if (length > 0 && buffer != nullptr && Gathers(*this) && Fits(pieces, 2)) {
    // Header and payload in one call, so the peer wakes once per frame.
    int reached = 0;
    const int sent = SendGathered(m_record->handle, pieces, 2, &reached);
    if (sent != VEKSockOK && reached == 0) return sent;
    const int waited = m_record->protocol == nullptr ? WaitAfterOwnSend(m_record) : Wait(0);
    return sent == VEKSockOK && waited == VEKSockNotConnected ? VEKSockNotConnected : sent;
  }
  // The header goes out with its payload in one segment where the payload follows at once, so
  // the peer wakes once per frame.
  const int headerResult =
      SendBuffer(&header, sizeof header, length > 0 && buffer != nullptr ? VEKSocketWriteMore : 0);
  if (headerResult != VEKSockOK) return headerResult;
  const int payload = BasicSend(buffer, length);
  // The zero-time wait fails only on a handle that is no longer open; finding no input is no error.
  // A subclass's own QXwrite may not have used the handle, so its frames keep the poll.
  const int waited = Gathers(*this) && m_record->protocol == nullptr ? WaitAfterOwnSend(m_record) : Wait(0);
  return payload == VEKSockOK && waited == VEKSockNotConnected ? VEKSockNotConnected : payload;
}

int VEKSockets::Receive(void* buffer, unsigned int capacity, unsigned int* length) {
  TraceInfo("VEKSockets::Receive (Buff=<%p>, Len=<%d>, oLen=<%p>)", buffer, capacity, length);
  if (m_record == nullptr) return VEKSockNoRecord;
  if (m_record->state != VEKSockStateConnected) return VEKSockNotConnected;
  uint32_t header = 0;
  const int peeked = PeekAll(reinterpret_cast<char*>(&header), sizeof header);
  if (peeked != VEKSockOK) return peeked;
  const uint32_t announced = vek::net::ToNetwork32(header);
  if (length != nullptr) *length = announced;
  if (announced > capacity) return VEKSockFrameTooLong;
  const platform::SocketPiece pieces[] = {{&header, sizeof header}, {buffer, announced}};
  if (announced > 0 && buffer != nullptr && Gathers(*this) && Fits(pieces, 2))
    return ReceiveGathered(m_record->handle, pieces, 2);
  const int headerResult = BasicReceive(&header, sizeof header, 0);
  if (headerResult != VEKSockOK || announced == 0) return headerResult;
  return BasicReceive(buffer, announced, 0);
}

int VEKSockets::Wait(int timeoutMs) {
  TraceInfo(kWaitLine, timeoutMs);
  if (m_record == nullptr) return VEKSockNoRecord;
  VEKISysSockProtocols* protocol = m_record->protocol;
  if (protocol != nullptr) {
    if (protocol->CheckPolicy(VEKSysSPPolicyOwnWait) == 0) return WaitWithProtocol(timeoutMs, nullptr);
    if (protocol->CheckPolicy(VEKSysSPPolicyNoPlainWait) == 0) return VEKSockNoRecord;
  }
  // poll would skip a negative descriptor and report a time-out; select fails on it.
  if (m_record->handle < 0) return VEKSockNotConnected;
  bool ready = false;
  for (;;) {
    const int rc = platform::PollReadable(&m_record->handle, 1, timeoutMs < 0 ? -1 : timeoutMs, &ready);
    if (rc > 0) return VEKSockOK;
    if (rc == 0) return VEKSockTimeOut;
    if (errno != EINTR) return VEKSockNotConnected;
  }
}

int VEKSockets::SetOptions(VEKSocketOptions option) {
  TraceInfo("VEKSockets::SetOptions (Options=<%x>)", option);
  if (m_record == nullptr) return VEKSockNoRecord;
  switch (option) {
    case VEKSocketOptionNoDelay:
      return platform::SetNoDelay(m_record->handle) ? VEKSockOK : VEKSockNoRecord;
    case VEKSocketOptionIPv4: m_record->family = VEKSocketFamilyIPv4; break;
    case VEKSocketOptionIPv6: m_record->family = VEKSocketFamilyIPv6; break;
    case VEKSocketOptionAnyFamily: m_record->family = VEKSocketFamilyAny; break;
    default: break;
  }
  // The family options answer as an unknown option does.
  return VEKSockReceiveShort;
}

int VEKSockets::SetProtocol(VEKSocketProtocol protocol) {
  TraceInfo("VEKSockets::SetProtocol (SocketProtocol=<%x>)", protocol);
  if (m_record == nullptr) return VEKSockNoRecord;
  m_record->mode = vek::net::kStringified;
  return VEKSockOK;
}

int VEKSockets::SetTextCapacity(unsigned int capacity) {
  if (m_record == nullptr) return VEKSockNoRecord;
  if (capacity == 0) return VEKSockBadArgument;
  m_record->textCapacity = capacity;
  return VEKSockOK;
}

int VEKSockets::GetHandler() {
  TraceInfo("VEKSockets::GetHandler");
  return m_record != nullptr && m_record->state == VEKSockStateConnected ? m_record->handle : -1;
}

int VEKSockets::GetPort() {
  TraceInfo("VEKSockets::GetPort");
  return m_record != nullptr && m_record->state == VEKSockStateConnected ? ToNetwork(m_record->port) : 65535;
}

int VEKSockets::GetState() const { return m_record == nullptr ? VEKSockNoRecord : m_record->state; }

int VEKSockets::QXPendingByte(int handle, unsigned int& count) { return platform::PendingBytes(handle, &count); }

int VEKSockets::QXConnect(int handle, const VEKSocketAddress& entry) {
  return platform::ConnectSocket(handle, entry) ? 0 : -1;
}

int VEKSockets::QXread(int handle, char* buffer, int length, int flags) {
  return platform::ReceiveSome(handle, buffer, length, flags);
}

int VEKSockets::QXwrite(int handle, const char* buffer, int length, int flags) {
  return platform::SendSome(handle, buffer, length, flags);
}
