// Feeds arbitrary bytes to the method-29 decoder as packed data (Huffman
// tables, LZ symbols, filter records), as one entry or as two solid entries
// split at a position taken from the input. Nothing may be read or written
// outside the decoder's buffers, whatever the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/MemoryUnpacker.h"

namespace {

struct Run : MemoryUnpacker {
  std::vector<uint8_t> output = std::vector<uint8_t>(1u << 20);
  void entry(const uint8_t *data, size_t size, uint32_t destSize, bool solid) {
    run(data, size, output.data(), uint32_t(output.size()), destSize, solid);
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Run *run = new Run; // one window for the whole session
  if (size < 3)
    return 0;
  // Byte 0: mode, byte 1..2: output size (KiB granules) or split point.
  uint32_t mode = data[0];
  uint32_t destSize = (uint32_t(data[1]) << 8 | data[2]) * 16 + 1;
  data += 3;
  size -= 3;
  if (mode & 1) {
    size_t split = size ? (size_t(mode >> 1) * size) / 128 : 0;
    run->entry(data, split, destSize, false);
    run->entry(data + split, size - split, destSize, true);
  } else {
    run->entry(data, size, destSize, false);
  }
  return 0;
}
