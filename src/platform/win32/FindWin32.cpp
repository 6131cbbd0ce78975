// Win32 directory lookup (FindFirstFileW/A) and the freeing of a name that
// is only another file's short (8.3) alias.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/File.h"
#include "platform/Find.h"
#include "platform/PathNames.h"
#include "platform/win32/Win32Names.h"

static bool hasWildcards(const char *name, const wchar16 *wideName) {
  if (wideName != nullptr && wideName[0] != 0)
    return wideFind(wideName, '*') != nullptr || wideFind(wideName, '?') != nullptr;
  return name != nullptr && strpbrk(name, "*?") != nullptr;
}

// Fills the fields that do not depend on the character width.
template <typename FindRecord> static void fillCommon(const FindRecord &fd, FindData &data) {
  data.size = (uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
  data.attributes = fd.dwFileAttributes;
  data.sysTimes[0] = fromFileTime(fd.ftCreationTime);
  data.sysTimes[1] = fromFileTime(fd.ftLastAccessTime);
  data.sysTimes[2] = fromFileTime(fd.ftLastWriteTime);
  data.createTime.fromSystemTime(data.sysTimes[0]);
  data.accessTime.fromSystemTime(data.sysTimes[1]);
  data.modTime.fromSystemTime(data.sysTimes[2]);
  data.dosTime = data.modTime.isSet() ? data.modTime.toDos() : 0;
  data.isDir = (data.attributes & attrDirectory) != 0;
}

// Fills `data` from a wide find record: the folder part of `search`
// followed by the found (long) name; `nameW` is emptied when that is plain
// printable ASCII. `shortName` is the 8.3 alias, empty when there is none.
static void fillWide(const wchar16 *search, const WIN32_FIND_DATAW &fd, FindData &data) {
  data = FindData();
  size_t folderLen = size_t(pointToName(search) - search);
  wideCopyBounded(data.nameW, search, folderLen);
  data.nameW[folderLen] = 0;
  wideAppendTerminated(data.nameW, reinterpret_cast<const wchar16 *>(fd.cFileName), 1024);
  wideToNarrow(data.nameW, data.name, sizeof(data.name));
  wideToNarrow(reinterpret_cast<const wchar16 *>(fd.cAlternateFileName), data.shortName, sizeof(data.shortName));
  fillCommon(fd, data);
  bool ascii = true;
  for (const wchar16 *p = data.nameW; *p != 0; p++)
    if (*p < 32 || *p > 127)
      ascii = false;
  if (ascii)
    data.nameW[0] = 0;
}

// The same from a narrow find record (systems outside the NT family).
static void fillNarrow(const char *search, const WIN32_FIND_DATAA &fd, FindData &data) {
  data = FindData();
  getFolderPart(search, data.name, sizeof(data.name));
  appendTerminated(data.name, fd.cFileName, sizeof(data.name));
  narrowToWide(data.name, data.nameW, 1024);
  copyTerminated(data.shortName, fd.cAlternateFileName, sizeof(data.shortName));
  fillCommon(fd, data);
  dropPlainWideName(data);
}

// Looks one name up (no wildcards).
bool findFile(const char *name, const wchar16 *wideName, FindData &data) {
  if (hasWildcards(name, wideName))
    return false;
  bool haveWide = wideName != nullptr && wideName[0] != 0;
  if (ntFamily()) {
    wchar16 search[1024];
    if (haveWide)
      wideCopyTerminated(search, wideName, 1024);
    else if (name == nullptr || !narrowToWide(name, search, 1024))
      return false;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(asWide(search), &fd);
    if (h == INVALID_HANDLE_VALUE)
      return false;
    FindClose(h);
    fillWide(search, fd, data);
    return true;
  }
  char search[1024];
  if (name != nullptr && name[0] != 0)
    copyTerminated(search, name, sizeof(search));
  else if (!haveWide || !wideToNarrow(wideName, search, sizeof(search)))
    return false;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(search, &fd);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  FindClose(h);
  fillNarrow(search, fd, data);
  return true;
}

FindEnumerator::~FindEnumerator() {
  if (handle_ != -1)
    FindClose(reinterpret_cast<HANDLE>(handle_));
}

bool FindEnumerator::next(FindData &data) {
  if (mask_[0] == 0 && maskW_[0] == 0)
    return false;
  for (;;) {
    bool found;
    if (ntFamily()) {
      WIN32_FIND_DATAW fd;
      if (first_) {
        HANDLE h = FindFirstFileW(asWide(maskW_), &fd);
        handle_ = reinterpret_cast<intptr_t>(h);
        found = h != INVALID_HANDLE_VALUE;
        if (!found)
          handle_ = -1;
      } else {
        found = handle_ != -1 && FindNextFileW(reinterpret_cast<HANDLE>(handle_), &fd);
      }
      if (found)
        fillWide(maskW_, fd, data);
    } else {
      WIN32_FIND_DATAA fd;
      if (first_) {
        HANDLE h = FindFirstFileA(mask_, &fd);
        handle_ = reinterpret_cast<intptr_t>(h);
        found = h != INVALID_HANDLE_VALUE;
        if (!found)
          handle_ = -1;
      } else {
        found = handle_ != -1 && FindNextFileA(reinterpret_cast<HANDLE>(handle_), &fd);
      }
      if (found)
        fillNarrow(mask_, fd, data);
    }
    first_ = false;
    if (!found)
      return false;
    const char *n = pointToName(data.name);
    if (strcmp(n, ".") != 0 && strcmp(n, "..") != 0)
      return true;
  }
}

// `path` with its name part replaced by `newName`; false when it does not fit.
static bool replaceNamePart(const char *path, const char *newName, char *out, size_t size) {
  getFolderPart(path, out, size);
  size_t folderLen = strlen(out);
  if (folderLen + strlen(newName) >= size)
    return false;
  appendTerminated(out, newName, size);
  return true;
}

// When `name` exists only as the short alias of a file with another long
// name, that file is renamed away and back while a placeholder holds the
// alias, so the system gives it a new alias and `name` becomes free.
// Gives up (false) silently on any failure.
bool freeShortName(const char *name, const wchar16 *wideName) {
  FindData found;
  if (!findFile(name, wideName, found))
    return false;
  const char *longName = pointToName(found.name);
  if (longName[0] == 0 || found.shortName[0] == 0)
    return false;
  if (equalIgnoreCase(longName, found.shortName))
    return false;
  if (!equalIgnoreCase(pointToName(name), found.shortName))
    return false;

  char temp[1024];
  bool haveTemp = false;
  for (int n = 0; n < 10000; n += 123) {
    char tempName[32] = "rtmp";
    decimalText(uint32_t(n), tempName + 4);
    if (!replaceNamePart(name, tempName, temp, sizeof(temp)))
      return false;
    if (!fileExists(temp, nullptr)) {
      haveTemp = true;
      break;
    }
  }
  if (!haveTemp)
    return false;

  char longPath[1024];
  if (!replaceNamePart(name, longName, longPath, sizeof(longPath)))
    return false;
  if (!MoveFileA(longPath, temp))
    return false;
  File placeholder;
  bool created = false;
  if (!fileExists(name, nullptr))
    created = placeholder.create(name, nullptr);
  MoveFileA(temp, longPath);
  if (created) {
    placeholder.close();
    placeholder.closeAndDelete();
  }
  return true;
}
