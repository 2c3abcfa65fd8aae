// The message body: given whole, handed out, and read from a socket one chunk at a time.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <veksys/httprequest.h>

#include "http/server/http_internal.h"

namespace {

// These two bound how much of a chunk size line is gathered: digits, the semicolon and extension
// together, 8 + 1 + 1024 = 1033. The reading loop tests only this sum, so a long run of hex digits
// is left for the parser to judge.
constexpr unsigned int kMaxSizeDigits = 8;
constexpr unsigned int kMaxExtension = 1024;

// Decides who handles the chunk framing: with this protocol the message reads size lines and line
// ends itself, with another one it goes through ExtOperation. The ids are compared as text, and a
// socket without an id counts as foreign.
bool UsesOwnProtocol(VEKSockets* socket) {
  const char* id = socket->GetExternalProtocolId();
  return id != nullptr && std::strcmp(id, VEKSysSHProtocol::GetTheProtocolId()) == 0;
}

}  // namespace

// Frees the buffer only when the owned bit is set, so a borrowed one is merely forgotten. The
// content length is left alone, because a length may be announced without a body.
void VEKSysHTTPRequest::FreeBody() {
  if ((m_flags & vek::http::kOwnedBodyBit) != 0) std::free(m_body);
  m_body = nullptr;
  m_flags &= ~vek::http::kOwnedBodyBit;
  m_bufferLength = 0;
  m_readOffset = 0;
}

// Mode 0 takes over a malloc buffer, which is why it is freed even when HEAD discards it; mode 2
// borrows the caller's buffer, which must then outlive its use here; other modes copy. Null data
// with a length only announces that length.
HRESULT VEKSysHTTPRequest::SetContent(void* data, unsigned long long length, int mode) {
  m_totalContent += length;
  if ((m_flags & vek::http::kHeadBit) != 0) {
    // An answer to HEAD announces the length and carries no body.
    if (mode == 0) std::free(data);
    FreeBody();
    m_contentLength = length;
    return S_OK;
  }
  char* body = static_cast<char*>(data);
  bool owned = mode != 2;
  if (data != nullptr && mode != 0 && mode != 2) {
    // The extra byte holds a closing zero that the buffer length does not count.
    body = static_cast<char*>(std::malloc(length + 1));
    if (body == nullptr) return E_FAIL;
    std::memcpy(body, data, length);
    body[length] = '\0';
  }
  if (data == nullptr) owned = false;
  // The content length follows the body when it described the body it replaces (a length
  // announced before any body arrived stays).
  const bool follows = m_contentLength == 0 || m_contentLength == m_bufferLength - m_readOffset;
  // The copy and the test above come first: data may point into the old body, and FreeBody clears
  // the lengths that the test compares. Passing the current buffer again must not free it.
  if (body != m_body) FreeBody();
  m_body = body;
  if (owned) m_flags |= vek::http::kOwnedBodyBit;
  m_bufferLength = data != nullptr ? length : 0;
  m_readOffset = 0;
  // A 10-byte body with length 10 replaced by 4 bytes gives 4. With 100 announced and no body yet,
  // 100 differs from 0 - 0, so a 10-byte piece leaves the length at 100.
  if (follows) m_contentLength = length;
  return S_OK;
}

