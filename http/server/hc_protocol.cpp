// The client protocol adapter: a socket's external protocol that sends VEKSysHTTPRequest messages
// through a VEKHttpClient and builds the answers from what the client returns, with its
// standard-error trace and verbose dumps.
#include <veksys/hcprotocol.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "http/server/hc_protocol.h"
#include "http/server/http_internal.h"
#include "platform/system/environ.h"
#include "trace/secret_mask.h"

namespace {

constexpr char kProtocolId[] = "HTTP Protocol";
constexpr int kUriCapacity = 2048;
constexpr int kPiece = 4096;  // also DownloadEx's flag for a piece
constexpr unsigned long kKeepConnection = 0x400000;
constexpr unsigned long kCoalesce = 0x40000000;
constexpr unsigned long kQueryRawHeaders = 22;
constexpr unsigned long kQueryTransferEncoding = 63;
constexpr unsigned long kQueryContentLength = 5;
constexpr unsigned long kQueryNumber = 0x20000000;
constexpr int kVerbose = -2;

std::once_flag g_levelOnce;
int g_level = 0;  // 0 off, -1 on, -2 verbose
int g_connections = 0;  // numbers trace lines only

// The variable is read once per process, so changing it later has no effect. Only the exact text
// VERBOSE gives -2; another value that is found gives -1. Every caller goes through here rather
// than reading g_level, which is still 0 before the first call.
int TraceLevel() {
  std::call_once(g_levelOnce, [] {
    std::string value;
    if (vek::platform::GetEnvironmentValue("VEKSysHTTPtrace", &value)) g_level = value == "VERBOSE" ? kVerbose : -1;
  });
  return g_level;
}

// The id text is compared before the cast because the base pointer alone does not tell which
// request class it is. Null comes back for a null request, a null id or another protocol's
// request, and callers treat these alike.
VEKSysHTTPRequest* AsMessage(VEKISysSockProtocolRq* request) {
  const char* id = request != nullptr ? request->GetProtocolId() : nullptr;
  if (id == nullptr || std::strcmp(id, VEKSysHTTPRequest::ProtocolId()) != 0) return nullptr;
  return static_cast<VEKSysHTTPRequest*>(request);
}

// The hexadecimal and character rows of data: rows of 20, the first 80 and the last 40 bytes of
// more than 256. Credential values are hidden first.
void Dump(int connection, const char* what, const char* data, size_t length) {
  vek::http::WriteLine("hcp:%-d:%s:lnchk=%d\n", connection, what, static_cast<int>(length));
  // Masking comes before any cutting into rows, so the size, the 256 limit and the row offsets
  // below all count in the masked text. The length traced above is still that of the original
  // data.
  const std::string shown = vek::trace::MaskMessage(std::string_view(data != nullptr ? data : "", length));
  const size_t n = shown.size();
  const bool skip = n > 256;
  // The first pass writes hexadecimal, the second characters. Each cell is three characters wide
  // in both, so a byte stands in the same column of the two blocks.
  for (int pass = 0; pass < 2; ++pass) {
    std::string text = "00000000:";
    char cell[32];
    auto row = [&](size_t from, size_t to) {
      for (size_t i = from; i < to; ++i) {
        // Rows are counted from the start of the range, not from zero. With 300 bytes the tail
        // starts at 260, so its second row is labelled 280.
        if (i != from && (i - from) % 20 == 0) {
          std::snprintf(cell, sizeof cell, "\n%08d :", static_cast<int>(i));
          text += cell;
        }
        const unsigned char c = static_cast<unsigned char>(shown[i]);
        if (pass == 0) {
          std::snprintf(cell, sizeof cell, "%02x ", c);
        } else {
          std::snprintf(cell, sizeof cell, "%c  ", c >= 32 && c <= 128 ? static_cast<char>(c) : '.');
        }
        text += cell;
      }
    };
    if (skip) {
      row(0, 80);
      // The label is the offset of the tail: 300 bytes show 0 to 79, then 00000260 and the last
      // 40. As n is above 256 here, n - 40 cannot wrap and the two ranges never overlap.
      std::snprintf(cell, sizeof cell, "\n.. skipping..\n%08d :", static_cast<int>(n - 40));
      text += cell;
      row(n - 40, n);
    } else {
      row(0, n);
    }
    vek::http::WriteText("", text, "\n");
  }
}

// Null marks a message that is itself an answer and cannot be sent; SendMessage turns it into
// InvalidVerb. A method not listed, VEKSysSHMethodNone included, goes out as GET.
const char* VerbOf(VEKSysSHMethod method) {
  switch (method) {
    case VEKSysSHMethodPOST: return "POST";
    case VEKSysSHMethodPUT: return "PUT";
    case VEKSysSHMethodHEAD: return "HEAD";
    case VEKSysSHMethodDELETE: return "DELETE";
    case VEKSysSHMethodAnswer: return nullptr;
    default: return "GET";
  }
}

}  // namespace

