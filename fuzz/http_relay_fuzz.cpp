// The relay over helper I/O: the request head reader, both body copies and the answer's extent
// over any client and server streams, read in pieces of the input's choosing. Results stay in
// 0 to 5, nothing is written beyond what was read plus the rebuilt head, and a body taken by the
// caller is never longer than the client stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <veksys/httprelay.h>

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Plays both peers of the relay from two separate slices of the fuzz input, each with its own read
// position. Written bytes are dropped and only their totals kept, for the bounds checked after
// Forward. The slices are borrowed, so the input must outlive the helper.
class StreamHelper : public VEKSysHTTPRelayHelper {
 public:
  StreamHelper(const uint8_t* client, size_t clientSize, const uint8_t* server, size_t serverSize, int piece)
      : m_client(client), m_clientSize(clientSize), m_server(server), m_serverSize(serverSize), m_piece(piece) {}
  int ReadFromClient(char* buffer, int size, int* count) override {
    return Next(m_client, m_clientSize, m_clientAt, buffer, size, count);
  }
  int ReadFromServer(char* buffer, int size, int* count) override {
    return Next(m_server, m_serverSize, m_serverAt, buffer, size, count);
  }
  int WriteToClient(const char*, int length) override {
    Check(length > 0);
    toClient += static_cast<size_t>(length);
    return 0;
  }
  int WriteToServer(const char*, int length) override {
    Check(length > 0);
    toServer += static_cast<size_t>(length);
    return 0;
  }
  size_t toClient = 0;
  size_t toServer = 0;

 private:
  // Returns 1 once the slice is used up, leaving count and buffer untouched; otherwise copies the
  // smallest of the bytes left, the room and the piece size. With 10 bytes left, room for 4096 and
  // a piece of 4, successive calls give 4, 4 and 2, then 1 is returned.
  int Next(const uint8_t* data, size_t size, size_t& at, char* buffer, int room, int* count) {
    // With no room, a read would succeed with zero bytes and the position would not move.
    Check(room > 0);
    if (at == size) return 1;
    const size_t n = std::min({size - at, static_cast<size_t>(room), static_cast<size_t>(m_piece)});
    std::memcpy(buffer, data + at, n);
    at += n;
    *count = static_cast<int>(n);
    return 0;
  }
  const uint8_t* m_client;
  size_t m_clientSize;
  size_t m_clientAt = 0;
  const uint8_t* m_server;
  size_t m_serverSize;
  size_t m_serverAt = 0;
  int m_piece;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int mode = data[0];
  // Ranges from 1 to 16321; the added 1 keeps every successful read moving forward.
  const int piece = 1 + data[1] * 64;
  // Clamped so that both slices stay inside the input. With size 104 and bytes 1 and 10, the
  // client gets 74 bytes and the server the remaining 26.
  const size_t split = std::min<size_t>(size - 4, static_cast<size_t>(data[2]) * 64 + data[3]);
  const uint8_t* client = data + 4;
  StreamHelper helper(client, split, client + split, size - 4 - split, piece);
  VEKSysHTTPRelay relay;
  relay.SetHelper(&helper);
  char* method = nullptr;
  char* path = nullptr;
  char** names = nullptr;
  char** values = nullptr;
  int count = 0;
  const int read = relay.GetRequestHeaders(nullptr, &method, &path, &names, &values, &count);
  Check(read >= 0 && read <= 2);
  if (read != VEKSysHTTPRelayOK) return 0;
  Check(count >= 0 && count <= VEKSysHTTPRelay::kMaxFields);
  // A line feed left in a value would start a new header line once the head is rebuilt.
  for (int i = 0; i < count; ++i) Check(std::strchr(values[i], '\n') == nullptr);
  if ((mode & 1) != 0) {
    char* body = nullptr;
    int length = 0;
    const int rc = relay.GetRequestBody(&body, &length);
    Check(rc >= 0 && rc <= 4);
    // A refusal must not hand out a buffer, so the free below then gets null, which is harmless.
    Check(rc == VEKSysHTTPRelayOK || body == nullptr);
    Check(length >= 0 && static_cast<size_t>(length) <= split);
    std::free(body);
    return 0;
  }
  const char* extra[] = {"Via: 1.1 fuzz", "X-Extra: 1"};
  const int rc = relay.Forward(nullptr, "backend:8080", path, names, values, count, extra, (mode & 2) != 0 ? 2 : 0,
                               -1, nullptr, nullptr);
  Check(rc >= 0 && rc <= 5);
  Check(helper.toServer <= split + VEKSysHTTPRelay::kHeadCapacity);
  // Allows 64 bytes on top of the server slice: with 26 server bytes, at most 90 may reach the
  // client.
  Check(helper.toClient <= size - 4 - split + 64);
  return 0;
}
