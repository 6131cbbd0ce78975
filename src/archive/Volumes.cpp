#include "archive/Volumes.h"

#include "archive/Archive.h"

void nextVolumeName(char *, size_t, bool) {}

// Placeholder until multi-volume sets are supported: the next volume is
// never found.
bool switchToNextVolume(Archive &, UnpackIO *) { return false; }
