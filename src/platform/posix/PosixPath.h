#pragma once
#include <cstddef>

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
