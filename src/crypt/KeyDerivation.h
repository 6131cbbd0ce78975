#pragma once
#include <cstddef>
#include <cstdint>

// Password-based key derivation and the process-wide key cache.

// Longest derivation input: 127 UTF-16 units without the terminator as byte
// pairs (254 bytes) plus an 8-byte salt.
constexpr size_t derivationInputMax = 2 * 127 + 8;
// Rounds of the derivation; every 16384th gives one byte of the initial vector.
constexpr uint32_t derivationRounds = 0x40000;

// Builds the derivation input P from a password: the text converted to
// UTF-16 with the platform's narrowToWide (at most 127 units, unit 127 forced
// to 0), written as little-endian pairs without the terminator, followed by
// the 8 salt bytes when `salt` is not null. Returns the length n of P
// (at most derivationInputMax).
size_t buildDerivationInput(const char *password, const uint8_t *salt, uint8_t input[derivationInputMax]);

// The iterated SHA-1 derivation over P (`input`, `length` bytes). For i from
// 0 to 0x3FFFF it hashes P and the three low bytes of i, with keep-input =
// newKey; after rounds 0, 16384, ... a finished copy of the context gives one
// initial-vector byte (low byte of the fifth digest word); the final digest
// gives the key (words 0..3, little-endian). With newKey false and n >= 66
// `input` is overwritten along the way exactly as the transform leaves it,
// and later rounds hash the overwritten bytes.
void deriveKey(uint8_t *input, size_t length, bool newKey, uint8_t key[16], uint8_t initVector[16]);

// One cache entry. It holds no password text: the lookup compares a SHA-1
// digest of what the key was derived from (the password, whether there was
// a salt, the salt, the new-key flag). An unused entry never matches.
struct KeyCacheEntry {
  uint8_t key[16];
  uint8_t initVector[16];
  uint8_t identity[20];
  bool used;
};
constexpr int keyCacheSize = 4;

// Looks the entries up in order 0..3: the first made from the same password
// byte for byte (both already cut to 127 bytes), with a salt exactly when
// `salt` is not null and then the same, and the same new-key flag. Returns
// it or null; an empty password finds nothing. The comparison takes the
// same time wherever the digests differ.
const KeyCacheEntry *keyCacheFind(const char *password, const uint8_t *salt, bool newKey);

// Stores an entry at the next index, then advances the index (0..3 cyclic).
void keyCacheStore(const char *password, const uint8_t *salt, bool newKey, const uint8_t key[16],
                   const uint8_t initVector[16]);

// Read access and reset, for tests: entry `index` (0..3), the index the next
// store uses, and wiping every entry back to empty with the index at 0. The
// first store also has the cache wiped when the process exits normally.
const KeyCacheEntry &keyCacheEntry(int index);
int keyCacheNextIndex();
void keyCacheClear();
