// Decode throughput of the PPM path: a few MB of word text encoded once by
// the test encoder (same model), then decoded per iteration through a
// reader that refills from memory, as in extraction. Then real text (the
// licences and C++ library headers of a Debian system, up to 4 MB), decoded
// at orders 4, 6 and 8 and with the model of qoz a -m5, beside bzip2 -9
// decoding the same text: the ratios are printed beside their targets.
// `bench_ppm --real=N` runs only the real-text case of order N (0: the model
// of qoz a -m5), skipping the synthetic cases; `--real=N --once` decodes it
// just once without bzip2, for instruction counts (callgrind); `--mem=M`
// with `--real=N` codes at order N with M MiB instead (any order 2..16).
#include <benchmark/benchmark.h>
#include <bzlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <time.h>
#include <string>
#include <vector>

#include "../tests/support/PpmTestEncoder.h"
#include "pack/PpmEncoder.h"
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

// Decodes `size` bytes of the block in `packed` in runs of at most 64 KiB
// into `out` (reused, so the stores stay in cache as the model's memory
// does not), with the refill checks of extraction between them; returns a
// sum of the bytes (keeps the work), or -1 when the header is refused or the
// data ends early.
int64_t decodeBlock(PpmDecoder &ppm, BitReader &reader, UnpackIO &io, const std::vector<uint8_t> &packed,
                    std::vector<uint8_t> &out, size_t size) {
  io.setSourceMemory(packed.data(), packed.size());
  reader.reset();
  reader.stream = &io;
  reader.refill();
  int escape = 2;
  if (!ppm.decodeInit(reader, escape))
    return -1;
  int64_t sum = 0;
  for (size_t done = 0; done < size;) {
    if (reader.bytePos > reader.refillMark)
      reader.refill();
    int ended;
    uint32_t n = ppm.decodeRun(out.data(), uint32_t(std::min(out.size(), size - done)), -1, ended);
    if (ended < 0)
      return -1;
    for (uint32_t i = 0; i < n; i++)
      sum += out[i];
    done += n;
  }
  return sum;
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
  std::vector<uint8_t> out(65536);
  for (auto _ : state) {
    int64_t sum = decodeBlock(ppm, reader, io, enc.out, out, size);
    if (sum < 0) {
      state.SkipWithError("header refused");
      break;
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

namespace {

// The files of `folder` (sorted, not recursive) appended to `out` until it
// holds `limit` bytes.
void addFiles(std::vector<uint8_t> &out, const std::string &folder, size_t limit) {
  DIR *dir = opendir(folder.c_str());
  if (!dir)
    return;
  std::vector<std::string> names;
  while (dirent *e = readdir(dir))
    if (e->d_name[0] != '.')
      names.push_back(e->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string &name : names) {
    FILE *f = fopen((folder + "/" + name).c_str(), "rb");
    if (!f)
      continue;
    uint8_t chunk[65536];
    size_t n;
    while (out.size() < limit && (n = fread(chunk, 1, sizeof(chunk), f)) > 0)
      out.insert(out.end(), chunk, chunk + std::min(n, limit - out.size()));
    fclose(f);
  }
}

// Processor time of this thread, in seconds: on a shared machine the wall
// clock also counts the time other programs had the processor.
double threadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The best of `runs` timings of `work` (processor time), in seconds.
template <typename Work> double bestOf(int runs, Work work) {
  double best = 1e30;
  for (int i = 0; i < runs; i++) {
    double t = threadSeconds();
    work();
    best = std::min(best, threadSeconds() - t);
  }
  return best;
}

// `onlyOrder` < 0: every case; else only that order (0: the writer's model);
// with `memMB` > 0 the one case of that order and memory (MiB - 1).
// `once`: a single decode, no timing.
void realTextRatios(int onlyOrder, int memMB, bool once) {
  std::vector<uint8_t> text;
  const size_t limit = 4 << 20;
  addFiles(text, "/usr/share/common-licenses", limit);
  addFiles(text, "/usr/include/c++/12/bits", limit);
  addFiles(text, "/usr/include/c++/12", limit);
  addFiles(text, "/usr/include", limit);
  if (text.size() < (1u << 20)) {
    printf("real text: skipped, fewer than 1 MB of licences and headers found\n");
    return;
  }
  std::vector<char> bz(text.size() + text.size() / 100 + 600);
  unsigned bzSize = unsigned(bz.size());
  if (BZ2_bzBuffToBuffCompress(bz.data(), &bzSize, reinterpret_cast<char *>(text.data()), unsigned(text.size()),
                               9, 0, 0) != BZ_OK) {
    printf("real text: bzip2 failed\n");
    return;
  }
  std::vector<char> back(text.size());
  auto bzDecode = [&] {
    unsigned n = unsigned(back.size());
    BZ2_bzBuffToBuffDecompress(back.data(), &n, bz.data(), bzSize, 0, 0);
  };
  double bzAlone = once ? 1.0 : bestOf(5, bzDecode);
  if (!once)
    printf("\nreal text (licences, C++ headers): %zu bytes; bzip2 -9 %u bytes, decoding %.1f MB/s\n", text.size(),
         bzSize, double(text.size()) / bzAlone / 1e6);
  // Orders 4, 6 and 8 with 41 MiB, then the model qoz a -m5 codes text with.
  struct Case {
    int order, memMB;
  };
  Case cases[4] = {{4, 40}, {6, 40}, {8, 40}, {PpmEncoder::order, PpmEncoder::memoryMB - 1}};
  if (memMB > 0)
    cases[0] = {onlyOrder, memMB};
  for (const Case &k : cases) {
    int order = k.order;
    bool writerModel = &k == &cases[3];
    if (memMB > 0 ? &k != &cases[0] : onlyOrder >= 0 && (writerModel ? onlyOrder != 0 : onlyOrder != order))
      continue;
    PpmTestEncoder enc;
    enc.beginBlock(true, order, k.memMB);
    enc.encode(text.data(), text.size());
    enc.endBlock();
    PpmDecoder ppm;
    BitReader reader;
    UnpackIO io;
    std::vector<uint8_t> out(65536);
    int64_t sum = 0;
    if (once) {
      sum = decodeBlock(ppm, reader, io, enc.out, out, text.size());
      printf("order %d, %d MiB: %zu bytes, decoded once (sum %lld)\n", order, k.memMB + 1, enc.out.size(), (long long)sum);
      continue;
    }
    // bzip2 and the model in turns, so that both see the same load.
    double seconds = 1e30, bzSeconds = 1e30;
    for (int i = 0; i < 5; i++) {
      bzSeconds = std::min(bzSeconds, bestOf(1, bzDecode));
      seconds = std::min(seconds, bestOf(1, [&] { sum += decodeBlock(ppm, reader, io, enc.out, out, text.size()); }));
    }
    benchmark::DoNotOptimize(sum);
    if (writerModel)
      printf("qoz a -m5 (order %d, %d MiB): %zu bytes, decoding %.1f MB/s, %.2fx bzip2 -d (target 0.75x)\n", order,
             k.memMB + 1, enc.out.size(), double(text.size()) / seconds / 1e6, bzSeconds / seconds);
    else
      printf("PPM order %d, %d MiB: %zu bytes, decoding %.1f MB/s, %.2fx bzip2 -d%s\n", order, k.memMB + 1, enc.out.size(),
             double(text.size()) / seconds / 1e6, bzSeconds / seconds, order == 6 ? " (target 0.75x)" : "");
  }
}

} // namespace

int main(int argc, char **argv) {
  int onlyOrder = -1, memMB = 0;
  bool once = false;
  int kept = 1;
  for (int i = 1; i < argc; i++) {
    if (strncmp(argv[i], "--real=", 7) == 0)
      onlyOrder = atoi(argv[i] + 7);
    else if (strncmp(argv[i], "--mem=", 6) == 0)
      memMB = atoi(argv[i] + 6) - 1;
    else if (strcmp(argv[i], "--once") == 0)
      once = true;
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  if (onlyOrder >= 0) {
    realTextRatios(onlyOrder, memMB, once);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  realTextRatios(-1, 0, false);
  return 0;
}
