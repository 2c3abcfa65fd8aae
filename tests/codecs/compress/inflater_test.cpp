/*
 * Drives VEKSysInflater through its life: Init, then SetInput and Inflate in turn until Finished,
 * with Reset to start over and End to close. Deflate produces the input with zlib itself, and
 * InflateAll is the feeding loop shared by most tests, splitting input and output into chosen
 * sizes. NeedsInput, NeedsDictionary and Finished steer that loop, and GetErrorMsg explains the
 * latest failure. Before Init and after End, calls that need a stream fail with a fixed message.
 */
#include <veksys/compress.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> Text(size_t n) {
  std::mt19937 gen(7);
  std::vector<unsigned char> v(n);
  for (auto& b : v) b = static_cast<unsigned char>('a' + gen() % 5);
  return v;
}

// bits selects the format as in zlib: 15 gives a zlib header and checksum, -15 raw deflate data
// without either. A dictionary has to be set after deflateInit2 and before the first deflate call.
std::vector<unsigned char> Deflate(const std::vector<unsigned char>& data, int bits,
                                   const std::string& dictionary = {}) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, 6, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  if (!dictionary.empty())
    deflateSetDictionary(&s, reinterpret_cast<const Bytef*>(dictionary.data()), static_cast<uInt>(dictionary.size()));
  // Room for the whole result, since the single Z_FINISH call below must reach the end of the
  // stream.
  std::vector<unsigned char> out(deflateBound(&s, data.size()) + 16);
  s.next_in = const_cast<Bytef*>(data.data());
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  // total_out is read before deflateEnd closes the stream.
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// Feeds the input in pieces of `piece` bytes, output in pieces of `room` bytes.
std::vector<unsigned char> InflateAll(VEKSysInflater& inf, std::vector<unsigned char>& input, size_t piece, int room) {
  std::vector<unsigned char> out;
  // Output is written at offset 3, so an inflater that ignored the offset would return shifted
  // data.
  std::vector<unsigned char> buf(room + 3);
  size_t fed = 0;
  // The guard bounds the loop, so an inflater that stops making progress fails the test instead of
  // hanging it.
  for (int guard = 0; !inf.Finished() && guard < 10000000; ++guard) {
    if (inf.NeedsInput()) {
      // Input used up without an end of stream: stop and let the caller's Finished check report
      // it.
      if (fed == input.size()) break;
      const size_t n = std::min(piece, input.size() - fed);
      EXPECT_EQ(inf.SetInput(input.data(), static_cast<int>(fed), static_cast<int>(n)), S_OK);
      fed += n;
    }
    int produced = -1;
    EXPECT_EQ(inf.Inflate(buf.data(), 3, room, produced), S_OK) << (inf.GetErrorMsg() ? inf.GetErrorMsg() : "");
    // The stream waits for its dictionary and further calls would bring nothing, so the caller
    // continues from here with the rest of the input still pending.
    if (inf.NeedsDictionary()) break;
    out.insert(out.end(), buf.begin() + 3, buf.begin() + 3 + produced);
  }
  return out;
}

TEST(Inflater, ANewInflaterNeedsInputAndIsNotOpened) {
  VEKSysInflater inf;
  EXPECT_TRUE(inf.NeedsInput());
  EXPECT_EQ(inf.GetRemaining(), 0);
  EXPECT_FALSE(inf.Finished());
  EXPECT_EQ(inf.GetErrorMsg(), nullptr);
  unsigned char buf[4];
  // A non-zero start shows that a failing call also resets the count.
  int produced = 5;
  EXPECT_EQ(inf.Inflate(buf, 0, 4, produced), E_FAIL);
  EXPECT_STREQ(inf.GetErrorMsg(), "inflater not opened");
  EXPECT_EQ(produced, 0);
  int v = 0;
  int64_t w = 0;
  EXPECT_EQ(inf.GetAdler(v), E_FAIL);
  EXPECT_EQ(inf.GetTotalIn(v), E_FAIL);
  EXPECT_EQ(inf.GetTotalOut(v), E_FAIL);
  EXPECT_EQ(inf.GetBytesRead(w), E_FAIL);
  EXPECT_EQ(inf.GetBytesWritten(w), E_FAIL);
  EXPECT_EQ(inf.SetDictionary(buf, 0, 1), E_FAIL);
  EXPECT_STREQ(inf.GetErrorMsg(), "inflater not opened");
  EXPECT_EQ(inf.Reset(), E_FAIL);
  // SetInput needs no stream, and a success clears the message.
  EXPECT_EQ(inf.SetInput(buf, 0, 4), S_OK);
  EXPECT_EQ(inf.GetErrorMsg(), nullptr);
  EXPECT_FALSE(inf.NeedsInput());
}