// Having nothing to hand out is a success with null data and length 0. A handedOver of -1 means
// the caller now has to free the data; 0 means it does not.
HRESULT VEKSysHTTPRequest::TransmitContent(void** data, unsigned long long* length, int* handedOver, int flags) {
  if (data == nullptr || length == nullptr || handedOver == nullptr) return E_FAIL;
  *data = nullptr;
  *length = 0;
  *handedOver = 0;
  const unsigned long long available = m_body != nullptr && m_bufferLength > m_readOffset ? m_bufferLength - m_readOffset : 0;
  if (available == 0) return S_OK;
  // Flag 2 asks for data the caller may keep, so a borrowed body is refused. The test follows the
  // empty case, so a message without a body still succeeds.
  if ((flags & 2) != 0 && (m_flags & vek::http::kOwnedBodyBit) == 0) return E_FAIL;
  // A content length below the body size cuts the body into pieces: 10 bytes with length 4 come
  // out as copies of 4, 4 and 2, then nothing.
  const unsigned long long piece = m_contentLength < available ? m_contentLength : available;
  if (m_readOffset == 0 && m_contentLength >= m_bufferLength) {
    *data = m_body;
    *length = piece;
    // Without flag 1 the message lets go of the buffer. FreeBody would be wrong here, since it
    // would free the memory just given to the caller.
    if ((flags & 1) == 0) {
      *handedOver = (m_flags & vek::http::kOwnedBodyBit) != 0 ? -1 : 0;
      m_readOffset += piece;
      m_body = nullptr;
      m_flags &= ~vek::http::kOwnedBodyBit;
      m_bufferLength = 0;
      m_readOffset = 0;
      m_contentLength = 0;
    }
    return S_OK;
  }
  char* copy = vek::http::CopyText(std::string_view(m_body + m_readOffset, piece));
  if (copy == nullptr) return E_FAIL;
  *data = copy;
  *length = piece;
  *handedOver = -1;
  m_readOffset += piece;
  return S_OK;
}

HRESULT VEKSysHTTPRequest::GetContentLength(unsigned int* length) {
  if (length == nullptr) return E_FAIL;
  *length = static_cast<unsigned int>(m_contentLength);
  return S_OK;
}

HRESULT VEKSysHTTPRequest::SetChunkInfo(VEKSysSHChunkInfo info, unsigned short sequence) {
  // The range test goes by the numeric order of the enum, so None has to stay its lowest value and
  // Last its highest.
  if (info < VEKSysSHChunkNone || info > VEKSysSHChunkLast) return E_FAIL;
  m_chunkInfo = info;
  m_chunkSequence = sequence;
  return S_OK;
}

HRESULT VEKSysHTTPRequest::GetChunkInfo(VEKSysSHChunkInfo* info, unsigned short* sequence) {
  if (info == nullptr || sequence == nullptr) return E_FAIL;
  *info = m_chunkInfo;
  *sequence = m_chunkSequence;
  return S_OK;
}

HRESULT VEKSysHTTPRequest::GetNextChunkSize(unsigned long long* size) {
  if (size == nullptr) return E_FAIL;
  *size = m_nextChunkSize;
  return S_OK;
}

unsigned short VEKSysHTTPRequest::GetChunkOffset() { return m_chunkOffset; }

// Stays -1 after the last chunk too, because only None counts as not chunked.
int VEKSysHTTPRequest::IsChunked() { return m_chunkInfo != VEKSysSHChunkNone ? -1 : 0; }

// Keeps bytes that were already taken from the socket, for ReadBytes to deliver first. The old
// buffer is freed before the copy, so the bytes must not point into it.
void VEKSysHTTPRequest::KeepReadAhead(const char* bytes, unsigned long long length) {
  std::free(m_readAhead);
  m_readAhead = length > 0 ? vek::http::CopyText(std::string_view(bytes, length)) : nullptr;
  m_readAheadLength = m_readAhead != nullptr ? length : 0;
  m_readAheadOffset = 0;
}

// Takes kept bytes before touching the socket, which preserves the stream order: with 5 kept and 8
// wanted, 5 are copied and 3 received.
HRESULT VEKSysHTTPRequest::ReadBytes(VEKSockets* socket, void* buffer, unsigned long long length) {
  char* out = static_cast<char*>(buffer);
  if (m_readAheadOffset < m_readAheadLength) {
    const unsigned long long left = m_readAheadLength - m_readAheadOffset;
    const unsigned long long n = left < length ? left : length;
    std::memcpy(out, m_readAhead + m_readAheadOffset, n);
    m_readAheadOffset += n;
    out += n;
    length -= n;
  }
  while (length > 0) {
    // The count passed on is an unsigned int, so a long read goes in slices of at most 1 GiB.
    // Advancing by n relies on an OK result meaning that all n bytes arrived.
    const unsigned int n = length > 0x40000000u ? 0x40000000u : static_cast<unsigned int>(length);
    if (socket->BasicReceive(out, n, 0) != VEKSockOK) return E_FAIL;
    out += n;
    length -= n;
  }
  return S_OK;
}

