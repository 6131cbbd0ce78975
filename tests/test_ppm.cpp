#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/MemoryUnpacker.h"
#include "support/PackedEntries.h"
#include "support/PpmTestEncoder.h"
#include "unpack/BitReader.h"
#include "unpack/PpmDecoder.h"
#include "unpack/PpmMemory.h"
#include "unpack/UnpackIO.h"

namespace {

// Word salad from a fixed vocabulary: compressible like text, yet varied
// enough to fill model memory. `noise` mixes in random bytes (per mille).
std::vector<uint8_t> makeText(size_t n, uint32_t seed, int noise = 0) {
  static const char *words[] = {"the ", "model ", "context ", "of ", "memory ", "unit ", "restart ",
                                "escape ", "symbol ", "range ", "coder ", "and ", "a ", "block ",
                                "header\n", "free ", "list ", "glue ", "order ", "text, "};
  std::vector<uint8_t> out;
  out.reserve(n);
  uint32_t x = seed;
  while (out.size() < n) {
    x = x * 1664525u + 1013904223u;
    if (int((x >> 8) % 1000) < noise) {
      out.push_back(uint8_t(x >> 24));
      continue;
    }
    const char *w = words[(x >> 16) % 20];
    for (; *w && out.size() < n; w++)
      out.push_back(uint8_t(*w));
  }
  return out;
}

// Decodes `count` bytes of the PPM stream `packed` through a reader that
// refills from an UnpackIO, as the LZ decoder does. Stops at -1.
struct PpmRun {
  UnpackIO io;
  BitReader reader;
  PpmDecoder ppm;
  int escape = 2;

  explicit PpmRun(const std::vector<uint8_t> &packed) {
    io.setSourceMemory(packed.data(), packed.size());
    reader.stream = &io;
    reader.refill();
  }
  bool init() { return ppm.decodeInit(reader, escape); }
  std::vector<uint8_t> decode(size_t count) {
    std::vector<uint8_t> out;
    out.reserve(count);
    while (out.size() < count) {
      if (reader.bytePos > reader.refillMark && !reader.refill())
        break;
      int c = ppm.decodeChar();
      if (c < 0)
        break;
      out.push_back(uint8_t(c));
    }
    return out;
  }
};


} // namespace

// ---- round trips through the shared model ------------------------------------

struct RoundTripCase {
  int order;
  int memMB;
  size_t size;
  int noise;
  bool expectRestart;
};

TEST(PpmRoundTrip, OrdersMemorySizesAndRestarts) {
  const RoundTripCase cases[] = {
      {2, 0, 200000, 0, false},  {6, 0, 300000, 5, false},    {8, 0, 1500000, 30, false},
      {16, 3, 300000, 20, true}, {64, 0, 250000, 0, true},    {64, 0, 1000000, 100, true},
      {37, 1, 1200000, 500, true},
  };
  for (const RoundTripCase &tc : cases) {
    SCOPED_TRACE(testing::Message() << "order " << tc.order << " mem " << tc.memMB + 1 << " MiB");
    std::vector<uint8_t> text = makeText(tc.size, uint32_t(tc.order * 7919 + tc.noise));
    PpmTestEncoder enc;
    enc.beginBlock(true, tc.order, tc.memMB);
    enc.encode(text.data(), text.size());
    enc.endBlock();
    EXPECT_EQ(enc.restarts > 0, tc.expectRestart) << enc.restarts << " restarts";
    if (tc.noise == 0) {
      EXPECT_LT(enc.out.size(), text.size() / 4);
    }

    PpmRun run(enc.out);
    ASSERT_TRUE(run.init());
    std::vector<uint8_t> back = run.decode(text.size());
    ASSERT_EQ(back.size(), text.size());
    EXPECT_TRUE(back == text);
    // The final four bytes were read, nothing beyond.
    EXPECT_EQ(run.reader.bytePos, run.reader.inputEnd);
  }
}

