#pragma once
#include <cstddef>

#include "platform/Text.h"

// The parts of a path name. Both separators count on every system, and a
// drive prefix ("c:") ends the folder part.
inline bool isPathSeparator(int c) { return c == '\\' || c == '/'; }
const char *pointToName(const char *path);
const wchar16 *pointToName(const wchar16 *path);
// The text before pointToName (separator included), cut to `size` bytes.
void getFolderPart(const char *path, char *out, size_t size);
const char *getExtension(const char *path);
bool compareNoCase(const char *a, const char *b);
bool compareNoCaseN(const char *a, const char *b, size_t n);
// Matches one name against a pattern of "*" and "?" ("*." also matches a
// name without an extension), ignoring case unless `exactCase`.
bool wildcardMatch(const char *wild, const char *name, bool exactCase);
