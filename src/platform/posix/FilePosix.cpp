// POSIX backend of File: the wide name, when present, is used in UTF-8 form.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ErrorReporter.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/posix/PosixPath.h"

bool File::open(const char *newName, const wchar16 *newWide, bool update, bool shared) {
  (void)shared;
  if (!update && namesOwnImage(newName, newWide))
    return adoptOwnImage(newName, newWide);
  createdHere = false;
  char path[4096];
  if (!posixPath(newName, newWide, path, sizeof(path)))
    return false;
  int fd = ::open(path, (update ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0)
    return false;
  pastEndPos_ = -1;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return false;
  }
  if (isOpen())
    close();
  handle_ = fd;
  storeNames(newName, newWide);
  registerOpen();
  return true;
}

bool File::create(const char *newName, const wchar16 *newWide) {
  createdHere = true;
  char path[4096];
  bool named = posixPath(newName, newWide, path, sizeof(path));
  if (isOpen())
    close();
  storeNames(newName, newWide);
  if (!named)
    return false;
  // Never follow a link planted at the output path, nor (while confined) a
  // link to a folder elsewhere on the way to it.
  const char *last;
  int parent = openParentBeneath(path, &last);
  if (parent < 0 && parent != AT_FDCWD)
    return false;
  int fd = ::openat(parent, last, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (parent >= 0) {
    int code = errno;
    ::close(parent);
    errno = code;
  }
  if (fd < 0)
    return false;
  handle_ = fd;
  pastEndPos_ = -1;
  registerOpen();
  return true;
}

bool File::closeHandle(Handle handle) { return ::close(int(handle)) == 0; }

File::Handle File::openOwnImageHandle(const char *newName, const wchar16 *newWide, const char *openFrom) {
  char path[4096];
  if (openFrom)
    copyTerminated(path, openFrom, sizeof(path));
  else if (!posixPath(newName, newWide, path, sizeof(path)))
    return invalidHandle;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return invalidHandle;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return invalidHandle;
  }
  return fd;
}

// Linux opens the held descriptor's file anew through /proc/self/fd: the
// same file, even after its path was renamed or replaced, with a position
// of its own. Where that is missing, a duplicate shares the position, which
// is then set to the start; the readers seek before they read.
File::Handle File::reopenOwnImage(Handle heldHandle) {
  int held = int(heldHandle);
  char path[64];
  snprintf(path, sizeof(path), "/proc/self/fd/%d", held);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fd = fcntl(held, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
      return invalidHandle;
  }
  lseek(fd, 0, SEEK_SET);
  return fd;
}

int32_t File::rawRead(void *buffer, uint32_t count) {
  if (!isOpen())
    return -1;
  if (pastEndPos_ >= 0)
    return 0;
  if (count > 0x7FFFFFFFu)
    count = 0x7FFFFFFFu;
  uint8_t *p = static_cast<uint8_t *>(buffer);
  uint32_t total = 0;
  // Read until the count is met or the file ends, like a blocking ReadFile.
  while (total < count) {
    ssize_t n = ::read(int(handle_), p + total, count - total);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      if (total > 0)
        break;
      if (isDevice() && count > 20000)
        return rawRead(buffer, 20000);
      return -1;
    }
    if (n == 0)
      break;
    total += uint32_t(n);
  }
  return int32_t(total);
}

bool File::writeOnce(const void *data, uint32_t count, uint32_t &written) {
  written = 0;
  if (!isOpen())
    return false;
  const uint8_t *p = static_cast<const uint8_t *>(data);
  while (written < count) {
    ssize_t n = ::write(int(handle_), p + written, count - written);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    if (n == 0)
      return false;
    written += uint32_t(n);
  }
  return true;
}

