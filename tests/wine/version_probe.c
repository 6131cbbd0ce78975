/* Prints what Windows' own version reader finds in a file: the fixed
 * file and product numbers, then "Name=value" for each string the
 * installer tests look for (UTF-8), one a line.
 *
 *   version_probe.exe <file>
 *
 * Exits 1 when the file has no version resource. */
#include <windows.h>
#include <stdio.h>

static void printUtf8(const wchar_t *text) {
  char narrow[4096];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, sizeof(narrow), NULL, NULL);
  fputs(n > 0 ? narrow : "?", stdout);
}

int wmain(int argc, wchar_t **argv) {
  static const wchar_t *names[] = {L"ProductName",     L"ProductVersion", L"FileVersion",     L"CompanyName",
                                   L"FileDescription", L"LegalCopyright", L"OriginalFilename"};
  DWORD ignored, size;
  BYTE *data;
  VS_FIXEDFILEINFO *fixed;
  UINT length;
  unsigned i;
  if (argc != 2)
    return 2;
  size = GetFileVersionInfoSizeW(argv[1], &ignored);
  data = size ? (BYTE *)malloc(size) : NULL;
  if (!data || !GetFileVersionInfoW(argv[1], 0, size, data)) {
    printf("no version resource\n");
    return 1;
  }
  if (VerQueryValueW(data, L"\\", (void **)&fixed, &length) && length >= sizeof(*fixed))
    printf("file %u.%u.%u.%u product %u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
           HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS), HIWORD(fixed->dwProductVersionMS),
           LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS));
  for (i = 0; i < sizeof(names) / sizeof(names[0]); i++) {
    wchar_t path[128];
    wchar_t *value;
    _snwprintf(path, 128, L"\\StringFileInfo\\040904B0\\%ls", names[i]);
    path[127] = 0;
    if (VerQueryValueW(data, path, (void **)&value, &length) && length > 0) {
      printUtf8(names[i]);
      putchar('=');
      printUtf8(value);
      putchar('\n');
    }
  }
  free(data);
  return 0;
}
