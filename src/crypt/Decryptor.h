#pragma once
#include <cstdint>

// AES-128-CBC decryption keyed by the iterated SHA-1 password derivation.
class Decryptor {
public:
  Decryptor();
  // Derives (or fetches from the key cache) key and initial vector and
  // prepares the decryption schedule. `salt` is 8 bytes or null. Does
  // nothing when the password is empty or `skip` is set.
  void setKey(const char *password, const uint8_t *salt, bool newKey, bool skip);
  // Decrypts count/16 whole blocks in place, continuing the CBC chain;
  // returns the bytes processed (0 for a null buffer or count <= 0).
  int32_t decryptBlocks(uint8_t *buffer, int32_t count);

private:
  uint8_t roundKeys_[11][16];
  uint8_t chainValue_[16];
  int mode_ = 0;
};
