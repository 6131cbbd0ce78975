#pragma once
#include <cstddef>
#include <cstdint>

// Reflected CRC-32, polynomial 0xEDB88320. The update works on a running
// value and neither inverts it on entry nor on exit: callers start from
// 0xFFFFFFFF and complement the final value themselves.
void crc32BuildTable();
uint32_t crc32Update(uint32_t running, const void *data, size_t length);

// The widest carry-less multiplication path crc32Update may take, where the
// processor has it (tests compare them all with the tables).
enum class CrcAcceleration { None, Clmul128, Widest };
void crc32SetAcceleration(CrcAcceleration widest);

// Convenience: the finished (complemented) CRC-32 of one buffer.
inline uint32_t crc32Of(const void *data, size_t length) {
  return ~crc32Update(0xFFFFFFFFu, data, length);
}
