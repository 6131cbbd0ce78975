#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "crypt/Aes.h"
#include "crypt/CpuFeatures.h"
#include "crypt/Decryptor.h"
#include "crypt/KeyDerivation.h"
#include "crypt/Sha1.h"
#include "platform/Crc32.h"

namespace {

std::vector<uint8_t> fromHex(const char *hex) {
  std::vector<uint8_t> out;
  for (; hex[0] && hex[1]; hex += 2) {
    if (hex[0] == ' ') {
      hex--;
      continue;
    }
    unsigned v = 0;
    sscanf(hex, "%2x", &v);
    out.push_back(uint8_t(v));
  }
  return out;
}

std::string toHex(const uint8_t *p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; i++) {
    snprintf(b, sizeof(b), "%02x", p[i]);
    s += b;
  }
  return s;
}

std::string digestHex(const uint32_t d[5]) {
  char b[48];
  snprintf(b, sizeof(b), "%08x%08x%08x%08x%08x", d[0], d[1], d[2], d[3], d[4]);
  return b;
}

// Runs a test body once with the accelerated paths (where the processor has
// them) and once with the portable code only.
template <typename F> void forBothPaths(F body) {
  for (bool accel : {true, false}) {
    SCOPED_TRACE(accel ? "accelerated" : "portable");
    bool was = setCryptAcceleration(accel);
    body();
    setCryptAcceleration(was);
  }
}

// ---- An independent, plain model of the derivation ------------------------
// A textbook SHA-1 over an explicit byte stream (full 80-word schedule), and
// the derivation written as the byte string it hashes: the stream is
// P, i0, P, i1, ...; with the old key scheme, every whole 64-byte block of P
// that an update would transform straight from P's memory (those starting at
// 64 - fill, 128 - fill, ... where fill is the stream length mod 64 before P)
// is replaced afterwards by that block's schedule words W64..W79.

struct ModelSha1 {
  uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  std::vector<uint8_t> pending;
  uint64_t total = 0;

  static uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

  static void schedule(const uint8_t *block, uint32_t w[80]) {
    for (int t = 0; t < 16; t++)
      w[t] = uint32_t(block[4 * t]) << 24 | uint32_t(block[4 * t + 1]) << 16 | uint32_t(block[4 * t + 2]) << 8 |
             block[4 * t + 3];
    for (int t = 16; t < 80; t++)
      w[t] = rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  }

  static void compress(uint32_t hh[5], const uint8_t *block) {
    uint32_t w[80];
    schedule(block, w);
    uint32_t a = hh[0], b = hh[1], c = hh[2], d = hh[3], e = hh[4];
    for (int t = 0; t < 80; t++) {
      uint32_t f, k;
      if (t < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999u;
      } else if (t < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1u;
      } else if (t < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDCu;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6u;
      }
      uint32_t tmp = rol(a, 5) + f + e + k + w[t];
      e = d;
      d = c;
      c = rol(b, 30);
      b = a;
      a = tmp;
    }
    hh[0] += a;
    hh[1] += b;
    hh[2] += c;
    hh[3] += d;
    hh[4] += e;
  }

  void add(const uint8_t *p, size_t n) {
    total += n;
    for (size_t i = 0; i < n; i++) {
      pending.push_back(p[i]);
      if (pending.size() == 64) {
        compress(h, pending.data());
        pending.clear();
      }
    }
  }

  // Digest of everything added so far; the model itself goes on.
  void digest(uint32_t out[5]) const {
    ModelSha1 copy = *this;
    uint64_t bits = total * 8;
    uint8_t one = 0x80, zero = 0;
    copy.add(&one, 1);
    while (copy.pending.size() != 56)
      copy.add(&zero, 1);
    uint8_t len[8];
    for (int i = 0; i < 8; i++)
      len[i] = uint8_t(bits >> (56 - 8 * i));
    copy.add(len, 8);
    memcpy(out, copy.h, 20);
  }
};

