#pragma once
#include <cstdint>

#include "platform/FileSystem.h"
#include "platform/Text.h"

// What a directory lookup returns.
struct FindData {
  FindData() : name{}, nameW{}, size(0), attributes(0), dosTime(0), isDir(false), sysTimes{}, shortName{} {}
  char name[1024];
  wchar16 nameW[1024];
  uint64_t size;
  uint32_t attributes;
  uint32_t dosTime;
  bool isDir;
  TimeRecord modTime, createTime, accessTime;
  uint64_t sysTimes[3]; // creation, last access, last write
  char shortName[14];
};

// Clears `data.nameW` when the narrow name is printable ASCII: callers then
// use the narrow name, which says the same. Both backends end with it.
void dropPlainWideName(FindData &data);

// Looks one name up on disk; false when nothing is found or the name has
// wildcards.
bool findFile(const char *name, const wchar16 *wideName, FindData &data);

// Enumerates the names a mask (folder part plus wildcard name) matches,
// passing over "." and "..". The search handle is held until destruction.
class FindEnumerator {
public:
  FindEnumerator() = default;
  ~FindEnumerator();
  FindEnumerator(const FindEnumerator &) = delete;
  FindEnumerator &operator=(const FindEnumerator &) = delete;

  void setMask(const char *mask) {
    copyTerminated(mask_, mask, sizeof(mask_));
    if (!narrowToWide(mask_, maskW_, 1024))
      maskW_[0] = 0;
    first_ = true;
  }
  // The same with the mask in UTF-16: where the system searches in UTF-16
  // the mask reaches it exactly, whatever the narrow code page can hold.
  void setMaskW(const wchar16 *wideMask) {
    wideCopyTerminated(maskW_, wideMask, 1024);
    if (!wideToNarrow(maskW_, mask_, sizeof(mask_)))
      mask_[0] = 0;
    first_ = true;
  }
  // False once the search has ended (or for an empty mask).
  bool next(FindData &data);

private:
  char mask_[1024] = {};
  wchar16 maskW_[1024] = {};
  bool first_ = true;
  intptr_t handle_ = -1; // the system's search handle (a directory stream on POSIX)
};

// True when `name` was only the short (8.3) alias of another file and has
// been freed. Never true where short names do not exist.
bool freeShortName(const char *name, const wchar16 *wideName);
