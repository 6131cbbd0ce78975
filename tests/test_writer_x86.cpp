// The writer's x86 call and jump filter: its program, run by the decoder's
// filter machine, undoes the writer's transform exactly (and agrees with
// the machine's built-in address filter), and the code sections of an
// executable are found from its headers, whatever those headers hold.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "pack/X86Filter.h"
#include "unpack/FilterVM.h"
#include "unpack/StandardFilters.h"

namespace {

void put32(uint8_t *p, uint32_t v) {
  for (int k = 0; k < 4; k++)
    p[k] = uint8_t(v >> (8 * k));
}

// Runs `code` on `block` the way the decoder runs a filter instance:
// block at address 0, R4 its length, R6 its offset in the entry, and the
// output where the global area says.
std::vector<uint8_t> runProgram(const uint8_t *code, uint32_t codeSize, const std::vector<uint8_t> &block,
                                uint32_t position, uint32_t &commandCount) {
  FilterVM vm;
  vm.ensureMemory();
  FilterProgram slot, inst;
  vm.prepare(code, codeSize, slot);
  commandCount = slot.commandCount;
  inst.parent = &slot;
  uint32_t length = uint32_t(block.size());
  inst.initRegs[3] = vmGlobalAddress;
  inst.initRegs[4] = length;
  inst.initRegs[6] = position;
  inst.globalData.setSize(vmFixedGlobalSize);
  memset(inst.globalData.data(), 0, vmFixedGlobalSize);
  for (int i = 0; i < 7; i++)
    put32(inst.globalData.data() + 4 * i, inst.initRegs[i]);
  put32(inst.globalData.data() + vmOutputSizeOffset, length);
  put32(inst.globalData.data() + 0x24, position);
  vm.setMemory(0, block.data(), length);
  vm.execute(inst);
  return std::vector<uint8_t>(inst.outputAddress, inst.outputAddress + inst.outputSize);
}

// Code-like bytes: calls and jumps whose operands hit every case of the
// rule (near targets both ways, the edges of the address space and of the
// entry's start, far values), markers in the last four bytes, and noise.
std::vector<uint8_t> callsAndJumps(uint32_t size, uint32_t position, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> d(size);
  for (uint8_t &b : d)
    b = uint8_t(rng());
  for (uint32_t pos = 0; pos + 5 <= size; pos += 5 + rng() % 9) {
    d[pos] = rng() % 2 ? 0xE8 : 0xE9;
    int64_t offset = int64_t(position) + pos + 1;
    const int64_t space = 0x1000000;
    int64_t picks[] = {int64_t(rng() % 5000) - 2500, -offset,        -offset - 1,   space - offset - 1,
                       space - offset,               space - 1,      space,         0x7FFFFFFF,
                       -0x80000000LL,                int64_t(rng()), -offset + 1};
    int64_t v = picks[rng() % (sizeof(picks) / sizeof(picks[0]))];
    put32(d.data() + pos + 1, uint32_t(v));
  }
  if (size >= 2)
    d[size - 2] = 0xE8; // too close to the end to be touched
  return d;
}

TEST(WriterX86, ProgramUndoesTheTransformLikeTheBuiltInFilter) {
  uint32_t codeSize = 0;
  const uint8_t *code = x86FilterProgram(codeSize);
  ASSERT_GT(codeSize, 8u);
  ASSERT_LT(codeSize, 200u); // what a record has room for
  struct Case {
    uint32_t size, position;
  } cases[] = {{1, 0},        {3, 10},          {4, 0},          {5, 0},          {6, 1},
               {1000, 0},     {4096, 100},      {70000, 0xFFFF0}, {5000, 0x1000007}, {3000, 0x7000000},
               {maxX86Block, 0x2345}};
  uint32_t seed = 1;
  for (const Case &c : cases) {
    std::vector<uint8_t> original = callsAndJumps(c.size, c.position, seed++);
    std::vector<uint8_t> encoded = original;
    x86Encode(encoded.data(), c.size, c.position);
    if (c.size >= 1000) {
      EXPECT_NE(encoded, original) << c.size;
    }
    uint32_t commands = 0;
    std::vector<uint8_t> decoded = runProgram(code, codeSize, encoded, c.position, commands);
    EXPECT_GT(commands, 1u) << "the program is run by the machine, not replaced";
    EXPECT_EQ(decoded, original) << "size " << c.size << " at " << c.position;

    // The machine's built-in address filter reads the same transform.
    FilterVM vm;
    vm.ensureMemory();
    vm.setMemory(0, encoded.data(), c.size);
    vm.R[4] = c.size;
    vm.R[6] = c.position;
    runStandard(vm, 2);
    EXPECT_TRUE(memcmp(vm.memory, original.data(), c.size) == 0) << "size " << c.size << " at " << c.position;
  }
}

// A minimal executable header: "MZ", the offset of "PE\0\0", the machine,
// the section count and the optional header's size, then the sections.
struct Section {
  uint32_t rawSize, rawStart, characteristics;
};
std::vector<uint8_t> peHeader(uint32_t machine, const std::vector<Section> &sections, uint32_t peAt = 0x80) {
  std::vector<uint8_t> h(0x400, 0);
  h[0] = 'M';
  h[1] = 'Z';
  put32(&h[0x3C], peAt);
  if (peAt + 24 > h.size())
    return h;
  memcpy(&h[peAt], "PE\0\0", 4);
  h[peAt + 4] = uint8_t(machine);
  h[peAt + 5] = uint8_t(machine >> 8);
  h[peAt + 6] = uint8_t(sections.size());
  h[peAt + 20] = 0xF0; // optional header size
  uint32_t table = peAt + 24 + 0xF0;
  for (size_t i = 0; i < sections.size() && table + 40 * (i + 1) <= h.size(); i++) {
    put32(&h[table + 40 * i + 16], sections[i].rawSize);
    put32(&h[table + 40 * i + 20], sections[i].rawStart);
    put32(&h[table + 40 * i + 36], sections[i].characteristics);
  }
  return h;
}

TEST(WriterX86, CodeSectionsComeFromTheHeadersOrNotAtAll) {
  const uint32_t code = 0x60000020, data = 0xC0000040, execOnly = 0x20000000;
  struct Case {
    const char *what;
    std::vector<uint8_t> header;
    std::vector<CodeRange> expected;
  } cases[] = {
      {"x64 code and data", peHeader(0x8664, {{0x3000, 0x400, code}, {0x800, 0x3400, data}}), {{0x400, 0x3400}}},
      {"i386, two code sections", peHeader(0x14C, {{0x200, 0x400, code}, {0x100, 0x600, data}, {0x300, 0x700, execOnly}}),
       {{0x400, 0x600}, {0x700, 0xA00}}},
      {"overlapping code", peHeader(0x8664, {{0x1000, 0x400, code}, {0x100, 0x800, code}}), {{0x400, 0x1400}}},
      {"empty and huge sections", peHeader(0x8664, {{0, 0x400, code}, {0x10, 0x7FFFFFF8, code}}), {}},
      {"ARM", peHeader(0x1C4, {{0x3000, 0x400, code}}), {}},
      {"header past the data", peHeader(0x8664, {{0x3000, 0x400, code}}, 0x3F0), {}},
      {"section table past the data", peHeader(0x8664, std::vector<Section>(30, {0x100, 0x400, code})), {}},
  };
  for (const Case &c : cases) {
    CodeRange found[8];
    uint32_t n = findCodeRanges(c.header.data(), c.header.size(), found, 8);
    ASSERT_EQ(n, c.expected.size()) << c.what;
    for (uint32_t i = 0; i < n; i++) {
      EXPECT_EQ(found[i].start, c.expected[i].start) << c.what;
      EXPECT_EQ(found[i].end, c.expected[i].end) << c.what;
    }
  }
  // No header at all, or cut anywhere: nothing, and no read outside.
  std::vector<uint8_t> whole = peHeader(0x8664, {{0x3000, 0x400, code}});
  for (size_t cut = 0; cut < whole.size(); cut += 7) {
    std::vector<uint8_t> part(whole.begin(), whole.begin() + cut);
    CodeRange found[8];
    EXPECT_LE(findCodeRanges(part.data(), part.size(), found, 8), 1u);
  }
  const uint8_t text[] = "plain text, not a program";
  CodeRange found[8];
  EXPECT_EQ(findCodeRanges(text, sizeof(text), found, 8), 0u);
}

} // namespace