namespace vek::http {

int ClientProtocolTraceLevel() { return TraceLevel(); }

void SetClientProtocolTraceLevelForTest(int level) {
  // Uses up the once flag first; otherwise a later first call would overwrite the test's level
  // with the one from the environment.
  TraceLevel();
  g_level = level;
  g_connections = 0;
}

}  // namespace vek::http

const char* VEKSysHCProtocol::GetTheProtocolId() { return kProtocolId; }

VEKSysHCProtocol::VEKSysHCProtocol() {
  TraceLevel();
  // A failed allocation leaves the pointer null instead of throwing. Client() tries again at the
  // next send or receive.
  m_client = new (std::nothrow) VEKHttpClient(nullptr, 1, 1);
}

// Both the original and the copy delete their client: each holds one of its own.
VEKSysHCProtocol::VEKSysHCProtocol(const VEKSysHCProtocol& other)
    : m_lastError(other.m_lastError), m_connection(other.m_connection) {
  // The copy starts with a fresh client, so a request still open in the other object is not
  // carried over.
  m_client = new (std::nothrow) VEKHttpClient(nullptr, 1, 1);
}

// Only the last error and the trace number are taken over. This object keeps its own client, with
// whatever request is open in it, and makes one only if it has none.
VEKSysHCProtocol& VEKSysHCProtocol::operator=(const VEKSysHCProtocol& other) {
  if (this == &other) return *this;
  m_lastError = other.m_lastError;
  m_connection = other.m_connection;
  if (m_client == nullptr) m_client = new (std::nothrow) VEKHttpClient(nullptr, 1, 1);
  return *this;
}

VEKSysHCProtocol::~VEKSysHCProtocol() { delete m_client; }

// Makes the client again after Close or a failed allocation. StartSend and Receive come through
// here, while AddHTTPHeader and Operate test m_client themselves and fail without one.
VEKHttpClient* VEKSysHCProtocol::Client() {
  if (m_client == nullptr) m_client = new (std::nothrow) VEKHttpClient("QXHttpClient", 1, 1);
  return m_client;
}

const char* VEKSysHCProtocol::GetProtocolId() { return kProtocolId; }

// Any request that is not null passes, since the id is fetched but not compared. The protocol is
// tested later, by AsMessage in StartSend and Receive.
int VEKSysHCProtocol::Check(VEKISysSockProtocolRq* request, VEKSysSPOperation) {
  if (request == nullptr) return VEKSysSPResultFailed;
  request->GetProtocolId();
  return VEKSysSPResultOK;
}

// A bit test: a policy combining own wait with other bits is accepted as well.
int VEKSysHCProtocol::CheckPolicy(VEKSysSPPolicy policy) {
  return (policy & VEKSysSPPolicyOwnWait) != 0 ? VEKSysSPResultOK : VEKSysSPResultFailed;
}

int VEKSysHCProtocol::PreConnect(VEKSockets*, VEKISysSockProtocolRq* request, int*, char*, unsigned short*) {
  return request != nullptr ? VEKSysSPResultOK : VEKSysSPResultFailed;
}

int VEKSysHCProtocol::PostConnect(VEKSockets*, VEKISysSockProtocolRq*, int*) { return VEKSysSPResultOK; }

int VEKSysHCProtocol::Wait(int, VEKISysSockProtocolRq*, VEKSockets*) { return VEKSysSPResultOK; }

// Nothing is left to write here, because StartSend has already passed the whole message or chunk
// to the client. Setting the done flag tells the socket so.
int VEKSysHCProtocol::Send(VEKSockets*, VEKISysSockProtocolRq*, int* flags, void**, unsigned int*, void**, int) {
  if (flags != nullptr) *flags |= VEKSysSPFlagDone;
  return VEKSysSPResultOK;
}