struct ModelResult {
  uint8_t key[16];
  uint8_t iv[16];
  std::vector<uint8_t> finalInput; // P after the derivation
};

std::vector<uint8_t> modelInput(const std::u16string &password, const uint8_t *salt) {
  std::vector<uint8_t> p;
  for (char16_t u : password) {
    p.push_back(uint8_t(u));
    p.push_back(uint8_t(u >> 8));
  }
  if (salt)
    p.insert(p.end(), salt, salt + 8);
  return p;
}

ModelResult modelDerive(std::vector<uint8_t> p, bool newKey) {
  ModelResult r;
  ModelSha1 sha;
  const size_t n = p.size();
  for (uint32_t i = 0; i < 0x40000; i++) {
    size_t fill = size_t(sha.total % 64);
    sha.add(p.data(), n);
    if (!newKey && fill + n > 63) {
      for (size_t off = 64 - fill; off + 64 <= n; off += 64) {
        uint32_t w[80];
        ModelSha1::schedule(p.data() + off, w);
        for (int t = 0; t < 16; t++)
          for (int b = 0; b < 4; b++)
            p[off + 4 * t + b] = uint8_t(w[64 + t] >> (8 * b));
      }
    }
    uint8_t counter[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
    sha.add(counter, 3);
    if (i % 16384 == 0) {
      uint32_t d[5];
      sha.digest(d);
      r.iv[i / 16384] = uint8_t(d[4]);
    }
  }
  uint32_t d[5];
  sha.digest(d);
  for (int k = 0; k < 4; k++)
    for (int b = 0; b < 4; b++)
      r.key[4 * k + b] = uint8_t(d[k] >> (8 * b));
  r.finalInput = p;
  return r;
}

// Plain CBC decryption with the single-block table cipher, for checking the
// Decryptor's chaining.
std::vector<uint8_t> referenceCbc(const uint8_t key[16], const uint8_t iv[16], std::vector<uint8_t> data) {
  aesBuildTables();
  uint8_t rk[11][16];
  aesExpandDecryptKey(key, rk);
  uint8_t chain[16];
  memcpy(chain, iv, 16);
  for (size_t off = 0; off + 16 <= data.size(); off += 16) {
    uint8_t plain[16];
    aesDecryptBlock(rk, data.data() + off, plain);
    for (int i = 0; i < 16; i++)
      plain[i] ^= chain[i];
    memcpy(chain, data.data() + off, 16);
    memcpy(data.data() + off, plain, 16);
  }
  return data;
}

std::vector<uint8_t> patternBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1103515245u + 12345u;
    v[i] = uint8_t(seed >> 16);
  }
  return v;
}

const uint8_t testSalt[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

} // namespace

// ---- SHA-1 ------------------------------------------------------------------

TEST(CryptSha1, PublishedVectorsWithAnyUpdateSplit) {
  struct Case {
    std::string message;
    const char *digest;
  } cases[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
  };
  forBothPaths([&] {
    for (const Case &c : cases) {
      for (size_t chunk : {size_t(1), size_t(3), size_t(63), size_t(64), size_t(65), size_t(1000), size_t(1) << 30}) {
        if (chunk == 1 && c.message.size() > 100000)
          continue;
        Sha1Context ctx;
        sha1Init(&ctx);
        const uint8_t *p = reinterpret_cast<const uint8_t *>(c.message.data());
        for (size_t off = 0; off < c.message.size(); off += chunk)
          sha1UpdateConst(&ctx, p + off, std::min(chunk, c.message.size() - off));
        uint32_t d[5];
        sha1Final(&ctx, d);
        EXPECT_EQ(digestHex(d), c.digest) << "length " << c.message.size() << " chunk " << chunk;
      }
    }
  });
}

