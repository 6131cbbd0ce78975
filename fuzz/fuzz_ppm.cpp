// Fuzz target for the PPM decoder: the input is a packed stream whose first
// byte is forced to a PPM header; decodeInit and then a bounded loop of
// decodeRun calls (runs of 1 to 4096 bytes, stopping at the escape byte)
// run over it, refilling as the LZ decoder would, with every -1 or
// refused header followed by one more header attempt on the remaining bytes
// (as a following block would be). The memory byte is clamped so that a run
// allocates at most 4 MiB of model memory.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "unpack/BitReader.h"
#include "unpack/PpmDecoder.h"
#include "unpack/UnpackIO.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > 1 << 20)
    return 0;
  std::vector<uint8_t> packed(data, data + size);
  packed[0] |= 0x80;
  if (packed[0] & 0x20)
    packed[1] &= 3;
  UnpackIO io;
  io.setSourceMemory(packed.data(), packed.size());
  BitReader reader;
  reader.stream = &io;
  reader.refill();
  PpmDecoder ppm;
  int escape = 2;
  int blocks = 0;
  size_t produced = 0;
  while (blocks < 4 && produced < 60000) {
    blocks++;
    if (!ppm.decodeInit(reader, escape) && blocks > 1)
      break;
    for (uint32_t round = 0;; round++) {
      if (reader.bytePos > reader.refillMark && !reader.refill())
        return 0;
      static const uint32_t runLengths[4] = {1, 7, 300, 4096};
      uint8_t out[4096];
      int c;
      produced += ppm.decodeRun(out, runLengths[round & 3], escape, c);
      if (c < 0 || produced >= 60000)
        break;
      if (c == escape) {
        int d = ppm.decodeChar();
        if (d == 0)
          break; // next block header
        if (d < 0 || d == 2)
          return 0;
      }
    }
    // A new header byte must carry the PPM bit for the next attempt.
    if (reader.bytePos < reader.inputEnd) {
      reader.buffer[reader.bytePos] |= 0x80;
      if ((reader.buffer[reader.bytePos] & 0x20) && reader.bytePos + 1 < reader.inputEnd)
        reader.buffer[reader.bytePos + 1] &= 3;
    }
  }
  return 0;
}
