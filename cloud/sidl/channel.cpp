// The SIDL channel: the value stream, its packets over one HTTP request, and the reading of the
// answer. The error judgement lives in errors.cpp, the measures in measures.cpp.
#include <veksys/sidlcommunication.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include <veksys/cmdargs.h>
#include <veksys/compress.h>
#include <veksys/environ.h>
#include <veksys/filelogging.h>
#include <veksys/httpclient.h>
#include <veksys/httpdriver.h>
#include <veksys/httptools.h>
#include <veksys/httpworkers.h>
#include <veksys/internetnumbers.h>
#include <veksys/librarymanager.h>
#include <veksys/trace.h>
#include <veksys/tsdico.h>

#include "cloud/sidl/channel_shared.h"
#include "cloud/sidl/packets.h"
#include "system/frame/group_library.h"
#include "trace/secret_mask.h"

namespace vek::sidl {

// Shared by all channels of the process: BeginRequest stores the new number, and trace lines and
// client options read it.
std::atomic<unsigned int> g_requestNumber{0};

// One mutex for all channels. It guards the header and error texts, which the answer's callbacks
// may write while another thread reads them. The local static is built on first use, which the
// language makes thread safe.
std::mutex& ErrorMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace vek::sidl

using vek::sidl::g_requestNumber;

namespace {

// Fifteen seconds, counted in microseconds. Write sends a partly filled buffer once its flush
// clock gets this far.
constexpr uint32_t kFlushMicroseconds = 15000000;
// The first send buffer has at least this size, unless m_maxPacket is smaller.
constexpr uint32_t kFirstSendBuffer = 512000;
// The smallest size AppendReceived grows to; from here on it takes twice what is needed.
constexpr uint32_t kReceiveGrowth = 256000;
// A marker with all bits set, not a time. It tells Write that a chunk has just gone out and that
// the clock counts from 0 again.
constexpr uint64_t kClockRestart = ~uint64_t(0);

// Guards what the channels of the process share here: the backup URL, the setup of the dump
// directory and the lookup of the locale function.
std::mutex& ProcessMutex() {
  static std::mutex mutex;
  return mutex;
}
std::string& BackupUrl() {
  static std::string url;
  return url;
}

bool EnvSetOnce(const char* name) {
  VEKUnicodeString value;
  return QELGetEnvInt(name, &value);
}
// The static keeps the first answer, so changing the variable later in the process has no effect.
bool NoPing() {
  static const bool value = EnvSetOnce("QELSysHTTPCommunicationNoPing");
  return value;
}
bool ForcedBufferedMode() {
  static const bool value = EnvSetOnce("QELPLMSidlBufferedMode");
  return value;
}
// Empty when the variable is not set, which RequestUrl takes as no override. Read once for the
// process.
const std::string& ForcedServerUrl() {
  static const std::string url = [] {
    VEKUnicodeString value;
    return QELGetEnvInt("PLMSidlComForceServerUrl", &value) ? std::string(value.ConvertToChar()) : std::string();
  }();
  return url;
}

// A decimal override from the environment: true when set, not empty and a number.
bool EnvNumber(const char* name, uint32_t& out) {
  VEKUnicodeString value;
  if (!QELGetEnvInt(name, &value)) return false;
  const char* text = value.ConvertToChar();
  char* end = nullptr;
  const unsigned long parsed = std::strtoul(text, &end, 10);
  // strtoul leaves end at the start when it finds no digits. Then out keeps its old value, so a
  // setting made earlier survives. Text after the digits is ignored: "12abc" gives 12.
  if (end == text) return false;
  out = uint32_t(parsed);
  return true;
}
// Less strict than EnvNumber: any text that is present overwrites out, and text without digits
// gives 0. For the packet sizes SetConnectionParameters refuses that 0 later.
bool KeyNumber(QELSysTSDico* parameters, const char* key, uint32_t& out) {
  const char* text = parameters->Locate(VEKUnicodeString(key));
  if (text == nullptr) return false;
  out = uint32_t(std::strtoul(text, nullptr, 10));
  return true;
}

uint64_t NowMs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count());
}

using LocaleEntry = long (*)(VEKUnicodeString&);

// The group library's UI locale for "Accept-Language", looked up once.
bool UiLocale(VEKUnicodeString& name) {
  // The result of the lookup is kept even when it is null, so a missing function is not searched
  // for again and the header is simply left out.
  static LocaleEntry entry = [] {
    std::lock_guard<std::mutex> lock(ProcessMutex());
    return reinterpret_cast<LocaleEntry>(
        VEKThrLibraryManager::GetFunctionAddress(vek::frame::GroupLibraryName(), "QELGetUILocaleNameForHttp").address);
  }();
  if (entry == nullptr) return false;
  return entry(name) >= 0 && !name.IsEmpty();
}

}  // namespace

// The do-while form makes the macro a single statement, so it can follow an if without braces.
// Without a trace object the arguments are not even evaluated.
#define SIDL_INFO(...) \
  do { if (m_trace != nullptr) m_trace->Info(__VA_ARGS__); } while (0)

QELSysHTTPCommunication::QELSysHTTPCommunication(uint64_t mode) : m_mode(mode) {
  VEKHttpTraceOpen(&m_trace);
  {
    std::lock_guard<std::mutex> lock(ProcessMutex());
    VEKUnicodeString directory;
    // The dump exists only when this variable is set and its directory could be opened. In other
    // cases m_dump stays null and Dump returns at once.
    if (QELGetEnvInt("VEKComSidlTraceFilePath", &directory)) {
      SIDL_INFO("[%08u]PLMSidlComStreamHTTPChunkedCltCommon::PLMSidlComStreamHTTPChunkedCltCommon "
                "(VEKComSidlTraceFilePath activated)", g_requestNumber.load());
      m_dump.reset(new (std::nothrow) QELSysFileLogging(1));
      if (m_dump && m_dump->InitPath(directory) < 0) m_dump.reset();
    }
  }
  SIDL_INFO("[%08u]QELSysHTTPCommunication::QELSysHTTPCommunication <0x%p>", g_requestNumber.load(),
            static_cast<void*>(this));
}

// Release gets here when the last reference is gone, the adapter's included, so no callback is
// still working with the buffers freed below.
QELSysHTTPCommunication::~QELSysHTTPCommunication() {
  SIDL_INFO("[%08u]\tQELSysHTTPCommunication::~QELSysHTTPCommunication <0x%p>", g_requestNumber.load(),
            static_cast<void*>(this));
  ReleaseHttpClient();
  DropReceiver();
  ReleaseReceive();
  std::free(m_send);
  std::free(m_compress);
  if (m_perf != nullptr) m_perf->Release();
  delete m_trace;
}

