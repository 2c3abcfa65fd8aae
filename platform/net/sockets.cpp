// BSD-socket implementation of the stream-socket layer.
#include "platform/net/sockets.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/wait/cancellation.h"

namespace vek::platform {

namespace {

constexpr int kMaxPolled = 64;  // a select set of the Windows size

// Translates the interface's read flags into those of recv. Bits it does not know are dropped, not
// passed on, so a new flag has no effect until it gets a line here.
int SystemReadFlags(int flags) {
  int system = 0;
  if ((flags & VEKSocketReadPeek) != 0) system |= MSG_PEEK;
  if ((flags & VEKSocketReadWaitAll) != 0) system |= MSG_WAITALL;
  if ((flags & kReceiveNoWait) != 0) system |= MSG_DONTWAIT;
  return system;
}

// True once the peer has shut its sending side or the connection failed: what is visible now is
// all that will ever be.
bool StreamEnded(int socket) {
  // The zero timeout makes this a probe that never waits. POLLRDHUP has to be requested to be
  // reported, while hang-up, error and invalid descriptor come back unasked. A probe cut short by
  // a signal answers false, so ReceiveSome looks again; any other poll failure answers true, which
  // ends its loop.
  pollfd entry{socket, POLLIN | POLLRDHUP, 0};
  if (::poll(&entry, 1, 0) < 0) return errno != EINTR;
  return (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

// An unknown family becomes AF_UNSPEC, so a lookup made with it asks for either kind of address
// and does not fail over the family.
int SocketFamilyToSystem(int family) {
  switch (family) {
    case VEKSocketFamilyIPv4: return AF_INET;
    case VEKSocketFamilyIPv6: return AF_INET6;
    default: return AF_UNSPEC;
  }
}

int SocketFamilyFromSystem(int systemFamily) {
  switch (systemFamily) {
    case AF_INET: return VEKSocketFamilyIPv4;
    case AF_INET6: return VEKSocketFamilyIPv6;
    case AF_UNSPEC: return VEKSocketFamilyAny;
    // -1 differs from the "any" value, so a caller can tell an unsupported family from an
    // unspecified one.
    default: return -1;
  }
}

int ResolveStreamAddresses(const char* host, const char* service, int family, bool passive,
                           std::vector<VEKSocketAddress>* entries) {
  // Cleared before the lookup, so after a failure the caller finds an empty list and not the
  // entries of an earlier call.
  entries->clear();
  addrinfo hints{};
  hints.ai_family = SocketFamilyToSystem(family);
  // Without a socket type getaddrinfo would return each address several times, once for each type.
  hints.ai_socktype = SOCK_STREAM;
  // With AI_PASSIVE and a null host the lookup yields the wildcard address, which a listener binds
  // to; without the flag a null host yields the loopback address.
  hints.ai_flags = passive ? AI_PASSIVE : 0;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host, service, &hints, &found);
  // The sign is forced negative whatever sign the platform gives its EAI codes, because
  // SocketErrorMessage uses it to tell a lookup code from an errno value. Nothing was allocated on
  // this path, so there is no list to free.
  if (rc != 0) return rc < 0 ? rc : -rc;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    VEKSocketAddress entry;
    // This check guards the memcpy below: an address longer than the entry's storage is skipped,
    // never truncated.
    if (a->ai_addrlen > sizeof entry.address) continue;
    entry.family = SocketFamilyFromSystem(a->ai_family);
    // Drops families the interface cannot name (-1) as well as the unspecified one, so a
    // successful lookup can still leave the list empty.
    if (entry.family <= 0) continue;
    entry.length = static_cast<unsigned int>(a->ai_addrlen);
    std::memcpy(entry.address, a->ai_addr, a->ai_addrlen);
    entries->push_back(entry);
  }
  ::freeaddrinfo(found);
  return 0;
}

uint16_t AddressPort(const VEKSocketAddress& entry) {
  if (entry.family == VEKSocketFamilyIPv4) return reinterpret_cast<const sockaddr_in*>(entry.address)->sin_port;
  if (entry.family == VEKSocketFamilyIPv6) return reinterpret_cast<const sockaddr_in6*>(entry.address)->sin6_port;
  return 0;
}

// An entry of any other family is left unchanged without a report, matching the 0 that AddressPort
// gives for it.
void SetAddressPort(VEKSocketAddress* entry, uint16_t networkPort) {
  if (entry->family == VEKSocketFamilyIPv4) reinterpret_cast<sockaddr_in*>(entry->address)->sin_port = networkPort;
  if (entry->family == VEKSocketFamilyIPv6) reinterpret_cast<sockaddr_in6*>(entry->address)->sin6_port = networkPort;
}

VEKSocketAddress IPv4Address(uint32_t networkAddress, uint16_t networkPort) {
  VEKSocketAddress entry;
  entry.family = VEKSocketFamilyIPv4;
  entry.length = sizeof(sockaddr_in);
  auto* in = reinterpret_cast<sockaddr_in*>(entry.address);
  in->sin_family = AF_INET;
  in->sin_port = networkPort;
  in->sin_addr.s_addr = networkAddress;
  return entry;
}

int OpenStreamSocket(int family) {
  // SOCK_CLOEXEC sets the flag as the descriptor is created, so a fork and exec in another thread
  // has no moment in which to inherit it. The other creating calls here do the same.
  return ::socket(SocketFamilyToSystem(family), SOCK_STREAM | SOCK_CLOEXEC, 0);
}

bool SetReuseAddress(int socket, bool on) {
  const int value = on ? 1 : 0;
  return ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &value, sizeof value) == 0;
}

bool SetIPv6Only(int socket) {
  const int value = 1;
  return ::setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &value, sizeof value) == 0;
}

