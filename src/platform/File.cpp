/*
 * Tracks every open File in a process-wide table of 256 pointers so that closeAll() can close
 * them, deleting those this run created. It also keeps one held handle to the program's own image,
 * which adoptOwnImage() duplicates into a File instead of opening a path. Read, seek, close and
 * write failures go to errors(), which may end the process, unless reportErrors is cleared; the
 * destructor and closeAll() clear it first, so teardown never exits or prompts.
 */
#include "platform/File.h"

#include <cstring>

#include "platform/ErrorReporter.h"

// Process-wide registry of open files, visited in slot order by closeAll().
static File *openFiles[256];
// Nonzero while closeAll() runs; close() then leaves a file whose handle failed to close in its
// slot, so the failure shows in closeAll()'s result.
static int closingAll = 0;

// The program's own file while it is held (see holdOwnImage): the handle
// and the names that open() redirects to it. Outside the registry, so that
// closeAll() never closes it.
struct OwnImage {
  File::Handle handle = File::invalidHandle;
  char name[1024];
  wchar16 wideName[1024];
};
static OwnImage ownImage;

File::File() {
  name[0] = 0;
  wideName[0] = 0;
}

// A file this object created and still has open is deleted, not just closed.
File::~File() {
  if (isOpen()) {
    reportErrors = false;
    if (createdHere)
      closeAndDelete();
    else
      close();
  }
}

// With all 256 slots taken the file stays unregistered, silently, and closeAll() will not reach
// it.
void File::registerOpen() {
  for (File *&slot : openFiles)
    if (slot == nullptr) {
      slot = this;
      return;
    }
}

void File::unregister() {
  for (File *&slot : openFiles)
    if (slot == this) {
      slot = nullptr;
      return;
    }
}

void File::storeNames(const char *newName, const wchar16 *newWide) {
  if (newWide)
    wideCopyTerminated(wideName, newWide, 1024);
  else
    wideName[0] = 0;
  if (newName)
    copyTerminated(name, newName, sizeof(name));
  else if (!newWide || !wideToNarrow(newWide, name, sizeof(name)))
    name[0] = 0;
}

bool File::holdOwnImage(const char *newName, const wchar16 *newWide, const char *openFrom) {
  releaseOwnImage();
  Handle h = openOwnImageHandle(newName, newWide, openFrom);
  if (h == invalidHandle)
    return false;
  ownImage.handle = h;
  if (newName)
    copyTerminated(ownImage.name, newName, sizeof(ownImage.name));
  else
    ownImage.name[0] = 0;
  if (newWide)
    wideCopyTerminated(ownImage.wideName, newWide, 1024);
  else
    ownImage.wideName[0] = 0;
  return true;
}

bool File::ownImageHeld() { return ownImage.handle != invalidHandle; }

void File::releaseOwnImage() {
  if (ownImage.handle != invalidHandle)
    closeHandle(ownImage.handle);
  ownImage.handle = invalidHandle;
  ownImage.name[0] = 0;
  ownImage.wideName[0] = 0;
}

// A name pair matches when every name given equals the held one and at
// least one was given and not empty.
bool File::namesOwnImage(const char *newName, const wchar16 *newWide) {
  if (ownImage.handle == invalidHandle)
    return false;
  bool named = false;
  if (newName && newName[0]) {
    if (strcmp(newName, ownImage.name) != 0)
      return false;
    named = true;
  }
  if (newWide && newWide[0]) {
    size_t i = 0;
    // The loop stops at the first difference or at the end of newWide; equal characters there,
    // both terminators included, mean the whole strings match.
    for (; newWide[i] && newWide[i] == ownImage.wideName[i]; i++) {
    }
    if (newWide[i] != ownImage.wideName[i])
      return false;
    named = true;
  }
  return named;
}

bool File::adoptOwnImage(const char *newName, const wchar16 *newWide) {
  Handle h = reopenOwnImage(ownImage.handle);
  if (h == invalidHandle)
    return false;
  // The old file is closed only once the new handle exists, so a failed reopen leaves this object
  // as it was.
  if (isOpen())
    close();
  createdHere = false;
  handle_ = h;
  pastEndPos_ = -1;
  storeNames(newName, newWide);
  registerOpen();
  return true;
}

int File::registeredCount() {
  int n = 0;
  for (File *slot : openFiles)
    n += slot != nullptr;
  return n;
}

bool File::openReporting(const char *newName, const wchar16 *newWide) {
  if (open(newName, newWide, false, false))
    return true;
  char shown[1024];
  if (newName)
    copyTerminated(shown, newName, sizeof(shown));
  else if (!newWide || !wideToNarrow(newWide, shown, sizeof(shown)))
    shown[0] = 0;
  errors().openErrorMessage(shown);
  return false;
}

bool File::createReporting(const char *newName, const wchar16 *newWide) {
  if (create(newName, newWide))
    return true;
  errors().setErrorCode(CreateError);
  errors().createErrorMessage(name);
  return false;
}

bool File::closeAndDelete() {
  if (isOpen())
    close();
  return deleteFile(name, wideName);
}

int32_t File::read(void *buffer, uint32_t count) {
  int32_t n = rawRead(buffer, count);
  if (n == -1 && reportErrors)
    errors().readError(name);
  return n;
}

void File::seek(int64_t offset, int origin) {
  if (!rawSeek(offset, origin) && reportErrors)
    errors().seekError(name);
}

int64_t File::length() {
  // The guard restores the position after the seek to the end, so length() leaves the file where
  // it was.
  FilePositionGuard guard(*this);
  seek(0, 2);
  return tell();
}

uint8_t File::getByte() {
  uint8_t b = 0;
  read(&b, 1);
  return b;
}

void File::preallocate(int64_t size) {
  // Seeking to `size` and truncating there sets the length, then the position returns to the
  // start; a failed seek changes nothing.
  if (rawSeek(size, 0)) {
    truncate();
    seek(0, 0);
  }
}

bool File::closeAll() {
  closingAll++;
  bool result = true;
  for (File *&slot : openFiles) {
    if (slot == nullptr)
      continue;
    File *f = slot;
    f->reportErrors = false;
    bool ok = f->createdHere ? f->closeAndDelete() : f->close();
    // A successful close has already unregistered the file; a failed one keeps its slot and makes
    // the result false.
    if (ok)
      slot = nullptr;
    else
      result = false;
  }
  closingAll--;
  return result;
}

// ---- the pieces shared by both backends that need registry access -------

bool File::close() {
  bool ok = true;
  if (isOpen()) {
    ok = closeHandle(handle_);
    if (ok || closingAll == 0)
      unregister();
    handle_ = invalidHandle;
    pastEndPos_ = -1;
    if (!ok && reportErrors)
      errors().closeError(name);
  }
  // Counts every call, even on a closed file; FilePositionGuard compares it to tell whether a
  // close happened.
  closeCount++;
  return ok;
}

void File::write(const void *data, uint32_t count) {
  if (count == 0)
    return;
  for (;;) {
    uint32_t written = 0;
    // With reporting off a failed write returns silently; otherwise the user is asked, and a
    // refusal ends the run through writeError().
    if (writeOnce(data, count, written) || !reportErrors)
      return;
    if (!errors().askRetryWrite(name))
      errors().writeError(name);
    // Retry the whole block from where it began.
    if (written > 0 && written < count)
      seek(tell() - written, 0);
  }
}
