#include "crypt/KeyDerivation.h"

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

// Bytes hashed per staged update in the fast derivation; whole rounds are
// staged, so the area has room for one more round beyond this.
constexpr size_t stageTarget = 8192;

// The derivation when P cannot change (keep-input set, or P too short for a
// whole block of it to be transformed in place): the hashed byte stream is
// P, i0, P, i1, ... whatever the update boundaries, so whole runs of rounds
// are staged in one area and hashed with one update each. Stops at every
// initial-vector round to take its byte.
void deriveStaged(const uint8_t *input, size_t length, uint8_t key[16], uint8_t initVector[16]) {
  static_assert(derivationRounds % 16384 == 0, "one initial-vector byte per 16384 rounds");
  uint8_t stage[stageTarget + derivationInputMax + 3];
  size_t used = 0;
  Sha1Context ctx;
  sha1Init(&ctx);
  for (uint32_t i = 0; i < derivationRounds; i++) {
    memcpy(stage + used, input, length);
    used += length;
    stage[used] = uint8_t(i);
    stage[used + 1] = uint8_t(i >> 8);
    stage[used + 2] = uint8_t(i >> 16);
    used += 3;
    if ((i & 0x3FFF) == 0) {
      sha1UpdateConst(&ctx, stage, used);
      used = 0;
      initVector[i >> 14] = snapshotByte(ctx);
    } else if (used >= stageTarget) {
      sha1UpdateConst(&ctx, stage, used);
      used = 0;
    }
  }
  sha1UpdateConst(&ctx, stage, used);
  uint32_t digest[5];
  sha1Final(&ctx, digest);
  for (int k = 0; k < 4; k++)
    for (int b = 0; b < 4; b++)
      key[4 * k + b] = uint8_t(digest[k] >> (8 * b));
  wipeMemory(digest, sizeof(digest));
  wipeMemory(stage, sizeof(stage));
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
  uint32_t digest[5];
  sha1Final(&ctx, digest);
  for (int k = 0; k < 4; k++)
    for (int b = 0; b < 4; b++)
      key[4 * k + b] = uint8_t(digest[k] >> (8 * b));
  wipeMemory(digest, sizeof(digest));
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

const KeyCacheEntry *keyCacheFind(const char *password, const uint8_t *salt, bool newKey) {
  if (password[0] == 0)
    return nullptr;
  for (int k = 0; k < keyCacheSize; k++) {
    const KeyCacheEntry &e = keyCache[k];
    if (strcmp(e.password, password) != 0 || e.saltPresent != (salt != nullptr) || e.newKey != newKey)
      continue;
    if (salt && memcmp(e.salt, salt, 8) != 0)
      continue;
    return &e;
  }
  return nullptr;
}

void keyCacheStore(const char *password, const uint8_t *salt, bool newKey, const uint8_t key[16],
                   const uint8_t initVector[16]) {
  KeyCacheEntry &e = keyCache[keyCacheNext];
  copyTerminated(e.password, password, sizeof(e.password));
  e.saltPresent = salt != nullptr;
  if (salt)
    memcpy(e.salt, salt, 8);
  else
    memset(e.salt, 0, 8);
  e.newKey = newKey;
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
