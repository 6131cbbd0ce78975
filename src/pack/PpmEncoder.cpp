#include "pack/PpmEncoder.h"

#include "pack/X86Filter.h"

bool looksLikeText(const uint8_t *data, size_t size) {
  size_t text = 0, high = 0;
  for (size_t i = 0; i < size; i++) {
    uint8_t b = data[i];
    if (b == 0)
      return false;
    if ((b >= 0x20 && b < 0x7F) || b == '\n' || b == '\r' || b == '\t')
      text++;
    else if (b >= 0x80)
      high++;
  }
  return size > 0 && (text + high) * 100 >= size * 97 && high * 4 < size;
}

PpmEncoder::~PpmEncoder() { model_.mem.stop(); }

void PpmEncoder::beginEntry(PackSink &sink, bool continueModel) {
  (void)sink;
  outSize_ = 0;
  failed_ = false;
  if (continueModel && modelStarted_) {
    // Flags: PPM block (0x80) alone; only the range coder restarts.
    putByte(0x80);
  } else {
    // Flags: PPM block (0x80), model reset with parameters (0x20), order - 1.
    putByte(uint8_t(0x80 | 0x20 | (order - 1)));
    putByte(uint8_t(memoryMB - 1));
    model_.mem.start(uint32_t(memoryMB) << 20);
    model_.startModel(order);
    modelStarted_ = true;
  }
  low_ = 0;
  range_ = 0xFFFFFFFFu;
}

bool PpmEncoder::drain(PackSink &sink) {
  if (outSize_ > 0 && !failed_ && !sink.put(out_, outSize_))
    failed_ = true;
  drained_ += outSize_;
  outSize_ = 0;
  return !failed_;
}

bool PpmEncoder::feed(const uint8_t *data, size_t size, PackSink &sink) {
  for (size_t i = 0; i < size && !failed_; i++) {
    encodeChar(data[i]);
    if (data[i] == escape)
      encodeChar(1); // the escape byte as a literal
    // One character never writes more than a few bytes.
    if (outSize_ > sizeof(out_) - 64)
      drain(sink);
  }
  return !failed_;
}

bool PpmEncoder::feedCodeBlock(uint8_t *block, uint32_t size, uint32_t position, bool defineFilter, PackSink &sink) {
  if (size > 4) {
    x86Encode(block, size, position);
    uint8_t record[maxX86Record];
    uint32_t recordSize = x86FilterRecord(defineFilter, 0, size, record);
    encodeChar(escape);
    encodeChar(3);
    for (uint32_t i = 0; i < recordSize && !failed_; i++) {
      encodeChar(record[i]);
      if (outSize_ > sizeof(out_) - 64)
        drain(sink);
    }
  }
  return feed(block, size, sink);
}

bool PpmEncoder::endEntry(PackSink &sink) {
  encodeChar(escape);
  encodeChar(2);
  return finish(sink);
}

bool PpmEncoder::endRun(PackSink &sink) {
  encodeChar(escape);
  encodeChar(0);
  return finish(sink);
}

// The range coder's last bytes: exactly the four its decoder holds, so
// that whatever follows in the stream starts where the decoder stopped.
bool PpmEncoder::finish(PackSink &sink) {
  for (int i = 0; i < 4; i++) {
    putByte(uint8_t(low_ >> 24));
    low_ <<= 8;
  }
  return drain(sink);
}

// Range coder normalisation with the carry-less rule: when the top byte is
// settled, or the range has become too small, a byte goes out.
void PpmEncoder::normalize() {
  for (;;) {
    if ((low_ ^ (low_ + range_)) >= (1u << 24)) {
      if (range_ >= (1u << 15))
        return;
      range_ = (0u - low_) & ((1u << 15) - 1);
    }
    putByte(uint8_t(low_ >> 24));
    range_ <<= 8;
    low_ <<= 8;
  }
}

// One byte through the model: the current context, then shorter ones with
// the symbols already tried masked, as the decoder walks them.
void PpmEncoder::encodeChar(uint8_t b) {
  PpmModel &m = model_;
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
  normalize();
}

void PpmEncoder::encodeBinary(uint32_t c, uint8_t b) {
  PpmModel &m = model_;
  uint16_t &counter = m.binaryCounter(c);
  range_ >>= PpmModel::totBits;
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

void PpmEncoder::encodeFirst(uint32_t c, uint8_t b) {
  PpmModel &m = model_;
  uint32_t n = m.symbolCount(c), s = m.states(c), scale = m.freqSum(c);
  range_ /= scale;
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

void PpmEncoder::encodeMasked(uint32_t c, uint8_t b) {
  PpmModel &m = model_;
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
  range_ /= scale;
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