// decodeRun in runs of several lengths and with several stop bytes, over a
// model that restarts: the runs and the stop bytes between them give the
// text back, a run ends only at its length, at the stop byte (not stored,
// and the text has it there) or past the reader's refill mark, and it
// reads on from where the last one ended.
TEST(PpmRoundTrip, RunsEndAtLengthStopByteOrRefillMark) {
  struct RunCase {
    uint32_t max;
    int stop;
  };
  const RunCase cases[] = {{1, -1}, {7, -1}, {4096, -1}, {1u << 20, ' '}, {3, '\n'}, {1u << 20, 0x100 - 1}};
  std::vector<uint8_t> text = makeText(400000, 4242);
  for (size_t i = 0; i < text.size(); i += 997)
    text[i] = 0xFF; // the last stop byte, now and then
  PpmTestEncoder enc;
  enc.beginBlock(true, 16, 1);
  enc.encode(text.data(), text.size());
  enc.endBlock();
  ASSERT_GT(enc.restarts, 0);
  for (const RunCase &tc : cases) {
    SCOPED_TRACE(testing::Message() << "max " << tc.max << " stop " << tc.stop);
    PpmRun run(enc.out);
    ASSERT_TRUE(run.init());
    std::vector<uint8_t> back(text.size() + tc.max);
    size_t done = 0;
    int stops = 0, refillEnds = 0;
    while (done < text.size()) {
      if (run.reader.bytePos > run.reader.refillMark) {
        ASSERT_TRUE(run.reader.refill());
      }
      // No run reaches past the text: once the input is used up, the
      // reader's mark is its end, and a run would go on into the coder's
      // final bytes.
      uint32_t max = uint32_t(std::min<size_t>(tc.max, text.size() - done));
      int ended = 0;
      uint32_t n = run.ppm.decodeRun(back.data() + done, max, tc.stop, ended);
      ASSERT_LE(n, max);
      done += n;
      if (ended == tc.stop) {
        ASSERT_LT(done, text.size());
        ASSERT_EQ(text[done], tc.stop) << "at " << done;
        back[done++] = uint8_t(tc.stop);
        stops++;
      } else {
        ASSERT_EQ(ended, 256);
        if (n != max) {
          EXPECT_GT(run.reader.bytePos, run.reader.refillMark);
          refillEnds++;
        }
      }
    }
    back.resize(done);
    EXPECT_TRUE(back == text);
    EXPECT_EQ(run.reader.bytePos, run.reader.inputEnd);
    EXPECT_EQ(stops > 0, tc.stop >= 0);
    if (tc.max > 4096) {
      EXPECT_GT(refillEnds, 0);
    }
  }
}

// A run on damaged data ends with -1 and stores only bytes before the fault.
TEST(PpmRobustness, RunOnDamagedDataEndsWithError) {
  std::vector<uint8_t> text = makeText(100000, 99);
  PpmTestEncoder enc;
  enc.beginBlock(true, 6, 0);
  enc.encode(text.data(), text.size());
  enc.endBlock();
  int errors = 0;
  for (size_t flip = 40; flip < enc.out.size(); flip += enc.out.size() / 16) {
    std::vector<uint8_t> data = enc.out;
    data[flip] ^= 0x5A;
    PpmRun run(data);
    ASSERT_TRUE(run.init());
    std::vector<uint8_t> back(text.size());
    size_t done = 0;
    int ended = 256;
    while (done < back.size() && ended == 256) {
      if (run.reader.bytePos > run.reader.refillMark && !run.reader.refill())
        break;
      done += run.ppm.decodeRun(back.data() + done, uint32_t(back.size() - done), -1, ended);
    }
    ASSERT_LE(done, back.size());
    errors += ended == -1;
    // What was stored before the fault was read is the text.
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + std::min<size_t>(done, flip), text.begin()));
  }
  EXPECT_GT(errors, 0);
}

