#include "unpack/UnpackIO.h"

#include <cstring>

#include "platform/Crc32.h"
#include "platform/ErrorReporter.h"
#include "platform/File.h"
#include "platform/ShellCallbacks.h"
#include "platform/Text.h"
#include "archive/Archive.h"
#include "archive/Volumes.h"
#include "unpack/Unpacker.h"

UnpackIO::UnpackIO() { init(); }

void UnpackIO::init() {
  packedLeft = 0;
  toMemory = noWrite = noCrc = volumeMissing = continuesInNextVolume = false;
  showProgress = true;
  archive = nullptr;
  outFile = nullptr;
  serviceHeader = nullptr;
  packedReadInVolume = 0;
  unpackedWritten = 0;
  unpackedCrc = packedCrc = 0xFFFFFFFFu;
  decryptMethod = 0;
  sourceData_ = nullptr;
  sourceLeft_ = 0;
}

void UnpackIO::setFiles(Archive *arc, File *out) {
  if (arc)
    archive = arc;
  if (out)
    outFile = out;
}

void UnpackIO::setDecryption(int method, const char *password, const uint8_t *salt, bool newKeyFlag) {
  bool havePassword = password && password[0] != 0;
  decryptMethod = havePassword ? uint8_t(method) : 0;
  if (havePassword && method >= 29)
    decryptor.setKey(password, salt, newKeyFlag, false);
}

void UnpackIO::setToMemory(uint8_t *address, uint32_t size) {
  toMemory = true;
  memCursor = address;
  memLeft = size;
}

void UnpackIO::setSourceMemory(const uint8_t *data, uint64_t size) {
  sourceData_ = data;
  sourceLeft_ = size;
  packedLeft = int64_t(size);
}

int32_t UnpackIO::readPacked(uint8_t *buffer, uint32_t count) {
  int32_t total = 0, last = 0;
  uint8_t *dest = buffer;
  if (archive == nullptr) {
    // Memory source (tests, fuzzers, service data held in memory).
    uint64_t n = count;
    if (int64_t(n) > packedLeft)
      n = packedLeft > 0 ? uint64_t(packedLeft) : 0;
    if (n > sourceLeft_)
      n = sourceLeft_;
    if (n > 0)
      memcpy(buffer, sourceData_, size_t(n));
    sourceData_ += n;
    sourceLeft_ -= n;
    packedLeft -= int64_t(n);
    packedReadInVolume += int64_t(n);
    total = int32_t(n);
  } else {
    while (count > 0) {
      uint32_t chunk = count;
      if (int64_t(chunk) > packedLeft)
        chunk = packedLeft > 0 ? uint32_t(packedLeft) : 0;
      if (!archive->isOpen())
        return -1;
      last = archive->read(dest, chunk);
      const FileHeader &h = serviceHeader ? *serviceHeader : archive->fileHeader;
      if ((h.flags & fileSplitAfter) && last > 0)
        packedCrc = crc32Update(packedCrc, dest, uint32_t(last));
      if (last < 0)
        break;
      packedReadInVolume += last;
      total += last;
      dest += last;
      count -= uint32_t(last);
      packedLeft -= last;
      if (packedLeft == 0 && continuesInNextVolume) {
        if (!switchToNextVolume(*archive, this)) {
          volumeMissing = true;
          return -1;
        }
        if (count > 0)
          continue;
      }
      break;
    }
    if (showProgress)
      shell().reportProgress(volumeLength, uint64_t(archive->curBlockPos + packedReadInVolume),
                             uint64_t(archive->fileHeader.fullUnpSize), unpackedWritten);
  }
  int32_t result = total;
  if (last == -1)
    result = -1;
  else if (decryptMethod != 0 && total > 0)
    decryptor.decryptBlocks(buffer, int32_t((uint32_t(total) + 15) & ~15u));
  uiTurn();
  return result;
}

void UnpackIO::writeUnpacked(const uint8_t *data, uint32_t count) {
  if (toMemory) {
    if (count <= memLeft) {
      memcpy(memCursor, data, count);
      memCursor += count;
      memLeft -= count;
    }
  } else if (!noWrite && outFile) {
    outFile->write(data, count);
  }
  unpackedWritten += count;
  if (!noCrc)
    unpackedCrc = crc32Update(unpackedCrc, data, count);
  uiTurn();
}

void UnpackIO::copyStored(int64_t unpackedSize) {
  uint8_t *buffer = static_cast<uint8_t *>(memAlloc(0x10000));
  if (!buffer)
    errors().memoryError();
  int64_t remaining = unpackedSize;
  for (;;) {
    int32_t n = readPacked(buffer, 0x10000);
    if (n <= 0)
      break;
    int64_t w = n < remaining ? n : (remaining > 0 ? remaining : 0);
    if (w > 0)
      writeUnpacked(buffer, uint32_t(w));
    remaining -= n;
  }
  memFree(buffer);
}

bool UnpackIO::readServiceData(Archive &arc, ByteArray *target, File *out) {
  SubHeader &h = arc.subHeader;
  if (arc.headerCrc != h.headCrc) {
    errors().setErrorCode(CrcError);
    return false;
  }
  if (h.method < '0' || h.method > '5' || h.unpVer > 36)
    return false;
  if (h.fullPackSize == 0 && (h.flags & fileSplitAfter) == 0)
    return true;
  init();
  Unpacker service(*this);
  service.init(nullptr);
  if (out == nullptr) {
    // A service block's data is held in memory whole; sizes beyond what
    // memory can hold are refused as damaged.
    if (h.fullUnpSize > 0x7FFFFFFF || h.fullUnpSize < 0) {
      errors().setErrorCode(CrcError);
      return false;
    }
    target->setSize(uint32_t(h.fullUnpSize));
    setToMemory(target->data(), uint32_t(h.fullUnpSize));
  }
  if (h.flags & fileEncrypted) {
    if (arc.options->password[0] == 0)
      return false;
    setDecryption(h.unpVer, arc.options->password, (h.flags & fileSalt) ? h.salt : nullptr, h.unpVer >= 36);
  }
  setPackedSize(int64_t(h.packSize));
  showProgress = false;
  setFiles(&arc, out);
  continuesInNextVolume = (h.flags & fileSplitAfter) != 0;
  serviceHeader = &h;
  service.destSize = h.fullUnpSize;
  if (h.method == '0')
    copyStored(h.fullUnpSize);
  else
    service.unpack(h.unpVer, false);
  if (~unpackedCrc != h.fileCrc) {
    errors().setErrorCode(CrcError);
    if (target)
      target->reset();
    return false;
  }
  return true;
}

void UnpackIO::uiTurn() {
  static bool started = false;
  static uint32_t reference = 0;
  uint32_t now = tickCount();
  if (!started) {
    started = true;
    reference = now;
  }
  if (now - reference <= 100)
    return;
  if (shell().cancelRequested()) {
    errors().setErrorCode(UserBreak);
    errors().exitRun(UserBreak);
  }
  shell().pumpOneMessage();
}
