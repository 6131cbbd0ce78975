/*
 * Resolves names to descriptors for the *at calls, optionally confined beneath the current folder,
 * and builds attributes, folder creation, folder times and time-record conversion on them.
 * confineToCurrentFolder sets a flag read by openParentBeneath. openParentBeneath and openBeneath
 * go through parentBeneath, which splits off the last component and hands the folder part to
 * walkBeneath. walkBeneath tries one openat2 call and otherwise enters each folder with
 * O_NOFOLLOW. ParentFolder wraps the result, so getAttributes, setFileAttributes, makeDir and
 * setDirTimes close the descriptor on every return.
 */
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#if defined(__linux__) && __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

#include "platform/FileSystem.h"
#include "platform/posix/PosixPath.h"

// The Unix epoch as a stamp in 100-ns ticks since 1601; subtracting it gives ticks since 1970,
// e.g. unixEpochStamp + 15000000 becomes 1 s and 5000000 ticks.
static const uint64_t unixEpochStamp = 116444736000000000ull;

// False makes openParentBeneath return AT_FDCWD and the whole path, so names resolve as usual;
// openBeneath ignores the flag.
static bool confinedToCurrentFolder = false;

void confineToCurrentFolder(bool confined) { confinedToCurrentFolder = confined; }

#ifdef O_PATH
// O_PATH gives a descriptor fit only as an *at base, so entering a folder needs no read
// permission; O_NOFOLLOW with O_DIRECTORY makes a link in the way fail rather than be entered.
constexpr int folderOpenFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
// Without O_PATH each folder on the way is opened for reading, so it must be readable to be
// entered.
constexpr int folderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// The folders of relative `folder` (`length` bytes, no trailing separator)
// entered one by one from the current folder, none through a link.
static int walkBeneath(const char *folder, size_t length) {
#if defined(SYS_openat2) && defined(RESOLVE_BENEATH)
  // One call where the kernel has it; an old kernel (or a filter that
  // refuses the call) leaves the walk below to do the same.
  char whole[4096];
  // Only a non-empty folder that fits with its terminator is tried here; an empty length (a name
  // with no folder part) goes straight to opening "." below.
  if (length > 0 && length < sizeof(whole)) {
    memcpy(whole, folder, length);
    whole[length] = 0;
    struct open_how how;
    memset(&how, 0, sizeof(how));
    how.flags = uint64_t(folderOpenFlags & ~O_NOFOLLOW);
    // RESOLVE_BENEATH refuses any step that would leave the starting folder; RESOLVE_NO_SYMLINKS
    // refuses every link, the last component included.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    long fd = syscall(SYS_openat2, AT_FDCWD, whole, &how, sizeof(how));
    if (fd >= 0)
      return int(fd);
    // These errors are taken as the call being unavailable and fall through to the walk; any other
    // errno, such as ENOENT for a missing folder, is a real answer and fails.
    if (errno != ENOSYS && errno != EPERM && errno != E2BIG && errno != EINVAL)
      return -1;
  }
#endif
  // On each pass fd is the folder reached so far; a failed openat leaves -1, which ends the loop
  // and is returned with openat's errno.
  int fd = open(".", folderOpenFlags);
  const char *end = folder + length;
  for (const char *p = folder; fd >= 0 && p < end;) {
    const char *stop = static_cast<const char *>(memchr(p, '/', size_t(end - p)));
    if (stop == nullptr)
      stop = end;
    size_t n = size_t(stop - p);
    char component[256];
    // ".." is refused (EXDEV) rather than entered, so the walk never climbs above its start; a
    // component of 256 bytes or more cannot be copied and gets ENAMETOOLONG.
    if (n >= sizeof(component) || (n == 2 && p[0] == '.' && p[1] == '.')) {
      close(fd);
      errno = n >= sizeof(component) ? ENAMETOOLONG : EXDEV;
      return -1;
    }
    // Empty components (from "a//b") and "." stay in the current folder.
    if (n > 0 && !(n == 1 && p[0] == '.')) {
      memcpy(component, p, n);
      component[n] = 0;
      int next = openat(fd, component, folderOpenFlags);
      // errno is saved across close so the caller sees why openat failed.
      int code = errno;
      close(fd);
      errno = code;
      fd = next;
    }
    // Steps past the slash; at `end` p stays put and the loop ends.
    p = stop < end ? stop + 1 : stop;
  }
  return fd;
}

