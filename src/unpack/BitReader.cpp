#include "unpack/BitReader.h"

#include <cstring>

#include "platform/ErrorReporter.h"
#include "platform/Memory.h"
#include "unpack/UnpackIO.h"

BitReader::BitReader() {
  buffer = static_cast<uint8_t *>(memAlloc(bufferSize + padding));
  if (!buffer)
    errors().memoryError();
  memset(buffer, 0, bufferSize + padding);
}

BitReader::~BitReader() { memFree(buffer); }

uint32_t BitReader::readNumber() {
  uint32_t v = peek16();
  switch (v & 0xC000) {
  case 0:
    skip(6);
    return (v >> 10) & 0x0F;
  case 0x4000:
    if ((v & 0x3C00) == 0) {
      skip(14);
      return 0xFFFFFF00u | ((v >> 2) & 0xFF);
    }
    skip(10);
    return (v >> 6) & 0xFF;
  case 0x8000:
    skip(2);
    v = peek16();
    skip(16);
    return v;
  default:
    skip(2);
    v = peek16() << 16;
    skip(16);
    v |= peek16();
    skip(16);
    return v;
  }
}

bool BitReader::refill() {
  int32_t unread = inputEnd - bytePos;
  if (unread < 0)
    return false;
  if (exhausted)
    return true;
  if (bytePos > 0x4000) {
    if (unread > 0)
      memmove(buffer, buffer + bytePos, size_t(unread));
    bytePos = 0;
    inputEnd = unread;
  }
  uint32_t room = uint32_t(bufferSize - inputEnd) & ~15u;
  int32_t n = 0;
  if (stream)
    n = stream->readPacked(buffer + inputEnd, room);
  if (n > 0)
    inputEnd += n;
  // Nothing for a read with room: the packed data has ended. A full buffer
  // (no room) says nothing about the stream.
  if (n == 0 && room > 0)
    exhausted = true;
  // Past the valid data the decoders read zeros, not bytes left over from
  // before the move, so a cut stream ends the same way wherever it is cut.
  memset(buffer + inputEnd, 0, padding);
  refillMark = exhausted ? inputEnd : inputEnd - 30;
  return n != -1;
}

void BitReader::setData(const uint8_t *data, uint32_t size) {
  if (size > uint32_t(bufferSize))
    size = bufferSize;
  if (size > 0) // an empty record may come without storage
    memcpy(buffer, data, size);
  memset(buffer + size, 0, size_t(bufferSize + padding) - size);
  bytePos = 0;
  bitPos = 0;
  inputEnd = int32_t(size);
  exhausted = true;
  refillMark = inputEnd;
}
