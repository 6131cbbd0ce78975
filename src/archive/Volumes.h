#pragma once
#include <cstddef>

class Archive;
class UnpackIO;

// Turns `name` (a buffer of `size` bytes) into the name of the next volume.
// `oldNumbering` selects the extension scheme (.qoz, .q00, .q01, ...) over
// numbered parts (name.part1.qoz, name.part2.qoz, ...).
void nextVolumeName(char *name, size_t size, bool oldNumbering);

// Closes the archive's current volume and opens the next one, positioned
// at the continuation of the entry (when `stream` is given, resetting its
// per-volume state). False when the next volume cannot be had.
bool switchToNextVolume(Archive &archive, UnpackIO *stream);
