#pragma once
#include <cstddef>
#include <cstdint>

// The one channel from the engine to whatever face runs it (GUI stub,
// console stub, command-line tool). Every method has a harmless default so
// a face overrides only what it shows. Texts are narrow strings in the
// "ANSI" code page (UTF-8 on POSIX).
enum class ReplaceAnswer { Yes, No, All, None, Rename, Cancel };

class ShellCallbacks {
public:

  // An entry is about to be written ("Extracting %s") or decoded through
  // ("Skipping %s"); the text is already formatted.
  virtual void announceEntry(const char *text) { (void)text; }
  // volumeLength, position in the volume, unpacked size, unpacked bytes so far.
  virtual void reportProgress(uint64_t volumeLength, uint64_t position, uint64_t unpackedSize,
                              uint64_t unpackedWritten) {
    (void)volumeLength; (void)position; (void)unpackedSize; (void)unpackedWritten;
  }
  // A message line; isError marks errors (bold red in the GUI). `always`
  // is set for messages that must be shown even after the run finished.
  virtual void showMessage(const char *text, bool isError, bool always) {
    (void)text; (void)isError; (void)always;
  }
  // Fills `password` (narrow, terminated) and returns true, or false on cancel.
  virtual bool askPassword(const char *entryName, char *password, size_t size) {
    (void)entryName; (void)password; (void)size;
    return false;
  }
  // Asked before an existing file is replaced. For Rename, `newName` holds
  // the new name (bare name or path) on return.
  virtual ReplaceAnswer askReplace(const char *name, uint64_t newSize, uint64_t newTime, uint64_t oldSize,
                                   uint64_t oldTime, char *newName, size_t newNameSize) {
    (void)name; (void)newSize; (void)newTime; (void)oldSize; (void)oldTime; (void)newName; (void)newNameSize;
    return ReplaceAnswer::No;
  }
  // `volumeName` holds the expected name; the face may change it. False: cancelled.
  virtual bool askNextVolume(char *volumeName, size_t size) {
    (void)volumeName; (void)size;
    return false;
  }
  // Asked after a failed write; true retries the write.
  virtual bool askRetryWrite(const char *text) {
    (void)text;
    return false;
  }
  // Dispatch at most one pending UI message.
  virtual void pumpOneMessage() {}
  // True once the user asked to stop the run.
  virtual bool cancelRequested() { return false; }
  // Called by the fatal exit after all files are closed and before the
  // process ends: the face lets the user read what happened.
  virtual void finishRun() {}

protected:
  // Faces are never deleted through this interface; a non-virtual
  // destructor keeps static faces free of run-time construction.
  ~ShellCallbacks() = default;
};

// The face currently attached; never null (a silent default is installed).
ShellCallbacks &shell();
void setShell(ShellCallbacks *callbacks);