int32_t QELSysHTTPCommunication::Release() {
  const int32_t left = m_references.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

// Hands the result through and latches m_failed when it is negative. S_FALSE is positive and does
// not latch. From then on writing, sending and reading refuse to work until the state is reset, as
// BeginRequest does.
HRESULT QELSysHTTPCommunication::Fail(HRESULT result) {
  if (result < 0) m_failed = true;
  return result;
}

// Modes 0 and 2 share m_syncClient, made here or taken from the pool; mode 1 has its own client.
// The result is null for other modes and before GetHttpClient has run, so callers have to check
// it.
VEKHttpAsyncClient* QELSysHTTPCommunication::CurrentClient() const {
  if (m_mode == 1) return m_asyncClient;
  if (m_mode == 0 || m_mode == 2) return m_syncClient;
  return nullptr;
}

// Like CurrentClient, but a missing client is also reported. The caller still has to return the
// error itself.
VEKHttpAsyncClient* QELSysHTTPCommunication::ClientFor(const char* where) {
  VEKHttpAsyncClient* client = CurrentClient();
  if (client == nullptr)
    ReturnHR(g_requestNumber.load(), &m_trace, where,
             m_mode == 1 ? "QELSysHTTPCommunication_Async" : "QELSysHTTPCommunication_Sync", QEL_SIDL_NO_CLIENT, false);
  return client;
}

// Dump names begin with the processor, so ".txt" becomes "PLMSidlComStreamProcessor.txt" for the
// default one, and "XKTL.txt" when none is set.
std::string QELSysHTTPCommunication::DumpName(const char* suffix) const {
  return (m_processor.empty() ? std::string("XKTL") : m_processor) + suffix;
}

void QELSysHTTPCommunication::Dump(const char* name, const char* data, size_t size) {
  // A logon request or one marked secret leaves nothing in the dump.
  if (!m_dump || m_logon || m_secret) return;
  m_dump->Write(name, data, unsigned(size));
}

// --- writing -------------------------------------------------------------------------------------

HRESULT QELSysHTTPCommunication::Write(const void* data, uint64_t size) {
  // A GET carries no body, so there is nothing to buffer for it.
  if (m_failed || m_method == "GET") return E_FAIL;
  if (data == nullptr || size == 0) return E_INVALIDARG;
  // Summed in 64 bits, since three sizes near the 32-bit limit would wrap around and make the
  // buffer look large enough.
  const uint64_t needed = uint64_t(m_headerSize) + m_buffered + size;
  if (m_send == nullptr) {
    // A first write of 10 bytes gives a buffer of 512000. One of 6000000 bytes gets only the
    // 5242880 of the default m_maxPacket, and the loop below then sends it in several chunks.
    const uint64_t want = std::min<uint64_t>(needed <= kFirstSendBuffer ? kFirstSendBuffer : needed, m_maxPacket);
    m_send = static_cast<uint8_t*>(std::malloc(want == 0 ? 1 : want));
    if (m_send == nullptr) return E_OUTOFMEMORY;
    m_sendCapacity = uint32_t(want);
  } else if (m_sendCapacity < needed) {
    // Doubling keeps many small writes from reallocating each time: 512000 becomes 1024000 when
    // 600000 are needed. At m_maxPacket growth stops, and a full buffer is sent instead.
    const uint64_t want = std::min<uint64_t>(std::max<uint64_t>(2ull * m_sendCapacity, needed), m_maxPacket);
    if (want > m_sendCapacity) {
      auto* grown = static_cast<uint8_t*>(std::realloc(m_send, want));
      if (grown == nullptr) return E_OUTOFMEMORY;
      m_send = grown;
      m_sendCapacity = uint32_t(want);
    }
  }
  if (m_sidlMode && !m_headerWritten) {
    const uint32_t headerSize = uint32_t(m_processor.size()) + vek::sidl::kRequestHeaderBase;
    // A very small packet size may leave no room even for the header, which would then be written
    // past the end of the buffer.
    if (m_sendCapacity < headerSize) return E_FAIL;
    // The header is written once and stays at the front of m_send for all chunks.
    // DecorateAndSendAChunk fills in what differs from chunk to chunk, and m_buffered counts only
    // the bytes behind the header.
    vek::sidl::WriteRequestHeader(m_send, m_processor, m_headerWord28, m_compressionTrigger);
    m_headerSize = headerSize;
    m_headerWritten = true;
  }
  // The clock stays 0 until a first chunk has gone out, so a request that fits into one buffer is
  // never split by time alone.
  if (m_flushClock != 0) {
    if (m_flushClock == kClockRestart) m_flushClock = 0;
    int64_t elapsed = 0;
    m_timer.GetTime(&elapsed, nullptr);
    m_flushClock += uint64_t(elapsed < 0 ? 0 : elapsed);
  }
  const auto* input = static_cast<const uint8_t*>(data);
  uint64_t remaining = size;
  // With a capacity of 1000 at its limit, a header of 100, 800 buffered and 1000 new bytes, the
  // first round copies 100 and sends. The second round copies the other 900 and sends again, since
  // 100 + 900 reaches 1000. Then nothing is left, and the loop ends.
  if (uint64_t(m_headerSize) + m_buffered + remaining >= m_sendCapacity) {
    do {
      const int64_t room = int64_t(m_sendCapacity) - m_headerSize - m_buffered;
      if (room < 1) return E_FAIL;
      std::memcpy(m_send + m_headerSize + m_buffered, input, size_t(room));
      m_buffered += uint32_t(room);
      input += room;
      remaining -= uint64_t(room);
      const HRESULT sent = DecorateAndSendAChunk(0);
      if (sent < 0) return sent;
      m_timer.GetTime(nullptr, nullptr);
      m_flushClock = kClockRestart;
      // Only the body bytes are forgotten; the header in front of them is used again by the next
      // chunk.
      m_buffered = 0;
    } while (uint64_t(m_headerSize) + remaining >= m_sendCapacity);
  } else if (m_flushClock >= kFlushMicroseconds && m_flushClock != kClockRestart && m_buffered != 0) {
    const HRESULT sent = DecorateAndSendAChunk(0);
    SIDL_INFO("[%08u]\tQELSysHTTPCommunication::Write FLUSH!!!!!!!!!! (HR <0x%x>)", g_requestNumber.load(),
              unsigned(sent));
    if (sent < 0) return sent;
    m_buffered = 0;
    m_timer.GetTime(nullptr, nullptr);
    m_flushClock = kClockRestart;
  }
  // The steps above leave only what fits: header, buffered and remaining bytes together stay below
  // the capacity.
  if (remaining != 0) {
    std::memcpy(m_send + m_headerSize + m_buffered, input, size_t(remaining));
    m_buffered += uint32_t(remaining);
  }
  return S_OK;
}

HRESULT QELSysHTTPCommunication::WriteInt(int value) {
  uint8_t bytes[4];
  vek::sidl::PutLittle32(bytes, uint32_t(value));
  return Write(bytes, 4);
}

// Two 32-bit halves, the low one first: 0x100000002 goes out as 2 and then 1. ReadInt64 joins them
// in the same order.
HRESULT QELSysHTTPCommunication::WriteInt64(uint64_t value) {
  uint8_t bytes[8];
  vek::sidl::PutLittle32(bytes, uint32_t(value));
  vek::sidl::PutLittle32(bytes + 4, uint32_t(value >> 32));
  return Write(bytes, 8);
}

// memcpy takes the bit pattern as it is, without rounding and without breaking the aliasing rules.
// ReadDouble reverses it.
HRESULT QELSysHTTPCommunication::WriteDouble(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, 8);
  return WriteInt64(bits);
}

// Sends the length in bytes, not characters, and then the bytes without a closing zero. A null or
// empty text is just the length 0, because Write refuses an empty block.
HRESULT QELSysHTTPCommunication::WriteString(const VEKUnicodeString& value) {
  const char* text = value.ConvertToChar();
  const size_t length = text == nullptr ? 0 : std::strlen(text);
  const HRESULT result = WriteInt(int(length));
  if (result < 0 || length == 0) return result;
  return Write(text, length);
}

HRESULT QELSysHTTPCommunication::WriteFile(const void*, uint64_t) { return E_FAIL; }