bool SetNoDelay(int socket) {
  const int value = 1;
  // Turns off Nagle's algorithm, so small writes go out at once without waiting for earlier data
  // to be acknowledged.
  return ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == 0;
}

bool BindSocket(int socket, const VEKSocketAddress& entry) {
  return ::bind(socket, reinterpret_cast<const sockaddr*>(entry.address), entry.length) == 0;
}

bool ListenSocket(int socket, int backlog) { return ::listen(socket, backlog) == 0; }

int ReadBoundPort(int socket, uint16_t* networkPort) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return 1;
  char host[NI_MAXHOST];
  char service[32];
  // The texts are discarded; the call only has to succeed, and its failure gives the separate
  // result 2. The numeric flags keep it from asking a name server.
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&bound), length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return 2;
  if (bound.ss_family == AF_INET)
    *networkPort = reinterpret_cast<const sockaddr_in*>(&bound)->sin_port;
  else if (bound.ss_family == AF_INET6)
    *networkPort = reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port;
  else
    return 2;
  return 0;
}

int AcceptSocket(int socket) {
  sockaddr_storage peer{};  // 128 bytes, as the accepting side offers
  socklen_t length = sizeof peer;
  CancellationWindow window;
  // An accepted socket does not inherit close-on-exec from its listener, hence accept4 with the
  // flag.
  return ::accept4(socket, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
}

bool ConnectSocket(int socket, const VEKSocketAddress& entry) {
  CancellationWindow window;
  return ::connect(socket, reinterpret_cast<const sockaddr*>(entry.address), entry.length) == 0;
}

int PollWritable(int socket, int timeoutMs) {
  pollfd wanted{socket, POLLOUT, 0};
  CancellationWindow window;
  const int ready = ::poll(&wanted, 1, timeoutMs);
  return ready < 0 ? -1 : (ready > 0 ? 1 : 0);
}

int ConnectSocketWithin(int socket, const VEKSocketAddress& entry, int timeoutMs) {
  // Without a bound this is the plain connect, which follows the socket's own blocking mode.
  if (timeoutMs <= 0) return ConnectSocket(socket, entry) ? 0 : errno;
  const int mode = ::fcntl(socket, F_GETFL);
  if (mode < 0) return errno;
  // The connect must not block, or the bound could not be kept; a socket already in non-blocking
  // mode is left as it is, here and at the end.
  if ((mode & O_NONBLOCK) == 0 && ::fcntl(socket, F_SETFL, mode | O_NONBLOCK) != 0) return errno;
  int error = 0;
  CancellationWindow window;
  if (::connect(socket, reinterpret_cast<const sockaddr*>(entry.address), entry.length) != 0) {
    error = errno;
    // Only EINPROGRESS means the connect goes on in the background; any other error is final and
    // falls through to the restore below.
    if (error == EINPROGRESS) {
      // The deadline is fixed once on the steady clock, so neither repeated signals nor a change
      // of the system time stretches the wait.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
      for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // PollWritable opens its own cancellation window inside the one already open here. The
        // remainder is cut to whole milliseconds, so less than 1 ms left counts as none and ends
        // as ETIMEDOUT.
        const int ready = left.count() > 0 ? PollWritable(socket, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
          error = errno;
        } else if (ready == 0) {
          error = ETIMEDOUT;
        } else {
          // Writable only means the attempt has ended, well or badly. SO_ERROR holds the outcome
          // and overwrites EINPROGRESS, with 0 for a connection made.
          socklen_t length = sizeof error;
          if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        }
        break;
      }
    }
  }
  if ((mode & O_NONBLOCK) == 0) ::fcntl(socket, F_SETFL, mode);
  // Set again after the mode is restored, because that fcntl may have changed errno; callers may
  // use either errno or the result.
  errno = error;
  return error;
}

