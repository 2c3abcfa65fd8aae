/*
 * Checks the SIDL packet code byte by byte: the header of a request, the framing and decoding of
 * answers, and the error stream an answer can carry. Small helpers build the answers, so a test
 * can spoil one length or flag and leave the rest valid. Framing works from the two big-endian
 * lengths that open a packet and a size limit; decoding then yields data, an error or a dropped
 * packet. Error streams are parsed both alone and inside a packet.
 */
#include "cloud/sidl/packets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <veksys/compress.h>

using namespace vek::sidl;

namespace {

using Bytes = std::vector<uint8_t>;

void Big(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); }
void Little(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }

// An answer packet: control part of the four words (plus extra), then the data part.
Bytes Answer(int32_t sequence, const Bytes& data, bool compressed, uint32_t u, const Bytes& extraControl = {}) {
  Bytes b;
  // The control length counts the four words and any extra, but not the 8-byte prefix: an error
  // packet with the 29-byte stream says 16 + 4 + 29 = 49.
  Big(b, uint32_t(16 + extraControl.size()));
  Big(b, uint32_t(data.size()));
  Little(b, 1);
  Little(b, uint32_t(sequence));
  Little(b, compressed ? 1 : 0);
  Little(b, u);
  b.insert(b.end(), extraControl.begin(), extraControl.end());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Bytes 0-3 give L = 29, byte 5 the catalogue offset 20, bytes 8 and 9 the lengths of C and K,
// which each end in a zero byte. Byte 12 counts parameters; the one at 24 is a big-endian length
// of 1, then x.
const Bytes kErrorStream = {0, 0, 0, 0x1D, 0, 0x14, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                            0x43, 0, 0x4B, 0, 0, 0, 0, 1, 0x78};

// Sequence -1 marks an error. The stream sits in the control part behind its own little-endian
// length, passed separately so that it can disagree with the real size.
Bytes ErrorPacket(const Bytes& stream, uint32_t length) {
  Bytes extra;
  Little(extra, length);
  extra.insert(extra.end(), stream.begin(), stream.end());
  Bytes b = Answer(-1, {}, false, 0, extra);
  return b;
}

}  // namespace

TEST(SidlRequestHeader, OnePacketRequestIsTheKnownFortyNineBytes) {
  Bytes packet(45 + 4);
  WriteRequestHeader(packet.data(), "P", 15000, 0);
  FinishRequestHeader(packet.data(), 1, 4, 1, false, 4, 0x100000 | kFlagLastPacket | kFlagPing);
  packet[45] = 2;
  // The 8-byte prefix and 0x25 = 37 bytes of control make the 45-byte header. Bytes 28-31 are
  // 15000 (0x3A98), 32-35 the name length and 36 the P; the last-packet and ping flags show as the
  // 3 in byte 40.
  const Bytes expected = {0, 0, 0, 0x25, 0, 0, 0, 4, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0,
                          0x98, 0x3A, 0, 0, 1, 0, 0, 0, 0x50, 0, 0, 0x10, 3, 0, 0, 0, 0, 2, 0, 0, 0};
  EXPECT_EQ(packet, expected);
}

TEST(SidlAnswerDecoding, DataPacketYieldsItsBytes) {
  const Bytes packet = {0, 0, 0, 0x10, 0, 0, 0, 4, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0};
  uint64_t total = 0;
  ASSERT_EQ(FramePacket(packet.data(), packet.size(), kDefaultAnswerLimit, total), Framing::Complete);
  EXPECT_EQ(total, 28u);
  DecodedPacket out;
  ASSERT_EQ(DecodePacket(packet.data(), total, kDefaultAnswerLimit, out), S_OK);
  ASSERT_EQ(out.kind, DecodedPacket::Data);
  ASSERT_EQ(out.size, 4u);
  EXPECT_EQ(std::string(out.data.get(), 4), std::string("\x02\0\0\0", 4));
}

TEST(SidlAnswerDecoding, CompressedPacketIsInflatedToExactlyU) {
  const std::string text(5000, 'a');
  Bytes z(VEKSysCompressBound(5000));
  size_t zlen = z.size();
  ASSERT_EQ(VEKSysCompress(text.data(), 5000, z.data(), &zlen), S_OK);
  z.resize(zlen);
  DecodedPacket out;
  Bytes good = Answer(0, z, true, 5000);
  ASSERT_EQ(DecodePacket(good.data(), good.size(), kDefaultAnswerLimit, out), S_OK);
  EXPECT_EQ(std::string(out.data.get(), out.size), text);
  // One byte off in either direction fails, so U is an exact size and not just an upper bound.
  for (uint32_t u : {4999u, 5001u}) {
    Bytes bad = Answer(0, z, true, u);
    EXPECT_EQ(DecodePacket(bad.data(), bad.size(), kDefaultAnswerLimit, out), E_FAIL) << u;
  }
}

