#pragma once
#include <cstdint>

enum ExitCode : int {
  Success = 0,
  Warning = 1,
  FatalError = 2,
  CrcError = 3,
  WriteError = 5,
  OpenError = 6,
  MemoryError = 8,
  CreateError = 9,
  UserBreak = 255,
};

// Process-wide exit code with its precedence rule, the error messages that
// every layer shares and the fatal exit. The fatal operations never return.
class ErrorReporter {
public:
  int exitCode = 0;

  void resetErrors();
  // 1 and 255 only replace 0; 2 replaces 0 and 1; every other code replaces.
  void setErrorCode(int code);
  // The end of a run the user cancelled (a prompt refused, the license or
  // the TempMode question declined, the Cancel button): it ends with 255
  // even after a warning, which is no reason of its own to stop; an error
  // code above 1 recorded before the cancel stays.
  void recordCancel();

  // Shows message `id` formatted with `arg` (may be null) through the face.
  void message(int id, const char *arg, bool isError = true);

  [[noreturn]] void exitRun(int code);
  [[noreturn]] void memoryError();
  void openErrorMessage(const char *name);
  void createErrorMessage(const char *name);
  [[noreturn]] void readError(const char *name);
  [[noreturn]] void writeError(const char *name);
  [[noreturn]] void closeError(const char *name);
  [[noreturn]] void seekError(const char *name);
  bool askRetryWrite(const char *name);
  bool askRetryRead(const char *) { return false; }
};

ErrorReporter &errors();

// How the fatal exit leaves the process; tests replace it to stay alive.
using ProcessExitHook = void (*)(int code);
void setProcessExitHook(ProcessExitHook hook);
