#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/Find.h"
#include "platform/PathNames.h"

struct ExtractOptions;
struct FileHeader;

// Strips from an archived name everything that could place the output
// outside the destination: drive, server and share, leading separators and
// dots, and everything up to the last "<sep>..<sep>". Returns a pointer to
// the safe part inside `path` and copies it to `out` when given (at most
// 1023 characters; `out` may be `path`).
const char *convertPath(char *path, char *out);
const wchar16 *convertPath(wchar16 *path, wchar16 *out);

bool isNameUsable(const char *name);
void makeNameUsable(char *name, bool extended);

bool matchesMask(const char *mask, const char *name);
// Index from 1 of the first matching mask, or 0.
int matchEntry(ExtractOptions &options, const FileHeader &header);