// With keep-input clear every block transformed from the caller's memory is
// left holding W64..W79 (little-endian words); with keep-input set nothing
// changes. The digest is the same either way.
TEST(CryptSha1, KeepInputClearLeavesScheduleTailInCallerBlocks) {
  const std::vector<uint8_t> original = patternBytes(300, 7);
  forBothPaths([&] {
    for (size_t prefill : {size_t(0), size_t(10), size_t(63)}) {
      SCOPED_TRACE(prefill);
      std::vector<uint8_t> kept = original, changed = original;
      Sha1Context a, b;
      sha1Init(&a);
      sha1Init(&b);
      sha1UpdateConst(&a, original.data(), prefill);
      sha1UpdateConst(&b, original.data(), prefill);
      sha1Update(&a, kept.data(), kept.size(), true);
      sha1Update(&b, changed.data(), changed.size(), false);
      EXPECT_EQ(kept, original);

      std::vector<uint8_t> expected = original;
      for (size_t off = 64 - prefill; off + 64 <= expected.size(); off += 64) {
        uint32_t w[80];
        ModelSha1::schedule(original.data() + off, w);
        for (int t = 0; t < 16; t++)
          for (int k = 0; k < 4; k++)
            expected[off + 4 * t + k] = uint8_t(w[64 + t] >> (8 * k));
      }
      EXPECT_EQ(toHex(changed.data(), changed.size()), toHex(expected.data(), expected.size()));

      uint32_t da[5], db[5];
      sha1Final(&a, da);
      sha1Final(&b, db);
      EXPECT_EQ(digestHex(da), digestHex(db));
    }
  });
}

TEST(CryptSha1, AcceleratedTransformMatchesPortable) {
  if (!cryptCpu().sha)
    GTEST_SKIP() << "no SHA extensions on this processor";
#if defined(__i386__) || defined(__x86_64__)
  std::vector<uint8_t> a = patternBytes(64 * 9, 3), b = a;
  uint32_t sa[5] = {1, 2, 3, 4, 5}, sb[5] = {1, 2, 3, 4, 5};
  sha1BlocksPortable(sa, a.data(), 9, false);
  sha1BlocksShaNi(sb, b.data(), 9, false);
  EXPECT_EQ(digestHex(sa), digestHex(sb));
  EXPECT_EQ(a, b);
#endif
}

// ---- AES-128 ----------------------------------------------------------------

TEST(CryptAes, PublishedVectors) {
  aesBuildTables();
  struct Case {
    const char *key, *plain, *cipher;
  } cases[] = {
      // FIPS-197 appendix C.1 and appendix B.
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
  };
  for (const Case &c : cases) {
    uint8_t rk[11][16];
    aesExpandDecryptKey(fromHex(c.key).data(), rk);
    uint8_t out[16];
    aesDecryptBlock(rk, fromHex(c.cipher).data(), out);
    EXPECT_EQ(toHex(out, 16), c.plain);
  }
  // FIPS-197 appendix A.1: the last expanded round key comes first in the
  // decryption schedule, the cipher key last.
  uint8_t rk[11][16];
  aesExpandDecryptKey(fromHex("2b7e151628aed2a6abf7158809cf4f3c").data(), rk);
  EXPECT_EQ(toHex(rk[0], 16), "d014f9a8c9ee2589e13f0cc8b6630ca6");
  EXPECT_EQ(toHex(rk[10], 16), "2b7e151628aed2a6abf7158809cf4f3c");
}

// NIST SP 800-38A F.2.2 (CBC-AES128.Decrypt), through both paths and split
// across calls at every block boundary.
TEST(CryptAes, CbcVectorAndChainingAcrossCalls) {
  aesBuildTables();
  const std::vector<uint8_t> key = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
  const std::vector<uint8_t> iv = fromHex("000102030405060708090a0b0c0d0e0f");
  const std::vector<uint8_t> cipher = fromHex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
                                              "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
  const char *plain = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
  uint8_t rk[11][16];
  aesExpandDecryptKey(key.data(), rk);
  forBothPaths([&] {
    for (size_t split = 0; split <= 4; split++) {
      std::vector<uint8_t> data = cipher;
      uint8_t chain[16];
      memcpy(chain, iv.data(), 16);
      aesDecryptCbc(rk, chain, data.data(), split);
      aesDecryptCbc(rk, chain, data.data() + 16 * split, 4 - split);
      EXPECT_EQ(toHex(data.data(), data.size()), plain) << "split " << split;
      EXPECT_EQ(toHex(chain, 16), toHex(cipher.data() + 48, 16));
    }
  });
}

