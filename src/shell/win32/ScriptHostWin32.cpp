// The script's view of the start dialog and of the system's settings.
#include <windows.h>

#include "platform/Text.h"
#include "resource.h"
#include "shell/win32/Actions.h"

// Without state (checked), so a constant in read-only data: the stub then
// needs no initialised-data section. Its calls never write the object.
static_assert(sizeof(Win32ScriptHost) == sizeof(void *), "the script host holds no state");
static const Win32ScriptHost theHost{};
Win32ScriptHost &scriptHost() { return const_cast<Win32ScriptHost &>(theHost); }

void Win32ScriptHost::setWindowTitle(void *window, const char *text) {
  SetWindowTextA(static_cast<HWND>(window), text);
}

void Win32ScriptHost::setDestination(void *window, const char *dest, const char *scriptPath) {
  HWND dialog = static_cast<HWND>(window);
  SetDlgItemTextA(dialog, IDC_DEST, dest);
  SendDlgItemMessageA(dialog, IDC_DEST, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(scriptPath));
  if (strcmp(dest, scriptPath) != 0)
    SendDlgItemMessageA(dialog, IDC_DEST, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(dest));
}

void Win32ScriptHost::setDestinationText(void *window, const char *text) {
  SetDlgItemTextA(static_cast<HWND>(window), IDC_DEST, text);
}

void Win32ScriptHost::programFilesDir(char *out, size_t size) {
  out[0] = 0;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS)
    return;
  char value[1024];
  DWORD type = 0, bytes = sizeof(value) - 1;
  if (RegQueryValueExA(key, "ProgramFilesDir", nullptr, &type, reinterpret_cast<BYTE *>(value), &bytes) ==
          ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ)) {
    value[bytes < sizeof(value) ? bytes : sizeof(value) - 1] = 0;
    copyTerminated(out, value, size);
  }
  RegCloseKey(key);
}

void Win32ScriptHost::systemTempPath(char *out, size_t size) {
  char path[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof(path), path);
  if (n == 0 || n >= sizeof(path))
    path[0] = 0;
  copyTerminated(out, path, size);
}

void Win32ScriptHost::expandEnvironment(const char *in, char *out, size_t size) {
  DWORD n = ExpandEnvironmentStringsA(in, out, DWORD(size));
  // A result that does not fit is not expanded at all rather than cut.
  if (n == 0 || n > size)
    copyTerminated(out, in, size);
}

bool Win32ScriptHost::askYesNo(void *window, const char *question, const char *caption) {
  return MessageBoxA(static_cast<HWND>(window), question, caption, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void Win32ScriptHost::endDialog(void *window, int result) { EndDialog(static_cast<HWND>(window), result); }
