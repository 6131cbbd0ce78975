#include "crypt/Decryptor.h"

// Placeholder until the cipher lands: no key is ever armed.
Decryptor::Decryptor() {}
void Decryptor::setKey(const char *, const uint8_t *, bool, bool) {}
int32_t Decryptor::decryptBlocks(uint8_t *, int32_t) { return 0; }
