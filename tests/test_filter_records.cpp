#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/Crc32.h"
#include "support/LzTestEncoder.h"
#include "support/MemoryUnpacker.h"
#include "unpack/UnpackIO.h"
#include "unpack/Unpacker.h"

namespace {

// A filter program that adds 1 to the first byte of its block:
// checksum byte, no static data, INC byte [0].
const std::vector<uint8_t> incProgram = {0xF5, 0x35, 0xC0};

// Whether the linked filter machine interprets programs (the placeholder
// returns every block unchanged). Tests that see filtered bytes expect the
// change only then.
bool machineRunsPrograms() {
  static int known = -1;
  if (known < 0) {
    FilterVM vm;
    vm.ensureMemory();
    FilterProgram slot, inst;
    vm.prepare(incProgram.data(), uint32_t(incProgram.size()), slot);
    inst.parent = &slot;
    inst.globalData.setSize(64);
    memset(inst.globalData.data(), 0, 64);
    inst.globalData[0x1C] = 1;
    vm.memory[0] = 5;
    vm.execute(inst);
    known = inst.outputSize == 1 && inst.outputAddress && inst.outputAddress[0] == 6;
  }
  return known == 1;
}

// An Unpacker driven by hand: window contents and positions are set by the
// test, records are added and the window is flushed into `output`.
struct FilterBench {
  UnpackIO io;
  std::unique_ptr<Unpacker> u;
  std::vector<uint8_t> output;
  FilterBench() {
    u = std::make_unique<Unpacker>(io);
    u->init(nullptr);
    output.assign(9u << 20, 0);
    io.setToMemory(output.data(), uint32_t(output.size()));
    u->destSize = int64_t(output.size());
    for (uint32_t i = 0; i < ringSize; i++)
      u->window[i] = uint8_t(i * 7 + (i >> 8));
  }
  size_t written() const { return io.unpackedWritten; }
  // Adds a record built like the encoder builds them.
  bool add(const TestFilterRecord &f) {
    std::vector<uint8_t> body;
    uint32_t first = encodeFilterRecord(f, body);
    return u->addFilter(first, body.data(), uint32_t(body.size()));
  }
  std::vector<FilterRecord *> pending() const {
    std::vector<FilterRecord *> v;
    for (uint32_t i = 0; i < u->pendingFilters.size(); i++)
      v.push_back(u->pendingFilters[i]);
    return v;
  }
  uint32_t pendingCount() const {
    uint32_t n = 0;
    for (auto *p : pending())
      n += p != nullptr;
    return n;
  }
};

uint32_t global32(const FilterRecord *f, uint32_t offset) {
  const uint8_t *g = f->program.globalData.data();
  return g[offset] | uint32_t(g[offset + 1]) << 8 | uint32_t(g[offset + 2]) << 16 | uint32_t(g[offset + 3]) << 24;
}

// Records become instances in stream order; slot numbers, block lengths,
// execution counts, registers and the global area follow the record.
TEST(FilterRecords, QueueingAndInstanceSetup) {
  FilterBench b;
  b.u->windowPos = 100;
  TestFilterRecord a;
  a.number = 0;
  a.start = 10;
  a.blockLength = 50;
  a.program = incProgram;
  a.regs = {{0, 7}, {6, 300}};
  a.globalData = {1, 2, 3};
  ASSERT_TRUE(b.add(a));
  TestFilterRecord again; // previous number, previous length
  again.start = 300;
  again.plus258 = true;
  ASSERT_TRUE(b.add(again));
  TestFilterRecord second;
  second.number = 2; // filter number 1: a new slot
  second.start = 1000;
  second.blockLength = 8;
  second.program = incProgram;
  ASSERT_TRUE(b.add(second));

  auto p = b.pending();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0]->blockStart, 110u);
  EXPECT_EQ(p[0]->blockLength, 50u);
  EXPECT_EQ(p[0]->execCount, 0u);
  EXPECT_EQ(p[0]->program.initRegs[0], 7u);
  EXPECT_EQ(p[0]->program.initRegs[3], 0x3C000u);
  EXPECT_EQ(p[0]->program.initRegs[4], 50u);
  EXPECT_EQ(p[0]->program.initRegs[6], 300u);
  ASSERT_EQ(p[0]->program.globalData.size(), 67u);
  EXPECT_EQ(global32(p[0], 0x00), 7u);
  EXPECT_EQ(global32(p[0], 0x18), 300u);
  EXPECT_EQ(global32(p[0], 0x1C), 50u);
  EXPECT_EQ(p[0]->program.globalData[66], 3);
  EXPECT_EQ(p[1]->blockStart, 100u + 300u);
  EXPECT_EQ(p[1]->blockLength, 50u);
  EXPECT_EQ(p[1]->execCount, 1u);
  EXPECT_EQ(global32(p[1], 0x2C), 1u);
  EXPECT_EQ(p[1]->program.parent, p[0]->program.parent);
  EXPECT_EQ(p[2]->blockStart, 1100u);
  EXPECT_NE(p[2]->program.parent, p[0]->program.parent);
  EXPECT_EQ(b.u->filterSlots.size(), 2u);
  EXPECT_EQ(b.u->lastSlot, 1u);

  // A flush that covers the first two blocks runs them and leaves holes;
  // the next record closes the holes up and queues behind the survivor.
  b.u->windowPos = 500;
  b.u->flushWindow();
  EXPECT_EQ(b.written(), 500u);
  EXPECT_EQ(b.u->flushedPos, 500u);
  p = b.pending();
  EXPECT_EQ(p[0], nullptr);
  EXPECT_EQ(p[1], nullptr);
  ASSERT_NE(p[2], nullptr);
  TestFilterRecord later;
  later.number = 1;
  later.start = 5;
  ASSERT_TRUE(b.add(later));
  p = b.pending();
  EXPECT_EQ(p[0]->blockStart, 1100u);
  EXPECT_EQ(p[1]->blockStart, 505u);
  EXPECT_EQ(p[1]->blockLength, 50u); // number 0's last length
  EXPECT_EQ(p[2], nullptr);

  // Filter number 0 forgets everything first.
  TestFilterRecord reset;
  reset.number = 0;
  reset.start = 0;
  reset.blockLength = 4;
  reset.program = incProgram;
  ASSERT_TRUE(b.add(reset));
  EXPECT_EQ(b.pendingCount(), 1u);
  EXPECT_EQ(b.u->filterSlots.size(), 1u);
}

