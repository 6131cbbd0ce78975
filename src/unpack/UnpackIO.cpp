/*
 * Moves an entry's bytes between the archive and the decoders. readPacked takes packed bytes from
 * a PackedSource or, without one, from a memory area bounded by packedLeft, and finishRead
 * decrypts each chunk. writeUnpacked sends unpacked bytes to a growable array, a fixed memory area
 * or a file, counting them and updating the CRC-32. Both paths call uiTurn, which can end the run
 * on a cancel. init clears everything, and the set-up calls choose source, output and decryption
 * before reading.
 */
#include "unpack/UnpackIO.h"

#include <cstring>

#include "platform/Crc32.h"
#include "platform/ErrorReporter.h"
#include "platform/File.h"
#include "platform/ShellCallbacks.h"
#include "platform/Text.h"

UnpackIO::UnpackIO() { init(); }

void UnpackIO::init() {
  packedLeft = 0;
  toMemory = noWrite = noCrc = volumeMissing = continuesInNextVolume = false;
  memArray = nullptr;
  showProgress = true;
  source = nullptr;
  outFile = nullptr;
  fromServiceBlock = false;
  packedReadInVolume = 0;
  unpackedWritten = 0;
  unpackedCrc = packedCrc = 0xFFFFFFFFu;
  decryptMethod = 0;
  sourceData_ = nullptr;
  sourceLeft_ = 0;
}

void UnpackIO::setFiles(PackedSource *from, File *out) {
  if (from)
    source = from;
  if (out)
    outFile = out;
}

void UnpackIO::setDecryption(int method, const char *password, const uint8_t *salt, bool newKeyFlag) {
  bool havePassword = password && password[0] != 0;
  decryptMethod = havePassword ? uint8_t(method) : 0;
  // Only methods 29 and above set a key here, while decryptMethod records any method given with a
  // password.
  if (havePassword && method >= 29)
    decryptor.setKey(password, salt, newKeyFlag, false);
}

void UnpackIO::setToMemory(uint8_t *address, uint32_t size) {
  toMemory = true;
  memCursor = address;
  memLeft = size;
}

void UnpackIO::setToArray(GrowArray<uint8_t> *target, uint32_t limit) {
  toMemory = true;
  memCursor = nullptr;
  memArray = target;
  memArray->setSize(0);
  memLeft = limit;
}

void UnpackIO::setSourceMemory(const uint8_t *data, uint64_t size) {
  sourceData_ = data;
  sourceLeft_ = size;
  packedLeft = int64_t(size);
}

int32_t UnpackIO::readPacked(uint8_t *buffer, uint32_t count) {
  if (source != nullptr)
    return source->readPacked(*this, buffer, count);
  // Memory source (tests, fuzzers, service data held in memory).
  uint64_t n = count;
  // packedLeft may be zero or negative, which gives n = 0 and so the end of the packed data.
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
  return finishRead(buffer, int32_t(n));
}

int32_t UnpackIO::finishRead(uint8_t *buffer, int32_t total) {
  if (decryptMethod != 0 && total > 0)
    decryptor.decryptBlocks(buffer, int32_t((uint32_t(total) + 15) & ~15u));
  uiTurn();
  return total;
}

void UnpackIO::writeUnpacked(const uint8_t *data, uint32_t count) {
  if (toMemory && memArray != nullptr) {
    // Bytes past the limit are dropped, yet still counted and added to the CRC below.
    uint32_t n = count <= memLeft ? count : memLeft;
    uint32_t old = memArray->size();
    if (n > 0) {
      memArray->addSize(n);
      memcpy(memArray->data() + old, data, n);
      memLeft -= n;
    }
  } else if (toMemory) {
    // A write that does not fit is dropped whole, but still counted.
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
    // For example, with 100 bytes remaining and a 65536-byte read, only 100 bytes are written.
    // remaining then goes negative, so later reads are drained without being written.
    int64_t w = n < remaining ? n : (remaining > 0 ? remaining : 0);
    if (w > 0)
      writeUnpacked(buffer, uint32_t(w));
    remaining -= n;
  }
  memFree(buffer);
}

void UnpackIO::uiTurn() {
  static bool started = false;
  static uint32_t reference = 0;
  uint32_t now = tickCount();
  if (!started) {
    started = true;
    reference = now;
  }
  // reference is set only once, so every call after the first 100 ticks checks for a cancel. The
  // unsigned difference stays correct across a counter wrap.
  if (now - reference <= 100)
    return;
  if (shell().cancelRequested()) {
    errors().setErrorCode(UserBreak);
    errors().exitRun(UserBreak);
  }
  shell().pumpOneMessage();
}
