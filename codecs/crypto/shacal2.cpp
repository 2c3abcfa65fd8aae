// SHACAL-2: the SHA-256 rounds as a 256-bit block cipher under a 512-bit key, in CBC mode.
#include <veksys/sha256.h>

#include <cstring>

#include "codecs/crypto/sha256_rounds.h"

namespace {

using vek::crypto::ExpandSchedule;

constexpr int kBlockWords = 8;

// The expanded key, wiped when it goes: the library keeps no copy of a caller's key.
struct KeySchedule {
  uint32_t w[64];
  explicit KeySchedule(const uint32_t* key) {
    std::memcpy(w, key, 16 * sizeof(uint32_t));
    ExpandSchedule(w);
  }
  ~KeySchedule() {
    volatile uint32_t* p = w;
    for (int i = 0; i < 64; ++i) p[i] = 0;
  }
  KeySchedule(const KeySchedule&) = delete;
  KeySchedule& operator=(const KeySchedule&) = delete;
};

}  // namespace

// The schedule is the same for every block, so it is expanded once per call.
void VEKCBC_SH2Enc(const uint32_t* input, uint32_t* output, int blocks, const uint32_t* iv, const uint32_t* key) {
  if (blocks <= 0 || !input || !output || !iv || !key) return;
  const KeySchedule schedule(key);
  uint32_t chain[kBlockWords];
  std::memcpy(chain, iv, sizeof chain);
  for (int n = 0; n < blocks; ++n, input += kBlockWords, output += kBlockWords) {
    for (int i = 0; i < kBlockWords; ++i) chain[i] ^= input[i];
    vek::crypto::RunRounds(chain, schedule.w);
    std::memcpy(output, chain, sizeof chain);
  }
}

void VEKCBC_SH2Dec(const uint32_t* input, uint32_t* output, int blocks, const uint32_t* iv, const uint32_t* key) {
  if (blocks <= 0 || !input || !output || !iv || !key) return;
  const KeySchedule schedule(key);
  uint32_t previous[kBlockWords];
  std::memcpy(previous, iv, sizeof previous);
  for (int n = 0; n < blocks; ++n, input += kBlockWords, output += kBlockWords) {
    // The cipher block is kept before the output is written, so deciphering in place works too.
    uint32_t block[kBlockWords], cipher[kBlockWords];
    std::memcpy(cipher, input, sizeof cipher);
    std::memcpy(block, cipher, sizeof block);
    vek::crypto::RunRoundsBackwards(block, schedule.w);
    for (int i = 0; i < kBlockWords; ++i) output[i] = block[i] ^ previous[i];
    std::memcpy(previous, cipher, sizeof previous);
  }
}
