// A library that only leaves a mark: loaded into a process, it appends the
// name it was built as (MARKER_NAME) and the process's path to the file
// MARKER_FILE. The tests place copies of it under the names of libraries a
// process loads on demand and check that none of them was loaded.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    HANDLE file = CreateFileA(MARKER_FILE, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                              0, NULL);
    if (file != INVALID_HANDLE_VALUE) {
      char line[600];
      char module[MAX_PATH];
      DWORD n = GetModuleFileNameA(instance, module, MAX_PATH);
      module[n < MAX_PATH ? n : MAX_PATH - 1] = 0;
      int length = wsprintfA(line, "%s loaded from %s\r\n", MARKER_NAME, module);
      DWORD written;
      WriteFile(file, line, (DWORD)length, &written, NULL);
      CloseHandle(file);
    }
  }
  return TRUE;
}
