#pragma once
#include <cstdint>

#include "platform/Memory.h"
#include "platform/Text.h"

// Append-only list of narrow strings, each with an optional wide twin, read
// back in order.
class StringList {
public:
  uint32_t add(const char *text, const wchar16 *wide = nullptr);
  // Copies the next string (cut at 1024 characters) and its twin (or an
  // empty wide string, cut at 1024 units); false at the end.
  bool next(char *text, size_t textSize, wchar16 *wide = nullptr, size_t wideUnits = 0);
  void rewind() { readPos_ = readPosW_ = readTwin_ = 0; }
  uint32_t count() const { return count_; }

private:
  ByteArray text_;
  WideArray textW_;
  GrowArray<uint8_t> twinOffsets_; // 4 bytes per offset, little-endian
  uint32_t readPos_ = 0, readPosW_ = 0, readTwin_ = 0, count_ = 0;
};
