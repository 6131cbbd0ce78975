/*
 * Reads the headers of an archive and the data of its service blocks. After the opening checks
 * find the marker (possibly after a self-extracting prefix) and the main block, each readHeader
 * call reads one block through a HeaderBuffer, decrypting it when headers are encrypted. It fills
 * mainHeader, endArcHeader, fileHeader or subHeader, checks the header CRC and sets nextBlockPos,
 * so that seekToNext walks the chain. searchBlock and searchSubBlock repeat that walk,
 * readServiceData unpacks the data of the service header read last, and getComment combines both.
 * These steps share curBlockPos, nextBlockPos, headerCrc, curHeaderType, encryptedHeaders and
 * sfxSize.
 */
#include "archive/Archive.h"

#include <cstring>

#include "archive/NameEncoding.h"
#include "platform/Crc32.h"
#include "platform/ErrorReporter.h"
#include "platform/Markers.h"
#include "platform/ShellCallbacks.h"
#include "unpack/Unpacker.h"

// The largest packed size a file header may give, far beyond any real file.
// A larger one is damage, which the seek past the archive's end reports;
// clamped, it cannot overflow the positions computed from it.
constexpr int64_t maxPackedSize = int64_t(1) << 62;

// The bytes of one block header as read (and decrypted). Field readers never
// read past `dataSize`: missing bytes read as 0.
class HeaderBuffer {
public:
  HeaderBuffer(File &file, Decryptor *decryptor) : file_(file), decryptor_(decryptor) {}

  // Appends `count` header bytes from the file (decrypting whole blocks).
  void fill(uint32_t count) {
    // Unencrypted headers are read byte for byte; a short read trims data back to what arrived, so
    // data.size() and dataSize stay equal.
    if (!decryptor_) {
      uint32_t at = data.size();
      data.addSize(count);
      int32_t n = file_.read(data.data() + at, count);
      if (n < 0)
        n = 0;
      data.setSize(at + uint32_t(n));
      dataSize += uint32_t(n);
      return;
    }
    // Decryption works on 16-byte blocks, so bytes already decrypted past dataSize may cover the
    // request. Example: fill(7) decrypts 16 bytes and dataSize becomes 7; a following fill(6)
    // needs 6-(16-7) = -3, reads nothing and sets dataSize to 13.
    int64_t need = int64_t(count) - (int64_t(data.size()) - dataSize);
    if (need <= 0) {
      dataSize += count;
      return;
    }
    // Rounds the missing bytes up to whole blocks, e.g. 20 needed becomes 32 read.
    uint32_t rounded = uint32_t((need + 15) & ~int64_t(15));
    uint32_t at = data.size();
    data.addSize(rounded);
    int32_t n = file_.read(data.data() + at, rounded);
    if (n < 0)
      n = 0;
    // A short read leaves the tail zeroed so the decryptor still gets whole blocks.
    if (n < int32_t(rounded))
      memset(data.data() + at + n, 0, rounded - uint32_t(n));
    decryptor_->decryptBlocks(data.data() + at, int32_t(rounded));
    // Once any byte was read, the whole requested count is treated as present.
    if (n > 0)
      dataSize += count;
  }

  // Past dataSize a read returns 0 but still advances readPos, so later fields, skipBytes and the
  // partial CRC keep the positions they would have had.
  uint32_t get1() { return readPos < dataSize ? data[readPos++] : (readPos++, 0u); }
  uint32_t get2() {
    uint32_t lo = get1();
    return lo | (get1() << 8);
  }
  uint32_t get4() {
    uint32_t lo = get2();
    return lo | (get2() << 16);
  }
  void getBytes(uint8_t *target, uint32_t count) {
    for (uint32_t i = 0; i < count; i++)
      target[i] = uint8_t(get1());
  }
  void skipBytes(uint32_t count) { readPos += count; }
  // CRC-32 from byte 2 up to readPos (partial) or dataSize, not complemented.
  uint32_t crc(bool partial) const {
    // Bytes 0 and 1 hold the stored CRC, so the sum starts at byte 2. The raw register is
    // returned; callers complement it and keep 16 bits.
    if (dataSize <= 2)
      return 0xFFFFFFFFu;
    uint32_t end = partial ? (readPos < dataSize ? readPos : dataSize) : dataSize;
    if (end <= 2)
      return 0xFFFFFFFFu;
    return crc32Update(0xFFFFFFFFu, data.data() + 2, end - 2);
  }

