#pragma once
// AES-128-CBC encryption keyed by the archive password: the counterpart of
// the engine's Decryptor, with the same key derivation.
#include <cstddef>
#include <cstdint>

// One key schedule and its chaining value. Key material is wiped on
// destruction and on every new key.
class Encryptor {
public:
  Encryptor();
  ~Encryptor();
  Encryptor(const Encryptor &) = delete;
  Encryptor &operator=(const Encryptor &) = delete;

  // Derives key and initial vector from `password` (non-empty, at most 127
  // bytes are used) and the 8-byte `salt` with the derivation of unpack
  // version 29, and restarts the chain at the initial vector.
  void setKey(const char *password, const uint8_t salt[8]);
  // Restarts the chain at the initial vector of the current key.
  void restartChain();
  // CBC-encrypts `blocks` whole 16-byte blocks in place, continuing the chain.
  void encryptBlocks(uint8_t *data, size_t blocks);

private:
  uint32_t roundKeys_[44];
  uint8_t initVector_[16];
  uint8_t chain_[16];
};

// FIPS-197 AES-128 forward cipher on one block, for checking the cipher on
// its own: expands `key` and encrypts `in` into `out`.
void aesEncryptBlockOnce(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]);

// Fills `out` with bytes from the operating system's random generator;
// false when the generator cannot be read.
bool systemRandom(uint8_t *out, size_t size);
