#pragma once
#include <cstdint>

#include "crypt/Decryptor.h"
#include "platform/Memory.h"

class File;
class UnpackIO;
class Unpacker;

// Where an entry's packed bytes come from when they are not in memory. The
// archive implements it: it knows the entry's place, follows it into the
// next volume and reports progress. It is asked once per chunk, never per
// byte.
class PackedSource {
public:
  // Reads up to `count` packed bytes for `stream` into `buffer` (room for
  // count rounded up to 16), never past `stream.packedLeft`, and keeps the
  // stream's per-volume counters. Returns what `stream.finishRead` returns,
  // or -1 without it when nothing can be read at all.
  virtual int32_t readPacked(UnpackIO &stream, uint8_t *buffer, uint32_t count) = 0;

protected:
  ~PackedSource() = default;
};

// The one channel between the archive and the decoders: hands out an
// entry's packed bytes (never past its packed size, across volumes,
// decrypted) and takes unpacked bytes (to a file, to memory or nowhere),
// keeping the unpacked CRC-32 and byte counts.
//
// Without a packed source the bytes can come from a memory area
// (setSourceMemory), which the tests and fuzzers use.
class UnpackIO {
public:
  UnpackIO();

  void init();
  // Sets whichever of the two is not null.
  void setFiles(PackedSource *source, File *outFile);
  void setPackedSize(int64_t size) { packedLeft = size; }
  void setDecryption(int method, const char *password, const uint8_t *salt, bool newKeyFlag);
  void setToMemory(uint8_t *address, uint32_t size);
  // Unpacked bytes appended to `target` (emptied first), up to `limit`
  // bytes: the array grows as data arrives, never to a size a header only
  // claims.
  void setToArray(GrowArray<uint8_t> *target, uint32_t limit);
  // Packed bytes from memory instead of a source (source stays null).
  void setSourceMemory(const uint8_t *data, uint64_t size);

  // Bytes placed in `buffer` (room for count rounded up to 16), 0 at the
  // end of the packed data, -1 on failure.
  int32_t readPacked(uint8_t *buffer, uint32_t count);
  // The end of every read: decrypts the `total` bytes just placed at
  // `buffer` (none when `total` is -1, a failed read) and gives the UI its
  // turn. Returns `total`.
  int32_t finishRead(uint8_t *buffer, int32_t total);
  // Always accepts all bytes.
  void writeUnpacked(const uint8_t *data, uint32_t count);
  // The copy loop of stored entries.
  void copyStored(int64_t unpackedSize);

  // Gives the UI its turn: after the first 100 ms of the process, either
  // ends the run on a cancel or pumps one message.
  static void uiTurn();

  int64_t packedLeft = 0;
  bool continuesInNextVolume = false;
  bool volumeMissing = false;
  PackedSource *source = nullptr;
  File *outFile = nullptr;
  // The packed bytes are the service block's that the source has just read,
  // not the current file entry's.
  bool fromServiceBlock = false;
  bool toMemory = false;
  uint8_t *memCursor = nullptr;
  GrowArray<uint8_t> *memArray = nullptr;
  uint32_t memLeft = 0;
  bool noWrite = false;
  bool noCrc = false;
  bool showProgress = true;
  uint64_t volumeLength = 0;
  int64_t packedReadInVolume = 0;
  uint64_t unpackedWritten = 0;
  uint32_t unpackedCrc = 0xFFFFFFFFu;
  uint32_t packedCrc = 0xFFFFFFFFu;
  uint8_t decryptMethod = 0;
  Decryptor decryptor;
  Unpacker *unpacker = nullptr;

private:
  const uint8_t *sourceData_ = nullptr;
  uint64_t sourceLeft_ = 0;
};