  ByteArray data;
  uint32_t dataSize = 0;
  uint32_t readPos = 0;

private:
  File &file_;
  Decryptor *decryptor_;
};

// With no options given, the archive uses its own; mainHeader starts as a 13-byte main block.
Archive::Archive(ArchiveOptions *opts) : options(opts ? opts : &ownOptions_) {
  mainHeader.headType = blockMain;
  mainHeader.headSize = 13;
}

Archive::~Archive() {}

bool Archive::openArchive(const char *arcName, const wchar16 *wideArcName) {
  if (!openReporting(arcName, wideArcName))
    return false;
  // A file that opens but holds no archive is reported with message 120 and closed again.
  if (!isArchive(false)) {
    errors().message(120, nullptr);
    close();
    return false;
  }
  return true;
}

bool Archive::checkArchive(bool enableBroken) {
  if (isArchive(enableBroken))
    return true;
  errors().message(120, nullptr);
  // Unlike openArchive, a failed check ends the run with FatalError.
  errors().exitRun(FatalError);
}

bool Archive::isArchive(bool enableBroken) {
  encryptedHeaders = false;
  if (read(markHead, 7) < 7)
    return false;
  sfxSize = 0;
  const uint8_t *marker = archiveMarkerBytes();
  // Not at the start: the following markerSearchSize-16 bytes are searched. Bytes past the read
  // are zeroed so a comparison near the end meets zeros. Because 7 bytes were already consumed, a
  // match always gives a nonzero sfxSize, and zero therefore means no marker was found.
  if (memcmp(markHead, marker, 7) != 0) {
    uint8_t *buffer = static_cast<uint8_t *>(memAlloc(markerSearchSize));
    if (!buffer)
      errors().memoryError();
    int64_t start = tell();
    int32_t n = read(buffer, markerSearchSize - 16);
    if (n > 0)
      memset(buffer + n, 0, markerSearchSize - uint32_t(n));
    for (int32_t i = 0; i < n; i++) {
      if (buffer[i] == marker[0] && memcmp(buffer + i, marker, 7) == 0) {
        sfxSize = uint32_t(start + i);
        seek(sfxSize, 0);
        read(markHead, 7);
        break;
      }
    }
    memFree(buffer);
    if (sfxSize == 0)
      return false;
  }
  // The main header's CRC is compared with the main-header record, which a
  // block of another type leaves at its initial zero CRC.
  mainHeader.headCrc = 0;
  mainHeader.flags = 0;
  // Without a readable first block there is no chain to follow (and its
  // next position may be meaningless): the archive is refused with a message.
  if (readHeader() == 0) {
    if (isOpen())
      errors().message(124, nullptr);
    return false;
  }
  seekToNext();
  if (headerCrc != mainHeader.headCrc || curHeaderType != blockMain) {
    errors().message(124, nullptr);
    if (!enableBroken)
      return false;
  }
  solid = (mainHeader.flags & mainSolid) != 0;
  hasComment = (mainHeader.flags & mainComment) != 0;
  encryptedHeaders = (mainHeader.flags & mainPassword) != 0;
  // Headers needing a newer encryption version than 36 are refused with only a warning.
  if (mainHeader.encryptVer > 36) {
    errors().setErrorCode(Warning);
    return false;
  }
  {
    // Scans the service blocks right after the main header for one named "CMT", stopping at the
    // first block of another type. The guard restores the file position and the saved values
    // restore the chain, so the next readHeader starts after the main header again.
    FilePositionGuard guard(*this);
    int64_t savedCur = curBlockPos, savedNext = nextBlockPos;
    while (readHeader() != 0) {
      if (curHeaderType != blockService)
        break;
      if (strcmp(subHeader.name, "CMT") == 0)
        hasComment = true;
      seekToNext();
    }
    curBlockPos = savedCur;
    nextBlockPos = savedNext;
    if (!isOpen())
      return false;
  }
  return true;
}

