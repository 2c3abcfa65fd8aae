// The file client: the facade's table over a local file, opened by Get and read by DownloadEx.
#include <veksys/httpclient.h>
#include <veksys/httptools.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/fs/file_io.h"

namespace {

// Puts a local file behind the client interface: the three-argument Get opens and measures the
// file, and DownloadEx reads the open stream into a malloc'ed buffer. The two share m_file and
// m_size, so Get has to succeed before DownloadEx can deliver bytes. Without an open stream
// DownloadEx finds nothing to read. It closes the stream on reaching the end of the file; the
// destructor and the next Get close it as well.
constexpr int kFileClientType = -666;
constexpr int kOnePieceFlag = 0x1000;
constexpr uint64_t kDefaultCapacity = 65535;
constexpr int kLengthMismatch = -4;
constexpr char kDownloadWhere[] = "VEKHttpFileClient::Download";

// Opens a channel for this one message; the final true makes ReturnHR destroy it again. A negative
// code comes back unchanged.
HRESULT TraceFailure(const char* what, LONG code) {
  QELSysTrace* trace = nullptr;
  VEKHttpTraceOpen(&trace);
  return ReturnHR(VEKHttpDriver::_DriverID, &trace, kDownloadWhere, what, code, true);
}

HRESULT TraceOutOfMemory() {
  QELSysTrace* trace = nullptr;
  VEKHttpTraceOpen(&trace);
  return ReturnOUTOFMEMORY(VEKHttpDriver::_DriverID, &trace, kDownloadWhere, "*oBody", true);
}

}  // namespace

// The arguments of all three constructors are ignored: the base is built with a null client name
// and the numbers 1 and 1.
VEKHttpFileClient::VEKHttpFileClient(void*) : VEKHttpClient(nullptr, 1, 1) {}

VEKHttpFileClient::VEKHttpFileClient(const char*, short, short) : VEKHttpClient(nullptr, 1, 1) {}

VEKHttpFileClient::VEKHttpFileClient(const char*, const char*, short, short) : VEKHttpClient(nullptr, 1, 1) {}

VEKHttpFileClient::VEKHttpFileClient(const VEKHttpFileClient& other) : VEKHttpClient(other) { CopyFileFrom(other); }

VEKHttpFileClient& VEKHttpFileClient::operator=(const VEKHttpFileClient& other) {
  // Without this test a self-assignment would close the very stream that CopyFileFrom reopens
  // from.
  if (this == &other) return *this;
  VEKHttpClient::operator=(other);
  // CopyFileFrom overwrites m_file without closing it, so the old stream has to go first.
  QELSysFClose(m_file);
  CopyFileFrom(other);
  return *this;
}

VEKHttpFileClient::~VEKHttpFileClient() { QELSysFClose(m_file); }

// Each client closes its own file, so a copy reads through a stream of its own at the source's
// position (sharing the stream closed it twice).
void VEKHttpFileClient::CopyFileFrom(const VEKHttpFileClient& other) {
  m_size = other.m_size;
  // A blank descriptor makes the copy of a client with no open file hold no stream either.
  m_file = QELSysFileDescriptor{};
  if (other.m_file.m_pFile != nullptr) m_file.m_pFile = vek::platform::ReopenReadStreamAt(other.m_file.m_pFile);
}

int VEKHttpFileClient::Get(const char* path, int, int*) {
  QELSysFClose(m_file);
  // Cleared before opening, so a failed Get does not leave the size of the previous file behind.
  m_size = 0;
  HRESULT hr = QELSysFOpen(path, "rb", m_file, 0);
  if (FAILED(hr)) return hr;
  ULONGLONG size = 0;
  hr = QELSysFSize(m_file, &size);
  if (FAILED(hr)) return hr;
  m_size = size;
  return 0;
}

