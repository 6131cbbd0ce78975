// Decode throughput of the method-29 LZ path, in MB/s of unpacked output,
// beside zlib's inflate on the same unpacked bytes (compressed at level 9).
// Inputs: compressed entries of the real fixture archives (an HTML page in
// LZ blocks; a 241 MB text switching between PPM and LZ blocks), and a
// larger text-like input compressed by the test encoder with a greedy
// matcher.
// Both sides decode from memory to memory; the LZ side includes the CRC-32
// of its output (the real path sums it), zlib its Adler-32 check. The
// outputs are checked against the expected bytes after timing.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../tests/support/LzTestEncoder.h"
#include "../tests/support/MemoryUnpacker.h"
#include "../tests/support/PackedEntries.h"
#include "platform/Crc32.h"
#include "unpack/UnpackIO.h"
#include "unpack/Unpacker.h"

namespace {

struct Sample {
  std::string name;
  std::vector<uint8_t> packed;   // method-29 stream
  std::vector<uint8_t> unpacked; // what it decodes to
  std::vector<uint8_t> zlibbed;  // the same bytes, zlib level 9
};

struct Decoder : MemoryUnpacker {
  uint64_t decode(const std::vector<uint8_t> &packed, std::vector<uint8_t> &out) {
    return run(packed.data(), packed.size(), out.data(), uint32_t(out.size()), int64_t(out.size()), false);
  }
};

// Text-like data: words of a Zipf-ish vocabulary, lines and numbers.
std::vector<uint8_t> makeText(size_t size) {
  std::mt19937 rng(2024);
  std::vector<std::string> words;
  const char *letters = "etaoinshrdlucmfwypvbgkjqxz";
  for (int i = 0; i < 4000; i++) {
    std::string w;
    int len = 2 + int(rng() % 9);
    for (int k = 0; k < len; k++)
      w += letters[std::min<uint32_t>(25, uint32_t(rng() % 26 * (rng() % 26) / 25))];
    words.push_back(w);
  }
  std::vector<uint8_t> text;
  while (text.size() < size) {
    double u = std::uniform_real_distribution<double>(0, 1)(rng);
    const std::string &w = words[size_t(std::pow(u, 3.0) * double(words.size() - 1))];
    text.insert(text.end(), w.begin(), w.end());
    uint32_t r = rng() % 20;
    text.push_back(r == 0 ? '\n' : r == 1 ? ',' : ' ');
    if (r == 2) {
      std::string n = std::to_string(rng() % 100000);
      text.insert(text.end(), n.begin(), n.end());
      text.push_back(' ');
    }
  }
  text.resize(size);
  return text;
}

struct Token {
  uint32_t length; // 0: literal
  uint32_t distance;
  uint8_t literal;
};

// Greedy hash-chain matcher; repeat distances are used when they match.
std::vector<Token> findTokens(const std::vector<uint8_t> &data) {
  std::vector<Token> tokens;
  const size_t n = data.size();
  std::vector<int64_t> head(1 << 16, -1), prev(n, -1);
  uint32_t recent[4] = {};
  auto hash = [&](size_t p) { return ((data[p] << 10) ^ (data[p + 1] << 5) ^ data[p + 2]) & 0xFFFF; };
  size_t pos = 0;
  auto insert = [&](size_t p) {
    if (p + 3 <= n) {
      uint32_t h = hash(p);
      prev[p] = head[h];
      head[h] = int64_t(p);
    }
  };
  while (pos < n) {
    uint32_t bestLen = 0, bestDist = 0;
    uint32_t maxLen = uint32_t(std::min<size_t>(255, n - pos));
    for (uint32_t k = 0; k < 4 && recent[k]; k++) {
      if (recent[k] > pos)
        continue;
      uint32_t l = 0;
      while (l < maxLen && data[pos + l] == data[pos + l - recent[k]])
        l++;
      if (l >= 3 && l > bestLen) {
        bestLen = l;
        bestDist = recent[k];
      }
    }
    if (pos + 3 <= n && bestLen < 32) {
      int64_t cand = head[hash(pos)];
      for (int chain = 0; chain < 16 && cand >= 0 && pos - size_t(cand) < 0x3FF000; chain++, cand = prev[size_t(cand)]) {
        uint32_t l = 0;
        while (l < maxLen && data[size_t(cand) + l] == data[pos + l])
          l++;
        uint32_t d = uint32_t(pos - size_t(cand));
        uint32_t need = 3 + (d >= 0x2000) + (d >= 0x40000);
        if (l >= need && l > bestLen) {
          bestLen = l;
          bestDist = d;
        }
      }
    }
    if (bestLen >= 3) {
      tokens.push_back({bestLen, bestDist, 0});
      for (uint32_t i = 0; i < bestLen; i++)
        insert(pos + i);
      pos += bestLen;
      int k = 0;
      while (k < 3 && recent[k] != bestDist)
        k++;
      for (; k > 0; k--)
        recent[k] = recent[k - 1];
      recent[0] = bestDist;
    } else {
      tokens.push_back({0, 0, data[pos]});
      insert(pos);
      pos++;
    }
  }
  return tokens;
}

void emit(LzTestEncoder &enc, const std::vector<Token> &tokens) {
  for (const Token &t : tokens) {
    if (t.length == 0) {
      enc.literal(t.literal);
      continue;
    }
    int k = 0;
    while (k < 4 && enc.recent[k] != t.distance)
      k++;
    if (k < 4)
      enc.repeatMatch(uint32_t(k), t.length);
    else
      enc.match(t.length, t.distance);
  }
  enc.endEntry(false);
}

// Compresses `data` as one LZ block with tables from the symbol statistics.
std::vector<uint8_t> encodeLz(const std::vector<uint8_t> &data) {
  std::vector<Token> tokens = findTokens(data);
  std::vector<uint64_t> stats(404, 0);
  LzTestEncoder counting;
  counting.stats = &stats;
  counting.header();
  emit(counting, tokens);
  LzTestEncoder enc;
  enc.lengthsFromFrequencies(0, 299, {stats.begin(), stats.begin() + 299});
  enc.lengthsFromFrequencies(299, 60, {stats.begin() + 299, stats.begin() + 359});
  enc.lengthsFromFrequencies(359, 17, {stats.begin() + 359, stats.begin() + 376});
  enc.lengthsFromFrequencies(376, 28, {stats.begin() + 376, stats.end()});
  enc.header();
  emit(enc, tokens);
  if (!enc.ok || enc.expected != data)
    fprintf(stderr, "test encoder failed on the synthetic input\n");
  return enc.bytes();
}

std::vector<uint8_t> zlibCompress(const std::vector<uint8_t> &data) {
  uLongf size = compressBound(uLong(data.size()));
  std::vector<uint8_t> out(size);
  compress2(out.data(), &size, data.data(), uLong(data.size()), 9);
  out.resize(size);
  return out;
}

std::vector<Sample> &samples() {
  static std::vector<Sample> all;
  if (!all.empty())
    return all;
  // The fixture archives' compressed entries: an HTML page (LZ blocks), and
  // a long text switching between PPM and LZ blocks, mostly long matches.
  // lz_normal holds the same page twice; lz_lowdist's one entry is too
  // small to time.
  for (const char *file : {"lz_normal.qoz", "ppm_lz_switch.qoz"}) {
    for (const PackedEntry &e : packedEntries(readWholeFile(std::string(QOZ_TEST_DATA) + "/" + file))) {
      if (e.method == '0' || e.unpackedSize < 1000)
        continue;
      Sample s;
      s.name = "fixture " + e.name.substr(0, 23);
      s.packed = e.packed;
      s.unpacked.assign(e.unpackedSize, 0);
      Decoder d;
      d.decode(s.packed, s.unpacked);
      if (crc32Of(s.unpacked.data(), s.unpacked.size()) != e.crc)
        fprintf(stderr, "%s: decoded output does not match the entry's CRC\n", s.name.c_str());
      s.zlibbed = zlibCompress(s.unpacked);
      all.push_back(std::move(s));
      break;
    }
  }
  Sample big;
  big.name = "synthetic text 12 MiB";
  big.unpacked = makeText(12u << 20);
  big.packed = encodeLz(big.unpacked);
  big.zlibbed = zlibCompress(big.unpacked);
  all.push_back(std::move(big));
  return all;
}

void BM_Unpack(benchmark::State &state) {
  Sample &s = samples()[size_t(state.range(0))];
  Decoder d;
  std::vector<uint8_t> out(s.unpacked.size());
  for (auto _ : state)
    benchmark::DoNotOptimize(d.decode(s.packed, out));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.unpacked.size()));
  state.SetLabel(s.name);
}

