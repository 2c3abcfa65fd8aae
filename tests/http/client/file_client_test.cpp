// The file client: a local file served through the facade's table, read whole or one piece per
// call, with the expected length checked, and copies that read on their own.
#include <gtest/gtest.h>
#include <malloc.h>

#include <veksys/filefunctions.h>
#include <veksys/httpclient.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "tests/platform/fs/fs_temp_dir.h"

namespace {

// Tests the client that serves local files through the HTTP client's interface. Get names the
// file, and DownloadEx then reads it, either whole or one piece per call, from a position that the
// client keeps between calls. The tests compare bodies with generated data, check lengths around
// the 65,535-byte buffer size, and copy a client in the middle of a file. The last one covers
// refused arguments and the network operations, which do nothing and return 0.
std::string Pattern(size_t size) {
  std::string data(size, '\0');
  // The term i / 251 shifts the alphabet every 251 bytes, so a lost, repeated or misplaced piece
  // shows up in the comparison. The second piece, at 65,535, starts with 'c' where the first
  // starts with 'a'.
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return data;
}

class FileClient : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& data) {
    const std::string path = dir_.Native(name);
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }

  // DownloadEx with an expected length; the body is owned by the result.
  struct Read {
    int result = 0;
    uint64_t length = 0;
    // The body comes from the C heap and the caller has to release it with free.
    std::unique_ptr<char, decltype(&std::free)> body{nullptr, &std::free};
  };
  static Read Download(VEKHttpFileClient& client, uint64_t expected, int flags = 0) {
    Read read;
    char* body = reinterpret_cast<char*>(8);  // cleared on entry
    // The length works both ways: on entry it is the length expected, with 0 for no expectation,
    // and on return the number of bytes read.
    read.length = expected;
    read.result = client.DownloadEx(flags, &read.length, &body, nullptr);
    read.body.reset(body);
    return read;
  }

  vektest::FsTempDir dir_;
};

TEST_F(FileClient, ReadsAWholeFileGrowingItsBuffer) {
  const std::string data = Pattern(200000);
  VEKHttpFileClient client;
  ASSERT_EQ(client.Get(Write("big.bin", data).c_str(), 0, nullptr), 0);
  const Read read = Download(client, 0);
  ASSERT_EQ(read.result, 0);
  ASSERT_EQ(read.length, data.size());
  ASSERT_NE(read.body, nullptr);
  EXPECT_EQ(std::string(read.body.get(), read.length), data);
  EXPECT_EQ(read.body.get()[read.length], '\0');
  // 65,535 doubled twice: the body is the 262,140-byte buffer (plus its terminator).
  const size_t usable = malloc_usable_size(read.body.get());
  // The allocator may round a request up, hence a range. The lower bound shows that the body is
  // the grown buffer itself, not a copy cut down to 200,000 bytes.
  EXPECT_GE(usable, 262141u);
  EXPECT_LT(usable, 262141u + 8192u);
  // The file was read to its end and closed: nothing more.
  const Read after = Download(client, 0);
  EXPECT_EQ(after.result, 0);
  EXPECT_EQ(after.length, 0u);
  EXPECT_EQ(after.body, nullptr);
}

TEST_F(FileClient, ExpectedLengthMustBeMet) {
  // The expected length must match exactly; a file that is longer fails with -4 just like one that
  // is shorter. The larger sizes sit at the edges of the buffer: 65,535 fills the first one
  // exactly, 65,536 goes one byte over, and 131,071 is one more than the doubled buffer holds.
  const struct {
    size_t size;
    uint64_t expected;
    int result;
  } cases[] = {{12, 10, -4}, {12, 11, -4}, {12, 12, 0}, {12, 13, -4}, {0, 1, -4}, {65536, 65535, -4},
               {65535, 65535, 0}, {131071, 131071, 0}};
  for (const auto& c : cases) {
    const std::string data = Pattern(c.size);
    VEKHttpFileClient client;
    ASSERT_EQ(client.Get(Write("f.bin", data).c_str(), 0, nullptr), 0);
    const Read read = Download(client, c.expected);
    EXPECT_EQ(read.result, c.result) << c.size << " for " << c.expected;
    if (c.result == 0) {
      EXPECT_EQ(read.length, c.size);
      ASSERT_NE(read.body, nullptr);
      EXPECT_EQ(std::string(read.body.get(), read.length), data);
    } else {
      // A failed check hands out nothing, even though bytes were read: the length goes back to 0
      // and the body is null.
      EXPECT_EQ(read.length, 0u) << c.size << " for " << c.expected;
      EXPECT_EQ(read.body, nullptr) << c.size << " for " << c.expected;
    }
  }
}

// Success does not promise a body. A caller must accept null together with length 0.
TEST_F(FileClient, AnEmptyFileGivesNoBody) {
  VEKHttpFileClient client;
  ASSERT_EQ(client.Get(Write("empty", "").c_str(), 0, nullptr), 0);
  const Read read = Download(client, 0);
  EXPECT_EQ(read.result, 0);
  EXPECT_EQ(read.length, 0u);
  EXPECT_EQ(read.body, nullptr);
}

