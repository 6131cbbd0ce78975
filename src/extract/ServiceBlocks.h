#pragma once
#include "platform/Text.h"

class Archive;

// Applies the service block the archive has just read (security data or an
// alternate stream) to the file entry written before it.
void applyServiceBlock(Archive &arc, const char *name, const wchar16 *wideName);
