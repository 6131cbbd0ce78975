// Win32 backend of the file-system routines: time records through the
// system's local-time conversions, attributes, folders and folder times.
#include <windows.h>

#include "platform/FileSystem.h"
#include "platform/win32/Win32Names.h"

// Splits a UTC stamp into local time fields; the part below one second is
// kept as a 100-ns remainder. A stamp the system cannot split leaves the
// record unset.
void TimeRecord::fromSystemTime(uint64_t stamp) {
  FILETIME utc = toFileTime(stamp), local, whole;
  SYSTEMTIME st;
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) {
    clear();
    return;
  }
  year = st.wYear;
  month = st.wMonth;
  day = st.wDay;
  hour = st.wHour;
  minute = st.wMinute;
  second = st.wSecond;
  st.wMilliseconds = 0;
  if (!SystemTimeToFileTime(&st, &whole)) {
    remainder = 0;
    return;
  }
  remainder = uint32_t(local.dwLowDateTime - whole.dwLowDateTime);
}

// Joins the fields, adds the remainder and turns local time into UTC.
// An unset or impossible record gives 0 (no time).
uint64_t TimeRecord::toSystemTime() const {
  if (!isSet())
    return 0;
  SYSTEMTIME st = {};
  st.wYear = WORD(year);
  st.wMonth = WORD(month);
  st.wDay = WORD(day);
  st.wHour = WORD(hour);
  st.wMinute = WORD(minute);
  st.wSecond = WORD(second);
  FILETIME local, utc;
  if (!SystemTimeToFileTime(&st, &local))
    return 0;
  local = toFileTime(fromFileTime(local) + remainder);
  if (!LocalFileTimeToFileTime(&local, &utc))
    return 0;
  return fromFileTime(utc);
}

uint32_t getAttributes(const char *name, const wchar16 *wideName) {
  if (useWide(wideName))
    return GetFileAttributesW(asWide(wideName));
  char buffer[1024];
  const char *narrow = narrowName(name, wideName, buffer, sizeof(buffer));
  return narrow ? GetFileAttributesA(narrow) : invalidAttributes;
}

bool fileExists(const char *name, const wchar16 *wideName) {
  return getAttributes(name, wideName) != invalidAttributes;
}

bool setFileAttributes(const char *name, const wchar16 *wideName, uint32_t attributes) {
  if (useWide(wideName))
    return SetFileAttributesW(asWide(wideName), attributes) != 0;
  char buffer[1024];
  const char *narrow = narrowName(name, wideName, buffer, sizeof(buffer));
  return narrow != nullptr && SetFileAttributesA(narrow, attributes) != 0;
}

// Windows has no POSIX mode bits: nothing to do.

// 0 made (and given `attributes`); 2 when the system says a parent is
// missing (errors 2 and 3); 1 for anything else, an existing name included.
int makeDir(const char *name, const wchar16 *wideName, uint32_t attributes) {
  BOOL ok;
  if (useWide(wideName)) {
    ok = CreateDirectoryW(asWide(wideName), nullptr);
  } else {
    char buffer[1024];
    const char *narrow = narrowName(name, wideName, buffer, sizeof(buffer));
    if (narrow == nullptr)
      return 1;
    ok = CreateDirectoryA(narrow, nullptr);
  }
  if (ok) {
    setFileAttributes(name, wideName, attributes);
    return 0;
  }
  DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 2 : 1;
}

// Sets a folder's times through a handle opened with backup semantics. A
// read-only folder is made writable for the call and read-only again after,
// also when it cannot be opened. Only on the NT family.
void confineToCurrentFolder(bool) {}

void setDirTimes(const char *name, const wchar16 *wideName, const TimeRecord *modification,
                 const TimeRecord *creation, const TimeRecord *access) {
  if (!ntFamily())
    return;
  bool setM = modification && modification->isSet();
  bool setC = creation && creation->isSet();
  bool setA = access && access->isSet();
  uint32_t attr = getAttributes(name, wideName);
  bool readOnly = attr != invalidAttributes && (attr & attrReadOnly) != 0;
  if (readOnly)
    setFileAttributes(name, wideName, 0);
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE h = INVALID_HANDLE_VALUE;
  if (useWide(wideName)) {
    h = CreateFileW(asWide(wideName), GENERIC_WRITE, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                    nullptr);
  } else {
    char buffer[1024];
    const char *narrow = narrowName(name, wideName, buffer, sizeof(buffer));
    if (narrow != nullptr)
      h = CreateFileA(narrow, GENERIC_WRITE, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  }
  if (h != INVALID_HANDLE_VALUE) {
    FILETIME m = toFileTime(setM ? modification->toSystemTime() : 0);
    FILETIME c = toFileTime(setC ? creation->toSystemTime() : 0);
    FILETIME a = toFileTime(setA ? access->toSystemTime() : 0);
    SetFileTime(h, setC ? &c : nullptr, setA ? &a : nullptr, setM ? &m : nullptr);
    CloseHandle(h);
  }
  if (readOnly)
    setFileAttributes(name, wideName, attr);
}
