#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Crc32.h"
#include "support/PackedEntries.h"
#include "unpack/UnpackIO.h"
#include "unpack/Unpacker.h"

namespace {

struct Decoded {
  std::vector<uint8_t> data;
  uint32_t crc = 0;
};

// One run: a stream and an Unpacker that live across solid entries.
struct DecodeRun {
  UnpackIO io;
  std::unique_ptr<Unpacker> unpacker;
  DecodeRun() {
    unpacker = std::make_unique<Unpacker>(io);
    unpacker->init(nullptr);
  }
  Decoded decode(const std::vector<uint8_t> &packed, uint32_t unpackedSize, bool solid, int version = 29) {
    Decoded out;
    out.data.assign(unpackedSize, 0);
    io.init();
    io.setSourceMemory(packed.data(), packed.size());
    io.setToMemory(out.data.data(), unpackedSize);
    unpacker->destSize = unpackedSize;
    unpacker->unpack(version, solid);
    out.crc = ~io.unpackedCrc;
    out.data.resize(io.unpackedWritten < unpackedSize ? io.unpackedWritten : unpackedSize);
    return out;
  }
};

TEST(LzFixtures, EntriesMatchTheirCrc) {
  for (const char *file : {"lz_normal.qoz", "lz_lowdist.qoz"}) {
    std::vector<uint8_t> archive = readWholeFile(std::string(QOZ_TEST_DATA) + "/" + file);
    ASSERT_FALSE(archive.empty()) << file;
    DecodeRun run;
    int packedEntries_ = 0;
    for (const PackedEntry &e : packedEntries(archive)) {
      if (e.method == '0')
        continue;
      packedEntries_++;
      Decoded d = run.decode(e.packed, e.unpackedSize, (e.flags & 0x10) != 0, e.unpackVersion);
      EXPECT_EQ(d.data.size(), e.unpackedSize) << file << ": " << e.name;
      EXPECT_EQ(d.crc, e.crc) << file << ": " << e.name;
    }
    EXPECT_GT(packedEntries_, 0) << file;
  }
}

} // namespace
