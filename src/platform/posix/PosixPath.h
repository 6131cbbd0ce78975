#pragma once
#include <sys/types.h>

#include <cstddef>
#include <ctime>

// Set by the build for every POSIX target; a 32-bit build without them cannot
// list folders with 64-bit inode numbers, seek past 2 GiB or keep times past 2038.
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");
static_assert(sizeof(time_t) == 8, "build with _TIME_BITS=64");

#include "platform/Text.h"

// The path handed to the system for a name pair: the wide name in UTF-8 when
// present and not empty, else the narrow name. False when neither is usable.
inline bool posixPath(const char *name, const wchar16 *wideName, char *path, size_t size) {
  if (wideName && wideName[0] != 0)
    return wideToNarrow(wideName, path, size);
  if (!name)
    return false;
  copyTerminated(path, name, size);
  return true;
}
