#include "unpack/PpmDecoder.h"

#include <new>

#include "platform/ErrorReporter.h"
#include "platform/Memory.h"
#include "platform/SetupCode.h"
#include "unpack/BitReader.h"
#include "unpack/PpmModel.h"

// Carry-less range decoder over the LZ decoder's input, plus the model.
// Arithmetic is unsigned 32-bit with wrap-around. Invariant between symbols:
// range >= 2^15, and [low, low + range) never crosses 2^32, which keeps
// normalize() to at most four steps; every decoded interval is checked to
// be non-empty and inside its scale, so a corrupt stream cannot break it.
struct PpmDecoder::State : PpmModel {
  static constexpr uint32_t top = 1u << 24, bottom = 1u << 15;

  BitReader *reader = nullptr;
  uint32_t low = 0, code = 0, range = 0;
  uint32_t lowCount = 0, highCount = 0;

  // Next input byte: refills near the buffer's end; past the valid data
  // yields 0 and lets bytePos run at most one byte past inputEnd.
  uint32_t nextByte() {
    BitReader &r = *reader;
    if (r.bytePos > 0x7FE2)
      r.refill();
    int32_t pos = r.bytePos;
    if (pos < r.inputEnd) {
      r.bytePos = pos + 1;
      return r.buffer[pos];
    }
    if (pos == r.inputEnd)
      r.bytePos = pos + 1;
    return 0;
  }

  void startCoder() {
    low = 0;
    range = 0xFFFFFFFFu;
    code = 0;
    for (int i = 0; i < 4; i++)
      code = (code << 8) | nextByte();
  }

  void normalize() {
    for (;;) {
      if ((low ^ (low + range)) >= top) {
        if (range >= bottom)
          return;
        range = (0u - low) & (bottom - 1);
      }
      code = (code << 8) | nextByte();
      range <<= 8;
      low <<= 8;
    }
  }

  // Narrows to [lowCount, highCount) of the current scale.
  void consume() {
    low += range * lowCount;
    range *= highCount - lowCount;
  }

  bool decodeBinary(uint32_t c);
  bool decodeFirst(uint32_t c);
  bool decodeMasked(uint32_t c);
};

// One-state context: a 14-bit probability that the state's symbol follows.
bool PpmDecoder::State::decodeBinary(uint32_t c) {
  if (!validContext(suffix(c)))
    return false;
  uint16_t &counter = binaryCounter(c);
  range >>= totBits;
  if (range == 0)
    return false;
  uint32_t count = (code - low) / range;
  if (count < counter) {
    lowCount = 0;
    highCount = counter;
    binaryHit(c, counter);
  } else {
    lowCount = counter;
    highCount = binScale;
    binaryEscape(c, counter);
  }
  return true;
}

// Context with several states and nothing masked: a state or the escape.
bool PpmDecoder::State::decodeFirst(uint32_t c) {
  uint32_t n = symbolCount(c);
  uint32_t s = states(c);
  if (!validStates(s, n) || n == 0)
    return false;
  uint32_t scale = freqSum(c);
  if (scale == 0 || (range /= scale) == 0)
    return false;
  uint32_t count = (code - low) / range;
  if (count >= scale)
    return false;
  uint32_t hi = freq(s);
  if (count < hi) {
    lowCount = 0;
    highCount = hi;
    firstStateHit(c, scale);
    return true;
  }
  for (uint32_t i = 1; i < n; i++) {
    s += 6;
    hi += freq(s);
    if (hi > count) {
      if (hi > scale)
        return false;
      lowCount = hi - freq(s);
      highCount = hi;
      laterStateHit(c, s);
      return true;
    }
  }
  lowCount = hi;
  highCount = scale;
  firstContextEscape(c);
  return true;
}

// Context entered after an escape: only states not masked take part; the
// escape's frequency comes from the secondary estimators.
bool PpmDecoder::State::decodeMasked(uint32_t c) {
  uint32_t n = symbolCount(c);
  uint32_t s = states(c);
  if (!validStates(s, n) || n <= maskedCount)
    return false;
  uint32_t diff = n - maskedCount;
  if (n != 256 && !validContext(suffix(c)))
    return false;
  uint32_t escFreq;
  EscapeEstimator *e = estimatorFor(c, diff, escFreq);
  uint32_t list[256];
  uint32_t k = 0, hi = 0;
  for (uint32_t i = 0; i < n && k < diff; i++, s += 6) {
    if (charMask[symbol(s)] != escapeStamp) {
      hi += freq(s);
      list[k++] = s;
    }
  }
  if (k < diff)
    return false;
  uint32_t scale = escFreq + hi;
  if ((range /= scale) == 0)
    return false;
  uint32_t count = (code - low) / range;
  if (count >= scale)
    return false;
  if (count < hi) {
    uint32_t sum = 0, i = 0;
    while ((sum += freq(list[i])) <= count)
      i++;
    lowCount = sum - freq(list[i]);
    highCount = sum;
    maskedHit(c, list[i], e);
  } else {
    lowCount = hi;
    highCount = scale;
    maskedEscape(c, list, k, e, scale);
  }
  return true;
}

PpmDecoder::PpmDecoder() {
  void *p = memAlloc(sizeof(State));
  if (!p)
    errors().memoryError();
  state_ = new (p) State();
}

PpmDecoder::~PpmDecoder() {
  state_->~State();
  memFree(state_);
}

SETUP_CODE bool PpmDecoder::decodeInit(BitReader &reader, int &ppmEscape) {
  State &m = *state_;
  m.reader = &reader;
  reader.bitPos = 0;
  uint32_t flags = m.nextByte();
  bool reset = (flags & 0x20) != 0;
  uint32_t memMB = 0;
  if (reset)
    memMB = m.nextByte();
  else if (!m.mem.hasMemory())
    return false;
  if (flags & 0x40)
    ppmEscape = int(m.nextByte());
  m.startCoder();
  if (reset) {
    int order = int(flags & 0x1F) + 1;
    if (order > 16)
      order = 16 + (order - 16) * 3;
    if (order == 1) {
      m.mem.stop();
      m.context = m.topContext = m.found = 0;
      return false;
    }
    m.mem.start((memMB + 1) << 20);
    m.startModel(order);
  }
  return m.context != 0;
}

int PpmDecoder::decodeChar() {
  State &m = *state_;
  uint32_t c = m.context;
  if (!m.mem.hasMemory() || !m.validContext(c) || !m.found)
    return -1;
  if (m.symbolCount(c) != 1) {
    if (!m.decodeFirst(c))
      return -1;
  } else if (!m.decodeBinary(c)) {
    return -1;
  }
  m.consume();
  while (!m.found) {
    m.normalize();
    do {
      m.orderFall++;
      c = m.suffix(c);
      if (!m.validContext(c))
        return -1;
    } while (m.symbolCount(c) == m.maskedCount);
    m.context = c;
    if (!m.decodeMasked(c))
      return -1;
    m.consume();
  }
  int b = m.symbol(m.found);
  m.afterSymbol();
  m.normalize();
  return b;
}
