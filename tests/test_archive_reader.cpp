/*
 * Tests the archive reader on byte images written into a temporary folder. The tests cover finding
 * the marker behind a stub, reading main and file headers field by field, and how broken,
 * truncated or odd headers set brokenHeader, the exit code and the message shown. Each test opens
 * a file, calls isArchive (or openArchive), then walks blocks with readHeader and seekToNext. It
 * then checks what RecordingShell recorded. The fixture resets the shared error state before each
 * test so that exit codes do not carry over.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "archive/Archive.h"
#include "platform/Markers.h"
#include "support/ArchiveBuilder.h"
#include "support/TestUtil.h"

namespace {

class ArchiveReaderTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir = makeTempDir();
    // The error state is shared across tests, so an exit code left by an earlier test would
    // otherwise show up here.
    errors().resetErrors();
  }
  void TearDown() override { removeTree(dir); }
  std::string put(const std::string &name, const Bytes &b) {
    std::string p = dir + "/" + name;
    writeFile(p, b);
    return p;
  }
  std::string dir;
  RecordingShell face;
};

const uint8_t sampleMain[13] = {0xCF, 0x90, 0x73, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

TEST_F(ArchiveReaderTest, SampleMainHeaderChecksOut) {
  // The first two header bytes must equal the low 16 bits of the inverted CRC-32 of the header's
  // other 11 bytes.
  EXPECT_EQ(~crc32Update(0xFFFFFFFFu, sampleMain + 2, 11) & 0xFFFF, 0x90CFu);
  Bytes b(archiveMarkerBytes(), archiveMarkerBytes() + 7);
  b.insert(b.end(), sampleMain, sampleMain + 13);
  Archive arc;
  ASSERT_TRUE(arc.open(put("a.qoz", b).c_str(), nullptr));
  EXPECT_TRUE(arc.isArchive(false));
  EXPECT_EQ(arc.sfxSize, 0u);
  // The next block starts at 7 marker bytes + 13 header bytes = 20.
  EXPECT_EQ(arc.nextBlockPos, 20);
  EXPECT_TRUE(face.errorsShown.empty());
}

TEST_F(ArchiveReaderTest, SampleFileHeaderFields) {
  // The 45-byte header: 32 fixed bytes, then a 13-byte name field
  // (9 narrow bytes, a zero, 3 bytes of compact encoding).
  const uint8_t fixed[32] = {0xEF, 0x03, 0x74, 0x60, 0x82, 0x2D, 0x00, 0xE6, 0xCC, 0x01, 0x00,
                             0xE0, 0x42, 0x05, 0x00, 0x02, 0xEC, 0xF0, 0x7C, 0x8E, 0x09, 0x5B,
                             0x84, 0x35, 0x1D, 0x33, 0x0D, 0x00, 0x20, 0x00, 0x00, 0x00};
  Bytes b(archiveMarkerBytes(), archiveMarkerBytes() + 7);
  b.insert(b.end(), sampleMain, sampleMain + 13);
  b.insert(b.end(), fixed, fixed + 32);
  const char narrow[] = "file1.txt";
  b.insert(b.end(), narrow, narrow + 9);
  const uint8_t enc[4] = {0x00, 0x01, 0xC0, 0x07};
  b.insert(b.end(), enc, enc + 4);
  Archive arc;
  ASSERT_TRUE(arc.open(put("a.qoz", b).c_str(), nullptr));
  ASSERT_TRUE(arc.isArchive(true));
  // The header size is 32 fixed bytes + 9 name bytes + 4 encoding bytes = 45.
  EXPECT_EQ(arc.readHeader(), 45u);
  const FileHeader &h = arc.fileHeader;
  EXPECT_EQ(arc.curHeaderType, 0x74u);
  EXPECT_EQ(h.flags & 0x0200, 0x0200);
  EXPECT_EQ(h.flags & 0x00E0, 0x0060);
  EXPECT_EQ(h.packSize, 117990u);
  EXPECT_EQ(h.unpSize, 344800u);
  EXPECT_EQ(h.hostOs, 2);
  EXPECT_EQ(h.fileCrc, 0x8E7CF0ECu);
  EXPECT_EQ(h.mtime.year, 2006u);
  EXPECT_EQ(h.mtime.month, 12u);
  EXPECT_EQ(h.mtime.day, 4u);
  EXPECT_EQ(h.mtime.hour, 11u);
  EXPECT_EQ(h.mtime.minute, 24u);
  EXPECT_EQ(h.mtime.second, 18u);
  EXPECT_EQ(h.unpVer, 29);
  EXPECT_EQ(h.method, '3');
  EXPECT_EQ(h.nameSize, 13);
  EXPECT_EQ(h.fileAttr, 0x20u);
  EXPECT_STREQ(h.name, "file1.txt");
  // The next block lies past the main header and this header plus the packed data: 20 + 45 +
  // 117990 = 118055.
  EXPECT_EQ(arc.nextBlockPos, 118055);
}

TEST_F(ArchiveReaderTest, MarkerSearchWindowBehindStub) {
  struct Case {
    size_t stubSize;
    bool found;
    } cases[] = {
      // The search reads 524272 bytes after the first 7 into a zeroed
      // buffer; the marker's last byte is 0, so the last marker found starts
      // at 524273. A marker inside the first 7 bytes but not at 0 is never seen.
      {100864, true}, {524273, true}, {524274, false}, {524279, false}, {3, false}};
  for (const Case &c : cases) {
    ArchiveBuilder ab;
    ab.addFile("a.txt", "hello");
    ab.addEnd();
    Bytes b(c.stubSize, 'M');
    b.insert(b.end(), ab.bytes.begin(), ab.bytes.end());
    Archive arc;
    ASSERT_TRUE(arc.open(put("sfx.exe", b).c_str(), nullptr));
    EXPECT_EQ(arc.isArchive(false), c.found) << c.stubSize;
    if (c.found) {
      // sfxSize is the offset where the marker starts, which here is the length of the stub.
      EXPECT_EQ(arc.sfxSize, c.stubSize);
    }
  }
}

TEST_F(ArchiveReaderTest, FirstOfTwoMarkersWinsAndShortFileIsNoArchive) {
  ArchiveBuilder ab;
  ab.addFile("a.txt", "hello");
  Bytes b(1000, 0);
  b.insert(b.end(), ab.bytes.begin(), ab.bytes.end());
  b.insert(b.end(), 500, 0);
  b.insert(b.end(), ab.bytes.begin(), ab.bytes.end());
  Archive arc;
  ASSERT_TRUE(arc.open(put("two.exe", b).c_str(), nullptr));
  EXPECT_TRUE(arc.isArchive(false));
  // The first copy starts after the 1000 zero bytes, and the search stops there.
  EXPECT_EQ(arc.sfxSize, 1000u);

  Archive tiny;
  ASSERT_TRUE(tiny.open(put("tiny", Bytes{'Q', 'o', 'z'}).c_str(), nullptr));
  // Three bytes cannot hold a marker. The file is simply not an archive and no error is shown.
  EXPECT_FALSE(tiny.isArchive(false));
  EXPECT_TRUE(face.errorsShown.empty());
}

TEST_F(ArchiveReaderTest, BlockAfterMarkerThatIsNoMainHeader) {
  Bytes b(archiveMarkerBytes(), archiveMarkerBytes() + 7);
  Bytes h;
  put1(h, 0x7B);
  put2(h, 0);
  put2(h, 7);
  ArchiveBuilder tmp;
  // Clearing drops whatever the builder starts with, so only the header from finishHeader follows
  // the marker.
  tmp.bytes.clear();
  tmp.finishHeader(h, false);
  b.insert(b.end(), tmp.bytes.begin(), tmp.bytes.end());
  Archive arc;
  ASSERT_TRUE(arc.open(put("x.qoz", b).c_str(), nullptr));
  EXPECT_FALSE(arc.isArchive(false));
  // Unlike a missing marker, a marker followed by the wrong block type is reported as an error.
  ASSERT_EQ(face.errorsShown.size(), 1u);
  EXPECT_EQ(face.errorsShown[0], "The archive header is corrupt");
}

TEST_F(ArchiveReaderTest, BrokenChains) {
  struct Case {
    const char *what;
    int headSizeDelta;
    bool badCrc;
    uint32_t expectRead;
    int exitCode;
    const char *message;
  } cases[] = {
      {"head size below 7", -100, false, 0, 3, "The file \"???\" header is corrupt"},
      {"bad header CRC", 0, true, 1, 1, "The file \"x.txt\" header is corrupt"},
  };
  for (const Case &c : cases) {
    errors().resetErrors();
    face.errorsShown.clear();
    ArchiveBuilder ab;
    EntrySpec e;
    e.name = "x.txt";
    e.data = {'a', 'b'};
    e.headSizeDelta = c.headSizeDelta;
    e.badHeaderCrc = c.badCrc;
    // The -100 in the table only selects this branch. The default header is 32 fixed bytes + 5
    // name bytes = 37, and 37 - 34 gives 3.
    if (c.headSizeDelta < 0)
      e.headSizeDelta = -int(32 + 5) + 3; // headSize 3
    ab.addEntry(e);
    Archive arc;
    ASSERT_TRUE(arc.open(put("b.qoz", ab.bytes).c_str(), nullptr));
    ASSERT_TRUE(arc.isArchive(false)) << c.what;
    uint32_t n = arc.readHeader();
    EXPECT_EQ(n != 0, c.expectRead != 0) << c.what;
    EXPECT_TRUE(arc.brokenHeader) << c.what;
    EXPECT_EQ(errors().exitCode, c.exitCode) << c.what;
    EXPECT_NE(face.allErrors().find(c.message), std::string::npos) << c.what << ": " << face.allErrors();
  }
}

TEST_F(ArchiveReaderTest, ChainThatDoesNotAdvance) {
  // A 64-bit packed size that wraps the next position below the current one.
  ArchiveBuilder ab;
  EntrySpec e;
  e.name = "loop";
  e.flags = 0x8000 | 0x0100;
  e.highPack = 0xFFFFFFFF;
  e.data = {};
  ab.addEntry(e);
  Archive arc;
  ASSERT_TRUE(arc.open(put("c.qoz", ab.bytes).c_str(), nullptr));
  ASSERT_TRUE(arc.isArchive(false));
  // A next position that does not move forward ends the walk instead of reading the same block
  // again.
  EXPECT_EQ(arc.readHeader(), 0u);
  EXPECT_TRUE(arc.brokenHeader);
  EXPECT_EQ(errors().exitCode, 3);
}

TEST_F(ArchiveReaderTest, SizesLargeAndUnrecorded) {
  ArchiveBuilder ab;
  EntrySpec big;
  big.name = "big";
  big.flags = 0x8000 | 0x0100;
  // With these flags, highUnp supplies the upper 32 bits: 2 << 32 | 5 = 0x200000005.
  big.highUnp = 2;
  big.unpSize = 5;
  big.data = {'x'};
  ab.addEntry(big);
  EntrySpec unknown;
  unknown.name = "unknown";
  unknown.unpSize = 0xFFFFFFFF - 0; // marker value below
  unknown.data = {'y'};
  ab.addEntry(unknown);
  // Patch the second entry's unpacked size to the "not recorded" value.
  size_t second = ab.bytes.size() - 1 - (32 + 7);
  ab.bytes[second + 11] = ab.bytes[second + 12] = ab.bytes[second + 13] = ab.bytes[second + 14] = 0xFF;
  // After the patch, the header CRC is recomputed over everything but its first two bytes and
  // stored low byte first, so the header is not rejected as broken.
  Bytes body(ab.bytes.begin() + long(second) + 2, ab.bytes.begin() + long(second) + 32 + 7);
  uint32_t crc = crc32Of(body.data(), body.size());
  ab.bytes[second] = uint8_t(crc);
  ab.bytes[second + 1] = uint8_t(crc >> 8);
  Archive arc;
  ASSERT_TRUE(arc.open(put("s.qoz", ab.bytes).c_str(), nullptr));
  ASSERT_TRUE(arc.isArchive(false));
  ASSERT_NE(arc.readHeader(), 0u);
  EXPECT_EQ(arc.fileHeader.fullUnpSize, int64_t(0x200000005));
  arc.seekToNext();
  ASSERT_NE(arc.readHeader(), 0u);
  EXPECT_STREQ(arc.fileHeader.name, "unknown");
  // The all-ones size is not read as a number but turned into this fixed value.
  EXPECT_EQ(uint64_t(arc.fileHeader.fullUnpSize), 0x7FFFFFFF00000000ull);
  EXPECT_FALSE(arc.brokenHeader);
}

TEST_F(ArchiveReaderTest, NameLongerThanHeaderIsReadWithinTheHeader) {
  ArchiveBuilder ab;
  EntrySpec e;
  e.name = "short";
  e.headSizeDelta = 0;
  ab.addEntry(e);
  // Claim a 4000-byte name in a header that holds 5.
  size_t at = 20;
  // Low byte first, 0xA0 + 0x0F * 256 = 4000.
  ab.bytes[at + 26] = 0xA0;
  ab.bytes[at + 27] = 0x0F;
  Archive arc;
  ASSERT_TRUE(arc.open(put("n.qoz", ab.bytes).c_str(), nullptr));
  ASSERT_TRUE(arc.isArchive(false));
  arc.readHeader();
  EXPECT_TRUE(arc.brokenHeader);
  // The name is cut to the 5 bytes the header actually holds, and the header is still marked
  // broken.
  EXPECT_EQ(strlen(arc.fileHeader.name), 5u);
}

TEST_F(ArchiveReaderTest, ExtendedTimes) {
  struct Case {
    Bytes extra;
    uint32_t second, remainder;
    bool ctimeSet;
  } cases[] = {
      {{0x00, 0x80}, 20, 0, false},
      {{0x00, 0xF0, 0x01, 0x02, 0x03}, 21, 0x030201, false},
      {{0x00, 0x81}, 20, 0, false},
      {{0x00, 0x88, 0x0A, 0x6B, 0x9A, 0x3C}, 20, 0, true},
  };
  // In the second case the three bytes after the flag bytes become remainder 0x030201, low byte
  // first, and the seconds rise from 20 to 21. Only the fourth case sets a creation time.
  for (const Case &c : cases) {
    ArchiveBuilder ab;
    EntrySpec e;
    e.name = "t";
    e.flags = 0x8000 | 0x1000;
    e.extra = c.extra;
    ab.addEntry(e);
    Archive arc;
    ASSERT_TRUE(arc.open(put("t.qoz", ab.bytes).c_str(), nullptr));
    ASSERT_TRUE(arc.isArchive(false));
    ASSERT_NE(arc.readHeader(), 0u);
    EXPECT_FALSE(arc.brokenHeader);
    EXPECT_EQ(arc.fileHeader.mtime.second, c.second);
    EXPECT_EQ(arc.fileHeader.mtime.remainder, c.remainder);
    EXPECT_EQ(arc.fileHeader.ctime.isSet(), c.ctimeSet);
  }
}

TEST_F(ArchiveReaderTest, EndOfFileWithAndWithoutPromisedData) {
  ArchiveBuilder ab;
  ab.addFile("a.txt", "0123456789");
  Bytes whole = ab.bytes;
  // Cutting 4 bytes leaves the header intact but removes part of the data it promises.
  Bytes cut(ab.bytes.begin(), ab.bytes.end() - 4);
  {
    Archive arc;
    ASSERT_TRUE(arc.open(put("whole.qoz", whole).c_str(), nullptr));
    ASSERT_TRUE(arc.isArchive(false));
    ASSERT_NE(arc.readHeader(), 0u);
    arc.seekToNext();
    // An archive that simply ends after complete data, even without an end block, finishes quietly
    // with exit code 0.
    EXPECT_EQ(arc.readHeader(), 0u);
    EXPECT_TRUE(face.errorsShown.empty());
    EXPECT_EQ(errors().exitCode, 0);
  }
  {
    Archive arc;
    ASSERT_TRUE(arc.open(put("cut.qoz", cut).c_str(), nullptr));
    ASSERT_TRUE(arc.isArchive(false));
    ASSERT_NE(arc.readHeader(), 0u);
    arc.seekToNext();
    // Here the data runs short, so the end is reported as unexpected with exit code 1.
    EXPECT_EQ(arc.readHeader(), 0u);
    ASSERT_EQ(face.errorsShown.size(), 1u);
    EXPECT_EQ(face.errorsShown[0], "Unexpected end of archive");
    EXPECT_EQ(errors().exitCode, 1);
  }
}

TEST_F(ArchiveReaderTest, SearchBlockStopsAtEndUnlessAskedForIt) {
  ArchiveBuilder ab;
  ab.addFile("a", "1");
  ab.addFile("b", "2");
  ab.addEnd();
  std::string p = put("s.qoz", ab.bytes);
  Archive arc;
  ASSERT_TRUE(arc.open(p.c_str(), nullptr));
  ASSERT_TRUE(arc.isArchive(false));
  // The archive holds no block of type 0x7A, so the search returns 0.
  EXPECT_EQ(arc.searchBlock(0x7A), 0u);
  // A fresh Archive makes the second search start from the same point as the first.
  Archive arc2;
  ASSERT_TRUE(arc2.open(p.c_str(), nullptr));
  ASSERT_TRUE(arc2.isArchive(false));
  EXPECT_NE(arc2.searchBlock(0x7B), 0u);
  EXPECT_EQ(arc2.curHeaderType, 0x7Bu);
}

TEST_F(ArchiveReaderTest, RealArchivesWalkCleanly) {
  for (const char *name : {"basic.qoz", "windows_host.qoz", "unicode_names.qoz", "lz_normal.qoz",
                           "lz_lowdist.qoz", "comment.qoz", "ppm_lz_switch.qoz"}) {
    Archive arc;
    ASSERT_TRUE(arc.openArchive(dataPath(name).c_str(), nullptr)) << name;
    int files = 0;
    // A readHeader result of 0 ends the walk. Headers of type 0x74 are file headers, as in
    // SampleFileHeaderFields.
    while (arc.readHeader() != 0) {
      if (arc.curHeaderType == 0x74)
        files++;
      arc.seekToNext();
    }
    EXPECT_GT(files, 0) << name;
    EXPECT_FALSE(arc.brokenHeader) << name;
    // Errors are not reset between archives, so a fault in any earlier archive would also fail
    // this check for later ones.
    EXPECT_EQ(errors().exitCode, 0) << name;
  }
}

} // namespace
