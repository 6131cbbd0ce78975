#pragma once
// Test helper: walks the blocks of a small archive and hands out each file
// entry's packed data with the header fields the decoder tests need. Only
// plain archives (no encrypted headers, no volumes) are understood.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct PackedEntry {
  std::string name;
  uint32_t flags = 0;
  uint32_t unpackedSize = 0;
  uint32_t crc = 0;
  int unpackVersion = 0;
  int method = 0;
  std::vector<uint8_t> packed;
};

inline std::vector<uint8_t> readWholeFile(const std::string &path) {
  std::vector<uint8_t> data;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f)
    return data;
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    data.insert(data.end(), buf, buf + n);
  fclose(f);
  return data;
}

inline uint32_t le16(const uint8_t *p) { return p[0] | uint32_t(p[1]) << 8; }
inline uint32_t le32(const uint8_t *p) { return le16(p) | le16(p + 2) << 16; }

// File entries (type 0x74) of the archive in `data`, in archive order.
inline std::vector<PackedEntry> packedEntries(const std::vector<uint8_t> &data) {
  std::vector<PackedEntry> entries;
  static const uint8_t marker[7] = {'Q', 'o', 'z', '!', 0x1A, 0x07, 0x00};
  size_t pos = 0;
  while (pos + 7 <= data.size() && !std::equal(marker, marker + 7, data.begin() + long(pos)))
    pos++;
  pos += 7;
  while (pos + 7 <= data.size()) {
    const uint8_t *h = data.data() + pos;
    uint32_t type = h[2], flags = le16(h + 3), headSize = le16(h + 5);
    if (headSize < 7 || type == 0x7B)
      break;
    uint64_t dataSize = 0;
    if (type == 0x74 || type == 0x7A) {
      if (pos + 32 > data.size())
        break;
      dataSize = le32(h + 7);
      if (type == 0x74) {
        PackedEntry e;
        e.flags = flags;
        e.unpackedSize = le32(h + 11);
        e.crc = le32(h + 16);
        e.unpackVersion = h[24];
        e.method = h[25];
        uint32_t nameSize = le16(h + 26);
        uint32_t nameOffset = (flags & 0x100) ? 40 : 32;
        e.name.assign(reinterpret_cast<const char *>(h + nameOffset), nameSize);
        size_t begin = pos + headSize;
        if (begin + dataSize > data.size())
          break;
        e.packed.assign(data.begin() + long(begin), data.begin() + long(begin + dataSize));
        entries.push_back(std::move(e));
      }
    } else if (flags & 0x8000) {
      dataSize = le32(h + 7);
    }
    pos += headSize + dataSize;
  }
  return entries;
}
