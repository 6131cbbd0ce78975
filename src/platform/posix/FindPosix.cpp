// POSIX directory lookup: one lstat; there are no short (8.3) names.
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/Find.h"
#include "platform/PathNames.h"
#include "platform/posix/PosixPath.h"

// Looks up one exact name: any '*' or '?' makes it fail, and lstat describes a link itself, not
// its target.
bool findFile(const char *name, const wchar16 *wideName, FindData &data) {
  bool wide = wideName && wideName[0] != 0;
  if (wide ? (wideFind(wideName, '*') || wideFind(wideName, '?')) : (strpbrk(name, "*?") != nullptr))
    return false;
  char path[1024];
  if (!posixPath(name, wideName, path, sizeof(path)))
    return false;
  struct stat st;
  if (lstat(path, &st) != 0)
    return false;
  data = FindData();
  // Both name fields keep the whole path given, folder part included.
  copyTerminated(data.name, path, sizeof(data.name));
  narrowToWide(path, data.nameW, 1024);
  data.size = uint64_t(st.st_size);
  data.isDir = S_ISDIR(st.st_mode);
  data.attributes = data.isDir ? attrDirectory : attrArchive;
  if ((st.st_mode & 0222) == 0)
    data.attributes |= attrReadOnly;
  const uint64_t epoch = 116444736000000000ull;
  // The inode change time fills the creation slot; seconds and nanoseconds become 100-ns ticks
  // since 1601, e.g. 1 s and 500 ns give 10000005 plus the epoch.
  data.sysTimes[0] = uint64_t(st.st_ctim.tv_sec) * 10000000 + uint64_t(st.st_ctim.tv_nsec / 100) + epoch;
  data.sysTimes[1] = uint64_t(st.st_atim.tv_sec) * 10000000 + uint64_t(st.st_atim.tv_nsec / 100) + epoch;
  data.sysTimes[2] = uint64_t(st.st_mtim.tv_sec) * 10000000 + uint64_t(st.st_mtim.tv_nsec / 100) + epoch;
  data.createTime.fromSystemTime(data.sysTimes[0]);
  data.accessTime.fromSystemTime(data.sysTimes[1]);
  data.modTime.fromSystemTime(data.sysTimes[2]);
  data.dosTime = data.modTime.toDos();
  dropPlainWideName(data);
  return true;
}

FindEnumerator::~FindEnumerator() {
  if (handle_ != -1)
    closedir(reinterpret_cast<DIR *>(handle_));
}

// Reads the folder of the mask and keeps the names whose name part matches
// the mask's name part (letter case ignored, as on Windows).
bool FindEnumerator::next(FindData &data) {
  // An empty mask lists nothing.
  if (mask_[0] == 0)
    return false;
  char folder[1024];
  getFolderPart(mask_, folder, sizeof(folder));
  // The folder is opened on the first call only; a failed open leaves -1, so later calls also
  // return false.
  if (first_) {
    first_ = false;
    DIR *dir = opendir(folder[0] ? folder : ".");
    handle_ = dir ? reinterpret_cast<intptr_t>(dir) : -1;
  }
  if (handle_ == -1)
    return false;
  DIR *dir = reinterpret_cast<DIR *>(handle_);
  const char *pattern = pointToName(mask_);
  // readdir resumes where the previous call stopped, so each call returns the next match.
  while (struct dirent *e = readdir(dir)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
      continue;
    if (!wildcardMatch(pattern, e->d_name, false))
      continue;
    char path[1024];
    copyTerminated(path, folder, sizeof(path));
    appendTerminated(path, e->d_name, sizeof(path));
    // An entry that vanished, cannot be stat'ed, or has '*' or '?' in its name is refused by
    // findFile and skipped.
    if (findFile(path, nullptr, data))
      return true;
  }
  return false;
}

// No 8.3 aliases exist on POSIX file systems.
bool freeShortName(const char *, const wchar16 *) { return false; }
