#pragma once
#include <cstdint>

class UnpackIO;

// Placeholder decoder: the real method-29 decoder replaces this file.
class Unpacker {
public:
  explicit Unpacker(UnpackIO &stream) : stream_(stream) {}
  void init(uint8_t *window) { (void)window; }
  void unpack(int version, bool solid) { (void)version; (void)solid; }
  int64_t destSize = 0;

private:
  UnpackIO &stream_;
};