TEST(FilterRecords, DamagedRecordsFail) {
  struct Case {
    const char *name;
    TestFilterRecord record;
    int prepare; // how many valid filters exist first
  };
  auto make = [](int number, int64_t length, std::vector<uint8_t> program, std::vector<uint8_t> global) {
    TestFilterRecord r;
    r.number = number;
    r.start = 3;
    r.blockLength = length;
    r.program = std::move(program);
    r.globalData = std::move(global);
    return r;
  };
  std::vector<Case> cases = {
      {"number beyond the known filters", make(3, 10, incProgram, {}), 1},
      {"new filter without program", make(1, 10, {}, {}), 0},
      {"program of 0x10000 bytes", make(1, 10, std::vector<uint8_t>(0x10000, 0), {}), 0},
      {"global data of 0x10000 bytes", make(1, 10, incProgram, std::vector<uint8_t>(0x10000, 1)), 0},
  };
  for (const Case &c : cases) {
    FilterBench b;
    for (int i = 0; i < c.prepare; i++)
      ASSERT_TRUE(b.add(make(i + 1, 4, incProgram, {})));
    uint32_t before = b.pendingCount();
    EXPECT_FALSE(b.add(c.record)) << c.name;
    EXPECT_EQ(b.pendingCount(), before) << c.name;
  }
  // A record cut short: the program size promises more bytes than follow.
  FilterBench b;
  TestBitWriter w;
  w.putNumber(1);  // filter number 0
  w.putNumber(0);  // start
  w.putNumber(40); // program size
  w.put(0xAB, 8);
  w.align();
  EXPECT_FALSE(b.u->addFilter(0x80, w.bytes.data(), uint32_t(w.bytes.size())));
  EXPECT_EQ(b.pendingCount(), 0u);
  // An empty record reads nothing beyond itself.
  EXPECT_FALSE(b.u->addFilter(0x80, w.bytes.data(), 0));
}

// Two instances on the same block chain: the second runs on the first's
// output and only the final output is written, once.
TEST(FilterRecords, ChainedInstancesOnOneBlock) {
  FilterBench b;
  TestFilterRecord first;
  first.number = 0;
  first.start = 16;
  first.blockLength = 32;
  first.program = incProgram;
  ASSERT_TRUE(b.add(first));
  TestFilterRecord second;
  second.start = 16; // same filter, same length
  ASSERT_TRUE(b.add(second));
  std::vector<uint8_t> expected(b.u->window, b.u->window + 100);
  b.u->windowPos = 100;
  b.u->flushWindow();
  if (machineRunsPrograms())
    expected[16] = uint8_t(expected[16] + 2);
  ASSERT_EQ(b.written(), 100u);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), b.output.begin()));
  EXPECT_EQ(b.pendingCount(), 0u);
  EXPECT_EQ(b.u->writtenSize, 100u);
}

