#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileSystem.h"
#include "platform/posix/PosixPath.h"

static const uint64_t unixEpochStamp = 116444736000000000ull;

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
  second = uint32_t(tmv.tm_sec > 59 ? 59 : tmv.tm_sec);
  remainder = uint32_t(rem);
}

// 0 when the fields do not name a real calendar time (as the system's own
// conversion refuses them): such a time is left unapplied.
uint64_t TimeRecord::toSystemTime() const {
  static const uint32_t monthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1601 || month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] || hour > 23 ||
      minute > 59 || second > 59)
    return 0;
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
  tmv.tm_isdst = -1;
  time_t tt = mktime(&tmv);
  return uint64_t(int64_t(tt) * 10000000 + int64_t(remainder)) + unixEpochStamp;
}

uint32_t getAttributes(const char *name, const wchar16 *wideName) {
  char path[4096];
  struct stat st;
  if (!posixPath(name, wideName, path, sizeof(path)) || lstat(path, &st) != 0)
    return invalidAttributes;
  uint32_t attr = S_ISDIR(st.st_mode) ? attrDirectory : attrArchive;
  if ((st.st_mode & 0222) == 0)
    attr |= attrReadOnly;
  return attr;
}

bool fileExists(const char *name, const wchar16 *wideName) {
  return getAttributes(name, wideName) != invalidAttributes;
}

bool setFileAttributes(const char *name, const wchar16 *wideName, uint32_t attributes) {
  char path[4096];
  struct stat st;
  if (!posixPath(name, wideName, path, sizeof(path)) || lstat(path, &st) != 0 || S_ISLNK(st.st_mode))
    return false;
  mode_t mode = st.st_mode & 07777;
  if (attributes & attrReadOnly)
    mode &= mode_t(~0222);
  else
    mode |= 0200;
  return chmod(path, mode) == 0;
}

bool setUnixMode(const char *name, const wchar16 *wideName, uint32_t mode) {
  char path[4096];
  struct stat st;
  if (!posixPath(name, wideName, path, sizeof(path)) || lstat(path, &st) != 0 || S_ISLNK(st.st_mode))
    return false;
  // Only permission bits: set-id and sticky bits from an archive are dropped.
  return chmod(path, mode_t(mode & 0777)) == 0;
}

int makeDir(const char *name, const wchar16 *wideName, uint32_t attributes) {
  char path[4096];
  if (!posixPath(name, wideName, path, sizeof(path)))
    return 1;
  if (mkdir(path, 0777) == 0) {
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
  const TimeRecord *times[2] = {access, modification};
  bool any = false;
  for (int i = 0; i < 2; i++) {
    uint64_t stamp = times[i] && times[i]->isSet() ? times[i]->toSystemTime() : 0;
    if (stamp != 0) {
      int64_t t = int64_t(stamp - unixEpochStamp);
      ts[i].tv_sec = time_t(t / 10000000);
      ts[i].tv_nsec = long((t % 10000000) * 100);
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
  if (any)
    utimensat(AT_FDCWD, path, ts, AT_SYMLINK_NOFOLLOW);
}
