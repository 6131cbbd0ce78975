#pragma once
#include <cstddef>

class ConsoleShell;

// What a script pass writes to: the GUI's dialog reduced to the texts the
// terminal shows. The interpreter gets a pointer to one of these as its
// window.
struct ConsoleDialog {
  char title[1024];
  char destination[1024];
};

// The installer's own switches (the stub's command line).
struct InstallerOptions {
  bool help, list, check, accept, quiet, noexec, nocheck;
  const char *target;           // --target DIR or the one plain argument; null when absent
  bool overwriteAlways, overwriteNever;
  const char *password;         // -p<password>, or null
  char *const *setupArgs;       // the arguments after "--", handed to Setup and Presetup
  int setupArgCount;
};

// The console installer's one record, next to the shared SfxState. Zero at
// start (a static object).
struct ConsoleInstaller {
  InstallerOptions options;
  ConsoleShell *face;
  ConsoleDialog mainDialog, licenseDialog;
  char destination[1024];       // absolute, once the destination was entered
  char tempFolder[1024];        // the TempMode folder this run made, or empty
  bool programFailed;           // a Setup or Presetup could not run or failed
};

ConsoleInstaller &installer();

// The whole run after the command line was read; returns the exit code.
int runConsoleInstaller(ConsoleInstaller &run);
