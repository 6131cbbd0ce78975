#include "platform/Crc32.h"

#include <cstring>

// Eight tables for the slice-by-8 update; table 0 is the classic one.
static uint32_t crcTable[8][256];

void crc32BuildTable() {
  if (crcTable[0][1] != 0)
    return;
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++)
      c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
    crcTable[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; i++)
    for (int t = 1; t < 8; t++)
      crcTable[t][i] = (crcTable[t - 1][i] >> 8) ^ crcTable[0][crcTable[t - 1][i] & 0xFF];
}

// Byte-wise until the pointer is 8-byte aligned, then eight bytes per step;
// the result equals the byte-wise definition.
uint32_t crc32Update(uint32_t crc, const void *data, size_t length) {
  if (crcTable[0][1] == 0)
    crc32BuildTable();
  const uint8_t *p = static_cast<const uint8_t *>(data);
  for (; length > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0; length--, p++)
    crc = crcTable[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  for (; length >= 8; length -= 8, p += 8) {
    uint32_t lo = crc ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    uint32_t hi = uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
    crc = crcTable[7][lo & 0xFF] ^ crcTable[6][(lo >> 8) & 0xFF] ^ crcTable[5][(lo >> 16) & 0xFF] ^
          crcTable[4][lo >> 24] ^ crcTable[3][hi & 0xFF] ^ crcTable[2][(hi >> 8) & 0xFF] ^
          crcTable[1][(hi >> 16) & 0xFF] ^ crcTable[0][hi >> 24];
  }
  for (; length > 0; length--, p++)
    crc = crcTable[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return crc;
}
