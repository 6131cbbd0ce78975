#pragma once
#include <cstdint>

#include "platform/Text.h"

// One operating-system file handle with error reporting. Every open file is
// entered in a process-wide registry of 256 slots; closeAll() closes them
// all and deletes those that this run created and still had open.
//
// Names come in pairs: a narrow name (ANSI code page; UTF-8 on POSIX) and an
// optional UTF-16 name, which is preferred when present and not empty.
class File {
public:
  File();
  virtual ~File();
  File(const File &) = delete;
  File &operator=(const File &) = delete;

  bool open(const char *name, const wchar16 *wideName, bool update = false, bool shared = false);
  bool openReporting(const char *name, const wchar16 *wideName);
  bool create(const char *name, const wchar16 *wideName);
  bool createReporting(const char *name, const wchar16 *wideName);
  bool close();
  bool closeAndDelete();

  int32_t read(void *buffer, uint32_t count);
  int32_t rawRead(void *buffer, uint32_t count);
  void write(const void *data, uint32_t count);
  void seek(int64_t offset, int origin);
  bool rawSeek(int64_t offset, int origin);
  int64_t tell();
  int64_t length();
  uint8_t getByte();
  bool truncate();
  void preallocate(int64_t size);
  // Times are system file times (100 ns since 1601, UTC); 0 leaves a time unchanged.
  bool setTimes(uint64_t modification, uint64_t creation, uint64_t access);
  bool setAttributes(uint32_t attributes);
  // Final permissions on the still open file, so that they land on the file
  // written and never on what its name leads to later. `storedMode` is a
  // Unix host's mode word: its permission bits under the process's umask; a
  // link's word (the file holds the link text) never gives run bits nor
  // write bits for others. False where the system has no such bits
  // (Windows): the caller sets attributes by name after closing instead.
  bool applyUnixMode(uint32_t storedMode);
  // Windows attributes (read-only) on the still open file; false where they
  // are set by name after closing (Windows).
  bool applyAttributes(uint32_t attributes);
  bool isDevice();
  bool isOpen() const { return handle_ != invalidHandle; }

  static bool closeAll();

  // The program's own file, for an installer that reads the archive glued
  // behind its image. holdOwnImage() opens it once, at start-up, from
  // `openFrom` (a path that names the image itself, such as /proc/self/exe;
  // null: the names given) and keeps that handle to the end of the process,
  // shared for reading only, so that on Windows it can be neither written,
  // renamed nor deleted while the installer runs. From then on, open() of
  // exactly these names (without `update`) does not look the path up again:
  // it reads the held file through a handle of its own (its own position),
  // whatever the path names by now. False when the file cannot be opened;
  // nothing is held then and opens go by name as before.
  static bool holdOwnImage(const char *name, const wchar16 *wideName, const char *openFrom = nullptr);
  static bool ownImageHeld();
  // Closes the held handle (tests; the process end closes it otherwise).
  static void releaseOwnImage();
  // Number of files currently registered (for tests).
  static int registeredCount();

  bool createdHere = false;
  bool reportErrors = true;
  char name[1024];
  wchar16 wideName[1024];
  uint32_t closeCount = 0;

  using Handle = intptr_t;
  static constexpr Handle invalidHandle = -1;

private:
  void registerOpen();
  void unregister();
  void storeNames(const char *name, const wchar16 *wideName);
  static bool closeHandle(Handle handle);
  // True when the names are those the own image is held under.
  static bool namesOwnImage(const char *name, const wchar16 *wideName);
  // A new handle to the held own image, positioned at its start (backend).
  static Handle reopenOwnImage(Handle held);
  // Opens the own image for holding (backend): shares reading only.
  static Handle openOwnImageHandle(const char *name, const wchar16 *wideName, const char *openFrom);
  // Takes a handle from reopenOwnImage() into this object under the names.
  bool adoptOwnImage(const char *name, const wchar16 *wideName);
  // Writes once; returns the bytes the system reports and whether it succeeded.
  bool writeOnce(const void *data, uint32_t count, uint32_t &written);

  Handle handle_ = invalidHandle;
  // A position past what the file system can address (seeks there succeed
  // and reads give end of file, as on systems with 64-bit positions).
  int64_t pastEndPos_ = -1;
};

// Puts a file's position back on destruction, unless the file was closed in
// between.
class FilePositionGuard {
public:
  explicit FilePositionGuard(File &file) : file_(file), position_(file.tell()), closeCount_(file.closeCount) {}
  ~FilePositionGuard() {
    if (file_.closeCount == closeCount_)
      file_.seek(position_, 0);
  }

private:
  File &file_;
  int64_t position_;
  uint32_t closeCount_;
};

// Deletes a file by name (wide name preferred when present).
bool deleteFile(const char *name, const wchar16 *wideName);
