/*
 * Ties the password derivation, the key cache and the CBC code into one object. setKey finds the
 * key and initial vector in the cache, or derives and stores them on a miss, then resets the chain
 * and expands the schedule. decryptBlocks then runs CBC over successive buffers, with the chain
 * carried across calls in chainValue_. All key state starts zeroed and is wiped on destruction.
 */
#include "crypt/Decryptor.h"

#include <cstring>

#include "crypt/Aes.h"
#include "crypt/KeyDerivation.h"
#include "crypt/Sha1.h"
#include "platform/Text.h"

Decryptor::Decryptor() {
  aesBuildTables();
  memset(roundKeys_, 0, sizeof(roundKeys_));
  memset(chainValue_, 0, sizeof(chainValue_));
  memset(key_, 0, sizeof(key_));
  memset(initVector_, 0, sizeof(initVector_));
}

Decryptor::~Decryptor() {
  wipeMemory(roundKeys_, sizeof(roundKeys_));
  wipeMemory(chainValue_, sizeof(chainValue_));
  wipeMemory(key_, sizeof(key_));
  wipeMemory(initVector_, sizeof(initVector_));
}

void Decryptor::setKey(const char *password, const uint8_t *salt, bool newKey, bool skip) {
  if (password == nullptr || password[0] == 0 || skip)
    return;
  // The cache keeps at most 127 bytes of password text; longer text is cut
  // the same way for the lookup and the derivation, so both agree.
  char text[128];
  copyTerminated(text, password, sizeof(text));
  const KeyCacheEntry *cached = keyCacheFind(text, salt, newKey);
  if (cached) {
    memcpy(key_, cached->key, 16);
    memcpy(initVector_, cached->initVector, 16);
  } else {
    uint8_t input[derivationInputMax];
    size_t n = buildDerivationInput(text, salt, input);
    deriveKey(input, n, newKey, key_, initVector_);
    keyCacheStore(text, salt, newKey, key_, initVector_);
    // P holds the converted password and salt, so it is wiped once the key is derived and stored.
    wipeMemory(input, sizeof(input));
  }
  wipeMemory(text, sizeof(text));
  mode_ = 1;
  memcpy(chainValue_, initVector_, 16);
  aesExpandDecryptKey(key_, roundKeys_);
}

int32_t Decryptor::decryptBlocks(uint8_t *buffer, int32_t count) {
  if (buffer == nullptr || count <= 0)
    return 0;
  int32_t blocks = count / 16;
  // The schedule and chain come from the last setKey (or stay zero), and chainValue_ is updated in
  // place so the next call continues the stream.
  aesDecryptCbc(roundKeys_, chainValue_, buffer, size_t(blocks));
  return blocks * 16;
}
