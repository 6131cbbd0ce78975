#pragma once
#include <cstddef>
#include <cstdint>

// SHA-1 (FIPS 180-1) as the key derivation uses it.
//
// The block transform has a keep-input flag. With keep-input set the
// caller's bytes are only read. With keep-input clear the transform works
// on the block where it lies and leaves the last sixteen schedule words
// W64..W79 in it, each as a little-endian 32-bit value: update then
// overwrites every whole 64-byte block it transforms straight from the
// caller's memory. Archives keyed with the old derivation depend on this.
struct Sha1Context {
  uint32_t state[5];
  uint32_t countLow;  // message length in bits, low half
  uint32_t countHigh; // message length in bits, high half
  uint8_t buffer[64]; // the incomplete block; fill is (countLow >> 3) & 63
};

// Sets the standard initial state and an empty message.
void sha1Init(Sha1Context *ctx);

// Adds `length` bytes. Bytes first complete the context buffer (which is
// then transformed); every further whole 64-byte block is transformed
// straight from `data` (and, with keepInput false, overwritten as described
// above); the remainder is buffered.
void sha1Update(Sha1Context *ctx, uint8_t *data, size_t length, bool keepInput);

// sha1Update with keep-input set, for data that must not change.
void sha1UpdateConst(Sha1Context *ctx, const uint8_t *data, size_t length);

// Pads (0x80, zeros to 56 mod 64, the bit count big-endian), writes the
// five state words to `digest` and clears the context.
void sha1Final(Sha1Context *ctx, uint32_t digest[5]);

// Transforms `blocks` consecutive 64-byte blocks into `state`; with
// keepInput false each block is left holding its W64..W79. Uses SHA-NI
// when the processor has it, with the same results.
void sha1Blocks(uint32_t state[5], uint8_t *data, size_t blocks, bool keepInput);

// The portable and the SHA-NI transform behind sha1Blocks (the accelerated
// one exists on x86 only and must only be called when cryptCpu().sha).
void sha1BlocksPortable(uint32_t state[5], uint8_t *data, size_t blocks, bool keepInput);
#if defined(__i386__) || defined(__x86_64__)
void sha1BlocksShaNi(uint32_t state[5], uint8_t *data, size_t blocks, bool keepInput);
#endif

// Overwrites `length` bytes with zeros in a way the compiler keeps.
void wipeMemory(void *p, size_t length);