bool File::rawSeek(int64_t offset, int origin) {
  if (!isOpen())
    return true;
  if (offset < 0 && origin != 0) {
    offset += origin == 1 ? tell() : length();
    origin = 0;
  }
  if (offset < 0)
    return false;
  if (origin == 1 && pastEndPos_ >= 0) {
    offset += pastEndPos_;
    origin = 0;
  }
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  if (lseek(int(handle_), off_t(offset), whence) != off_t(-1)) {
    pastEndPos_ = -1;
    return true;
  }
  if (origin == 0 && offset >= 0 && (errno == EINVAL || errno == EOVERFLOW)) {
    pastEndPos_ = offset;
    return true;
  }
  return false;
}

int64_t File::tell() {
  if (isOpen() && pastEndPos_ >= 0)
    return pastEndPos_;
  off_t pos = isOpen() ? lseek(int(handle_), 0, SEEK_CUR) : off_t(-1);
  if (pos == off_t(-1)) {
    if (reportErrors)
      errors().seekError(name);
    return -1;
  }
  return int64_t(pos);
}

bool File::truncate() {
  if (!isOpen())
    return false;
  off_t pos = lseek(int(handle_), 0, SEEK_CUR);
  return pos != off_t(-1) && ftruncate(int(handle_), pos) == 0;
}

// 100-ns ticks since 1601 -> timespec; 0 leaves the time unchanged.
static struct timespec toTimespec(uint64_t fileTime) {
  struct timespec ts;
  if (fileTime == 0) {
    ts.tv_sec = 0;
    ts.tv_nsec = UTIME_OMIT;
    return ts;
  }
  const uint64_t epochDelta = 116444736000000000ull;
  int64_t t = int64_t(fileTime - epochDelta);
  int64_t sec = t / 10000000;
  int64_t rem = t % 10000000;
  if (rem < 0) {
    rem += 10000000;
    sec--;
  }
  ts.tv_sec = time_t(sec);
  ts.tv_nsec = long(rem * 100);
  return ts;
}

bool File::setTimes(uint64_t modification, uint64_t creation, uint64_t access) {
  (void)creation; // POSIX has no settable creation time
  if (!isOpen())
    return false;
  struct timespec ts[2] = {toTimespec(access), toTimespec(modification)};
  return futimens(int(handle_), ts) == 0;
}

bool File::setAttributes(uint32_t attributes) {
  return setFileAttributes(name, wideName, attributes);
}

// The umask, read once: reading it means setting it, which is only sound
// while the process has one thread, as the engine's runs do.
static mode_t processUmask() {
  static mode_t mask = 0;
  static bool known = false;
  if (!known) {
    mask = umask(022);
    umask(mask);
    known = true;
  }
  return mask;
}

mode_t permissionsFromUnixMode(uint32_t storedMode) {
  mode_t mode = mode_t(storedMode & 0777);
  if ((storedMode & 0170000) == 0120000)
    mode &= 0644;
  return mode & ~processUmask();
}

bool File::applyUnixMode(uint32_t storedMode) {
  if (isOpen())
    fchmod(int(handle_), permissionsFromUnixMode(storedMode));
  return true;
}

bool File::applyAttributes(uint32_t attributes) {
  struct stat st;
  if (isOpen() && fstat(int(handle_), &st) == 0) {
    mode_t mode = st.st_mode & 0777;
    if (attributes & attrReadOnly)
      mode &= mode_t(~0222);
    else
      mode |= 0200;
    fchmod(int(handle_), mode);
  }
  return true;
}

bool File::isDevice() {
  struct stat st;
  if (!isOpen() || fstat(int(handle_), &st) != 0)
    return false;
  return S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

bool deleteFile(const char *name, const wchar16 *wideName) {
  char path[4096];
  if (!posixPath(name, wideName, path, sizeof(path)))
    return false;
  const char *last;
  int parent = openParentBeneath(path, &last);
  if (parent < 0 && parent != AT_FDCWD)
    return false;
  bool removed = ::unlinkat(parent, last, 0) == 0;
  if (parent >= 0)
    ::close(parent);
  return removed;
}
