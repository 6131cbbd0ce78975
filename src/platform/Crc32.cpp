#include "platform/Crc32.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define CRC_HAVE_CLMUL 1
#if defined(__i386__)
// 32-bit Windows may call in with a stack aligned to 4 bytes only.
#define CLMUL_TARGET __attribute__((target("pclmul,sse4.1"), force_align_arg_pointer))
#else
#define CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))
#endif
// The 256-bit path is left out of 32-bit builds (the Windows stub stays as
// it is) and of Windows builds, whose 16-byte stack alignment does not
// hold the 32-byte spills the compiler may emit for it.
#if defined(__x86_64__) && !defined(_WIN32)
#define CRC_HAVE_WIDE_CLMUL 1
#define WIDE_CLMUL_TARGET __attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1")))
#endif
#endif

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

#ifdef CRC_HAVE_CLMUL
// Folding constants: the bit-reflected remainders of x^(d+32) and x^(d-32)
// modulo the polynomial, shifted left by one, for a fold over d bits.
alignas(16) static const uint64_t fold512[2] = {0x0154442bd4ull, 0x01c6e41596ull};
alignas(16) static const uint64_t fold128[2] = {0x01751997d0ull, 0x00ccaa009eull};
alignas(16) static const uint64_t k5k0[2] = {0x0163cd6124ull, 0x0000000000ull};
alignas(16) static const uint64_t poly[2] = {0x01db710641ull, 0x01f7011641ull};

// Carry-less multiplication folding, from four 128-bit lanes x1..x4 that
// hold the folded state of the 64 bytes before `buf`: the lanes are folded
// 64 bytes at a time, then into one lane, then reduced to 32 bits
// (Barrett). Returns the running value like the table code. `length` is a
// multiple of 16.
CLMUL_TARGET static uint32_t crc32ClmulFrom(__m128i x1, __m128i x2, __m128i x3, __m128i x4, const uint8_t *buf,
                                            size_t length) {
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i *>(fold512));
  while (length >= 64) {
    __m128i x5 = _mm_clmulepi64_si128(x1, k, 0x00);
    __m128i x6 = _mm_clmulepi64_si128(x2, k, 0x00);
    __m128i x7 = _mm_clmulepi64_si128(x3, k, 0x00);
    __m128i x8 = _mm_clmulepi64_si128(x4, k, 0x00);
    x1 = _mm_clmulepi64_si128(x1, k, 0x11);
    x2 = _mm_clmulepi64_si128(x2, k, 0x11);
    x3 = _mm_clmulepi64_si128(x3, k, 0x11);
    x4 = _mm_clmulepi64_si128(x4, k, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + 0x00)));
    x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + 0x10)));
    x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + 0x20)));
    x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + 0x30)));
    buf += 64;
    length -= 64;
  }
  // Four lanes into one.
  k = _mm_load_si128(reinterpret_cast<const __m128i *>(fold128));
  __m128i x5 = _mm_clmulepi64_si128(x1, k, 0x00);
  x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k, 0x11), x2), x5);
  x5 = _mm_clmulepi64_si128(x1, k, 0x00);
  x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k, 0x11), x3), x5);
  x5 = _mm_clmulepi64_si128(x1, k, 0x00);
  x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k, 0x11), x4), x5);
  while (length >= 16) {
    x2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf));
    x5 = _mm_clmulepi64_si128(x1, k, 0x00);
    x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k, 0x11), x2), x5);
    buf += 16;
    length -= 16;
  }
  // 128 bits to 64.
  x2 = _mm_clmulepi64_si128(x1, k, 0x10);
  __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(k5k0));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), x2);
  // Barrett reduction to 32 bits.
  k = _mm_load_si128(reinterpret_cast<const __m128i *>(poly));
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, low32), k, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return uint32_t(_mm_extract_epi32(x1, 1));
}

// The 128-bit path: takes and returns the running value like the table
// code. `length` is a multiple of 16 and at least 64.
CLMUL_TARGET static uint32_t crc32Clmul(const uint8_t *buf, size_t length, uint32_t crc) {
  __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + 0x00));
  __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + 0x10));
  __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + 0x20));
  __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + 0x30));
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(int(crc)));
  return crc32ClmulFrom(x1, x2, x3, x4, buf + 64, length - 64);
}

