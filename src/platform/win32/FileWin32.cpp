// Win32 backend of File: one HANDLE, wide or narrow calls by the wide-name
// rule, sequential-scan opens, and the 20000-byte retry for devices.
#include <windows.h>

#include "platform/ErrorReporter.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/win32/Win32Names.h"

static HANDLE asHandle(File::Handle h) { return reinterpret_cast<HANDLE>(h); }

// Opens an existing file: read access (plus write with `update`), shared for
// reading (plus writing with `shared`), sequential-scan hint. On failure the
// object keeps its previous names and handle state (closed).
bool File::open(const char *newName, const wchar16 *newWide, bool update, bool shared) {
  if (!update && namesOwnImage(newName, newWide))
    return adoptOwnImage(newName, newWide);
  createdHere = false;
  DWORD access = GENERIC_READ | (update ? GENERIC_WRITE : 0);
  DWORD share = FILE_SHARE_READ | (shared ? FILE_SHARE_WRITE : 0);
  HANDLE h = INVALID_HANDLE_VALUE;
  if (useWide(newWide)) {
    h = CreateFileW(asWide(newWide), access, share, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  } else {
    char buffer[1024];
    const char *narrow = narrowName(newName, newWide, buffer, sizeof(buffer));
    if (narrow == nullptr)
      return false;
    h = CreateFileA(narrow, access, share, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  }
  if (h == INVALID_HANDLE_VALUE)
    return false;
  if (isOpen())
    close();
  handle_ = reinterpret_cast<Handle>(h);
  pastEndPos_ = -1;
  storeNames(newName, newWide);
  registerOpen();
  return true;
}

// Creates or truncates a file for reading and writing, shared for reading
// only. The names are stored whether or not the call succeeded, so that a
// failure can be reported under them.
bool File::create(const char *newName, const wchar16 *newWide) {
  createdHere = true;
  if (isOpen())
    close();
  storeNames(newName, newWide);
  HANDLE h = INVALID_HANDLE_VALUE;
  const DWORD access = GENERIC_READ | GENERIC_WRITE;
  if (useWide(wideName))
    h = CreateFileW(asWide(wideName), access, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  else if (name[0] != 0)
    h = CreateFileA(name, access, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  handle_ = reinterpret_cast<Handle>(h);
  pastEndPos_ = -1;
  registerOpen();
  return true;
}

bool File::closeHandle(Handle handle) { return CloseHandle(asHandle(handle)) != 0; }

// Read access, shared for reading only: while the handle is held, nobody
// can open the file for writing or deleting, which renaming it needs too.
File::Handle File::openOwnImageHandle(const char *newName, const wchar16 *newWide, const char *openFrom) {
  HANDLE h = INVALID_HANDLE_VALUE;
  if (openFrom) {
    h = CreateFileA(openFrom, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  } else if (useWide(newWide)) {
    h = CreateFileW(asWide(newWide), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  } else {
    char buffer[1024];
    const char *narrow = narrowName(newName, newWide, buffer, sizeof(buffer));
    if (narrow)
      h = CreateFileA(narrow, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  if (h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
  }
  return reinterpret_cast<Handle>(h);
}

// ReOpenFile (looked up at run time: not on the oldest systems) gives a
// handle of the same file with a position of its own. Without it a
// duplicate shares the position, which is set to the start; the readers
// seek before they read.
File::Handle File::reopenOwnImage(Handle held) {
  typedef HANDLE(WINAPI * ReOpenFileFunction)(HANDLE, DWORD, DWORD, DWORD);
  static ReOpenFileFunction reOpen = reinterpret_cast<ReOpenFileFunction>(
      reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "ReOpenFile")));
  HANDLE h = INVALID_HANDLE_VALUE;
  if (reOpen)
    h = reOpen(asHandle(held), GENERIC_READ, FILE_SHARE_READ, FILE_FLAG_SEQUENTIAL_SCAN);
  if (h == INVALID_HANDLE_VALUE &&
      !DuplicateHandle(GetCurrentProcess(), asHandle(held), GetCurrentProcess(), &h, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return invalidHandle;
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  return reinterpret_cast<Handle>(h);
}

// One ReadFile of `count` bytes: the bytes read (0 at the end), or -1. A
// device or pipe that refuses a large read is asked once more for 20000.
// Beyond what the file system can address there is nothing to read.
int32_t File::rawRead(void *buffer, uint32_t count) {
  if (!isOpen())
    return -1;
  if (pastEndPos_ >= 0)
    return 0;
  if (count > 0x7FFFFFFFu)
    count = 0x7FFFFFFFu;
  DWORD got = 0;
  if (ReadFile(asHandle(handle_), buffer, count, &got, nullptr))
    return int32_t(got);
  if (count > 20000 && isDevice()) {
    got = 0;
    if (ReadFile(asHandle(handle_), buffer, 20000, &got, nullptr))
      return int32_t(got);
  }
  return -1;
}

bool File::writeOnce(const void *data, uint32_t count, uint32_t &written) {
  written = 0;
  if (!isOpen() || pastEndPos_ >= 0)
    return false;
  DWORD n = 0;
  BOOL ok = WriteFile(asHandle(handle_), data, count, &n, nullptr);
  written = n;
  return ok != 0 && n == count;
}

// Sets the position; negative offsets from the current position or the end
// are first made absolute. A closed object succeeds without doing anything.
// An absolute position that the file system refuses as too large (huge
// sizes in a damaged header) is kept here instead: reads there give end of
// file, as where positions are 64-bit throughout.
bool File::rawSeek(int64_t offset, int origin) {
  if (!isOpen())
    return true;
  if (offset < 0 && origin != 0) {
    offset += origin == 1 ? tell() : length();
    origin = 0;
  }
  if (origin == 1 && pastEndPos_ >= 0) {
    offset += pastEndPos_;
    origin = 0;
  }
  LONG high = LONG(offset >> 32);
  SetLastError(NO_ERROR);
  DWORD low = SetFilePointer(asHandle(handle_), LONG(uint32_t(offset)), &high, DWORD(origin));
  DWORD error = low == INVALID_SET_FILE_POINTER ? GetLastError() : NO_ERROR;
  if (error == NO_ERROR) {
    pastEndPos_ = -1;
    return true;
  }
  if (origin == 0 && offset >= 0 && error == ERROR_INVALID_PARAMETER) {
    pastEndPos_ = offset;
    return true;
  }
  return false;
}

int64_t File::tell() {
  if (isOpen() && pastEndPos_ >= 0)
    return pastEndPos_;
  LONG high = 0;
  DWORD low = INVALID_SET_FILE_POINTER;
  bool failed = !isOpen();
  if (!failed) {
    SetLastError(NO_ERROR);
    low = SetFilePointer(asHandle(handle_), 0, &high, FILE_CURRENT);
    failed = low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR;
  }
  if (failed) {
    if (reportErrors)
      errors().seekError(name);
    return -1;
  }
  return int64_t((uint64_t(uint32_t(high)) << 32) | low);
}

bool File::truncate() { return isOpen() && SetEndOfFile(asHandle(handle_)) != 0; }

// Zero stamps are passed as null, so the system leaves those times alone.
bool File::setTimes(uint64_t modification, uint64_t creation, uint64_t access) {
  if (!isOpen())
    return false;
  FILETIME m = toFileTime(modification), c = toFileTime(creation), a = toFileTime(access);
  return SetFileTime(asHandle(handle_), creation ? &c : nullptr, access ? &a : nullptr,
                     modification ? &m : nullptr) != 0;
}

bool File::setAttributes(uint32_t attributes) { return setFileAttributes(name, wideName, attributes); }
bool File::applyUnixMode(uint32_t) { return false; }
bool File::applyAttributes(uint32_t) { return false; }

bool File::isDevice() {
  if (!isOpen())
    return false;
  DWORD type = GetFileType(asHandle(handle_));
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

bool deleteFile(const char *name, const wchar16 *wideName) {
  if (useWide(wideName))
    return DeleteFileW(asWide(wideName)) != 0;
  char buffer[1024];
  const char *narrow = narrowName(name, wideName, buffer, sizeof(buffer));
  return narrow != nullptr && DeleteFileA(narrow) != 0;
}