TEST(PpmRoundTrip, BlockWithoutResetContinuesModelWithFreshCoder) {
  std::vector<uint8_t> a = makeText(120000, 1), b = makeText(90000, 2, 10);
  PpmTestEncoder enc;
  enc.beginBlock(true, 5, 0, 7);
  enc.encode(a.data(), a.size());
  enc.endBlock();
  size_t secondHeader = enc.out.size();
  enc.beginBlock(false, 0, 0);
  enc.encode(b.data(), b.size());
  enc.endBlock();

  PpmRun run(enc.out);
  ASSERT_TRUE(run.init());
  EXPECT_EQ(run.escape, 7);
  EXPECT_TRUE(run.decode(a.size()) == a);
  EXPECT_EQ(size_t(run.reader.bytePos), secondHeader);
  run.escape = 2;
  ASSERT_TRUE(run.init());
  EXPECT_EQ(run.escape, 2); // no 0x40: the escape stays
  EXPECT_TRUE(run.decode(b.size()) == b);

  // The same second block against a fresh model decodes to something else.
  std::vector<uint8_t> tail(enc.out.begin() + long(secondHeader), enc.out.end());
  PpmRun fresh(tail);
  EXPECT_FALSE(fresh.init());
  EXPECT_EQ(fresh.ppm.decodeChar(), -1);
}

TEST(PpmRoundTrip, MemoryByte255SelectsLargestModel) {
  std::vector<uint8_t> text = makeText(50000, 3);
  PpmTestEncoder enc;
  enc.beginBlock(true, 8, 255);
  EXPECT_EQ(enc.m.mem.size, 256u << 20);
  enc.encode(text.data(), text.size());
  enc.endBlock();
  PpmRun run(enc.out);
  ASSERT_TRUE(run.init());
  EXPECT_TRUE(run.decode(text.size()) == text);
}

// ---- block header --------------------------------------------------------------

TEST(PpmHeader, OrderBitsSelectOrder) {
  // Each stream is encoded at the given order; it only decodes back when the
  // header's order bits are read as that order.
  struct {
    uint8_t bits;
    int order;
  } cases[] = {{0x01, 2}, {0x0F, 16}, {0x10, 19}, {0x11, 22}, {0x1F, 64}};
  std::vector<uint8_t> text = makeText(60000, 4, 2);
  for (auto tc : cases) {
    SCOPED_TRACE(tc.order);
    PpmTestEncoder enc;
    enc.beginBlock(true, tc.order, 0);
    ASSERT_EQ(enc.out[0], 0xA0 | tc.bits);
    enc.encode(text.data(), text.size());
    enc.endBlock();
    PpmRun run(enc.out);
    ASSERT_TRUE(run.init());
    EXPECT_TRUE(run.decode(text.size()) == text);
  }
}

TEST(PpmHeader, BadHeaders) {
  // No model yet and no 0x20: refused, and decoding yields -1.
  {
    std::vector<uint8_t> h = {0x80, 1, 2, 3, 4};
    PpmRun run(h);
    EXPECT_FALSE(run.init());
    EXPECT_EQ(run.ppm.decodeChar(), -1);
  }
  // Order 1 refuses the block and frees the model: a following header
  // without 0x20 has nothing to continue.
  {
    std::vector<uint8_t> text = makeText(1000, 5);
    PpmTestEncoder enc;
    enc.beginBlock(true, 4, 0);
    enc.encode(text.data(), text.size());
    enc.endBlock();
    size_t second = enc.out.size();
    const uint8_t order1[] = {0xA0, 0x00, 0, 0, 0, 0, 0x80, 0, 0, 0, 0};
    enc.out.insert(enc.out.end(), order1, order1 + sizeof order1);
    PpmRun run(enc.out);
    ASSERT_TRUE(run.init());
    EXPECT_TRUE(run.decode(text.size()) == text);
    EXPECT_EQ(size_t(run.reader.bytePos), second);
    EXPECT_FALSE(run.init());
    EXPECT_EQ(run.ppm.decodeChar(), -1);
    EXPECT_FALSE(run.init());
    EXPECT_EQ(run.ppm.decodeChar(), -1);
  }
  // Escape byte present with a reset: header is flags, memory, escape, code.
  {
    std::vector<uint8_t> h = {0xE3, 0x00, 0x99, 0, 0, 0, 0};
    PpmRun run(h);
    EXPECT_TRUE(run.init());
    EXPECT_EQ(run.escape, 0x99);
    EXPECT_EQ(run.reader.bytePos, 7);
  }
  // A header cut short reads zeros and stops one byte past the data.
  {
    std::vector<uint8_t> h = {0xA3};
    PpmRun run(h);
    EXPECT_TRUE(run.init());
    EXPECT_EQ(run.reader.bytePos, run.reader.inputEnd + 1);
    for (int i = 0; i < 1000; i++)
      if (run.ppm.decodeChar() < 0)
        break;
    EXPECT_LE(run.reader.bytePos, run.reader.inputEnd + 1);
  }
}

