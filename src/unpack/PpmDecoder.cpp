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

  // The range coder's registers while one byte is decoded; written back to
  // the decoder's state when the byte is done.
  struct Coder {
    uint32_t low, code, range;

    void normalize(State &m) __attribute__((always_inline)) {
      for (;;) {
        if ((low ^ (low + range)) >= top) {
          if (range >= bottom)
            return;
          range = (0u - low) & (bottom - 1);
        }
        code = (code << 8) | m.nextByte();
        range <<= 8;
        low <<= 8;
      }
    }
    // Narrows to [lowCount, highCount) of the scale last divided out.
    void consume(uint32_t lowCount, uint32_t highCount) {
      low += range * lowCount;
      range *= highCount - lowCount;
    }
  };
};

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

// Bytes until `max` are stored, the byte `stop` is decoded (not stored), the
// input passes the reader's refill mark, or the data is corrupt; `ended` says
// which: 256 (max or refill mark), `stop`, or -1. Returns the bytes stored.
// Each byte: the current context (binary or with several states), then,
// after each escape, the next shorter context that has symbols not yet
// tried. The range coder and the model's bounds live in registers for the
// whole run; textPos is read again after each model update, the only step
// that moves it (heapEnd stays while the block's memory does).
// Every reference read from model memory is checked before it is followed.
// The statistics updates after a hit or an escape are PpmModel's shared
// steps (binaryHit, firstStateHit, ...), written out here; keep them equal.
uint32_t PpmDecoder::decodeRun(uint8_t *out, uint32_t max, int stop, int &ended) {
  State &m = *state_;
  uint8_t *const base = m.mem.base;
  ended = -1;
  if (!base)
    return 0;
  const uint32_t heapEnd = m.mem.heapEnd;
  const BitReader &input = *m.reader;
  State::Coder rc{m.low, m.code, m.range};
  uint32_t done = 0;
  for (;;) {
    uint32_t textPos = m.mem.textPos;
    uint32_t c = m.context;
    if (!(c > textPos && c <= heapEnd))
      break;
    uint32_t found;
    // The frequency a hit in a context with several states raised the
    // state that now leads it to (0 otherwise): above maxFreq, the context
    // is rescaled.
    uint32_t raised = 0;
    uint32_t n = load16(base + c);
    if (n == 1) {
      // Binary context: a 14-bit probability that its one state follows.
      uint32_t suffix = load32(base + c + 8);
      if (!(suffix > textPos && suffix <= heapEnd))
        goto finish;
      uint8_t *s = base + c + 2;
      uint32_t highBits = m.highBitFlag[base[m.found]];
      m.highBitsFlag = uint8_t(highBits);
      uint32_t f = s[1];
      f = f == 0 ? 1 : (f > 128 ? 128 : f);
      uint16_t &counter = m.binaryFreqs[f - 1][m.prevSuccess + m.statsToBinIndex[(load16(base + suffix) - 1) & 0xFF] +
                                               highBits + 2 * m.highBitFlag[s[0]] + ((m.runLength >> 26) & 0x20)];
      // count < p without the division: range < 2^18 here and p < 2^14.
      rc.range >>= PpmModel::totBits;
      uint32_t p = counter;
      if (rc.code - rc.low < p * rc.range) {
        rc.consume(0, p);
        found = c + 2;
        if (s[1] < 128)
          s[1]++;
        counter = uint16_t(p + PpmModel::interval - ((p + 32) >> 7));
        m.prevSuccess = 1;
        m.runLength++;
      } else {
        rc.consume(p, PpmModel::binScale);
        p -= (p + 32) >> 7;
        counter = uint16_t(p);
        m.initEscape = PpmModel::escapeExponent[p >> 10];
        m.maskedCount = 1;
        m.charMask[s[0]] = m.escapeStamp;
        m.prevSuccess = 0;
        found = 0;
      }
    } else {
      // Several states, nothing masked: a state or the escape.
      uint32_t statesRef = load32(base + c + 4);
      if (!(statesRef > textPos && statesRef <= heapEnd) || n > 256 || n == 0)
        goto finish;
      uint32_t scale = load16(base + c + 2);
      if (scale == 0 || (rc.range /= scale) == 0)
        goto finish;
      // The first state, the likeliest, is tested without the second
      // division: count < hi <= scale, and hi * range <= scale * range < 2^32.
      uint8_t *s = base + statesRef;
      uint32_t hi = s[1];
      uint32_t offset = rc.code - rc.low;
      if (hi <= scale && offset < hi * rc.range) {
        rc.consume(0, hi);
        uint32_t success = 2 * hi > scale;
        m.prevSuccess = uint8_t(success);
        m.runLength += int(success);
        s[1] = uint8_t(hi + 4);
        store16(base + c + 2, scale + 4);
        found = statesRef;
        raised = hi + 4;
      } else {
        uint32_t count = offset / rc.range;
        if (count >= scale || count < hi)
          goto finish;
        uint8_t *const end = s + 6 * n;
        for (;;) {
          s += 6;
          if (s == end)
            break;
          hi += s[1];
          if (hi > count)
            break;
        }
        if (s != end) {
          uint32_t f = s[1];
          if (hi > scale)
            goto finish;
          rc.consume(hi - f, hi);
          m.prevSuccess = 0;
          s[1] = uint8_t(f + 4);
          store16(base + c + 2, scale + 4);
          found = uint32_t(s - base);
          if (f + 4 > s[-5]) {
            // Keep the states sorted: the state moves one place forward.
            uint8_t t[6];
            memcpy(t, s, 6);
            memcpy(s, s - 6, 6);
            memcpy(s - 6, t, 6);
            found -= 6;
            raised = f + 4;
          }
        } else {
          rc.consume(hi, scale);
          m.highBitsFlag = m.highBitFlag[base[m.found]];
          m.maskedCount = n;
          m.prevSuccess = 0;
          found = 0;
          const uint8_t stamp = m.escapeStamp;
          for (s = base + statesRef; s != end; s += 6)
            m.charMask[s[0]] = stamp;
        }
      }
    }
    if (raised > uint32_t(PpmModel::maxFreq)) {
      m.found = found;
      m.rescale(c);
      found = m.found;
    }
    while (!found) {
      // Escape: on to the next shorter context with untried symbols.
      rc.normalize(m);
      uint32_t masked = m.maskedCount;
      do {
        m.orderFall++;
        c = load32(base + c + 8);
        if (!(c > textPos && c <= heapEnd))
          goto escapeCorrupt;
      } while (load16(base + c) == masked);
      m.context = c;
      n = load16(base + c);
      uint32_t statesRef = load32(base + c + 4);
      if (!(statesRef > textPos && statesRef <= heapEnd) || n > 256 || n <= masked)
        goto escapeCorrupt;
      uint32_t diff = n - masked;
      if (n != 256) {
        uint32_t suffix = load32(base + c + 8);
        if (!(suffix > textPos && suffix <= heapEnd))
          goto escapeCorrupt;
      }
      uint32_t escFreq;
      PpmModel::EscapeEstimator *e = m.estimatorFor(c, diff, escFreq);
      // The states not yet tried are counted and summed without a branch on
      // the mask: in a sound model exactly `diff` of them.
      uint32_t k = 0, hi = 0;
      const uint8_t stamp = m.escapeStamp;
      uint8_t *const charMask = m.charMask;
      uint8_t *const first = base + statesRef, *const end = first + 6 * n;
      uint8_t *s = first;
      if (n & 1) {
        uint32_t untried = charMask[s[0]] != stamp;
        hi = s[1] & (0u - untried);
        k = untried;
        s += 6;
      }
      for (; s != end; s += 12) {
        uint32_t untried0 = charMask[s[0]] != stamp, untried1 = charMask[s[6]] != stamp;
        k += untried0 + untried1;
        hi += (s[1] & (0u - untried0)) + (s[7] & (0u - untried1));
      }
      if (k != diff)
        goto escapeCorrupt;
      uint32_t scale = escFreq + hi;
      if ((rc.range /= scale) == 0)
        goto escapeCorrupt;
      uint32_t count = (rc.code - rc.low) / rc.range;
      if (count >= scale)
        goto escapeCorrupt;
      if (count < hi) {
        // The untried frequencies add up to hi > count, so the walk ends
        // at an untried state before `end`.
        uint32_t sum = 0;
        for (s = first;; s += 6)
          if (charMask[s[0]] != stamp && (sum += s[1]) > count)
            break;
        rc.consume(sum - s[1], sum);
        m.found = uint32_t(s - base);
        m.maskedHit(c, m.found, e);
        found = m.found;
      } else {
        rc.consume(hi, scale);
        // Masking the masked states again changes nothing.
        for (s = first; s != end; s += 6)
          charMask[s[0]] = stamp;
        e->sum = uint16_t(e->sum + scale);
        m.maskedCount = n;
      }
    }
    m.found = found;
    int b = base[found];
    uint32_t next = load32(base + found + 2);
    if (m.orderFall == 0 && next > textPos) {
      m.context = m.topContext = next;
    } else {
      m.updateModel();
      if (m.escapeStamp == 0) {
        m.escapeStamp = 1;
        memset(m.charMask, 0, sizeof(m.charMask));
      }
    }
    rc.normalize(m);
    if (b == stop) {
      ended = stop;
      break;
    }
    out[done++] = uint8_t(b);
    if (done == max || input.bytePos > input.refillMark) {
      ended = 256;
      break;
    }
  }
  goto finish;
escapeCorrupt:
  // A fault after an escape leaves no symbol to update from: no context
  // either, so the model stays stopped until a header restarts it.
  m.context = m.topContext = 0;
finish:
  m.low = rc.low;
  m.code = rc.code;
  m.range = rc.range;
  return done;
}

int PpmDecoder::decodeChar() {
  uint8_t b;
  int ended;
  return decodeRun(&b, 1, -1, ended) ? b : -1;
}
