/*
 * Rebuilds UTF-16 names from two stored forms, a compact encoding that leans on the narrow name
 * bytes and terminated UTF-8, each stopping at `limit` units and always writing a terminator.
 */
#include "archive/NameEncoding.h"

void decodeCompactName(const uint8_t *field, const uint8_t *enc, size_t encSize, size_t limit, wchar16 *out) {
  size_t encPos = 1, outPos = 0;
  // The first encoded byte is the high byte shared by modes 1 and 3, so decoding proper starts at
  // index 1.
  uint32_t high = encSize > 0 ? enc[0] : 0;
  uint32_t flagByte = 0, flagBits = 0;
  while (encPos < encSize && outPos < limit) {
    // Each flag byte drives four units, two bits apiece from the top: 0 takes one low byte, 1 adds
    // the shared high byte, 2 takes two bytes low first, 3 copies a run from the narrow name at
    // the same position.
    if (flagBits == 0) {
      flagByte = enc[encPos++];
      flagBits = 8;
    }
    switch (flagByte >> 6) {
    case 0:
      out[outPos++] = wchar16(enc[encPos++]);
      break;
    case 1:
      out[outPos++] = wchar16(enc[encPos++] + (high << 8));
      break;
    case 2:
      out[outPos++] = wchar16(enc[encPos] + (uint32_t(enc[encPos + 1]) << 8));
      encPos += 2;
      break;
    default: {
      uint32_t n = enc[encPos++];
      if (n & 0x80) {
        uint32_t correction = enc[encPos++];
        // A length byte of 0x81 gives 1 + 2 = 3 units, each the narrow byte plus the correction,
        // wrapped to 8 bits, under the shared high byte.
        for (n = (n & 0x7F) + 2; n > 0 && outPos < limit; n--, outPos++)
          out[outPos] = wchar16(((field[outPos] + correction) & 0xFF) + (high << 8));
      } else {
        for (n += 2; n > 0 && outPos < limit; n--, outPos++)
          out[outPos] = wchar16(field[outPos]);
      }
      break;
    }
    }
    flagByte = (flagByte << 2) & 0xFF;
    flagBits -= 2;
  }
  if (outPos >= limit)
    outPos = limit - 1;
  out[outPos] = 0;
}

void decodeUtf8(const uint8_t *s, wchar16 *out, size_t limit) {
  // One unit stays reserved for the terminator and a pair needs two, so U+1F600 with room for one
  // unit ends the output, while with room for two it becomes D83D DE00.
  long room = long(limit) - 1;
  size_t outPos = 0;
  while (*s != 0) {
    uint32_t c = *s++, cp;
    int extra;
    if (c < 0x80) {
      cp = c;
      extra = 0;
    } else if ((c >> 5) == 6) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c >> 4) == 14) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c >> 3) == 30) {
      cp = c & 0x07;
      extra = 3;
    } else {
      break;
    }
    bool bad = false;
    for (int k = 0; k < extra; k++) {
      if ((*s & 0xC0) != 0x80) {
        bad = true;
        break;
      }
      cp = (cp << 6) | (*s++ & 0x3F);
    }
    if (bad)
      break;
    if (--room < 0)
      break;
    if (cp > 0xFFFF) {
      if (--room < 0)
        break;
      if (cp > 0x10FFFF)
        break;
      out[outPos++] = wchar16(0xD800 + ((cp - 0x10000) >> 10));
      out[outPos++] = wchar16(0xDC00 + (cp & 0x3FF));
    } else {
      out[outPos++] = wchar16(cp);
    }
  }
  out[outPos] = 0;
}
