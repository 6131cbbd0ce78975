#pragma once
#include <cstdint>
#include <cstring>

#include "unpack/PpmMemory.h"

// The context model of PPM blocks: order-N contexts with binary contexts,
// secondary escape estimation and a model restart when memory runs out.
// It holds everything that both directions of the coder share: the records in
// model memory, the statistics, and the updates that follow a coded symbol
// or escape. The range decoder (PpmDecoder) only chooses which of these
// updates happens; a coder that chooses by symbol instead drives the same
// model into the same states.
//
// Records in model memory (offsets into PpmMemory::base, 0 = null):
//   context, one 12-byte unit:
//     +0 symbolCount (16 bit)
//     +2 freqSum (16 bit)  | or, when symbolCount is 1, one embedded state
//     +4 states (32 bit)   |   at +2 (symbol, freq, successor)
//     +8 suffix (32 bit)
//   state, 6 bytes, two per unit: +0 symbol, +1 freq, +2 successor (32 bit)
// A successor above textPos is a context; at or below it, a position in the
// text area (a context not yet created). Reading freqSum of a one-state
// context yields its embedded symbol and freq as one little-endian 16-bit
// value; the model's arithmetic relies on exactly that.
//
// Invariant kept by every operation: `context`, `topContext` and `found`
// refer to records inside the heap. Each reference taken from model memory is
// checked before it is followed; a failed check is reported to the caller
// (decode: corrupt data; update: treated like exhausted memory, a restart).
// Unaligned little-endian access to records in model memory.
inline uint32_t load16(const uint8_t *p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}
inline uint32_t load32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
inline void store16(uint8_t *p, uint32_t v) {
  uint16_t w = uint16_t(v);
  memcpy(p, &w, 2);
}
inline void store32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }

struct PpmModel {
  static constexpr int maxFreq = 124;
  static constexpr int intBits = 7, periodBits = 7, totBits = intBits + periodBits;
  static constexpr uint32_t binScale = 1u << totBits;
  static constexpr uint32_t interval = 1u << intBits;
  static constexpr int maxOrderLimit = 64;

  struct EscapeEstimator {
    uint16_t sum;
    uint8_t shift;
    uint8_t count;
    void init(uint32_t initValue) {
      shift = periodBits - 4;
      sum = uint16_t(initValue << shift);
      count = 4;
    }
    uint32_t mean() {
      uint32_t r = uint32_t(sum >> shift);
      sum = uint16_t(sum - r);
      return r + (r == 0);
    }
    void update() {
      if (shift < periodBits && --count == 0) {
        sum = uint16_t(sum + sum);
        count = uint8_t(3 << shift++);
      }
    }
  };

  // A state copied out of model memory.
  struct StateValue {
    uint8_t bytes[6];
  };

  PpmModel();

  // Begins a model of order `order` (2..64) on memory already started.
  void startModel(int order);
  // Empties memory and builds the order-0 context of 256 equal symbols.
  void restart();
  // The update after a symbol was coded (`found` set). Leaves `context` at
  // the next context to code in; on exhausted memory restarts the model and
  // clears the escape masks.
  void afterSymbol();

  // ---- record access --------------------------------------------------------
  uint8_t *at(uint32_t off) const { return mem.base + off; }
  uint32_t symbolCount(uint32_t c) const { return mem.get16(c); }
  void setSymbolCount(uint32_t c, uint32_t n) { mem.put16(c, uint16_t(n)); }
  uint32_t freqSum(uint32_t c) const { return mem.get16(c + 2); }
  void setFreqSum(uint32_t c, uint32_t v) { mem.put16(c + 2, uint16_t(v)); }
  uint32_t states(uint32_t c) const { return mem.get32(c + 4); }
  void setStates(uint32_t c, uint32_t s) { mem.put32(c + 4, s); }
  uint32_t suffix(uint32_t c) const { return mem.get32(c + 8); }
  static uint32_t oneState(uint32_t c) { return c + 2; }

  uint8_t symbol(uint32_t s) const { return mem.base[s]; }
  uint8_t freq(uint32_t s) const { return mem.base[s + 1]; }
  void setFreq(uint32_t s, uint32_t f) { mem.base[s + 1] = uint8_t(f); }
  uint32_t successor(uint32_t s) const { return mem.get32(s + 2); }
  void setSuccessor(uint32_t s, uint32_t v) { mem.put32(s + 2, v); }
  StateValue loadState(uint32_t s) const { StateValue v; memcpy(v.bytes, at(s), 6); return v; }
  void storeState(uint32_t s, const StateValue &v) { memcpy(at(s), v.bytes, 6); }
  // Distinct states never overlap: copied through values, the moves are a
  // few loads and stores instead of a call.
  void swapStates(uint32_t a, uint32_t b) {
    StateValue t = loadState(a);
    storeState(a, loadState(b));
    storeState(b, t);
  }

  // A context reference that may be followed: above the text, inside the heap.
  bool validContext(uint32_t c) const { return c > mem.textPos && c <= mem.heapEnd; }
  // A states block of `count` states that may be read: above the text, and
  // starting inside the heap (the zeroed tail covers the rest).
  bool validStates(uint32_t s, uint32_t count) const {
    return s > mem.textPos && s <= mem.heapEnd && count <= 256;
  }

