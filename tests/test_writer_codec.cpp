// The writer's building blocks checked against the engine's readers: the
// LZ encoder against the decoder, the cipher against the decryptor, and
// headers (64-bit sizes, times) against the archive reader.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive/Archive.h"
#include "crypt/Decryptor.h"
#include "pack/ArchiveWriter.h"
#include "pack/Encryptor.h"
#include "pack/HeaderCoding.h"
#include "pack/LzEncoder.h"
#include "pack/PpmEncoder.h"
#include "platform/Crc32.h"
#include "support/MemoryUnpacker.h"
#include "support/TestUtil.h"

namespace {

struct VectorSink : PackSink {
  std::vector<uint8_t> bytes;
  bool put(const uint8_t *data, size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
};

std::vector<uint8_t> textLike(size_t size, uint32_t seed) {
  static const char *words[] = {"the ", "archive ", "window ", "of ", "block ", "header ", "and ", "a ",
                                "distance ", "code\n", "length ", "table ", "match ", "x", "y", "z"};
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  while (out.size() < size) {
    const char *w = words[rng() % 16];
    out.insert(out.end(), w, w + strlen(w));
  }
  out.resize(size);
  return out;
}

std::vector<uint8_t> randomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(size);
  for (auto &b : out)
    b = uint8_t(rng());
  return out;
}

// Random blocks repeated at distances around the decoder's length bonus
// thresholds (0x2000, 0x40000) and near the window's end.
std::vector<uint8_t> farRepeats(uint32_t seed) {
  // Long enough that the farthest distance below still lands inside it.
  std::vector<uint8_t> out = randomBytes(0x3FFF00 + 4096, seed);
  std::mt19937 rng(seed + 1);
  for (uint32_t d : {0x1FFFu, 0x2000u, 0x2001u, 0x3FFFFu, 0x40000u, 0x40001u, 0x3FFF00u}) {
    size_t from = out.size() - d;
    size_t len = 3 + rng() % 300;
    for (size_t i = 0; i < len; i++)
      out.push_back(out[from + i]);
    out.push_back(uint8_t(rng()));
  }
  return out;
}

// Encodes the pieces as entries (solid or not), decodes them with one
// decoder run and compares.
void roundTrip(const std::vector<std::vector<uint8_t>> &entries, int level, bool solid, size_t feedPiece,
               const std::string &what) {
  LzEncoder enc;
  ASSERT_TRUE(enc.init(level));
  MemoryUnpacker dec;
  for (size_t e = 0; e < entries.size(); e++) {
    const std::vector<uint8_t> &data = entries[e];
    VectorSink sink;
    bool solidEntry = solid && e > 0;
    enc.beginEntry(solidEntry);
    for (size_t at = 0; at < data.size(); at += feedPiece)
      ASSERT_TRUE(enc.feed(data.data() + at, std::min(feedPiece, data.size() - at), sink));
    ASSERT_TRUE(enc.endEntry(sink));
    std::vector<uint8_t> out(data.size() + 1);
    uint64_t n = dec.run(sink.bytes.data(), sink.bytes.size(), out.data(), uint32_t(out.size()),
                         int64_t(data.size()), solidEntry);
    ASSERT_EQ(n, data.size()) << what << " entry " << e << " level " << level;
    out.resize(data.size());
    ASSERT_TRUE(out == data) << what << " entry " << e << " level " << level;
  }
}

TEST(WriterLz, RoundTripsThroughTheDecoderAtEveryLevel) {
  std::vector<uint8_t> zeros(300000, 0);
  struct Case {
    std::string name;
    std::vector<std::vector<uint8_t>> entries;
    size_t feedPiece;
  } cases[] = {
      {"text", {textLike(150000, 1)}, 65536},
      {"random", {randomBytes(200000, 2)}, 1 << 20},
      {"zeros", {zeros}, 1},
      {"tiny", {{7}, {1, 2}, std::vector<uint8_t>(5, 9)}, 3},
      {"entries", {textLike(5000, 3), textLike(70000, 3), randomBytes(1000, 4), textLike(1, 5)}, 4096},
  };
  for (const Case &c : cases)
    for (int level = 1; level <= 5; level++)
      for (bool solid : {false, true})
        roundTrip(c.entries, level, solid, c.feedPiece, c.name);
}

TEST(WriterLz, FarMatchesAndLongInputsAcrossTheWindow) {
  // Longer than the encoder's buffer, so its history slides; fed in odd pieces.
  std::vector<uint8_t> big = farRepeats(7);
  std::vector<uint8_t> more = randomBytes(4500000, 8);
  big.insert(big.end(), more.begin(), more.end());
  for (int level : {1, 3, 5})
    roundTrip({big}, level, false, 999983, "far");
  // Solid: the second entry matches into the first one's data.
  roundTrip({farRepeats(9), farRepeats(9)}, 3, true, 1 << 20, "solid far");
}

TEST(WriterLz, CompressesRedundantData) {
  std::vector<uint8_t> text = textLike(1 << 20, 11);
  LzEncoder enc;
  ASSERT_TRUE(enc.init(3));
  VectorSink sink;
  enc.beginEntry(false);
  ASSERT_TRUE(enc.feed(text.data(), text.size(), sink));
  ASSERT_TRUE(enc.endEntry(sink));
  EXPECT_LT(sink.bytes.size(), text.size() / 3);
}

// A copy of older text that holds many copies of one stretch: inside the
// repetition the chains find the stretch's nearer copies first, long enough
// for the optimal parse to take them as they come. Levels 4 and 5 must go
// on with the repetition's distance instead, so the second copy costs them
// no more than it costs lazy -m3. (They broke the repetition at every such
// stretch: here -m4 and -m5 paid a third more than -m3 for the copy, and
// on 1 GiB of repeated C++ headers -m4's archive came out 2.5 times the
// size of -m3's.)
TEST(WriterLz, RepetitionKeepsItsDistanceThroughNearerCopiesOfAStretch) {
  std::vector<uint8_t> stretch = textLike(300, 41), once;
  for (uint32_t i = 0; i < 40; i++) {
    std::vector<uint8_t> r = textLike(2000, 42 + i);
    once.insert(once.end(), r.begin(), r.end());
    once.insert(once.end(), stretch.begin(), stretch.end());
  }
  std::vector<uint8_t> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  auto packedSize = [](const std::vector<uint8_t> &data, int level) {
    LzEncoder enc;
    EXPECT_TRUE(enc.init(level));
    VectorSink sink;
    enc.beginEntry(false, true);
    EXPECT_TRUE(enc.feed(data.data(), data.size(), sink));
    EXPECT_TRUE(enc.endEntry(sink));
    return sink.bytes.size();
  };
  size_t secondCopy[6] = {};
  for (int level : {3, 4, 5})
    secondCopy[level] = packedSize(twice, level) - packedSize(once, level);
  EXPECT_LE(secondCopy[4], secondCopy[3]) << secondCopy[4];
  EXPECT_LE(secondCopy[5], secondCopy[3]) << secondCopy[5];
  for (int level : {4, 5})
    roundTrip({twice}, level, false, 1 << 20, "twice");
}

TEST(WriterPpm, EntriesRoundTripIncludingTheEscapeByte) {
  std::vector<uint8_t> escapes = textLike(20000, 21);
  for (size_t i = 0; i < escapes.size(); i += 97)
    escapes[i] = 2;
  escapes.push_back(2);
  std::vector<uint8_t> withTail = textLike(3000, 22);
  withTail.push_back(2);
  withTail.push_back(2);
  std::vector<std::vector<uint8_t>> entries = {textLike(400000, 20), escapes, {2}, withTail, randomBytes(5000, 23)};
  PpmEncoder enc;
  MemoryUnpacker dec;
  for (const std::vector<uint8_t> &data : entries) {
    VectorSink sink;
    enc.beginEntry(sink);
    ASSERT_TRUE(enc.feed(data.data(), data.size(), sink));
    ASSERT_TRUE(enc.endEntry(sink));
    std::vector<uint8_t> out(data.size() + 1);
    uint64_t n = dec.run(sink.bytes.data(), sink.bytes.size(), out.data(), uint32_t(out.size()),
                         int64_t(data.size()), false);
    ASSERT_EQ(n, data.size());
    out.resize(data.size());
    EXPECT_TRUE(out == data);
  }
}

// One entry whose stretches alternate between the two coders: the LZ
// block ends with the mark for a new header, the model's run with its
// switch code and final bytes, and each takes over where the other
// stopped. Later LZ runs match into what the model coded, and the model
// goes on with what it learned. Plans that start or end with either
// coder, one-byte runs and the escape byte at run edges all read back.
TEST(WriterMixed, LzAndModelRunsAlternateWithinOneEntry) {
  std::vector<uint8_t> text = textLike(90000, 31);
  std::vector<uint8_t> bytes = randomBytes(30000, 32);
  text[0] = 2;
  text[text.size() - 1] = 2;
  struct Run {
    bool ppm;
    const std::vector<uint8_t> *data;
    size_t from, size;
  };
  std::vector<std::vector<Run>> plans = {
      {{false, &text, 0, 40000}, {true, &text, 40000, 50000}, {false, &text, 0, 40000}},
      {{true, &text, 0, 30000}, {false, &bytes, 0, 30000}, {true, &text, 30000, 60000}, {false, &text, 0, 60000}},
      {{true, &text, 0, 1}, {false, &text, 1, 1}, {true, &text, 2, 1}, {false, &text, 89999, 1}},
      {{false, &text, 89999, 1}, {true, &text, 0, 90000}},
  };
  for (int level : {3, 5}) {
    for (size_t p = 0; p < plans.size(); p++) {
      LzEncoder lz;
      ASSERT_TRUE(lz.init(level));
      PpmEncoder ppm;
      VectorSink sink;
      std::vector<uint8_t> expected;
      lz.beginEntry(false, true);
      bool inPpm = false, ppmStarted = false;
      size_t beforeLast = 0;
      for (const Run &r : plans[p]) {
        const uint8_t *d = r.data->data() + r.from;
        if (r.ppm != inPpm) {
          if (r.ppm) {
            ASSERT_TRUE(lz.pause(sink));
            ppm.beginEntry(sink, ppmStarted);
            ppmStarted = true;
          } else {
            ASSERT_TRUE(ppm.endRun(sink));
          }
          inPpm = r.ppm;
        }
        beforeLast = sink.bytes.size();
        if (inPpm) {
          ASSERT_TRUE(ppm.feed(d, r.size, sink));
          lz.appendUncoded(d, r.size);
        } else {
          ASSERT_TRUE(lz.feed(d, r.size, sink));
        }
        expected.insert(expected.end(), d, d + r.size);
      }
      ASSERT_TRUE(inPpm ? ppm.endEntry(sink) : lz.endEntry(sink));
      MemoryUnpacker dec;
      std::vector<uint8_t> out(expected.size() + 1);
      uint64_t n = dec.run(sink.bytes.data(), sink.bytes.size(), out.data(), uint32_t(out.size()),
                           int64_t(expected.size()), false);
      ASSERT_EQ(n, expected.size()) << "plan " << p << " level " << level;
      out.resize(expected.size());
      EXPECT_TRUE(out == expected) << "plan " << p << " level " << level;
      if (p == 1) { // the last run repeats what the model coded: a few long matches
        EXPECT_LT(sink.bytes.size() - beforeLast, 600u) << "level " << level;
      }
    }
  }
}

// Machine code as the x86 filter sees it: short instructions with calls
// and jumps to a few dozen places.
std::vector<uint8_t> callHeavyCode(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> d(size);
  for (uint8_t &b : d)
    b = uint8_t(rng() % 16);
  for (size_t pos = 0; pos + 16 < size; pos += 8 + rng() % 5) {
    d[pos + 2] = rng() % 3 ? 0xE8 : 0xE9;
    uint32_t rel = uint32_t((rng() % 50) * 4099) - uint32_t(pos + 7);
    for (int k = 0; k < 4; k++)
      d[pos + 3 + k] = uint8_t(rel >> (8 * k));
  }
  return d;
}

// Code stretches go through the x86 transform, block by block with a
// filter record each, and the decoder's filter machine turns them back:
// at every level, fed in odd pieces, with stretches that cross feeds,
// span several filter blocks, end past the entry or lie beyond it, and in
// a solid stream where each entry defines the filter afresh. The filter
// makes such code smaller.
TEST(WriterLz, CodeRangesGoThroughTheX86Filter) {
  std::vector<uint8_t> code = callHeavyCode(600000, 41);
  std::vector<uint8_t> small = callHeavyCode(30000, 42);
  struct Case {
    const char *what;
    std::vector<CodeRange> ranges;
  } cases[] = {
      {"whole", {{0, 600000}}},
      {"inner stretches", {{1000, 250001}, {250001, 250003}, {300000, 560000}}},
      {"past the end", {{500000, 900000}, {950000, 990000}}},
      {"none", {}},
  };
  size_t plain = 0, filtered = 0;
  for (int level : {1, 3, 5}) {
    for (const Case &c : cases) {
      LzEncoder enc;
      ASSERT_TRUE(enc.init(level));
      MemoryUnpacker dec;
      for (int e = 0; e < 2; e++) { // the second entry continues the stream
        const std::vector<uint8_t> &data = e == 0 ? code : small;
        VectorSink sink;
        enc.beginEntry(e > 0);
        std::vector<CodeRange> ranges = e == 0 ? c.ranges : std::vector<CodeRange>{{100, 29000}};
        if (c.ranges.empty())
          ranges.clear();
        enc.setCodeRanges(ranges.data(), uint32_t(ranges.size()));
        for (size_t at = 0; at < data.size(); at += 77777)
          ASSERT_TRUE(enc.feed(data.data() + at, std::min<size_t>(77777, data.size() - at), sink));
        ASSERT_TRUE(enc.endEntry(sink));
        std::vector<uint8_t> out(data.size() + 1);
        uint64_t n = dec.run(sink.bytes.data(), sink.bytes.size(), out.data(), uint32_t(out.size()),
                             int64_t(data.size()), e > 0);
        ASSERT_EQ(n, data.size()) << c.what << " level " << level << " entry " << e;
        out.resize(data.size());
        EXPECT_TRUE(out == data) << c.what << " level " << level << " entry " << e;
        if (level == 5 && e == 0 && c.ranges.empty())
          plain = sink.bytes.size();
        if (level == 5 && e == 0 && c.ranges.size() == 1 && c.ranges[0].start == 0)
          filtered = sink.bytes.size();
      }
    }
  }
  EXPECT_LT(filtered * 10, plain * 9) << filtered << " against " << plain;
}

// Code stretches in an entry where LZ and the model take turns: the model
// sends the filter records of its blocks in its own stream, LZ's stretches
// after a model run still go through the filter (LZ is given the model's
// stretches too and must pass over them), and whichever coder sends the
// first record defines the program, once for both: a second definition
// would drop blocks still waiting in the decoder.
TEST(WriterMixed, CodeStretchesGoThroughTheFilterInBothCoders) {
  const size_t third = 300000;
  std::vector<uint8_t> code = callHeavyCode(3 * third, 43);
  struct Case {
    const char *what;
    bool model[3];
    bool filter;
  } cases[] = {
      {"LZ, model, LZ", {false, true, false}, true},
      {"model, LZ, model", {true, false, true}, true},
      {"LZ, model, LZ without the filter", {false, true, false}, false},
  };
  size_t filtered = 0, plain = 0;
  for (const Case &c : cases) {
    LzEncoder lz;
    ASSERT_TRUE(lz.init(5));
    PpmEncoder ppm;
    VectorSink sink;
    lz.beginEntry(false, false);
    std::vector<CodeRange> ranges = {{0, third}, {third, 2 * third}, {2 * third, 3 * third}};
    if (!c.filter)
      ranges.clear();
    lz.setCodeRanges(ranges.data(), uint32_t(ranges.size()));
    bool inModel = false;
    size_t lastRunFrom = 0;
    std::vector<uint8_t> block(maxX86Block);
    for (int t = 0; t < 3; t++) {
      size_t from = t * third;
      if (c.model[t]) {
        ASSERT_TRUE(lz.pause(sink));
        ppm.beginEntry(sink);
        for (size_t at = from; at < from + third; at += maxX86Block) {
          uint32_t n = uint32_t(std::min<size_t>(maxX86Block, from + third - at));
          memcpy(block.data(), code.data() + at, n);
          if (c.filter) {
            ASSERT_TRUE(ppm.feedCodeBlock(block.data(), n, uint32_t(at), !lz.filterDefined(), sink));
            lz.setFilterDefined();
          } else {
            ASSERT_TRUE(ppm.feed(block.data(), n, sink));
          }
          lz.appendUncoded(block.data(), n);
        }
      } else {
        if (inModel) {
          ASSERT_TRUE(ppm.endRun(sink));
        }
        lastRunFrom = sink.bytes.size();
        for (size_t at = from; at < from + third; at += 77777)
          ASSERT_TRUE(lz.feed(code.data() + at, std::min<size_t>(77777, from + third - at), sink));
      }
      inModel = c.model[t];
    }
    ASSERT_TRUE(inModel ? ppm.endEntry(sink) : lz.endEntry(sink));
    MemoryUnpacker dec;
    std::vector<uint8_t> out(code.size() + 1);
    uint64_t n = dec.run(sink.bytes.data(), sink.bytes.size(), out.data(), uint32_t(out.size()),
                         int64_t(code.size()), false);
    ASSERT_EQ(n, code.size()) << c.what;
    out.resize(code.size());
    EXPECT_TRUE(out == code) << c.what;
    if (!c.model[0]) // LZ's run after the model's, with and without the filter
      (c.filter ? filtered : plain) = sink.bytes.size() - lastRunFrom;
  }
  EXPECT_LT(filtered * 10, plain * 9) << filtered << " against " << plain;
}

TEST(WriterCipher, MatchesTheStandardVectorAndTheDecryptor) {
  // FIPS-197 appendix C.1.
  uint8_t key[16], plain[16], out[16];
  for (int i = 0; i < 16; i++) {
    key[i] = uint8_t(i);
    plain[i] = uint8_t(i * 0x11);
  }
  static const uint8_t expected[16] = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                                       0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
  aesEncryptBlockOnce(key, plain, out);
  EXPECT_EQ(0, memcmp(out, expected, 16));

  // Passwords on both sides of the length where the old derivation starts
  // rewriting its input (29 characters with a salt).
  for (std::string password : {std::string("a"), std::string("pässwörd"), std::string(28, 'k'), std::string(40, 'q'), std::string(127, 'z')}) {
    uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<uint8_t> data = randomBytes(16 * 37, 5);
    std::vector<uint8_t> copy = data;
    Encryptor enc;
    enc.setKey(password.c_str(), salt);
    enc.encryptBlocks(copy.data(), 20);
    enc.encryptBlocks(copy.data() + 16 * 20, 17);
    EXPECT_NE(copy, data);
    Decryptor dec;
    dec.setKey(password.c_str(), salt, false, false);
    dec.decryptBlocks(copy.data(), int32_t(copy.size()));
    EXPECT_EQ(copy, data) << password;
  }
}

TEST(WriterRandom, SaltsDiffer) {
  uint8_t a[8], b[8];
  ASSERT_TRUE(systemRandom(a, 8));
  ASSERT_TRUE(systemRandom(b, 8));
  EXPECT_NE(0, memcmp(a, b, 8));
}

class WriterHeaders : public ::testing::Test {
protected:
  void SetUp() override {
    top = makeTempDir();
    errors().resetErrors();
  }
  void TearDown() override { removeTree(top); }
  std::string top;
  RecordingShell face;
};

// A header written with 64-bit sizes, a Unicode name and an extended time
// reads back with the same values (the data area itself is a stub).
TEST_F(WriterHeaders, LargeSizesNamesAndTimesReadBack) {
  struct Case {
    uint64_t unpSize;
    std::string name;
    bool large;
    uint64_t stamp;
  } cases[] = {
      {0x123456789ull, "big.bin", true, 133500000001234567ull},
      {5, "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80.txt", false, 133500000010000000ull},
      {0xFFFFFFFFull, "edge", true, 133500000019999999ull},
  };
  for (const Case &c : cases) {
    std::string path = top + "/h.qoz";
    ArchiveSettings s;
    s.archiveName = path;
    s.overwrite = true;
    ArchiveWriter w;
    ASSERT_TRUE(w.open(s)) << w.error;
    EntryHeader h;
    h.name = reinterpret_cast<const uint8_t *>(c.name.data());
    h.nameSize = uint32_t(c.name.size());
    if (c.name != "big.bin" && c.name != "edge")
      h.flags |= entryUnicode;
    h.large = c.large;
    h.attributes = 0x21;
    stampToHeaderTime(c.stamp, h);
    ASSERT_TRUE(w.beginEntry(h));
    uint8_t data[3] = {1, 2, 3};
    ASSERT_TRUE(w.writeData(data, 3));
    ASSERT_TRUE(w.endEntry(c.unpSize, 0x12345678));
    ASSERT_TRUE(w.finish());

    Archive arc;
    ASSERT_TRUE(arc.openArchive(path.c_str(), nullptr));
    ASSERT_GT(arc.readHeader(), 0u);
    ASSERT_EQ(arc.curHeaderType, uint32_t(typeFile));
    EXPECT_FALSE(arc.brokenHeader);
    EXPECT_EQ(uint64_t(arc.fileHeader.fullUnpSize), c.unpSize);
    EXPECT_EQ(arc.fileHeader.fullPackSize, 3);
    EXPECT_EQ(arc.fileHeader.fileCrc, 0x12345678u);
    EXPECT_EQ(arc.fileHeader.fileAttr, 0x21u);
    EXPECT_EQ(arc.fileHeader.mtime.toSystemTime(), c.stamp) << c.name;
    if (h.flags & entryUnicode) {
      char narrow[4096];
      ASSERT_TRUE(wideToNarrow(arc.fileHeader.wideName, narrow, sizeof(narrow)));
      EXPECT_EQ(std::string(narrow), c.name);
    } else {
      EXPECT_EQ(std::string(arc.fileHeader.name), c.name);
    }
    arc.seekToNext();
    ASSERT_GT(arc.readHeader(), 0u);
    EXPECT_EQ(arc.curHeaderType, uint32_t(typeEnd));
  }
}

} // namespace
