#pragma once
#include <cstdint>

// AES-128-CBC decryption keyed by the iterated SHA-1 password derivation.
// One object holds one key schedule and its chaining value; the derived
// keys themselves are shared through the process-wide key cache.
class Decryptor {
public:
  // Builds the cipher tables on first use. Until setKey arms it (mode 1) the
  // object holds an all-zero schedule and chain: decryptBlocks still runs
  // and returns its count, but the output means nothing.
  Decryptor();
  // Wipes the key material.
  ~Decryptor();

  // Derives (or fetches from the key cache) key and initial vector and
  // prepares the decryption schedule. `salt` is 8 bytes or null. Does
  // nothing when the password is empty or `skip` is set, so an earlier key
  // stays in place. Each call restarts the chain at the initial vector.
  void setKey(const char *password, const uint8_t *salt, bool newKey, bool skip);
  // Decrypts count/16 whole blocks in place, continuing the CBC chain;
  // returns the bytes processed (0 for a null buffer or count <= 0).
  // Trailing bytes beyond the last whole block are left as they are.
  int32_t decryptBlocks(uint8_t *buffer, int32_t count);

private:
  uint8_t roundKeys_[11][16];
  uint8_t chainValue_[16];
  uint8_t key_[16];
  uint8_t initVector_[16];
  int mode_ = 0;
};