// A Unix host's mode word is kept aside first: on POSIX the extraction
// gives files their run bits back from it. Only the first call after a
// header was read sees the stored word.
void Archive::normalizeAttributes() {
  if (fileHeader.attributesNormalized)
    return;
  fileHeader.attributesNormalized = true;
  if (fileHeader.hostOs == 3)
    fileHeader.unixMode = fileHeader.fileAttr;
  // Every host from 3 on gets plain attributes derived from the directory flag alone.
  if (fileHeader.hostOs >= 3)
    fileHeader.fileAttr = fileHeader.isDirectory() ? attrDirectory : attrArchive;
}

// Turns every "/" and "\" of a name into this system's separator, stepping
// over double-byte characters.
static void normalizeSeparators(char *name) {
  // Stepping with nextChar keeps a trailing byte of a double-byte character from being taken as a
  // separator.
  for (char *p = name; *p != 0; p = const_cast<char *>(nextChar(p)))
    if (*p == '/' || *p == '\\')
      *p = pathSeparator;
}

static void normalizeSeparators(wchar16 *name) {
  for (; *name != 0; name++)
    if (*name == '/' || *name == '\\')
      *name = wchar16(pathSeparator);
}

void Archive::readFileFields(HeaderBuffer &hb, FileHeader &h, bool isService) {
  h.packSize = hb.get4();
  h.unpSize = hb.get4();
  h.hostOs = uint8_t(hb.get1());
  h.fileCrc = hb.get4();
  h.fileTime = hb.get4();
  h.unpVer = uint8_t(hb.get1());
  h.method = uint8_t(hb.get1());
  h.nameSize = uint16_t(hb.get2());
  h.fileAttr = hb.get4();
  h.unixMode = 0;
  h.attributesNormalized = false;
  if (h.flags & fileLarge) {
    h.highPackSize = hb.get4();
    h.highUnpSize = hb.get4();
  } else {
    h.highPackSize = h.highUnpSize = 0;
    // Without fileLarge, an unpacked size of 0xFFFFFFFF means the size is unknown; it becomes a
    // very large size through highUnpSize 0x7FFFFFFF.
    if (h.unpSize == 0xFFFFFFFFu) {
      h.unpSize = 0;
      h.highUnpSize = 0x7FFFFFFF;
    }
  }
  h.fullPackSize = int64_t((uint64_t(h.highPackSize) << 32) | h.packSize);
  if (h.fullPackSize > maxPackedSize)
    h.fullPackSize = maxPackedSize;
  h.fullUnpSize = int64_t((uint64_t(h.highUnpSize) << 32) | h.unpSize);

  // Name field, zero padded so that the name decoders may read past it.
  static uint8_t field[4096 + 1024 + 8];
  // At most 4095 name bytes are kept and the rest skipped. The narrow name runs to the first zero
  // byte, capped at 1023 bytes.
  uint32_t fieldSize = h.nameSize < 4095 ? h.nameSize : 4095;
  memset(field, 0, sizeof(field));
  hb.getBytes(field, fieldSize);
  hb.skipBytes(h.nameSize - fieldSize);
  size_t k = strnlen(reinterpret_cast<char *>(field), fieldSize);
  size_t narrowLen = k < 1023 ? k : 1023;
  memcpy(h.name, field, narrowLen);
  h.name[narrowLen] = 0;
  h.wideName[0] = 0;

  if (isService) {
    // The service data fills the rest of the header after 32 fixed bytes, the name and any salt.
    // Example: headSize 50, nameSize 3, no salt gives 15 bytes.
    int32_t subSize = int32_t(h.headSize) - 32 - int32_t(h.nameSize) - ((h.flags & fileSalt) ? 8 : 0);
    h.subData.reset();
    if (subSize > 0) {
      h.subData.setSize(uint32_t(subSize));
      hb.getBytes(h.subData.data(), uint32_t(subSize));
    }
  } else {
    if (h.flags & fileUnicode) {
      // With no zero byte in the field, the whole field is UTF-8. Otherwise the bytes after the
      // zero encode the wide name in compact form.
      if (k == fieldSize) {
        decodeUtf8(field, h.wideName, 1023);
        char ansi[1024];
        if (!wideToNarrow(h.wideName, ansi, sizeof(ansi)))
          ansi[0] = 0;
        ansiToOem(ansi, h.name, sizeof(h.name));
      } else {
        decodeCompactName(field, field + k + 1, fieldSize - k - 1, 1024, h.wideName);
      }
      if (h.wideName[0] == 0)
        h.flags &= uint16_t(~fileUnicode);
    }
    // Early versions mark a directory only by its attribute.
    if (h.unpVer < 20 && (h.fileAttr & attrDirectory))
      h.flags |= fileDirectoryMask;
    if (h.hostOs >= 6)
      h.fileAttr = h.isDirectory() ? attrDirectory : attrArchive;
    normalizeSeparators(h.name);
    normalizeSeparators(h.wideName);
  }
  if (h.flags & fileSalt)
    hb.getBytes(h.salt, 8);
  h.mtime.fromDos(h.fileTime);
  h.ctime.clear();
  h.atime.clear();
  h.arctime.clear();
  // The descriptor holds four 4-bit groups, from mtime in the top nibble to arctime. Bit 8 means
  // present, bit 4 adds a second, and the low two bits count remainder bytes, which are aligned
  // high in 3 bytes: with count 1 the byte is shifted by 16. mtime keeps the DOS time read above.
  if (h.flags & fileExtTime) {
    uint32_t descriptor = hb.get2();
    TimeRecord *times[4] = {&h.mtime, &h.ctime, &h.atime, &h.arctime};
    for (int i = 0; i < 4; i++) {
      uint32_t group = (descriptor >> ((3 - i) * 4)) & 0xF;
      if ((group & 8) == 0)
        continue;
      TimeRecord *t = times[i];
      if (i != 0)
        t->fromDos(hb.get4());
      if (group & 4)
        t->second++;
      uint32_t count = group & 3, rem = 0;
      for (uint32_t j = 0; j < count; j++)
        rem |= hb.get1() << ((j + 3 - count) * 8);
      t->remainder = rem;
    }
  }
}

