// AES-128 CBC decryption with AES-NI. Compiled with target attributes only;
// aesDecryptCbc calls it only after cryptCpu() has seen the extension.
// AESDEC is one round of the equivalent inverse cipher, so it takes the same
// schedule as the table code.
#include "crypt/Aes.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

// 32-bit Windows only keeps the stack 4-byte aligned (callers may be window
// procedures), so the vector code realigns it on entry there.
#if defined(__i386__)
#define AES_TARGET __attribute__((target("aes,sse2"), force_align_arg_pointer))
#else
#define AES_TARGET __attribute__((target("aes,sse2")))
#endif

namespace {

// CBC decryption has no dependency between blocks, so several run at once
// to fill the AESDEC pipeline; 32-bit x86 has half the vector registers.
#if defined(__x86_64__)
constexpr size_t parallelBlocks = 8;
#else
constexpr size_t parallelBlocks = 4;
#endif

} // namespace

AES_TARGET void aesDecryptCbcAesNi(const uint8_t roundKeys[11][16], uint8_t chain[16], uint8_t *data,
                                   size_t blocks) {
  __m128i rk[11];
  for (int i = 0; i < 11; i++)
    rk[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(roundKeys[i]));
  __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i *>(chain));
  __m128i *p = reinterpret_cast<__m128i *>(data);

  for (; blocks >= parallelBlocks; blocks -= parallelBlocks, p += parallelBlocks) {
    __m128i c[parallelBlocks], s[parallelBlocks];
    for (size_t j = 0; j < parallelBlocks; j++) {
      c[j] = _mm_loadu_si128(p + j);
      s[j] = _mm_xor_si128(c[j], rk[0]);
    }
    for (int r = 1; r < 10; r++)
      for (size_t j = 0; j < parallelBlocks; j++)
        s[j] = _mm_aesdec_si128(s[j], rk[r]);
    for (size_t j = 0; j < parallelBlocks; j++)
      s[j] = _mm_aesdeclast_si128(s[j], rk[10]);
    _mm_storeu_si128(p, _mm_xor_si128(s[0], prev));
    for (size_t j = 1; j < parallelBlocks; j++)
      _mm_storeu_si128(p + j, _mm_xor_si128(s[j], c[j - 1]));
    prev = c[parallelBlocks - 1];
  }
  for (; blocks > 0; blocks--, p++) {
    __m128i c = _mm_loadu_si128(p);
    __m128i s = _mm_xor_si128(c, rk[0]);
    for (int r = 1; r < 10; r++)
      s = _mm_aesdec_si128(s, rk[r]);
    s = _mm_aesdeclast_si128(s, rk[10]);
    _mm_storeu_si128(p, _mm_xor_si128(s, prev));
    prev = c;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i *>(chain), prev);
}

#endif