namespace {
bool SetTimeval(int socket, int option, unsigned int timeoutMs) {
  timeval value{};
  // Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 µs. Zero gives
  // an all-zero timeval, which the system takes as no time-out.
  value.tv_sec = static_cast<time_t>(timeoutMs / 1000);
  value.tv_usec = static_cast<suseconds_t>((timeoutMs % 1000) * 1000);
  return ::setsockopt(socket, SOL_SOCKET, option, &value, sizeof value) == 0;
}
}  // namespace

bool SetReceiveTimeout(int socket, unsigned int timeoutMs) { return SetTimeval(socket, SO_RCVTIMEO, timeoutMs); }
bool SetSendTimeout(int socket, unsigned int timeoutMs) { return SetTimeval(socket, SO_SNDTIMEO, timeoutMs); }

int ReceiveSome(int socket, void* buffer, int length, int flags) {
  // A negative length would turn into a huge size_t in the cast below, so it is refused first.
  if (length < 0) {
    errno = EINVAL;
    return -1;
  }
  const int systemFlags = SystemReadFlags(flags);
  CancellationWindow window;
  for (;;) {
    // Retrying into the start of the buffer is right because only look-aheads are retried:
    // MSG_PEEK consumes nothing, so the next recv returns the same bytes again plus whatever has
    // arrived since. A receive that consumes is returned as it came, even when short.
    const ssize_t got = ::recv(socket, buffer, static_cast<size_t>(length), systemFlags);
    // A signal can cut a waiting look-ahead short while more is still to come; only the end of
    // the peer's stream may, or the caller would take a partial header for a closed connection.
    if (got > 0 && got < length && (systemFlags & (MSG_PEEK | MSG_WAITALL)) == (MSG_PEEK | MSG_WAITALL) &&
        !StreamEnded(socket))
      continue;
    return static_cast<int>(got);
  }
}

int SendSome(int socket, const void* buffer, int length, int flags) {
  if (length < 0) {
    errno = EINVAL;
    return -1;
  }
  // MSG_NOSIGNAL makes a send to a closed connection fail with EPIPE where it would otherwise
  // raise SIGPIPE and by default end the process.
  const int systemFlags = MSG_NOSIGNAL | ((flags & VEKSocketWriteMore) != 0 ? MSG_MORE : 0);
  CancellationWindow window;
  return static_cast<int>(::send(socket, buffer, static_cast<size_t>(length), systemFlags));
}

namespace {

// A message over the pieces, in vector; false with EINVAL for a count out of range.
bool ToMessage(const SocketPiece* pieces, int count, iovec* vector, msghdr* message) {
  // The upper limit protects the callers' arrays, which hold exactly kMaxSocketPieces entries.
  if (count < 1 || count > kMaxSocketPieces || pieces == nullptr) {
    errno = EINVAL;
    return false;
  }
  // The vector refers to the callers' memory without copying, so it and the pieces must outlive
  // the system call.
  for (int i = 0; i < count; ++i) vector[i] = iovec{pieces[i].data, pieces[i].length};
  *message = msghdr{};
  message->msg_iov = vector;
  message->msg_iovlen = static_cast<size_t>(count);
  return true;
}

}  // namespace

namespace {

// Pieces of at most this many bytes in all go through one contiguous copy and send or recv: a
// sendmsg or recvmsg over several pieces costs more per call than copying a small message.
constexpr size_t kCopiedPieces = 2048;

// The total length of the pieces when it is at most kCopiedPieces, else 0.
size_t CopiedLength(const SocketPiece* pieces, int count) {
  // Pieces of 16 and 500 bytes give 516 and are copied; 16 and 4096 pass the limit and give 0.
  // Pieces that are all empty also total 0, so callers read 0 as "use the vector call".
  size_t total = 0;
  for (int i = 0; i < count; ++i) {
    total += pieces[i].length;
    if (total > kCopiedPieces) return 0;
  }
  return total;
}

}  // namespace

