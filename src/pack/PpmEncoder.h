#pragma once
// PPM blocks for method 29: the decoder's own context model driven by the
// bytes to code, with the encoding side of its carry-less range coder. An
// entry coded this way is one block with a model reset; the escape byte 2
// is sent as the pair (2, 1) and the entry ends with (2, 2).
#include <cstddef>
#include <cstdint>

#include "pack/PackSink.h"
#include "unpack/PpmModel.h"

// Whether data looks like text, for which the highest level codes PPM
// blocks: nearly all bytes printable or line ends (UTF-8 counts as text),
// no zero bytes.
bool looksLikeText(const uint8_t *data, size_t size);

class PpmEncoder {
public:
  // Model order and memory (in MiB, the header stores one less). Orders
  // above 8 pay on source code and on the structured sections of programs
  // (up to 14 % on C++ headers). Each order more costs decoding time for
  // less and less: on 4 MB of licences and C++ headers order 16 is 2-4 %
  // smaller than order 12 but decodes 15-25 % slower (order 10: 7-9 %
  // larger than 16, still below xz -9). Below 12 the gain is small for its
  // cost on that text: order 10 is 4.9 % larger for 9 % fewer instructions
  // to decode, order 9 (the lowest that stays below xz -9 there, by 1.8 %)
  // 8.7 % larger for 14 % fewer, order 8 is above xz -9. Less memory only
  // costs size (16 MiB: +3.7 % at order 12).
  static constexpr int order = 12;
  static constexpr int memoryMB = 64;

  PpmEncoder() = default;
  ~PpmEncoder();
  PpmEncoder(const PpmEncoder &) = delete;
  PpmEncoder &operator=(const PpmEncoder &) = delete;

  // Writes the block header and starts the coder. With `continueModel`
  // (a solid entry after one this model coded) the model goes on with what
  // it has learned, as the decoder's does; otherwise it starts afresh.
  void beginEntry(PackSink &sink, bool continueModel = false);
  bool feed(const uint8_t *data, size_t size, PackSink &sink);
  // Codes the end of the entry's data and the coder's final bytes.
  bool endEntry(PackSink &sink);
  // Codes the switch to an LZ block inside the entry and the coder's final
  // bytes; beginEntry(sink, true) takes the model up again later.
  bool endRun(PackSink &sink);
  // Codes one block of x86 code the way LZ would: `block` (the caller's
  // copy) is turned around in place for entry offset `position` (below
  // 2 GiB), as the decoder's window will hold it, and goes out after its
  // filter record (control code 3, the record's bytes read through the
  // model), which defines the program when `defineFilter`. Blocks of 4
  // bytes or less go out as they are. At most maxX86Block bytes.
  bool feedCodeBlock(uint8_t *block, uint32_t size, uint32_t position, bool defineFilter, PackSink &sink);
  // Bytes this coder has produced since it was made, give or take the four
  // the range coder still holds.
  uint64_t codedBytes() const { return drained_ + outSize_; }

private:
  void encodeChar(uint8_t b);
  void code(uint32_t lowCount, uint32_t highCount) {
    low_ += range_ * lowCount;
    range_ *= highCount - lowCount;
  }
  void normalize();
  void encodeBinary(uint32_t c, uint8_t b);
  void encodeFirst(uint32_t c, uint8_t b);
  void encodeMasked(uint32_t c, uint8_t b);
  bool finish(PackSink &sink);
  void putByte(uint8_t b) { out_[outSize_++] = b; }
  bool drain(PackSink &sink);

  static constexpr uint8_t escape = 2;
  bool modelStarted_ = false;
  PpmModel model_;
  uint32_t low_ = 0, range_ = 0;
  uint8_t out_[1u << 16];
  uint32_t outSize_ = 0;
  uint64_t drained_ = 0;
  bool failed_ = false;
};
