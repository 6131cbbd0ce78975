#pragma once
#include <cstdint>

class UnpackIO;

// Most-significant-bit-first reader over a 32 KiB input buffer. The buffer
// carries a tail of padding, zero after the valid data, so that peeks a
// little past it stay inside the allocation and read zeros; the decoders'
// checkpoints refill in time and stop once the position has passed the
// valid data.
//
// Once the stream has answered a read with nothing, the reader is
// `exhausted`: it asks no more (each read reaches the archive's source and
// the UI's turn), and `refillMark` moves to `inputEnd`, so that the
// checkpoints call refill only to learn that the position has passed the
// end. Until then `refillMark` is `inputEnd` - 30, where a refill is due.
class BitReader {
public:
  static constexpr int32_t bufferSize = 0x8000;
  static constexpr int32_t padding = 64;

  BitReader();
  ~BitReader();
  BitReader(const BitReader &) = delete;
  BitReader &operator=(const BitReader &) = delete;

  // Resets position and fill state (the buffer's bytes stay).
  void reset() {
    bytePos = 0;
    bitPos = 0;
    inputEnd = 0;
    refillMark = 0;
    exhausted = false;
  }

  // The 16 bits at the current position, not consumed.
  uint32_t peek16() const {
    uint32_t v = (uint32_t(buffer[bytePos]) << 16) | (uint32_t(buffer[bytePos + 1]) << 8) | buffer[bytePos + 2];
    return (v >> (8 - bitPos)) & 0xFFFF;
  }
  void skip(uint32_t n) {
    bitPos += n;
    bytePos += int32_t(bitPos >> 3);
    bitPos &= 7;
  }
  // Reads 1..16 bits as an unsigned number.
  uint32_t getBits(uint32_t n) {
    uint32_t v = peek16() >> (16 - n);
    skip(n);
    return v;
  }
  // The variable-length number of filter headers and programs.
  uint32_t readNumber();
  // Refills from the stream unless it is exhausted; false once the position
  // has passed the valid data or the stream failed. Keeps `bytePos` within
  // the buffer.
  bool refill();
  // Points the reader at a copy of `size` bytes (filter records, programs);
  // at most bufferSize bytes are taken.
  void setData(const uint8_t *data, uint32_t size);

  uint8_t *buffer;
  int32_t bytePos = 0;
  uint32_t bitPos = 0;
  int32_t inputEnd = 0;
  int32_t refillMark = 0;
  bool exhausted = false;
  UnpackIO *stream = nullptr;
};
