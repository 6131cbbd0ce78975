#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/Crc32.h"
#include "support/LzTestEncoder.h"
#include "support/MemoryUnpacker.h"
#include "support/PackedEntries.h"
#include "unpack/UnpackIO.h"
#include "unpack/Unpacker.h"

namespace {

struct Decoded {
  std::vector<uint8_t> data;
  uint32_t crc = 0;
};

// One run: a stream and an Unpacker that live across solid entries.
struct DecodeRun : MemoryUnpacker {
  Decoded decode(const std::vector<uint8_t> &packed, uint32_t unpackedSize, bool solid, int version = 29) {
    Decoded out;
    out.data.assign(unpackedSize, 0);
    uint64_t written = run(packed.data(), packed.size(), out.data.data(), unpackedSize, unpackedSize, solid, version);
    out.crc = ~io.unpackedCrc;
    out.data.resize(written < unpackedSize ? size_t(written) : unpackedSize);
    return out;
  }
};

TEST(LzFixtures, EntriesMatchTheirCrc) {
  for (const char *file : {"lz_normal.qoz", "lz_lowdist.qoz"}) {
    std::vector<uint8_t> archive = readWholeFile(std::string(QOZ_TEST_DATA) + "/" + file);
    ASSERT_FALSE(archive.empty()) << file;
    DecodeRun run;
    int packedEntries_ = 0;
    for (const PackedEntry &e : packedEntries(archive)) {
      if (e.method == '0')
        continue;
      packedEntries_++;
      Decoded d = run.decode(e.packed, e.unpackedSize, (e.flags & 0x10) != 0, e.unpackVersion);
      EXPECT_EQ(d.data.size(), e.unpackedSize) << file << ": " << e.name;
      EXPECT_EQ(d.crc, e.crc) << file << ": " << e.name;
    }
    EXPECT_GT(packedEntries_, 0) << file;
  }
}


uint32_t crcOf(const std::vector<uint8_t> &v) { return crc32Of(v.data(), v.size()); }

// Decodes one encoder stream as a non-solid entry and compares it with the
// encoder's model.
void expectRoundTrip(LzTestEncoder &enc, const char *what) {
  ASSERT_TRUE(enc.ok) << what;
  DecodeRun run;
  Decoded d = run.decode(enc.bytes(), uint32_t(enc.expected.size()), false);
  ASSERT_EQ(d.data.size(), enc.expected.size()) << what;
  EXPECT_TRUE(d.data == enc.expected) << what;
  EXPECT_EQ(d.crc, crcOf(enc.expected)) << what;
}

TEST(LzRoundTrip, EverySymbolClass) {
  LzTestEncoder enc;
  enc.header();
  enc.lastMatch(); // symbol 258 before any match: nothing
  enc.literals({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'});
  for (uint32_t d = 1; d <= 256; d += 17)
    enc.shortMatch(d > 8 ? 8 : d);
  enc.match(3, 1);
  enc.match(260 - 2, 7); // longest coded length at a short distance
  for (uint32_t k = 0; k < 4; k++)
    enc.repeatMatch(k, 2 + k * 40);
  enc.lastMatch();
  std::mt19937 rng(3);
  for (int i = 0; i < 3000; i++)
    enc.literal(uint8_t(rng()));
  // Distances around the slot edges and the two length bonuses.
  for (uint32_t d : {9u, 10u, 17u, 33u, 257u, 0x1FFFu, 0x2000u, 0x2001u, 2900u})
    enc.match(40, d);
  enc.newBlock(true); // lengths coded as changes
  for (int i = 0; i < 0x50000 - 3000; i++)
    enc.literal(uint8_t(rng() % 7));
  for (uint32_t d : {0x3FFFFu, 0x40000u, 0x40001u, 0x4FFFFu})
    enc.match(100, d);
  enc.repeatMatch(3, 257);
  enc.newBlock(false);
  enc.match(7, 0x40000);
  enc.endEntry(false);
  expectRoundTrip(enc, "every symbol class");
}

// Tables built from the statistics of the data, like a real compressor
// (short and long codes, unused symbols, zero runs in the header).
TEST(LzRoundTrip, SkewedTables) {
  LzTestEncoder enc;
  std::vector<uint64_t> freq(299, 0);
  for (uint32_t s = 0; s < 299; s++)
    freq[s] = (s < 128 ? 1000 / (1 + s % 40) : 0) + (s >= 256 ? 3 : 0);
  enc.lengthsFromFrequencies(0, 299, freq);
  enc.header();
  std::mt19937 rng(11);
  for (int i = 0; i < 20000; i++) {
    uint32_t r = rng() % 10;
    if (r < 6 || enc.expected.size() < 300)
      enc.literal(uint8_t(rng() % 100));
    else if (r < 8)
      enc.match(5 + rng() % 250, 1 + rng() % uint32_t(enc.expected.size()));
    else if (r < 9)
      enc.repeatMatch(rng() % 4, 2 + rng() % 200);
    else
      enc.shortMatch(1 + rng() % 256);
  }
  enc.endEntry(false);
  expectRoundTrip(enc, "skewed tables");
}

// Every extra field at its widest and the codes around it 15 bits long: the
// most bits a step can take, after literals or matches of each kind, so the
// decoder's fast loop must have refilled before each step runs out of bits.
// With all codes at 15 bits every lookup misses the quick table; with half
// the literals at 8 bits, a quick lookup of the next symbol made from too
// few valid bits decodes the wrong literal.
TEST(LzRoundTrip, LongestCodesAndExtras) {
  for (bool shortLiterals : {false, true}) {
    LzTestEncoder enc;
    enc.lengths.fill(15);
    if (shortLiterals)
      std::fill(enc.lengths.begin(), enc.lengths.begin() + 128, 8);
    enc.header();
    std::mt19937 rng(17);
    for (int i = 0; i < 0x50000; i++)
      enc.literal(uint8_t(rng()));
    for (uint32_t d : {0x40001u, 0x41000u, 0x42345u, 0x4ABCDu})
      enc.match(250, d);
    for (int i = 0; i < 40000; i++) {
      uint32_t r = rng() % 8;
      // Within the output and the window, also after the low four bits
      // are set to those the repeat code stands for.
      uint32_t reach = uint32_t(std::min<size_t>(enc.expected.size(), 0x400000));
      uint32_t far = 0x40000 + rng() % (reach - 0x40000 - 16);
      if (enc.lowDistRepeatsLeft > 0)
        far = (((far - 1) & ~15u) | enc.lowDistPrev) + 1;
      if (r < 3)
        enc.literal(uint8_t(rng()));
      else if (r < 5)
        enc.match(230 + rng() % 27, far, rng() % 4 == 0); // 5 length bits, 14 high distance bits
      else if (r < 7)
        enc.repeatMatch(rng() % 4, 226 + rng() % 30); // 5 length bits
      else if (rng() % 2)
        enc.shortMatch(193 + rng() % 64); // 6 distance bits
      else
        enc.lastMatch();
    }
    enc.endEntry(false);
    expectRoundTrip(enc, shortLiterals ? "long codes, short literals" : "all codes 15 bits");
  }
}

// Code 16 of the low-distance table: this distance and the next 15 long
// distances with a low part take the previous low value; the 17th reads a
// code again. A new block header resets the state.
TEST(LzRoundTrip, LowDistanceRepeat) {
  LzTestEncoder enc;
  enc.header();
  std::mt19937 rng(5);
  for (int i = 0; i < 0x20000; i++)
    enc.literal(uint8_t(rng()));
  enc.match(10, 0x1235);             // low part 4 (distance - 1 = 0x1234)
  enc.match(10, 0x2345, true);       // low 4 again: code 16
  for (int i = 0; i < 15; i++)
    enc.match(5, 0x1005 + 0x100 * uint32_t(i)); // all low 4, no code
  enc.match(6, 1000);                // the 17th: a low-distance code again
  enc.match(4, 0x777);
  EXPECT_EQ(enc.lowDistRepeatsLeft, 0);
  enc.match(9, 0x3001, true);        // low 0 != prev: an ordinary code
  enc.endEntry(false);
  expectRoundTrip(enc, "low distance repeat");

}

// More than one window of output: matches wrap at the window's end, the
// window is flushed while it fills, and a copy as long as the room left
// before the unflushed data loses nothing.
TEST(LzRoundTrip, WindowWrap) {
  // `room` is the space left before the window's end (where the unflushed
  // data begins) when the longest LZ match starts.
  for (uint32_t room : {260u, 259u, 261u, 287u, 288u, 1000u}) {
    LzTestEncoder enc;
    enc.header();
    std::mt19937 rng(room);
    for (int i = 0; i < 5000; i++)
      enc.literal(uint8_t(rng()));
    while (enc.expected.size() + 258 + 260 + room <= 0x400000 && enc.ok)
      enc.match(258, 4000 + uint32_t(rng() % 900));
    while (enc.expected.size() + room < 0x400000)
      enc.literal(uint8_t(rng()));
    enc.match(260, 0x40000 + 77); // 260 bytes needs a distance from 0x40000
    enc.match(258, 1234);         // crosses the window's end
    enc.match(200, 0x3FFF00);     // far back, the source wraps too
    for (int i = 0; i < 100; i++)
      enc.literal(uint8_t(rng()));
    enc.endEntry(false);
    expectRoundTrip(enc, "window wrap");
  }
}

// Match copies of every length class at every short distance (a pattern
// repeats when the distance is below the length), and after a window turn,
// sources just ahead of the destination (distances up to the window size),
// which read the bytes of the previous turn before they are overwritten.
TEST(LzRoundTrip, CopyShapes) {
  LzTestEncoder enc;
  enc.header();
  std::mt19937 rng(17);
  for (int i = 0; i < 64; i++)
    enc.literal(uint8_t(rng()));
  for (uint32_t distance = 1; distance <= 40; distance++)
    for (uint32_t length : {3u, 4u, 7u, 8u, 9u, 15u, 16u, 17u, 24u, 33u, 100u, 258u}) {
      enc.match(length, distance);
      enc.literal(uint8_t(rng()));
    }
  for (uint32_t distance = 1; distance <= 24; distance++)
    enc.shortMatch(distance);
  while (enc.expected.size() < 0x400000 + 1000 && enc.ok) {
    if (rng() % 4 == 0)
      enc.literal(uint8_t(rng()));
    else
      enc.match(100 + rng() % 150, 1 + rng() % 60000);
  }
  for (uint32_t behind = 0; behind <= 20; behind++)
    for (uint32_t length : {5u, 8u, 13u, 40u}) {
      enc.match(length, 0x400000 - behind);
      enc.literal(uint8_t(rng()));
    }
  enc.endEntry(false);
  expectRoundTrip(enc, "copy shapes");
}

// Symbol 256: bit 0 then 0 keeps the tables for the next solid entry, which
// starts without a header; bit 0 then 1 makes the next entry start with one.
TEST(LzSolid, EndOfEntryRules) {
  DecodeRun run;
  LzTestEncoder enc;
  enc.header();
  enc.literals({'s', 'o', 'l', 'i', 'd', '-', '1'});
  enc.endEntry(true);
  size_t firstEnd = enc.expected.size();
  std::vector<uint8_t> first = enc.bytes();
  Decoded d1 = run.decode(first, uint32_t(firstEnd), false);
  EXPECT_EQ(d1.data, enc.expected);
  EXPECT_TRUE(run.unpacker->tablesValid);

  // Second entry: the encoder continues with the same tables, new bytes.
  LzTestEncoder second = enc;
  second.out = TestBitWriter();
  second.expected.clear();
  second.match(7, 7); // refers to entry 1 through the shared window
  second.literal('2');
  second.endEntry(false);
  Decoded d2 = run.decode(second.bytes(), 8, true);
  EXPECT_EQ(std::string(d2.data.begin(), d2.data.end()), "solid-12");
  EXPECT_FALSE(run.unpacker->tablesValid);

  // Third entry must begin with a header.
  LzTestEncoder third = second;
  third.out = TestBitWriter();
  third.header();
  third.match(8, 8);
  third.endEntry(false);
  Decoded d3 = run.decode(third.bytes(), 8, true);
  EXPECT_EQ(std::string(d3.data.begin(), d3.data.end()), "solid-12");

  // A non-solid entry starts from a clean state: window position 0 and no
  // recent distances.
  LzTestEncoder fresh;
  fresh.header();
  fresh.literal('x');
  fresh.endEntry(false);
  Decoded d4 = run.decode(fresh.bytes(), 1, false);
  EXPECT_EQ(d4.data, std::vector<uint8_t>{'x'});
  EXPECT_EQ(run.unpacker->windowPos, 1u);
}

// Output beyond destSize is clipped; other versions decode nothing.
TEST(LzRoundTrip, DestSizeAndVersion) {
  LzTestEncoder enc;
  enc.header();
  for (int i = 0; i < 100; i++)
    enc.literal(uint8_t(i));
  enc.endEntry(false);
  DecodeRun run;
  Decoded d = run.decode(enc.bytes(), 40, false);
  EXPECT_EQ(d.data.size(), 40u);
  EXPECT_EQ(run.io.unpackedWritten, 40u);
  EXPECT_EQ(d.crc, crc32Of(enc.expected.data(), 40));
  EXPECT_EQ(run.decode(enc.bytes(), 100, false, 36).data, enc.expected);
  EXPECT_EQ(run.decode(enc.bytes(), 100, false, 20).data.size(), 0u);
}

// A stream cut off without an end code: every step that starts at or before
// the last byte of the input is decoded (reading zeros past it), no later
// one. With uniform 9-bit codes a literal's code is its value, so the cut
// code of the last steps is the value of its surviving bits. Cuts deep in a
// long stream, where the decoder runs its fast loop up to the last refill,
// and right after the header.
TEST(LzRoundTrip, CutStreamDecodesEveryStepStartedInIt) {
  LzTestEncoder enc;
  enc.header();
  const uint32_t headerBits = enc.out.bitCount;
  std::mt19937 rng(5);
  for (int i = 0; i < 40000; i++)
    enc.literal(uint8_t(rng() % 256));
  const std::vector<uint8_t> full = enc.bytes();
  std::vector<uint32_t> cuts;
  for (uint32_t extra = 0; extra < 40; extra++)
    cuts.push_back(headerBits / 8 + 1 + extra);
  for (uint32_t extra = 0; extra < 40; extra++)
    cuts.push_back(uint32_t(full.size()) - 100 + extra);
  DecodeRun run;
  for (uint32_t cut : cuts) {
    std::vector<uint8_t> input(full.begin(), full.begin() + cut);
    std::vector<uint8_t> padded = input;
    padded.resize(cut + 8, 0);
    std::vector<uint8_t> expected;
    for (uint32_t bit = headerBits; (bit >> 3) <= cut; bit += 9) {
      uint32_t code = 0;
      for (uint32_t k = 0; k < 9; k++)
        code = code << 1 | ((padded[(bit + k) >> 3] >> (7 - ((bit + k) & 7))) & 1);
      expected.push_back(uint8_t(code));
    }
    Decoded d = run.decode(input, 100000, false);
    ASSERT_EQ(d.data.size(), expected.size()) << "cut at " << cut;
    EXPECT_TRUE(d.data == expected) << "cut at " << cut;
  }
}

// A packed source that hands out at most `chunk` bytes per read and counts
// the reads that found nothing.
struct ChunkedSource : PackedSource {
  const std::vector<uint8_t> &data;
  uint32_t chunk;
  size_t at = 0;
  int emptyReads = 0;
  ChunkedSource(const std::vector<uint8_t> &bytes, uint32_t chunkSize) : data(bytes), chunk(chunkSize) {}
  int32_t readPacked(UnpackIO &stream, uint8_t *buffer, uint32_t count) override {
    size_t n = std::min<size_t>(std::min<size_t>(count, chunk), data.size() - at);
    if (n > 0)
      memcpy(buffer, data.data() + at, n);
    at += n;
    emptyReads += n == 0;
    return stream.finishRead(buffer, int32_t(n));
  }
};

// Once a read has found nothing the decoder asks no more: on Windows each
// read reaches the archive and the UI's turn, and the end of an entry used
// to ask dozens of times. The output stays the same for whole streams and
// cut ones, and whether the input comes in one piece or in small ones.
TEST(LzInput, AnEmptyReadEndsTheReading) {
  LzTestEncoder enc;
  enc.header();
  std::mt19937 rng(9);
  for (int i = 0; i < 3000; i++) {
    enc.literal(uint8_t(rng() % 40));
    if (i % 7 == 0)
      enc.match(3 + rng() % 30, 1 + rng() % 900);
  }
  std::vector<uint8_t> cut = enc.bytes();
  cut.resize(cut.size() - 5);
  enc.endEntry(false);
  struct Case {
    const char *what;
    std::vector<uint8_t> packed;
    bool whole;
  };
  const Case cases[] = {{"whole stream", enc.bytes(), true}, {"cut stream", cut, false}};
  for (const Case &c : cases) {
    std::vector<uint8_t> reference;
    for (uint32_t chunk : {0x100000u, 1000u, 17u}) {
      SCOPED_TRACE(std::string(c.what) + ", chunk " + std::to_string(chunk));
      ChunkedSource source(c.packed, chunk);
      DecodeRun run;
      run.io.init();
      run.io.setFiles(&source, nullptr);
      run.io.setPackedSize(int64_t(c.packed.size()));
      std::vector<uint8_t> out(enc.expected.size() + 100);
      run.io.setToMemory(out.data(), uint32_t(out.size()));
      run.unpacker->destSize = int64_t(out.size());
      run.unpacker->unpack(29, false);
      out.resize(size_t(run.io.unpackedWritten));
      EXPECT_LE(source.emptyReads, 1);
      if (c.whole) {
        EXPECT_TRUE(out == enc.expected);
      }
      if (reference.empty())
        reference = out;
      EXPECT_TRUE(out == reference);
    }
  }
}

// Damaged input (bit flips, truncation) must stop decoding without touching
// memory it does not own; the sanitizer build checks the accesses.
TEST(LzDamage, FlipsAndTruncationsStopCleanly) {
  std::vector<std::vector<uint8_t>> inputs;
  for (const char *file : {"lz_normal.qoz", "lz_lowdist.qoz"}) {
    for (const PackedEntry &e : packedEntries(readWholeFile(std::string(QOZ_TEST_DATA) + "/" + file)))
      if (e.method != '0' && !e.packed.empty())
        inputs.push_back(e.packed);
  }
  LzTestEncoder enc;
  enc.header();
  std::mt19937 gen(1);
  for (int i = 0; i < 3000; i++)
    if (i % 3 == 0 || enc.expected.size() < 10)
      enc.literal(uint8_t(gen()));
    else
      enc.match(5 + gen() % 100, 1 + gen() % uint32_t(enc.expected.size()));
  TestFilterRecord f;
  f.number = 0;
  f.start = 10;
  f.blockLength = 100;
  f.program = {0x00};
  enc.filter(f);
  enc.endEntry(false);
  inputs.push_back(enc.bytes());

  std::mt19937 rng(99);
  DecodeRun run;
  for (const auto &input : inputs) {
    for (int round = 0; round < 150; round++) {
      std::vector<uint8_t> damaged = input;
      if (round % 3 == 0) {
        damaged.resize(rng() % (damaged.size() + 1));
      } else {
        int flips = 1 + int(rng() % 8);
        for (int k = 0; k < flips; k++)
          damaged[rng() % damaged.size()] ^= uint8_t(1u << (rng() % 8));
      }
      uint32_t size = 1 + rng() % 30000;
      Decoded d = run.decode(damaged, size, round % 5 == 4);
      EXPECT_LE(d.data.size(), size);
    }
  }
}

} // namespace
