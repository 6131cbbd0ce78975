#pragma once
#include <cstddef>
#include <cstdint>

// AES-128 decryption (FIPS-197) through the equivalent inverse cipher.
//
// A decryption schedule is 11 round keys of 16 bytes in the order they are
// applied: [0] is the last key of the expansion, [1..9] are expansion keys
// 9..1 passed through InvMixColumns, [10] is the cipher key itself. Bytes
// are in the FIPS-197 state order (byte 4c + r is row r of column c), the
// layout both the table code and AES-NI use.

// Builds the S-boxes and lookup tables from GF(2^8) (polynomial 0x11B)
// once per process; later calls return at once. Every other function here
// needs the tables built.
void aesBuildTables();

// Expands a 16-byte key into the decryption schedule described above.
void aesExpandDecryptKey(const uint8_t key[16], uint8_t roundKeys[11][16]);

// CBC-decrypts `blocks` 16-byte blocks in place: each block becomes
// AES-decrypt(block) XOR the previous ciphertext block, starting from
// `chain`; on return `chain` holds the last ciphertext block. Uses AES-NI
// when the processor has it, with the same results.
void aesDecryptCbc(const uint8_t roundKeys[11][16], uint8_t chain[16], uint8_t *data, size_t blocks);

// The table-driven and the AES-NI loop behind aesDecryptCbc (the latter
// exists on x86 only and must only be called when cryptCpu().aes).
void aesDecryptCbcPortable(const uint8_t roundKeys[11][16], uint8_t chain[16], uint8_t *data, size_t blocks);
#if defined(__i386__) || defined(__x86_64__)
void aesDecryptCbcAesNi(const uint8_t roundKeys[11][16], uint8_t chain[16], uint8_t *data, size_t blocks);
#endif

// Decrypts one block with the table code (ECB), for checking the cipher on
// its own.
void aesDecryptBlock(const uint8_t roundKeys[11][16], const uint8_t in[16], uint8_t out[16]);
