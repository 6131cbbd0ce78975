#pragma once
// The archive file (or volume set) being written. Blocks go to temporary
// files next to their final names; finish() renames them, abandon() (or
// the destructor of an unfinished writer) deletes them, so a failed run
// never leaves a half-written archive behind.
//
// An entry is written as beginEntry, any number of writeData calls and
// endEntry. Its header is written first with placeholder sizes and CRC and
// patched in place at endEntry (a header's size never depends on those
// fields). With a volume size, data that does not fit ends the volume:
// the part is flagged as continued, the next volume starts with the main
// header and a continuation header, and every part's header is patched
// with its own packed size and packed-data CRC.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pack/Encryptor.h"
#include "pack/HeaderCoding.h"

struct ArchiveSettings {
  std::string archiveName;  // final name (of the first volume's base)
  uint64_t volumeSize = 0;  // 0: one file without volume limits
  bool solid = false;
  bool overwrite = false;
  // Headers after the main header are encrypted with this password and salt
  // when encryptHeaders is set.
  bool encryptHeaders = false;
  const char *password = nullptr;
  uint8_t headerSalt[8] = {};
};

class ArchiveWriter {
public:
  ArchiveWriter() = default;
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter &) = delete;
  ArchiveWriter &operator=(const ArchiveWriter &) = delete;

  // Checks that no target exists (unless overwrite), creates the first
  // volume and writes marker and main header. False with `error` set.
  bool open(const ArchiveSettings &settings);
  // Writes the header of `h` (sizes and CRC are placeholders until endEntry).
  bool beginEntry(const EntryHeader &h);
  bool writeData(const uint8_t *data, size_t size);
  // Changes the method and flags the entry's headers get at endEntry (the
  // header size stays the same: split flags are managed here).
  void patchMethod(uint8_t method, uint16_t flags) {
    entry_.method = method;
    entry_.flags = uint16_t(flags & ~(entrySplitBefore | entrySplitAfter));
  }
  // Drops the data written for the current entry so far, when it all lies
  // in the current volume behind the entry's only header; false otherwise
  // (nothing changes then).
  bool rewindEntry();
  // Patches the headers of the entry's parts: `unpSize` and `crc` of `h` go
  // into every part (the last part keeps the data CRC, earlier parts get
  // their packed-data CRC); packed sizes come from what was written.
  bool endEntry(uint64_t unpSize, uint32_t crc);
  // Writes the end block, closes and renames everything into place.
  bool finish();
  // Deletes every file written so far.
  void abandon();

  // Packed bytes of the current entry written so far (all parts).
  uint64_t entryPacked() const { return entryPacked_; }
  // Names of the finished files (after finish).
  const std::vector<std::string> &finalNames() const { return finals_; }
  // Final name of volume `index` (0-based) of `archiveName` with volumes.
  static std::string volumeName(const std::string &archiveName, uint32_t index);

  std::string error;

private:
  struct Part {
    uint32_t volume;
    uint64_t headerPos;
    uint64_t packSize;
    uint32_t packedCrc; // running, not finished
  };
  bool startVolume();
  bool endVolume(bool more);
  bool writeRaw(const void *data, size_t size);
  // Encodes (and with encrypted headers encrypts) `h` into `out`.
  uint32_t headerBytes(const EntryHeader &h, uint8_t *out);
  bool writeHeader(const EntryHeader &h);
  bool fail(const std::string &what);
  bool failOnFile(const char *what, const std::string &name);
  uint64_t endReserve() const;

  ArchiveSettings settings_;
  Encryptor headerCipher_;
  FILE *file_ = nullptr;
  uint32_t volume_ = 0;
  uint64_t volumePos_ = 0;
  uint64_t volumeStart_ = 0; // position after the main header
  std::vector<std::string> temps_, finals_;
  EntryHeader entry_;
  std::vector<Part> parts_;
  uint64_t entryPacked_ = 0;
  bool inEntry_ = false;
  bool finished_ = false;
};
