// The SHA-256 round function, its constants and message schedule (FIPS 180-4), shared by the
// digest and by SHACAL-2, which runs the same rounds keyed by the schedule.
#pragma once

#include <cstdint>

namespace vek::crypto {

alignas(16) inline constexpr uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline constexpr uint32_t kSha256Initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
constexpr uint32_t BigSigma0(uint32_t x) { return Rotr(x, 2) ^ Rotr(x, 13) ^ Rotr(x, 22); }
constexpr uint32_t BigSigma1(uint32_t x) { return Rotr(x, 6) ^ Rotr(x, 11) ^ Rotr(x, 25); }
constexpr uint32_t SmallSigma0(uint32_t x) { return Rotr(x, 7) ^ Rotr(x, 18) ^ (x >> 3); }
constexpr uint32_t SmallSigma1(uint32_t x) { return Rotr(x, 17) ^ Rotr(x, 19) ^ (x >> 10); }
constexpr uint32_t Choose(uint32_t e, uint32_t f, uint32_t g) { return g ^ (e & (f ^ g)); }
constexpr uint32_t Majority(uint32_t a, uint32_t b, uint32_t c) { return (a & b) | (c & (a | b)); }

// Fills w[16..63] from w[0..15].
inline void ExpandSchedule(uint32_t w[64]) {
  for (int t = 16; t < 64; ++t) w[t] = SmallSigma1(w[t - 2]) + w[t - 7] + SmallSigma0(w[t - 15]) + w[t - 16];
}

// One round with the roles of the eight variables passed in rotated order, so that eight calls
// need no moves: d and h are the two that change.
inline void Round(uint32_t a, uint32_t b, uint32_t c, uint32_t& d, uint32_t e, uint32_t f, uint32_t g, uint32_t& h,
                  uint32_t kw) {
  const uint32_t t1 = h + BigSigma1(e) + Choose(e, f, g) + kw;
  d += t1;
  h = t1 + BigSigma0(a) + Majority(a, b, c);
}

// The 64 rounds over v (a..h = v[0..7]), without feed-forward; word(t) gives K[t] + W[t] and is
// called for t = 0..63 in order, so a schedule may roll alongside.
template <class KeyedWord>
inline void RunRounds(uint32_t v[8], KeyedWord word) {
  uint32_t a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5], g = v[6], h = v[7];
#pragma GCC unroll 8
  for (int t = 0; t < 64; t += 8) {
    Round(a, b, c, d, e, f, g, h, word(t));
    Round(h, a, b, c, d, e, f, g, word(t + 1));
    Round(g, h, a, b, c, d, e, f, word(t + 2));
    Round(f, g, h, a, b, c, d, e, word(t + 3));
    Round(e, f, g, h, a, b, c, d, word(t + 4));
    Round(d, e, f, g, h, a, b, c, word(t + 5));
    Round(c, d, e, f, g, h, a, b, word(t + 6));
    Round(b, c, d, e, f, g, h, a, word(t + 7));
  }
  v[0] = a, v[1] = b, v[2] = c, v[3] = d, v[4] = e, v[5] = f, v[6] = g, v[7] = h;
}

// The rounds under an expanded schedule w[0..63].
inline void RunRounds(uint32_t v[8], const uint32_t w[64]) {
  RunRounds(v, [w](int t) { return kSha256K[t] + w[t]; });
}

// Undoes RunRounds: round 63 back to round 0.
inline void RunRoundsBackwards(uint32_t v[8], const uint32_t w[64]) {
  uint32_t a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5], g = v[6], h = v[7];
  for (int t = 63; t >= 0; --t) {
    // After round t: a = t1 + t2, b..d = old a..c, e = old d + t1, f..h = old e..g.
    const uint32_t t1 = a - (BigSigma0(b) + Majority(b, c, d));
    const uint32_t oldD = e - t1;
    const uint32_t oldH = t1 - (BigSigma1(f) + Choose(f, g, h) + kSha256K[t] + w[t]);
    a = b, b = c, c = d, d = oldD;
    e = f, f = g, g = h, h = oldH;
  }
  v[0] = a, v[1] = b, v[2] = c, v[3] = d, v[4] = e, v[5] = f, v[6] = g, v[7] = h;
}

}  // namespace vek::crypto