// ---- real data -------------------------------------------------------------------

// The first block of the archive's entry is PPM (order 8, 25 MiB) and covers
// the first 32 KiB of an HTML page, with repeat codes, then switches to LZ.
TEST(PpmRealData, FirstBlockOfArchiveDecodesToItsText) {
  std::vector<uint8_t> arc = readWholeFile(std::string(QOZ_TEST_DATA) + "/ppm_lz_switch.qoz");
  ASSERT_GT(arc.size(), 100u);
  uint32_t mainSize = arc[7 + 5] | arc[7 + 6] << 8;
  size_t file = 7 + mainSize;
  ASSERT_EQ(arc[file + 2], 0x74);
  uint32_t headSize = arc[file + 5] | arc[file + 6] << 8;
  uint32_t packSize;
  memcpy(&packSize, &arc[file + 7], 4);
  ASSERT_LE(file + headSize + packSize, arc.size());
  std::vector<uint8_t> packed(arc.begin() + long(file + headSize), arc.begin() + long(file + headSize + packSize));

  PpmRun run(packed);
  ASSERT_TRUE(run.init());
  std::string out;
  int endCode = -1, copies = 0;
  while (out.size() < 100000) {
    if (run.reader.bytePos > run.reader.refillMark && !run.reader.refill())
      break;
    int c = run.ppm.decodeChar();
    ASSERT_GE(c, 0) << "at " << out.size();
    if (c != run.escape) {
      out.push_back(char(c));
      continue;
    }
    int d = run.ppm.decodeChar();
    if (d == 4) {
      int b[4];
      for (int &v : b)
        v = run.ppm.decodeChar();
      size_t dist = size_t(b[0] << 16 | b[1] << 8 | b[2]) + 2, len = size_t(b[3]) + 32;
      ASSERT_LE(dist, out.size());
      for (size_t i = 0; i < len; i++)
        out.push_back(out[out.size() - dist]);
      copies++;
    } else if (d == 5) {
      int b = run.ppm.decodeChar();
      for (int i = 0; i < b + 4; i++)
        out.push_back(out.back());
      copies++;
    } else if (d == 1) {
      out.push_back(char(c));
    } else {
      endCode = d;
      break;
    }
  }
  EXPECT_EQ(endCode, 0); // an LZ block follows
  EXPECT_EQ(out.size(), 32768u);
  EXPECT_GT(copies, 10);
  EXPECT_EQ(out.rfind("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n<HTML>", 0), 0u);
  EXPECT_NE(out.find("is now a fairly complex piece of software that runs on\n"), std::string::npos);
  EXPECT_NE(out.find("The <TT CLASS=\"western\">extract_reference_file()</TT> function will\nuudecode"),
            std::string::npos);
  size_t bad = 0;
  for (char ch : out)
    bad += !(ch == '\t' || ch == '\n' || ch == '\r' || (ch >= 0x20 && ch < 0x7F));
  EXPECT_EQ(bad, 0u);
}

// ---- memory manager -------------------------------------------------------------