int SendPieces(int socket, const SocketPiece* pieces, int count, int flags) {
  iovec vector[kMaxSocketPieces];
  msghdr message;
  if (!ToMessage(pieces, count, vector, &message)) return -1;
  const int systemFlags = MSG_NOSIGNAL | ((flags & VEKSocketWriteMore) != 0 ? MSG_MORE : 0);
  // A single piece is already contiguous, so copying it would gain nothing; it goes through
  // sendmsg whatever its size.
  const size_t copied = count > 1 ? CopiedLength(pieces, count) : 0;
  CancellationWindow window;
  if (copied == 0) return static_cast<int>(::sendmsg(socket, &message, systemFlags));
  char bytes[kCopiedPieces];
  size_t at = 0;
  for (int i = 0; i < count; ++i) {
    // An empty piece may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (pieces[i].length > 0) std::memcpy(bytes + at, pieces[i].data, pieces[i].length);
    at += pieces[i].length;
  }
  return static_cast<int>(::send(socket, bytes, copied, systemFlags));
}

int ReceivePieces(int socket, const SocketPiece* pieces, int count, int flags) {
  iovec vector[kMaxSocketPieces];
  msghdr message;
  if (!ToMessage(pieces, count, vector, &message)) return -1;
  const size_t copied = count > 1 ? CopiedLength(pieces, count) : 0;
  CancellationWindow window;
  if (copied == 0) return static_cast<int>(::recvmsg(socket, &message, SystemReadFlags(flags)));
  char bytes[kCopiedPieces];
  // The receive asks for exactly the total of the pieces, so the bytes that arrive always fit in
  // them.
  const ssize_t got = ::recv(socket, bytes, copied, SystemReadFlags(flags));
  // Only what arrived is written, piece after piece, as recvmsg would have written it.
  size_t left = got > 0 ? static_cast<size_t>(got) : 0;
  const char* from = bytes;
  for (int i = 0; i < count && left > 0; ++i) {
    // With pieces of 4 and 100 bytes and 10 received, the first takes 4 and the second 6; the rest
    // of the second keeps its old content.
    const size_t take = pieces[i].length < left ? pieces[i].length : left;
    if (take > 0) std::memcpy(pieces[i].data, from, take);
    from += take;
    left -= take;
  }
  return static_cast<int>(got);
}

int PendingBytes(int socket, unsigned int* count) {
  int waiting = 0;
  if (::ioctl(socket, FIONREAD, &waiting) != 0) return -1;
  *count = waiting < 0 ? 0u : static_cast<unsigned int>(waiting);
  return 0;
}

int PollDescriptors(const int* descriptors, int count, int timeoutMs, PollState* state) {
  // The limit is the size of the array on the stack below; an empty set is refused too, not
  // treated as a sleep.
  if (count <= 0 || count > kMaxPolled) {
    errno = EINVAL;
    return -1;
  }
  pollfd entries[kMaxPolled];
  for (int i = 0; i < count; ++i) {
    // States are reset before the wait, so after a time-out or a failed poll all of them read
    // idle.
    entries[i] = pollfd{descriptors[i], POLLIN, 0};
    state[i] = kPollIdle;
  }
  int rc;
  {
    CancellationWindow window;
    rc = ::poll(entries, static_cast<nfds_t>(count), timeoutMs < 0 ? -1 : timeoutMs);
  }
  // The count poll returns includes refused descriptors, so a positive result does not by itself
  // mean that something is readable.
  if (rc <= 0) return rc;
  for (int i = 0; i < count; ++i) {
    if ((entries[i].revents & POLLNVAL) != 0) state[i] = kPollInvalid;
    else if (entries[i].revents != 0) state[i] = kPollReadable;
  }
  return rc;
}

int PollReadable(const int* sockets, int count, int timeoutMs, bool* ready) {
  PollState state[kMaxPolled];
  const int rc = PollDescriptors(sockets, count, timeoutMs, state);
  // On a time-out or failure ready is not written, so callers must initialise it or look at the
  // result first.
  if (rc <= 0) return rc;
  int readable = 0;
  for (int i = 0; i < count; ++i) {
    // A descriptor poll refuses is select's failure, not a ready socket.
    if (state[i] == kPollInvalid) {
      errno = EBADF;
      return -1;
    }
    // Hang-ups and errors count as ready, since a read then returns at once with the end of the
    // stream or the error.
    ready[i] = state[i] == kPollReadable;
    if (ready[i]) ++readable;
  }
  return readable;
}

