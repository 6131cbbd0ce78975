#pragma once
// Byte layout of the blocks the writer emits: the marker, the main header,
// file and service headers and the end-of-archive block. Every encoder
// writes the complete header, CRC included, into a caller's buffer of at
// least maxHeaderBytes and returns its size.
#include <cstdint>

constexpr uint32_t maxHeaderBytes = 4096 + 64;
// Longest name field the writer emits; readers keep at most 1023 bytes of
// narrow name, so longer names are refused before they get here.
constexpr uint32_t maxNameField = 1023;

constexpr uint8_t markerBytes[7] = {'Q', 'o', 'z', '!', 0x1A, 0x07, 0x00};

// Block types and flags the writer uses.
constexpr uint8_t typeMain = 0x73, typeFile = 0x74, typeService = 0x7A, typeEnd = 0x7B;

constexpr uint16_t packMainVolume = 0x0001, packMainSolid = 0x0008, packMainNumberedParts = 0x0010,
                   packMainEncryptedHeaders = 0x0080, packMainFirstVolume = 0x0100, packMainEncryptVersion = 0x0200;

constexpr uint16_t entrySplitBefore = 0x0001, entrySplitAfter = 0x0002, entryEncrypted = 0x0004,
                   entrySolid = 0x0010, entryDirectory = 0x00E0, entryLarge = 0x0100, entryUnicode = 0x0200,
                   entrySalt = 0x0400, entryExtTime = 0x1000, entryAlways = 0x8000;

constexpr uint16_t endNextVolumeFlag = 0x0001, endVolumeNumber = 0x0008;

// Host system codes: DOS/Windows attribute words, which extraction restores
// on every platform, or Unix modes, whose permission bits extraction keeps
// on POSIX systems (Windows gives such entries plain attributes).
constexpr uint8_t hostWindows = 2, hostUnix = 3;
// Unpack version written into every entry: the one both key derivations
// and all decoders of this family accept.
constexpr uint8_t packVersion = 29;

// Everything a file or service header holds. `name` is the name field as
// stored (narrow, or UTF-8 with entryUnicode); the flags the other fields
// imply (large sizes, salt, extended time) are set by the encoder.
struct EntryHeader {
  uint8_t type = typeFile;
  uint16_t flags = entryAlways; // split, encrypted, solid, directory, unicode
  bool large = false;           // 64-bit size fields present
  uint64_t packSize = 0;
  uint64_t unpSize = 0;
  uint32_t crc = 0; // finished CRC-32 (of the data, or of the packed part)
  uint32_t dosTime = 0;
  uint8_t method = '0';
  uint8_t host = hostWindows;
  uint32_t attributes = 0; // in the host's own form
  const uint8_t *name = nullptr;
  uint32_t nameSize = 0;
  bool hasSalt = false;
  uint8_t salt[8] = {};
  bool hasTime = false;        // the extended modification time is written
  bool timeOddSecond = false;  // DOS time dropped one second
  uint32_t timeRemainder = 0;  // below one second, 100-ns units (< 10^7)
};

// Writes the marker bytes; returns 7.
uint32_t encodeMarker(uint8_t *out);
// Main header with `flags`; with packMainEncryptVersion the version byte follows.
uint32_t encodeMainHeader(uint16_t flags, uint8_t *out);
// File or service header. Its size depends only on the name, the large,
// salt and time choices, never on sizes or CRC, so a header can be patched
// in place once those are known.
uint32_t encodeEntryHeader(const EntryHeader &h, uint8_t *out);
// End-of-archive block; `volume` is written when flags hold endVolumeNumber.
uint32_t encodeEndBlock(uint16_t flags, uint16_t volume, uint8_t *out);

// Splits a system time stamp (100 ns since 1601, UTC) into the header's
// local DOS time and the extended-time remainder. Times before 1980 become
// 1980-01-01 without an extended part; times past 2107 clamp to its end.
void stampToHeaderTime(uint64_t stamp, EntryHeader &h);
