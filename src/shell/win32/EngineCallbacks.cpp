// The GUI face of the engine's callback interface: log lines, progress,
// prompts and the fatal-exit wait all go to the start dialog.
#include <windows.h>

#include "platform/ShellCallbacks.h"
#include "platform/Text.h"
#include "platform/Messages.h"
#include "shell/SfxState.h"
#include "shell/win32/EngineCallbacks.h"
#include "shell/win32/Prompts.h"
#include "shell/win32/Pump.h"
#include "shell/win32/StartDialog.h"

namespace {

// A question shows the log as it stands: the entry lines still waiting are
// written first.
class GuiCallbacks : public ShellCallbacks {
public:
  void announceEntry(const char *text) override {
    logEntry(text);
    pumpOneMessage();
  }

  void reportProgress(uint64_t volumeLength, uint64_t position, uint64_t, uint64_t) override {
    setProgress(volumeLength, position);
    pumpOneMessage();
  }

  // Errors are dropped once the run was cancelled or closed, unless the
  // engine marks them as always shown (out of memory); the last system
  // error survives the call, since callers may still report it.
  void showMessage(const char *text, bool isError, bool always) override {
    DWORD lastError = GetLastError();
    if (isError) {
      if ((always || sfx().runState == Running) && text[0] != 0)
        logError("%s", text);
    } else {
      logInfo("%s", text);
    }
    SetLastError(lastError);
  }

  bool askPassword(const char *entryName, char *password, size_t size) override {
    flushLog();
    char entered[128];
    bool ok = ::askPassword(entryName, entered);
    copyTerminated(password, entered, size);
    SecureZeroMemory(entered, sizeof(entered));
    return ok;
  }

  ReplaceAnswer askReplace(const char *, uint64_t newSize, uint64_t newTime, uint64_t, uint64_t, char *newName,
                           size_t newNameSize) override {
    // `newName` arrives as the caller's work copy of the existing path.
    flushLog();
    char work[1024];
    copyTerminated(work, newName, sizeof(work));
    switch (::askReplace(work, uint32_t(newTime), newSize)) {
    case 'Y':
      return ReplaceAnswer::Yes;
    case 'R':
      copyTerminated(newName, work, newNameSize);
      return ReplaceAnswer::Rename;
    case 'C':
      return ReplaceAnswer::Cancel;
    default:
      return ReplaceAnswer::No;
    }
  }

  bool askNextVolume(char *volumeName, size_t size) override {
    flushLog();
    char work[1024];
    copyTerminated(work, volumeName, sizeof(work));
    if (::askNextVolume(work) != 1)
      return false;
    copyTerminated(volumeName, work, size);
    return true;
  }

  bool askRetryWrite(const char *text) override {
    DWORD lastError = GetLastError();
    flushLog();
    int answer = MessageBoxA(static_cast<HWND>(sfx().ownerWindow), text, loadText(126),
                             MB_RETRYCANCEL | MB_ICONEXCLAMATION);
    SetLastError(lastError);
    return answer == IDRETRY;
  }

  void pumpOneMessage() override { ::pumpOneMessage(); }
  bool cancelRequested() override { return sfx().runState != Running; }
  void finishRun() override {
    flushLog();
    finishOnFatalExit();
  }
};

// Without state (checked), so a constant in read-only data: the stub then
// needs no initialised-data section. Its calls never write the object.
static_assert(sizeof(GuiCallbacks) == sizeof(void *), "the callbacks hold no state");
const GuiCallbacks callbacks{};

} // namespace

void installEngineCallbacks() { setShell(const_cast<GuiCallbacks *>(&callbacks)); }
