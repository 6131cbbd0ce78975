#pragma once
#include "shell/Script.h"

// The Windows side of the script: the start dialog's controls and the
// system actions (programs, deletion, shortcuts, the saved destination,
// the temporary folder).
class Win32ScriptHost : public ScriptHost {
public:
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
  int claimTempFolder(const char *path) override;
};

Win32ScriptHost &scriptHost();

// Remembers `dest` for sfx().scriptPath when SavePath is in force.
void storeSavedPath(const char *dest);
// Removes the TempMode folder this run made, with its contents (once).
void removeTempFolder();