uint32_t Archive::readHeader() {
  curBlockPos = tell();
  // Encryption begins after the 7-byte marker and the 13-byte main block. Each encrypted header is
  // preceded by its own 8-byte salt.
  bool decrypt = encryptedHeaders && curBlockPos >= int64_t(sfxSize) + 20;
  HeaderBuffer hb(*this, decrypt ? &headerDecryptor : nullptr);
  if (decrypt) {
    if (read(headerSalt, 8) < 8)
      return 0;
    if (options->password[0] == 0) {
      if (!shell().askPassword(name, options->password, sizeof(options->password)) ||
          options->password[0] == 0) {
        options->password[0] = 0;
        close();
        errors().exitRun(UserBreak);
      }
    }
    headerDecryptor.setKey(options->password, headerSalt, mainHeader.encryptVer >= 36, false);
  }

  // The 7 common bytes are CRC, type, flags and size. Nothing read means end of file, which is
  // also reported if a position lies past the file's length.
  hb.fill(7);
  if (hb.dataSize == 0) {
    int64_t len = length();
    if (curBlockPos > len || nextBlockPos > len) {
      errors().message(103, nullptr);
      errors().setErrorCode(Warning);
    }
    return 0;
  }
  lastHead.headCrc = uint16_t(hb.get2());
  lastHead.headType = hb.get1();
  lastHead.flags = uint16_t(hb.get2());
  lastHead.headSize = uint16_t(hb.get2());
  if (lastHead.headSize < 7) {
    errors().message(104, "???");
    brokenHeader = true;
    errors().setErrorCode(CrcError);
    return 0;
  }
  // For these comment-bearing blocks only 6 bytes past the common part are read, not headSize.
  if (lastHead.headType == blockOldComment || (lastHead.headType == blockMain && (lastHead.flags & mainComment)))
    hb.fill(6);
  else
    hb.fill(lastHead.headSize - 7u);
  nextBlockPos = curBlockPos + lastHead.headSize;

  switch (lastHead.headType) {
  case blockMain:
    static_cast<BlockHeader &>(mainHeader) = lastHead;
    mainHeader.highPosAv = uint16_t(hb.get2());
    mainHeader.posAv = hb.get4();
    if (mainHeader.flags & mainEncryptVer)
      mainHeader.encryptVer = uint8_t(hb.get1());
    break;
  case blockEnd:
    static_cast<BlockHeader &>(endArcHeader) = lastHead;
    if (endArcHeader.flags & endDataCrc)
      endArcHeader.arcDataCrc = hb.get4();
    if (endArcHeader.flags & endVolNumber)
      endArcHeader.volNumber = uint16_t(hb.get2());
    break;
  case blockFile:
  case blockService: {
    bool isService = lastHead.headType == blockService;
    FileHeader &h = isService ? subHeader : fileHeader;
    static_cast<BlockHeader &>(h) = lastHead;
    readFileFields(hb, h, isService);
    // File and service headers are followed by their packed data, which the chain skips.
    nextBlockPos += h.fullPackSize;
    // With fileExtraBytes set, the CRC covers only the fields read, not bytes beyond them.
    uint16_t crc = uint16_t(~hb.crc((h.flags & fileExtraBytes) != 0));
    headerCrc = crc;
    if (crc != h.headCrc) {
      if (isService)
        appendTerminated(h.name, "- ???", sizeof(h.name));
      brokenHeader = true;
      errors().setErrorCode(Warning);
      char shown[1024 * 3];
      oemToAnsi(h.name, shown, sizeof(shown));
      errors().message(104, shown);
    }
    break;
  }
  default:
    if (lastHead.flags & longBlock)
      nextBlockPos += hb.get4();
    break;
  }
  headerCrc = uint16_t(~hb.crc(false));
  curHeaderType = lastHead.headType;

  if (decrypt) {
    // The padding to whole 16-byte blocks and the 8-byte salt also lie before the next block.
    // Example: headSize 30 reads 32 bytes, so 2 + 8 are added.
    nextBlockPos += int64_t(hb.data.size() - hb.dataSize) + 8;
    bool bad = headerCrc != lastHead.headCrc;
    // An end block with endRevSpace may fail its CRC when the 7 bytes before the current position
    // are all zero.
    if (bad && curHeaderType == blockEnd && (endArcHeader.flags & endRevSpace)) {
      FilePositionGuard guard(*this);
      int64_t pos = tell();
      if (pos >= 7) {
        seek(pos - 7, 0);
        bool allZero = true;
        for (int i = 0; i < 7; i++)
          allZero = getByte() == 0 && allZero;
        bad = !allZero;
      }
    }
    if (bad) {
      errors().message(112, name);
      close();
      brokenHeader = true;
      errors().setErrorCode(CrcError);
      return 0;
    }
  }
  // A position that does not advance would loop the chain forever, so it ends the walk as damage.
  if (nextBlockPos <= curBlockPos) {
    errors().message(104, "???");
    brokenHeader = true;
    errors().setErrorCode(CrcError);
    return 0;
  }
  return hb.dataSize;
}

