#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "support/LzTestEncoder.h"
#include "unpack/HuffTable.h"

namespace {

// A bit source that always shows the same 16 bits and records what is consumed.
struct FixedBits {
  uint32_t value;
  uint32_t consumed = 0;
  uint32_t peek16() const { return value; }
  void skip(uint32_t n) { consumed += n; }
};

// Every 16-bit input gives the same symbol and the same code length through
// the quick table as through the plain limit search; built with extra bits
// per symbol (0..16), the table decodes the same symbol and consumes its
// code and exactly its extra bits. `Table` sets the quick width.
template <class Table> void expectQuickMatchesLinearAt(const std::vector<uint8_t> &lengths, const char *what) {
  Table table, withExtra;
  makeTable(lengths.data(), uint32_t(lengths.size()), table);
  std::vector<uint8_t> extra(lengths.size());
  for (size_t i = 0; i < extra.size(); i++)
    extra[i] = uint8_t((i * 7 + lengths[i]) % 17);
  makeTable(lengths.data(), uint32_t(lengths.size()), withExtra, extra.data());
  for (uint32_t v = 0; v < 0x10000; v++) {
    FixedBits a{v}, b{v}, c{v};
    uint32_t fast = decodeSymbol(a, table);
    uint32_t slow = decodeSymbolLinear(b, table);
    ASSERT_EQ(fast, slow) << what << " at " << v << ", quick width " << Table::quickBits;
    ASSERT_EQ(a.consumed, b.consumed) << what << " at " << v << ", quick width " << Table::quickBits;
    uint32_t entry = decodeWithExtra(c, withExtra);
    ASSERT_EQ(entrySymbol(entry), slow) << what << " with extra bits at " << v;
    ASSERT_EQ(entrySkip(entry), b.consumed + extra[slow]) << what << " with extra bits at " << v;
    ASSERT_EQ(c.consumed, entrySkip(entry)) << what << " with extra bits at " << v;
  }
}

// The quick widths the decoder's tables use (8 and 10) and those around them.
void expectQuickMatchesLinear(const std::vector<uint8_t> &lengths, const char *what) {
  expectQuickMatchesLinearAt<HuffTableOf<8>>(lengths, what);
  expectQuickMatchesLinearAt<HuffTableOf<9>>(lengths, what);
  expectQuickMatchesLinearAt<HuffTableOf<10>>(lengths, what);
  expectQuickMatchesLinearAt<HuffTableOf<11>>(lengths, what);
}

TEST(Huffman, QuickTableAgreesWithLimitSearch) {
  struct Case {
    const char *name;
    std::vector<uint8_t> lengths;
  };
  std::vector<Case> cases = {
      {"empty", std::vector<uint8_t>(299, 0)},
      {"two one-bit codes (clamped limit)", {1, 1}},
      {"one symbol", {0, 0, 3, 0}},
      {"uniform 9 bits", std::vector<uint8_t>(299, 9)},
      {"over-full", std::vector<uint8_t>(60, 2)},
  };
  // A complete code reaching 15 bits: lengths 1, 2, ..., 14, 15, 15.
  std::vector<uint8_t> deep;
  for (uint8_t l = 1; l <= 15; l++)
    deep.push_back(l);
  deep.push_back(15);
  cases.push_back({"complete to 15 bits", deep});
  std::mt19937 rng(29);
  for (int i = 0; i < 40; i++) {
    std::vector<uint8_t> random(i % 2 ? 299 : 20 + i);
    for (auto &l : random)
      l = uint8_t(rng() % 16);
    cases.push_back({"random", random});
  }
  for (const Case &c : cases)
    expectQuickMatchesLinear(c.lengths, c.name);
}

TEST(Huffman, EdgeTables) {
  // Two one-bit codes fill the code space: limit[1] is clamped to 0xFFFF and
  // the all-ones pattern still decodes to the second symbol.
  HuffTable t;
  const uint8_t two[2] = {1, 1};
  makeTable(two, 2, t);
  EXPECT_EQ(t.limit[1], 0xFFFFu);
  for (uint32_t v : {0x0000u, 0x7FFFu, 0x8000u, 0xFFFFu}) {
    FixedBits b{v};
    EXPECT_EQ(decodeSymbol(b, t), v >> 15);
    EXPECT_EQ(b.consumed, 1u);
  }
  // All lengths zero: 15 bits consumed, symbol 0.
  const uint8_t none[17] = {};
  makeTable(none, 17, t);
  for (uint32_t v : {0u, 0x1234u, 0xFFFFu}) {
    FixedBits b{v};
    EXPECT_EQ(decodeSymbol(b, t), 0u);
    EXPECT_EQ(b.consumed, 15u);
  }
  // A pattern beyond the used codes maps to the first symbol in code order.
  const uint8_t sparse[5] = {0, 0, 0, 2, 2};
  makeTable(sparse, 5, t);
  FixedBits b{0xC000};
  EXPECT_EQ(decodeSymbol(b, t), 3u);
}

// Canonical codes written by the test encoder decode back to their symbols
// through a real BitReader, at every bit offset.
TEST(Huffman, CanonicalCodesRoundTrip) {
  std::mt19937 rng(7);
  std::vector<uint64_t> freq(299);
  for (auto &f : freq)
    f = rng() % 3 == 0 ? 0 : 1 + (rng() % 1000) * (rng() % 1000);
  LzTestEncoder enc;
  enc.lengthsFromFrequencies(0, 299, freq);
  TestCode code;
  code.build(enc.lengths.data(), 299);
  HuffTable table;
  makeTable(enc.lengths.data(), 299, table);
  for (uint32_t offset = 0; offset < 8; offset++) {
    TestBitWriter w;
    w.put(0, offset);
    std::vector<uint32_t> sent;
    for (uint32_t s = 0; s < 299; s++)
      if (code.lengths[s]) {
        w.put(code.codes[s], code.lengths[s]);
        sent.push_back(s);
      }
    BitReader r;
    r.setData(w.bytes.data(), uint32_t(w.bytes.size()));
    r.skip(offset);
    for (uint32_t s : sent)
      ASSERT_EQ(decodeSymbol(r, table), s);
    EXPECT_EQ(uint32_t(r.bytePos) * 8 + r.bitPos, w.bitCount);
  }
}

} // namespace