// On entry *length is the expected byte count, or 0 if unknown; on success it is the count read.
// The caller owns *body and releases it with free; it stays null when no bytes were read.
int VEKHttpFileClient::DownloadEx(int flags, uint64_t* length, char** body, int*) {
  if (length == nullptr || body == nullptr) return TraceFailure("E_INVALIDARG", E_INVALIDARG);
  *body = nullptr;
  // Has to be read before *length is zeroed for the error returns.
  const uint64_t expected = *length;
  uint64_t capacity = expected != 0 ? expected : kDefaultCapacity;
  *length = 0;
  // One extra byte holds the terminator; the SIZE_MAX test keeps capacity + 1 from wrapping to 0.
  char* buffer = capacity < SIZE_MAX ? static_cast<char*>(std::malloc(capacity + 1)) : nullptr;
  if (buffer == nullptr) return TraceOutOfMemory();
  uint64_t used = 0;
  while (m_file.m_pFile != nullptr) {
    // Only a read of zero bytes proves the end, so even an exact fit grows once: with 1000
    // expected and 1000 read, the buffer becomes 2000 and the next read returns 0.
    if (used == capacity) {
      const uint64_t grown = capacity * 2;
      // The first test catches a doubling that wrapped round, the second keeps room for the
      // terminator.
      char* larger = grown > capacity && grown < SIZE_MAX ? static_cast<char*>(std::malloc(grown + 1)) : nullptr;
      if (larger == nullptr) {
        std::free(buffer);
        return TraceOutOfMemory();
      }
      std::memcpy(larger, buffer, used);
      std::free(buffer);
      buffer = larger;
      capacity = grown;
    }
    const uint64_t room = capacity - used;
    // The read takes an unsigned count; a larger room is filled over several rounds.
    const unsigned ask = room > UINT_MAX ? UINT_MAX : static_cast<unsigned>(room);
    unsigned got = 0;
    const HRESULT hr = QELSysFRead(m_file, buffer + used, ask, &got);
    if (FAILED(hr)) {
      std::free(buffer);
      *length = 0;
      return hr;
    }
    if (got == 0) {
      QELSysFClose(m_file);
      break;
    }
    used += got;
    // One successful read is enough here. The stream stays open at its position, so the next call
    // continues there.
    if ((flags & kOnePieceFlag) != 0) break;
  }
  *length = used;
  if (used != 0) {
    // In bounds even when used equals capacity, thanks to the extra byte; the terminator is not
    // counted in *length.
    buffer[used] = '\0';
    *body = buffer;
  } else {
    std::free(buffer);
  }
  // A wrong length discards the data and returns -4. This also holds for a single piece: 1000
  // expected but 600 read is a failure.
  if (expected != 0 && used != expected) {
    std::free(*body);
    *body = nullptr;
    *length = 0;
    return TraceFailure("LenResponse != Size", kLengthMismatch);
  }
  return 0;
}

int VEKHttpFileClient::GetType() { return kFileClientType; }

// The operations a file cannot serve answer 0 and do nothing.
int VEKHttpFileClient::Connect(const char*, unsigned short, int) { return 0; }
int VEKHttpFileClient::Connection(const char*) { return 0; }
// This overload does not open the file and leaves the outputs untouched; only the three-argument
// Get opens it.
int VEKHttpFileClient::Get(const char*, int, char**, int*, int*) { return 0; }
int VEKHttpFileClient::GetSegment(const char*, int, int, long, uint64_t, char**, int*, int*) { return 0; }
int VEKHttpFileClient::Post(const char*, int, tagTypeFormat, VEKSysHttpStreamer*, int*, char**, int*) { return 0; }
int VEKHttpFileClient::Post(const char*, int, const char*, uint64_t, tagTypeFormat, int*, char**, int*) { return 0; }
int VEKHttpFileClient::Put(const char*, int, const char*, uint64_t, tagTypeFormat, int*, char**, int*) { return 0; }
int VEKHttpFileClient::Patch(const char*, int, const char*, uint64_t, tagTypeFormat, int*, char**, int*) { return 0; }
int VEKHttpFileClient::Head(const char*, _stat64i32*) { return 0; }
int VEKHttpFileClient::Head64(const char*, _stat64*) { return 0; }
int VEKHttpFileClient::Delete(const char*, int, char**, int*, int*) { return 0; }
int VEKHttpFileClient::Link(const char*, int, char**, int*, int*) { return 0; }
int VEKHttpFileClient::OpenRequest(const char*, const char*, unsigned long, const char**) { return 0; }
int VEKHttpFileClient::AddRequestHeaders(const char*, unsigned long) { return 0; }
int VEKHttpFileClient::SendRequest(const char*, uint64_t) { return 0; }
int VEKHttpFileClient::SendRawData(const char*, uint64_t) { return 0; }
int VEKHttpFileClient::CloseRequest() { return 0; }
int VEKHttpFileClient::GetResponseHeaders(char**, uint64_t*, uint64_t*, unsigned long, const char*) { return 0; }
int VEKHttpFileClient::GetOptions(unsigned long, void*, uint64_t*) { return 0; }
int VEKHttpFileClient::SetOptions(unsigned long, const void*, uint64_t) { return 0; }
// File contents come from DownloadEx alone.
int VEKHttpFileClient::Download(uint64_t*, char**) { return 0; }
int VEKHttpFileClient::BeginSendRequest(int, uint64_t) { return 0; }
int VEKHttpFileClient::SendRequest(VEKSysHttpStreamer*) { return 0; }
const char* VEKHttpFileClient::GetLastRedirectUrl() { return nullptr; }
int VEKHttpFileClient::Cancel() { return 0; }
