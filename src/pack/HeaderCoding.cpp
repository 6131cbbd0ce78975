/*
 * Writes the writer's block headers little-endian into caller buffers through a HeaderOut cursor.
 * Each encoder leaves the CRC and size fields zero, and sealHeader fills them in last.
 * StampToHeaderTime turns a system time into the DOS time and extended-time fields that
 * encodeEntryHeader writes.
 */
#include "pack/HeaderCoding.h"

#include <cstring>

#include "platform/Crc32.h"
#include "platform/FileSystem.h"

namespace {

// No bounds checks: the caller's buffer must hold the largest header. Put2(0x1234) writes 34 then
// 12.
struct HeaderOut {
  uint8_t *p;
  uint32_t n = 0;
  void put1(uint32_t v) { p[n++] = uint8_t(v); }
  void put2(uint32_t v) {
    put1(v);
    put1(v >> 8);
  }
  void put4(uint32_t v) {
    put2(v);
    put2(v >> 16);
  }
  void putBytes(const uint8_t *b, uint32_t count) {
    if (count)
      memcpy(p + n, b, count);
    n += count;
  }
};

// Fills in the size and CRC fields of the head at out[0..6] for a header of
// `size` bytes.
uint32_t sealHeader(uint8_t *out, uint32_t size) {
  // Head layout: bytes 0-1 hold the CRC, byte 2 the type, 3-4 the flags, 5-6 the size. The size
  // goes in first because the CRC covers bytes 2 onward, and only its low 16 bits are kept.
  out[5] = uint8_t(size);
  out[6] = uint8_t(size >> 8);
  uint32_t crc = crc32Of(out + 2, size - 2);
  out[0] = uint8_t(crc);
  out[1] = uint8_t(crc >> 8);
  return size;
}

} // namespace

uint32_t encodeMarker(uint8_t *out) {
  memcpy(out, markerBytes, 7);
  return 7;
}

// The result is 13 bytes, or 14 with the version byte.
uint32_t encodeMainHeader(uint16_t flags, uint8_t *out) {
  HeaderOut o{out};
  o.put2(0);
  o.put1(typeMain);
  o.put2(flags);
  o.put2(0);
  o.put2(0); // highPosAv
  o.put4(0); // posAv
  if (flags & packMainEncryptVersion)
    o.put1(packVersion);
  return sealHeader(out, o.n);
}

uint32_t encodeEntryHeader(const EntryHeader &h, uint8_t *out) {
  uint16_t flags = h.flags;
  // These flag bits are only ever ORed in, so any the caller already set stay set.
  if (h.large)
    flags |= entryLarge;
  if (h.hasSalt)
    flags |= entrySalt;
  if (h.hasTime)
    flags |= entryExtTime;
  HeaderOut o{out};
  o.put2(0);
  o.put1(h.type);
  o.put2(flags);
  o.put2(0);
  // The fixed part is 32 bytes; the high size words add 8, then come the name, an 8-byte salt and
  // the time group.
  o.put4(uint32_t(h.packSize));
  o.put4(uint32_t(h.unpSize));
  o.put1(h.host);
  o.put4(h.crc);
  o.put4(h.dosTime);
  o.put1(packVersion);
  o.put1(h.method);
  o.put2(h.nameSize);
  o.put4(h.attributes);
  if (h.large) {
    o.put4(uint32_t(h.packSize >> 32));
    o.put4(uint32_t(h.unpSize >> 32));
  }
  o.putBytes(h.name, h.nameSize);
  if (h.hasSalt)
    o.putBytes(h.salt, 8);
  if (h.hasTime) {
    // Only the modification group: present, the dropped odd second, and as
    // many high-order remainder bytes as are not zero.
    uint32_t r = h.timeRemainder & 0xFFFFFF;
    // For r = 0x123400 the count is 2, and the loop writes 0x34 and then 0x12, dropping the zero
    // low byte.
    uint32_t count = r == 0 ? 0 : (r & 0xFFFF) == 0 ? 1 : (r & 0xFF) == 0 ? 2 : 3;
    uint32_t group = 0x8 | (h.timeOddSecond ? 0x4 : 0) | count;
    // The group fills the top four bits: 8 for present, 4 for the odd second, and the count. Count
    // 2 with an odd second gives 0xE000.
    o.put2(group << 12);
    for (uint32_t j = 0; j < count; j++)
      o.put1(r >> ((j + 3 - count) * 8));
  }
  return sealHeader(out, o.n);
}

// The result is 7 bytes, or 9 with the volume number.
uint32_t encodeEndBlock(uint16_t flags, uint16_t volume, uint8_t *out) {
  HeaderOut o{out};
  o.put2(0);
  o.put1(typeEnd);
  o.put2(flags);
  o.put2(0);
  if (flags & endVolumeNumber)
    o.put2(volume);
  return sealHeader(out, o.n);
}

void stampToHeaderTime(uint64_t stamp, EntryHeader &h) {
  TimeRecord t;
  t.fromSystemTime(stamp);
  // Reset first, so a header reused from an earlier entry carries no stale extended time.
  h.hasTime = false;
  h.timeOddSecond = false;
  h.timeRemainder = 0;
  if (t.year < 1980) {
    h.dosTime = 0x00210000; // 1980-01-01 00:00:00
    return;
  }
  if (t.year > 2107) {
    t.year = 2107;
    t.month = 12;
    t.day = 31;
    t.hour = 23;
    t.minute = 59;
    // 58 is even, so the odd-second flag stays clear for the clamped time.
    t.second = 58;
    t.remainder = 0;
  }
  h.dosTime = t.toDos();
  h.hasTime = true;
  h.timeOddSecond = (t.second & 1) != 0;
  h.timeRemainder = t.remainder;
}
