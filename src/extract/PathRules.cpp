#include "extract/PathRules.h"

#include <cstring>

#include "archive/Headers.h"
#include "extract/ExtractOptions.h"

// Shared by the narrow and wide forms: works unit by unit.
template <typename C> static const C *convertPathT(C *path, C *out) {
  C *start = path;
  // A final "<sep>.." climbs out just as "<sep>..<sep>" does: "x\.." is the
  // destination itself, so everything up to it goes as well.
  for (C *p = path; *p != 0; p++)
    if (isPathSeparator(p[0]) && p[1] == '.' && p[2] == '.' && (isPathSeparator(p[3]) || p[3] == 0))
      start = p[3] != 0 ? p + 4 : p + 3;
  for (;;) {
    C *p = start;
    if (p[0] != 0 && p[1] == ':')
      p += 2;
    if (isPathSeparator(p[0]) && isPathSeparator(p[1])) {
      C *s1 = nullptr, *s2 = nullptr;
      for (C *q = p + 2; *q != 0; q++)
        if (isPathSeparator(*q)) {
          s1 = q;
          break;
        }
      if (s1)
        for (C *q = s1 + 1; *q != 0; q++)
          if (isPathSeparator(*q)) {
            s2 = q;
            break;
          }
      if (s1 && s2)
        p = s2 + 1;
    }
    C *cut = p;
    for (C *q = p; *q != 0; q++) {
      if (isPathSeparator(*q))
        cut = q + 1;
      else if (*q != '.')
        break;
    }
    // A drive or share prefix alone also moves the start.
    if (cut == start)
      break;
    start = cut;
  }
  if (start[0] == '.' && start[1] == '.' && start[2] == 0)
    start += 2;
  // A last component made of dots and blanks ("x\.", ".", "x\...") names the
  // folder before it once the system has trimmed it; it is dropped with its
  // separator, so "." alone, like "..", leaves the empty name.
  size_t length = 0;
  while (start[length] != 0)
    length++;
  size_t keep = length;
  bool dotted = false;
  while (keep > 0 && (start[keep - 1] == '.' || start[keep - 1] == ' ')) {
    dotted = dotted || start[keep - 1] == '.';
    keep--;
  }
  if (dotted && (keep == 0 || isPathSeparator(start[keep - 1])))
    length = keep > 0 ? keep - 1 : 0;
  if (!out)
    start[length] = 0; // the caller reads the text in place
  if (out) {
    C tmp[1024];
    size_t i = 0;
    for (; i < 1023 && i < length; i++)
      tmp[i] = start[i];
    tmp[i] = 0;
    memcpy(out, tmp, (i + 1) * sizeof(C));
  }
  return start;
}

const char *convertPath(char *path, char *out) { return convertPathT(path, out); }
const wchar16 *convertPath(wchar16 *path, wchar16 *out) { return convertPathT(path, out); }

// Byte by byte: a colon is a single-byte character in every code page, and
// no trail byte of a double-byte one is a colon.
template <typename C> static void replaceStreamColonsT(C *name) {
  for (; *name != 0; name++)
    if (*name == ':')
      *name = '_';
}

void replaceStreamColons(char *name) { replaceStreamColonsT(name); }
void replaceStreamColons(wchar16 *name) { replaceStreamColonsT(name); }

bool isNameUsable(const char *name) {
  if (name[0] == 0)
    return false;
  const char *colon = strchr(name, ':');
  if (colon && colon - name >= 2)
    return false;
  for (const char *p = name; *p != 0; p++) {
    uint8_t c = uint8_t(*p);
    if (c < 32 || strchr("?*<>|\"", c) != nullptr)
      return false;
  }
  return true;
}

void makeNameUsable(char *name, bool extended) {
  for (char *p = name; *p != 0; p = const_cast<char *>(nextChar(p))) {
    uint8_t c = uint8_t(*p);
    bool bad = extended ? (c < 32 || strchr("?*<>|\"", c) != nullptr) : (c == '?' || c == '*');
    if (c == ':' && p - name >= 2)
      bad = true;
    if (bad)
      *p = '_';
  }
}

bool matchesMask(const char *mask, const char *name) {
  size_t maskLen = strlen(mask);
  if (strlen(name) >= maskLen && compareNoCaseN(name, mask, maskLen) &&
      (name[maskLen] == 0 || isPathSeparator(uint8_t(name[maskLen]))))
    return true;
  char maskFolder[1024], nameFolder[1024];
  getFolderPart(mask, maskFolder, sizeof(maskFolder));
  getFolderPart(name, nameFolder, sizeof(nameFolder));
  if (compareNoCase(mask, nameFolder))
    return true;
  if (strpbrk(maskFolder, "*?") != nullptr)
    return wildcardMatch(mask, name, false);
  if (strpbrk(mask, "*?") == nullptr) {
    if (!compareNoCase(maskFolder, nameFolder))
      return false;
  } else if (maskFolder[0] != 0 && !compareNoCaseN(nameFolder, maskFolder, strlen(maskFolder))) {
    return false;
  }
  const char *namePart = pointToName(name);
  if (compareNoCaseN(namePart, "__qoz_", 6))
    return false;
  return wildcardMatch(pointToName(mask), namePart, false);
}

int matchEntry(ExtractOptions &options, const FileHeader &header) {
  if (strnlen(header.name, 1024) >= 1024 || wideLength(header.wideName) >= 1024)
    return 0;
  char mask[1024];
  options.fileMasks.rewind();
  for (int index = 1; options.fileMasks.next(mask, sizeof(mask)); index++)
    if (matchesMask(mask, header.name))
      return index;
  return 0;
}
