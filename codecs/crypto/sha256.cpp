// The library's SHA-256: the portable compressor, the padding of the last blocks and the choice of
// engine; the SHA-extension compressor is in sha256_x86.cpp.
#include <veksys/sha256.h>

#include <cstring>

#include "codecs/crypto/sha256_engine.h"
#include "codecs/crypto/sha256_rounds.h"

namespace vek::crypto {

namespace {

uint32_t LoadBigEndian(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

using BlockCompressor = void (*)(uint32_t*, const unsigned char*, size_t);

BlockCompressor CompressorOf(Sha256Engine engine) {
  return engine == Sha256Engine::kShaExtensions ? Sha256BlocksShaExtensions : Sha256BlocksPortable;
}

}  // namespace

// The schedule rolls through 16 words alongside the rounds instead of being expanded up front:
// fewer loads and stores per block.
void Sha256BlocksPortable(uint32_t state[8], const unsigned char* data, size_t blocks) {
  for (; blocks; --blocks, data += 64) {
    uint32_t w[16];
    for (int t = 0; t < 16; ++t) w[t] = LoadBigEndian(data + 4 * t);
    uint32_t v[8];
    std::memcpy(v, state, sizeof v);
    RunRounds(v, [&w](int t) {
      if (t >= 16) w[t & 15] += SmallSigma1(w[(t - 2) & 15]) + w[(t - 7) & 15] + SmallSigma0(w[(t - 15) & 15]);
      return kSha256K[t] + w[t & 15];
    });
    for (int i = 0; i < 8; ++i) state[i] += v[i];
  }
}

bool Sha256EngineAvailable(Sha256Engine engine) {
  return engine == Sha256Engine::kPortable || CpuHasShaExtensions();
}

Sha256Engine Sha256DefaultEngine() {
  static const Sha256Engine engine = CpuHasShaExtensions() ? Sha256Engine::kShaExtensions : Sha256Engine::kPortable;
  return engine;
}

void Sha256Digest(Sha256Engine engine, const unsigned char* data, size_t length, uint32_t digest[8]) {
  const BlockCompressor compress = CompressorOf(engine);
  std::memcpy(digest, kSha256Initial, sizeof kSha256Initial);
  const size_t full = length / 64;
  if (full) compress(digest, data, full);

  // The rest, 0x80, zeros and the bit count big-endian in the last 8 bytes: one block when the
  // rest leaves room for 0x80 and the count (rest <= 55), else two.
  unsigned char tail[128] = {};
  const size_t rest = length % 64;
  if (rest) std::memcpy(tail, data + full * 64, rest);
  tail[rest] = 0x80;
  const size_t tailBlocks = rest < 56 ? 1 : 2;
  const uint64_t bits = static_cast<uint64_t>(length) * 8;
  for (int i = 0; i < 8; ++i) tail[tailBlocks * 64 - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  compress(digest, tail, tailBlocks);
}

}  // namespace vek::crypto

void VEKIntSHA_256(const char* data, int length, uint32_t* digest) {
  if (!digest) return;
  // Callers pass lengths of 0 or more; a negative one (or no data) digests the empty message.
  const size_t n = data && length > 0 ? static_cast<size_t>(length) : 0;
  vek::crypto::Sha256Digest(vek::crypto::Sha256DefaultEngine(), reinterpret_cast<const unsigned char*>(data), n,
                            digest);
}

void QELSysSHA_256(const char* data, int length, uint32_t* digest) { VEKIntSHA_256(data, length, digest); }