// For "x/y/z", last points at "z" and "x/y" is walked; for "z" the folder part is empty and "." is
// opened. A final ".." is refused like one on the way.
static int parentBeneath(const char *path, const char **last) {
  const char *slash = strrchr(path, '/');
  *last = slash != nullptr ? slash + 1 : path;
  if (strcmp(*last, "..") == 0) {
    errno = EXDEV;
    return -1;
  }
  size_t length = slash != nullptr ? size_t(slash - path) : 0;
  return walkBeneath(path, length);
}

int openParentBeneath(const char *path, const char **last) {
  // Absolute names are never confined, even while the flag is set.
  if (!confinedToCurrentFolder || path[0] == '/') {
    *last = path;
    return AT_FDCWD;
  }
  return parentBeneath(path, last);
}

// Confined whether or not the flag is set, and an absolute path is refused with EXDEV instead of
// passed through.
int openBeneath(const char *path, int flags, mode_t mode) {
  const char *last;
  int parent = path[0] == '/' ? (errno = EXDEV, -1) : parentBeneath(path, &last);
  if (parent < 0)
    return -1;
  // O_NOFOLLOW makes a link as the last component fail too.
  int fd = openat(parent, last, flags | O_NOFOLLOW | O_CLOEXEC, mode);
  int code = errno;
  close(parent);
  errno = code;
  return fd;
}

// The parent folder of a name for the *at calls, closed on destruction.
namespace {
struct ParentFolder {
  explicit ParentFolder(const char *path) : fd(openParentBeneath(path, &last)) {}
  ~ParentFolder() {
    if (fd >= 0)
      close(fd);
  }
  // AT_FDCWD is negative, so it is accepted explicitly beside a real descriptor, and the
  // destructor leaves it unclosed.
  bool usable() const { return fd >= 0 || fd == AT_FDCWD; }
  int fd;
  const char *last;
};
} // namespace

// Floored division keeps the remainder in 0..9999999 before 1970: t = -5 gives sec -1 and rem
// 9999995.
void TimeRecord::fromSystemTime(uint64_t stamp) {
  int64_t t = int64_t(stamp - unixEpochStamp);
  int64_t sec = t / 10000000;
  int64_t rem = t % 10000000;
  if (rem < 0) {
    rem += 10000000;
    sec--;
  }
  time_t tt = time_t(sec);
  struct tm tmv;
  localtime_r(&tt, &tmv);
  year = uint32_t(tmv.tm_year + 1900);
  month = uint32_t(tmv.tm_mon + 1);
  day = uint32_t(tmv.tm_mday);
  hour = uint32_t(tmv.tm_hour);
  minute = uint32_t(tmv.tm_min);
  // A leap second (tm_sec 60) becomes 59, within the range toSystemTime accepts.
  second = uint32_t(tmv.tm_sec > 59 ? 59 : tmv.tm_sec);
  remainder = uint32_t(rem);
}

// 0 when the fields do not name a real calendar time (as the system's own
// conversion refuses them): such a time is left unapplied.
uint64_t TimeRecord::toSystemTime() const {
  // February allows 29 here; a non-leap year is refused below.
  static const uint32_t monthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1601 || month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] || hour > 23 ||
      minute > 59 || second > 59)
    return 0;
  // Gregorian rule: 2000 is a leap year, 1900 is not.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap)
    return 0;
  struct tm tmv = {};
  tmv.tm_year = int(year) - 1900;
  tmv.tm_mon = int(month) - 1;
  tmv.tm_mday = int(day);
  tmv.tm_hour = int(hour);
  tmv.tm_min = int(minute);
  tmv.tm_sec = int(second);
  // -1 lets mktime decide whether daylight saving applies.
  tmv.tm_isdst = -1;
  time_t tt = mktime(&tmv);
  // mktime gives seconds since 1970; scaled to 100-ns ticks, plus the remainder and the epoch
  // stamp, it matches the scale fromSystemTime takes.
  return uint64_t(int64_t(tt) * 10000000 + int64_t(remainder)) + unixEpochStamp;
}