// Block counts around the accelerated path's batch size.
TEST(CryptAes, AcceleratedCbcMatchesPortable) {
  if (!cryptCpu().aes)
    GTEST_SKIP() << "no AES extensions on this processor";
#if defined(__i386__) || defined(__x86_64__)
  aesBuildTables();
  uint8_t rk[11][16];
  aesExpandDecryptKey(patternBytes(16, 9).data(), rk);
  for (size_t blocks : {1, 3, 4, 7, 8, 9, 16, 17, 31}) {
    std::vector<uint8_t> a = patternBytes(16 * blocks, uint32_t(blocks)), b = a;
    uint8_t ca[16], cb[16];
    memset(ca, 0x5A, 16);
    memset(cb, 0x5A, 16);
    aesDecryptCbcPortable(rk, ca, a.data(), blocks);
    aesDecryptCbcAesNi(rk, cb, b.data(), blocks);
    EXPECT_EQ(a, b) << blocks << " blocks";
    EXPECT_EQ(0, memcmp(ca, cb, 16));
  }
#endif
}

// ---- Key derivation -----------------------------------------------------------

TEST(CryptDerivation, InputIsUtf16LittleEndianPlusSalt) {
  uint8_t input[derivationInputMax];
  size_t n = buildDerivationInput("a\xC3\xA9\xE2\x82\xAC", testSalt, input); // "a", e-acute, euro sign
  ASSERT_EQ(n, 6u + 8u);
  EXPECT_EQ(toHex(input, n), "6100e900ac20" + toHex(testSalt, 8));
  // At most 127 units: a 200-character password gives 254 bytes.
  std::string longPassword(200, 'x');
  EXPECT_EQ(buildDerivationInput(longPassword.c_str(), nullptr, input), 254u);
}

// Against the model: both key schemes, with and without salt, and lengths
// on both sides of the point where the old scheme starts overwriting P
// (n >= 66: 29 characters with salt, 33 without).
TEST(CryptDerivation, MatchesPlainModel) {
  struct Case {
    const char *narrow;
    std::u16string wide;
    bool salt;
    bool newKey;
  } cases[] = {
      {"password", u"password", true, false},
      {"password", u"password", false, false},
      {"password", u"password", true, true},
      {"password", u"password", false, true},
      {"p\xC3\xA4ss w\xC3\xB6rd", u"p\u00E4ss w\u00F6rd", false, false},
      {"0123456789012345678901234567", u"0123456789012345678901234567", true, false},   // 28 + salt: n = 64
      {"01234567890123456789012345678", u"01234567890123456789012345678", true, false}, // 29 + salt: n = 66
      {"01234567890123456789012345678901", u"01234567890123456789012345678901", false, false},   // n = 64
      {"012345678901234567890123456789012", u"012345678901234567890123456789012", false, false}, // n = 66
      {"The quick brown fox jumps over the lazy", u"The quick brown fox jumps over the lazy", true, false},
  };
  // A 40-character password, salted, with both flags (keep-input case).
  const char *forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back({forty, u"0123456789abcdefghijklmnopqrstuvwxyzABCD", true, false});
  all.push_back({forty, u"0123456789abcdefghijklmnopqrstuvwxyzABCD", true, true});
  all.push_back({forty, u"0123456789abcdefghijklmnopqrstuvwxyzABCD", false, false});
  // The longest input: 127 units plus salt (n = 262), both schemes.
  const std::string longest(127, 'L');
  all.push_back({longest.c_str(), std::u16string(127, u'L'), true, true});
  all.push_back({longest.c_str(), std::u16string(127, u'L'), true, false});

  std::string fortyOldKey, fortyNewKey;
  for (const Case &c : all) {
    SCOPED_TRACE(std::string(c.narrow) + (c.salt ? " salted" : "") + (c.newKey ? " new" : " old"));
    const uint8_t *salt = c.salt ? testSalt : nullptr;
    std::vector<uint8_t> p = modelInput(c.wide, salt);
    ModelResult expected = modelDerive(p, c.newKey);

    uint8_t input[derivationInputMax];
    size_t n = buildDerivationInput(c.narrow, salt, input);
    ASSERT_EQ(toHex(input, n), toHex(p.data(), p.size()));
    uint8_t key[16], iv[16];
    deriveKey(input, n, c.newKey, key, iv);
    EXPECT_EQ(toHex(key, 16), toHex(expected.key, 16));
    EXPECT_EQ(toHex(iv, 16), toHex(expected.iv, 16));
    EXPECT_EQ(toHex(input, n), toHex(expected.finalInput.data(), n));
    if (c.narrow == forty && c.salt)
      (c.newKey ? fortyNewKey : fortyOldKey) = toHex(key, 16);
    // The overwrite really happens exactly from n = 66 on with the old scheme.
    EXPECT_EQ(expected.finalInput != p, !c.newKey && p.size() >= 66);
  }
  EXPECT_NE(fortyOldKey, fortyNewKey);
}

