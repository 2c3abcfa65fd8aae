// QELSysHash_Digest (SHA-256 and the others) and QELSysHmac against OpenSSL called directly: EVP_Digest
// with the built-in EVP_sha256() (the usual call, which looks the provider up at each start) and with a
// digest fetched once, on 64 bytes and 1 MiB. One run gives the ratios.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <veksys/digest.h>

namespace {

const std::vector<unsigned char>& Data() {
  static const std::vector<unsigned char> data = [] {
    std::vector<unsigned char> d(1 << 20);
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
    return d;
  }();
  return data;
}

const EVP_MD* Builtin(int algorithm) {
  switch (algorithm) {
    case 0:
      return EVP_md5();
    case 1:
      return EVP_sha1();
    case 2:
      return EVP_sha256();
    default:
      return EVP_sha512();
  }
}

const EVP_MD* Fetched(int algorithm) {
  static EVP_MD* const kept[] = {EVP_MD_fetch(nullptr, "MD5", nullptr), EVP_MD_fetch(nullptr, "SHA1", nullptr),
                                 EVP_MD_fetch(nullptr, "SHA256", nullptr), EVP_MD_fetch(nullptr, "SHA512", nullptr)};
  return kept[algorithm];
}

// Arguments: algorithm index, byte count.
void BM_Digest_Veksys(benchmark::State& state) {
  const int algorithm = static_cast<int>(state.range(0));
  const auto n = static_cast<uint32_t>(state.range(1));
  for (auto _ : state) {
    unsigned char* digest = nullptr;
    uint32_t length = 0;
    if (QELSysHash_Digest(algorithm, Data().data(), n, &digest, &length) != S_OK) state.SkipWithError("digest");
    benchmark::DoNotOptimize(digest);
    std::free(digest);
  }
  state.SetBytesProcessed(state.iterations() * n);
}

// EVP_Digest with the digest that choose gives for the index.
void EvpDigest(benchmark::State& state, const EVP_MD* (*choose)(int)) {
  const EVP_MD* md = choose(static_cast<int>(state.range(0)));
  const auto n = static_cast<size_t>(state.range(1));
  for (auto _ : state) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(Data().data(), n, digest, &length, md, nullptr) != 1) state.SkipWithError("EVP_Digest");
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * n);
}

void BM_Digest_EvpDigestBuiltin(benchmark::State& state) { EvpDigest(state, Builtin); }
void BM_Digest_EvpDigestFetched(benchmark::State& state) { EvpDigest(state, Fetched); }

void BM_Hmac_Veksys(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    unsigned char* digest = nullptr;
    uint32_t length = 0;
    if (QELSysHmac("Jefe", 4, Data().data(), n, digest, length) != 0) state.SkipWithError("hmac");
    benchmark::DoNotOptimize(digest);
    std::free(digest);
  }
  state.SetBytesProcessed(state.iterations() * n);
}

void BM_Hmac_OpenSsl(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha1(), "Jefe", 4, Data().data(), n, digest, &length)) state.SkipWithError("HMAC");
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * n);
}

void DigestArguments(benchmark::internal::Benchmark* b) {
  for (int algorithm = 0; algorithm < 4; ++algorithm) b->Args({algorithm, 64});
  b->Args({2, 1 << 20});
  b->Args({3, 1 << 20});
}

}  // namespace

BENCHMARK(BM_Digest_Veksys)->Apply(DigestArguments);
BENCHMARK(BM_Digest_EvpDigestBuiltin)->Apply(DigestArguments);
BENCHMARK(BM_Digest_EvpDigestFetched)->Apply(DigestArguments);
BENCHMARK(BM_Hmac_Veksys)->Arg(64)->Arg(1 << 20);
BENCHMARK(BM_Hmac_OpenSsl)->Arg(64)->Arg(1 << 20);

BENCHMARK_MAIN();
