#pragma once
#include <cstdint>

#include "crypt/Decryptor.h"
#include "platform/Memory.h"

class Archive;
class File;
struct FileHeader;
using SubHeader = FileHeader;
class Unpacker;

// The one channel between the archive and the decoders: hands out an
// entry's packed bytes (never past its packed size, across volumes,
// decrypted) and takes unpacked bytes (to a file, to memory or nowhere),
// keeping the unpacked CRC-32 and byte counts.
//
// Without an archive the packed bytes can come from a memory area
// (setSourceMemory), which the tests and fuzzers use.
class UnpackIO {
public:
  UnpackIO();

  void init();
  void setFiles(Archive *archive, File *outFile);
  void setPackedSize(int64_t size) { packedLeft = size; }
  void setDecryption(int method, const char *password, const uint8_t *salt, bool newKeyFlag);
  void setToMemory(uint8_t *address, uint32_t size);
  // Packed bytes from memory instead of an archive (archive stays null).
  void setSourceMemory(const uint8_t *data, uint64_t size);

  // Bytes placed in `buffer` (room for count rounded up to 16), 0 at the
  // end of the packed data, -1 on failure.
  int32_t readPacked(uint8_t *buffer, uint32_t count);
  // Always accepts all bytes.
  void writeUnpacked(const uint8_t *data, uint32_t count);
  // The copy loop of stored entries.
  void copyStored(int64_t unpackedSize);
  // Unpacks the service block the archive has just read into `target` or
  // `outFile` (one of them null).
  bool readServiceData(Archive &arc, ByteArray *target, File *outFile);

  // Gives the UI its turn: after the first 100 ms of the process, either
  // ends the run on a cancel or pumps one message.
  static void uiTurn();

  int64_t packedLeft = 0;
  bool continuesInNextVolume = false;
  bool volumeMissing = false;
  Archive *archive = nullptr;
  File *outFile = nullptr;
  SubHeader *serviceHeader = nullptr;
  bool toMemory = false;
  uint8_t *memCursor = nullptr;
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