TEST(CryptDerivation, PortablePathGivesSameKeys) {
  const char *forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  for (bool newKey : {false, true}) {
    uint8_t keys[2][16], ivs[2][16];
    for (int pass = 0; pass < 2; pass++) {
      bool was = setCryptAcceleration(pass == 0);
      uint8_t input[derivationInputMax];
      size_t n = buildDerivationInput(forty, testSalt, input);
      deriveKey(input, n, newKey, keys[pass], ivs[pass]);
      setCryptAcceleration(was);
    }
    EXPECT_EQ(toHex(keys[0], 16), toHex(keys[1], 16));
    EXPECT_EQ(toHex(ivs[0], 16), toHex(ivs[1], 16));
  }
}

// ---- Decryptor and key cache ------------------------------------------------

class CryptDecryptor : public ::testing::Test {
protected:
  void SetUp() override { keyCacheClear(); }
  void TearDown() override { keyCacheClear(); }
};

// The Decryptor decrypts with the model's key and initial vector, and
// consecutive calls form one CBC stream; 20 bytes decrypt one block.
TEST_F(CryptDecryptor, DecryptsWithDerivedKeyAndChainsAcrossCalls) {
  ModelResult m = modelDerive(modelInput(u"secret", testSalt), true);
  const std::vector<uint8_t> cipher = patternBytes(160, 42);
  const std::vector<uint8_t> expected = referenceCbc(m.key, m.iv, cipher);

  Decryptor whole;
  whole.setKey("secret", testSalt, true, false);
  std::vector<uint8_t> a = cipher;
  EXPECT_EQ(whole.decryptBlocks(a.data(), 160), 160);
  EXPECT_EQ(a, expected);

  forBothPaths([&] {
    Decryptor d;
    d.setKey("secret", testSalt, true, false); // from the cache now
    std::vector<uint8_t> b = cipher;
    EXPECT_EQ(d.decryptBlocks(b.data(), 20), 16);
    EXPECT_EQ(0, memcmp(b.data() + 16, cipher.data() + 16, 4)) << "trailing bytes must stay";
    EXPECT_EQ(d.decryptBlocks(b.data() + 16, 48), 48);
    EXPECT_EQ(d.decryptBlocks(b.data() + 64, 96), 96);
    EXPECT_EQ(b, expected);
  });

  // A fresh setKey restarts the chain at the initial vector.
  whole.setKey("secret", testSalt, true, false);
  std::vector<uint8_t> c = cipher;
  whole.decryptBlocks(c.data(), 32);
  EXPECT_EQ(0, memcmp(c.data(), expected.data(), 32));
}

