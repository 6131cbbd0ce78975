#include "unpack/Unpacker.h"

#include <cstring>

#include "platform/SetupCode.h"
#include "unpack/UnpackIO.h"

namespace {

constexpr uint8_t lengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t lengthExtra[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr uint8_t shortDistBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t shortDistExtra[8] = {2, 2, 3, 4, 5, 6, 6, 6};
// Number of distance slots with 0, 1, ..., 18 extra bits.
constexpr uint8_t distExtraCounts[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};

// Slot bases are running sums of the slot sizes 2^extra; the last slot ends
// at the window size.
constexpr uint32_t distSlotsEnd() {
  uint32_t end = 0, slots = 0;
  for (uint32_t bits = 0; bits < 19; bits++) {
    end += uint32_t(distExtraCounts[bits]) << bits;
    slots += distExtraCounts[bits];
  }
  return slots == distSymbols ? end : 0;
}
static_assert(distSlotsEnd() == windowSize);

// Per distance slot, how the LZ loop reads it: base + 1, then `high` extra
// bits (read with the slot's code, see HuffTable) shifted left by
// `highShift`, then (slots above 9) the low four bits from the low-distance
// code. Slots 10 and 11 have four extra bits, all of them low ones.
struct SlotReading {
  uint32_t base[distSymbols];
  uint8_t high[distSymbols];
  uint32_t highMask[distSymbols];
  uint8_t highShift[distSymbols];
};

// Per main symbol, the extra bits that follow its code and the value they
// are added to: a long match's length (base + 5, the most the distance
// adds, see decodeLz), a short match's distance (base + 1); none for the
// others. Per repeat-length symbol the same for the length (base + 2).
struct SymbolExtras {
  uint8_t extra[mainSymbols];
  uint8_t mask[mainSymbols];
  uint8_t base[mainSymbols];
  uint8_t repExtra[repLenSymbols];
  uint8_t repMask[repLenSymbols];
  uint8_t repBase[repLenSymbols];
};

// Both tables live in zeroed memory and are filled on the first unpacker's
// set-up: as constants they take 1.6 KB of the image, their builder a fifth
// of that.
SlotReading slotReading;
SymbolExtras symbolExtras;
bool lzTablesBuilt;

// Fills slotReading and symbolExtras and sets lzTablesBuilt; the same
// values every time (every program here decodes on one thread). Kept out of
// line, so that the per-unpacker set-up holds only the test and the call.
SETUP_CODE __attribute__((noinline)) void buildLzTables() {
  uint32_t slot = 0, base = 0;
  for (uint32_t bits = 0; bits < 19; bits++) {
    for (uint32_t k = 0; k < distExtraCounts[bits]; k++, slot++) {
      bool lowPart = slot > 9;
      uint32_t high = lowPart ? bits - 4 : bits;
      slotReading.base[slot] = base + 1;
      slotReading.high[slot] = uint8_t(high);
      slotReading.highMask[slot] = (1u << high) - 1;
      slotReading.highShift[slot] = uint8_t(lowPart ? 4 : 0);
      base += 1u << bits;
    }
  }
  SymbolExtras &t = symbolExtras;
  for (uint32_t k = 0; k < 8; k++) {
    t.extra[263 + k] = shortDistExtra[k];
    t.base[263 + k] = uint8_t(shortDistBase[k] + 1);
  }
  for (uint32_t k = 0; k < 28; k++) {
    t.extra[271 + k] = lengthExtra[k];
    t.base[271 + k] = uint8_t(lengthBase[k] + 5);
    t.repExtra[k] = lengthExtra[k];
    t.repMask[k] = uint8_t((1u << lengthExtra[k]) - 1);
    t.repBase[k] = uint8_t(lengthBase[k] + 2);
  }
  for (uint32_t s = 0; s < mainSymbols; s++)
    t.mask[s] = uint8_t((1u << t.extra[s]) - 1);
  lzTablesBuilt = true;
}

// The LZ loop's view of the input: up to 64 bits of it, left-justified in
// `bits`, with `count` of them valid, taken from the reader's buffer ahead of
// `next`. The bits below the valid ones are the following stream bits or
// zeros, so a refill can OR the next eight bytes in. Invariant:
// (next - buffer) * 8 - count is the reader's bit position.
struct BitWindow {
  const uint8_t *buffer;
  const uint8_t *next;
  uint64_t bits;
  uint32_t count;

  // Makes at least 56 bits valid. Reads the eight bytes at `next`, which
  // lie at most 16 bytes past the consumed position.
  void refill() {
    uint64_t v;
    memcpy(&v, next, 8);
    v = __builtin_bswap64(v);
    bits |= v >> count;
    next += (63 - count) >> 3;
    count |= 56;
  }
  uint32_t peek16() const { return uint32_t(bits >> 48); }
  void skip(uint32_t n) {
    bits <<= n;
    count -= n;
  }
  // The low bits under `mask` of the `n` (1..31) bits at the front of an
  // earlier state `before`: the extra bits a decodeWithExtra consumed. The
  // shift count 64 - n is taken modulo 64, which targets do for free.
  static uint32_t extraOf(uint64_t before, uint32_t n, uint32_t mask) {
    return uint32_t(before >> ((0u - n) & 63)) & mask;
  }
  // Consumed bit position relative to the buffer start.
  int64_t position() const { return int64_t(next - buffer) * 8 - count; }
};

inline uint64_t load64(const uint8_t *p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}
inline void store64(uint8_t *p, uint64_t v) { memcpy(p, &v, 8); }

// Sixteen bytes moved as one unit (unaligned): a vector register where the
// target has one, two 64-bit halves elsewhere.
#if defined(__SSE2__) || defined(__aarch64__)
typedef uint8_t Block16 __attribute__((vector_size(16)));
#else
struct Block16 {
  uint64_t half[2];
};
#endif
inline Block16 load16(const uint8_t *p) {
  Block16 v;
  memcpy(&v, p, 16);
  return v;
}
inline void store16(uint8_t *p, Block16 v) { memcpy(p, &v, 16); }

// Room a linear copy needs behind both ends: the longest step plus the
// 32 bytes a wide copy may write past its end.
constexpr uint32_t copyMargin = maxStepOutput + 32;

// Copies `length` bytes in 16-byte pieces, source and destination 16 or more
// bytes apart: no load reads a byte a store of this copy has changed, except
// final bytes of the copy itself when the source is behind. The first two
// pieces are copied whatever the length: most matches are 32 bytes or
// shorter, and a test of the length would be a branch that the CPU often
// mispredicts. So the stores may change up to 30 bytes past the end, which
// the ring never reads again (see ringSize).
inline void copyBlocks(uint8_t *dst, const uint8_t *src, uint32_t length) {
  store16(dst, load16(src));
  store16(dst + 16, load16(src + 16));
  for (uint32_t i = 32; i < length; i += 16)
    store16(dst + i, load16(src + i));
}

// Copies `length` (2..maxStepOutput) bytes from `distance` (>= 1) bytes
// behind `dst` to `dst`, with the result of a byte-by-byte copy in
// increasing order: a distance below the length repeats a pattern. The
// `length` + 32 bytes from `dst` on lie in the ring; up to 30 of the bytes
// after [dst, dst + length) may change.
inline void copyBehind(uint8_t *dst, size_t distance, uint32_t length) {
  const uint8_t *src = dst - distance;
  if (distance >= 16) {
    copyBlocks(dst, src, length);
    return;
  }
  if (distance >= 8) {
    // Every 8-byte load reads bytes at least 8 behind the store it feeds,
    // so the bytes it reads are final. The last piece overlaps the one
    // before it and stores the same values again.
    if (length < 8) {
      while (length-- > 0)
        *dst++ = *src++;
      return;
    }
    uint8_t *end = dst + length - 8;
    while (dst < end) {
      store64(dst, load64(src));
      dst += 8;
      src += 8;
    }
    store64(end, load64(end - distance));
    return;
  }
  if (distance == 1) {
    memset(dst, src[0], length);
    return;
  }
  while (length-- > 0)
    *dst++ = *src++;
}

// Copies `length` (2..maxStepOutput) bytes from `src` to `dst` within the
// ring, both at least `length` + 32 bytes before its end, with the result
// of a byte-by-byte copy in increasing order: a source behind the
// destination repeats a pattern when it is closer than the length, a source
// ahead of it reads the old bytes. Up to 30 of the bytes after
// [dst, dst + length) may change; the bytes before it keep their values.
inline void copyLinear(uint8_t *dst, const uint8_t *src, uint32_t length) {
  if (src < dst) {
    copyBehind(dst, size_t(dst - src), length);
    return;
  }
  size_t gap = size_t(src - dst);
  if (gap >= 16) {
    copyBlocks(dst, src, length);
    return;
  }
  // Source ahead by fewer than 16 bytes (a distance close to the window
  // size): forward 8-byte steps read every byte before it is overwritten.
  while (length >= 8 && gap >= 8) {
    store64(dst, load64(src));
    dst += 8;
    src += 8;
    length -= 8;
  }
  while (length-- > 0)
    *dst++ = *src++;
}

// Copies `length` (<= maxStepOutput) bytes from `distance` (1..windowSize)
// back to `pos` with the result of a byte-by-byte copy in increasing order,
// wrapping at the ring's end.
inline void copyString(uint8_t *ring, uint32_t &pos, uint32_t length, uint32_t distance) {
  uint32_t src = (pos - distance) & ringMask;
  if (src < ringSize - copyMargin && pos < ringSize - copyMargin) {
    copyLinear(ring + pos, ring + src, length);
    pos += length;
    return;
  }
  while (length-- > 0) {
    ring[pos] = ring[src];
    pos = (pos + 1) & ringMask;
    src = (src + 1) & ringMask;
  }
}

// Keeps the computation of `v` where it stands in the program. The LZ loop
// looks up the table entries of the codes that may come next right after a
// symbol, before the branch on the symbol's kind; the compiler would
// otherwise sink each lookup into the branch arm that uses it, and a
// mispredicted branch would then pay the lookup's latency after the
// pipeline restarts instead of finding the entry loaded.
inline void computeHere(uint32_t &v) { asm("" : "+r"(v)); }

// Makes `distance` the newest of the four recent distances.
inline void pushDistance(uint32_t &rd0, uint32_t &rd1, uint32_t &rd2, uint32_t &rd3, uint32_t distance) {
  rd3 = rd2;
  rd2 = rd1;
  rd1 = rd0;
  rd0 = distance;
}

} // namespace

SETUP_CODE Unpacker::Unpacker(UnpackIO &io) : stream(io) { reader.stream = &io; }

SETUP_CODE Unpacker::~Unpacker() {
  dropFilters();
  if (ownWindow)
    memFree(window);
}

SETUP_CODE void Unpacker::init(uint8_t *buffer) {
  if (!lzTablesBuilt)
    buildLzTables();
  if (buffer) {
    if (ownWindow)
      memFree(window);
    window = buffer;
    ownWindow = false;
  } else if (!ownWindow) {
    // Corrupt data may copy from places never written; they read as zeros.
    window = static_cast<uint8_t *>(memAllocZeroed(ringSize));
    if (!window)
      errors().memoryError();
    ownWindow = true;
  }
  resetState(false);
}

// Per-entry reset. The window's bytes and blockType always survive; a solid
// entry also keeps positions, distances, tables, the PPM state and filters.
SETUP_CODE void Unpacker::resetState(bool solid) {
  reader.reset();
  writtenSize = 0;
  if (solid)
    return;
  tablesValid = false;
  memset(recentDistances, 0, sizeof(recentDistances));
  lastDistance = 0;
  lastLength = 0;
  memset(previousLengths, 0, sizeof(previousLengths));
  windowPos = 0;
  flushedPos = 0;
  ppmEscape = 2;
  dropFilters();
}

SETUP_CODE void Unpacker::unpack(int version, bool solid) {
  if ((version != 29 && version != 36) || !window)
    return;
  resetState(solid);
  if (!reader.refill())
    return;
  if ((!solid || !tablesValid) && !readTables())
    return;
  decodeLoop();
}

// The outer loop: refill checkpoint, flush checkpoint, then one PPM step or a
// run of LZ steps. Invariant at every step: more than maxStepOutput bytes of
// room lie between windowPos and the unflushed data, and at least 30 unread
// input bytes (or the end of the input) lie ahead of bytePos.
void Unpacker::decodeLoop() {
  for (;;) {
    windowPos &= ringMask;
    if (reader.bytePos > reader.refillMark && !reader.refill())
      break;
    if (flushedPos != windowPos && ((flushedPos - windowPos) & windowMask) < maxStepOutput) {
      flushWindow();
      if (int64_t(writtenSize) > destSize)
        return;
    }
    Step step = blockType == BlockType::Ppm ? decodePpmStep() : decodeLzRun();
    if (step == Step::Stop)
      break;
  }
  flushWindow();
}

// Where decodeLzRun may take the fast loop: a step starting at or below
// `posLimit` has more than maxStepOutput bytes of room before the unflushed
// data and ends at least 32 bytes before the window's end; a step starting
// while the bit window's `next` is at or below `inputLimit` starts far enough
// before the end of the valid input that it can never be the one the input
// end stops (see decodeLoop), so the fast loop may skip the checks after the
// first literal of a pair.
Unpacker::Step Unpacker::decodeLzRun() {
  uint32_t room = flushedPos == windowPos ? windowSize : ((flushedPos - windowPos) & windowMask);
  int64_t posLimit = int64_t(windowPos) + int64_t(room) - int64_t(maxStepOutput);
  if (posLimit > int64_t(ringSize - copyMargin))
    posLimit = ringSize - copyMargin;
  posLimit -= 1; // the unchecked first literal of a pair
  // (next - buffer) * 8 - 63 <= consumed bits <= (next - buffer) * 8, so
  // once next passes this limit the consumed byte position has passed
  // fastMark; before, it is at most fastMark + 9, 21 bytes before the end
  // of the input read so far, and a step ends more than a byte before it.
  // The mark is inputEnd - 30 whether or not the stream is exhausted (when
  // it is, refillMark is the end itself and a refill is no longer due).
  int32_t fastMark = reader.inputEnd - 30;
  if (int64_t(windowPos) <= posLimit && reader.bytePos <= fastMark)
    return decodeLz<true>(uint32_t(posLimit), reader.buffer + fastMark + 9);
  return decodeLz<false>(0, nullptr);
}

// The LZ decoding steps. Linear: steps until `pos` passes `posLimit` or the
// bit window's `next` passes `inputLimit` (checked after every match and
// every second literal), or a symbol needs the members (end of block, filter
// record); positions never wrap and copies with a source behind the
// destination in the window go straight. Otherwise: exactly one step, with
// wrapping positions; decodeLoop's checks run before the next one.
//
// Bits per step: the loop refills to 56 or more bits before each main
// symbol pair, and before a repeat's length when fewer than 32 bits are
// left. Before a slot the single step always refills; the run refills there
// only when fewer than 29 bits are left, and then before a low-distance code
// when fewer than 25 are left. A main code takes at most 15 bits, a match
// symbol's code and its extra bits at most 21, a repeat's length code and
// extra bits at most 20, a slot and its high bits at most 29 (at most 18 for
// the slots without a low-distance code), a low-distance code at most 15.
// So 10 or more bits are left at the top of the loop and wherever the next
// main entry is looked up. The conditional refills are seldom due (the codes
// are usually short; before a slot mostly after a literal), and each one
// skipped shortens the path from a symbol to the next lookup.
//
// The quick entries of the codes that may follow a main symbol (the next
// main symbol after any symbol, a slot or a repeat length after a match
// symbol) are looked up as soon as its bits are consumed, before the
// refill and before the branch on the symbol (see quickEntry and
// computeHere), and the next main entry once more after a long match's
// distance or a repeat's length; a zero entry is resolved after the refill.
//
// The match state lives in locals during the run (window stores could alias
// the members) and goes back, with the reader's position, before any member
// function runs. The recent distances are rd0 (newest) to rd3, kept in
// registers; the distance of the latest match is always the newest of
// them, so lastDistance needs no copy of its own.
template <bool Linear> Unpacker::Step Unpacker::decodeLz(uint32_t posLimit, const uint8_t *inputLimit) {
  uint8_t *const win = window;
  BitWindow bits{reader.buffer, reader.buffer + reader.bytePos, 0, 0};
  bits.refill();
  bits.skip(reader.bitPos);
  uint32_t pos = windowPos;
  uint32_t rd0 = recentDistances[0], rd1 = recentDistances[1], rd2 = recentDistances[2], rd3 = recentDistances[3];
  uint32_t lastLen = lastLength;
  uint32_t lowPrev = lowDistPrev;
  int32_t lowRepeats = lowDistRepeatsLeft;
  uint32_t s;
  uint32_t nextMain = quickEntry(bits, mainTable);
  for (;;) {
    bits.refill();
    uint64_t before = bits.bits;
    uint32_t entry = finishWithExtra(bits, mainTable, nextMain);
    s = entrySymbol(entry);
    nextMain = quickEntry(bits, mainTable);
    computeHere(nextMain);
    if (s < 256) {
      win[pos] = uint8_t(s);
      if constexpr (!Linear) {
        pos = (pos + 1) & ringMask;
        break;
      }
      pos++;
      before = bits.bits;
      entry = finishWithExtra(bits, mainTable, nextMain);
      s = entrySymbol(entry);
      nextMain = quickEntry(bits, mainTable);
      computeHere(nextMain);
      if (s < 256) {
        win[pos++] = uint8_t(s);
        if (pos > posLimit || bits.next > inputLimit)
          break;
        continue;
      }
    }
    uint32_t length, distance;
    uint32_t nextSlot = quickEntry(bits, distTable);
    uint32_t nextRepLength = quickEntry(bits, repLenTable);
    computeHere(nextSlot);
    computeHere(nextRepLength);
    if (s >= 271) {
      length = symbolExtras.base[s] + BitWindow::extraOf(before, entrySkip(entry), symbolExtras.mask[s]);
      // In the run mostly after a literal, whose code and this match's
      // may have taken 35 bits.
      if (!Linear || __builtin_expect(bits.count < 29, 0))
        bits.refill();
      before = bits.bits;
      entry = finishWithExtra(bits, distTable, nextSlot);
      uint32_t slot = entrySymbol(entry);
      distance = slotReading.base[slot] +
                 (BitWindow::extraOf(before, entrySkip(entry), slotReading.highMask[slot]) << slotReading.highShift[slot]);
      if (slot > 9) {
        if (Linear && __builtin_expect(bits.count < 25, 0))
          bits.refill();
        if (lowRepeats > 0) {
          lowRepeats--;
          distance += lowPrev;
        } else {
          uint32_t low = decodeSymbol(bits, lowDistTable);
          if (low == 16) {
            lowRepeats = 15;
            distance += lowPrev;
          } else {
            distance += low;
            lowPrev = low;
          }
        }
      }
      // One more at 0x2000 and another at 0x40000, counted down from the two
      // the base holds: the sign of the difference says "below" in two
      // instructions, where a comparison and its flag take three.
      length -= ((distance - 0x2000) >> 31) + ((distance - 0x40000) >> 31);
      pushDistance(rd0, rd1, rd2, rd3, distance);
      nextMain = quickEntry(bits, mainTable);
    } else if (s >= 263) {
      distance = symbolExtras.base[s] + BitWindow::extraOf(before, entrySkip(entry), symbolExtras.mask[s]);
      length = 2;
      pushDistance(rd0, rd1, rd2, rd3, distance);
    } else if (s >= 259) {
      // Repeat k (0..3, as s is 259..262 here): move the k-th newest
      // distance to the front. Masks, not branches: k is as good as random;
      // and not an indexed load either, whose trip through the stack would
      // lengthen the path to the copy. Entry j (1..3) takes its
      // predecessor's value when j <= k, a change of stepJ; the k-th
      // value is rd0 with the changes up to k applied.
      uint32_t k = s - 259;
      uint32_t step1 = (rd0 ^ rd1) & (0u - uint32_t(k != 0));
      uint32_t step2 = (rd1 ^ rd2) & (0u - (k >> 1));
      uint32_t step3 = (rd2 ^ rd3) & (0u - uint32_t(k == 3));
      distance = rd0 ^ step1 ^ step2 ^ step3;
      rd1 ^= step1;
      rd2 ^= step2;
      rd3 ^= step3;
      rd0 = distance;
      if (__builtin_expect(bits.count < 32, 0))
        bits.refill();
      before = bits.bits;
      entry = finishWithExtra(bits, repLenTable, nextRepLength);
      uint32_t r = entrySymbol(entry);
      length = symbolExtras.repBase[r] + BitWindow::extraOf(before, entrySkip(entry), symbolExtras.repMask[r]);
      nextMain = quickEntry(bits, mainTable);
    } else if (s == 258) {
      if (lastLen == 0) {
        if (!Linear || pos > posLimit || bits.next > inputLimit)
          break;
        continue;
      }
      length = lastLen;
      distance = rd0;
    } else {
      break; // 256 (end of block) and 257 (filter record) work on the members
    }
    lastLen = length;
    if constexpr (Linear) {
      if (distance <= pos) {
        copyBehind(win + pos, distance, length);
        pos += length;
      } else {
        copyString(win, pos, length, distance);
      }
      if (pos > posLimit || bits.next > inputLimit)
        break;
    } else {
      copyString(win, pos, length, distance);
      pos &= ringMask;
      break;
    }
  }
  windowPos = pos;
  int64_t at = bits.position();
  reader.bytePos = int32_t(at >> 3);
  reader.bitPos = uint32_t(at & 7);
  recentDistances[0] = rd0;
  recentDistances[1] = rd1;
  recentDistances[2] = rd2;
  recentDistances[3] = rd3;
  lastDistance = rd0;
  lastLength = lastLen;
  lowDistPrev = lowPrev;
  lowDistRepeatsLeft = lowRepeats;
  if (s == 256)
    return endOfBlock();
  if (s == 257)
    return readFilterRecord() ? Step::Continue : Step::Stop;
  return Step::Continue;
}

// Symbol 256: a set top bit announces a new block header; otherwise the
// entry's data ends and the second bit says whether the next solid entry
// starts with a block header (1) or reuses the tables (0).
SETUP_CODE Unpacker::Step Unpacker::endOfBlock() {
  uint32_t v = reader.peek16();
  if (v & 0x8000) {
    reader.skip(1);
    tablesValid = false;
    return readTables() ? Step::Continue : Step::Stop;
  }
  reader.skip(2);
  tablesValid = (v & 0x4000) == 0;
  return Step::Stop;
}

// A run of PPM bytes straight into the window, then, when the run met the
// escape byte, one control code. The run fills the room before the unflushed
// data down to maxStepOutput bytes (one byte when only that much is left, so
// the loop's flush comes where it came byte by byte) and stops at the ring's
// end and where decodeLoop would refill.
Unpacker::Step Unpacker::decodePpmStep() {
  // The room less one: a flushed window (flushedPos == windowPos) has
  // windowSize bytes of room.
  uint32_t roomLess1 = (flushedPos - windowPos - 1) & windowMask;
  uint32_t max = roomLess1 >= maxStepOutput ? roomLess1 - (maxStepOutput - 1) : 1;
  if (max > ringSize - windowPos)
    max = ringSize - windowPos;
  int c;
  windowPos = (windowPos + ppm.decodeRun(window + windowPos, max, ppmEscape, c)) & ringMask;
  if (c != ppmEscape)
    return c < 0 ? Step::Stop : Step::Continue;
  int d = ppm.decodeChar();
  switch (d) {
  case 0:
    return readTables() ? Step::Continue : Step::Stop;
  case 2:
  case -1:
    return Step::Stop;
  case 3:
    return readFilterRecordPpm() ? Step::Continue : Step::Stop;
  case 4: {
    int b[4];
    for (int i = 0; i < 4; i++) {
      b[i] = ppm.decodeChar();
      if (b[i] < 0)
        return Step::Stop;
    }
    // Three bytes reach past the window; a distance counts modulo the
    // window size (a whole window reads the bytes a window ago).
    uint32_t distance = (uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | uint32_t(b[2])) + 2;
    copyString(window, windowPos, uint32_t(b[3]) + 32, ((distance - 1) & windowMask) + 1);
    return Step::Continue;
  }
  case 5: {
    int b = ppm.decodeChar();
    if (b < 0)
      return Step::Stop;
    copyString(window, windowPos, uint32_t(b) + 4, 1);
    return Step::Continue;
  }
  default:
    window[windowPos] = uint8_t(c);
    windowPos = (windowPos + 1) & ringMask;
    return Step::Continue;
  }
}

// Block header. LZ: two flag bits, 20 level-code lengths (15 + z: z = 0 is
// a length of 15, else z + 2 zeros), then the 404 code lengths coded with
// the level code. The input is refilled before the level lengths (at most
// 21 bytes) and before each code-length symbol (at most 3 bytes), and a
// refill fails once bytePos has passed inputEnd, so bytePos never gets more
// than a few bytes past the valid data.
SETUP_CODE bool Unpacker::readTables() {
  if (reader.bytePos > reader.inputEnd - 25 && !reader.refill())
    return false;
  reader.skip((8 - reader.bitPos) & 7);
  uint32_t v = reader.peek16();
  if (v & 0x8000) {
    blockType = BlockType::Ppm;
    return ppm.decodeInit(reader, ppmEscape);
  }
  blockType = BlockType::Lz;
  lowDistPrev = 0;
  lowDistRepeatsLeft = 0;
  if (!(v & 0x4000))
    memset(previousLengths, 0, sizeof(previousLengths));
  reader.skip(2);

  uint8_t levelLengths[levelSymbols];
  for (uint32_t i = 0; i < levelSymbols;) {
    uint32_t length = reader.getBits(4);
    if (length == 15) {
      uint32_t zeros = reader.getBits(4);
      if (zeros == 0) {
        levelLengths[i++] = 15;
      } else {
        for (zeros += 2; zeros > 0 && i < levelSymbols; zeros--)
          levelLengths[i++] = 0;
      }
    } else {
      levelLengths[i++] = uint8_t(length);
    }
  }
  makeTable(levelLengths, levelSymbols, levelTable);

  uint8_t lengths[tableLengthsTotal];
  for (uint32_t i = 0; i < tableLengthsTotal;) {
    if (reader.bytePos > reader.inputEnd - 5 && !reader.refill())
      return false;
    uint32_t sym = decodeSymbol(reader, levelTable);
    if (sym < 16) {
      lengths[i] = uint8_t((sym + previousLengths[i]) & 15);
      i++;
    } else {
      // 16 and 17 repeat the previous length, 18 and 19 repeat a zero; the
      // even ones 3 to 10 times, the odd ones 11 to 138 times.
      uint32_t n = sym & 1 ? 11 + reader.getBits(7) : 3 + reader.getBits(3);
      if (sym < 18 && i == 0)
        return false; // nothing to repeat
      uint8_t value = sym < 18 ? lengths[i - 1] : 0;
      for (; n > 0 && i < tableLengthsTotal; n--)
        lengths[i++] = value;
    }
  }
  tablesValid = true;
  if (reader.bytePos > reader.inputEnd)
    return false;
  makeTable(lengths, mainSymbols, mainTable, symbolExtras.extra);
  makeTable(lengths + mainSymbols, distSymbols, distTable, slotReading.high);
  makeTable(lengths + mainSymbols + distSymbols, lowDistSymbols, lowDistTable);
  makeTable(lengths + mainSymbols + distSymbols + lowDistSymbols, repLenSymbols, repLenTable, symbolExtras.repExtra);
  memcpy(previousLengths, lengths, sizeof(previousLengths));
  return true;
}

// A wrapping area is written in two parts through the same call, so the
// code holds one copy of writeData.
void Unpacker::writeArea(uint32_t from, uint32_t to) {
  if (to < from) {
    writeData(window + from, ringSize - from);
    from = 0;
  }
  writeData(window + from, to - from);
}

void Unpacker::writeData(const uint8_t *data, uint32_t size) {
  if (int64_t(writtenSize) < destSize && size > 0) {
    int64_t left = destSize - int64_t(writtenSize);
    stream.writeUnpacked(data, left < int64_t(size) ? uint32_t(left) : size);
  }
  writtenSize += size;
}
