#pragma once
#include <cstdint>

class BitReader;

// Context-model decoder for the PPM blocks of method 29. Reads whole bytes
// from the LZ decoder's reader (refilling it as it goes) and yields one
// decoded byte per decodeChar().
//
// Interface contract with the LZ decoder:
//   decodeInit(reader, ppmEscape) reads a PPM block header at the reader's
//   current byte position (the reader is byte-aligned after the header's
//   first bits as the header format says), sets up or keeps the model and
//   the range decoder, and sets `ppmEscape` when the header carries one.
//   Returns false on a bad header.
//   decodeChar() returns the next byte 0..255, or -1 on corrupt data.
class PpmDecoder {
public:
  PpmDecoder();
  ~PpmDecoder();
  PpmDecoder(const PpmDecoder &) = delete;
  PpmDecoder &operator=(const PpmDecoder &) = delete;

  bool decodeInit(BitReader &reader, int &ppmEscape);
  int decodeChar();

private:
  struct State;
  State *state_ = nullptr;
};
