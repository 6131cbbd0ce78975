/*
 * Stores strings packed end to end, each with its terminator, in one byte array; wide twins go
 * into a second array. twinOffsets_ records the narrow offset of each string that has a twin. next
 * walks both arrays in step, taking a twin only when the next recorded offset equals the current
 * narrow position.
 */
#include "extract/StringList.h"

#include <cstring>

static uint32_t offsetAt(const ByteArray &a, uint32_t index) {
  uint32_t v;
  memcpy(&v, a.data() + index * 4, 4);
  return v;
}

// Returns the byte offset of the new string; a twin is recorded only for a non-empty wide string.
uint32_t StringList::add(const char *text, const wchar16 *wide) {
  uint32_t offset = text_.size();
  uint32_t len = uint32_t(strlen(text)) + 1;
  text_.addSize(len);
  memcpy(text_.data() + offset, text, len);
  if (wide && wide[0] != 0) {
    uint32_t at = twinOffsets_.size();
    twinOffsets_.addSize(4);
    memcpy(twinOffsets_.data() + at, &offset, 4);
    uint32_t wlen = uint32_t(wideLength(wide)) + 1;
    uint32_t wat = textW_.size();
    textW_.addSize(wlen);
    memcpy(textW_.data() + wat, wide, wlen * sizeof(wchar16));
  }
  count_++;
  return offset;
}

bool StringList::next(char *text, size_t textSize, wchar16 *wide, size_t wideUnits) {
  if (wide && wideUnits > 0)
    wide[0] = 0;
  if (readPos_ >= text_.size()) {
    if (textSize > 0)
      text[0] = 0;
    return false;
  }
  const char *s = reinterpret_cast<const char *>(text_.data()) + readPos_;
  copyTerminated(text, s, textSize < 1024 ? textSize : 1024);
  // Strings added as "a" (with twin) and "b" (without) give twin offsets {0}. At readPos_ 0 the
  // twin is read; at readPos_ 2 readTwin_ is 1 and past the end, so no twin is read.
  if (readTwin_ * 4 < twinOffsets_.size() && offsetAt(twinOffsets_, readTwin_) == readPos_) {
    const wchar16 *w = reinterpret_cast<const wchar16 *>(textW_.data()) + readPosW_;
    if (wide && wideUnits > 0)
      wideCopyTerminated(wide, w, wideUnits < 1024 ? wideUnits : 1024);
    // The wide position moves on even when the caller passed no buffer, keeping both arrays in
    // step.
    readPosW_ += uint32_t(wideLength(w)) + 1;
    readTwin_++;
  }
  readPos_ += uint32_t(strlen(s)) + 1;
  return true;
}