TEST(PpmMemory, ClassTables) {
  PpmMemory mem;
  const uint8_t expect[38] = {1,  2,  3,  4,  6,  8,  10, 12, 15, 18, 21, 24, 28,  32,  36,  40,  44,  48,  52,
                              56, 60, 64, 68, 72, 76, 80, 84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128};
  EXPECT_EQ(memcmp(mem.unitsOfIndex, expect, 38), 0);
  for (int n = 1; n <= 128; n++) {
    int i = mem.indexOfUnits[n - 1];
    EXPECT_GE(mem.unitsOfIndex[i], n);
    if (i > 0) {
      EXPECT_LT(mem.unitsOfIndex[i - 1], n);
    }
  }
}

// Every byte is accounted: the units area, then the text area's top handed
// out unit by unit while more than one unit's bytes remain above textPos.
TEST(PpmMemory, ExhaustionAccountsEveryUnit) {
  for (uint32_t mb : {1u, 3u}) {
    PpmMemory mem;
    mem.start(mb << 20);
    uint32_t size = mb << 20;
    uint32_t unitsBytes = 12 * (size / 8 / 12 * 7);
    uint32_t textBytes = size - unitsBytes;
    mem.textPos += 100; // some text stored
    uint32_t expected = unitsBytes / 12 + (textBytes - 100 - 1) / 12;
    uint32_t count = 0;
    while (mem.allocContext())
      count++;
    EXPECT_EQ(count, expected);
    EXPECT_GT(mem.unitsStart, mem.textPos);
    EXPECT_LE(mem.unitsStart - mem.textPos, 12u);
    EXPECT_EQ(mem.allocUnits(1), 0u);
  }
}

TEST(PpmMemory, GluingMergesNeighboursAndSplitsIntoClasses) {
  PpmMemory mem;
  mem.start(1 << 20);
  uint32_t units = (mem.highUnit - mem.lowUnit) / 12;
  std::vector<uint32_t> blocks;
  for (uint32_t i = 0; i < units; i++)
    blocks.push_back(mem.allocUnits(1));
  ASSERT_EQ(mem.lowUnit, mem.highUnit);
  // 261 neighbouring single units become two blocks of 128 and a 5 = 4 + 1.
  for (uint32_t i = 1000; i < 1261; i++)
    mem.freeUnits(blocks[i], 1);
  uint32_t a = mem.allocUnits(128);
  uint32_t b = mem.allocUnits(128);
  uint32_t lo = blocks[1000], hi = blocks[1260];
  EXPECT_TRUE(a >= lo && a + 128 * 12 <= hi + 12);
  EXPECT_TRUE(b >= lo && b + 128 * 12 <= hi + 12);
  EXPECT_NE(a, b);
  uint32_t four = mem.allocUnits(4);
  uint32_t one = mem.allocUnits(1);
  EXPECT_EQ(four + 4 * 12, one);
  EXPECT_TRUE(four >= lo && one <= hi);
  // Nothing free is left: the next block comes from the text area.
  uint32_t unitsStart = mem.unitsStart;
  EXPECT_EQ(mem.allocUnits(2), unitsStart - 24);
  // Splitting: a freed 128-unit block serves a 3-unit request and returns
  // the 125 rest as 124 + 1.
  mem.freeUnits(a, 128);
  EXPECT_EQ(mem.allocUnits(3), a);
  EXPECT_EQ(mem.allocUnits(124), a + 3 * 12);
  EXPECT_EQ(mem.allocUnits(1), a + 127 * 12);
}

