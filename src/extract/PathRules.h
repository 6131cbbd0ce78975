#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/FileSystem.h"
#include "platform/Text.h"

struct ExtractOptions;
struct FileHeader;

inline bool isPathSeparator(int c) { return c == '\\' || c == '/'; }
const char *pointToName(const char *path);
const wchar16 *pointToName(const wchar16 *path);
// The text before pointToName (separator included), cut to `size` bytes.
void getFolderPart(const char *path, char *out, size_t size);
const char *getExtension(const char *path);
bool compareNoCase(const char *a, const char *b);
bool compareNoCaseN(const char *a, const char *b, size_t n);

// Strips from an archived name everything that could place the output
// outside the destination: drive, server and share, leading separators and
// dots, and everything up to the last "<sep>..<sep>". Returns a pointer to
// the safe part inside `path` and copies it to `out` when given (at most
// 1023 characters; `out` may be `path`).
const char *convertPath(char *path, char *out);
const wchar16 *convertPath(wchar16 *path, wchar16 *out);

bool isNameUsable(const char *name);
void makeNameUsable(char *name, bool extended);

bool wildcardMatch(const char *wild, const char *name, bool exactCase);
bool matchesMask(const char *mask, const char *name);
// Index from 1 of the first matching mask, or 0.
int matchEntry(ExtractOptions &options, const FileHeader &header);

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
  // False once the search has ended (or for an empty mask).
  bool next(FindData &data);

private:
  char mask_[1024] = {};
  wchar16 maskW_[1024] = {};
  bool first_ = true;
  intptr_t handle_ = -1; // the system's search handle (a directory stream on POSIX)
};