  // ---- shared steps of coding one symbol ----------------------------------
  // The writer's coders use these; PpmDecoder::decodeChar does the same
  // steps inline on its registers. A change here is a change there too: the
  // round-trip tests decode what these steps coded.
  // Binary context `c`: the probability counter of its one state. Sets
  // highBitsFlag from the previous symbol.
  uint16_t &binaryCounter(uint32_t c) {
    uint32_t s = oneState(c);
    highBitsFlag = highBitFlag[symbol(found)];
    uint32_t f = freq(s);
    f = f == 0 ? 1 : (f > 128 ? 128 : f);
    return binaryFreqs[f - 1][prevSuccess + statsToBinIndex[(symbolCount(suffix(c)) - 1) & 0xFF] +
                              highBitsFlag + 2 * highBitFlag[symbol(s)] + ((runLength >> 26) & 0x20)];
  }
  void binaryHit(uint32_t c, uint16_t &counter) {
    uint32_t s = oneState(c);
    found = s;
    if (freq(s) < 128)
      setFreq(s, freq(s) + 1);
    counter = uint16_t(counter + interval - ((counter + 32) >> 7));
    prevSuccess = 1;
    runLength++;
  }
  void binaryEscape(uint32_t c, uint16_t &counter) {
    counter = uint16_t(counter - ((counter + 32) >> 7));
    initEscape = escapeExponent[counter >> 10];
    maskedCount = 1;
    charMask[symbol(oneState(c))] = escapeStamp;
    prevSuccess = 0;
    found = 0;
  }

  // Context `c` with several states, none masked: the first state was coded
  // (`total` = freqSum before the update).
  void firstStateHit(uint32_t c, uint32_t total) {
    uint32_t s = states(c);
    uint32_t f = freq(s);
    prevSuccess = 2 * f > total;
    runLength += prevSuccess;
    found = s;
    setFreq(s, f + 4);
    setFreqSum(c, freqSum(c) + 4);
    if (f + 4 > uint32_t(maxFreq))
      rescale(c);
  }
  // A later state `s` was coded.
  void laterStateHit(uint32_t c, uint32_t s) {
    prevSuccess = 0;
    found = s;
    setFreq(s, freq(s) + 4);
    setFreqSum(c, freqSum(c) + 4);
    if (freq(s) > freq(s - 6)) {
      swapStates(s, s - 6);
      found = s - 6;
      if (freq(found) > maxFreq)
        rescale(c);
    }
  }
  // Escape from `c`: every symbol of it is masked.
  void firstContextEscape(uint32_t c) {
    highBitsFlag = highBitFlag[symbol(found)];
    uint32_t n = symbolCount(c), s = states(c);
    maskedCount = n;
    prevSuccess = 0;
    found = 0;
    for (uint32_t i = 0; i < n; i++)
      charMask[symbol(s + 6 * i)] = escapeStamp;
  }

  // Masked context `c` with `diff` unmasked states: the estimator to use and
  // the escape frequency it yields.
  EscapeEstimator *estimatorFor(uint32_t c, uint32_t diff, uint32_t &escFreq) {
    uint32_t n = symbolCount(c);
    if (n == 256) {
      escFreq = 1;
      return &dummyEstimator;
    }
    EscapeEstimator *e = &estimators[statsToEstimator[(diff - 1) & 0xFF]]
                                    [(int(diff) < int(symbolCount(suffix(c))) - int(n)) +
                                     2 * (freqSum(c) < 11 * n) + 4 * (maskedCount > diff) +
                                     highBitsFlag];
    escFreq = e->mean();
    return e;
  }
  void maskedHit(uint32_t c, uint32_t s, EscapeEstimator *e) {
    e->update();
    found = s;
    setFreq(s, freq(s) + 4);
    setFreqSum(c, freqSum(c) + 4);
    if (freq(s) > maxFreq)
      rescale(c);
    escapeStamp++;
    runLength = initRunLength;
  }

  // Escape from masked context `c`: the `count` candidate states in `list`
  // are masked too.
  void maskedEscape(uint32_t c, const uint32_t *list, uint32_t count, EscapeEstimator *e, uint32_t scale) {
    for (uint32_t i = 0; i < count; i++)
      charMask[symbol(list[i])] = escapeStamp;
    e->sum = uint16_t(e->sum + scale);
    maskedCount = symbolCount(c);
  }

  // Rare (about one byte of text in 80 overflows a frequency): built for
  // size and laid out of the hot paths.
  void rescale(uint32_t c) __attribute__((cold));
  void updateModel();
  uint32_t createSuccessors(bool skip, uint32_t p1);

  // ---- state ----------------------------------------------------------------
  PpmMemory mem;
  uint32_t context = 0, topContext = 0, found = 0;
  uint32_t maskedCount = 0;
  uint32_t initEscape = 0;
  int orderFall = 0;
  int maxOrder = 0;
  int runLength = 0, initRunLength = 0;
  uint8_t charMask[256];
  uint8_t escapeStamp = 0;
  uint8_t prevSuccess = 0;
  uint8_t highBitsFlag = 0;
  uint16_t binaryFreqs[128][64];
  EscapeEstimator estimators[25][16];
  EscapeEstimator dummyEstimator;
  uint8_t statsToEstimator[256];
  uint8_t statsToBinIndex[256];
  uint8_t highBitFlag[256];

  static const uint8_t escapeExponent[16];
};