TEST(PpmMemory, ExpandAndShrinkKeepContents) {
  PpmMemory mem;
  mem.start(1 << 20);
  uint32_t p = mem.allocUnits(5); // class 6
  for (int i = 0; i < 72; i++)
    mem.base[p + i] = uint8_t(i);
  EXPECT_EQ(mem.expandUnits(p, 5), p); // 5 -> 6 units: same class
  uint32_t q = mem.expandUnits(p, 6);  // 6 -> 7 units: class 8
  ASSERT_NE(q, p);
  for (int i = 0; i < 72; i++)
    ASSERT_EQ(mem.base[q + i], i);
  EXPECT_EQ(mem.allocUnits(6), p); // the old block went to its free list
  uint32_t r = mem.shrinkUnits(q, 7, 2);
  EXPECT_EQ(r, q); // no free 2-unit block: split in place
  for (int i = 0; i < 24; i++)
    ASSERT_EQ(mem.base[r + i], i);
  EXPECT_EQ(mem.allocUnits(6), q + 24); // the rest of the split
  uint32_t s2 = mem.allocUnits(2);
  for (int i = 0; i < 24; i++)
    mem.base[s2 + i] = uint8_t(100 + i);
  mem.freeUnits(s2, 2);
  uint32_t t = mem.allocUnits(3); // class 3 at lowUnit
  for (int i = 0; i < 36; i++)
    mem.base[t + i] = uint8_t(i);
  EXPECT_EQ(mem.shrinkUnits(t, 3, 2), s2); // a free 2-unit block: moved there
  for (int i = 0; i < 24; i++)
    ASSERT_EQ(mem.base[s2 + i], i);
}

// ---- robustness -------------------------------------------------------------------

// Corrupt streams end with -1 or run to the output bound; nothing else
// (ASan/UBSan builds check the memory side).
TEST(PpmRobustness, RandomFlippedAndTruncatedStreams) {
  std::vector<uint8_t> text = makeText(60000, 9, 50);
  PpmTestEncoder enc;
  enc.beginBlock(true, 6, 0);
  enc.encode(text.data(), text.size());
  enc.endBlock();
  const std::vector<uint8_t> good = enc.out;

  auto runOnce = [](const std::vector<uint8_t> &data) {
    PpmRun run(data);
    if (!run.init())
      return;
    run.decode(200000);
    EXPECT_LE(run.reader.bytePos, run.reader.inputEnd + 1);
  };
  uint32_t x = 12345;
  auto rnd = [&x]() { return x = x * 1103515245u + 12345u, x >> 8; };
  for (int t = 0; t < 60; t++) {
    std::vector<uint8_t> junk(64 + rnd() % 4000);
    for (uint8_t &b : junk)
      b = uint8_t(rnd());
    junk[0] = uint8_t(0xA0 | (rnd() & 0x5F));
    junk[1] = uint8_t(rnd() & 3);
    runOnce(junk);
  }
  for (int t = 0; t < 60; t++) {
    std::vector<uint8_t> flipped = good;
    size_t at = 6 + rnd() % (flipped.size() - 6);
    flipped[at] ^= uint8_t(1 << (rnd() & 7));
    runOnce(flipped);
  }
  for (size_t cut : {size_t(1), size_t(2), size_t(5), size_t(6), good.size() / 3, good.size() - 1}) {
    std::vector<uint8_t> part(good.begin(), good.begin() + long(cut));
    runOnce(part);
  }
  // A stream whose model restarts on the way: damage after the restarts.
  std::vector<uint8_t> big = makeText(250000, 64 * 7919);
  PpmTestEncoder enc2;
  enc2.beginBlock(true, 64, 0);
  enc2.encode(big.data(), big.size());
  enc2.endBlock();
  ASSERT_GT(enc2.restarts, 2);
  for (int t = 0; t < 8; t++) {
    std::vector<uint8_t> flipped = enc2.out;
    size_t at = flipped.size() / 2 + rnd() % (flipped.size() / 2);
    flipped[at] ^= uint8_t(1 << (rnd() & 7));
    runOnce(flipped);
  }
}

// A fresh model codes the first byte in the order-0 context of 256 symbols of
// frequency 1 (total 257): code value k * (0xFFFFFFFF / 257) selects byte k,
// and the escape slot (k = 256) has nowhere to go.
TEST(PpmHeader, FirstByteAfterStartUsesOrderZeroContext) {
  const uint32_t step = 0xFFFFFFFFu / 257;
  for (uint32_t k : {0u, 0x41u, 0xFFu, 0x100u}) {
    SCOPED_TRACE(k);
    uint32_t code = k * step + step / 2;
    std::vector<uint8_t> h = {0xA5, 0x00, uint8_t(code >> 24), uint8_t(code >> 16), uint8_t(code >> 8),
                              uint8_t(code), 0, 0, 0, 0};
    PpmRun run(h);
    ASSERT_TRUE(run.init());
    EXPECT_EQ(run.ppm.decodeChar(), k < 256 ? int(k) : -1);
  }
}