// Turns the buffered bytes into one packet and sends it. The sequence number goes up first, so the
// opening chunk has number 1, by which SendAChunk knows that it must start the request. The caller
// sets m_buffered back to 0.
HRESULT QELSysHTTPCommunication::DecorateAndSendAChunk(int last) {
  ++m_chunkSequence;
  if (m_sidlMode) {
    if (m_send == nullptr) return E_FAIL;
    uint8_t* data = m_send + m_headerSize;
    Dump(DumpName(".txt").c_str(), reinterpret_cast<const char*>(data), m_buffered);
    uint32_t dataSize = m_buffered;
    bool compressed = false;
    // The size has to exceed the trigger. With the default of 0 compression is tried for each
    // chunk that holds any bytes.
    if (m_buffered > m_compressionTrigger) {
      const uint64_t bound = VEKSysCompressBound(m_buffered);
      // The scratch buffer is kept between chunks and only grows. If it cannot grow, the old one
      // remains valid and the chunk goes out uncompressed.
      if (m_compressCapacity < bound) {
        auto* grown = static_cast<uint8_t*>(std::realloc(m_compress, bound));
        if (grown != nullptr) {
          m_compress = grown;
          m_compressCapacity = uint32_t(bound);
        }
      }
      if (m_compressCapacity >= bound) {
        size_t produced = m_compressCapacity;
        const HRESULT zipped = VEKSysCompress(data, m_buffered, m_compress, &produced);
        if (zipped < 0) {
          SIDL_INFO("[%08u]\tQELSysHTTPCommunication::DecorateAndSendAChunk (compression failed 0x%x)",
                    g_requestNumber.load(), unsigned(zipped));
        } else if (produced < m_buffered) {
          // Only a smaller result is used, so it fits over the original bytes and the header keeps
          // its place. m_buffered still holds the uncompressed size, and the header receives both
          // sizes.
          std::memcpy(data, m_compress, produced);
          dataSize = uint32_t(produced);
          compressed = true;
        }
      }
    }
    // The low 24 bits carry the server's packet size and the bits above them are free for flags.
    // The default 0x100000 passes through the mask unchanged.
    uint32_t flags = (m_maxServerPacket & 0xFFFFFF) | m_bufferedMode;
    if (last) flags |= vek::sidl::kFlagLastPacket;
    // The ping flag needs both: the connection has not switched it off with IsPingOn, and the
    // environment does not forbid it.
    if (m_pingOption != 0 && !NoPing()) flags |= vek::sidl::kFlagPing;
    vek::sidl::FinishRequestHeader(m_send, m_processor.size(), dataSize, m_chunkSequence, compressed, m_buffered,
                                   flags);
    return SendAChunk(reinterpret_cast<const char*>(m_send), int(m_headerSize + dataSize), last);
  }
  // Outside SIDL mode there is no header, and the bytes go out just as they were written.
  Dump("HTTP.txt", reinterpret_cast<const char*>(m_send), m_buffered);
  return SendAChunk(reinterpret_cast<const char*>(m_send), int(m_buffered), last);
}

// --- the HTTP side -------------------------------------------------------------------------------

HRESULT QELSysHTTPCommunication::SetUrl(const VEKUnicodeString& url) { return SetUrl(url.ConvertToChar()); }

HRESULT QELSysHTTPCommunication::SetUrl(const char* url) {
  // Only the masked URL reaches the trace. A null is traced as an empty text before it is refused
  // below.
  const std::string masked = vek::trace::MaskMessage(url == nullptr ? "" : url);
  SIDL_INFO("[%08u]\tQELSysHTTPCommunication::SetUrl <%s>", g_requestNumber.load(), masked.c_str());
  if (url == nullptr || *url == '\0') return E_FAIL;
  m_url = url;
  return S_OK;
}

HRESULT QELSysHTTPCommunication::SetMethod(const VEKUnicodeString& method) {
  return SetMethod(method.ConvertToChar());
}

HRESULT QELSysHTTPCommunication::SetMethod(const char* method) {
  SIDL_INFO("[%08u]\tQELSysHTTPCommunication::SetMethod <%s>", g_requestNumber.load(), method ? method : "");
  if (method == nullptr || *method == '\0') return E_FAIL;
  m_method = method;
  return S_OK;
}

HRESULT QELSysHTTPCommunication::SetUserAgent(VEKUnicodeString agent) {
  m_userAgent = agent;
  return S_OK;
}

// Makes the client that fits the mode. In modes 0 and 1 a failed allocation still gives S_OK, so
// the caller has to look at CurrentClient afterwards, as BeginRequest does. An old client must be
// released first, or its pointer is overwritten.
HRESULT QELSysHTTPCommunication::GetHttpClient() {
  std::lock_guard<std::mutex> lock(m_clientMutex);
  const char* agent = m_userAgent.IsEmpty() ? nullptr : m_userAgent.ConvertToChar();
  unsigned int number = g_requestNumber.load();
  if (m_mode == 0) {
    m_syncClient = new (std::nothrow) VEKHttpClient(agent, 1, 1);
    if (m_syncClient != nullptr) m_syncClient->SetOptions(VEKHTTP_OPTION_REQUEST_ID, &number, sizeof number);
    return S_OK;
  }
  if (m_mode == 1) {
    m_asyncClient = new (std::nothrow) VEKHttpAsyncClient(agent, 1, 1, true);
    if (m_asyncClient != nullptr) {
      // Starts without a callback object; InstallReceiver puts the adapter in just before the
      // request starts.
      m_asyncClient->SetAsyncObject(nullptr);
      m_asyncClient->SetOptions(VEKHTTP_OPTION_REQUEST_ID, &number, sizeof number);
    }
    return S_OK;
  }
  if (m_mode == 2) {
    VEKHttpPool** pool = QELSysHTTPCommunicationGetPool();
    m_syncClient = pool != nullptr ? QELSysHTTPCommunicationPoolGetClient(pool) : nullptr;
    if (m_syncClient == nullptr)
      return ReturnHR(number, &m_trace, "\tQELSysHTTPCommunication::GetHttpClient", "QELSysHTTPCommunication_File",
                      QEL_SIDL_NO_CLIENT, false);
    // Remembered so that ReleaseHttpClient returns the client to the pool instead of deleting it.
    m_pooledClient = true;
    return S_OK;
  }
  return ReturnHR(number, &m_trace, "\tQELSysHTTPCommunication::GetHttpClient", "QELSysHTTPCommunication_Default",
                  QEL_SIDL_NO_CLIENT, false);
}

HRESULT QELSysHTTPCommunication::ReleaseHttpClient() {
  std::lock_guard<std::mutex> lock(m_clientMutex);
  // This pointer holds no reference. It is cleared before the client goes, because the client's
  // reference is what keeps the adapter alive, and Cancel must not find a dead one.
  m_adapter = nullptr;
  delete m_asyncClient;
  m_asyncClient = nullptr;
  if (m_pooledClient) {
    // A pooled client goes back to the pool for the next channel.
    if (VEKHttpPool** pool = QELSysHTTPCommunicationGetPool())
      QELSysHTTPCommunicationPoolPutClient(pool, static_cast<VEKHttpFileClient*>(m_syncClient));
    // The client now belongs to the pool again. Clearing the pointer turns the delete below into a
    // no-op for it.
    m_syncClient = nullptr;
    m_pooledClient = false;
  }
  delete m_syncClient;
  m_syncClient = nullptr;
  return S_OK;
}

// Drops the raw bytes as well as the decoded packet. With all counts at 0 the next answer cannot
// read bytes of the one before.
void QELSysHTTPCommunication::ReleaseReceive() {
  std::free(m_recv);
  m_recv = nullptr;
  m_recvStart = m_recvCapacity = m_recvCount = 0;
  m_packet.reset();
  m_packetSize = m_packetRead = 0;
}

void QELSysHTTPCommunication::ResetSidlState() {
  m_processor.clear();
  m_protocol.clear();
  m_server.clear();
  m_session.clear();
  m_rootUri.clear();
  m_extraQuery.clear();
  // The defaults are 5242880 bytes for packets sent and 1048576 for those asked of the server.
  // SetConnectionParameters may replace both.
  m_maxPacket = 0x500000;
  m_maxServerPacket = 0x100000;
  m_compressionTrigger = 0;
  m_bufferedMode = 0;
  m_pingOption = 1;
  // An earlier failure is forgotten too, so the channel can be used again after the reset.
  m_failed = false;
  m_logon = false;
}

// Resets the connection values when switching on and also when switching off. Whatever was set
// before this call is lost.
HRESULT QELSysHTTPCommunication::SetSIDLMode(bool on) {
  ResetSidlState();
  m_sidlMode = on;
  return S_OK;
}

