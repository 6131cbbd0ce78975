/*
 * Implements the AES-128 forward cipher with lookup tables, and the CBC chaining that Encryptor
 * applies to header blocks. The S-box and T-tables sit in one process-wide structure, filled on
 * the first Encryptor construction or the first aesEncryptBlockOnce call. SetKey derives the key
 * and initial vector from the password and salt, then expands the key into 44 round-key words.
 * EncryptBlocks folds each plaintext block into the chaining value, encrypts it in place and
 * copies the result out. SystemRandom fills a buffer from the operating system's random source.
 */
#include "pack/Encryptor.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#include <ntsecapi.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "crypt/KeyDerivation.h"
#include "crypt/Sha1.h"
#include "pack/HeaderCoding.h"
#include "platform/Text.h"

namespace {

// Forward S-box and the four rotated T-tables of the encryption rounds:
// te0[x] is the MixColumns image of a column whose row 0 is SubBytes(x).
struct EncryptTables {
  uint8_t sbox[256];
  uint32_t te0[256], te1[256], te2[256], te3[256];
  bool built;
};
// A namespace-scope object is zero-initialised, so built starts false.
EncryptTables tables;

// Multiplies by x in GF(2^8): 0x57 becomes 0xAE, and 0x80 becomes 0x1B after reduction.
inline uint8_t gfDouble(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }
// Callers pass only 8, 16 or 24; an n of 0 would shift by 32.
inline uint32_t rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
// Reads little-endian whatever the host order, so byte i of a column is row i.
inline uint32_t load32(const uint8_t *p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void store32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// Builds the S-box from inverses in GF(2^8) (polynomial 0x11B) and the
// affine map, then the T-tables; once per process.
void buildTables() {
  if (tables.built)
    return;
  uint8_t power[256], log[256];
  uint8_t x = 1;
  // X ^ 2x is 3x, and 3 generates the 255 nonzero elements, so power and log are inverse tables.
  // Log[0] is never set, and i == 0 is handled apart below.
  for (int i = 0; i < 255; i++) {
    power[i] = x;
    log[x] = uint8_t(i);
    x = uint8_t(x ^ gfDouble(x));
  }
  for (int i = 0; i < 256; i++) {
    // The inverse of 3^k is 3^(255-k); for i = 1, log is 0 and the inverse is power[0] = 1.
    uint8_t inv = i == 0 ? 0 : power[(255 - log[i]) % 255];
    uint8_t s = inv;
    // The affine map XORs the inverse with its four left rotations. For i = 0 the inverse is 0, so
    // sbox[0] is 0x63.
    for (int k = 1; k <= 4; k++)
      s ^= uint8_t((inv << k) | (inv >> (8 - k)));
    tables.sbox[i] = uint8_t(s ^ 0x63);
  }
  for (int i = 0; i < 256; i++) {
    uint8_t s = tables.sbox[i];
    uint8_t s2 = gfDouble(s);
    uint8_t s3 = uint8_t(s2 ^ s);
    // Bytes 0..3 hold 2s, s, s and 3s: the MixColumns column of (s, 0, 0, 0). Te1 to te3 are the
    // same column for inputs in rows 1 to 3.
    uint32_t col = uint32_t(s2) | (uint32_t(s) << 8) | (uint32_t(s) << 16) | (uint32_t(s3) << 24);
    tables.te0[i] = col;
    tables.te1[i] = rotl32(col, 8);
    tables.te2[i] = rotl32(col, 16);
    tables.te3[i] = rotl32(col, 24);
  }
  tables.built = true;
}

// FIPS-197 key expansion, Nk = 4: 44 words, each holding rows 0..3 of one
// column in bytes 0..3.
void expandKey(const uint8_t key[16], uint32_t w[44]) {
  for (int i = 0; i < 4; i++)
    w[i] = load32(key + 4 * i);
  uint8_t rcon = 1;
  for (int i = 4; i < 44; i++) {
    uint32_t t = w[i - 1];
    if (i % 4 == 0) {
      // With rows in bytes 0..3, a rotation by 24 moves row 1 into row 0, which is RotWord.
      t = rotl32(t, 24);
      t = uint32_t(tables.sbox[t & 0xFF]) | (uint32_t(tables.sbox[(t >> 8) & 0xFF]) << 8) |
          (uint32_t(tables.sbox[(t >> 16) & 0xFF]) << 16) | (uint32_t(tables.sbox[t >> 24]) << 24);
      t ^= rcon;
      // Rcon runs 1, 2, 4 up to 0x80, then 0x1B and 0x36, one value for each of the ten uses.
      rcon = gfDouble(rcon);
    }
    w[i] = w[i - 4] ^ t;
  }
}

// One block through the ten rounds; `in` and `out` may be the same.
void encryptBlock(const uint32_t w[44], const uint8_t in[16], uint8_t out[16]) {
  // Round 0 only adds the first round key.
  uint32_t s0 = load32(in) ^ w[0], s1 = load32(in + 4) ^ w[1], s2 = load32(in + 8) ^ w[2],
           s3 = load32(in + 12) ^ w[3];
  for (int r = 1; r < 10; r++) {
    const uint32_t *k = w + 4 * r;
    // Output column c takes row r from column c+r mod 4: ShiftRows is folded into which state word
    // each table reads.
    uint32_t t0 = tables.te0[s0 & 0xFF] ^ tables.te1[(s1 >> 8) & 0xFF] ^ tables.te2[(s2 >> 16) & 0xFF] ^
                  tables.te3[s3 >> 24] ^ k[0];
    uint32_t t1 = tables.te0[s1 & 0xFF] ^ tables.te1[(s2 >> 8) & 0xFF] ^ tables.te2[(s3 >> 16) & 0xFF] ^
                  tables.te3[s0 >> 24] ^ k[1];
    uint32_t t2 = tables.te0[s2 & 0xFF] ^ tables.te1[(s3 >> 8) & 0xFF] ^ tables.te2[(s0 >> 16) & 0xFF] ^
                  tables.te3[s1 >> 24] ^ k[2];
    uint32_t t3 = tables.te0[s3 & 0xFF] ^ tables.te1[(s0 >> 8) & 0xFF] ^ tables.te2[(s1 >> 16) & 0xFF] ^
                  tables.te3[s2 >> 24] ^ k[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  // The last round has no MixColumns, so it uses plain S-box bytes instead of the T-tables.
  const uint8_t *sb = tables.sbox;
  const uint32_t *k = w + 40;
  uint32_t o0 = (uint32_t(sb[s0 & 0xFF]) | (uint32_t(sb[(s1 >> 8) & 0xFF]) << 8) |
                 (uint32_t(sb[(s2 >> 16) & 0xFF]) << 16) | (uint32_t(sb[s3 >> 24]) << 24)) ^ k[0];
  uint32_t o1 = (uint32_t(sb[s1 & 0xFF]) | (uint32_t(sb[(s2 >> 8) & 0xFF]) << 8) |
                 (uint32_t(sb[(s3 >> 16) & 0xFF]) << 16) | (uint32_t(sb[s0 >> 24]) << 24)) ^ k[1];
  uint32_t o2 = (uint32_t(sb[s2 & 0xFF]) | (uint32_t(sb[(s3 >> 8) & 0xFF]) << 8) |
                 (uint32_t(sb[(s0 >> 16) & 0xFF]) << 16) | (uint32_t(sb[s1 >> 24]) << 24)) ^ k[2];
  uint32_t o3 = (uint32_t(sb[s3 & 0xFF]) | (uint32_t(sb[(s0 >> 8) & 0xFF]) << 8) |
                 (uint32_t(sb[(s1 >> 16) & 0xFF]) << 16) | (uint32_t(sb[s2 >> 24]) << 24)) ^ k[3];
  store32(out, o0);
  store32(out + 4, o1);
  store32(out + 8, o2);
  store32(out + 12, o3);
}

} // namespace

// Tables are built here, so every Encryptor method can use them without checking.
Encryptor::Encryptor() {
  buildTables();
  memset(roundKeys_, 0, sizeof(roundKeys_));
  memset(initVector_, 0, sizeof(initVector_));
  memset(chain_, 0, sizeof(chain_));
}

Encryptor::~Encryptor() {
  wipeMemory(roundKeys_, sizeof(roundKeys_));
  wipeMemory(initVector_, sizeof(initVector_));
  wipeMemory(chain_, sizeof(chain_));
}

void Encryptor::setKey(const char *password, const uint8_t salt[8]) {
  char text[128];
  // The password is copied into a fixed buffer and cut to 127 bytes, which sets the limit on what
  // the derivation sees.
  copyTerminated(text, password, sizeof(text));
  uint8_t input[derivationInputMax];
  size_t n = buildDerivationInput(text, salt, input);
  uint8_t key[16];
  deriveKey(input, n, packVersion >= 36, key, initVector_);
  expandKey(key, roundKeys_);
  // Each new key also restarts the chain at its initial vector.
  memcpy(chain_, initVector_, 16);
  wipeMemory(key, sizeof(key));
  wipeMemory(input, sizeof(input));
  wipeMemory(text, sizeof(text));
}

void Encryptor::restartChain() { memcpy(chain_, initVector_, 16); }

void Encryptor::encryptBlocks(uint8_t *data, size_t blocks) {
  // CBC: the first ciphertext is E(P0 ^ IV) and the next E(P1 ^ C0), since chain_ keeps the last
  // ciphertext between calls.
  for (size_t b = 0; b < blocks; b++, data += 16) {
    for (int i = 0; i < 16; i++)
      chain_[i] ^= data[i];
    encryptBlock(roundKeys_, chain_, chain_);
    memcpy(data, chain_, 16);
  }
}

void aesEncryptBlockOnce(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]) {
  // Tables are built here too, so this works with no Encryptor ever constructed.
  buildTables();
  uint32_t w[44];
  expandKey(key, w);
  encryptBlock(w, in, out);
}

bool systemRandom(uint8_t *out, size_t size) {
#ifdef _WIN32
  return RtlGenRandom(out, ULONG(size)) != FALSE;
#else
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  size_t got = 0;
  // Read may return fewer bytes than asked, so it loops; end of file or an error stops the loop
  // and leaves the result false.
  while (got < size) {
    ssize_t n = read(fd, out + got, size - got);
    if (n <= 0)
      break;
    got += size_t(n);
  }
  close(fd);
  return got == size;
#endif
}
