#pragma once
#include <cstdint>

#include "platform/FileSystem.h"
#include "platform/Memory.h"
#include "platform/Text.h"

// Block types of the chain.
enum : uint32_t {
  blockMarker = 0x72,
  blockMain = 0x73,
  blockFile = 0x74,
  blockOldComment = 0x75,
  blockOldAv = 0x76,
  blockOldSign = 0x79,
  blockService = 0x7A,
  blockEnd = 0x7B,
};

// Main header flags.
enum : uint16_t {
  mainVolume = 0x0001,
  mainComment = 0x0002,
  mainSolid = 0x0008,
  mainNewNumbering = 0x0010,
  mainPassword = 0x0080,
  mainFirstVolume = 0x0100,
  mainEncryptVer = 0x0200,
};

// File and service header flags.
enum : uint16_t {
  fileSplitBefore = 0x0001,
  fileSplitAfter = 0x0002,
  fileEncrypted = 0x0004,
  fileExtraBytes = 0x0008,
  fileSolid = 0x0010,
  fileDirectoryMask = 0x00E0,
  fileLarge = 0x0100,
  fileUnicode = 0x0200,
  fileSalt = 0x0400,
  fileVersion = 0x0800,
  fileExtTime = 0x1000,
  longBlock = 0x8000,
};

// End-of-archive flags.
enum : uint16_t {
  endNextVolume = 0x0001,
  endDataCrc = 0x0002,
  endRevSpace = 0x0004,
  endVolNumber = 0x0008,
};


struct BlockHeader {
  uint16_t headCrc = 0;
  uint32_t headType = 0;
  uint16_t flags = 0;
  uint16_t headSize = 0;
};

struct MainHeader : BlockHeader {
  uint16_t highPosAv = 0;
  uint32_t posAv = 0;
  uint8_t encryptVer = 0;
};

// A file header, or (as SubHeader) the header of a service block.
struct FileHeader : BlockHeader {
  uint32_t packSize = 0;
  uint32_t unpSize = 0;
  uint8_t hostOs = 0;
  uint32_t fileCrc = 0;
  uint32_t fileTime = 0;
  uint8_t unpVer = 0;
  uint8_t method = 0;
  uint16_t nameSize = 0;
  uint32_t fileAttr = 0;
  // The mode word of an entry made on a Unix host (hostOs 3: file type and
  // permission bits), kept when normalizeAttributes replaces fileAttr; 0 for
  // every other host.
  uint32_t unixMode = 0;
  bool attributesNormalized = false;
  uint32_t highPackSize = 0;
  uint32_t highUnpSize = 0;
  char name[1024] = {};
  wchar16 wideName[1024] = {};
  ByteArray subData;
  uint8_t salt[8] = {};
  TimeRecord mtime, ctime, atime, arctime;
  int64_t fullPackSize = 0;
  int64_t fullUnpSize = 0;

  bool isDirectory() const { return (flags & fileDirectoryMask) == fileDirectoryMask; }
};

using SubHeader = FileHeader;

struct EndArcHeader : BlockHeader {
  uint32_t arcDataCrc = 0;
  uint16_t volNumber = 0;
};