TEST(Inflater, InvalidArgumentsAreRefused) {
  VEKSysInflater inf;
  ASSERT_EQ(inf.Init(0), S_OK);
  unsigned char buf[4];
  int produced = 0;
  // A null buffer with a length, a negative offset and a negative length. The stream is open, so
  // the refusal comes from the arguments.
  const struct { unsigned char* b; int off; int len; } cases[] = {{nullptr, 0, 1}, {buf, -1, 1}, {buf, 0, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(inf.Inflate(c.b, c.off, c.len, produced), E_FAIL);
    EXPECT_STREQ(inf.GetErrorMsg(), "invalid arguments");
    EXPECT_EQ(inf.SetInput(c.b, c.off, c.len), E_FAIL);
    EXPECT_EQ(inf.SetDictionary(c.b, c.off, c.len), E_FAIL);
    EXPECT_STREQ(inf.GetErrorMsg(), "invalid arguments");
  }
}

TEST(Inflater, RawAndZlibDataInflateInAnyPieces) {
  const auto data = Text(300000);
  for (int nowrap : {1, 0}) {
    auto packed = Deflate(data, nowrap ? -15 : 15);
    // One-byte pieces split headers, codes and trailer at each possible point, while packed.size()
    // hands over everything at once.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{65536}, packed.size()}) {
      VEKSysInflater inf;
      ASSERT_EQ(inf.Init(static_cast<unsigned char>(nowrap)), S_OK);
      // The one-byte run also uses a small output buffer, so both sides run dry many times.
      const auto out = InflateAll(inf, packed, piece, piece == 1 ? 1000 : 65536);
      EXPECT_TRUE(inf.Finished()) << nowrap << " " << piece;
      EXPECT_EQ(out, data);
      int in = 0, total = 0, adler = 0;
      int64_t read = 0, written = 0;
      ASSERT_EQ(inf.GetTotalIn(in), S_OK);
      ASSERT_EQ(inf.GetTotalOut(total), S_OK);
      ASSERT_EQ(inf.GetBytesRead(read), S_OK);
      ASSERT_EQ(inf.GetBytesWritten(written), S_OK);
      EXPECT_EQ(in, static_cast<int>(packed.size()));
      EXPECT_EQ(read, static_cast<int64_t>(packed.size()));
      EXPECT_EQ(total, static_cast<int>(data.size()));
      EXPECT_EQ(written, static_cast<int64_t>(data.size()));
      // Raw deflate carries no Adler-32, so the checksum is compared for zlib data alone.
      if (!nowrap) {
        ASSERT_EQ(inf.GetAdler(adler), S_OK);
        // The checksum arrives in a signed int. Going through unsigned first keeps a set top bit
        // from being sign-extended when it widens to uLong.
        EXPECT_EQ(static_cast<uLong>(static_cast<unsigned>(adler)), adler32(1, data.data(), static_cast<uInt>(data.size())));
      }
    }
  }
}

TEST(Inflater, ZlibDataWithoutNowrapFailsAsRawWithZlibsMessage) {
  auto packed = Deflate(Text(1000), 15);
  VEKSysInflater inf;
  // Read as raw data, the leading zlib byte 0x78 has its low three bits clear, which announces a
  // stored block; the bytes after it then fail as that block's length and its complement.
  ASSERT_EQ(inf.Init(1), S_OK);
  ASSERT_EQ(inf.SetInput(packed.data(), 0, static_cast<int>(packed.size())), S_OK);
  unsigned char out[2000];
  int produced = 0;
  HRESULT hr = S_OK;
  // The error may take more than one call to surface, so up to ten are allowed.
  for (int i = 0; i < 10 && hr == S_OK && !inf.Finished(); ++i) hr = inf.Inflate(out, 0, sizeof out, produced);
  EXPECT_EQ(hr, E_FAIL);
  ASSERT_NE(inf.GetErrorMsg(), nullptr);
  EXPECT_GT(std::strlen(inf.GetErrorMsg()), 0u);
}

