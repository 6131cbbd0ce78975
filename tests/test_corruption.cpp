/*
 * Checks that extracting damaged archives never leaves a file on disk whose CRC differs from the
 * one its header records. survey reads each fixture's headers to find the byte ranges of packed
 * data for compressed entries and to map each entry name to its CRC. The test then flips random
 * bits inside those ranges, or cuts the file short within them, and hands each damaged copy to
 * extractAndCheck. That helper extracts into an empty folder, accepts exit codes 0, 1 or 3, and
 * checks every output file by name against the surveyed CRCs.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <random>

#include "archive/Archive.h"
#include "extract/Extractor.h"
#include "support/ArchiveBuilder.h"
#include "support/ExtractRun.h"
#include "support/TestUtil.h"

namespace {

struct DataArea {
  int64_t start, size;
};

// Packed data areas of the compressed entries, and every entry's CRC by name.
void survey(const std::string &path, std::vector<DataArea> &areas, std::map<std::string, uint32_t> &crcs) {
  Archive arc;
  ASSERT_TRUE(arc.openArchive(path.c_str(), nullptr));
  while (arc.readHeader() != 0) {
    if (arc.curHeaderType == blockFile) {
      const FileHeader &h = arc.fileHeader;
      if (h.method != '0' && h.fullPackSize > 0)
        areas.push_back({arc.nextBlockPos - h.fullPackSize, h.fullPackSize});
      char name[4096];
      oemToAnsi(h.name, name, sizeof(name));
      // Keys must match the relative paths filesBelow reports; a repeated name keeps the later
      // entry's CRC.
      crcs[name] = h.fileCrc;
    }
    arc.seekToNext();
  }
}

// Every regular file below `root` with its path relative to it.
void filesBelow(const std::string &root, std::vector<std::string> &out) {
  std::string cmd = "cd '" + root + "' && find . -type f";
  FILE *p = popen(cmd.c_str(), "r");
  char line[4096];
  while (p && fgets(line, sizeof(line), p)) {
    std::string s = line;
    s.erase(s.find_last_not_of("\n") + 1);
    // Drops the leading "./" that find prints.
    out.push_back(s.substr(2));
  }
  if (p)
    pclose(p);
}

class CorruptionTest : public ::testing::Test {
protected:
  void SetUp() override { top = makeTempDir(); }
  void TearDown() override { removeTree(top); }

  // Extracts `bytes` into a fresh folder and checks that every file left on
  // disk is exactly what the archive promised.
  void extractAndCheck(const std::string &bytes, const std::map<std::string, uint32_t> &crcs, const std::string &what) {
    std::string arcPath = top + "/damaged.qoz";
    writeFile(arcPath, bytes);
    std::string dest = top + "/out";
    // Clearing the folder first keeps files from an earlier run from being checked against this
    // run's result.
    removeTree(dest);
    mkdir(dest.c_str(), 0755);
    errors().resetErrors();
    runExtraction(arcPath, dest);
    int code = errors().exitCode;
    EXPECT_TRUE(code == 0 || code == 1 || code == 3) << what << " gave " << code;
    std::vector<std::string> files;
    filesBelow(dest, files);
    for (const std::string &f : files) {
      std::string content;
      readFile(dest + "/" + f, content);
      auto it = crcs.find(f);
      // An ASSERT here stops only this helper, not the whole test.
      ASSERT_NE(it, crcs.end()) << what << ": unexpected file " << f;
      EXPECT_EQ(crc32Of(content.data(), content.size()), it->second) << what << ": damaged output kept: " << f;
    }
  }

  std::string top;
  RecordingShell face;
};

TEST_F(CorruptionTest, BitFlipsAndTruncationsOfCompressedData) {
  struct Fixture {
    const char *name;
    int flips;
  } fixtures[] = {{"lz_normal.qoz", 60}, {"lz_lowdist.qoz", 60}, {"comment.qoz", 10}};
  // A fixed seed makes every flip and cut repeat identically from run to run.
  std::mt19937 rng(20261212);
  for (const Fixture &fx : fixtures) {
    std::string original;
    ASSERT_TRUE(readFile(dataPath(fx.name), original));
    std::vector<DataArea> areas;
    std::map<std::string, uint32_t> crcs;
    survey(dataPath(fx.name), areas, crcs);
    if (areas.empty())
      continue;
    for (int i = 0; i < fx.flips; i++) {
      std::string damaged = original;
      const DataArea &a = areas[rng() % areas.size()];
      int count = 1 + int(rng() % 4);
      for (int k = 0; k < count; k++) {
        int64_t at = a.start + int64_t(rng() % uint64_t(a.size));
        damaged[size_t(at)] = char(damaged[size_t(at)] ^ (1 << (rng() % 8)));
      }
      extractAndCheck(damaged, crcs, std::string(fx.name) + " flip " + std::to_string(i));
    }
    for (int i = 0; i < 8; i++) {
      const DataArea &a = areas[rng() % areas.size()];
      // The offset is below a.size, so the cut falls at or after a.start and inside the area.
      size_t cut = size_t(a.start + int64_t(rng() % uint64_t(a.size)));
      extractAndCheck(original.substr(0, cut), crcs, std::string(fx.name) + " cut at " + std::to_string(cut));
    }
  }
}

} // namespace
