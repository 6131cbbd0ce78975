/*
 * SHA-1 whose block transform can overwrite its input. sha1Update gathers partial blocks in the
 * context and sends whole blocks to the portable or the SHA-NI transform, chosen through
 * cryptCpu(). sha1Final pads through the same update path, then copies out the state and zeroes
 * the context. wipeMemory is shared with the key code for clearing secrets.
 */
#include "crypt/Sha1.h"

#include <cstring>

#include "crypt/CpuFeatures.h"

namespace {

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t loadBe32(const uint8_t *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline void storeLe32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

} // namespace

// The volatile stores are observable side effects, so the zeroing is not dropped as dead stores.
void wipeMemory(void *p, size_t length) {
  volatile uint8_t *v = static_cast<volatile uint8_t *>(p);
  while (length--)
    *v++ = 0;
}

// The 80 rounds run over a 16-word circular schedule W[t mod 16]; after the
// last round the slots hold W64..W79 in order, which is what a block with
// keep-input clear receives.
void sha1BlocksPortable(uint32_t state[5], uint8_t *data, size_t blocks, bool keepInput) {
  // SHA1_W(t) overwrites slot t mod 16 with W[t], built from W[t-3], W[t-8], W[t-14] and W[t-16],
  // which sit in slots t+13, t+8, t+2 and t mod 16.
  uint32_t w[16];
  for (; blocks > 0; blocks--, data += 64) {
    for (int t = 0; t < 16; t++)
      w[t] = loadBe32(data + 4 * t);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
#define SHA1_W(t) (w[(t) & 15] = rotl(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t) & 15], 1))
#define SHA1_STEP(f, k, wt)                                                                                            \
  do {                                                                                                                 \
    uint32_t tmp = rotl(a, 5) + (f) + e + (k) + (wt);                                                                  \
    e = d;                                                                                                             \
    d = c;                                                                                                             \
    c = rotl(b, 30);                                                                                                   \
    b = a;                                                                                                             \
    a = tmp;                                                                                                           \
  } while (0)
    for (int t = 0; t < 16; t++)
      SHA1_STEP((b & c) | (~b & d), 0x5A827999u, w[t]);
    for (int t = 16; t < 20; t++)
      SHA1_STEP((b & c) | (~b & d), 0x5A827999u, SHA1_W(t));
    for (int t = 20; t < 40; t++)
      SHA1_STEP(b ^ c ^ d, 0x6ED9EBA1u, SHA1_W(t));
    for (int t = 40; t < 60; t++)
      SHA1_STEP((b & c) | (b & d) | (c & d), 0x8F1BBCDCu, SHA1_W(t));
    for (int t = 60; t < 80; t++)
      SHA1_STEP(b ^ c ^ d, 0xCA62C1D6u, SHA1_W(t));
#undef SHA1_STEP
#undef SHA1_W
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    // Written low byte first while loadBe32 reads high byte first, so a later pass over this block
    // sees byte-swapped schedule words.
    if (!keepInput)
      for (int t = 0; t < 16; t++)
        storeLe32(data + 4 * t, w[t]);
  }
}

void sha1Blocks(uint32_t state[5], uint8_t *data, size_t blocks, bool keepInput) {
#if defined(__i386__) || defined(__x86_64__)
  if (cryptCpu().sha) {
    sha1BlocksShaNi(state, data, blocks, keepInput);
    return;
  }
#endif
  sha1BlocksPortable(state, data, blocks, keepInput);
}

void sha1Init(Sha1Context *ctx) {
  ctx->state[0] = 0x67452301u;
  ctx->state[1] = 0xEFCDAB89u;
  ctx->state[2] = 0x98BADCFEu;
  ctx->state[3] = 0x10325476u;
  ctx->state[4] = 0xC3D2E1F0u;
  ctx->countLow = 0;
  ctx->countHigh = 0;
}

void sha1Update(Sha1Context *ctx, uint8_t *data, size_t length, bool keepInput) {
  // fill is taken before the count moves, so it is the number of bytes already buffered.
  size_t fill = (ctx->countLow >> 3) & 63;
  uint64_t bits = uint64_t(length) << 3;
  uint32_t low = ctx->countLow + uint32_t(bits);
  // A carry out of countLow shows as the sum wrapping below its old value: countLow 0xFFFFFFF8
  // plus 16 bits gives 8, so countHigh gains one.
  ctx->countHigh += uint32_t(bits >> 32) + (low < ctx->countLow ? 1 : 0);
  ctx->countLow = low;
  // Fill 60 with length 3 is only buffered; with length 4 the block completes.
  if (fill + length < 64) {
    if (length > 0)
      memcpy(ctx->buffer + fill, data, length);
    return;
  }
  void (*blocksFn)(uint32_t *, uint8_t *, size_t, bool) = sha1BlocksPortable;
#if defined(__i386__) || defined(__x86_64__)
  if (cryptCpu().sha)
    blocksFn = sha1BlocksShaNi;
#endif
  size_t done = 64 - fill;
  memcpy(ctx->buffer + fill, data, done);
  // The context's own buffer is scratch, so it never needs keeping.
  blocksFn(ctx->state, ctx->buffer, 1, false);
  // For example, fill 10 and length 200: 54 bytes finish the buffer, 2 whole blocks come straight
  // from data, and 18 bytes are buffered.
  size_t whole = (length - done) / 64;
  if (whole > 0) {
    blocksFn(ctx->state, data + done, whole, keepInput);
    done += whole * 64;
  }
  if (length > done)
    memcpy(ctx->buffer, data + done, length - done);
}

void sha1UpdateConst(Sha1Context *ctx, const uint8_t *data, size_t length) {
  // With keep-input set the bytes are only read.
  sha1Update(ctx, const_cast<uint8_t *>(data), length, true);
}

void sha1Final(Sha1Context *ctx, uint32_t digest[5]) {
  uint8_t count[8];
  // The count is read before padding, because the padding updates advance it too.
  for (int i = 0; i < 4; i++) {
    count[i] = uint8_t(ctx->countHigh >> (24 - 8 * i));
    count[4 + i] = uint8_t(ctx->countLow >> (24 - 8 * i));
  }
  static const uint8_t pad[64] = {0x80};
  size_t fill = (ctx->countLow >> 3) & 63;
  // The padding brings the fill to 56 so the count ends a block: fill 20 pads 36 bytes, while fill
  // 60 pads 60 and spills into a second block (60+60+8=128).
  size_t padLength = fill < 56 ? 56 - fill : 120 - fill;
  sha1UpdateConst(ctx, pad, padLength);
  sha1UpdateConst(ctx, count, 8);
  for (int i = 0; i < 5; i++)
    digest[i] = ctx->state[i];
  // The buffer and state are zeroed too, so the context needs sha1Init before reuse.
  wipeMemory(ctx, sizeof(*ctx));
}
