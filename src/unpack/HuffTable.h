#pragma once
#include <cstdint>

#include "unpack/BitReader.h"

// Canonical Huffman decode table for alphabets of up to 299 symbols with
// code lengths 0..15 (0 = no code).
//
// `limit[L]` is the first 16-bit left-justified code value longer than L
// bits (clamped to 0xFFFF), `firstIndex[L]` the position in `symbols` of the
// first L-bit symbol. `quick` is a lookup on the first `quickBits` bits of the
// input: an entry holds (symbol << 6) | length for codes of up to `quickBits`
// bits, and 0 for prefixes of longer codes, which fall back to the limit
// search from length quickBits + 1.
struct HuffTable {
  static constexpr uint32_t maxSymbols = 299;
  static constexpr uint32_t quickBits = 11;

  uint32_t symbolCount = 0;
  uint32_t limit[16] = {};
  uint32_t firstIndex[16] = {};
  uint16_t symbols[maxSymbols] = {};
  uint16_t quick[1u << quickBits] = {};
};
static_assert(((HuffTable::maxSymbols - 1) << 6 | 15) <= 0xFFFF, "quick entries hold symbol and length");

// Builds `table` for an alphabet of `count` (<= maxSymbols) symbols from
// `count` code lengths (only the low 4 bits of each are used). Over-full and
// incomplete length sets are accepted; they decode to something defined.
void makeTable(const uint8_t *lengths, uint32_t count, HuffTable &table);

// Search of the limits from `fromLength` on for the left-justified 16-bit
// value `v` (low bit already cleared); consumes the code and returns the
// symbol. Shared by the fast path (long codes) and the reference decoder.
template <typename Bits>
inline uint32_t decodeByLimits(Bits &bits, const HuffTable &table, uint32_t v, uint32_t fromLength) {
  uint32_t length = 15;
  for (uint32_t l = fromLength; l < 15; l++) {
    if (v < table.limit[l]) {
      length = l;
      break;
    }
  }
  bits.skip(length);
  uint32_t index = table.firstIndex[length] + ((v - table.limit[length - 1]) >> (16 - length));
  if (index >= table.symbolCount)
    index = 0;
  return table.symbols[index];
}

// Decodes one symbol and consumes its bits. `Bits` is the BitReader or a
// decoder's local copy of its position (anything with peek16 and skip).
// Reads at most 3 bytes from the current byte position.
template <typename Bits> inline uint32_t decodeSymbol(Bits &bits, const HuffTable &table) {
  uint32_t v = bits.peek16() & 0xFFFE;
  uint32_t entry = table.quick[v >> (16 - HuffTable::quickBits)];
  if (__builtin_expect(entry != 0, 1)) {
    bits.skip(entry & 63);
    return entry >> 6;
  }
  return decodeByLimits(bits, table, v, HuffTable::quickBits + 1);
}

// The plain limit search over all lengths; the reference the quick table
// must agree with.
template <typename Bits> inline uint32_t decodeSymbolLinear(Bits &bits, const HuffTable &table) {
  return decodeByLimits(bits, table, bits.peek16() & 0xFFFE, 1);
}
