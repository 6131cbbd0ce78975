#include "platform/ErrorReporter.h"

#include <cstdio>
#include <cstdlib>

#include "platform/Crc32.h"
#include "platform/File.h"
#include "platform/Messages.h"
#include "platform/ShellCallbacks.h"
#include "platform/Text.h"

static ErrorReporter theReporter;
// The face used while none is attached: every callback's default.
// It has no state (checked below), so it is a constant in read-only data,
// and the pointer to the face starts out null: no initialised data.
class SilentShell : public ShellCallbacks {};
static_assert(sizeof(SilentShell) == sizeof(void *), "the default face holds no state");
static const SilentShell defaultShell{};
static ShellCallbacks *currentShell = nullptr; // null: defaultShell
static ProcessExitHook exitHook = nullptr;

ErrorReporter &errors() { return theReporter; }
ShellCallbacks &shell() { return currentShell ? *currentShell : const_cast<SilentShell &>(defaultShell); }
void setShell(ShellCallbacks *callbacks) { currentShell = callbacks; }
void setProcessExitHook(ProcessExitHook hook) { exitHook = hook; }

void ErrorReporter::resetErrors() {
  exitCode = 0;
  crc32BuildTable();
}

void ErrorReporter::setErrorCode(int code) {
  switch (code) {
  case Warning:
  case UserBreak:
    if (exitCode == Success)
      exitCode = code;
    break;
  case FatalError:
    if (exitCode == Success || exitCode == Warning)
      exitCode = code;
    break;
  default:
    exitCode = code;
    break;
  }
}

void ErrorReporter::recordCancel() {
  if (exitCode == Success || exitCode == Warning)
    exitCode = UserBreak;
}

void ErrorReporter::message(int id, const char *arg, bool isError) {
  char text[1280];
  formatText(text, sizeof(text), loadText(id), arg);
  if (text[0] != 0)
    shell().showMessage(text, isError, false);
}

void ErrorReporter::exitRun(int code) {
  setErrorCode(code);
  File::closeAll();
  shell().finishRun();
  if (exitHook)
    exitHook(code);
  std::fflush(nullptr);
  std::_Exit(code);
}

void ErrorReporter::memoryError() {
  // Shown even when the face has finished: the run cannot go on.
  shell().showMessage(loadText(107), true, true);
  exitRun(MemoryError);
}

void ErrorReporter::openErrorMessage(const char *name) { message(109, name); }
void ErrorReporter::createErrorMessage(const char *name) { message(110, name); }

void ErrorReporter::readError(const char *name) {
  message(117, name);
  exitRun(FatalError);
}

void ErrorReporter::writeError(const char *name) {
  message(116, name);
  exitRun(WriteError);
}

void ErrorReporter::closeError(const char *) {
  message(118, nullptr);
  exitRun(FatalError);
}

void ErrorReporter::seekError(const char *) { exitRun(FatalError); }

bool ErrorReporter::askRetryWrite(const char *name) {
  char text[1280];
  formatText(text, sizeof(text), loadText(116), name);
  return shell().askRetryWrite(text);
}