TEST_F(FileClient, OnePiecePerCallWithFlag0x1000) {
  const std::string data = Pattern(200000);
  VEKHttpFileClient client;
  ASSERT_EQ(client.Get(Write("big.bin", data).c_str(), 0, nullptr), 0);
  std::string joined;
  std::vector<uint64_t> pieces;
  // Four calls return data, the last of them 200,000 - 196,605 = 3,395 bytes; the other four show
  // that reading past the end keeps succeeding with nothing.
  for (int call = 0; call < 8; ++call) {
    const Read read = Download(client, 0, 0x1000);
    ASSERT_EQ(read.result, 0);
    pieces.push_back(read.length);
    if (read.length == 0) {
      EXPECT_EQ(read.body, nullptr);
      continue;
    }
    joined.append(read.body.get(), read.length);
  }
  EXPECT_EQ(joined, data);
  const std::vector<uint64_t> expected = {65535, 65535, 65535, 200000 - 3 * 65535, 0, 0, 0, 0};
  EXPECT_EQ(pieces, expected);
}

TEST_F(FileClient, ACopyReadsOnItsOwnAfterTheSourceIsGone) {
  const std::string data = Pattern(200000);
  auto source = std::make_unique<VEKHttpFileClient>();
  ASSERT_EQ(source->Get(Write("big.bin", data).c_str(), 0, nullptr), 0);
  const Read first = Download(*source, 0, 0x1000);
  ASSERT_EQ(first.length, 65535u);
  // Copied after one piece, so both copies must begin at byte 65,535 and not at the start of the
  // file.
  VEKHttpFileClient copy(*source);
  VEKHttpFileClient assigned;
  assigned = *source;
  // The source goes on reading without moving the copies.
  const Read second = Download(*source, 0, 0x1000);
  ASSERT_EQ(second.length, 65535u);
  EXPECT_EQ(std::string(second.body.get(), second.length), data.substr(65535, 65535));
  // With the source destroyed, the copies can finish only if they do not depend on its open file.
  source.reset();
  // Each copy reads the remaining 134,465 bytes in full, so the first one reaching the end must
  // not move the second.
  for (VEKHttpFileClient* client : {&copy, &assigned}) {
    const Read rest = Download(*client, 0);
    ASSERT_EQ(rest.result, 0);
    ASSERT_EQ(rest.length, data.size() - 65535);
    EXPECT_EQ(std::string(rest.body.get(), rest.length), data.substr(65535));
  }
  // A copy of a client without a file has none either.
  VEKHttpFileClient empty;
  VEKHttpFileClient emptyCopy(empty);
  EXPECT_EQ(Download(emptyCopy, 0).length, 0u);
}

TEST_F(FileClient, RefusalsAndTheOperationsItDoesNotServe) {
  // The cast selects the constructor that takes a void pointer.
  VEKHttpFileClient client(static_cast<void*>(nullptr));
  // 0x80070002 is the Windows HRESULT for a file that was not found; it has the top bit set and so
  // is negative as an int.
  EXPECT_EQ(client.Get(dir_.Native("missing").c_str(), 0, nullptr), static_cast<int>(0x80070002u));
  uint64_t length = 0;
  char* body = nullptr;
  // Both output pointers are required, and a null one is refused even though no file is open.
  EXPECT_EQ(client.DownloadEx(0, nullptr, &body, nullptr), E_INVALIDARG);
  EXPECT_EQ(client.DownloadEx(0, &length, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(client.GetType(), -666);

  _stat64 wide{};
  _stat64i32 narrow{};
  // Each of these operations returns 0 without doing anything, so a caller cannot tell from the
  // result that no request was made. The unchanged null body checked below is the visible sign.
  const int results[] = {
      client.Connect("h", 80, 0),
      client.Connection("http://h/"),
      client.Get("http://h/", 0, &body, nullptr, nullptr),
      client.GetSegment("http://h/", 0, 0, 0L, 1, &body, nullptr, nullptr),
      client.Post("http://h/", 0, "d", 1, TypeFormatText, nullptr, &body, nullptr),
      client.Post("http://h/", 0, TypeFormatText, nullptr),
      client.Put("http://h/", 0, "d", 1, TypeFormatText, nullptr, &body, nullptr),
      client.Patch("http://h/", 0, "d", 1, TypeFormatText, nullptr, &body, nullptr),
      client.Head("http://h/", &narrow),
      client.Head64("http://h/", &wide),
      client.Head("http://h/"),
      client.Delete("http://h/", 0, &body, nullptr, nullptr),
      client.Link("http://h/", 0, &body, nullptr, nullptr),
      client.OpenRequest("GET", "http://h/", 0, nullptr),
      client.AddRequestHeaders("A: b", 0),
      client.SendRequest("d", 1),
      client.SendRawData("d", 1),
      client.CloseRequest(),
      client.GetResponseHeaders(&body, &length, nullptr, 0, nullptr),
      client.GetOptions(2, &length, &length),
      client.SetOptions(2, &length, 4),
      client.Download(&length, &body),
      client.BeginSendRequest(0, 1),
      client.SendRequest(static_cast<VEKSysHttpStreamer*>(nullptr)),
      client.Cancel(),
  };
  for (size_t i = 0; i < sizeof results / sizeof results[0]; ++i) EXPECT_EQ(results[i], 0) << "operation " << i;
  EXPECT_EQ(body, nullptr);
  EXPECT_EQ(client.GetLastRedirectUrl(), nullptr);
  // Through the synchronous client's table as well.
  VEKHttpClient& base = client;
  EXPECT_EQ(base.Get("http://h/", 0, &body, nullptr, nullptr), 0);
  EXPECT_EQ(base.Put("http://h/", 0, "d", 1, TypeFormatText, nullptr, nullptr, nullptr), 0);
}

}  // namespace