// Reads byte by byte so that nothing after the line is consumed; the chunk data stays in place for
// the next read. The size is written only on success.
HRESULT VEKSysHTTPRequest::ReadChunkSizeLine(VEKSockets* socket, unsigned long long* size) {
  char c = 0;
  if (ReadBytes(socket, &c, 1) != S_OK) return E_FAIL;
  if (c == '\r') {  // the line end of the chunk before
    if (ReadBytes(socket, &c, 1) != S_OK || c != '\n' || ReadBytes(socket, &c, 1) != S_OK) return E_FAIL;
  }
  // The line is gathered up to its CR and read by the parser of received heads, so that both read
  // one format; a byte that cannot belong to it stops the reading at once.
  std::string line;
  bool extension = false;
  while (c != '\r') {
    // From the first semicolon on, any byte but CR is let through; before it only hex digits are.
    extension = extension || c == ';';
    if ((!extension && vek::http::HexDigit(c) < 0) || line.size() > kMaxSizeDigits + 1 + kMaxExtension)
      return E_FAIL;
    line += c;
    if (ReadBytes(socket, &c, 1) != S_OK) return E_FAIL;
  }
  if (ReadBytes(socket, &c, 1) != S_OK) return E_FAIL;
  if (c != '\n') {
    vek::http::Trace("Problem : should have STRG_LF and has 0x%02x as second character\n",
                     static_cast<unsigned char>(c));
    return E_FAIL;
  }
  // The loop stops before adding the CR, so the line end is put back for the parser.
  line += vek::http::kLineEnd;
  unsigned long long value = 0;
  size_t length = 0;
  if (!vek::http::ParseChunkSizeLine(line, &value, &length)) return E_FAIL;
  // A zero size ends the body, and the next two bytes must be the closing CR LF.
  if (value == 0) {
    char end[2] = {};
    if (ReadBytes(socket, end, 2) != S_OK) return E_FAIL;
    if (end[0] != '\r' || end[1] != '\n') {
      vek::http::Trace("Problem : should have STRG_LF and has 0x%02x0x%02x\n", static_cast<unsigned char>(end[0]),
                       static_cast<unsigned char>(end[1]));
      return E_FAIL;
    }
  }
  *size = value;
  return S_OK;
}

// Returns S_FALSE when the time runs out, with nothing read, so the call can be repeated. It sets
// the next size but not the chunk state or sequence, which Receive advances.
HRESULT VEKSysHTTPRequest::WaitForNextChunk(VEKSockets* socket, int timeoutMs) {
  if (m_chunkInfo == VEKSysSHChunkNone || socket == nullptr) return E_FAIL;
  if (!UsesOwnProtocol(socket)) {
    VEKSysSHChunkOperation operation{nullptr, 0};
    if (socket->ExtOperation(this, 1, &operation) != VEKSysSPResultOK) return E_FAIL;
    std::free(m_pendingChunk);
    // The foreign protocol may deliver the data along with the size; the message then keeps and
    // frees that buffer.
    m_pendingChunk = static_cast<char*>(operation.data);
    m_nextChunkSize = operation.size;
    return S_OK;
  }
  // Kept bytes are already off the socket, so waiting for it could time out although a size line
  // is at hand.
  if (m_readAheadOffset >= m_readAheadLength) {
    const int waited = socket->Wait(timeoutMs);
    if (waited == VEKSockTimeOut) return S_FALSE;
    if (waited != VEKSockOK) return E_FAIL;
  }
  unsigned long long size = 0;
  if (ReadChunkSizeLine(socket, &size) != S_OK) return E_FAIL;
  m_nextChunkSize = size;
  return S_OK;
}

