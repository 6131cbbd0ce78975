/*
 * Creates a temporary file or folder beside a target name under a fresh random name, sets a
 * finished file's permissions, and moves it over the target. randomNameBeside supplies each
 * candidate name. createTempBeside and createTempFolderBeside retry only when the name is already
 * taken, and report failure through errno. A caller creates the file, writes it, calls
 * giveNewFileMode while it is still open, and then calls replaceFile to put it in place.
 */
#include "pack/TempFile.h"

#include <cerrno>
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "pack/Encryptor.h"

// "<finalName>.<12 random letters or digits>.tmp"; false when the system
// gives no random bytes.
static bool randomNameBeside(const std::string &finalName, std::string &name) {
  // Each random byte is reduced modulo 36 to pick one of these 36 characters; byte 200 gives 200 %
  // 36 = 20, the letter 'u'.
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  uint8_t random[12];
  if (!systemRandom(random, sizeof(random))) {
    // Set so that callers reading errno see a failure rather than a stale value.
    errno = EIO;
    return false;
  }
  name = finalName + ".";
  for (uint8_t r : random)
    name += letters[r % 36];
  name += ".tmp";
  return true;
}

FILE *createTempBeside(const std::string &finalName, std::string &tempName) {
  // A name taken by someone else is passed over for a fresh one; a few
  // tries only, as every other failure repeats itself.
  for (int attempt = 0; attempt < 16; attempt++) {
    std::string name;
    if (!randomNameBeside(finalName, name))
      return nullptr;
#ifdef _WIN32
    // CREATE_NEW fails when the name already exists, and a share mode of 0 keeps anyone else from
    // opening the file while the handle is held.
    HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      // Only a taken name leads to another try; any other Windows error is reported as EACCES,
      // since Windows error codes are not errno values.
      if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)
        continue;
      errno = EACCES;
      return nullptr;
    }
    // From here the descriptor owns the handle. If the conversion fails, the handle is closed and
    // the empty file deleted, so nothing is left behind.
    int fd = _open_osfhandle(intptr_t(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) {
      CloseHandle(handle);
      DeleteFileA(name.c_str());
      return nullptr;
    }
    FILE *file = _fdopen(fd, "w+b");
    if (file == nullptr) {
      _close(fd);
      DeleteFileA(name.c_str());
      return nullptr;
    }
#else
    // O_CREAT with O_EXCL fails on any existing name, a link included. Mode 0600 lets only the
    // owner read the file while it is written.
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST)
        continue;
      return nullptr;
    }
    FILE *file = fdopen(fd, "w+b");
    if (file == nullptr) {
      // errno is saved because close and unlink may overwrite it.
      int code = errno;
      close(fd);
      unlink(name.c_str());
      errno = code;
      return nullptr;
    }
#endif
    tempName = name;
    return file;
  }
  // All 16 random names were taken.
  errno = EEXIST;
  return nullptr;
}

bool createTempFolderBeside(const std::string &finalName, std::string &folderName) {
  for (int attempt = 0; attempt < 16; attempt++) {
    std::string name;
    if (!randomNameBeside(finalName, name))
      return false;
#ifdef _WIN32
    if (!CreateDirectoryA(name.c_str(), nullptr)) {
      if (GetLastError() == ERROR_ALREADY_EXISTS)
        continue;
      errno = EACCES;
      return false;
    }
#else
    // Mode 0700 gives the folder to its owner only; mkdir never reuses an existing folder.
    if (mkdir(name.c_str(), 0700) != 0) {
      if (errno == EEXIST)
        continue;
      return false;
    }
#endif
    folderName = name;
    return true;
  }
  errno = EEXIST;
  return false;
}

bool removeTempFolder(const std::string &folderName) {
#ifdef _WIN32
  // Both calls fail on a folder that still holds anything.
  return RemoveDirectoryA(folderName.c_str()) != 0;
#else
  return rmdir(folderName.c_str()) == 0;
#endif
}

bool giveNewFileMode(FILE *file, bool program) {
#ifdef _WIN32
  (void)file;
  (void)program;
  return true;
#else
  // The umask can only be read by setting it, so a temporary value is set and the old one restored
  // at once. With mask 027, a file gets 0640 and a program 0750.
  mode_t mask = umask(022);
  umask(mask);
  return fchmod(fileno(file), (program ? 0777 : 0666) & ~mask) == 0;
#endif
}

bool replaceFile(const std::string &from, const std::string &to) {
#ifdef _WIN32
  // Both replace an existing file at `to` in one step.
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  return rename(from.c_str(), to.c_str()) == 0;
#endif
}