// Takes the connection's values in three layers: the defaults of the reset, then the dictionary,
// then the environment, so a variable wins over a key. It has to come after BeginRequest, which
// switches SIDL mode off and clears these values.
HRESULT QELSysHTTPCommunication::SetConnectionParameters(QELSysTSDico* parameters) {
  if (parameters == nullptr) return E_FAIL;
  // Comes first because it resets most of the fields that are filled below.
  SetSIDLMode(true);
  auto text = [&](const char* key) { return parameters->Locate(VEKUnicodeString(key)); };
  const char* value = text("IsLogon");
  m_logon = value != nullptr && std::strcmp(value, "YES") == 0;
  value = text("IsPingOn");
  if (value != nullptr && std::strcmp(value, "NO") == 0) m_pingOption = 0;
  // With this key present the four address parts are not read and stay empty from the reset.
  if (text("StandAloneServerUrl") == nullptr) {
    value = text("Protocol");
    m_protocol = value != nullptr ? value : "http";
    value = text("HUSPServer");
    m_server = value != nullptr ? value : "";
    value = text("SessionID");
    m_session = value != nullptr ? value : "";
    value = text("URIPrefix");
    m_rootUri = value != nullptr ? value : "";
    // One slash at the end is removed, so "/root/" is kept as "/root".
    if (!m_rootUri.empty() && m_rootUri.back() == '/') m_rootUri.pop_back();
    // The session ID is traced as the fixed mask value, never as it is.
    SIDL_INFO("[%08u]\tQELSysHTTPCommunication::SetConnectionParameters (Protocol <%s> Server <%s> SessionId <%s> "
              "RootURI <%s>)", g_requestNumber.load(), m_protocol.c_str(), m_server.c_str(),
              std::string(vek::trace::kMaskedValue).c_str(), m_rootUri.c_str());
  }
  value = text("LogonUserName");
  m_logonUser = value != nullptr ? value : "";
  value = text("SIDLHTTPParameters");
  m_extraQuery = value != nullptr ? value : "";
  KeyNumber(parameters, "MaxPacketSize", m_maxPacket);
  KeyNumber(parameters, "MaxServerPacketSize", m_maxServerPacket);
  // The trigger counts only when the other key is present as well; what that key holds does not
  // matter.
  if (text("AuthorizedCompressionTrigger") != nullptr) KeyNumber(parameters, "CompressionTrigger", m_compressionTrigger);
  value = text("SidlProcessorClass");
  m_processor = value != nullptr ? value : "PLMSidlComStreamProcessor";
  // The presence of the key is enough; its value is not looked at.
  if (text("SidlBufferedMode") != nullptr) m_bufferedMode = vek::sidl::kFlagBuffered;
  // The single bar is needed: with a double one, a set packet size would keep the server's packet
  // size from being read at all.
  if (EnvNumber("VEKSIDLPACKETSIZE", m_maxPacket) | EnvNumber("VEKSIDLSERVERPACKETSIZE", m_maxServerPacket))
    SIDL_INFO("[%08u]\tQELSysHTTPCommunication::SetConnectionParameters (GetEnv Detected for MaxPacketSize)",
              g_requestNumber.load());
  if (EnvNumber("VEKSIDLCOMPRESSIONTRIGGER", m_compressionTrigger))
    SIDL_INFO("[%08u]\tQELSysHTTPCommunication::SetConnectionParameters (GetEnv Detected for CompressionTrigger)",
              g_requestNumber.load());
  if (ForcedBufferedMode()) m_bufferedMode = vek::sidl::kFlagBuffered;
  if (m_bufferedMode != 0)
    SIDL_INFO("[%08u]\tQELSysHTTPCommunication::SetConnectionParameters (SidlBufferedMode!!!!!)", g_requestNumber.load());
  // A size of 0 would leave no room for any data. It can come from a key without digits or from a
  // variable set to 0. The latched failure stops later writes even when the caller ignores this
  // result.
  if (m_maxPacket == 0 || m_maxServerPacket == 0) {
    if (m_trace != nullptr)
      m_trace->Error(__FILE__, __LINE__,
                     "[%08u]\tQELSysHTTPCommunication::SetConnectionParameters (ERROR MaxPacket size is null)",
                     g_requestNumber.load());
    m_failed = true;
    return E_FAIL;
  }
  SIDL_INFO("[%08u]\tQELSysHTTPCommunication::SetConnectionParameters (MaxPacketSize <%d> CompressionTrigger <%d> "
            "ProcessorName <%s>)", g_requestNumber.load(), int(m_maxPacket), int(m_compressionTrigger),
            m_processor.c_str());
  return S_OK;
}

// Starts over with a new client and a clean state, but keeps the URL, the method and the user
// agent. SetUrl and SetMethod must therefore have been called before. Connection parameters,
// receiver, performance callback and the keep-error option have to follow it, because they are
// cleared here.
HRESULT QELSysHTTPCommunication::BeginRequest() {
  m_requestFlags = INTERNET_FLAG_KEEP_CONNECTION;
  // The number must be stored before GetHttpClient, which passes it to the new client.
  g_requestNumber.store(VEKHttpNextRequestId());
  SIDL_INFO("[%08u]\tQELSysHTTPCommunication::BeginRequest", g_requestNumber.load());
  ReleaseHttpClient();
  GetHttpClient();
  VEKHttpAsyncClient* client = CurrentClient();
  if (client == nullptr)
    return ReturnHR(g_requestNumber.load(), &m_trace, "\tQELSysHTTPCommunication::BeginRequest", "No Client",
                    QEL_SIDL_NO_CLIENT, false);
  {
    // The texts of the last request are cleared under the lock, since another thread may be
    // reading them.
    std::lock_guard<std::mutex> lock(vek::sidl::ErrorMutex());
    m_catalogue = VEKUnicodeString();
    m_key = VEKUnicodeString();
    m_header = VEKUnicodeString();
    m_bodyError = VEKUnicodeString();
  }
  if (m_sidlMode) {
    ResetSidlState();
    m_endOfAnswer = false;
  }
  m_flushClock = 0;
  m_sidlMode = false;
  m_keepError = false;
  m_secret = false;
  // The client is told to forget the callback before the channel gives up its own reference to it.
  client->SetOptions(VEKHTTP_OPTION_SET_PERFO_CALLBACK, nullptr, 0);
  if (m_perf != nullptr) {
    m_perf->Release();
    m_perf = nullptr;
  }
  client->SetAsyncObject(nullptr);
  DropReceiver();
  if (m_url.IsEmpty() || m_method.IsEmpty()) return E_INVALIDARG;
  if (m_dump) m_dump->NextSequenceNumber();
  ReleaseReceive();
  m_failed = false;
  m_chunkSequence = 0;
  m_headerSize = 0;
  m_buffered = 0;
  m_headerWritten = m_firstReceived = m_callerContentType = m_skipHeaderCheck = false;
  m_endOfAnswer = m_bodyDone = m_firstWasLast = false;
  m_lastError = 0;
  int32_t keep = 1;
  client->SetOptions(VEKHTTP_KEEP_ERROR_BODY, &keep, sizeof keep);
  return S_OK;
}

// For these methods InternalEndRequest starts the request without a body instead of sending a last
// chunk.
static bool Bodiless(const VEKUnicodeString& method) {
  for (const char* name : {"GET", "DELETE", "LINK", "OPTIONS", "HEAD"})
    if (method == name) return true;
  return false;
}

HRESULT QELSysHTTPCommunication::InternalEndRequest() {
  if (m_failed) return E_FAIL;
  if (Bodiless(m_method)) {
    VEKHttpAsyncClient* client = CurrentClient();
    if (client == nullptr)
      return ReturnHR(g_requestNumber.load(), &m_trace, "\tQELSysHTTPCommunication::EndRequest", "No Client",
                      QEL_SIDL_NO_CLIENT, false);
    const std::string line = "URL: " + vek::trace::MaskMessage(m_url.ConvertToChar());
    Dump((std::string(m_method.ConvertToChar()) + ".txt").c_str(), line.data(), line.size());
    // Nothing has gone through SendAChunk on this path, so the adapter is installed here.
    InstallReceiver(client);
    // Uses the URL as it was set, without the SIDL additions of RequestUrl.
    return Fail(StartRequest(client, m_url, nullptr, 0, 1));
  }
  // When all the data fitted into the buffer, this last chunk is also the first, and the request
  // goes out in one piece.
  const HRESULT result = DecorateAndSendAChunk(1);
  // The same counter goes on to count the pieces of the answer, so it starts again from 0.
  m_chunkSequence = 0;
  m_buffered = 0;
  return result;
}

