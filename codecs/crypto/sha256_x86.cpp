// SHA-256 block compression on the x86 SHA extensions (SHA-NI), with the CPU check that selects it.
#include "codecs/crypto/sha256_engine.h"

#include <utility>

#include "codecs/crypto/sha256_rounds.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define VEK_SHA256_X86 1
#endif

namespace vek::crypto {

#if VEK_SHA256_X86

// The CPU is asked once, on the first call; initialisation of the static is thread-safe and later
// calls read the kept answer.
bool CpuHasShaExtensions() {
  static const bool has = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    // Both flags are read before the next query overwrites ecx. They are needed besides SHA
    // because the compressor also uses SSSE3 byte shuffles and SSE4.1 blends.
    const bool ssse3 = ecx & bit_SSSE3, sse41 = ecx & bit_SSE4_1;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    return ssse3 && sse41 && (ebx & bit_SHA);
  }();
  return has;
}

namespace {

// Four rounds of group g (rounds 4g..4g+3) with the message words of the group in msg[g % 4], and
// the schedule of later groups advanced alongside: msg2 completes group g + 1, msg1 starts g + 3.
template <int G>
__attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline void Group(__m128i& state0, __m128i& state1,
                                                                               __m128i (&msg)[4]) {
  // The four registers form a ring. For G = 3, cur holds W12..W15, prev W8..W11, and next the slot
  // of W0..W3, which is about to become W16..W19.
  __m128i& cur = msg[G % 4];
  __m128i& next = msg[(G + 1) % 4];
  __m128i& prev = msg[(G + 3) % 4];
  __m128i kw = _mm_add_epi32(cur, _mm_load_si128(reinterpret_cast<const __m128i*>(&kSha256K[4 * G])));
  // Two rounds on the low two words of kw. The result is the new ABEF and the old ABEF serves as
  // the new CDGH, so the registers swap roles here and swap back at the second call.
  state1 = _mm_sha256rnds2_epu32(state1, state0, kw);
  // msg1 left W[t-16] + SmallSigma0(W[t-15]) in next two groups earlier. The alignr supplies
  // W[t-7], for G = 3 W9..W12, and has to be added before msg2 brings in SmallSigma1(W[t-2]).
  if constexpr (G >= 3 && G <= 14) {
    next = _mm_add_epi32(next, _mm_alignr_epi8(cur, prev, 4));
    next = _mm_sha256msg2_epu32(next, cur);
  }
  kw = _mm_shuffle_epi32(kw, 0x0E);
  state0 = _mm_sha256rnds2_epu32(state0, state1, kw);
  // This comes last because it overwrites prev, which the alignr above still needs as plain
  // message words.
  if constexpr (G >= 1 && G <= 12) prev = _mm_sha256msg1_epu32(prev, cur);
}

template <int... G>
__attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline void AllGroups(__m128i& state0, __m128i& state1,
                                                                                   __m128i (&msg)[4],
                                                                                   std::integer_sequence<int, G...>) {
  (Group<G>(state0, state1, msg), ...);
}

}  // namespace

__attribute__((target("sha,sse4.1,ssse3"))) void Sha256BlocksShaExtensions(uint32_t state[8],
                                                                          const unsigned char* data, size_t blocks) {
  // Reverses the bytes of each 32-bit word, since the message is big-endian: bytes 61 62 63 80
  // become the word 0x61626380.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // The instructions keep the state as ABEF and CDGH.
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
  // The vector names list the lanes from highest to lowest, so dcba has a in its lowest lane.
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i state0 = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i state1 = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (; blocks; --blocks, data += 64) {
    const __m128i save0 = state0, save1 = state1;
    const __m128i* words = reinterpret_cast<const __m128i*>(data);
    __m128i msg[4] = {_mm_shuffle_epi8(_mm_loadu_si128(words), byteSwap),
                      _mm_shuffle_epi8(_mm_loadu_si128(words + 1), byteSwap),
                      _mm_shuffle_epi8(_mm_loadu_si128(words + 2), byteSwap),
                      _mm_shuffle_epi8(_mm_loadu_si128(words + 3), byteSwap)};
    AllGroups(state0, state1, msg, std::make_integer_sequence<int, 16>());
    state0 = _mm_add_epi32(state0, save0);
    state1 = _mm_add_epi32(state1, save1);
  }

  // Undoes the reordering done before the loop; with no blocks the state comes out unchanged.
  const __m128i feba = _mm_shuffle_epi32(state0, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(state1, 0xB1);
  dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), hgfe);
}

#else

bool CpuHasShaExtensions() { return false; }

// Never selected without the extensions; kept so that every engine name links.
void Sha256BlocksShaExtensions(uint32_t state[8], const unsigned char* data, size_t blocks) {
  Sha256BlocksPortable(state, data, blocks);
}

#endif

}  // namespace vek::crypto