uint32_t getAttributes(const char *name, const wchar16 *wideName) {
  char path[4096];
  struct stat st;
  if (!posixPath(name, wideName, path, sizeof(path)))
    return invalidAttributes;
  ParentFolder parent(path);
  // AT_SYMLINK_NOFOLLOW describes a link itself, so a dangling link still exists here.
  if (!parent.usable() || fstatat(parent.fd, parent.last, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return invalidAttributes;
  uint32_t attr = S_ISDIR(st.st_mode) ? attrDirectory : attrArchive;
  // Read-only means no write bit for anyone: 0444 gives attrArchive|attrReadOnly, 0644 only
  // attrArchive.
  if ((st.st_mode & 0222) == 0)
    attr |= attrReadOnly;
  return attr;
}

bool fileExists(const char *name, const wchar16 *wideName) {
  return getAttributes(name, wideName) != invalidAttributes;
}

// The mode changes on a descriptor of the object itself, opened without
// following a link, so it lands on what was looked at.
bool setFileAttributes(const char *name, const wchar16 *wideName, uint32_t attributes) {
  char path[4096];
  if (!posixPath(name, wideName, path, sizeof(path)))
    return false;
  ParentFolder parent(path);
  if (!parent.usable())
    return false;
  // O_NONBLOCK and O_NOCTTY keep the open from waiting on a fifo or taking a terminal; O_NOFOLLOW
  // fails on a link, and the check below limits the change to regular files and folders.
  int fd = openat(parent.fd, parent.last, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat st;
  bool done = false;
  if (fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    // Set-id and sticky bits are kept; read-only clears every write bit (0755 becomes 0555),
    // otherwise only the owner's is added (0444 becomes 0644).
    mode_t mode = st.st_mode & 07777;
    if (attributes & attrReadOnly)
      mode &= mode_t(~0222);
    else
      mode |= 0200;
    done = fchmod(fd, mode) == 0;
  }
  close(fd);
  return done;
}

int makeDir(const char *name, const wchar16 *wideName, uint32_t attributes) {
  char path[4096];
  if (!posixPath(name, wideName, path, sizeof(path)))
    return 1;
  ParentFolder parent(path);
  // A walk stopped by a missing folder reports 2; a refused link or ".." gives 1.
  if (!parent.usable())
    return errno == ENOENT ? 2 : 1;
  if (mkdirat(parent.fd, parent.last, 0777) == 0) {
    // Attributes are applied by name after creation, so attrReadOnly strips the new folder's write
    // bits.
    if (attributes != 0)
      setFileAttributes(name, wideName, attributes);
    return 0;
  }
  return errno == ENOENT || errno == ENOTDIR ? 2 : 1;
}

void setDirTimes(const char *name, const wchar16 *wideName, const TimeRecord *modification,
                 const TimeRecord *creation, const TimeRecord *access) {
  (void)creation;
  char path[4096];
  if (!posixPath(name, wideName, path, sizeof(path)))
    return;
  struct timespec ts[2];
  // utimensat takes the access time first, then the modification time.
  const TimeRecord *times[2] = {access, modification};
  bool any = false;
  for (int i = 0; i < 2; i++) {
    // An absent, unset or impossible record gives 0, which becomes UTIME_OMIT and leaves that time
    // as it is.
    uint64_t stamp = times[i] && times[i]->isSet() ? times[i]->toSystemTime() : 0;
    if (stamp != 0) {
      int64_t t = int64_t(stamp - unixEpochStamp);
      ts[i].tv_sec = time_t(t / 10000000);
      ts[i].tv_nsec = long((t % 10000000) * 100);
      // The remainder truncates toward zero, so a time before 1970 gets negative nanoseconds,
      // brought into range by borrowing a second.
      if (ts[i].tv_nsec < 0) {
        ts[i].tv_nsec += 1000000000L;
        ts[i].tv_sec--;
      }
      any = true;
    } else {
      ts[i].tv_sec = 0;
      ts[i].tv_nsec = UTIME_OMIT;
    }
  }
  ParentFolder parent(path);
  // Nothing is called when both times are omitted; AT_SYMLINK_NOFOLLOW sets a link's own times.
  if (any && parent.usable())
    utimensat(parent.fd, parent.last, ts, AT_SYMLINK_NOFOLLOW);
}