HRESULT VEKSysHTTPRequest::ReceiveNextChunkInBuffer(void* buffer, unsigned long long size, VEKSockets* socket) {
  if (m_nextChunkSize == 0 || buffer == nullptr || socket == nullptr) return E_FAIL;
  // A buffer that is too small consumes nothing, so the caller can come back with a larger one.
  if (size < m_nextChunkSize) return S_FALSE;
  if (UsesOwnProtocol(socket)) {
    char end[2] = {};
    if (ReadBytes(socket, buffer, m_nextChunkSize) != S_OK || ReadBytes(socket, end, 2) != S_OK) return E_FAIL;
    if (end[0] != '\r' || end[1] != '\n') return E_FAIL;
    // Clearing the size prevents reading the same chunk twice; a new size line has to be read
    // first.
    m_nextChunkSize = 0;
    return S_OK;
  }
  if (m_pendingChunk != nullptr) {
    std::memcpy(buffer, m_pendingChunk, m_nextChunkSize);
    std::free(m_pendingChunk);
    m_pendingChunk = nullptr;
    return S_OK;
  }
  // No data came with the wait, so the protocol is asked to fill the buffer directly.
  VEKSysSHChunkOperation operation{buffer, size};
  return socket->ExtOperation(this, 2, &operation) == VEKSysSPResultOK ? S_OK : E_FAIL;
}

HRESULT VEKSysHTTPRequest::ReceiveNextChunkAsContent(VEKSockets* socket) {
  // The size is saved because ReceiveNextChunkInBuffer may reset the member to 0.
  const unsigned long long size = m_nextChunkSize;
  if (size == 0 || socket == nullptr) return E_FAIL;
  // A peer's announced size is no reason to allocate beyond the body limit.
  if (size > vek::http::MaxBodyLength()) return E_FAIL;
  char* body = m_body;
  // An owned body of exactly the same size is reused; otherwise the new buffer replaces the old
  // one only after the read succeeded.
  if (body == nullptr || (m_flags & vek::http::kOwnedBodyBit) == 0 || m_bufferLength != size) {
    body = static_cast<char*>(std::malloc(size + 1));
    if (body == nullptr) return E_FAIL;
  }
  const HRESULT received = ReceiveNextChunkInBuffer(body, size, socket);
  if (received != S_OK) {
    if (body != m_body) std::free(body);
    return E_FAIL;
  }
  body[size] = '\0';
  if (body != m_body) FreeBody();
  m_body = body;
  m_flags |= vek::http::kOwnedBodyBit;
  m_bufferLength = m_contentLength = size;
  m_readOffset = 0;
  return S_OK;
}

// Works one chunk ahead: each call hands out the body already held, then reads the next chunk in
// its place. The call that hands out the final data meets the zero size and sets Last; the one
// after it returns null data. If the read ahead fails, data may still hold a chunk, and handedOver
// still says who frees it.
HRESULT VEKSysHTTPRequest::Receive(VEKSockets* socket, void** data, unsigned long long* size, int* handedOver) {
  if (data == nullptr || size == nullptr || handedOver == nullptr) return E_FAIL;
  const HRESULT handed = TransmitContent(data, size, handedOver, 2);
  if (handed != S_OK || m_chunkInfo == VEKSysSHChunkNone || m_chunkInfo == VEKSysSHChunkLast) return handed;
  if (socket == nullptr) return E_FAIL;
  unsigned long long next = 0;
  if (!UsesOwnProtocol(socket)) {
    if (WaitForNextChunk(socket, -1) != S_OK) return E_FAIL;
    next = m_nextChunkSize;
  } else if (ReadChunkSizeLine(socket, &next) != S_OK) {
    return E_FAIL;
  }
  // The closing chunk of size 0 is counted as well.
  ++m_chunkSequence;
  m_nextChunkSize = next;
  if (next == 0) {
    m_chunkInfo = VEKSysSHChunkLast;
    return S_OK;
  }
  m_chunkInfo = VEKSysSHChunkNext;
  return ReceiveNextChunkAsContent(socket);
}