#ifdef CRC_HAVE_WIDE_CLMUL
WIDE_CLMUL_TARGET static inline __m256i load256(const uint8_t *p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
WIDE_CLMUL_TARGET static inline __m256i foldInto(__m256i lanes, __m256i k, __m256i next) {
  return _mm256_xor_si256(
      _mm256_xor_si256(_mm256_clmulepi64_epi128(lanes, k, 0x00), _mm256_clmulepi64_epi128(lanes, k, 0x11)), next);
}

// The 256-bit path: the processor's multiplier takes two lanes per
// instruction, so four 256-bit registers fold 128 bytes at a time at twice
// the 128-bit path's rate; they are then folded into the four 128-bit
// lanes of the last 64 bytes, and the 128-bit path finishes. `length` is a
// multiple of 16 and at least 128.
WIDE_CLMUL_TARGET static uint32_t crc32WideClmul(const uint8_t *buf, size_t length, uint32_t crc) {
  alignas(16) static const uint64_t fold1024[2] = {0x01e88ef372ull, 0x014a7fe880ull};
  __m256i y0 = _mm256_xor_si256(load256(buf), _mm256_zextsi128_si256(_mm_cvtsi32_si128(int(crc))));
  __m256i y1 = load256(buf + 32), y2 = load256(buf + 64), y3 = load256(buf + 96);
  buf += 128;
  length -= 128;
  __m256i k = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(fold1024)));
  while (length >= 128) {
    y0 = foldInto(y0, k, load256(buf));
    y1 = foldInto(y1, k, load256(buf + 32));
    y2 = foldInto(y2, k, load256(buf + 64));
    y3 = foldInto(y3, k, load256(buf + 96));
    buf += 128;
    length -= 128;
  }
  k = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(fold512)));
  y2 = foldInto(y0, k, y2);
  y3 = foldInto(y1, k, y3);
  __m128i x1 = _mm256_castsi256_si128(y2), x2 = _mm256_extracti128_si256(y2, 1);
  __m128i x3 = _mm256_castsi256_si128(y3), x4 = _mm256_extracti128_si256(y3, 1);
  // The 128-bit path is coded without the VEX prefix; running it with the
  // upper halves of the registers in use costs some processors a penalty
  // on every such instruction, there and in all code after it.
  _mm256_zeroupper();
  return crc32ClmulFrom(x1, x2, x3, x4, buf, length);
}
#endif

// The widest path this processor and system run: 0 none, 1 the 128-bit
// multiplication (with SSE4.1), 2 also the 256-bit one (AVX2 registers,
// whose state the system must save: XGETBV shows it does).
static int clmulSupport() {
  static int asked = 0; // the answer plus one once asked (no initialised data)
  if (asked == 0) {
    int support;
    unsigned a = 0, b = 0, c = 0, d = 0;
    support = __get_cpuid(1, &a, &b, &c, &d) && ((c >> 1) & 1) && ((c >> 19) & 1) ? 1 : 0;
#ifdef CRC_HAVE_WIDE_CLMUL
    bool osSavesYmm = false;
    if (support == 1 && ((c >> 27) & 1)) {
      unsigned lo, hi;
      __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
      osSavesYmm = (lo & 6) == 6;
    }
    if (osSavesYmm && __get_cpuid_count(7, 0, &a, &b, &c, &d) && ((b >> 5) & 1) && ((c >> 10) & 1))
      support = 2;
#endif
    asked = support + 1;
  }
  return asked - 1;
}

// How many steps below the widest path the caller allows (0: all of them);
// zero at start, so the variable needs no initialised data.
static int stepsWithheld = 0;
#endif

void crc32SetAcceleration(CrcAcceleration widest) {
#ifdef CRC_HAVE_CLMUL
  stepsWithheld = int(CrcAcceleration::Widest) - int(widest);
#else
  (void)widest;
#endif
}

// For long runs, on processors that have it, carry-less multiplication
// (256 bits at a time from 256 bytes on where the processor has the wide
// form); then byte-wise until the pointer is 8-byte aligned, then eight
// bytes per table step. The result always equals the byte-wise definition.
uint32_t crc32Update(uint32_t crc, const void *data, size_t length) {
  if (crcTable[0][1] == 0)
    crc32BuildTable();
  const uint8_t *p = static_cast<const uint8_t *>(data);
#ifdef CRC_HAVE_CLMUL
  int support = length >= 128 && stepsWithheld < int(CrcAcceleration::Widest) ? clmulSupport() : 0;
  if (support > 0) {
    size_t chunk = length & ~size_t(15);
#ifdef CRC_HAVE_WIDE_CLMUL
    if (length >= 256 && stepsWithheld == 0 && support > 1)
      crc = crc32WideClmul(p, chunk, crc);
    else
#endif
      crc = crc32Clmul(p, chunk, crc);
    p += chunk;
    length -= chunk;
  }
#endif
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
