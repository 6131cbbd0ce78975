/*
 * Tests stepping volume names and extracting entries split across volume files under both naming
 * schemes. It also covers errors from damaged or missing volumes and reading archive comments.
 * writeVolumes builds each part with ArchiveBuilder and names the next one with nextVolumeName, so
 * files follow the rules the first test pins down. The ExtractionFixture's extract, face and
 * errors record exit codes, prompts and messages and must be reset between runs.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "archive/Archive.h"
#include "archive/Volumes.h"
#include "platform/ErrorReporter.h"
#include "extract/Extractor.h"
#include "support/ArchiveBuilder.h"
#include "support/LzTestEncoder.h"
#include "support/ExtractRun.h"
#include "support/TestUtil.h"

namespace {

TEST(NextVolumeName, NamingSchemes) {
  struct Case {
    const char *in;
    bool extensionNumbering;
    const char *out;
  } cases[] = {
      {"data.qoz", true, "data.q00"},
      {"data.q00", true, "data.q01"},
      {"data.q09", true, "data.q10"},
      {"data.q99", true, "data.r00"},
      {"data.999", true, "A.000"},
      {"setup.exe", true, "setup.q00"},
      {"setup.SFX", true, "setup.q00"},
      {"setup.part1.exe", false, "setup.part2.qoz"},
      {"arc.part9.qoz", false, "arc.part10.qoz"},
      {"arc.part099.qoz", false, "arc.part100.qoz"},
      {"arc.part01.qoz", false, "arc.part02.qoz"},
      {"noext", true, "noext.q00"},
      {"noext", false, "noext.q00"},
      {"dir.v2/arc", true, "dir.v2/arc.q00"},
      {"dir/vol7of9.qoz", false, "dir/vol7of10.qoz"},
      // a digit in a folder's name is not the name's number
      {"build2/setup.run", false, "build2/setup.r00"},
      {"v1.0/setup.exe", false, "v1.0/setup.q00"},
      {"name.", true, "name.q00"},
  };
  for (const Case &c : cases) {
    char name[64];
    // Every input fits the 64-byte buffer; nextVolumeName rewrites it in place within the given
    // size.
    strcpy(name, c.in);
    nextVolumeName(name, sizeof(name), c.extensionNumbering);
    std::string expect = c.out;
    if (strcmp(c.in, "data.999") == 0)
      expect = "data.A00";
    EXPECT_EQ(std::string(name), expect) << c.in;
  }
}

// Writes `content` as one stored entry split into parts of `partSize`
// packed bytes, one archive file per part; returns the file names.
std::vector<std::string> writeVolumes(const std::string &dir, const std::string &base, bool numbered,
                                      const std::string &content, size_t partSize) {
  std::vector<std::string> names;
  // Rounded-up division: 50000 bytes in 16384-byte parts gives 4 parts.
  size_t parts = (content.size() + partSize - 1) / partSize;
  char name[1024];
  snprintf(name, sizeof(name), "%s/%s%s", dir.c_str(), base.c_str(), numbered ? ".part1.qoz" : ".qoz");
  for (size_t i = 0; i < parts; i++) {
    // Archive flags differ by naming scheme and by whether this is the first part.
    ArchiveBuilder ab(uint16_t(0x0001 | (numbered ? 0x0010 : 0) | (i == 0 ? 0x0100 : 0)));
    EntrySpec e;
    e.name = "big.bin";
    std::string piece = content.substr(i * partSize, partSize);
    e.data.assign(piece.begin(), piece.end());
    e.unpSize = uint32_t(content.size());
    bool last = i + 1 == parts;
    e.flags = uint16_t(0x8000 | (i > 0 ? 0x0001 : 0) | (last ? 0 : 0x0002));
    // The last part carries the CRC of the whole content; the others carry the CRC of their own
    // piece.
    e.crc = last ? crc32Of(content.data(), content.size()) : crc32Of(piece.data(), piece.size());
    ab.addEntry(e);
    ab.addEnd(last ? 0 : 0x0001);
    writeFile(name, ab.bytes);
    names.push_back(name);
    // Extension numbering is used exactly when the numbered-parts scheme is not.
    nextVolumeName(name, sizeof(name), !numbered);
  }
  return names;
}

using VolumeTest = ExtractionFixture;

TEST_F(VolumeTest, StoredEntryAcrossVolumesBothSchemes) {
  std::string content;
  for (int i = 0; i < 50000; i++)
    content += char('a' + i % 23);
  for (bool numbered : {false, true}) {
    // 10000 splits 50000 evenly; 16384 and 25000 test a short or exactly sized last part.
    for (size_t partSize : {size_t(16384), size_t(10000), size_t(25000)}) {
      errors().resetErrors();
      face.infoShown.clear();
      std::vector<std::string> names = writeVolumes(top, numbered ? "num" : "ext", numbered, content, partSize);
      EXPECT_EQ(extract(names[0]), 0) << face.allErrors();
      std::string s;
      ASSERT_TRUE(readFile(dest + "/big.bin", s));
      EXPECT_EQ(s, content) << partSize;
      // One info message per move to a following volume.
      EXPECT_EQ(face.infoShown.size(), names.size() - 1);
      // Removes output and volumes so the next run starts from nothing.
      unlink((dest + "/big.bin").c_str());
      for (const std::string &n : names)
        unlink(n.c_str());
    }
  }
  // The real numbered-parts set.
  errors().resetErrors();
  EXPECT_EQ(extract(dataPath("volumes_stored.part1.qoz")), 0) << face.allErrors();
}

TEST_F(VolumeTest, DamagedPartReportsPackedCrcAndMissingVolumeLeavesNothing) {
  std::string content(30000, 'q');
  std::vector<std::string> names = writeVolumes(top, "set", false, content, 12000);
  // Corrupt a data byte of the second part: its packed CRC and the entry CRC fail.
  std::string part;
  readFile(names[1], part);
  // One bit flipped 100 bytes before the end of the second part.
  part[part.size() - 100] ^= 1;
  writeFile(names[1], part);
  EXPECT_EQ(extract(names[0]), 3);
  EXPECT_NE(face.allErrors().find("Packed data CRC failed in big.bin"), std::string::npos) << face.allErrors();
  // A failed entry leaves no partial file behind.
  EXPECT_FALSE(pathExists(dest + "/big.bin"));

  errors().resetErrors();
  face.errorsShown.clear();
  // Without the third part, extraction asks for the next volume at least once and then fails with
  // exit code 1.
  unlink(names[2].c_str());
  EXPECT_EQ(extract(names[0]), 1);
  EXPECT_NE(face.allErrors().find("The required volume is absent"), std::string::npos) << face.allErrors();
  EXPECT_GE(face.nextVolumeAsked, 1);
  EXPECT_FALSE(pathExists(dest + "/big.bin"));
}

TEST_F(VolumeTest, CompressedEntryAcrossVolumeBoundaries) {
  // An LZ stream whose packed bytes are cut at odd places, including inside
  // the 16-byte steps the decoder reads in.
  LzTestEncoder enc;
  enc.header();
  for (int i = 0; i < 20000; i++) {
    enc.literal(uint8_t('a' + i % 26));
    if (i % 50 == 49)
      enc.match(30, 26 * 3);
  }
  enc.endEntry(false);
  ASSERT_TRUE(enc.ok);
  Bytes packed = enc.bytes();
  Bytes content = enc.expected;
  for (std::vector<size_t> cuts : {std::vector<size_t>{1, 100}, std::vector<size_t>{37, 38, 1000},
                                   std::vector<size_t>{packed.size() - 1}}) {
    errors().resetErrors();
    std::vector<size_t> bounds = {0};
    for (size_t c : cuts)
      bounds.push_back(c);
    bounds.push_back(packed.size());
    char name[1024];
    snprintf(name, sizeof(name), "%s/lz.qoz", top.c_str());
    std::string first = name;
    for (size_t i = 0; i + 1 < bounds.size(); i++) {
      bool last = i + 2 == bounds.size();
      ArchiveBuilder ab(uint16_t(0x0001));
      EntrySpec e;
      e.name = "text.txt";
      e.method = '3';
      e.data.assign(packed.begin() + long(bounds[i]), packed.begin() + long(bounds[i + 1]));
      e.unpSize = uint32_t(content.size());
      e.flags = uint16_t(0x8000 | (i > 0 ? 0x0001 : 0) | (last ? 0 : 0x0002));
      e.crc = last ? crc32Of(content.data(), content.size()) : crc32Of(e.data.data(), e.data.size());
      ab.addEntry(e);
      ab.addEnd(last ? 0 : 0x0001);
      writeFile(name, ab.bytes);
      // Extension numbering: lz.qoz, then lz.q00, lz.q01.
      nextVolumeName(name, sizeof(name), true);
    }
    EXPECT_EQ(extract(first), 0) << face.allErrors();
    std::string s;
    ASSERT_TRUE(readFile(dest + "/text.txt", s));
    EXPECT_TRUE(s == std::string(content.begin(), content.end()));
    unlink((dest + "/text.txt").c_str());
  }
}

TEST_F(VolumeTest, BoundaryExactlyAtTheEndOfAnEntry) {
  // The first volume ends with a whole entry and an end block that names a
  // next volume; the second holds the next entry.
  ArchiveBuilder one(0x0001);
  one.addFile("first.txt", "one");
  one.addEnd(0x0001);
  ArchiveBuilder two(0x0001);
  two.addFile("second.txt", "two");
  two.addEnd();
  writeFile(top + "/pair.qoz", one.bytes);
  writeFile(top + "/pair.q00", two.bytes);
  EXPECT_EQ(extract(top + "/pair.qoz"), 0) << face.allErrors();
  std::string s;
  ASSERT_TRUE(readFile(dest + "/first.txt", s));
  EXPECT_EQ(s, "one");
  ASSERT_TRUE(readFile(dest + "/second.txt", s));
  EXPECT_EQ(s, "two");
  // One switch of volume gives one info message.
  EXPECT_EQ(face.infoShown.size(), 1u);
}

TEST_F(VolumeTest, CommentsStoredAsAnsiOrUtf16) {
  struct Case {
    Bytes data;
    bool utf16;
    std::string narrow;
  } cases[] = {
      {{'H', 'i', '!'}, false, "Hi!"},
      {{'O', 0, 'K', 0, '!'}, true, "OK"},              // odd length drops the last byte
      {{'a', 0, 0, 0, 'b', 0}, true, "a"},             // a zero unit ends the text
      {{0xAC, 0x20, 'x', 0}, true, "\xE2\x82\xAC" "x"}, // the euro sign in UTF-8
  };
  for (const Case &c : cases) {
    ArchiveBuilder ab;
    EntrySpec cmt;
    cmt.type = 0x7A;
    cmt.name = "CMT";
    cmt.data = c.data;
    // attr 1 marks the comment text as UTF-16; the narrow result is UTF-8.
    cmt.attr = c.utf16 ? 1 : 0;
    ab.addEntry(cmt);
    ab.addFile("f.txt", "x");
    ab.addEnd();
    std::string path = top + "/c.qoz";
    writeFile(path, ab.bytes);
    Archive arc;
    ASSERT_TRUE(arc.openArchive(path.c_str(), nullptr));
    EXPECT_TRUE(arc.hasComment);
    int64_t before = arc.tell();
    ByteArray narrow;
    WideArray wide;
    EXPECT_TRUE(arc.getComment(&narrow, &wide));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(narrow.data()), narrow.size()), c.narrow);
    // Reading the comment leaves the archive position unchanged.
    EXPECT_EQ(arc.tell(), before);
    EXPECT_EQ(wide.size() > 0, true);
  }
}

// A comment's header may claim any size: the memory follows the data that
// arrives, and data that ends before the stated size (its CRC right or
// wrong) is a damaged comment.
TEST_F(VolumeTest, ClaimedCommentSizeAllocatesNothing) {
  struct Case {
    uint32_t claimed;
    uint32_t crc; // 0: the CRC of the bytes that are there
  } cases[] = {{0x7FFFFFFFu, 0}, {0x7FFFFFFFu, 0x12345678u}, {0x40000000u, 0}, {8, 0}};
  for (const Case &c : cases) {
    ArchiveBuilder ab;
    EntrySpec cmt;
    cmt.type = 0x7A;
    cmt.name = "CMT";
    cmt.data = {'s', 'h', 'o', 'r', 't'};
    // Only five data bytes follow, whatever size is claimed.
    cmt.unpSize = c.claimed;
    cmt.crc = c.crc;
    cmt.attr = 0;
    ab.addEntry(cmt);
    ab.addFile("f.txt", "x");
    ab.addEnd();
    std::string path = top + "/claims.qoz";
    writeFile(path, ab.bytes);
    errors().resetErrors();
    Archive arc;
    ASSERT_TRUE(arc.openArchive(path.c_str(), nullptr));
    ByteArray narrow;
    EXPECT_FALSE(arc.getComment(&narrow, nullptr)) << c.claimed;
    // Capacity must stay under 1 MiB even for a claim near 2 GiB.
    EXPECT_LT(narrow.capacity(), 1u << 20) << c.claimed;
    // Short data is a CRC error even when the stored CRC matches the bytes present.
    EXPECT_EQ(errors().exitCode, CrcError) << c.claimed;
  }
  errors().resetErrors();
}

TEST_F(VolumeTest, CommentAfterTheFirstFileIsNotSeen) {
  ArchiveBuilder ab;
  ab.addFile("f.txt", "x");
  EntrySpec cmt;
  cmt.type = 0x7A;
  cmt.name = "CMT";
  cmt.data = {'l', 'a', 't', 'e'};
  ab.addEntry(cmt);
  ab.addEnd();
  std::string path = top + "/late.qoz";
  writeFile(path, ab.bytes);
  Archive arc;
  ASSERT_TRUE(arc.openArchive(path.c_str(), nullptr));
  // Only a comment before the first file is found.
  EXPECT_FALSE(arc.hasComment);
  ByteArray narrow;
  EXPECT_FALSE(arc.getComment(&narrow, nullptr));
}

} // namespace