TEST(SidlAnswerDecoding, HostileAnswersFailWithoutBigAllocation) {
  DecodedPacket out;
  uint64_t total = 0;
  // U far above D (a 4 GiB claim, a claim above the limit, U > D beyond what deflate yields).
  for (uint32_t u : {0xFFFFFFFFu, uint32_t(kDefaultAnswerLimit) + 1, 100000u}) {
    Bytes p = Answer(0, {0x78, 0x9C, 3, 0, 0, 0, 0, 1}, true, u);
    EXPECT_EQ(DecodePacket(p.data(), p.size(), kDefaultAnswerLimit, out), E_FAIL) << u;
  }
  // The prefix's C + D near 2^32, and 8 + C + D summed in 64 bits.
  Bytes huge = {0xFF, 0xFF, 0xFF, 0xF0, 0, 0, 0, 0x20};
  // Summed in 32 bits, C + D would wrap to 0x10 and the packet would look small.
  EXPECT_EQ(FramePacket(huge.data(), huge.size(), kDefaultAnswerLimit, total), Framing::TooLarge);
  EXPECT_EQ(total, 8ull + 0xFFFFFFF0ull + 0x20);
  Bytes atLimit = {0, 0, 0, 16, 0, 0, 0, 0};
  // 8 + 16 + 0 = 24 just meets a limit of 24, so only the remaining bytes are lacking, while 23
  // refuses it from the prefix alone. With 7 bytes the lengths can't be read yet, so the limit
  // doesn't matter.
  EXPECT_EQ(FramePacket(atLimit.data(), 8, 24, total), Framing::Incomplete);
  EXPECT_EQ(FramePacket(atLimit.data(), 8, 23, total), Framing::TooLarge);
  EXPECT_EQ(FramePacket(atLimit.data(), 7, 23, total), Framing::Incomplete);
  // A control part of 8 cannot hold the four words.
  Bytes shortControl = {0, 0, 0, 8, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0x41};
  EXPECT_EQ(DecodePacket(shortControl.data(), shortControl.size(), kDefaultAnswerLimit, out), E_FAIL);
  // An uncompressed part is its D bytes whatever U says.
  Bytes lying = Answer(0, {1, 2, 3}, false, 0xFFFFFFFF);
  ASSERT_EQ(DecodePacket(lying.data(), lying.size(), kDefaultAnswerLimit, out), S_OK);
  EXPECT_EQ(out.size, 3u);
}

TEST(SidlAnswerDecoding, EmptyAndBadFormatPackets) {
  DecodedPacket out;
  Bytes empty = Answer(0, {}, false, 0);
  EXPECT_EQ(DecodePacket(empty.data(), empty.size(), kDefaultAnswerLimit, out), S_OK);
  EXPECT_EQ(out.kind, DecodedPacket::Dropped);
  Bytes badFormat = Answer(0, {1}, false, 1);
  badFormat[8] = 0;
  EXPECT_EQ(DecodePacket(badFormat.data(), badFormat.size(), kDefaultAnswerLimit, out), E_FAIL);
}

TEST(SidlErrorStream, KnownStreamGivesCatalogueKeyAndMessage) {
  ErrorStream e;
  ASSERT_TRUE(ParseErrorStream(kErrorStream.data(), kErrorStream.size(), e));
  EXPECT_EQ(e.catalogue, "C");
  EXPECT_EQ(e.key, "K");
  EXPECT_EQ(e.message, "x");
  DecodedPacket out;
  Bytes packet = ErrorPacket(kErrorStream, 29);
  EXPECT_EQ(DecodePacket(packet.data(), packet.size(), kDefaultAnswerLimit, out), E_FAIL);
  EXPECT_EQ(out.kind, DecodedPacket::Error);
  EXPECT_TRUE(out.errorValid);
  EXPECT_EQ(out.error.key, "K");
}

TEST(SidlErrorStream, InvalidStreams) {
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
    size_t length;
  };
  // Each row changes one byte. Catalogue length 2 would end the name at 22, where K stands instead
  // of a zero; 2 in byte 27 claims two bytes where only byte 28 is left.
  const Case cases[] = {
      {"31 said in 30 bytes", 3, 31, 30},   {"length differs from L", 3, 0x1C, 29},
      {"zero catalogue offset", 5, 0, 29},  {"offset past L", 5, 30, 29},
      {"byte 11 set", 11, 1, 29},           {"catalogue length wrong", 8, 2, 29},
      {"key length wrong", 9, 0, 29},       {"parameter past L", 27, 2, 29},
      {"two parameters, one there", 12, 2, 29}, {"parameter length huge", 24, 0x80, 29},
  };
  for (const auto& c : cases) {
    Bytes s = kErrorStream;
    s.resize(c.length, 0);
    s[c.at] = c.value;
    ErrorStream e;
    // The old value shows that a failed parse clears what the caller had.
    e.catalogue = "old";
    EXPECT_FALSE(ParseErrorStream(s.data(), c.length, e)) << c.what;
    EXPECT_TRUE(e.catalogue.empty() && e.key.empty()) << c.what;
  }
  ErrorStream e;
  EXPECT_FALSE(ParseErrorStream(kErrorStream.data(), 19, e));
}

TEST(SidlErrorStream, EmptyParametersAreSkippedAndOthersJoined) {
  Bytes s(kErrorStream.begin(), kErrorStream.begin() + 24);
  // Bytes 12 and 14 hold 2 and 1 for the three parameters that follow: empty, ab and c.
  s[12] = 2;
  s[14] = 1;
  Big(s, 0);
  Big(s, 2);
  s.insert(s.end(), {'a', 'b'});
  Big(s, 1);
  s.push_back('c');
  // L is set once the size is final: 24 + 4 + 4 + 2 + 4 + 1 = 39.
  s[3] = uint8_t(s.size());
  ErrorStream e;
  ASSERT_TRUE(ParseErrorStream(s.data(), s.size(), e));
  EXPECT_EQ(e.message, "ab - c");
}

TEST(SidlErrorStream, StreamLengthOutsideTheControlPartIsRefused) {
  DecodedPacket out;
  // Only 29 bytes follow the length word, so 30 is one too many. The packet still fails, but as
  // Dropped, with no error taken from it.
  for (uint32_t length : {0u, 30u, 0xFFFFFFFFu}) {
    Bytes packet = ErrorPacket(kErrorStream, length);
    EXPECT_EQ(DecodePacket(packet.data(), packet.size(), kDefaultAnswerLimit, out), E_FAIL) << length;
    EXPECT_EQ(out.kind, DecodedPacket::Dropped) << length;
  }
}