HRESULT QELSysHTTPCommunication::EndRequest() {
  SIDL_INFO("[%08u]\tQELSysHTTPCommunication::EndRequest", g_requestNumber.load());
  if (m_receiver != nullptr && m_receiver->IsAsynchronous()) {
    VEKHttpAsyncClient* client = CurrentClient();
    if (client == nullptr)
      return ReturnHR(g_requestNumber.load(), &m_trace, "\tQELSysHTTPCommunication::EndRequest", "No Client",
                      QEL_SIDL_NO_CLIENT, false);
    // Makes StartRequest accept results in the HTTP error range, so that the receiver can still be
    // given the answer.
    m_keepError = true;
    int32_t keep = 1;
    client->SetOptions(VEKHTTP_KEEP_ERROR_BODY, &keep, sizeof keep);
    InstallReceiver(client);
    // The body comes from the receiver through the adapter: nothing written here is sent.
    return Fail(StartRequest(client, VEKUnicodeString(RequestUrl().c_str()), nullptr, 0, 1));
  }
  HRESULT result = InternalEndRequest();
  if (m_mode == 0 && m_syncClient != nullptr) {
    char* raw = nullptr;
    uint64_t length = 0;
    result = m_syncClient->GetResponseHeaders(&raw, &length, nullptr, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr);
    if (raw != nullptr) {
      // Kept for GetHttpHeader, while the dump below gets the masked form.
      SetHeader(VEKUnicodeString(raw, size_t(length)));
      const std::string masked = vek::trace::MaskMessage(std::string_view(raw, size_t(length)));
      const std::string name = (m_sidlMode ? DumpName("") : std::string("HTTP")) + "_AnswerHeader.txt";
      Dump(name.c_str(), masked.data(), masked.size());
      std::free(raw);
    }
  }
  if (result < 0) {
    m_failed = true;
    if (m_trace != nullptr)
      m_trace->Error(__FILE__, __LINE__, "[%08u]\tQELSysHTTPCommunication::EndRequest (Error 0x%x)",
                     g_requestNumber.load(), unsigned(result));
  }
  return result;
}

HRESULT QELSysHTTPCommunication::SendAChunk(const char* packet, int size, int last) {
  if (m_failed) return E_FAIL;
  VEKHttpAsyncClient* client = CurrentClient();
  if (client == nullptr) {
    m_failed = true;
    return ReturnHR(g_requestNumber.load(), &m_trace, "\tQELSysHTTPCommunication::SendAChunk", "No Client",
                    QEL_SIDL_NO_CLIENT, false);
  }
  HRESULT result = S_OK;
  // DecorateAndSendAChunk has already counted this chunk, so 1 is the opening one. It starts the
  // request; later ones are only added to the open body.
  const bool first = m_chunkSequence <= 1;
  if (!first) {
    result = client->SendRawData(packet, uint64_t(size));
  } else {
    // A logon has to fit into one chunk: an opening chunk with more to follow is refused, and the
    // channel is marked as failed.
    if (m_logon && !last) {
      m_failed = true;
      return E_FAIL;
    }
    // Remembered for the end of the request, where a body sent whole needs no closing send.
    m_firstWasLast = last != 0;
    InstallReceiver(client);
    result = StartRequest(client, VEKUnicodeString(RequestUrl().c_str()), packet, size, last);
    if (m_perf != nullptr) {
      client->SetOptions(VEKHTTP_OPTION_SET_PERFO_CALLBACK, m_perf, sizeof m_perf);
      m_perf->Release();
      m_perf = nullptr;
    }
  }
  // An empty send closes a body that went out in parts. Three chunks thus make four steps:
  // StartRequest, two raw sends and this one. A request whose first chunk was also its last skips
  // it.
  if (result >= 0 && last && !m_logon && !m_firstWasLast) {
    ++m_chunkSequence;
    result = client->SendRawData(nullptr, 0);
  }
  return Fail(result);
}

// Outside SIDL mode the URL stays as it was set. In SIDL mode "base/app" with processor P becomes
// "base/app/SidlChunked?cmd=Sidl+Request&ProcName=P". A forced URL replaces path and query
// together, so it has to bring its own question mark. The extra query is added as it stands and
// needs its own leading ampersand.
std::string QELSysHTTPCommunication::RequestUrl() const {
  std::string url = m_url.ConvertToChar();
  if (m_sidlMode && !m_processor.empty()) {
    if (!ForcedServerUrl().empty()) {
      url = ForcedServerUrl();
    } else {
      if (url.empty() || url.back() != '/') url += '/';
      url += "SidlChunked?cmd=Sidl+Request";
    }
    if (!m_logonUser.empty()) url += "&LogonUser=" + m_logonUser;
    url += "&ProcName=" + m_processor;
    url += m_extraQuery;
  }
  return url;
}

// Has two ways to start. When the data is complete, one call named after the method sends
// everything. Otherwise the request is opened, gets its headers, is sent without a body, and the
// first chunk follows as raw data, with SendAChunk adding the rest.
HRESULT QELSysHTTPCommunication::StartRequest(VEKHttpAsyncClient* client, VEKUnicodeString url, const char* data,
                                              int size, int last) {
  if (url.IsEmpty()) url = m_url;
  if (client == nullptr) {
    m_failed = true;
    return QEL_SIDL_NO_CLIENT;
  }
  const char* target = url.ConvertToChar();
  VEKUnicodeString locale;
  std::string language;
  if (UiLocale(locale)) language = std::string("Accept-Language: ") + locale.ConvertToChar() + "\r\n";
  std::string token;
  // The security token goes out only with SIDL requests and only when the process was given one.
  if (m_sidlMode) {
    int hasValue = 0;
    VEKUnicodeString value;
    if (QELSysTSGetArg("SecurityToken", hasValue, value) >= 0 && !value.IsEmpty())
      token = std::string("SecurityToken: ") + value.ConvertToChar() + "\r\n";
  }
  // Adds the headers both ways of sending share, and stops at the first failure so that the caller
  // sees that result. Empty parts are left out.
  auto addIdentity = [&]() -> HRESULT {
    HRESULT r = S_OK;
    if (!language.empty() && (r = client->AddRequestHeaders(language.c_str(), HTTP_ADDREQ_FLAG_REPLACE)) < 0) return r;
    if (!token.empty() && (r = client->AddRequestHeaders(token.c_str(), HTTP_ADDREQ_FLAG_COALESCE)) < 0) return r;
    if (m_sidlMode && (r = client->AddRequestHeaders("Accept-Encoding: SIDL\r\n", HTTP_ADDREQ_FLAG_COALESCE)) < 0)
      return r;
    return S_OK;
  };
  int32_t bodyMode = 0x10000;
  HRESULT result = S_OK;
  // If the caller has set a content type, none is added here, or the request would carry two.
  const tagTypeFormat format = m_callerContentType ? VEKHTTP_FORMAT_NO_TYPE : VEKHTTP_FORMAT_OCTETSTREAM;
  const int flags = int(m_requestFlags);
  if (last) {
    result = addIdentity();
    if (result >= 0) result = client->SetOptions(VEKHTTP_OPTION_BODY_MODE, &bodyMode, sizeof bodyMode);
    if (result >= 0) {
      client->AddRequestHeaders("Cache-control: no-cache\r\n", HTTP_ADDREQ_FLAG_COALESCE);
      if (!language.empty()) client->AddRequestHeaders(language.c_str(), HTTP_ADDREQ_FLAG_REPLACE);
      // The method is matched ignoring case.
      const std::string verb = [&] {
        std::string v = m_method.ConvertToChar();
        for (char& c : v) c = char(std::toupper(static_cast<unsigned char>(c)));
        return v;
      }();
      if (verb == "POST") result = client->Post(target, flags, data, uint64_t(size), format, nullptr);
      else if (verb == "GET") result = client->Get(target, flags, nullptr);
      else if (verb == "GETSEGTMENT") result = client->GetSegment(target, flags, 0, 0, 100, nullptr);
      else if (verb == "HEAD") result = client->Head(target);
      else if (verb == "PUT") result = client->Put(target, flags, data, uint64_t(size), format, nullptr, nullptr, nullptr);
      else if (verb == "PATCH")
        result = client->Patch(target, flags, data, uint64_t(size), format, nullptr, nullptr, nullptr);
      else if (verb == "OPTIONS") result = client->Options(target, flags);
      else if (verb == "DELETE") result = client->Delete(target, flags, nullptr);
      else if (verb == "LINK") result = client->Link(target, flags, nullptr);
    }
  } else {
    result = client->OpenRequest(m_method.ConvertToChar(), target, INTERNET_FLAG_KEEP_CONNECTION, nullptr);
    if (result >= 0) result = client->AddRequestHeaders("Cache-control: no-cache\r\n", HTTP_ADDREQ_FLAG_COALESCE);
    if (result >= 0) result = addIdentity();
    if (result >= 0) result = client->SetOptions(VEKHTTP_OPTION_BODY_MODE, &bodyMode, sizeof bodyMode);
    if (result >= 0 && !m_callerContentType)
      result = client->AddRequestHeaders("Content-Type: application/octetstream\r\n", HTTP_ADDREQ_FLAG_COALESCE);
    // The headers leave first with an empty body. Only then can the raw chunks follow on the open
    // request.
    if (result >= 0) result = client->SendRequest(nullptr, 0);
    if (result >= 0) result = client->SendRawData(data, uint64_t(size));
  }
  if (m_keepError) {
    SIDL_INFO("[%08u]\tQELSysHTTPCommunication::StartRequest (Keep_HTTP_Error = <%d>)", g_requestNumber.load(), 1);
    m_failed = false;
    // While errors are kept, a result of -404 becomes 0 and the caller goes on to read the answer,
    // but -700 remains an error.
    if (result >= -699 && result <= -400) result = 0;
  }
  if (result < 0) {
    if (m_trace != nullptr)
      m_trace->Error(__FILE__, __LINE__, "[%08u]\tQELSysHTTPCommunication::Error StartRequest (0x%x)",
                     g_requestNumber.load(), unsigned(result));
    m_failed = true;
  }
  return result;
}