TEST_F(CryptDecryptor, DegenerateCallsAndKeptKey) {
  Decryptor d;
  uint8_t buf[16] = {};
  EXPECT_EQ(d.decryptBlocks(nullptr, 16), 0);
  EXPECT_EQ(d.decryptBlocks(buf, 0), 0);
  EXPECT_EQ(d.decryptBlocks(buf, -16), 0);
  EXPECT_EQ(d.decryptBlocks(buf, 15), 0);

  // An empty password or the skip flag leave the earlier key in place and
  // derive nothing.
  uint8_t key[16], iv[16];
  memset(key, 0xA5, 16);
  memset(iv, 0x3C, 16);
  keyCacheStore("first", nullptr, false, key, iv);
  const std::vector<uint8_t> cipher = patternBytes(48, 5);
  const std::vector<uint8_t> expected = referenceCbc(key, iv, cipher);
  d.setKey("first", nullptr, false, false);
  d.setKey("", nullptr, false, false);
  d.setKey("other", nullptr, false, true);
  std::vector<uint8_t> data = cipher;
  d.decryptBlocks(data.data(), 48);
  EXPECT_EQ(data, expected);
  EXPECT_EQ(keyCacheNextIndex(), 1);
}

// Entries are told apart by password, salt presence, salt bytes and the
// new-key flag; a hit supplies the stored key without deriving.
TEST_F(CryptDecryptor, CacheSeparatesEntriesAndHitsSkipDerivation) {
  uint8_t otherSalt[8];
  memcpy(otherSalt, testSalt, 8);
  otherSalt[7] ^= 1;
  Decryptor d;
  d.setKey("pw", testSalt, false, false);
  d.setKey("pw", testSalt, true, false);
  d.setKey("pw", nullptr, false, false);
  d.setKey("pw", otherSalt, false, false);
  EXPECT_EQ(keyCacheNextIndex(), 0); // four distinct entries, wrapped
  EXPECT_EQ(keyCacheFind("pw", testSalt, false), &keyCacheEntry(0));
  EXPECT_EQ(keyCacheFind("pw", testSalt, true), &keyCacheEntry(1));
  EXPECT_EQ(keyCacheFind("pw", nullptr, false), &keyCacheEntry(2));
  EXPECT_EQ(keyCacheFind("pw", otherSalt, false), &keyCacheEntry(3));
  EXPECT_EQ(keyCacheFind("pW", testSalt, false), nullptr);
  EXPECT_EQ(keyCacheFind("pw\x01", testSalt, false), nullptr);
  // A short password derives the same key under both schemes; the flag
  // still keeps two entries.
  EXPECT_EQ(0, memcmp(keyCacheEntry(0).key, keyCacheEntry(1).key, 16));
  EXPECT_NE(0, memcmp(keyCacheEntry(0).key, keyCacheEntry(2).key, 16));
  EXPECT_NE(0, memcmp(keyCacheEntry(0).key, keyCacheEntry(3).key, 16));
  EXPECT_EQ(keyCacheFind("pw", testSalt, true), &keyCacheEntry(1));
  EXPECT_EQ(keyCacheFind("pw", nullptr, true), nullptr);
  EXPECT_EQ(keyCacheFind("", nullptr, false), nullptr);

  // A planted entry is used as it stands: proof that a hit derives nothing.
  keyCacheClear();
  uint8_t key[16], iv[16];
  memset(key, 0x11, 16);
  memset(iv, 0x22, 16);
  keyCacheStore("planted", testSalt, false, key, iv);
  const std::vector<uint8_t> cipher = patternBytes(32, 8);
  std::vector<uint8_t> data = cipher;
  d.setKey("planted", testSalt, false, false);
  d.decryptBlocks(data.data(), 32);
  EXPECT_EQ(data, referenceCbc(key, iv, cipher));
  EXPECT_EQ(keyCacheNextIndex(), 1);
}

