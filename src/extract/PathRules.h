#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/Find.h"
#include "platform/PathNames.h"

struct ExtractOptions;
struct FileHeader;

// Strips from an archived name everything that could place the output
// outside the destination or on the destination itself: drive, server and
// share, leading separators and dots, everything up to the last "<sep>..<sep>"
// or a final "<sep>..", and a last component of dots and blanks. A name
// that names the destination itself ("", ".", "x/..") comes back empty.
// Returns a pointer to
// the safe part inside `path` and copies it to `out` when given (at most
// 1023 characters; `out` may be `path`).
const char *convertPath(char *path, char *out);
const wchar16 *convertPath(wchar16 *path, wchar16 *out);
// Turns every colon of a converted name into an underscore. Where a colon
// after the drive names an alternate stream ("a.exe:x", or ":x" on the
// destination folder itself), an archived name must not reach one; a
// converted name no longer carries a drive.
void replaceStreamColons(char *name);
void replaceStreamColons(wchar16 *name);

bool isNameUsable(const char *name);
void makeNameUsable(char *name, bool extended);

bool matchesMask(const char *mask, const char *name);
// Index from 1 of the first matching mask, or 0.
int matchEntry(ExtractOptions &options, const FileHeader &header);
