// POSIX backend of the text helpers: the "ANSI" code page is UTF-8 and the
// OEM code page of archived names is CP437.
#include <cctype>
#include <cstring>
#include <ctime>

#include "platform/Text.h"

void setLeadByteTable(const bool *table, bool isMultiByte);

static const uint16_t cp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// An all-false table: no byte is treated as the lead of a multi-byte character.
void buildLeadByteTable() {
  static const bool none[256] = {};
  setLeadByteTable(none, false);
}

int ntFamily() { return 5; }

uint32_t tickCount() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Milliseconds from the monotonic clock, cut to 32 bits, so it wraps about every 49.7 days.
  return uint32_t(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
}

// Appends code point `cp` as UTF-8; false when it does not fit.
static bool putUtf8(char *target, size_t size, size_t &out, uint32_t cp) {
  char tmp[4];
  size_t n;
  // Encodes by range in 1 to 4 bytes; U+00E9 is below 0x800 and gives 0xC3 0xA9.
  if (cp < 0x80) {
    tmp[0] = char(cp);
    n = 1;
  } else if (cp < 0x800) {
    tmp[0] = char(0xC0 | (cp >> 6));
    tmp[1] = char(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    tmp[0] = char(0xE0 | (cp >> 12));
    tmp[1] = char(0x80 | ((cp >> 6) & 0x3F));
    tmp[2] = char(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    tmp[0] = char(0xF0 | (cp >> 18));
    tmp[1] = char(0x80 | ((cp >> 12) & 0x3F));
    tmp[2] = char(0x80 | ((cp >> 6) & 0x3F));
    tmp[3] = char(0x80 | (cp & 0x3F));
    n = 4;
  }
  // ">=" keeps one byte free for the terminator the callers write at target[out].
  if (out + n >= size)
    return false;
  memcpy(target + out, tmp, n);
  out += n;
  return true;
}

bool wideToNarrow(const wchar16 *wide, char *target, size_t targetBytes) {
  if (targetBytes == 0)
    return false;
  size_t out = 0;
  for (size_t i = 0; wide[i] != 0; i++) {
    uint32_t cp = wide[i];
    // A high surrogate followed by a low one forms one code point: 0xD83D 0xDE00 gives 0x10000 +
    // 0xF400 + 0x200 = 0x1F600.
    if (cp >= 0xD800 && cp < 0xDC00 && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      i++;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      // On failure the target still ends terminated, holding what was converted so far.
      target[out] = 0;
      return false; // lone surrogate: no UTF-8 form
    }
    if (!putUtf8(target, targetBytes, out, cp)) {
      target[out] = 0;
      return false;
    }
  }
  target[out] = 0;
  return true;
}

bool narrowToWide(const char *narrow, wchar16 *target, size_t targetUnits) {
  if (targetUnits == 0)
    return false;
  const uint8_t *p = reinterpret_cast<const uint8_t *>(narrow);
  size_t out = 0;
  bool ok = true;
  while (*p != 0) {
    uint32_t cp;
    int extra;
    if (*p < 0x80) {
      cp = *p;
      extra = 0;
    } else if ((*p & 0xE0) == 0xC0) {
      cp = *p & 0x1F;
      extra = 1;
    } else if ((*p & 0xF0) == 0xE0) {
      cp = *p & 0x0F;
      extra = 2;
    } else if ((*p & 0xF8) == 0xF0) {
      cp = *p & 0x07;
      extra = 3;
    } else {
      // An invalid lead byte becomes U+FFFD and the result false, but conversion goes on.
      cp = 0xFFFD;
      extra = 0;
      ok = false;
    }
    p++;
    for (int k = 0; k < extra; k++) {
      // A cut-short sequence becomes U+FFFD; the offending byte is not consumed and is read again
      // as the next lead, or ends the loop if it is the terminator.
      if ((*p & 0xC0) != 0x80) {
        cp = 0xFFFD;
        ok = false;
        break;
      }
      cp = (cp << 6) | (*p & 0x3F);
      p++;
    }
    // A code point beyond 0xFFFF takes two units; either branch keeps one unit for the terminator
    // and stops with false when out of room.
    if (cp >= 0x10000) {
      if (out + 2 >= targetUnits) {
        ok = false;
        break;
      }
      cp -= 0x10000;
      target[out++] = wchar16(0xD800 + (cp >> 10));
      target[out++] = wchar16(0xDC00 + (cp & 0x3FF));
    } else {
      if (out + 1 >= targetUnits) {
        ok = false;
        break;
      }
      target[out++] = wchar16(cp);
    }
  }
  target[out] = 0;
  return ok;
}

void oemToAnsi(const char *source, char *target, size_t targetBytes) {
  if (targetBytes == 0)
    return;
  // Work on a copy so that source and target may be the same buffer.
  char copy[4096];
  copyTerminated(copy, source, sizeof(copy));
  size_t out = 0;
  for (const uint8_t *p = reinterpret_cast<const uint8_t *>(copy); *p != 0; p++) {
    // Bytes below 0x80 pass unchanged; a higher byte is looked up in cp437High at its offset from
    // 0x80.
    uint32_t cp = *p < 0x80 ? *p : cp437High[*p - 0x80];
    // A character that no longer fits ends the text there.
    if (!putUtf8(target, targetBytes, out, cp))
      break;
  }
  target[out] = 0;
}

void ansiToOem(const char *source, char *target, size_t targetBytes) {
  if (targetBytes == 0)
    return;
  wchar16 wide[4096];
  narrowToWide(source, wide, 4096);
  size_t out = 0;
  // Output stops with one byte left for the terminator; each unit is mapped back by a linear
  // search of the table, and anything absent, surrogates included, becomes '?'.
  for (size_t i = 0; wide[i] != 0 && out + 1 < targetBytes; i++) {
    uint8_t b = '?';
    if (wide[i] < 0x80) {
      b = uint8_t(wide[i]);
    } else {
      for (int k = 0; k < 128; k++)
        if (cp437High[k] == wide[i]) {
          b = uint8_t(0x80 + k);
          break;
        }
    }
    target[out++] = char(b);
  }
  target[out] = 0;
}

// True when the text converts fully into 4096 bytes of UTF-8: no lone surrogate and not too long.
bool wideFitsNarrow(const wchar16 *wide) {
  char tmp[4096];
  return wideToNarrow(wide, tmp, sizeof(tmp));
}

bool equalIgnoreCase(const char *a, const char *b) {
  for (;; a++, b++) {
    // Bytes are folded one at a time, so each byte of a multi-byte UTF-8 letter is compared on its
    // own.
    int ca = tolower(uint8_t(*a)), cb = tolower(uint8_t(*b));
    if (ca != cb)
      return false;
    if (ca == 0)
      return true;
  }
}

// At most n bytes are compared; strings that end together before n are equal too.
bool equalIgnoreCaseN(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; i++) {
    int ca = tolower(uint8_t(a[i])), cb = tolower(uint8_t(b[i]));
    if (ca != cb)
      return false;
    if (ca == 0)
      return true;
  }
  return true;
}
