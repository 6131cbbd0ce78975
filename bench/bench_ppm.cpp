// Decode throughput of the PPM path: a few MB of word text encoded once by
// the test encoder (same model), then decoded per iteration through a
// reader that refills from memory, as in extraction.
#include <benchmark/benchmark.h>

#include <vector>

#include "../tests/support/PpmTestEncoder.h"
#include "unpack/BitReader.h"
#include "unpack/PpmDecoder.h"
#include "unpack/UnpackIO.h"

namespace {

std::vector<uint8_t> makeText(size_t n, uint32_t seed) {
  static const char *words[] = {"the ", "model ", "context ", "of ", "memory ", "unit ", "restart ",
                                "escape ", "symbol ", "range ", "coder ", "and ", "a ", "block ",
                                "header\n", "free ", "list ", "glue ", "order ", "text, "};
  std::vector<uint8_t> out;
  uint32_t x = seed;
  while (out.size() < n) {
    x = x * 1664525u + 1013904223u;
    if ((x >> 8) % 1000 < 40) {
      out.push_back(uint8_t('0' + (x >> 24) % 10));
      continue;
    }
    for (const char *w = words[(x >> 16) % 20]; *w; w++)
      out.push_back(uint8_t(*w));
  }
  out.resize(n);
  return out;
}

void decodeAll(benchmark::State &state, int order, int memMB) {
  const size_t size = 4 << 20;
  std::vector<uint8_t> text = makeText(size, 77);
  PpmTestEncoder enc;
  enc.beginBlock(true, order, memMB);
  enc.encode(text.data(), text.size());
  enc.endBlock();
  PpmDecoder ppm;
  BitReader reader;
  UnpackIO io;
  for (auto _ : state) {
    io.setSourceMemory(enc.out.data(), enc.out.size());
    reader.reset();
    reader.stream = &io;
    reader.refill();
    int escape = 2;
    if (!ppm.decodeInit(reader, escape)) {
      state.SkipWithError("header refused");
      break;
    }
    uint32_t sum = 0;
    for (size_t i = 0; i < size; i++) {
      if (reader.bytePos > reader.refillMark)
        reader.refill();
      sum += uint32_t(ppm.decodeChar());
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
  state.counters["packed_ratio"] = double(enc.out.size()) / double(size);
}

void BM_PpmDecodeOrder4(benchmark::State &s) { decodeAll(s, 4, 15); }
void BM_PpmDecodeOrder8(benchmark::State &s) { decodeAll(s, 8, 24); }
void BM_PpmDecodeOrder64Restarting(benchmark::State &s) { decodeAll(s, 64, 1); }

} // namespace

BENCHMARK(BM_PpmDecodeOrder4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PpmDecodeOrder8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PpmDecodeOrder64Restarting)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