void BM_ZlibInflate(benchmark::State &state) {
  Sample &s = samples()[size_t(state.range(0))];
  std::vector<uint8_t> out(s.unpacked.size());
  for (auto _ : state) {
    uLongf size = uLongf(out.size());
    uncompress(out.data(), &size, s.zlibbed.data(), uLong(s.zlibbed.size()));
    benchmark::DoNotOptimize(size);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.unpacked.size()));
  state.SetLabel(s.name);
}

BENCHMARK(BM_Unpack)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_ZlibInflate)->Arg(0)->Arg(1)->Arg(2);

// Best of several timed runs, in MB/s of unpacked output. Each timed run
// repeats the decode until about 50 MB have come out, so that a small input
// is not timed by a handful of microseconds.
template <typename F> double bestMBps(size_t bytes, F run) {
  const size_t repeats = std::max<size_t>(1, size_t(50e6) / std::max<size_t>(1, bytes));
  double best = 0;
  for (int i = 0; i < 7; i++) {
    auto t0 = std::chrono::steady_clock::now();
    for (size_t k = 0; k < repeats; k++)
      run();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best = std::max(best, double(bytes) * double(repeats) / s / 1e6);
  }
  return best;
}

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  printf("\n%-32s %10s %13s %10s %10s %7s\n", "input", "unpacked", "packed ratio", "LZ MB/s", "zlib MB/s", "LZ/zlib");
  for (Sample &s : samples()) {
    Decoder d;
    std::vector<uint8_t> out(s.unpacked.size());
    double lz = bestMBps(out.size(), [&] { d.decode(s.packed, out); });
    bool lzOk = out == s.unpacked;
    double zl = bestMBps(out.size(), [&] {
      uLongf size = uLongf(out.size());
      uncompress(out.data(), &size, s.zlibbed.data(), uLong(s.zlibbed.size()));
    });
    if (!lzOk || out != s.unpacked)
      printf("%s: %s output differs from the input\n", s.name.c_str(), lzOk ? "zlib" : "LZ");
    printf("%-32s %10zu %6.4f/%6.4f %10.1f %10.1f %7.2f\n", s.name.c_str(), s.unpacked.size(),
           double(s.packed.size()) / double(s.unpacked.size()), double(s.zlibbed.size()) / double(s.unpacked.size()), lz, zl,
           lz / zl);
  }
  benchmark::Shutdown();
  return 0;
}
