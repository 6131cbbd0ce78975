#include "platform/Markers.h"

// Scrambled with a key that passes through an empty asm statement, so that
// the compiler cannot fold the plain bytes back into the image.

static const uint8_t scrambledArchive[7] = {'Q' ^ 0xA5, 'o' ^ 0xA5, 'z' ^ 0xA5, '!' ^ 0xA5,
                                            0x1A ^ 0xA5, 0x07 ^ 0xA5, 0x00 ^ 0xA5};
static const uint8_t scrambledMessages[13] = {'*' ^ 0xA5, '*' ^ 0xA5, '*' ^ 0xA5, 'm' ^ 0xA5, 'e' ^ 0xA5,
                                              's' ^ 0xA5, 's' ^ 0xA5, 'a' ^ 0xA5, 'g' ^ 0xA5, 'e' ^ 0xA5,
                                              's' ^ 0xA5, '*' ^ 0xA5, '*' ^ 0xA5};

static const uint8_t *unscramble(const uint8_t *in, uint8_t *out, int n, bool &done) {
  if (!done) {
    uint8_t key = 0xA5;
    __asm__("" : "+r"(key));
    for (int i = 0; i < n; i++)
      out[i] = in[i] ^ key;
    done = true;
  }
  return out;
}

const uint8_t *archiveMarkerBytes() {
  static uint8_t plain[7];
  static bool done = false;
  return unscramble(scrambledArchive, plain, 7, done);
}

const uint8_t *messageMarkerBytes() {
  static uint8_t plain[13];
  static bool done = false;
  return unscramble(scrambledMessages, plain, 13, done);
}