HRESULT QELSysHTTPCommunication::AddRequestHeaders(const char* headers, unsigned long flags) {
  if (headers == nullptr) return E_FAIL;
  // The trace shows the header names only.
  std::string names;
  // Collects the names only, since values may be secret. "A: 1\r\nB: 2" gives "A B ". The step
  // from the carriage return to the line feed yields an empty line, whose next colon lies beyond
  // its end and is therefore not counted.
  for (const char* line = headers; *line != '\0';) {
    const char* end = std::strpbrk(line, "\r\n");
    const char* colon = std::strchr(line, ':');
    if (colon != nullptr && (end == nullptr || colon < end)) names.append(line, size_t(colon - line)).append(" ");
    if (end == nullptr) break;
    line = end + 1;
  }
  SIDL_INFO("[%08u]\tQELSysHTTPCommunication::AddRequestHeaders (Flags <0x%lx> Names <%s>)", g_requestNumber.load(),
            flags, names.c_str());
  // StartRequest then leaves out its own content type. The mark lasts until the next BeginRequest.
  if (std::strstr(headers, "Content-Type:") != nullptr) m_callerContentType = true;
  if (m_mode > 2) return E_FAIL;
  VEKHttpAsyncClient* client = ClientFor("\tQELSysHTTPCommunication::AddRequestHeaders");
  if (client == nullptr) return QEL_SIDL_NO_CLIENT;
  return client->AddRequestHeaders(headers, flags);
}

// On success the client allocates the text, and the callers in this program give it back with
// std::free.
HRESULT QELSysHTTPCommunication::GetResponseHeaders(char** buffer, uint64_t* size, uint64_t* index,
                                                    unsigned long level, const char* name) {
  if (m_mode > 2) return E_FAIL;
  VEKHttpAsyncClient* client = ClientFor("\tQELSysHTTPCommunication::GetResponseHeaders");
  if (client == nullptr) return QEL_SIDL_NO_CLIENT;
  return client->GetResponseHeaders(buffer, size, index, level, name);
}

HRESULT QELSysHTTPCommunication::GetOptions(unsigned long option, void* value, uint64_t* size) {
  if (m_mode > 2) return E_FAIL;
  VEKHttpAsyncClient* client = ClientFor("\tQELSysHTTPCommunication::GetOptions");
  if (client == nullptr) return QEL_SIDL_NO_CLIENT;
  return client->GetOptions(option, value, size);
}

// Some options concern the channel alone and work without a client, so the client is checked case
// by case and not at the top.
HRESULT QELSysHTTPCommunication::SetOptions(unsigned long option, const void* value, uint64_t size) {
  VEKHttpAsyncClient* client = CurrentClient();
  switch (option) {
    case VEKHTTP_OPTION_SET_CALLBACK_AUTO_DELETE:
      // Only the size is checked; the value is neither stored nor passed to the client.
      if (size != 4) {
        if (m_trace != nullptr)
          m_trace->Warning("[%08u]\tQELSysHTTPCommunication::SetOptions (E_INVALIDARG iLen for "
                           "VEKHTTP_OPTION_SET_CALLBACK_AUTO_DELETE)", g_requestNumber.load());
        return E_INVALIDARG;
      }
      return S_OK;
    case VEKHTTP_OPTION_SET_PERFO_CALLBACK: {
      if (m_perf != nullptr) {
        m_perf->Release();
        m_perf = nullptr;
      }
      if (client == nullptr) return QEL_SIDL_NO_CLIENT;
      const HRESULT result = client->SetOptions(option, value, size);
      auto* callback = static_cast<QELSysHTTPPerfInfoCB*>(const_cast<void*>(value));
      if (callback != nullptr) {
        // The channel takes a reference of its own, even when the client has refused the option.
        // It is given back when the request starts, when another callback is set, or when the
        // channel ends. A null value just clears the old one.
        callback->AddRef();
        m_perf = callback;
      }
      return result;
    }
    case 10005:
      // Switches off the header check before the first read and in the adapter, for this request
      // only, as BeginRequest sets it back.
      m_skipHeaderCheck = true;
      return S_OK;
    case 0x800000:
      if (size != 4 || value == nullptr) return E_INVALIDARG;
      // Applied, and answered E_FAIL as callers of this option expect.
      std::memcpy(&m_requestFlags, value, 4);
      m_requestFlags &= 0xFFFFFFFFu;
      return E_FAIL;
    case VEKHTTP_KEEP_ERROR_BODY:
      // Kept in the channel as well, because StartRequest decides by this flag whether an HTTP
      // error counts as a failure.
      m_keepError = true;
      if (client == nullptr) return QEL_SIDL_NO_CLIENT;
      return client->SetOptions(option, value, size);
    default:
      if (client == nullptr) return QEL_SIDL_NO_CLIENT;
      return client->SetOptions(option, value, size);
  }
}

// Modes 0 and 1 pass the cancel to their client; the pooled client of mode 2 is not cancelled and
// the call answers E_FAIL.
HRESULT QELSysHTTPCommunication::Cancel() {
  if (m_mode == 0) return m_syncClient == nullptr ? QEL_SIDL_NO_CLIENT : m_syncClient->Cancel();
  if (m_mode == 1) {
    if (m_asyncClient == nullptr) return QEL_SIDL_NO_CLIENT;
    const HRESULT result = m_asyncClient->Cancel();
    // No last call comes after a cancel: the adapter lets go of the channel now, or the channel,
    // its client and the adapter would hold each other forever.
    if (VEKHttpCommunicationAsyncObject* adapter = m_adapter.load()) adapter->LetGoOfChannel();
    return result;
  }
  return E_FAIL;
}

