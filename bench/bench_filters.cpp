// Throughput of the standard filters and of interpreted filter code.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "unpack/FilterVM.h"
#include "unpack/StandardFilters.h"

namespace {

// Deterministic bytes from a linear congruential generator seeded with 1, so every run filters the
// same input. Bits 16 to 23 of the state give each byte, and about one byte in 23 is forced to
// 0xE8.
std::vector<uint8_t> sampleBlock(size_t n) {
  std::vector<uint8_t> b(n);
  uint32_t seed = 1;
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1103515245u + 12345u;
    b[i] = uint8_t(seed >> 16);
    if ((seed >> 8) % 23 == 0)
      b[i] = 0xE8; // call-like density of executable code
  }
  return b;
}

void runKind(benchmark::State &state, uint32_t kind, uint32_t size, uint32_t r0) {
  FilterVM vm;
  vm.ensureMemory();
  std::vector<uint8_t> block = sampleBlock(size);
  for (auto _ : state) {
    // Memory is reloaded each iteration so every run starts from the same input; the copy is
    // counted in the time.
    vm.setMemory(0, block.data(), size);
    // R0 carries the per-kind parameter and R4 the block length.
    vm.R[0] = r0;
    vm.R[1] = 0;
    vm.R[4] = size;
    vm.R[6] = 0x1000;
    runStandard(vm, kind);
    benchmark::DoNotOptimize(vm.memory[size]);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

void BM_E8E9(benchmark::State &s) { runKind(s, FILTER_E8E9, 0x3B000, 0); }
void BM_Itanium(benchmark::State &s) { runKind(s, FILTER_ITANIUM, 0x3B000, 0); }
void BM_Delta(benchmark::State &s) { runKind(s, FILTER_DELTA, 0x1D000, 4); }
void BM_Rgb(benchmark::State &s) { runKind(s, FILTER_RGB, 0x1D000, 3 * 640); }
void BM_Audio(benchmark::State &s) { runKind(s, FILTER_AUDIO, 0x1D000, 2); }
void BM_Text(benchmark::State &s) { runKind(s, FILTER_TEXT, 0x1D000, 0); }

// Bytecode: for (R0 = 0; R0 < R4; R0++) byte [R0] ^= 0x55 — four commands
// per byte.
std::vector<uint8_t> xorLoopProgram() {
  // The first eight zero bits reserve a byte that later holds the XOR of all the other bytes; put
  // appends the low n bits of v, most significant first.
  std::vector<int> bits(8, 0);
  auto put = [&](uint32_t v, int n) {
    for (int i = n - 1; i >= 0; i--)
      bits.push_back((v >> i) & 1);
  };
  put(0, 1);                                      // no static data
  put(VM_XOR + 24, 6), put(1, 1), put(0x10, 6), put(0, 2), put(0x55, 8); // XOR byte [R0], 0x55
  put(VM_INC, 4), put(0, 1), put(8, 4);           // INC R0
  put(VM_CMP, 4), put(0, 1), put(8, 4), put(12, 4); // CMP R0, R4
  put(VM_JB + 24, 6), put(0, 2), put(0, 2), put(13, 4); // JB -3
  // NOPs pad the stream out to a whole byte.
  while (bits.size() % 8)
    put(VM_NOP + 24, 6);
  std::vector<uint8_t> code(bits.size() / 8);
  for (size_t i = 0; i < bits.size(); i++)
    code[i / 8] |= uint8_t(bits[i] << (7 - i % 8));
  // Because code[0] starts at zero, this leaves it equal to the XOR of every other byte.
  for (size_t i = 1; i < code.size(); i++)
    code[0] ^= code[i];
  return code;
}

void BM_Interpreter(benchmark::State &state) {
  const uint32_t size = 0x10000;
  FilterVM vm;
  vm.ensureMemory();
  FilterProgram slot, inst;
  std::vector<uint8_t> code = xorLoopProgram();
  // The program is prepared once. inst refers to slot as its parent and supplies the loop bound in
  // R4 and the length in its global data.
  vm.prepare(code.data(), uint32_t(code.size()), slot);
  inst.parent = &slot;
  inst.initRegs[4] = size;
  inst.globalData.setSize(vmFixedGlobalSize);
  memset(inst.globalData.data(), 0, vmFixedGlobalSize);
  memcpy(inst.globalData.data() + 0x1C, &size, 4);
  std::vector<uint8_t> block = sampleBlock(size);
  for (auto _ : state) {
    vm.setMemory(0, block.data(), size);
    vm.execute(inst);
    benchmark::DoNotOptimize(inst.outputAddress[0]);
  }
  // Only byte 0 is checked, once after the loop. That shows the program ran, not that every byte
  // was changed.
  if (vm.memory[0] != (block[0] ^ 0x55))
    state.SkipWithError("program did not run");
  state.SetItemsProcessed(int64_t(state.iterations()) * size * 4); // commands
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

BENCHMARK(BM_E8E9);
BENCHMARK(BM_Itanium);
BENCHMARK(BM_Delta);
BENCHMARK(BM_Rgb);
BENCHMARK(BM_Audio);
BENCHMARK(BM_Text);
BENCHMARK(BM_Interpreter);

} // namespace

BENCHMARK_MAIN();
