/*
 * Converts local time fields to and from the packed DOS form and makes the folders of a path one
 * prefix at a time.
 */
#include "platform/FileSystem.h"

void TimeRecord::fromDos(uint32_t t) {
  // Seconds are kept halved in five bits, so odd seconds round down: 59 packs as 29 and reads back
  // as 58.
  second = (t & 0x1F) * 2;
  minute = (t >> 5) & 0x3F;
  hour = (t >> 11) & 0x1F;
  day = (t >> 16) & 0x1F;
  month = (t >> 21) & 0x0F;
  year = (t >> 25) + 1980;
  remainder = 0;
}

uint32_t TimeRecord::toDos() const {
  return ((year - 1980) << 25) | (month << 21) | (day << 16) | (hour << 11) | (minute << 5) | (second >> 1);
}

int createPath(const char *path, const wchar16 *widePath, bool parentsOnly) {
  bool wide = widePath && widePath[0] != 0;
  char narrow[1024];
  wchar16 wideBuf[1024];
  if (wide) {
    size_t i = 0;
    for (; i < 1023 && widePath[i] != 0; i++) {
      // Each separator after the first character ends a prefix to make; makeDir's result is
      // ignored, so existing folders do not stop the walk.
      if (widePath[i] == wchar16(pathSeparator) && i > 0) {
        wideCopyBounded(wideBuf, widePath, i);
        wideBuf[i] = 0;
        if (!wideToNarrow(wideBuf, narrow, sizeof(narrow)))
          narrow[0] = 0;
        makeDir(narrow, wideBuf, 0);
      }
    }
    // A path ending in a separator has no last component left to make.
    if (parentsOnly || i == 0 || widePath[i - 1] == wchar16(pathSeparator))
      return 0;
    if (!wideToNarrow(widePath, narrow, sizeof(narrow)))
      narrow[0] = 0;
    return makeDir(narrow, widePath, 0);
  }
  const char *p = path;
  const char *last = nullptr;
  for (int steps = 0; *p != 0 && steps < 1024; steps++) {
    if (*p == pathSeparator && p != path) {
      size_t n = size_t(p - path);
      // A prefix too long for the buffer ends the walk; the whole path is still tried below.
      if (n >= sizeof(narrow))
        break;
      copyBounded(narrow, path, n);
      narrow[n] = 0;
      makeDir(narrow, nullptr, 0);
    }
    last = p;
    p = nextChar(p);
  }
  if (parentsOnly || last == nullptr || *last == pathSeparator)
    return 0;
  return makeDir(path, nullptr, 0);
}