// The pointer is lent: it ends with the next ReleaseHttpClient, so also with the next
// BeginRequest. It may be null although the result is S_OK.
HRESULT QELSysHTTPCommunication::GetCurHttpClient(VEKHttpAsyncClient*& client) {
  if (m_mode > 2) return E_FAIL;
  client = CurrentClient();
  return S_OK;
}

VEKUnicodeString QELSysHTTPCommunication::GetHttpHeader() {
  std::lock_guard<std::mutex> lock(vek::sidl::ErrorMutex());
  return m_header;
}

void QELSysHTTPCommunication::SetHeader(const VEKUnicodeString& header) {
  std::lock_guard<std::mutex> lock(vek::sidl::ErrorMutex());
  m_header = header;
}

HRESULT QELSysHTTPCommunication::PurgePreviousHttpClient(VEKHttpAsyncClient*) { return S_OK; }

HRESULT QELSysHTTPCommunication::SetBackupSIDLServerUrl(char* url) {
  if (url == nullptr) return E_FAIL;
  // The URL is shared by all channels, so setting it on one changes what the others read.
  std::lock_guard<std::mutex> lock(ProcessMutex());
  if (BackupUrl() != url) BackupUrl() = url;
  return S_OK;
}

char* QELSysHTTPCommunication::GetBackupSIDLServerUrl() {
  std::lock_guard<std::mutex> lock(ProcessMutex());
  if (BackupUrl().empty()) return nullptr;
  // A copy made with strdup, which the caller has to free. It stays valid when another thread sets
  // a new URL.
  return strdup(BackupUrl().c_str());
}

// --- reading -------------------------------------------------------------------------------------

HRESULT QELSysHTTPCommunication::ReceivePiece(char** piece, uint64_t& length) {
  *piece = nullptr;
  length = 0;
  // An empty piece with S_OK is the sign for the end of the body. Callers have to test the length,
  // not just the result.
  if (m_bodyDone) return S_OK;
  VEKHttpAsyncClient* client = CurrentClient();
  if (client == nullptr) return QEL_SIDL_NO_CLIENT;
  // One piece as it arrives: no expected length, which the file client would insist on.
  length = 0;
  int done = 0;
  const HRESULT result = client->DownloadEx(0x1000, &length, piece, &done);
  if (result < 0) {
    // On failure nothing is handed out, so callers need to free a piece only after success.
    std::free(*piece);
    *piece = nullptr;
    length = 0;
    return result;
  }
  // The last bytes may arrive together with the done mark. They are still returned now, and the
  // next call gives the empty piece.
  if (done == 1) m_bodyDone = true;
  if (*piece == nullptr) length = 0;
  return S_OK;
}

// Needs a complete packet of total bytes at m_recvStart, as FramePacket reports it. Data becomes
// the current packet; an error is stored in the channel and leaves the current packet alone. The
// packet's bytes are consumed even when decoding fails.
HRESULT QELSysHTTPCommunication::DecodeBuffered(uint64_t total) {
  vek::sidl::DecodedPacket decoded;
  HRESULT result = vek::sidl::DecodePacket(reinterpret_cast<const uint8_t*>(m_recv + m_recvStart), total,
                                           vek::sidl::AnswerLimit(), decoded);
  if (decoded.kind == vek::sidl::DecodedPacket::Data) {
    // The bytes change owner without a copy, and the packet they replace is freed.
    m_packet = std::move(decoded.data);
    m_packetSize = decoded.size;
    m_packetRead = 0;
    Dump(DumpName("Answer.txt").c_str(), m_packet.get(), m_packetSize);
  } else if (decoded.kind == vek::sidl::DecodedPacket::Error) {
    SetError(VEKUnicodeString(decoded.error.catalogue.c_str()), VEKUnicodeString(decoded.error.key.c_str()));
    VEKUnicodeString message;
    message.BuildFromUTF8(decoded.error.message.data(), decoded.error.message.size());
    SetBodyError(message);
    m_lastError = E_FAIL;
    SIDL_INFO("[%08u]\tQELSysHTTPCommunication::BuildErrorFromStream <%s, %s>", g_requestNumber.load(),
              decoded.error.catalogue.c_str(), decoded.error.key.c_str());
    Dump(DumpName("Answer.txt").c_str(), decoded.error.message.data(), decoded.error.message.size());
  }
  if (result < 0) m_failed = true;
  m_recvStart += total;
  m_recvCount -= total;
  // With 500 bytes buffered and a packet of 300, the remaining 200 move to the front. The ranges
  // may overlap, which memmove allows and memcpy does not. So m_recvStart is 0 again after each
  // packet.
  if (m_recvCount != 0) std::memmove(m_recv, m_recv + m_recvStart, size_t(m_recvCount));
  m_recvStart = 0;
  return result;
}

// Gets one more packet for ReadSidl. It first looks for a complete one in the buffer and fetches a
// piece only when there is none. Further packets in the same piece stay buffered for later calls.
HRESULT QELSysHTTPCommunication::ReceivePacket() {
  if (m_recv == nullptr && m_recvCount == 0 && m_endOfAnswer) return S_OK;
  for (;;) {
    uint64_t total = 0;
    const auto framing = vek::sidl::FramePacket(reinterpret_cast<const uint8_t*>(m_recv + m_recvStart),
                                                size_t(m_recvCount), vek::sidl::AnswerLimit(), total);
    if (framing == vek::sidl::Framing::TooLarge) {
      m_failed = true;
      return E_FAIL;
    }
    if (framing == vek::sidl::Framing::Complete) return DecodeBuffered(total);
    char* piece = nullptr;
    uint64_t length = 0;
    const HRESULT result = ReceivePiece(&piece, length);
    if (result < 0) return result;
    if (length == 0) {
      std::free(piece);
      // Set only after no complete packet was left in the buffer, so ReadSidl may stop at this
      // flag without losing one.
      m_endOfAnswer = true;
      return S_OK;
    }
    const HRESULT appended = AppendReceived(piece, length);
    // AppendReceived copies the bytes, so the piece is freed here whether that worked or not.
    std::free(piece);
    if (appended < 0) return appended;
    ++m_chunkSequence;
  }
}

HRESULT QELSysHTTPCommunication::AppendReceived(const char* piece, uint64_t length) {
  const uint64_t wanted = m_recvStart + m_recvCount + length;
  if (wanted > m_recvCapacity) {
    // A need of 100000 bytes gives 256000, one of 300000 gives 600000, so that the many pieces of
    // a long answer do not each cause a copy.
    const uint64_t grown = wanted < kReceiveGrowth ? kReceiveGrowth : 2 * wanted;
    char* bigger = static_cast<char*>(std::realloc(m_recv, grown));
    uint64_t capacity = grown;
    if (bigger == nullptr) {
      // When the generous size cannot be had, the exact one may still fit. A failed realloc leaves
      // the old buffer valid, and m_recv keeps pointing to it until it is released.
      bigger = static_cast<char*>(std::realloc(m_recv, wanted));
      capacity = wanted;
    }
    if (bigger == nullptr) {
      m_failed = true;
      return E_OUTOFMEMORY;
    }
    m_recv = bigger;
    m_recvCapacity = capacity;
  }
  std::memcpy(m_recv + m_recvStart + m_recvCount, piece, size_t(length));
  m_recvCount += length;
  return S_OK;
}

HRESULT QELSysHTTPCommunication::StoreAllPacketFromBuffer() {
  HRESULT result = S_OK;
  for (;;) {
    uint64_t total = 0;
    const auto framing = vek::sidl::FramePacket(reinterpret_cast<const uint8_t*>(m_recv + m_recvStart),
                                                size_t(m_recvCount), vek::sidl::AnswerLimit(), total);
    if (framing == vek::sidl::Framing::TooLarge) return Fail(E_FAIL);
    // A partial packet at the end stays in the buffer. The result is that of the last decoding, or
    // S_OK when there was nothing to decode.
    if (framing != vek::sidl::Framing::Complete) return result;
    result = DecodeBuffered(total);
    if (result < 0) return result;
  }
}

