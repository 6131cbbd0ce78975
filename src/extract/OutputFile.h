#pragma once
#include <cstdint>

#include "platform/File.h"

// Opens `file` on `name` for writing, asking the face before an existing
// file is replaced (replace, skip, rename, cancel). Without a file it only
// deletes what stands at `name`. `name` (1024 bytes) may be changed by a
// rename, which also empties `wideName`. `userReject` (optional) is set when
// the user declined.
bool createOutputFile(File *file, char *name, uint32_t dosTime, int64_t unpackedSize, bool *userReject,
                      wchar16 *wideName);
