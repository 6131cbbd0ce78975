#pragma once
#include <cstdint>

#include "archive/ArchiveOptions.h"
#include "archive/Headers.h"
#include "crypt/Decryptor.h"
#include "platform/File.h"
#include "unpack/UnpackIO.h"

// An archive file: finds the marker (also behind a stub), checks the main
// header and reads block headers one at a time into the records of their
// kind, decrypting them when the archive's headers are encrypted. It reads
// headers only; data areas are read through the unpack stream, for which
// it is the source of packed bytes.
class Archive : public File, public PackedSource {
public:
  explicit Archive(ArchiveOptions *options = nullptr);
  ~Archive() override;

  // openReporting + isArchive(false); reports message 120 and closes on failure.
  bool openArchive(const char *name, const wchar16 *wideName);
  bool isArchive(bool enableBroken);
  // isArchive, or message 120 and the end of the run (exit code 2).
  bool checkArchive(bool enableBroken);
  // Header bytes held, or 0 at the end of the archive or on a fatal header problem.
  uint32_t readHeader();
  void seekToNext() { seek(nextBlockPos, 0); }
  uint32_t searchBlock(uint32_t type);
  uint32_t searchSubBlock(const char *serviceName);
  bool isDirectory() const { return fileHeader.isDirectory(); }
  bool isVolumeLabel() const { return fileHeader.hostOs <= 2 && (fileHeader.fileAttr & 0x08) != 0; }
  void normalizeAttributes();
  // The archive comment as narrow text (and wide text when stored as UTF-16).
  bool getComment(ByteArray *narrow, WideArray *wide);
  // Unpacks the service block just read (subHeader) into `target` or
  // `outFile` (one of them null) through serviceIO. False when the block is
  // damaged, undecodable, encrypted without a password, or fails its CRC.
  bool readServiceData(ByteArray *target, File *outFile);
  // The current entry's packed bytes (the service block's when
  // `stream.fromServiceBlock`), across volumes; see PackedSource.
  int32_t readPacked(UnpackIO &stream, uint8_t *buffer, uint32_t count) override;

  ArchiveOptions *options;
  Decryptor headerDecryptor;
  uint8_t headerSalt[8] = {};
  UnpackIO serviceIO;
  uint8_t markHead[7] = {};
  BlockHeader lastHead;
  MainHeader mainHeader;
  FileHeader fileHeader;
  SubHeader subHeader;
  EndArcHeader endArcHeader;
  uint32_t curHeaderType = 0;
  int64_t curBlockPos = 0;
  int64_t nextBlockPos = 0;
  uint32_t sfxSize = 0;
  bool encryptedHeaders = false;
  bool solid = false;
  bool hasComment = false;
  bool brokenHeader = false;
  uint16_t headerCrc = 0;

private:
  void readFileFields(class HeaderBuffer &hb, FileHeader &h, bool isService);
  ArchiveOptions ownOptions_;
};

// The marker search window: the marker must start within this many bytes
// after the first 7 of the file.
constexpr uint32_t markerSearchSize = 0x80000;