TEST_F(CryptDecryptor, FifthEntryOverwritesTheFirst) {
  uint8_t key[16] = {}, iv[16] = {};
  const char *names[] = {"one", "two", "three", "four"};
  for (const char *name : names)
    keyCacheStore(name, nullptr, true, key, iv);
  EXPECT_EQ(keyCacheNextIndex(), 0);
  Decryptor d;
  d.setKey("five", nullptr, true, false); // derives and stores at index 0
  EXPECT_EQ(keyCacheFind("five", nullptr, true), &keyCacheEntry(0));
  for (int k = 1; k < 4; k++)
    EXPECT_EQ(keyCacheFind(names[k], nullptr, true), &keyCacheEntry(k)) << names[k];
  EXPECT_EQ(keyCacheNextIndex(), 1);
  EXPECT_EQ(keyCacheFind("one", nullptr, true), nullptr);
  EXPECT_NE(keyCacheFind("four", nullptr, true), nullptr);
}

// The cache keeps keys, never the text of a password: none of its bytes
// holds the password, and a clear leaves nothing but zeros.
TEST_F(CryptDecryptor, CacheHoldsNoPasswordText) {
  const char *password = "SECRET-password-42";
  Decryptor d;
  d.setKey(password, testSalt, true, false);
  d.setKey(password, nullptr, false, false);
  ASSERT_EQ(keyCacheNextIndex(), 2);
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&keyCacheEntry(0));
  std::string memory(reinterpret_cast<const char *>(bytes), sizeof(KeyCacheEntry) * keyCacheSize);
  EXPECT_EQ(memory.find("SECRET"), std::string::npos);
  EXPECT_EQ(memory.find("password"), std::string::npos);
  EXPECT_NE(keyCacheFind(password, testSalt, true), nullptr);
  keyCacheClear();
  EXPECT_EQ(keyCacheFind(password, testSalt, true), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(bytes), sizeof(KeyCacheEntry) * keyCacheSize),
            std::string(sizeof(KeyCacheEntry) * keyCacheSize, '\0'));
}

// A real archive whose headers are encrypted (password "password", old key
// scheme): the first header after the main header must decrypt to a block
// whose CRC matches.
TEST_F(CryptDecryptor, DecryptsRealEncryptedHeader) {
  FILE *f = fopen(QOZ_TEST_DATA "/encrypted_headers.qoz", "rb");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> file(4096);
  file.resize(fread(file.data(), 1, file.size(), f));
  fclose(f);
  ASSERT_GT(file.size(), 20u + 8u + 32u);
  ASSERT_EQ(file[9], 0x73);                  // main header
  ASSERT_EQ(file[10] & 0x80, 0x80);          // headers encrypted
  ASSERT_EQ(file[11] & 0x02, 0);             // no encryption version byte: old scheme
  const uint8_t *salt = file.data() + 20;
  std::vector<uint8_t> block(file.begin() + 28, file.end());

  forBothPaths([&] {
    keyCacheClear();
    Decryptor d;
    d.setKey("password", salt, false, false);
    std::vector<uint8_t> plain = block;
    ASSERT_EQ(d.decryptBlocks(plain.data(), 16), 16);
    uint32_t headSize = plain[5] | (plain[6] << 8);
    ASSERT_GE(headSize, 7u);
    ASSERT_LE(headSize, plain.size());
    int32_t rest = int32_t((headSize + 15) / 16 * 16) - 16;
    ASSERT_EQ(d.decryptBlocks(plain.data() + 16, rest), rest);
    uint16_t headCrc = uint16_t(plain[0] | (plain[1] << 8));
    uint16_t computed = uint16_t(crc32Of(plain.data() + 2, headSize - 2));
    EXPECT_EQ(computed, headCrc) << "header type " << int(plain[2]);
  });
}
