// AES-128-CBC over 1 MiB with its Base64 text, both ways: QELSysCrypt and QELSysDecrypt against
// EVP with EVP_EncodeBlock / EVP_DecodeBlock called directly; and VEKIntSHA_256 (SHA extensions
// where the CPU has them, and the portable engine) against EVP SHA-256. One run gives the ratios.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include <veksys/crypt.h>
#include <veksys/sha256.h>

#include "codecs/crypto/sha256_engine.h"

namespace {

constexpr size_t kMiB = 1 << 20;
const unsigned char kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const unsigned char kIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

const std::vector<unsigned char>& Plain() {
  static const std::vector<unsigned char> plain = [] {
    std::vector<unsigned char> p(kMiB);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
    return p;
  }();
  return plain;
}

// The Base64 text of the 1 MiB, padded: the input of both deciphering benchmarks.
const std::string& Text() {
  static const std::string text = [] {
    unsigned char* t = nullptr;
    uint32_t n = 0;
    if (QELSysCrypt(0, kKey, 16, kIv, 16, Plain().data(), kMiB, t, n, 1) != 0) std::abort();
    std::string s(reinterpret_cast<char*>(t), n);
    std::free(t);
    return s;
  }();
  return text;
}

void BM_AesCbcEncrypt_Veksys(benchmark::State& state) {
  for (auto _ : state) {
    unsigned char* text = nullptr;
    uint32_t n = 0;
    if (QELSysCrypt(0, kKey, 16, kIv, 16, Plain().data(), kMiB, text, n, 1) != 0) state.SkipWithError("crypt");
    benchmark::DoNotOptimize(text);
    std::free(text);
  }
  state.SetBytesProcessed(state.iterations() * kMiB);
}

void BM_AesCbcEncrypt_EvpEncodeBlock(benchmark::State& state) {
  for (auto _ : state) {
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(c, EVP_aes_128_cbc(), nullptr, kKey, kIv);
    auto* cipher = static_cast<unsigned char*>(std::malloc(kMiB + 16));
    int n = 0, f = 0;
    EVP_EncryptUpdate(c, cipher, &n, Plain().data(), kMiB);
    EVP_EncryptFinal_ex(c, cipher + n, &f);
    EVP_CIPHER_CTX_free(c);
    const int total = n + f;
    auto* text = static_cast<unsigned char*>(std::malloc((total + 2) / 3 * 4 + 1));
    benchmark::DoNotOptimize(EVP_EncodeBlock(text, cipher, total));
    std::free(cipher);
    std::free(text);
  }
  state.SetBytesProcessed(state.iterations() * kMiB);
}

void BM_AesCbcDecrypt_Veksys(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    unsigned char* plain = nullptr;
    uint32_t n = 0;
    if (QELSysDecrypt(0, kKey, 16, kIv, 16, reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<uint32_t>(text.size()), plain, n, 1) != 0 ||
        n != kMiB) {
      state.SkipWithError("decrypt");
    }
    benchmark::DoNotOptimize(plain);
    std::free(plain);
  }
  state.SetBytesProcessed(state.iterations() * kMiB);
}

void BM_AesCbcDecrypt_EvpDecodeBlock(benchmark::State& state) {
  const std::string& text = Text();
  const int pads = (text.size() > 0 && text.back() == '=') + (text.size() > 1 && text[text.size() - 2] == '=');
  for (auto _ : state) {
    auto* cipher = static_cast<unsigned char*>(std::malloc(text.size() / 4 * 3));
    const int decoded = EVP_DecodeBlock(cipher, reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size())) - pads;
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(c, EVP_aes_128_cbc(), nullptr, kKey, kIv);
    auto* plain = static_cast<unsigned char*>(std::calloc(decoded + 16, 1));
    int n = 0, f = 0;
    EVP_DecryptUpdate(c, plain, &n, cipher, decoded);
    if (EVP_DecryptFinal_ex(c, plain + n, &f) != 1 || n + f != static_cast<int>(kMiB)) state.SkipWithError("evp");
    EVP_CIPHER_CTX_free(c);
    benchmark::DoNotOptimize(plain);
    std::free(plain);
    std::free(cipher);
  }
  state.SetBytesProcessed(state.iterations() * kMiB);
}

void BM_Sha256_Veksys(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  uint32_t digest[8];
  for (auto _ : state) {
    VEKIntSHA_256(reinterpret_cast<const char*>(Plain().data()), static_cast<int>(n), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * n);
  state.SetLabel(vek::crypto::Sha256DefaultEngine() == vek::crypto::Sha256Engine::kShaExtensions
                     ? "SHA extensions"
                     : "portable");
}

void BM_Sha256_VeksysPortable(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  uint32_t digest[8];
  for (auto _ : state) {
    vek::crypto::Sha256Digest(vek::crypto::Sha256Engine::kPortable, Plain().data(), n, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * n);
}

// OpenSSL at its fastest: the digest fetched once and one context reused.
void BM_Sha256_Evp(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  unsigned char digest[32];
  unsigned int length = 0;
  for (auto _ : state) {
    EVP_DigestInit_ex(c, md, nullptr);
    EVP_DigestUpdate(c, Plain().data(), n);
    EVP_DigestFinal_ex(c, digest, &length);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(c);
  EVP_MD_free(md);
  state.SetBytesProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(BM_AesCbcEncrypt_Veksys)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AesCbcEncrypt_EvpEncodeBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AesCbcDecrypt_Veksys)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AesCbcDecrypt_EvpDecodeBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sha256_Veksys)->Arg(64)->Arg(4096)->Arg(kMiB);
BENCHMARK(BM_Sha256_VeksysPortable)->Arg(64)->Arg(4096)->Arg(kMiB);
BENCHMARK(BM_Sha256_Evp)->Arg(64)->Arg(4096)->Arg(kMiB);

BENCHMARK_MAIN();
