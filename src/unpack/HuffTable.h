#pragma once
#include <cstdint>

#include "unpack/BitReader.h"

// Canonical Huffman decode table for alphabets of up to 299 symbols with
// code lengths 0..15 (0 = no code).
//
// `limit[L]` is the first 16-bit left-justified code value longer than L
// bits (clamped to 0xFFFF), `firstIndex[L]` the position in `symbols` of the
// first L-bit symbol. `quick` is a lookup on the first `quickBits` bits of the
// input: an entry holds (symbol << 6) | skip for codes of up to `quickBits`
// bits, and 0 for prefixes of longer codes, which fall back to the limit
// search from length quickBits + 1. `skip` is the code length plus the
// number of extra bits that follow the symbol's code in the stream, when the
// table was built with them (`extraBits`), so that a decoder consumes both in
// one step and finds the symbol's class without waiting for a second lookup.
//
// The quick width is the table type's: every table is built once per block,
// and a small alphabet's codes are short, so its quick part can be small too
// (an entry's set-up costs what 2^quickBits stores cost; the few longer codes
// take the limit search).
struct HuffTableBase {
  static constexpr uint32_t maxSymbols = 299;

  uint32_t symbolCount = 0;
  uint32_t limit[16] = {};
  uint32_t firstIndex[16] = {};
  const uint8_t *extraBits = nullptr; // per symbol, or null for none
  uint16_t symbols[maxSymbols] = {};
};
template <uint32_t QuickBits> struct HuffTableOf : HuffTableBase {
  static_assert(QuickBits >= 2 && QuickBits <= 14, "quick widths the fill and the lookups handle");
  static constexpr uint32_t quickBits = QuickBits;

  uint16_t quick[1u << QuickBits] = {};
};
// The main, slot and repeat-length tables: their three quick parts are read
// for every match; at 10 bits (2 KB each) they take half the filling per
// block and half the first-level cache that 11 bits take, for a few more
// long-code searches. 9 bits measured slower: the searches take over.
using HuffTable = HuffTableOf<10>;
static_assert(((HuffTable::maxSymbols - 1) << 6 | 63) <= 0xFFFF, "quick entries hold symbol and skip");

// The two fields of a table entry. The skip takes six bits (it is at most
// 31) so that a shift by the whole entry's low bits needs no masking on
// targets whose shifts use the count modulo 64.
inline uint32_t entrySymbol(uint32_t entry) { return entry >> 6; }
inline uint32_t entrySkip(uint32_t entry) { return entry & 63; }

// Builds `table` for an alphabet of `count` (<= maxSymbols) symbols from
// `count` code lengths (only the low 4 bits of each are used). Over-full and
// incomplete length sets are accepted; they decode to something defined.
// `extraBits` (null, or `count` values of at most 16) stays referenced by
// the table. One function serves every quick width (`quick` has
// 2^quickBits entries), so each width costs no code of its own.
void buildTable(const uint8_t *lengths, uint32_t count, HuffTableBase &table, uint16_t *quick, uint32_t quickBits,
                const uint8_t *extraBits);
template <class Table>
inline void makeTable(const uint8_t *lengths, uint32_t count, Table &table, const uint8_t *extraBits = nullptr) {
  buildTable(lengths, count, table, table.quick, Table::quickBits, extraBits);
}

// Search of the limits from `fromLength` on for the left-justified 16-bit
// value `v` (low bit already cleared): (symbol << 6) | code length.
template <class Table> inline uint32_t lookupByLimits(const Table &table, uint32_t v, uint32_t fromLength) {
  uint32_t length = 15;
  for (uint32_t l = fromLength; l < 15; l++) {
    if (v < table.limit[l]) {
      length = l;
      break;
    }
  }
  uint32_t index = table.firstIndex[length] + ((v - table.limit[length - 1]) >> (16 - length));
  if (index >= table.symbolCount)
    index = 0;
  return uint32_t(table.symbols[index]) << 6 | length;
}

// Decodes one symbol of a table built without extra bits and consumes its
// code. `Bits` is the BitReader or a decoder's local copy of its position
// (anything with peek16 and skip). Reads at most 3 bytes from the current
// byte position.
template <typename Bits, class Table> inline uint32_t decodeSymbol(Bits &bits, const Table &table) {
  uint32_t v = bits.peek16();
  uint32_t entry = table.quick[v >> (16 - Table::quickBits)];
  if (__builtin_expect(entry != 0, 1)) {
    bits.skip(entrySkip(entry));
    return entrySymbol(entry);
  }
  entry = lookupByLimits(table, v & 0xFFFE, Table::quickBits + 1);
  bits.skip(entrySkip(entry));
  return entrySymbol(entry);
}

// The quick entry for the leading bits of `bits`. A non-zero entry is
// final once quickBits bits are valid: bits added behind them later (a
// refill) cannot change it, so a decoder may look it up before refilling.
template <typename Bits, class Table> inline uint32_t quickEntry(const Bits &bits, const Table &table) {
  return table.quick[bits.peek16() >> (16 - Table::quickBits)];
}

// Decodes one symbol and consumes its code and its extra bits, given
// `entry`, the quickEntry of the same leading bits: returns (symbol << 6) |
// bits consumed. The extra bits' value is the low table.extraBits[symbol]
// bits of the consumed ones. A zero entry (a long code) is resolved from
// the 16 bits now at the front, so these must be valid.
template <typename Bits, class Table> inline uint32_t finishWithExtra(Bits &bits, const Table &table, uint32_t entry) {
  if (__builtin_expect(entry == 0, 0)) {
    entry = lookupByLimits(table, bits.peek16() & 0xFFFE, Table::quickBits + 1);
    entry += table.extraBits[entrySymbol(entry)];
  }
  bits.skip(entrySkip(entry));
  return entry;
}

// finishWithExtra on the entry looked up now.
template <typename Bits, class Table> inline uint32_t decodeWithExtra(Bits &bits, const Table &table) {
  return finishWithExtra(bits, table, quickEntry(bits, table));
}

// The plain limit search over all lengths; the reference the quick table
// must agree with.
template <typename Bits, class Table> inline uint32_t decodeSymbolLinear(Bits &bits, const Table &table) {
  uint32_t entry = lookupByLimits(table, bits.peek16() & 0xFFFE, 1);
  bits.skip(entrySkip(entry));
  return entrySymbol(entry);
}
