#pragma once
#include <cstdint>

class BitReader;

// Context-model decoder for the PPM blocks of method 29. Reads whole bytes
// from the LZ decoder's reader (refilling it as it goes) and yields one
// decoded byte per decodeChar().
//
// Interface contract with the LZ decoder:
//   decodeInit(reader, ppmEscape) is called once the LZ decoder has moved to
//   the byte boundary and peeked (not consumed) the header's first bit as 1.
//   It reads the whole header itself, starting with the flags byte at
//   `reader.bytePos` (it ignores `bitPos` and leaves it 0): flags, the
//   memory byte when flags & 0x20, the escape byte when flags & 0x40 (stored
//   into `ppmEscape`), then the range decoder's four start bytes. With
//   flags & 0x20 the model is (re)started with the order and memory size of
//   the header; without it the existing model continues and only the range
//   decoder restarts. Returns false on a bad header: no model without 0x20
//   (none yet, or one stopped by a fault after an escape), or order 1 (which
//   also frees the model memory).
//   The reader is kept; decodeChar() reads from it until the next
//   decodeInit(). Bytes are taken at `bytePos` and `refill()` is called
//   whenever `bytePos` passes 0x7FE2. Past `inputEnd` zeros are read and
//   `bytePos` stops at inputEnd + 1, so the LZ decoder's next refill check
//   sees the overrun and the buffer is never read out of bounds.
//   decodeRun(out, max, stop, ended) decodes bytes into out[0..max) until
//   `max` are stored, the byte `stop` (-1: none) is decoded, or the reader's
//   `bytePos` passes its `refillMark`; returns the count stored and sets
//   `ended` to 256, to `stop` (not stored) or to -1 on corrupt data (or when
//   no model exists). Between two bytes it makes the same refill check the
//   LZ decoder's loop makes between two steps, so it stops where that loop
//   would refill. decodeChar() is one byte of it: 0..255, or -1. After -1
//   the decoder may be re-initialised with a new header; decoding on
//   without one keeps returning -1 or garbage, never touching memory
//   outside its own buffers.
class PpmDecoder {
public:
  PpmDecoder();
  ~PpmDecoder();
  PpmDecoder(const PpmDecoder &) = delete;
  PpmDecoder &operator=(const PpmDecoder &) = delete;

  bool decodeInit(BitReader &reader, int &ppmEscape);
  uint32_t decodeRun(uint8_t *out, uint32_t max, int stop, int &ended);
  int decodeChar();

private:
  struct State;
  State *state_ = nullptr;
};