uint32_t Archive::searchBlock(uint32_t type) {
  for (uint32_t count = 1;; count++) {
    uint32_t n = readHeader();
    // The end block stops the search unless it is the type sought.
    if (n == 0 || (curHeaderType == blockEnd && type != blockEnd))
      return 0;
    if (curHeaderType == type)
      return n;
    seekToNext();
    // Every 128 headers the interface gets a turn.
    if ((count & 127) == 0)
      UnpackIO::uiTurn();
  }
}

uint32_t Archive::searchSubBlock(const char *serviceName) {
  for (;;) {
    uint32_t n = readHeader();
    if (n == 0 || curHeaderType == blockEnd)
      return 0;
    if (curHeaderType == blockService && strcmp(subHeader.name, serviceName) == 0)
      return n;
    seekToNext();
  }
}

bool Archive::readServiceData(ByteArray *target, File *out) {
  SubHeader &h = subHeader;
  // Works on the service header read last; its header CRC must have matched.
  if (headerCrc != h.headCrc) {
    errors().setErrorCode(CrcError);
    return false;
  }
  if (h.method < '0' || h.method > '5' || h.unpVer > 36)
    return false;
  // An empty block that does not continue in the next volume succeeds without reading.
  if (h.fullPackSize == 0 && (h.flags & fileSplitAfter) == 0)
    return true;
  UnpackIO &io = serviceIO;
  io.init();
  Unpacker service(io);
  service.init(nullptr);
  if (out == nullptr) {
    // A service block's data is held in memory whole; sizes beyond what
    // memory can hold are refused as damaged. The array grows with the data
    // that really arrives: a header's claim alone allocates nothing.
    if (h.fullUnpSize > 0x7FFFFFFF || h.fullUnpSize < 0) {
      errors().setErrorCode(CrcError);
      return false;
    }
    // With no output file, the data goes to target; the size is only an upper bound.
    io.setToArray(target, uint32_t(h.fullUnpSize));
  }
  if (h.flags & fileEncrypted) {
    if (options->password[0] == 0)
      return false;
    io.setDecryption(h.unpVer, options->password, (h.flags & fileSalt) ? h.salt : nullptr, h.unpVer >= 36);
  }
  io.setPackedSize(int64_t(h.packSize));
  io.showProgress = false;
  io.setFiles(this, out);
  io.continuesInNextVolume = (h.flags & fileSplitAfter) != 0;
  io.fromServiceBlock = true;
  service.destSize = h.fullUnpSize;
  if (h.method == '0')
    io.copyStored(h.fullUnpSize);
  else
    service.unpack(h.unpVer, false);
  // Data that ended before the size its header states is damaged too.
  bool complete = out != nullptr || target->size() == uint32_t(h.fullUnpSize);
  // unpackedCrc is kept uncomplemented, like the header CRCs above.
  if (~io.unpackedCrc != h.fileCrc || !complete) {
    errors().setErrorCode(CrcError);
    if (target)
      target->reset();
    return false;
  }
  return true;
}

