// A stand-in for an installer's Setup or Presetup program in the GUI tests.
// Appends one line to a marker file and ends:
//   args=<its arguments>|cwd=<its current folder>|probe=<0|1>|window=<0|1>
// The marker file is %QOZ_MARKER% when that is set, else marker.txt in the
// current folder. Options among the arguments:
//   --sleep=N    waits N ms before anything else (so that a stub that does
//                not wait for it goes on meanwhile)
//   --probe=NAME records whether NAME exists in the current folder after
//                the wait (1) or not (0): a Presetup that the stub waited
//                for never sees the archive's files.
//   --window=CAPTION  records whether a visible top-level window with that
//                caption ('_' standing for a blank) exists after the wait.
// Fields whose option was not given are -1.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The value of option `name` (up to the next blank) in `out`; false if absent.
static bool optionValue(const char *arguments, const char *name, char *out, size_t size) {
  const char *at = strstr(arguments, name);
  if (at == nullptr)
    return false;
  at += strlen(name);
  size_t n = strcspn(at, " \t");
  if (n >= size)
    n = size - 1;
  memcpy(out, at, n);
  out[n] = 0;
  return true;
}

// The command line after the program name (quoted or not), blanks kept.
static const char *argumentsOf(const char *line) {
  if (*line == '"') {
    const char *closing = strchr(line + 1, '"');
    return closing ? closing + 1 : line + strlen(line);
  }
  while (*line != 0 && *line != ' ' && *line != '\t')
    line++;
  return line;
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const char *arguments = argumentsOf(GetCommandLineA());
  const char *sleep = strstr(arguments, "--sleep=");
  if (sleep != nullptr)
    Sleep(DWORD(atoi(sleep + 8)));
  int probe = -1;
  char name[MAX_PATH];
  if (optionValue(arguments, "--probe=", name, sizeof(name)))
    probe = GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES ? 1 : 0;
  int window = -1;
  if (optionValue(arguments, "--window=", name, sizeof(name))) {
    for (char *p = name; *p != 0; p++)
      if (*p == '_')
        *p = ' ';
    HWND found = FindWindowA(nullptr, name);
    window = found != nullptr && IsWindowVisible(found) ? 1 : 0;
  }
  char folder[MAX_PATH];
  if (GetCurrentDirectoryA(sizeof(folder), folder) == 0)
    folder[0] = 0;
  char marker[MAX_PATH];
  if (GetEnvironmentVariableA("QOZ_MARKER", marker, sizeof(marker)) == 0)
    strcpy(marker, "marker.txt");
  FILE *out = fopen(marker, "ab");
  if (out == nullptr)
    return 1;
  fprintf(out, "args=%s|cwd=%s|probe=%d|window=%d\n", arguments, folder, probe, window);
  fclose(out);
  return 0;
}
