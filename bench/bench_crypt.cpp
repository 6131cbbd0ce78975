// Key derivation and AES-128-CBC decryption beside OpenSSL's libcrypto.
//
// Derivation is compared with OpenSSL's SHA-1 over as many bytes as the
// derivation hashes (0x40000 rounds of n + 3 bytes); decryption with
// EVP aes-128-cbc over the same buffer. Ratios are printed after the runs.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "crypt/Aes.h"
#include "crypt/CpuFeatures.h"
#include "crypt/Decryptor.h"
#include "crypt/KeyDerivation.h"

namespace {

// Fixed salt shared by the salted derivation cases and by decryptBench's key, so every run works
// with the same key material.
const uint8_t benchSalt[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// One derivation benchmark: name becomes the middle part of the registered names, salt picks
// benchSalt or no salt, and newKey is passed to deriveKey unchanged.
struct DerivationCase {
  const char *name;
  const char *password;
  bool salt;
  bool newKey;
};

// Typical password (staged path) and a long one with the old scheme (P is
// hashed in place and overwritten).
const DerivationCase derivationCases[] = {
    {"Short8Salted", "password", true, true},
    {"Long40SaltedOldKey", "0123456789abcdefghijklmnopqrstuvwxyzABCD", true, false},
};

// Bytes the derivation counts as hashing. The same figure sets the derivation's throughput and the
// length of the OpenSSL SHA-1 buffer, so both do equal work; for an input of n = 10 bytes and
// 0x40000 rounds it is 0x40000 * 13 = 3,407,872 bytes.
size_t derivationBytes(const DerivationCase &c) {
  uint8_t input[derivationInputMax];
  size_t n = buildDerivationInput(c.password, c.salt ? benchSalt : nullptr, input);
  return size_t(derivationRounds) * (n + 3);
}

void deriveBench(benchmark::State &state, const DerivationCase &c, bool accel) {
  // The previous acceleration setting is restored at the end, so the choice made here does not
  // carry into later benchmarks.
  bool was = setCryptAcceleration(accel);
  uint8_t original[derivationInputMax];
  size_t n = buildDerivationInput(c.password, c.salt ? benchSalt : nullptr, original);
  uint8_t key[16], iv[16];
  for (auto _ : state) {
    uint8_t input[derivationInputMax];
    // deriveKey may overwrite its input (the old scheme hashes in place), so each iteration starts
    // from a fresh copy of the same bytes. The copy is inside the timed loop.
    memcpy(input, original, n);
    deriveKey(input, n, c.newKey, key, iv);
    benchmark::DoNotOptimize(key);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(derivationBytes(c)));
  setCryptAcceleration(was);
}

void opensslSha1Bench(benchmark::State &state, const DerivationCase &c) {
  // SHA-1 time depends on length, not content, so a constant filler is enough; each iteration
  // makes one EVP_Digest call over the derivation's byte count.
  std::vector<uint8_t> data(derivationBytes(c), 0x5A);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLength = 0;
  for (auto _ : state) {
    EVP_Digest(data.data(), data.size(), md, &mdLength, EVP_sha1(), nullptr);
    benchmark::DoNotOptimize(md);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

constexpr size_t cbcBytes = 64 * 1024;

void decryptBench(benchmark::State &state, bool accel) {
  bool was = setCryptAcceleration(accel);
  Decryptor d;
  d.setKey("password", benchSalt, true, false);
  std::vector<uint8_t> data(cbcBytes, 0xA5);
  for (auto _ : state) {
    d.decryptBlocks(data.data(), int32_t(data.size()));
    // ClobberMemory keeps the writes into data from being optimised away.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(cbcBytes));
  setCryptAcceleration(was);
}

void opensslCbcBench(benchmark::State &state) {
  uint8_t key[16], iv[16];
  memset(key, 0x42, 16);
  memset(iv, 0x24, 16);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv);
  // With padding on, EVP holds back the last block for DecryptFinal; turning it off makes each
  // update yield all 64 KiB, like the other runs.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  // out has one extra block because EVP_DecryptUpdate may write up to the input length plus one
  // block.
  std::vector<uint8_t> in(cbcBytes, 0xA5), out(cbcBytes + 16);
  for (auto _ : state) {
    int outLength = 0;
    EVP_DecryptUpdate(ctx, out.data(), &outLength, in.data(), int(in.size()));
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(cbcBytes));
}

// Console output plus the mean CPU time per iteration of every run, kept
// by name for the ratio summary.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        seconds[r.benchmark_name()] = r.cpu_accumulated_time / double(r.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
};

void printRatio(const RatioReporter &rep, const std::string &ours, const std::string &theirs, const char *what) {
  auto a = rep.seconds.find(ours), b = rep.seconds.find(theirs);
  // A benchmark excluded by --benchmark_filter has no entry, so its ratio is skipped instead of
  // printed.
  if (a == rep.seconds.end() || b == rep.seconds.end())
    return;
  // Printed as ours over theirs: 3.0 ms against 2.0 ms gives 1.500.
  printf("%-58s %7.3f x OpenSSL CPU time  (%s)\n", ours.c_str(), a->second / b->second, what);
}

} // namespace

int main(int argc, char **argv) {
  aesBuildTables();
  printf("AES-NI %s, SHA-NI %s\n", cryptCpu().aes ? "yes" : "no", cryptCpu().sha ? "yes" : "no");
  for (const DerivationCase &c : derivationCases) {
    std::string base = std::string("Derive/") + c.name;
    // The lambdas hold a reference into the static derivationCases array, which outlives every
    // run. These names must match the ones rebuilt for printRatio.
    benchmark::RegisterBenchmark((base + "/ours").c_str(), [&c](benchmark::State &s) { deriveBench(s, c, true); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((base + "/ours_portable").c_str(),
                                 [&c](benchmark::State &s) { deriveBench(s, c, false); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((base + "/openssl_sha1_same_bytes").c_str(),
                                 [&c](benchmark::State &s) { opensslSha1Bench(s, c); })
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("AesCbcDecrypt64K/ours", [](benchmark::State &s) { decryptBench(s, true); });
  benchmark::RegisterBenchmark("AesCbcDecrypt64K/ours_portable", [](benchmark::State &s) { decryptBench(s, false); });
  benchmark::RegisterBenchmark("AesCbcDecrypt64K/openssl", opensslCbcBench);

  // Initialize parses the benchmark flags after registration, so filters apply to the benchmarks
  // registered above.
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  printf("\nRatios (lower is faster; targets: derivation <= 1.5, decryption <= 2.0)\n");
  for (const DerivationCase &c : derivationCases) {
    std::string base = std::string("Derive/") + c.name;
    printRatio(reporter, base + "/ours", base + "/openssl_sha1_same_bytes", "derivation vs SHA-1");
    printRatio(reporter, base + "/ours_portable", base + "/openssl_sha1_same_bytes", "derivation vs SHA-1");
  }
  printRatio(reporter, "AesCbcDecrypt64K/ours", "AesCbcDecrypt64K/openssl", "AES-128-CBC decryption");
  printRatio(reporter, "AesCbcDecrypt64K/ours_portable", "AesCbcDecrypt64K/openssl", "AES-128-CBC decryption");
  benchmark::Shutdown();
  return 0;
}
