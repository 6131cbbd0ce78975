#include "unpack/HuffTable.h"

#include <cstring>

// Canonical code assignment: codes are handed out by increasing length and,
// within one length, by increasing symbol. The quick table is filled by
// walking the 2^quickBits prefixes in order; since the limits never
// decrease, the code length of successive prefixes never decreases either.
void buildTable(const uint8_t *lengths, uint32_t count, HuffTableBase &table, uint16_t *quick, uint32_t quickBits,
                const uint8_t *extraBits) {
  if (count > HuffTableBase::maxSymbols)
    count = HuffTableBase::maxSymbols;
  uint32_t lengthCount[16] = {};
  uint32_t nextIndex[16];
  for (uint32_t i = 0; i < HuffTableBase::maxSymbols; i++)
    table.symbols[i] = 0;
  for (uint32_t i = 0; i < count; i++)
    lengthCount[lengths[i] & 15]++;
  lengthCount[0] = 0;
  table.limit[0] = 0;
  table.firstIndex[0] = 0;
  nextIndex[0] = 0;
  uint32_t code = 0;
  for (uint32_t l = 1; l < 16; l++) {
    code = 2 * (code + lengthCount[l]);
    uint32_t limit = code << (15 - l);
    table.limit[l] = limit > 0xFFFF ? 0xFFFF : limit;
    table.firstIndex[l] = table.firstIndex[l - 1] + lengthCount[l - 1];
    nextIndex[l] = table.firstIndex[l];
  }
  for (uint32_t i = 0; i < count; i++) {
    uint32_t l = lengths[i] & 15;
    if (l != 0)
      table.symbols[nextIndex[l]++] = uint16_t(i);
  }
  table.symbolCount = count;
  table.extraBits = extraBits;

  // A prefix p stands for the values p << shift .. (p << shift) | ones. For
  // lengths up to quickBits every limit is a multiple of 1 << shift or the
  // clamp 0xFFFF, which no value with a cleared low bit reaches, so the
  // length and the index depend on the prefix alone: the prefixes whose
  // code has L bits form the range [limit[L-1], limit[L]) >> shift (a
  // clamped limit standing for the end of the table), and within it each
  // run of 1 << (quickBits - L) prefixes shares one index. An unclamped
  // limit[L-1] or limit[L] is a multiple of 1 << (16 - L), so both range
  // ends are multiples of the run and every run is whole. Prefixes of
  // longer codes hold 0.
  const uint32_t shift = 16 - quickBits;
  const uint32_t entries = 1u << quickBits;
  auto rangeEnd = [&](uint32_t limit) { return limit >= 0xFFFF ? entries : limit >> shift; };
  uint32_t p = 0;
  for (uint32_t l = 1; l <= quickBits; l++) {
    uint32_t end = rangeEnd(table.limit[l]);
    uint32_t run = 1u << (quickBits - l);
    uint32_t index = table.firstIndex[l] + (((p << shift) - table.limit[l - 1]) >> (16 - l));
    for (; p < end; p += run, index++) {
      uint32_t symbol = table.symbols[index < count ? index : 0];
      uint16_t entry = uint16_t(symbol << 6 | (l + (extraBits ? extraBits[symbol] : 0)));
      if (run < 4) {
        quick[p] = entry;
        quick[p + run - 1] = entry;
      } else {
        // Four entries per store.
        uint64_t four = entry * 0x0001000100010001ull;
        for (uint32_t k = 0; k < run; k += 4)
          memcpy(quick + p + k, &four, 8);
      }
    }
  }
  memset(quick + p, 0, (entries - p) * sizeof(quick[0]));
}