// The model's copy code carries a three-byte distance (plus 2), which can
// reach past the 4 MiB window. The window's turn brings it back: a distance
// counts modulo the window size, so 4 MiB + 5 copies what 5 does.
TEST(PpmInDecoder, CopyDistancesCountModuloTheWindow) {
  struct Case {
    uint32_t field; // the three bytes: distance - 2
    const char *expected;
  };
  const Case cases[] = {
      {3, "abcdefghijfghijfghij"},
      {0x400000 + 3, "abcdefghijfghijfghij"},
      {0xFFFFFF, "abcdefghijjjjjjjjjjj"}, // 16 MiB + 1: distance 1
      {0x3FFFFE, "abcdefghij\0\0\0\0\0\0\0\0\0\0"}, // a whole window: the bytes a window ago, never written
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.field);
    PpmTestEncoder enc;
    enc.beginBlock(true, 6, 0);
    enc.encode(reinterpret_cast<const uint8_t *>("abcdefghij"), 10);
    for (uint8_t b : {uint8_t(2), uint8_t(4), uint8_t(c.field >> 16), uint8_t(c.field >> 8), uint8_t(c.field),
                      uint8_t(0), uint8_t(2), uint8_t(2)})
      enc.encodeChar(b); // copy 32 bytes, then end of data
    enc.endBlock();
    MemoryUnpacker dec;
    std::vector<uint8_t> out(20);
    ASSERT_EQ(dec.run(enc.out.data(), enc.out.size(), out.data(), uint32_t(out.size()), 20, false), 20u);
    EXPECT_EQ(std::string(out.begin(), out.end()), std::string(c.expected, 20));
  }
}

// Runs of bytes go straight into the window: an entry longer than the ring
// (two windows), with escaped escape bytes, short copies and a new escape
// byte in the middle, comes out whole and in order, across every flush and
// the ring's end.
TEST(PpmInDecoder, LongEntryWithControlCodesAcrossTheRing) {
  const size_t size = 9u << 20;
  std::vector<uint8_t> plain = makeText(size, 2024);
  PpmTestEncoder enc;
  enc.beginBlock(true, 4, 15);
  std::vector<uint8_t> expected;
  expected.reserve(size + 1000);
  uint8_t escape = 2;
  for (size_t i = 0; i < plain.size(); i++) {
    uint8_t b = plain[i];
    if (i % 5003 == 17)
      b = escape; // sent as (escape, 1)
    if (b == escape) {
      enc.encodeChar(escape);
      enc.encodeChar(1);
      expected.push_back(b);
    } else {
      enc.encodeChar(b);
      expected.push_back(b);
    }
    if (i % 70001 == 500) {
      // Copy 4 + 3 bytes from distance 1: the last byte seven times.
      enc.encodeChar(escape);
      enc.encodeChar(5);
      enc.encodeChar(3);
      expected.insert(expected.end(), 7, expected.back());
    }
    if (i == size / 2) {
      // A new block header with another escape byte; the model goes on.
      enc.encodeChar(escape);
      enc.encodeChar(0);
      enc.endBlock();
      escape = 'e';
      enc.beginBlock(false, 4, 15, escape);
    }
  }
  enc.encodeChar(escape);
  enc.encodeChar(2); // end of data
  enc.endBlock();
  MemoryUnpacker dec;
  std::vector<uint8_t> out(expected.size());
  ASSERT_EQ(dec.run(enc.out.data(), enc.out.size(), out.data(), uint32_t(out.size()), int64_t(out.size()), false),
            uint64_t(expected.size()));
  size_t firstDiff = std::mismatch(out.begin(), out.end(), expected.begin()).first - out.begin();
  EXPECT_EQ(firstDiff, out.size());
}