// A block that is not complete yet stops the flush just before it; the
// next flush runs it.
TEST(FilterRecords, IncompleteBlockWaits) {
  FilterBench b;
  TestFilterRecord f;
  f.number = 0;
  f.start = 40;
  f.blockLength = 100;
  f.program = incProgram;
  ASSERT_TRUE(b.add(f));
  b.u->windowPos = 90;
  b.u->flushWindow();
  EXPECT_EQ(b.written(), 40u);
  EXPECT_EQ(b.u->flushedPos, 40u);
  EXPECT_EQ(b.pendingCount(), 1u);
  b.u->windowPos = 200;
  b.u->flushWindow();
  EXPECT_EQ(b.written(), 200u);
  EXPECT_EQ(b.pendingCount(), 0u);
  EXPECT_EQ(b.output[40], uint8_t(b.u->window[40] + (machineRunsPrograms() ? 1 : 0)));
}

// A block that starts behind the unflushed data lies one window turn
// ahead: the next flush skips it once and a flush in the next turn runs it
// on the new bytes.
TEST(FilterRecords, BlockOneWindowTurnAhead) {
  FilterBench b;
  b.u->windowPos = 1000; // 0..1000 decoded, nothing flushed
  TestFilterRecord f;
  f.number = 0;
  f.start = windowSize - 500; // window position 500 of the next turn
  f.blockLength = 50;
  f.program = incProgram;
  ASSERT_TRUE(b.add(f));
  ASSERT_EQ(b.pendingCount(), 1u);
  EXPECT_TRUE(b.pending()[0]->startsAfterWrap);
  EXPECT_EQ(b.pending()[0]->blockStart, 500u);
  b.u->flushWindow();
  EXPECT_EQ(b.written(), 1000u);
  EXPECT_EQ(b.output[500], b.u->window[500]); // not filtered in this turn
  EXPECT_EQ(b.pendingCount(), 1u);
  EXPECT_FALSE(b.pending()[0]->startsAfterWrap);
  // The decoder writes on into the next turn of the window (the ring's
  // second half), where the block now lies.
  b.u->window[windowSize + 500] = 0x40;
  b.u->windowPos = windowSize + 600;
  b.u->flushWindow();
  EXPECT_EQ(b.written(), windowSize + 600u);
  EXPECT_EQ(b.pendingCount(), 0u);
  EXPECT_EQ(b.output[windowSize + 500], machineRunsPrograms() ? 0x41 : 0x40);
  EXPECT_EQ(b.output[windowSize + 499], b.u->window[windowSize + 499]);
}

// A filter record in the LZ stream: the block is written through the
// filter, and filtered output goes out whole even past the entry's size.
TEST(FilterRecords, RecordInTheBitStream) {
  LzTestEncoder enc;
  enc.header();
  for (int i = 0; i < 300; i++)
    enc.literal(uint8_t(i * 13));
  TestFilterRecord f;
  f.number = 0;
  f.start = 20;
  f.blockLength = 64;
  f.program = incProgram;
  enc.filter(f);
  for (int i = 0; i < 200; i++)
    enc.literal(uint8_t(i * 3));
  enc.endEntry(false);
  ASSERT_TRUE(enc.ok);
  std::vector<uint8_t> expected = enc.expected;
  if (machineRunsPrograms())
    expected[320]++;

  for (uint32_t destSize : {500u, 330u}) {
    MemoryUnpacker m;
    std::vector<uint8_t> out(1000, 0);
    std::vector<uint8_t> packed = enc.bytes();
    m.run(packed.data(), packed.size(), out.data(), uint32_t(out.size()), destSize, false);
    UnpackIO &io = m.io;
    if (destSize == 500) {
      EXPECT_EQ(io.unpackedWritten, 500u);
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
    } else {
      // 320 plain bytes clipped to 330, then the 64-byte block in full.
      EXPECT_EQ(io.unpackedWritten, 320u + 64u);
      EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + 384, out.begin()));
    }
  }
}

} // namespace
