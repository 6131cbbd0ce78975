#pragma once

// Runtime detection of the x86 instruction-set extensions the cipher code
// can use (AES-NI, SHA-NI). On other processors both answers are false and
// the portable code runs. Detection happens once, on the first query.
struct CryptCpu {
  bool aes = false; // AESDEC/AESDECLAST with SSE2
  bool sha = false; // SHA1RNDS4 and friends with SSSE3 and SSE4.1
};

// The extensions the cipher code is allowed to use: what the processor has,
// unless acceleration has been turned off with setCryptAcceleration.
const CryptCpu &cryptCpu();

// Turns the accelerated paths on (as far as the processor allows) or off;
// returns whether they were on. Lets tests and benchmarks run the portable
// code on any machine. Not meant to be flipped during a running derivation.
bool setCryptAcceleration(bool enabled);