bool Archive::getComment(ByteArray *narrow, WideArray *wide) {
  if (!hasComment)
    return false;
  FilePositionGuard guard(*this);
  // The old form of comment lives in the main header at sfxSize+20; the newer form is a "CMT"
  // service block after the main header.
  if (mainHeader.flags & mainComment) {
    seek(int64_t(sfxSize) + 20, 0);
    readHeader();
    return narrow->size() > 0;
  }
  seek(int64_t(sfxSize) + 7 + mainHeader.headSize, 0);
  if (searchSubBlock("CMT") == 0)
    return false;
  // Attribute bit 0 marks the comment as little-endian 16-bit text.
  bool unicode = (subHeader.fileAttr & 1) != 0;
  if (!readServiceData(narrow, nullptr))
    narrow->setSize(0);
  uint32_t len = narrow->size();
  if (unicode) {
    uint32_t w = len / 2;
    WideArray text(w + 1);
    littleEndianToWide(narrow->data(), reinterpret_cast<wchar16 *>(text.data()), w);
    text[w] = 0;
    // Room for up to 4 bytes per character plus a zero: 10 stored bytes give w = 5 and a 21-byte
    // buffer.
    narrow->setSize(w * 4 + 1);
    wideToNarrow(reinterpret_cast<wchar16 *>(text.data()), reinterpret_cast<char *>(narrow->data()), w * 4 + 1);
    (*narrow)[w * 4] = 0;
    len = uint32_t(strlen(reinterpret_cast<char *>(narrow->data())));
    narrow->setSize(len);
    if (wide) {
      wide->setSize(w + 1);
      memcpy(wide->data(), text.data(), (w + 1) * 2);
      wide->setSize(uint32_t(wideLength(reinterpret_cast<wchar16 *>(wide->data()))));
    }
  } else if (wide) {
    // The narrow text gets a zero only for the conversion; its size is put back after it.
    narrow->push(0);
    wide->setSize(len + 1);
    narrowToWide(reinterpret_cast<char *>(narrow->data()), reinterpret_cast<wchar16 *>(wide->data()), len + 1);
    narrow->setSize(len);
    wide->setSize(uint32_t(wideLength(reinterpret_cast<wchar16 *>(wide->data()))));
  }
  return len != 0;
}
