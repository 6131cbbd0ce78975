/*
 * Tests platform helpers: CRC-32 values and agreement between its byte-at-a-time, table and
 * accelerated paths, 64-bit decimal text, ByteArray's growth steps, ErrorReporter's exit-code
 * precedence, and File's handling of offsets past 4 GiB and of the held own image. Each test
 * stands alone, but the CRC acceleration setting and the held own image are global state that a
 * test changes, and the file tests work in a temporary directory they remove at the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Crc32.h"
#include "platform/ErrorReporter.h"
#include "platform/File.h"
#include "platform/Memory.h"
#include "platform/Text.h"
#include "support/TestUtil.h"

TEST(Crc32, KnownValues) {
  EXPECT_EQ(crc32Of("abc", 3), 0x352441C2u);
  // "123456789" is the standard CRC-32 check input.
  EXPECT_EQ(crc32Of("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32Of("", 0), 0u);
}

TEST(Crc32, SlicedUpdateMatchesBytewiseAtEveryAlignment) {
  uint8_t data[300];
  for (int i = 0; i < 300; i++)
    data[i] = uint8_t(i * 7 + 3);
  // Starts 0 to 8 put the 250 bytes at every alignment of an 8-byte word, so the sliced path's
  // unaligned head and tail are all reached and must match 250 one-byte updates.
  for (int start = 0; start < 9; start++) {
    uint32_t whole = crc32Update(0xFFFFFFFFu, data + start, 250);
    uint32_t bytewise = 0xFFFFFFFFu;
    for (int i = 0; i < 250; i++)
      bytewise = crc32Update(bytewise, data + start + i, 1);
    EXPECT_EQ(whole, bytewise) << "offset " << start;
  }
}

TEST(Crc32, FastPathMatchesTablesAtEveryLengthAndAlignment) {
  std::vector<uint8_t> data(5000);
  uint32_t seed = 12345;
  for (uint8_t &b : data) {
    // Linear congruential step; bits 16 to 23 of the state become each byte.
    seed = seed * 1103515245u + 12345u;
    b = uint8_t(seed >> 16);
  }
  for (size_t start = 0; start < 17; start++) {
    // Lengths sit on and just around multiples of 64, so every accelerated block size and its
    // leftover bytes are compared with the plain tables.
    for (size_t length : {0, 1, 63, 64, 127, 128, 129, 143, 144, 191, 192, 255, 256, 271, 383, 384, 1000, 4096, 4983}) {
      if (start + length > data.size())
        continue;
      // The acceleration setting is global and stays at Widest after the last pass.
      crc32SetAcceleration(CrcAcceleration::None);
      uint32_t plain = crc32Update(0x12345678u, data.data() + start, length);
      crc32SetAcceleration(CrcAcceleration::Clmul128);
      uint32_t narrow = crc32Update(0x12345678u, data.data() + start, length);
      crc32SetAcceleration(CrcAcceleration::Widest);
      uint32_t wide = crc32Update(0x12345678u, data.data() + start, length);
      EXPECT_EQ(plain, narrow) << "start " << start << " length " << length;
      EXPECT_EQ(plain, wide) << "start " << start << " length " << length;
    }
  }
}

TEST(Text, DecimalTextOfEverySize) {
  const struct {
    uint64_t value;
    const char *text;
  } cases[] = {
      {0, "0"},
      {9, "9"},
      {10, "10"},
      {65535, "65535"},
      {65536, "65536"},
      {655359, "655359"},
      {4294967295u, "4294967295"},
      {4294967296ull, "4294967296"},
      {281474976710655ull, "281474976710655"},
      {281474976710656ull, "281474976710656"},
      {10000000000000000000ull, "10000000000000000000"},
      {18446744073709551615ull, "18446744073709551615"},
  };
  for (const auto &c : cases) {
    // Room for the 20 digits of the largest 64-bit value plus the terminator.
    char text[21];
    EXPECT_EQ(decimalText64(c.value, text), strlen(c.text)) << c.text;
    EXPECT_STREQ(text, c.text);
  }
  // Every 64-bit value against the library's conversion, on a spread of values.
  uint64_t value = 1;
  for (int i = 0; i < 2000; i++) {
    value = value * 6364136223846793005ull + 1442695040888963407ull;
    // Shifting by i % 64 spreads results over every digit count; at i = 63 only the top bit
    // remains, giving 0 or 1.
    uint64_t v = value >> (i % 64);
    char text[21];
    decimalText64(v, text);
    EXPECT_EQ(std::to_string(v), text);
  }
}

TEST(GrowArray, GrowthRuleAndShrinkKeepsCapacity) {
  ByteArray a;
  std::vector<uint32_t> capacities;
  for (int i = 0; i < 200; i++) {
    uint32_t before = a.capacity();
    a.push(uint8_t(i));
    if (a.capacity() != before)
      capacities.push_back(a.capacity());
  }
  ASSERT_GE(capacities.size(), 3u);
  // Each capacity is the previous plus a quarter of it plus 32: 0 to 32, 32 to 72, 72 to 122, 122
  // to 184.
  EXPECT_EQ(capacities[0], 32u);
  EXPECT_EQ(capacities[1], 72u);
  EXPECT_EQ(capacities[2], 122u);
  EXPECT_EQ(capacities[3], 122u + 122u / 4 + 32);
  uint32_t capacity = a.capacity();
  // Shrinking keeps the capacity and the bytes below the new size, so a[9] is still the tenth
  // pushed value.
  a.setSize(10);
  EXPECT_EQ(a.size(), 10u);
  EXPECT_EQ(a.capacity(), capacity);
  EXPECT_EQ(a[9], 9);
}

TEST(ErrorReporter, ExitCodePrecedence) {
  struct Case {
    int before, recorded, after;
  } cases[] = {
      {3, 1, 3}, {3, 2, 3}, {3, 9, 9}, {1, 2, 2}, {0, 255, 255}, {1, 255, 1}, {0, 1, 1}, {255, 3, 3}, {5, 8, 8},
  };
  // A recorded code does not simply overwrite the old one: 3 stays against 1 or 2 but yields to 9,
  // 255 replaces only 0 and itself yields even to 3.
  for (const Case &c : cases) {
    ErrorReporter r;
    r.exitCode = c.before;
    r.setErrorCode(c.recorded);
    EXPECT_EQ(r.exitCode, c.after) << c.before << " then " << c.recorded;
  }
}

// Offsets past 4 GiB survive every step of File, also where size_t and long
// are 32 bits wide. The file is sparse: its hole costs no disk space.
TEST(FileOffsets, SeekWriteReadAndLengthPastFourGiB) {
  std::string dir = makeTempDir();
  std::string path = dir + "/big.bin";
  // Both the length and the write position need more than 32 bits.
  const int64_t size = (int64_t(5) << 30) + 10, at = (int64_t(4) << 30) + 7;
  {
    File f;
    ASSERT_TRUE(f.create(path.c_str(), nullptr));
    // Sets the length to size without writing data, so the file stays sparse.
    f.preallocate(size);
    EXPECT_EQ(f.length(), size);
    EXPECT_EQ(f.tell(), 0);
    f.seek(at, 0);
    f.write("abc", 3);
    EXPECT_EQ(f.tell(), at + 3);
    f.close();
  }
  {
    File f;
    ASSERT_TRUE(f.open(path.c_str(), nullptr));
    EXPECT_EQ(f.length(), size);
    // Origin 2 counts from the end: size - (size - at) lands on at; origin 1 below counts from the
    // current position.
    f.seek(-(size - at), 2);
    EXPECT_EQ(f.tell(), at);
    char got[4] = {};
    EXPECT_EQ(f.read(got, 3), 3);
    EXPECT_STREQ(got, "abc");
    f.seek(1, 1);
    EXPECT_EQ(f.tell(), at + 4);
    f.close();
  }
  removeTree(dir);
}

// The own image is read through the handle held since holdOwnImage(): a
// file renamed away and replaced at its path is never read, opens of other
// names and opens for update still go by name, and each open has its own
// position.
TEST(OwnImage, OpensOfItsNameReadTheHeldFileWhateverThePathNamesNow) {
  std::string dir = makeTempDir();
  std::string self = dir + "/setup.run", other = dir + "/other.bin";
  writeFile(self, std::string("original installer"));
  writeFile(other, std::string("other"));
  // From here on, opens of this path read through the held handle, so after the rename and rewrite
  // they see the 18 original bytes rather than the 9 now at the path.
  ASSERT_TRUE(File::holdOwnImage(self.c_str(), nullptr, nullptr));
  ASSERT_EQ(rename(self.c_str(), (dir + "/moved.run").c_str()), 0);
  writeFile(self, std::string("REPLACED!"));

  File first, second;
  ASSERT_TRUE(first.open(self.c_str(), nullptr));
  char a[32] = {}, b[32] = {};
  EXPECT_EQ(first.read(a, 9), 9);
  ASSERT_TRUE(second.open(self.c_str(), nullptr));
  EXPECT_EQ(second.read(b, 31), 18);
  EXPECT_STREQ(b, "original installer");
  // first stopped after 9 bytes and continues from there, even though second has read all 18.
  EXPECT_EQ(first.read(a + 9, 22), 9); // its own position, not the second's
  EXPECT_STREQ(a, "original installer");
  EXPECT_EQ(first.length(), 18);

  File byName;
  ASSERT_TRUE(byName.open(other.c_str(), nullptr));
  EXPECT_EQ(byName.read(b, 31), 5);
  File forUpdate;
  // The third argument opens for update, which goes by name and reads the 9-byte replacement.
  ASSERT_TRUE(forUpdate.open(self.c_str(), nullptr, true));
  EXPECT_EQ(forUpdate.read(b, 31), 9);
  forUpdate.close();

  // Once released, plain opens of the path also go by name.
  File::releaseOwnImage();
  File again;
  ASSERT_TRUE(again.open(self.c_str(), nullptr));
  EXPECT_EQ(again.read(b, 31), 9);
  first.close();
  second.close();
  byName.close();
  again.close();
  removeTree(dir);
}
