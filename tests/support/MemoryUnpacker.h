#pragma once
// An Unpacker with its own window that reads packed bytes from memory and
// writes into a caller's buffer. Window and decoder state live from one call
// to the next, as in one extraction run with solid entries.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "unpack/UnpackIO.h"
#include "unpack/Unpacker.h"

struct MemoryUnpacker {
  UnpackIO io;
  std::unique_ptr<Unpacker> unpacker;

  MemoryUnpacker() : unpacker(std::make_unique<Unpacker>(io)) { unpacker->init(nullptr); }

  // Decodes one entry of `destSize` bytes from `packed` into `out` (room for
  // `outSize` bytes); returns the bytes written.
  uint64_t run(const uint8_t *packed, size_t packedSize, uint8_t *out, uint32_t outSize, int64_t destSize,
               bool solid, int version = 29) {
    io.init();
    io.setSourceMemory(packed, packedSize);
    io.setToMemory(out, outSize);
    unpacker->destSize = destSize;
    unpacker->unpack(version, solid);
    return io.unpackedWritten;
  }
};
