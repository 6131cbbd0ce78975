#pragma once
#include <sys/types.h>

#include <cstddef>
#include <ctime>

// Set by the build for every POSIX target; a 32-bit build without them cannot
// list folders with 64-bit inode numbers, seek past 2 GiB or keep times past 2038.
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");
static_assert(sizeof(time_t) == 8, "build with _TIME_BITS=64");

#include "platform/Text.h"

// The permissions a file extracted from a Unix host's mode word gets: its
// permission bits (never set-id or sticky) under the process's umask; for a
// link's word (the file holds the link text) no run bits and no write bits
// for group and others.
mode_t permissionsFromUnixMode(uint32_t storedMode);

// While confined (confineToCurrentFolder, FileSystem.h), a relative name is
// resolved beneath the current folder: each folder on its way is entered
// without following a link, and ".." is refused. This is the folder that
// holds the name's last component, as a descriptor for the *at calls (the
// caller closes it unless it is AT_FDCWD), with `last` pointing into `path`
// at that component. Not confined, or for an absolute name: AT_FDCWD and
// the whole path. -1 (errno set) when the way holds a link, a "..", or a
// folder that is missing (ENOENT).
int openParentBeneath(const char *path, const char **last);

// Opens relative `path` beneath the current folder as openParentBeneath
// does while confined (whether or not the run is), never following a link
// at its end either. -1 (errno set) on failure.
int openBeneath(const char *path, int flags, mode_t mode);

// The path handed to the system for a name pair: the wide name in UTF-8 when
// present and not empty, else the narrow name. False when neither is usable.
inline bool posixPath(const char *name, const wchar16 *wideName, char *path, size_t size) {
  if (wideName && wideName[0] != 0)
    return wideToNarrow(wideName, path, size);
  if (!name)
    return false;
  copyTerminated(path, name, size);
  return true;
}
