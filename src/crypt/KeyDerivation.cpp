#include "crypt/KeyDerivation.h"

#include <cstdlib>
#include <cstring>

#include "crypt/Sha1.h"
#include "platform/Text.h"

namespace {

KeyCacheEntry keyCache[keyCacheSize];
int keyCacheNext = 0;

// Takes one initial-vector byte: finishes a copy so the context goes on.
inline uint8_t snapshotByte(const Sha1Context &ctx) {
  Sha1Context copy = ctx;
  uint32_t digest[5];
  sha1Final(&copy, digest);
  uint8_t b = uint8_t(digest[4]);
  wipeMemory(digest, sizeof(digest));
  return b;
}

// The key: the first four digest words of the finished context, each
// written low byte first.
void finishKey(Sha1Context &ctx, uint8_t key[16]) {
  uint32_t digest[5];
  sha1Final(&ctx, digest);
  for (int k = 0; k < 4; k++)
    for (int b = 0; b < 4; b++)
      key[4 * k + b] = uint8_t(digest[k] >> (8 * b));
  wipeMemory(digest, sizeof(digest));
}

// Size of the staging area of the fast derivation.
constexpr size_t stageBytes = 8192;

// The derivation when P cannot change (keep-input set, or P too short for a
// whole block of it to be transformed in place): the hashed byte stream is
// P, i0, P, i1, ... whatever the update boundaries, so runs of K rounds are
// laid out once in a staging area (K copies of P with room for the counter
// after each) and only the counter bytes are rewritten for the next run.
// Round 0 goes alone; runs then start at round 1 + jK, and since K divides
// 16384 every initial-vector round (a multiple of 16384) ends a run. The
// last run, ending at round 0x3FFFF, is one round short.
void deriveStaged(const uint8_t *input, size_t length, uint8_t key[16], uint8_t initVector[16]) {
  static_assert(derivationRounds % 16384 == 0, "one initial-vector byte per 16384 rounds");
  static_assert((derivationInputMax + 3) * 16 <= stageBytes, "at least 16 rounds per run");
  uint8_t stage[stageBytes];
  const size_t roundBytes = length + 3;
  uint32_t runRounds = 16384;
  while (runRounds * roundBytes > stageBytes)
    runRounds >>= 1;
  for (uint32_t r = 0; r < runRounds; r++)
    memcpy(stage + r * roundBytes, input, length);

  Sha1Context ctx;
  sha1Init(&ctx);
  stage[length] = 0;
  stage[length + 1] = 0;
  stage[length + 2] = 0;
  sha1UpdateConst(&ctx, stage, roundBytes);
  initVector[0] = snapshotByte(ctx);
  for (uint32_t first = 1; first < derivationRounds; first += runRounds) {
    uint32_t count = runRounds;
    if (count > derivationRounds - first)
      count = derivationRounds - first;
    uint8_t *counter = stage + length;
    for (uint32_t i = first; i < first + count; i++, counter += roundBytes) {
      counter[0] = uint8_t(i);
      counter[1] = uint8_t(i >> 8);
      counter[2] = uint8_t(i >> 16);
    }
    sha1UpdateConst(&ctx, stage, count * roundBytes);
    uint32_t last = first + count - 1;
    if ((last & 0x3FFF) == 0)
      initVector[last >> 14] = snapshotByte(ctx);
  }
  finishKey(ctx, key);
  wipeMemory(stage, runRounds * roundBytes);
}

// The derivation update by update, as the old key scheme defines it: P is
// hashed where it lies with keep-input clear, so blocks of it that the
// update transforms in place are overwritten and hashed as such later on.
void deriveInPlace(uint8_t *input, size_t length, bool newKey, uint8_t key[16], uint8_t initVector[16]) {
  Sha1Context ctx;
  sha1Init(&ctx);
  for (uint32_t i = 0; i < derivationRounds; i++) {
    sha1Update(&ctx, input, length, newKey);
    uint8_t counter[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
    sha1Update(&ctx, counter, 3, newKey);
    if ((i & 0x3FFF) == 0)
      initVector[i >> 14] = snapshotByte(ctx);
  }
  finishKey(ctx, key);
}

} // namespace

size_t buildDerivationInput(const char *password, const uint8_t *salt, uint8_t input[derivationInputMax]) {
  wchar16 wide[128];
  memset(wide, 0, sizeof(wide));
  // The conversion always terminates; text that does not fit or is not
  // valid leaves what it could convert.
  narrowToWide(password, wide, 128);
  wide[127] = 0;
  size_t units = wideLength(wide);
  for (size_t k = 0; k < units; k++) {
    input[2 * k] = uint8_t(wide[k]);
    input[2 * k + 1] = uint8_t(wide[k] >> 8);
  }
  size_t n = 2 * units;
  if (salt) {
    memcpy(input + n, salt, 8);
    n += 8;
  }
  wipeMemory(wide, sizeof(wide));
  return n;
}

void deriveKey(uint8_t *input, size_t length, bool newKey, uint8_t key[16], uint8_t initVector[16]) {
  // An update transforms part of P in place only when the buffered bytes
  // plus n reach 128; the fill before P takes every value 0..63 (n + 3 is
  // odd), so that happens exactly when n >= 65.
  if (newKey || length < 65)
    deriveStaged(input, length, key, initVector);
  else
    deriveInPlace(input, length, newKey, key, initVector);
}

// The digest that stands for a derivation's inputs: the password text (at
// most 127 bytes) with its terminator, then one byte for salt and flag, then
// the salt or eight zeros. The terminator keeps the text's end unambiguous.
static void cacheIdentity(const char *password, const uint8_t *salt, bool newKey, uint8_t identity[20]) {
  uint8_t input[128 + 1 + 8];
  size_t length = strlen(password);
  if (length > 127)
    length = 127;
  memcpy(input, password, length);
  input[length] = 0;
  input[length + 1] = uint8_t((salt != nullptr ? 1 : 0) | (newKey ? 2 : 0));
  if (salt)
    memcpy(input + length + 2, salt, 8);
  else
    memset(input + length + 2, 0, 8);
  Sha1Context ctx;
  sha1Init(&ctx);
  sha1UpdateConst(&ctx, input, length + 10);
  uint32_t digest[5];
  sha1Final(&ctx, digest);
  for (int k = 0; k < 5; k++)
    for (int b = 0; b < 4; b++)
      identity[4 * k + b] = uint8_t(digest[k] >> (8 * b));
  wipeMemory(input, sizeof(input));
  wipeMemory(digest, sizeof(digest));
  wipeMemory(&ctx, sizeof(ctx));
}

const KeyCacheEntry *keyCacheFind(const char *password, const uint8_t *salt, bool newKey) {
  if (password[0] == 0)
    return nullptr;
  uint8_t identity[20];
  cacheIdentity(password, salt, newKey, identity);
  const KeyCacheEntry *found = nullptr;
  for (int k = 0; k < keyCacheSize; k++) {
    const KeyCacheEntry &e = keyCache[k];
    uint8_t difference = 0;
    for (int i = 0; i < 20; i++)
      difference |= uint8_t(e.identity[i] ^ identity[i]);
    if (difference == 0 && e.used && found == nullptr)
      found = &e;
  }
  wipeMemory(identity, sizeof(identity));
  return found;
}

void keyCacheStore(const char *password, const uint8_t *salt, bool newKey, const uint8_t key[16],
                   const uint8_t initVector[16]) {
  KeyCacheEntry &e = keyCache[keyCacheNext];
  cacheIdentity(password, salt, newKey, e.identity);
  e.used = true;
  memcpy(e.key, key, 16);
  memcpy(e.initVector, initVector, 16);
  keyCacheNext = (keyCacheNext + 1) & 3;
}

const KeyCacheEntry &keyCacheEntry(int index) { return keyCache[index & 3]; }

int keyCacheNextIndex() { return keyCacheNext; }

void keyCacheClear() {
  wipeMemory(keyCache, sizeof(keyCache));
  keyCacheNext = 0;
}