TEST(Inflater, APresetDictionaryIsAskedForAndChecked) {
  const std::string dictionary = "abcdeabcdeabcde-dictionary";
  const auto data = Text(5000);
  auto packed = Deflate(data, 15, dictionary);
  // SetDictionary is given a non-const pointer, so it gets a writable copy.
  std::string dict = dictionary;
  {
    VEKSysInflater inf;
    ASSERT_EQ(inf.Init(0), S_OK);
    auto out = InflateAll(inf, packed, packed.size(), 65536);
    ASSERT_TRUE(inf.NeedsDictionary());
    EXPECT_TRUE(out.empty());
    ASSERT_EQ(inf.SetDictionary(reinterpret_cast<unsigned char*>(dict.data()), 0, static_cast<int>(dict.size())), S_OK);
    EXPECT_FALSE(inf.NeedsDictionary());
    std::vector<unsigned char> buf(65536);
    int produced = 0;
    // No SetInput in between: the input given before the dictionary was asked for is still there
    // and is enough to finish.
    ASSERT_EQ(inf.Inflate(buf.data(), 0, static_cast<int>(buf.size()), produced), S_OK);
    EXPECT_TRUE(inf.Finished());
    buf.resize(produced);
    EXPECT_EQ(buf, data);
  }
  {
    VEKSysInflater inf;
    ASSERT_EQ(inf.Init(0), S_OK);
    InflateAll(inf, packed, packed.size(), 65536);
    ASSERT_TRUE(inf.NeedsDictionary());
    std::string wrong = "not the dictionary";
    // The stream carries the Adler-32 of its dictionary, and zlib refuses one that does not match.
    EXPECT_EQ(inf.SetDictionary(reinterpret_cast<unsigned char*>(wrong.data()), 0, static_cast<int>(wrong.size())), E_FAIL);
    ASSERT_NE(inf.GetErrorMsg(), nullptr);
    // The request is cleared even though the dictionary was refused, so NeedsDictionary alone does
    // not tell whether one was accepted.
    EXPECT_FALSE(inf.NeedsDictionary());
  }
}

TEST(Inflater, ResetStartsANewStreamAndEndCloses) {
  const auto data = Text(2000);
  auto packed = Deflate(data, -15);
  VEKSysInflater inf;
  ASSERT_EQ(inf.Init(1), S_OK);
  EXPECT_EQ(InflateAll(inf, packed, 100, 500), data);
  ASSERT_TRUE(inf.Finished());
  ASSERT_EQ(inf.Reset(), S_OK);
  EXPECT_FALSE(inf.Finished());
  EXPECT_TRUE(inf.NeedsInput());
  // Other piece sizes than before the Reset, so leftovers of the first stream would spoil the
  // result.
  EXPECT_EQ(InflateAll(inf, packed, 3, 64), data);
  EXPECT_EQ(inf.End(), S_OK);
  unsigned char buf[4];
  int produced = 0;
  EXPECT_EQ(inf.Inflate(buf, 0, 4, produced), E_FAIL);
  EXPECT_STREQ(inf.GetErrorMsg(), "inflater not opened");
  // Ending an inflater that is already closed counts as success.
  EXPECT_EQ(inf.End(), S_OK);
  // Init again on the same object; Init on an open one ends the old stream first.
  ASSERT_EQ(inf.Init(1), S_OK);
  ASSERT_EQ(inf.Init(1), S_OK);
  EXPECT_EQ(InflateAll(inf, packed, packed.size(), 4096), data);
}

TEST(Inflater, NoOutputRoomIsNoProgressNotAFailure) {
  auto packed = Deflate(Text(100), 15);
  VEKSysInflater inf;
  ASSERT_EQ(inf.Init(0), S_OK);
  ASSERT_EQ(inf.SetInput(packed.data(), 0, static_cast<int>(packed.size())), S_OK);
  unsigned char buf[1];
  // 9 must be overwritten with 0. With input waiting and no room, zlib cannot advance, and that is
  // reported as success with nothing produced.
  int produced = 9;
  EXPECT_EQ(inf.Inflate(buf, 0, 0, produced), S_OK);
  EXPECT_EQ(produced, 0);
}

}  // namespace