int VEKSysHCProtocol::EndSend(VEKSockets*, VEKISysSockProtocolRq*, int* flags, void**, unsigned int*, void**, int) {
  if (flags != nullptr) *flags |= VEKSysSPFlagDone;
  return VEKSysSPResultOK;
}

int VEKSysHCProtocol::ReleaseData(int, void** buffer, void**, int) {
  if (buffer != nullptr) {
    // The buffer has to come from malloc. It is nulled afterwards, so releasing the same pointer
    // variable twice does no harm.
    std::free(*buffer);
    *buffer = nullptr;
  }
  return VEKSysSPResultOK;
}

int VEKSysHCProtocol::Close(VEKSockets*, int) {
  // Drops the client together with any request open in it, so a chunked send cannot be continued
  // after a close.
  delete m_client;
  m_client = nullptr;
  return VEKSysSPResultOK;
}

int VEKSysHCProtocol::AddRef(int) { return m_count.fetch_add(1) + 1; }

int VEKSysHCProtocol::Release(int) {
  // fetch_sub returns the count before the subtraction, hence the extra 1. The result is kept in a
  // local because the members are gone once the object has deleted itself, which also means it
  // must have been made with new.
  const int left = m_count.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

HRESULT VEKSysHCProtocol::AddHTTPHeader(const char* text, unsigned long flags) {
  if (m_client == nullptr) return E_FAIL;
  return m_client->AddRequestHeaders(text, flags);
}

int VEKSysHCProtocol::StartSend(VEKSockets*, VEKISysSockProtocolRq* request, int* flags, void** buffer,
                                unsigned int* length, void** data) {
  // The outputs are emptied whatever happens next: the data leaves through the client, so the
  // socket gets no buffer to send or to release.
  if (buffer != nullptr) *buffer = nullptr;
  if (length != nullptr) *length = 0;
  if (data != nullptr) *data = nullptr;
  int ignored = 0;
  if (flags == nullptr) flags = &ignored;
  // Connections are numbered only while tracing is on, and the number stays in the object so that
  // the lines of the send, the receive and the operations can be matched.
  if (TraceLevel() != 0) m_connection = ++g_connections;
  VEKSysHTTPRequest* message = AsMessage(request);
  if (message == nullptr) {
    *flags |= VEKSysSPFlagDone;
    return VEKSysSPResultFailed;
  }
  if (Client() == nullptr) {
    if (TraceLevel() != 0) vek::http::WriteLine("hcp:snd:rc=ko:new failed\n");
    m_lastError = E_OUTOFMEMORY;
    return VEKSysSPResultFailed;
  }
  return SendMessage(message, flags);
}

// Sends by one of three routes: a single Post for a one-shot message with a body, an open request
// fed over several calls for chunks, or an opened request sent whole. Failures are collected in
// code and failure instead of returning at once, so that the body is freed and the trace written
// on every path.
int VEKSysHCProtocol::SendMessage(VEKSysHTTPRequest* message, int* flags) {
  const bool chunked = message->IsChunked() != 0;
  VEKSysSHChunkInfo info = VEKSysSHChunkNone;
  unsigned short sequence = 0;
  message->GetChunkInfo(&info, &sequence);
  char url[kUriCapacity + 1] = {};
  int urlLength = 0;
  message->GetURI(url, sizeof url, &urlLength, 8 | 16);
  VEKSysSHMethod method = VEKSysSHMethodNone;
  message->GetMethod(&method);
  const char* verb = VerbOf(method);
  // Only the success of the lookup counts; the header's value is not read.
  const unsigned long connectionFlag =
      message->GetRqHeader(VEKSysSHRqHeaderConnection, nullptr, 0) == S_OK ? kKeepConnection : 0;

  HRESULT code = S_OK;
  const char* failure = "";
  void* body = nullptr;
  unsigned long long bodyLength = 0;
  int handed = 0;
  // A message that cannot hand over its content is treated as one with an empty body, not as a
  // failure.
  auto takeBody = [&] {
    if (message->TransmitContent(&body, &bodyLength, &handed, 1) != S_OK) {
      body = nullptr;
      bodyLength = 0;
    }
  };
  auto fail = [&](const char* what, HRESULT result) {
    failure = what;
    // Makes code negative in every failing case. A Post result of 1, for example, becomes E_FAIL,
    // while a negative result is kept as it is.
    code = result < 0 ? result : E_FAIL;
  };
  char contentType[1100] = {};
  const bool ownType =
      message->GetRqHeader(VEKSysSHRqHeaderContentType, contentType, sizeof contentType) == S_OK && contentType[0] != 0;

  if (verb == nullptr) {
    fail("InvalidVerb", E_INVALIDARG);
  } else if ((message->GetSpecialFlags() & VEKSysSHFlagOneShotPost) != 0 && !chunked &&
             (takeBody(), bodyLength > 0)) {
    // The body was taken inside the condition above, and only for an unchunked message with the
    // one-shot flag. If it turned out empty, the message goes the ordinary way below.
    int keep = 0;
    const int rc = m_client->Post(url, static_cast<int>(connectionFlag), static_cast<const char*>(body), bodyLength,
                                  TypeFormatOctetStream, &keep, nullptr, nullptr);
    if (rc != 0) fail("Post fail", rc);
  } else {
    // Later chunks skip this and go on with the request the first one left open in m_client. All
    // chunks of a message must therefore pass through the same object, in order and without a
    // Close between them.
    if (!chunked || info == VEKSysSHChunkFirst) {
      const long opened = m_client->OpenRequest(verb, url, connectionFlag, nullptr);
      if (opened < 0) {
        fail("OpenRq fail", static_cast<HRESULT>(opened));
      } else {
        const std::string line =
            ownType ? std::string(contentType) + "\r\n" : std::string("Content-Type: application/octet-stream\r\n");
        m_client->AddRequestHeaders(line.c_str(), kCoalesce);
        std::fflush(stdout);
      }
    }
    if (code == S_OK) {
      if (body == nullptr) takeBody();
      // An unchunked message is still sent, only without a body. An empty chunk writes nothing, as
      // a chunk of size zero would end the body in the chunked coding; an empty last chunk just
      // closes the request.
      if (bodyLength == 0) {
        if (!chunked) {
          const long sent = m_client->SendRequest(nullptr, 0);
          if (sent < 0) fail("SndRq failed/2/", static_cast<HRESULT>(sent));
        } else if (info == VEKSysSHChunkLast) {
          m_client->CloseRequest();
        }
      } else if (chunked) {
        long rc = 0;
        // The request is started with the first chunk only and closed with the last. Each step
        // runs only if the one before did not fail, so rc holds the first error.
        if (info == VEKSysSHChunkFirst) rc = m_client->BeginSendRequest(1, 0);
        if (rc >= 0) rc = m_client->SendRawData(static_cast<const char*>(body), bodyLength);
        if (rc >= 0 && info == VEKSysSHChunkLast) rc = m_client->CloseRequest();
        if (rc < 0) {
          fail("BeginSndRq or SndRawDat failed", static_cast<HRESULT>(rc));
          // Ends the half-sent request, so that it does not stay open in the client.
          m_client->CloseRequest();
        }
      } else {
        const long sent = m_client->SendRequest(static_cast<const char*>(body), bodyLength);
        if (sent < 0) fail("SndRq failed/1/", static_cast<HRESULT>(sent));
      }
    }
  }
  // A value of -1 means that the body was handed over to this function. It is freed only here
  // because the client reads from it in every branch above.
  if (handed == -1) std::free(body);

  if (TraceLevel() != 0) {
    // The URL's query or user part may carry a secret.
    const std::string shownUrl = vek::trace::MaskMessage(url);
    vek::http::WriteLine("hcp:%-d:snd:rc=%s:lURI=%s:verb=%s:keep=%d:chunkinfo=(%d,%d):sz=%d:inf=(%s,%x)\n",
                         m_connection, code == S_OK ? "ok" : "ko", shownUrl.c_str(), verb != nullptr ? verb : "(null)",
                         static_cast<int>(connectionFlag), chunked ? 1 : 0, static_cast<int>(info),
                         static_cast<int>(bodyLength), failure, static_cast<unsigned>(code));
  }
  if (code != S_OK) {
    // On failure the caller's done flag is left unset, and the code waits in m_lastError for
    // operation 4 of Operate.
    m_lastError = code;
    return VEKSysSPResultFailed;
  }
  *flags |= VEKSysSPFlagDone;
  return VEKSysSPResultOK;
}

int VEKSysHCProtocol::Receive(VEKSockets* connection, VEKISysSockProtocolRq** request, int*, int* status) {
  int ignored = 0;
  if (status == nullptr) status = &ignored;
  if (connection == nullptr || request == nullptr) return VEKSysSPResultFailed;
  // A request passed in is filled, provided it is a message of this protocol; with none, a new
  // answer is made and goes to the caller through request, even if the receive fails further down.
  VEKSysHTTPRequest* answer = *request != nullptr ? AsMessage(*request) : new (std::nothrow) VEKSysSHRequest;
  if (answer == nullptr || Client() == nullptr) {
    // Only an answer made here is deleted; one that was passed in belongs to the caller.
    if (*request == nullptr) delete answer;
    return VEKSysSPResultFailed;
  }
  *request = answer;
  const int level = TraceLevel();
  HRESULT code = S_OK;

  char* header = nullptr;
  uint64_t headerLength = 0;
  uint64_t index = 0;
  m_client->GetResponseHeaders(&header, &headerLength, &index, kQueryRawHeaders, nullptr);
  if (level == kVerbose) {
    vek::http::WriteLine("hcp:%-d:rcv:lnhdr=%zd\n", m_connection, static_cast<size_t>(headerLength));
    const std::string shown = vek::trace::MaskMessage(std::string_view(header != nullptr ? header : "", headerLength));
    vek::http::WriteText("hcp:", std::to_string(m_connection) + ":header:[" + shown + "]", "\n");
  }
  if (header != nullptr && headerLength >= 4) answer->SetHeader(header, headerLength);
  std::free(header);

  char* encoding = nullptr;
  uint64_t encodingLength = 0;
  index = 0;
  bool chunked = false;
  if (m_client->GetResponseHeaders(&encoding, &encodingLength, &index, kQueryTransferEncoding, nullptr) >= 0 &&
      encoding != nullptr) {
    // The bare value is wrapped into a complete head because IsChunkedHead expects one: "chunked"
    // becomes a Transfer-Encoding line between line ends, followed by the blank line.
    chunked = vek::http::IsChunkedHead(std::string("\r\nTransfer-Encoding: ") +
                                       std::string(encoding, encodingLength) + "\r\n\r\n");
  }
  std::free(encoding);

  char* body = nullptr;
  uint64_t bodyLength = 0;
  if (chunked) {
    unsigned short sequence = 0;
    VEKSysSHChunkInfo info = VEKSysSHChunkNone;
    // Read only for the sequence number, which SetChunkInfo takes together with the mark and which
    // must stay unchanged.
    answer->GetChunkInfo(&info, &sequence);
    answer->SetChunkInfo(VEKSysSHChunkFirst, sequence);
    int done = 0;
    // Takes just the first piece. The caller fetches the others with operation 1 of Operate until
    // the message is marked as the last chunk.
    const long rc = m_client->DownloadEx(kPiece, &bodyLength, &body, &done);
    if (rc < 0) {
      *status = VEKSockNotConnected;
      code = static_cast<HRESULT>(rc);
    } else {
      answer->SetContent(body, bodyLength, 0);
      // The answer has the buffer now; without this the free at the end would release it under the
      // answer.
      body = nullptr;
      // A body that fits in one piece goes straight from first to last, so the caller asks for no
      // more.
      if (done == 1) answer->SetChunkInfo(VEKSysSHChunkLast, sequence);
    }
  } else {
    char* number = nullptr;
    uint64_t numberLength = 0;
    index = 0;
    uint32_t contentLength = 0;
    // The number form delivers four raw bytes, not digits, so they are copied. A missing header or
    // another size leaves contentLength at 0.
    if (m_client->GetResponseHeaders(&number, &numberLength, &index, kQueryContentLength | kQueryNumber, nullptr) >= 0 &&
        number != nullptr && numberLength == 4)
      std::memcpy(&contentLength, number, 4);
    std::free(number);
    if (answer->IsAnswerToHeadRequest() == 0) {
      const long rc = m_client->Download(&bodyLength, &body);
      if (rc < 0) {
        *status = VEKSockNotConnected;
        code = static_cast<HRESULT>(rc);
      }
    }
    if (code == S_OK) {
      // Zero counts as no announced length and accepts any body. Otherwise the sizes must agree:
      // 1000 announced and 600 downloaded gives E_FAIL, and the partial body is not put into the
      // answer.
      if (contentLength == 0 || contentLength == bodyLength) {
        if (body != nullptr) answer->SetContent(body, bodyLength, 0);
        body = nullptr;
      } else {
        code = E_FAIL;
      }
    }
  }
  if (level != 0) {
    VEKSysSHStatus status16 = VEKSysSHStatus400;
    answer->GetStatus(&status16);
    vek::http::WriteLine("hcp:%-d:rcv:rc=%s:sts=%d:chunk=%d:sz=%zd:inf=(%x)\n", m_connection,
                         code == S_OK ? "ok" : "ko", VEKSysHTTPRequest::GetStatusCode(status16), chunked ? 1 : 0,
                         static_cast<size_t>(bodyLength), static_cast<unsigned>(code));
    if (level == kVerbose) {
      void* shown = nullptr;
      unsigned long long shownLength = 0;
      int handed = 0;
      // A null body means the answer holds the data, so it is asked for it. A body still held here
      // was refused or never completed and is not dumped.
      if (body == nullptr && answer->TransmitContent(&shown, &shownLength, &handed, 1) == S_OK)
        Dump(m_connection, "rcv", static_cast<const char*>(shown), shownLength);
      if (handed == -1) std::free(shown);
    }
  }
  // Frees what was not handed to the answer, such as a body of the wrong length; after a handover
  // the pointer is null and this does nothing.
  std::free(body);
  if (code != S_OK) {
    m_lastError = code;
    return VEKSysSPResultFailed;
  }
  return VEKSysSPResultOK;
}

VEKSysSPResult VEKSysHCProtocol::Operate(VEKISysSockProtocolRq* request, int operation, void* data) {
  // Tests m_client directly, so after Close every operation fails, reading the last error
  // included.
  if (data == nullptr || m_client == nullptr) return VEKSysSPResultFailed;
  const int level = TraceLevel();
  VEKSysSPResult result = VEKSysSPResultOK;
  const char* name = "unknown";
  int size = 0;
  switch (operation) {
    case 1: {
      name = "wchk";
      auto* record = static_cast<VEKSysSHChunkOperation*>(data);
      char* piece = nullptr;
      uint64_t length = 0;
      int done = 0;
      // Fetches the next piece of the body whose first one Receive took. On failure the record is
      // left untouched.
      const long rc = m_client->DownloadEx(kPiece, &length, &piece, &done);
      if (rc < 0) {
        m_lastError = static_cast<HRESULT>(rc);
        std::free(piece);
        result = VEKSysSPResultFailed;
        break;
      }
      // The piece now belongs to the caller, who has to free it; ReleaseData does that.
      record->data = piece;
      record->size = length;
      size = static_cast<int>(length);
      if (done == 1) {
        // With a null or foreign request the piece is still delivered, only the mark for the last
        // chunk is left out.
        if (VEKSysHTTPRequest* message = AsMessage(request)) {
          VEKSysSHChunkInfo info = VEKSysSHChunkNone;
          unsigned short sequence = 0;
          message->GetChunkInfo(&info, &sequence);
          message->SetChunkInfo(VEKSysSHChunkLast, sequence);
        }
      }
      if (level == kVerbose) Dump(m_connection, "wchk", piece, length);
      break;
    }
    case 2:
      name = "gchk";
      break;
    // Reading the last error also clears it, so a second read gives S_OK. The data must point to a
    // 32-bit integer.
    case 4:
      *static_cast<int32_t*>(data) = m_lastError;
      m_lastError = S_OK;
      break;
    default:
      result = VEKSysSPResultNoProtocol;
      break;
  }
  if (level != 0)
    vek::http::WriteLine("hcp:%-d:opr:%s:rc=%s:sz=%d\n", m_connection, name,
                         result == VEKSysSPResultOK ? "ok" : result == VEKSysSPResultFailed ? "ko" : "forbidden", size);
  return result;
}
