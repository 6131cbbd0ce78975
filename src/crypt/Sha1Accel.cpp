// SHA-1 block transform with the x86 SHA extensions. Compiled with target
// attributes only, so the rest of the program makes no assumption about the
// processor; sha1Blocks calls it only after cryptCpu() has seen the
// extensions.
#include "crypt/Sha1.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

// 32-bit Windows only keeps the stack 4-byte aligned (callers may be window
// procedures), so the vector code realigns it on entry there.
#if defined(__i386__)
#define SHA1_TARGET __attribute__((target("sha,ssse3,sse4.1"), force_align_arg_pointer))
#else
#define SHA1_TARGET __attribute__((target("sha,ssse3,sse4.1")))
#endif

// Registers hold four schedule words with W[t] in the highest lane and
// W[t+3] in the lowest (a byte reversal of the loaded 16 bytes). Group g
// (rounds 4g..4g+3) uses msg[g & 3]; from g = 4 on it is computed from the
// four groups before it. After group 19 msg[0..3] hold W64..W79, which a
// block with keep-input clear receives in little-endian order.
SHA1_TARGET void sha1BlocksShaNi(uint32_t state[5], uint8_t *data, size_t blocks, bool keepInput) {
  const __m128i reverseBytes = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(int(state[4]), 0, 0, 0);
  for (; blocks > 0; blocks--, data += 64) {
    const __m128i abcdSave = abcd;
    const __m128i eSave = e0;
    __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data)), reverseBytes);
    __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16)), reverseBytes);
    __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 32)), reverseBytes);
    __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 48)), reverseBytes);
    __m128i e1;

    // Group 0: E plus W0..W3 enter directly.
    e0 = _mm_add_epi32(e0, m0);
    e1 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);

    // One group: `eNext` receives the state before this group (for the
    // next group's E), `eCur` carries this group's E and words.
#define SHA1_NEW(cur, p1, p2, p3) cur = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(cur, p1), p2), p3)
#define SHA1_GROUP(eCur, eNext, msg, f)                                                                                \
  eCur = _mm_sha1nexte_epu32(eCur, msg);                                                                               \
  eNext = abcd;                                                                                                        \
  abcd = _mm_sha1rnds4_epu32(abcd, eCur, f)

    SHA1_GROUP(e1, e0, m1, 0); // 1
    SHA1_GROUP(e0, e1, m2, 0); // 2
    SHA1_GROUP(e1, e0, m3, 0); // 3
    SHA1_NEW(m0, m1, m2, m3);
    SHA1_GROUP(e0, e1, m0, 0); // 4
    SHA1_NEW(m1, m2, m3, m0);
    SHA1_GROUP(e1, e0, m1, 1); // 5
    SHA1_NEW(m2, m3, m0, m1);
    SHA1_GROUP(e0, e1, m2, 1); // 6
    SHA1_NEW(m3, m0, m1, m2);
    SHA1_GROUP(e1, e0, m3, 1); // 7
    SHA1_NEW(m0, m1, m2, m3);
    SHA1_GROUP(e0, e1, m0, 1); // 8
    SHA1_NEW(m1, m2, m3, m0);
    SHA1_GROUP(e1, e0, m1, 1); // 9
    SHA1_NEW(m2, m3, m0, m1);
    SHA1_GROUP(e0, e1, m2, 2); // 10
    SHA1_NEW(m3, m0, m1, m2);
    SHA1_GROUP(e1, e0, m3, 2); // 11
    SHA1_NEW(m0, m1, m2, m3);
    SHA1_GROUP(e0, e1, m0, 2); // 12
    SHA1_NEW(m1, m2, m3, m0);
    SHA1_GROUP(e1, e0, m1, 2); // 13
    SHA1_NEW(m2, m3, m0, m1);
    SHA1_GROUP(e0, e1, m2, 2); // 14
    SHA1_NEW(m3, m0, m1, m2);
    SHA1_GROUP(e1, e0, m3, 3); // 15
    SHA1_NEW(m0, m1, m2, m3);
    SHA1_GROUP(e0, e1, m0, 3); // 16
    SHA1_NEW(m1, m2, m3, m0);
    SHA1_GROUP(e1, e0, m1, 3); // 17
    SHA1_NEW(m2, m3, m0, m1);
    SHA1_GROUP(e0, e1, m2, 3); // 18
    SHA1_NEW(m3, m0, m1, m2);
    SHA1_GROUP(e1, e0, m3, 3); // 19
#undef SHA1_GROUP
#undef SHA1_NEW

    // e0 holds the state before group 19: its rotated A is the final E.
    e0 = _mm_sha1nexte_epu32(e0, eSave);
    abcd = _mm_add_epi32(abcd, abcdSave);

    if (!keepInput) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(data), _mm_shuffle_epi32(m0, 0x1B));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(data + 16), _mm_shuffle_epi32(m1, 0x1B));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(data + 32), _mm_shuffle_epi32(m2, 0x1B));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(data + 48), _mm_shuffle_epi32(m3, 0x1B));
    }
  }
  _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = uint32_t(_mm_extract_epi32(e0, 3));
}

#endif
