#pragma once
// Test-only writer of small archives: stored entries, service blocks and
// hand-made headers, with correct header CRCs unless asked otherwise.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Crc32.h"

using Bytes = std::vector<uint8_t>;

inline void put1(Bytes &b, uint32_t v) { b.push_back(uint8_t(v)); }
inline void put2(Bytes &b, uint32_t v) {
  put1(b, v);
  put1(b, v >> 8);
}
inline void put4(Bytes &b, uint32_t v) {
  put2(b, v);
  put2(b, v >> 16);
}

struct EntrySpec {
  std::string name;           // narrow name as stored (OEM)
  Bytes nameField;            // when not empty, used as the whole name field
  Bytes data;                 // packed data (stored entries: the content)
  uint32_t unpSize = 0xFFFFFFFF; // default: data size
  uint16_t flags = 0x8000;
  uint8_t hostOs = 2;
  uint32_t attr = 0x20;
  uint32_t dosTime = 0x3C9A6B0A; // 2010-04-26 13:24:20
  uint8_t unpVer = 29;
  uint8_t method = '0';
  uint32_t crc = 0;          // 0: computed from data
  bool badHeaderCrc = false;
  uint32_t highPack = 0, highUnp = 0;
  Bytes extra;               // appended after the fixed fields and name (salt, times, sub-data)
  uint8_t type = 0x74;
  int headSizeDelta = 0;     // added to the true header size (to make broken headers)
};

class ArchiveBuilder {
public:
  explicit ArchiveBuilder(uint16_t mainFlags = 0) {
    static const uint8_t marker[7] = {'Q', 'o', 'z', '!', 0x1A, 0x07, 0x00};
    bytes.assign(marker, marker + 7);
    Bytes h;
    put1(h, 0x73);
    put2(h, mainFlags);
    put2(h, 13);
    put2(h, 0);
    put4(h, 0);
    finishHeader(h, false);
  }

  // Appends a block whose bytes after the CRC field are `body` (type, flags,
  // size, fields); the CRC is computed unless `badCrc`.
  void finishHeader(const Bytes &body, bool badCrc) {
    uint32_t crc = crc32Of(body.data(), body.size()) & 0xFFFF;
    if (badCrc)
      crc ^= 0x5555;
    put2(bytes, crc);
    bytes.insert(bytes.end(), body.begin(), body.end());
  }

  void addEntry(const EntrySpec &e) {
    Bytes nameField = e.nameField.empty() ? Bytes(e.name.begin(), e.name.end()) : e.nameField;
    uint16_t flags = e.flags;
    bool large = (flags & 0x0100) != 0;
    uint32_t headSize = 32 + (large ? 8 : 0) + uint32_t(nameField.size()) + uint32_t(e.extra.size());
    Bytes h;
    put1(h, e.type);
    put2(h, flags);
    put2(h, uint32_t(int(headSize) + e.headSizeDelta));
    put4(h, uint32_t(e.data.size()));
    put4(h, e.unpSize == 0xFFFFFFFF ? uint32_t(e.data.size()) : e.unpSize);
    put1(h, e.hostOs);
    put4(h, e.crc ? e.crc : crc32Of(e.data.data(), e.data.size()));
    put4(h, e.dosTime);
    put1(h, e.unpVer);
    put1(h, e.method);
    put2(h, uint32_t(nameField.size()));
    put4(h, e.attr);
    if (large) {
      put4(h, e.highPack);
      put4(h, e.highUnp);
    }
    h.insert(h.end(), nameField.begin(), nameField.end());
    h.insert(h.end(), e.extra.begin(), e.extra.end());
    finishHeader(h, e.badHeaderCrc);
    bytes.insert(bytes.end(), e.data.begin(), e.data.end());
  }

  void addFile(const std::string &name, const std::string &content, uint32_t attr = 0x20) {
    EntrySpec e;
    e.name = name;
    e.data.assign(content.begin(), content.end());
    e.attr = attr;
    addEntry(e);
  }

  void addDirectory(const std::string &name) {
    EntrySpec e;
    e.name = name;
    e.flags = 0x8000 | 0x00E0;
    e.attr = 0x10;
    addEntry(e);
  }

  void addEnd(uint16_t flags = 0) {
    Bytes h;
    put1(h, 0x7B);
    put2(h, flags);
    put2(h, 7);
    finishHeader(h, false);
  }

  Bytes bytes;
};

inline std::string toString(const Bytes &b) { return std::string(b.begin(), b.end()); }
