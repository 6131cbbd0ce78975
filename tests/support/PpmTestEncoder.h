#pragma once
// Test-only PPM block encoder: the same context model as the decoder, driven
// by the symbol to code instead of by the range decoder, with the encoding
// side of the carry-less range coder. What it writes is what the decoder
// must read back byte for byte, through every model restart.
#include <cstdint>
#include <vector>

#include "unpack/PpmModel.h"

class PpmTestEncoder {
public:
  std::vector<uint8_t> out;
  PpmModel m;
  int restarts = 0; // model restarts seen while encoding

  // Writes a block header and starts the range coder. `order` 2..64 (orders
  // above 16 must be 16 + 3k) with `memMB` + 1 MiB when `reset`; `escape` >= 0
  // adds the escape byte.
  void beginBlock(bool reset, int order, int memMB, int escape = -1) {
    uint8_t flags = 0x80;
    if (reset) {
      int bits = order <= 16 ? order - 1 : 16 + (order - 16) / 3 - 1;
      flags |= uint8_t(0x20 | bits);
    }
    if (escape >= 0)
      flags |= 0x40;
    out.push_back(flags);
    if (reset)
      out.push_back(uint8_t(memMB));
    if (escape >= 0)
      out.push_back(uint8_t(escape));
    low = 0;
    range = 0xFFFFFFFFu;
    if (reset) {
      m.mem.start(uint32_t(memMB + 1) << 20);
      m.startModel(order);
    }
  }

  // Ends the block: the four bytes that pin the final interval.
  void endBlock() {
    for (int i = 0; i < 4; i++) {
      out.push_back(uint8_t(low >> 24));
      low <<= 8;
    }
  }

  void encode(const uint8_t *data, size_t n) {
    for (size_t i = 0; i < n; i++)
      encodeChar(data[i]);
  }

  void encodeChar(uint8_t b) {
    uint32_t textBefore = m.mem.textPos;
    uint32_t c = m.context;
    if (m.symbolCount(c) != 1)
      encodeFirst(c, b);
    else
      encodeBinary(c, b);
    while (!m.found) {
      normalize();
      do {
        m.orderFall++;
        c = m.suffix(c);
      } while (m.symbolCount(c) == m.maskedCount);
      m.context = c;
      encodeMasked(c, b);
    }
    m.afterSymbol();
    if (m.mem.textPos + 1 < textBefore)
      restarts++;
    normalize();
  }

private:
  uint32_t low = 0, range = 0;

  void code(uint32_t lowCount, uint32_t highCount) {
    low += range * lowCount;
    range *= highCount - lowCount;
  }
  void normalize() {
    for (;;) {
      if ((low ^ (low + range)) >= (1u << 24)) {
        if (range >= (1u << 15))
          return;
        range = (0u - low) & ((1u << 15) - 1);
      }
      out.push_back(uint8_t(low >> 24));
      range <<= 8;
      low <<= 8;
    }
  }

  void encodeBinary(uint32_t c, uint8_t b) {
    uint16_t &counter = m.binaryCounter(c);
    range >>= PpmModel::totBits;
    if (m.symbol(PpmModel::oneState(c)) == b) {
      uint32_t hi = counter;
      m.binaryHit(c, counter);
      code(0, hi);
    } else {
      uint32_t lo = counter;
      m.binaryEscape(c, counter);
      code(lo, PpmModel::binScale);
    }
  }

  void encodeFirst(uint32_t c, uint8_t b) {
    uint32_t n = m.symbolCount(c), s = m.states(c), scale = m.freqSum(c);
    range /= scale;
    uint32_t lo = 0;
    for (uint32_t i = 0; i < n; i++, s += 6) {
      if (m.symbol(s) == b) {
        uint32_t hi = lo + m.freq(s);
        if (i == 0)
          m.firstStateHit(c, scale);
        else
          m.laterStateHit(c, s);
        code(lo, hi);
        return;
      }
      lo += m.freq(s);
    }
    m.firstContextEscape(c);
    code(lo, scale);
  }

  void encodeMasked(uint32_t c, uint8_t b) {
    uint32_t n = m.symbolCount(c), s = m.states(c);
    uint32_t diff = n - m.maskedCount;
    uint32_t escFreq;
    PpmModel::EscapeEstimator *e = m.estimatorFor(c, diff, escFreq);
    uint32_t list[256], k = 0, hi = 0;
    for (uint32_t i = 0; i < n && k < diff; i++, s += 6)
      if (m.charMask[m.symbol(s)] != m.escapeStamp) {
        hi += m.freq(s);
        list[k++] = s;
      }
    uint32_t scale = escFreq + hi;
    range /= scale;
    uint32_t lo = 0;
    for (uint32_t i = 0; i < k; i++) {
      if (m.symbol(list[i]) == b) {
        uint32_t h = lo + m.freq(list[i]);
        m.maskedHit(c, list[i], e);
        code(lo, h);
        return;
      }
      lo += m.freq(list[i]);
    }
    m.maskedEscape(c, list, k, e, scale);
    code(hi, scale);
  }
};