// Copies up to size bytes across packet borders and sets size to the number delivered. S_OK may
// come with fewer bytes when the answer ends, so callers have to compare the size. S_FALSE means
// that nothing was left to read or that the answer was empty.
HRESULT QELSysHTTPCommunication::ReadSidl(char* buffer, uint64_t& size) {
  const uint64_t wanted = size;
  size = 0;
  if (m_failed) return E_FAIL;
  // Everything has been handed out already. The failure is latched, so this read gives S_FALSE and
  // later ones E_FAIL.
  if (m_endOfAnswer && m_packetRead >= m_packetSize && m_recvCount == 0) {
    m_failed = true;
    return S_FALSE;
  }
  HRESULT result = S_OK;
  if (!m_firstReceived) {
    if (CurrentClient() == nullptr) return QEL_SIDL_NO_CLIENT;
    // The header is judged before any of the body is taken, so an error answer is not decoded as
    // packets.
    if (!m_skipHeaderCheck) {
      const HRESULT checked = CheckResponseHeader();
      if (checked < 0) {
        m_lastError = checked;
        return Fail(checked);
      }
    }
    if (m_perf != nullptr && m_sidlMode) m_perf->SIDLReadStarted(NowMs());
    char* piece = nullptr;
    uint64_t length = 0;
    result = ReceivePiece(&piece, length);
    if (m_perf != nullptr && m_sidlMode) m_perf->SIDLReadEnded(NowMs());
    ++m_chunkSequence;
    if (result >= 0) {
      if (length == 0) {
        std::free(piece);
        m_endOfAnswer = true;
        result = S_FALSE;
      } else {
        // The first piece becomes the receive buffer as it is.
        m_recv = piece;
        m_recvStart = 0;
        // Capacity equals count because the piece has no spare room; AppendReceived has to grow it
        // before adding more.
        m_recvCapacity = m_recvCount = length;
      }
    }
    SIDL_INFO("[%08u]\tQELSysHTTPCommunication::ReadSidl (ReceiveFirstPacket HR <0x%x>)", g_requestNumber.load(),
              unsigned(result));
    // Set even when fetching failed, so the first-piece step is not repeated.
    m_firstReceived = true;
    if (result < 0) return Fail(result);
    if (result == S_FALSE) {
      m_failed = true;
      return S_FALSE;
    }
  }
  if (buffer == nullptr) return E_INVALIDARG;
  uint64_t delivered = 0;
  // To read 10 bytes with 4 left in the packet, it takes the 4, has ReceivePacket bring the next
  // packet, and takes 6 from that. At the end of the answer ReceivePacket gives S_OK with the end
  // flag set, and the next round leaves the loop.
  while (delivered < wanted && result == S_OK) {
    if (m_packetRead < m_packetSize) {
      const uint64_t take = std::min<uint64_t>(wanted - delivered, m_packetSize - m_packetRead);
      std::memcpy(buffer + delivered, m_packet.get() + m_packetRead, size_t(take));
      m_packetRead += uint32_t(take);
      delivered += take;
    } else if (m_endOfAnswer) {
      break;
    } else {
      result = ReceivePacket();
      if (result < 0) {
        m_failed = true;
        SIDL_INFO("[%08u]\tQELSysHTTPCommunication::ReadSidl (ReceiveFullPacket HR <0x%x>)", g_requestNumber.load(),
                  unsigned(result));
      }
    }
  }
  size = delivered;
  if (result < 0) {
    if (m_trace != nullptr)
      m_trace->Warning("[%08u]\tQELSysHTTPCommunication::ReadSidl (HR end <0x%x>)", g_requestNumber.load(),
                       unsigned(result));
    m_failed = true;
  }
  return result;
}

HRESULT QELSysHTTPCommunication::Read(char* buffer, uint64_t& size) {
  if (!m_sidlMode) {
    size = 0;
    return E_FAIL;
  }
  return ReadSidl(buffer, size);
}

// In SIDL mode size says how many bytes to read; otherwise it is only an output and one piece is
// returned as it arrives. The caller frees the buffer with std::free. In SIDL mode it is set even
// when the read fails.
HRESULT QELSysHTTPCommunication::Read(char** buffer, uint64_t& size) {
  if (buffer == nullptr) return E_INVALIDARG;
  if (m_sidlMode) {
    *buffer = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
    if (*buffer == nullptr) return E_FAIL;
    return ReadSidl(*buffer, size);
  }
  *buffer = nullptr;
  if (m_failed) return E_FAIL;
  if (!m_firstReceived) {
    // Set before the check, so the header is looked at once per request.
    m_firstReceived = true;
    if (!m_skipHeaderCheck) {
      const HRESULT checked = HasAumbrellHeader();
      if (checked < 0) return checked;
    }
  }
  char* piece = nullptr;
  uint64_t length = 0;
  const HRESULT result = ReceivePiece(&piece, length);
  if (result < 0) return result;
  Dump("HTTPAnswer.txt", piece, size_t(length));
  *buffer = piece;
  size = length;
  // S_FALSE comes together with the last piece, which may still hold bytes, so the caller has to
  // use them before it stops.
  return m_bodyDone ? S_FALSE : S_OK;
}

// All or nothing: a short read counts as a failure. The typed readers built on it set their output
// only on success.
HRESULT QELSysHTTPCommunication::ReadTyped(void* out, uint64_t size) {
  if (m_failed || !m_sidlMode) return E_FAIL;
  uint64_t got = size;
  const HRESULT result = ReadSidl(static_cast<char*>(out), got);
  if (result != S_OK || got != size) return E_FAIL;
  return S_OK;
}

HRESULT QELSysHTTPCommunication::ReadInt(int& value) {
  uint8_t bytes[4];
  const HRESULT result = ReadTyped(bytes, 4);
  if (result == S_OK) value = int(vek::sidl::Little32(bytes));
  return result;
}

HRESULT QELSysHTTPCommunication::ReadInt64(uint64_t& value) {
  uint8_t bytes[8];
  const HRESULT result = ReadTyped(bytes, 8);
  // The low half comes first: the halves 2 and 1 give 0x100000002. The upper half is widened
  // before the shift, because shifting a 32-bit value by 32 is undefined.
  if (result == S_OK) value = vek::sidl::Little32(bytes) | (uint64_t(vek::sidl::Little32(bytes + 4)) << 32);
  return result;
}

HRESULT QELSysHTTPCommunication::ReadDouble(double& value) {
  uint64_t bits = 0;
  const HRESULT result = ReadInt64(bits);
  if (result == S_OK) std::memcpy(&value, &bits, 8);
  return result;
}

// The counterpart of WriteString: a length in bytes and then that many bytes of UTF-8, without a
// closing zero.
HRESULT QELSysHTTPCommunication::ReadString(VEKUnicodeString& value) {
  int length = 0;
  if (ReadInt(length) != S_OK) return E_FAIL;
  // No bytes follow an empty text, so nothing more may be read here.
  if (length == 0) {
    value = VEKUnicodeString();
    return S_OK;
  }
  // Lengths of 0x80000000 and above arrive as negative numbers and would become huge once
  // converted to an unsigned size.
  if (length < 0) return E_FAIL;
  // The answer's own size bounds what a length may claim before anything is allocated.
  if (uint64_t(length) > vek::sidl::AnswerLimit()) return Fail(E_FAIL);
  std::unique_ptr<char[]> bytes(new (std::nothrow) char[size_t(length)]);
  if (!bytes) return E_FAIL;
  uint64_t got = uint64_t(length);
  const HRESULT result = ReadSidl(bytes.get(), got);
  if (result != S_OK || got != uint64_t(length)) {
    // Part of the text may already have been taken from the stream, so later reads would start in
    // the wrong place. The channel is therefore closed for further reading.
    m_failed = true;
    return E_FAIL;
  }
  value.BuildFromUTF8(bytes.get(), size_t(length));
  return S_OK;
}

HRESULT QELSysHTTPCommunication::ReadPartOfMultyPart(char**, uint64_t, const char**) { return E_FAIL; }
HRESULT QELSysHTTPCommunication::Timeout(uint64_t&) { return E_FAIL; }