bool OpenSocketPair(int pair[2]) { return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0; }

bool SetNonBlocking(int socket, bool on) {
  const int flags = ::fcntl(socket, F_GETFL);
  if (flags < 0) return false;
  // The other status flags are read first and written back, because F_SETFL replaces the whole
  // set.
  return ::fcntl(socket, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

namespace {

bool IsLoopbackAddress(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr) >> 24) == 127;
  if (address.ss_family != AF_INET6) return false;
  const in6_addr& in6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
  if (IN6_IS_ADDR_LOOPBACK(&in6)) return true;
  // A dual-stack socket sees an IPv4 peer as ::ffff:a.b.c.d; bytes 12 to 15 hold the IPv4 address,
  // so byte 12 is its first number.
  return IN6_IS_ADDR_V4MAPPED(&in6) && in6.s6_addr[12] == 127;
}

}  // namespace

bool PeerIsLoopback(int socket) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  // A socket that is not connected fails getpeername and so answers false, the same as a remote
  // peer.
  return ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && IsLoopbackAddress(peer);
}

bool LocalIsLoopback(int socket) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  return ::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) == 0 && IsLoopbackAddress(local);
}

void FinishStream(int socket, int timeoutMs) {
  // A failed shutdown, as on an unconnected socket, ends the call at once: with no end of stream
  // sent there is nothing to wait for.
  if (socket < 0 || ::shutdown(socket, SHUT_WR) != 0) return;
  // One deadline covers the whole drain, so a peer that keeps sending cannot hold the caller
  // beyond timeoutMs by renewing the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return;
    bool ready = false;
    const int polled = PollReadable(&socket, 1, static_cast<int>(left), &ready);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return;
    char scratch[4096];
    // Read without waiting, so that a readiness that has vanished again gives EAGAIN and returns
    // to the bounded poll; a blocking receive could outlast the deadline.
    const int got = ReceiveSome(socket, scratch, sizeof scratch, kReceiveNoWait);
    // Zero is the peer's end of stream, the result waited for. Other failures, such as a reset,
    // also end the wait, as nothing more will come.
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return;
  }
}

void CloseSocketHandle(int socket) {
  if (socket >= 0) ::close(socket);
}

bool SetCloseOnExec(int socket) {
  const int flags = ::fcntl(socket, F_GETFD);
  return flags >= 0 && ::fcntl(socket, F_SETFD, flags | FD_CLOEXEC) == 0;
}

// F_DUPFD_CLOEXEC duplicates and sets the flag in one step; a plain dup would clear close-on-exec
// on the copy.
int DuplicateSocket(int socket) { return socket < 0 ? -1 : ::fcntl(socket, F_DUPFD_CLOEXEC, 0); }

bool LocalHostName(char* buffer, size_t size) {
  if (size == 0) return false;
  if (::gethostname(buffer, size) != 0) {
    buffer[0] = '\0';
    return false;
  }
  // A name cut to the buffer's size may arrive without a terminator, so the last byte is always
  // set.
  buffer[size - 1] = '\0';
  return true;
}

bool ServicePort(const char* service, const char* protocol, uint16_t* networkPort) {
  servent entry{};
  servent* found = nullptr;
  char scratch[1024];
  // An unknown service can return 0 with a null result, so both are checked. The entry's strings
  // live in scratch; only the port, already in network order, leaves the function.
  if (::getservbyname_r(service, protocol, &entry, scratch, sizeof scratch, &found) != 0 || found == nullptr)
    return false;
  *networkPort = static_cast<uint16_t>(found->s_port);
  return true;
}

const char* SocketErrorMessage(int code, char* buffer, size_t size) {
  if (size == 0) return buffer;
  // This strerror_r returns a pointer and may answer with a constant string, leaving buffer
  // unused; gai_strerror never uses it. Text found elsewhere is therefore copied below, cut to
  // size and terminated, since strncpy adds no terminator when it truncates.
  const char* text = code < 0 ? ::gai_strerror(code) : ::strerror_r(code, buffer, size);
  if (text != buffer) {
    std::strncpy(buffer, text, size - 1);
    buffer[size - 1] = '\0';
  }
  return buffer;
}

}  // namespace vek::platform
