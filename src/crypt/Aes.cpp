/*
 * Implements AES-128 decryption: aesBuildTables derives the S-box, its inverse, the four
 * inverse-round tables and the round constants from GF(2^8) arithmetic, aesExpandDecryptKey turns
 * a 16-byte key into eleven round keys for the equivalent inverse cipher, and aesDecryptBlock and
 * the CBC routines run the rounds on little-endian columns. The tables live in one
 * zero-initialised global, so aesBuildTables must run before any key expansion or decryption.
 * aesDecryptCbc picks the AES-NI routine when the CPU reports it on x86 and the table code
 * otherwise, passing the same round keys and chain to either.
 */
#include "crypt/Aes.h"

#include <cstring>

#include "crypt/CpuFeatures.h"
#include "crypt/Sha1.h"
#include "platform/SetupCode.h"

namespace {

// A column is a 32-bit word holding rows 0..3 in bytes 0..3 (low to high).
// td0[x] is the InvMixColumns image of a column whose row 0 is
// InvSubBytes(x) and whose other rows are 0; td1..td3 are the same for rows
// 1..3 (td0 rotated by 8, 16, 24 bits).
struct CipherTables {
  uint8_t sbox[256];
  uint8_t invSbox[256];
  uint32_t td0[256], td1[256], td2[256], td3[256];
  uint8_t rcon[10];
  // Set at the end of aesBuildTables so that later calls return at once.
  bool built;
};

CipherTables cipherTables;

// Multiplies by 2 in GF(2^8) modulo the AES polynomial: 0x57 gives 0xAE, and 0x80 overflows and
// reduces to 0x1B.
inline uint8_t gfDouble(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

uint8_t gfMultiply(uint8_t a, uint8_t b) {
  // Shift and add: each set bit of b adds the matching doubling of a, so b = 0x09 yields 8a ^ a.
  uint8_t r = 0;
  while (b) {
    if (b & 1)
      r ^= a;
    a = gfDouble(a);
    b >>= 1;
  }
  return r;
}

// Called only with 8, 16 and 24 here, so neither shift reaches 32.
inline uint32_t rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Byte 0 is the low byte, so row r of a column sits in bits 8r to 8r+7.
inline uint32_t loadLe32(const uint8_t *p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void storeLe32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// InvMixColumns of one column, through td0..td3 and the S-box:
// td0[sbox[x]] is the mix image of x alone in row 0.
inline uint32_t invMixColumn(uint32_t col) {
  // td0[y] already includes InvSubBytes(y), so indexing with sbox[x] cancels it and leaves the
  // plain InvMixColumns image of x.
  return cipherTables.td0[cipherTables.sbox[col & 0xFF]] ^ cipherTables.td1[cipherTables.sbox[(col >> 8) & 0xFF]] ^
         cipherTables.td2[cipherTables.sbox[(col >> 16) & 0xFF]] ^ cipherTables.td3[cipherTables.sbox[col >> 24]];
}

} // namespace

SETUP_CODE void aesBuildTables() {
  if (cipherTables.built)
    return;
  // Multiplicative inverses by walking the powers of the generator 3:
  // power[i] = 3^i, log[power[i]] = i; inverse(x) = 3^(255 - log x).
  uint8_t power[256], log[256];
  // x ^ gfDouble(x) is 3x, so power runs 1, 3, 5, 15, ... and reaches all 255 nonzero bytes.
  uint8_t x = 1;
  for (int i = 0; i < 255; i++) {
    power[i] = x;
    log[x] = uint8_t(i);
    x = uint8_t(x ^ gfDouble(x));
  }
  power[255] = power[0];
  for (int i = 0; i < 256; i++) {
    // Zero has no inverse and stays 0, giving sbox[0] = 0x63; for i = 1 log is 0 and the modulo
    // keeps the index at 0, giving 1.
    uint8_t inv = i == 0 ? 0 : power[(255 - log[i]) % 255];
    // Affine map: b ^ rotl(b,1) ^ rotl(b,2) ^ rotl(b,3) ^ rotl(b,4) ^ 0x63.
    uint8_t s = inv;
    for (int k = 1; k <= 4; k++)
      s ^= uint8_t((inv << k) | (inv >> (8 - k)));
    s ^= 0x63;
    cipherTables.sbox[i] = s;
    // The S-box is a bijection, so every invSbox entry is written exactly once.
    cipherTables.invSbox[s] = uint8_t(i);
  }
  for (int i = 0; i < 256; i++) {
    uint8_t v = cipherTables.invSbox[i];
    // Coefficients 0E, 09, 0D, 0B in rows 0 to 3 are the first column of the InvMixColumns matrix
    // applied to InvSubBytes(i); each 8-bit rotation moves them down one row for the next table.
    uint32_t col = uint32_t(gfMultiply(v, 0x0E)) | (uint32_t(gfMultiply(v, 0x09)) << 8) |
                   (uint32_t(gfMultiply(v, 0x0D)) << 16) | (uint32_t(gfMultiply(v, 0x0B)) << 24);
    cipherTables.td0[i] = col;
    cipherTables.td1[i] = rotl32(col, 8);
    cipherTables.td2[i] = rotl32(col, 16);
    cipherTables.td3[i] = rotl32(col, 24);
  }
  uint8_t r = 1;
  // The constants double each round: 01, 02, ..., 80, then 1B and 36.
  for (int i = 0; i < 10; i++) {
    cipherTables.rcon[i] = r;
    r = gfDouble(r);
  }
  cipherTables.built = true;
}

SETUP_CODE void aesExpandDecryptKey(const uint8_t key[16], uint8_t roundKeys[11][16]) {
  uint32_t w[44];
  for (int i = 0; i < 4; i++)
    w[i] = loadLe32(key + 4 * i);
  // AES-128 schedule of 44 words: each is the word four back XORed with the previous word, which
  // is transformed first at every fourth index.
  for (int i = 4; i < 44; i++) {
    uint32_t t = w[i - 1];
    if (i % 4 == 0) {
      // RotWord then SubWord, then the round constant in row 0.
      t = rotl32(t, 24);
      t = uint32_t(cipherTables.sbox[t & 0xFF]) | (uint32_t(cipherTables.sbox[(t >> 8) & 0xFF]) << 8) |
          (uint32_t(cipherTables.sbox[(t >> 16) & 0xFF]) << 16) | (uint32_t(cipherTables.sbox[t >> 24]) << 24);
      t ^= cipherTables.rcon[i / 4 - 1];
    }
    w[i] = w[i - 4] ^ t;
  }
  // Round keys are stored in reverse: roundKeys[0] is the last encryption key w[40..43] and
  // roundKeys[10] the cipher key, while the nine middle keys get InvMixColumns so they can be
  // added after the mixed table lookups.
  for (int round = 0; round <= 10; round++) {
    const uint32_t *src = w + 4 * (10 - round);
    for (int c = 0; c < 4; c++) {
      uint32_t col = (round == 0 || round == 10) ? src[c] : invMixColumn(src[c]);
      storeLe32(roundKeys[round] + 4 * c, col);
    }
  }
  // The expanded words are key material and are wiped before returning.
  wipeMemory(w, sizeof(w));
}

// The table-driven inverse cipher on one block in registers; s0..s3 are the
// columns. Hot loop: no calls, tables only.
#define AES_DECRYPT_COLUMNS(s0, s1, s2, s3, rk)                                                                        \
  do {                                                                                                                 \
    s0 ^= loadLe32(rk[0]);                                                                                             \
    s1 ^= loadLe32(rk[0] + 4);                                                                                         \
    s2 ^= loadLe32(rk[0] + 8);                                                                                         \
    s3 ^= loadLe32(rk[0] + 12);                                                                                        \
    for (int round = 1; round < 10; round++) {                                                                         \
      const uint8_t *k = rk[round];                                                                                    \
      uint32_t t0 = td0[s0 & 0xFF] ^ td1[(s3 >> 8) & 0xFF] ^ td2[(s2 >> 16) & 0xFF] ^ td3[s1 >> 24] ^ loadLe32(k);    \
      uint32_t t1 = td0[s1 & 0xFF] ^ td1[(s0 >> 8) & 0xFF] ^ td2[(s3 >> 16) & 0xFF] ^ td3[s2 >> 24] ^                  \
                    loadLe32(k + 4);                                                                                   \
      uint32_t t2 = td0[s2 & 0xFF] ^ td1[(s1 >> 8) & 0xFF] ^ td2[(s0 >> 16) & 0xFF] ^ td3[s3 >> 24] ^                  \
                    loadLe32(k + 8);                                                                                   \
      uint32_t t3 = td0[s3 & 0xFF] ^ td1[(s2 >> 8) & 0xFF] ^ td2[(s1 >> 16) & 0xFF] ^ td3[s0 >> 24] ^                  \
                    loadLe32(k + 12);                                                                                  \
      s0 = t0;                                                                                                         \
      s1 = t1;                                                                                                         \
      s2 = t2;                                                                                                         \
      s3 = t3;                                                                                                         \
    }                                                                                                                  \
    const uint8_t *k = rk[10];                                                                                         \
    uint32_t t0 = uint32_t(inv[s0 & 0xFF]) | (uint32_t(inv[(s3 >> 8) & 0xFF]) << 8) |                                  \
                  (uint32_t(inv[(s2 >> 16) & 0xFF]) << 16) | (uint32_t(inv[s1 >> 24]) << 24);                          \
    uint32_t t1 = uint32_t(inv[s1 & 0xFF]) | (uint32_t(inv[(s0 >> 8) & 0xFF]) << 8) |                                  \
                  (uint32_t(inv[(s3 >> 16) & 0xFF]) << 16) | (uint32_t(inv[s2 >> 24]) << 24);                          \
    uint32_t t2 = uint32_t(inv[s2 & 0xFF]) | (uint32_t(inv[(s1 >> 8) & 0xFF]) << 8) |                                  \
                  (uint32_t(inv[(s0 >> 16) & 0xFF]) << 16) | (uint32_t(inv[s3 >> 24]) << 24);                          \
    uint32_t t3 = uint32_t(inv[s3 & 0xFF]) | (uint32_t(inv[(s2 >> 8) & 0xFF]) << 8) |                                  \
                  (uint32_t(inv[(s1 >> 16) & 0xFF]) << 16) | (uint32_t(inv[s0 >> 24]) << 24);                          \
    s0 = t0 ^ loadLe32(k);                                                                                             \
    s1 = t1 ^ loadLe32(k + 4);                                                                                         \
    s2 = t2 ^ loadLe32(k + 8);                                                                                         \
    s3 = t3 ^ loadLe32(k + 12);                                                                                        \
  } while (0)

// The lookups take row r of output column c from input column c - r (mod 4), which is
// InvShiftRows; the final round uses invSbox alone because it has no InvMixColumns.
void aesDecryptBlock(const uint8_t roundKeys[11][16], const uint8_t in[16], uint8_t out[16]) {
  const uint32_t *td0 = cipherTables.td0, *td1 = cipherTables.td1, *td2 = cipherTables.td2, *td3 = cipherTables.td3;
  const uint8_t *inv = cipherTables.invSbox;
  uint32_t s0 = loadLe32(in), s1 = loadLe32(in + 4), s2 = loadLe32(in + 8), s3 = loadLe32(in + 12);
  AES_DECRYPT_COLUMNS(s0, s1, s2, s3, roundKeys);
  storeLe32(out, s0);
  storeLe32(out + 4, s1);
  storeLe32(out + 8, s2);
  storeLe32(out + 12, s3);
}

// Decrypts in place: each plaintext block is the decrypted block XORed with the previous
// ciphertext, starting from `chain`.
void aesDecryptCbcPortable(const uint8_t roundKeys[11][16], uint8_t chain[16], uint8_t *data, size_t blocks) {
  const uint32_t *td0 = cipherTables.td0, *td1 = cipherTables.td1, *td2 = cipherTables.td2, *td3 = cipherTables.td3;
  const uint8_t *inv = cipherTables.invSbox;
  uint32_t c0 = loadLe32(chain), c1 = loadLe32(chain + 4), c2 = loadLe32(chain + 8), c3 = loadLe32(chain + 12);
  for (; blocks > 0; blocks--, data += 16) {
    // The ciphertext is kept in x0 to x3 because the block is overwritten before it serves as the
    // next chain value.
    uint32_t x0 = loadLe32(data), x1 = loadLe32(data + 4), x2 = loadLe32(data + 8), x3 = loadLe32(data + 12);
    uint32_t s0 = x0, s1 = x1, s2 = x2, s3 = x3;
    AES_DECRYPT_COLUMNS(s0, s1, s2, s3, roundKeys);
    storeLe32(data, s0 ^ c0);
    storeLe32(data + 4, s1 ^ c1);
    storeLe32(data + 8, s2 ^ c2);
    storeLe32(data + 12, s3 ^ c3);
    c0 = x0;
    c1 = x1;
    c2 = x2;
    c3 = x3;
  }
  // Storing the last ciphertext back into `chain` lets a following call continue the same stream;
  // with zero blocks `chain` is rewritten unchanged.
  storeLe32(chain, c0);
  storeLe32(chain + 4, c1);
  storeLe32(chain + 8, c2);
  storeLe32(chain + 12, c3);
}

#undef AES_DECRYPT_COLUMNS

void aesDecryptCbc(const uint8_t roundKeys[11][16], uint8_t chain[16], uint8_t *data, size_t blocks) {
#if defined(__i386__) || defined(__x86_64__)
  // Only x86 builds check for AES-NI; everything else takes the portable table code.
  if (cryptCpu().aes) {
    aesDecryptCbcAesNi(roundKeys, chain, data, blocks);
    return;
  }
#endif
  aesDecryptCbcPortable(roundKeys, chain, data, blocks);
}
