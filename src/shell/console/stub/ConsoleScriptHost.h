#pragma once
#include "shell/Script.h"

struct ConsoleInstaller;

// The script's view of a POSIX system, for the console installer. The
// `window` of every call is a ConsoleDialog of the installer.
class ConsoleScriptHost final : public ScriptHost {
public:
  explicit ConsoleScriptHost(ConsoleInstaller &run) : run_(run) {}

  void setWindowTitle(void *window, const char *text) override;
  void setDestination(void *window, const char *dest, const char *scriptPath) override;
  void setDestinationText(void *window, const char *text) override;
  void programFilesDir(char *out, size_t size) override;
  void systemTempPath(char *out, size_t size) override;
  void expandEnvironment(const char *in, char *out, size_t size) override;
  bool askYesNo(void *window, const char *question, const char *caption) override;
  void endDialog(void *window, int result) override;
  void runSetupCommand(char *commandLine, bool presetup) override;
  void deleteByMask(const char *mask) override;
  void createShortcut(char fields[6][scriptLineSize]) override;
  void loadSavedPath(char *path) override;

  // Remembers `dest` for the script's Path value (SavePath); failures are
  // ignored, as a lost memory only costs the user a question next time.
  void storeSavedPath(const char *dest);

private:
  ConsoleInstaller &run_;
  // The last value expandEnvironment made, and for each of its bytes 1 when
  // it came from a variable: the interpreter hands a Setup line over right
  // after expanding it, and those bytes must reach /bin/sh as data.
  char expanded_[scriptLineSize] = {};
  uint8_t fromVariable_[scriptLineSize] = {};
};

// Removes `path` with everything below it. Symbolic links are removed, never
// followed. True when nothing is left.
bool removeTree(const char *path);
