/*
 * Splits path names into folder, name and extension, and matches names against "*" and "?"
 * patterns. Both slashes count as separators, and a leading drive prefix counts as folder. The
 * narrow walk steps by nextChar, so a trail byte equal to a slash in a double-byte code page is
 * not taken for a separator.
 */
#include "platform/PathNames.h"

#include <cstring>

const char *pointToName(const char *path) {
  const char *last = nullptr;
  for (const char *p = path; *p != 0; p = nextChar(p))
    if (isPathSeparator(uint8_t(*p)))
      last = p;
  if (last)
    return last + 1;
  // With no separator, "c:file" gives "file". If path[0] is a lead byte, then ':' is a trail byte
  // and not a drive mark.
  if (path[0] != 0 && !isLeadByte(uint8_t(path[0])) && path[1] == ':')
    return path + 2;
  return path;
}

const wchar16 *pointToName(const wchar16 *path) {
  const wchar16 *last = nullptr;
  for (const wchar16 *p = path; *p != 0; p++)
    if (isPathSeparator(*p))
      last = p;
  if (last)
    return last + 1;
  if (path[0] != 0 && path[1] == ':')
    return path + 2;
  return path;
}

void getFolderPart(const char *path, char *out, size_t size) {
  size_t n = size_t(pointToName(path) - path);
  // The length is clamped so that the copy plus its terminator fits; size must be non-zero.
  if (n >= size)
    n = size - 1;
  memcpy(out, path, n);
  out[n] = 0;
}

const char *getExtension(const char *path) {
  const char *name = pointToName(path);
  // The dot is searched only in the name, so a dot in a folder is ignored. The result points at
  // the dot, or is null when there is none.
  const char *dot = findLastCharMb(name, '.');
  return dot;
}

bool compareNoCase(const char *a, const char *b) { return equalIgnoreCase(a, b); }
bool compareNoCaseN(const char *a, const char *b, size_t n) { return equalIgnoreCaseN(a, b, n); }

static int upperChar(int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

bool wildcardMatch(const char *wild, const char *name, bool exactCase) {
  for (;;) {
    char w = *wild++;
    char c = *name;
    if (w == 0)
      return c == 0;
    if (w == '?') {
      if (c == 0)
        return false;
      name++;
      continue;
    }
    if (w == '*') {
      if (*wild == 0)
        return true;
      // "*.*" matches every name, with or without a dot.
      if (*wild == '.') {
        if (strcmp(wild, ".*") == 0)
          return true;
        const char *dot = strchr(name, '.');
        // "*." takes only names whose first dot is missing or ends the name: "readme" and
        // "readme." match, but "a.txt" does not.
        if (wild[1] == 0)
          return dot == nullptr || dot[1] == 0;
        if (dot) {
          // The star jumps straight to the first dot. A plain extension is then compared whole
          // when the name has no second dot, so "*.txt" matches "a.TXT" unless exactCase is set.
          name = dot;
          if (strpbrk(wild, "*?") == nullptr && strchr(dot + 1, '.') == nullptr)
            return exactCase ? strcmp(wild + 1, dot + 1) == 0 : compareNoCase(wild + 1, dot + 1);
        }
      }
      // Otherwise the rest of the pattern is tried at each later position of the name.
      for (; *name != 0; name++)
        if (wildcardMatch(wild, name, exactCase))
          return true;
      return false;
    }
    if (exactCase ? w == c : upperChar(uint8_t(w)) == upperChar(uint8_t(c))) {
      if (c == 0)
        return true;
      name++;
      continue;
    }
    // A pattern dot meeting the end of the name is skipped, so "abc." matches "abc".
    if (w == '.' && c == 0)
      return wildcardMatch(wild, name, exactCase);
    return false;
  }
}
