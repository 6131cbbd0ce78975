#pragma once
#include <cstddef>
#include <cstdint>

// Where an encoder hands its packed bytes. put() returns false when the
// bytes could not be stored; the encoder then stops producing.
class PackSink {
public:
  virtual bool put(const uint8_t *data, size_t size) = 0;

protected:
  ~PackSink() = default;
};
