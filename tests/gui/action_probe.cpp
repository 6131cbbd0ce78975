// Reads back what the stub's script actions left on the system, for the
// GUI tests of the prompts and actions:
//   action_probe link <file.lnk>   prints target|arguments|folder|description
//                                  of a shell link (exit 1 when unreadable)
//   action_probe regget <name>     prints the value <name> under
//                                  HKCU\Software\Tamblo SFX (exit 1 if none)
//   action_probe regset <name> <data>  writes such a value
//   action_probe regclear          removes the key
//   action_probe folder <csidl>    prints a special folder's path
// A console program: the output goes to the test script through wine.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char savedPathKey[] = "Software\\Tamblo SFX";

static int printLink(const char *path) {
  if (FAILED(CoInitialize(nullptr)))
    return 1;
  IShellLinkA *link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                              reinterpret_cast<void **>(&link))))
    return 1;
  IPersistFile *file = nullptr;
  int rc = 1;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&file)))) {
    WCHAR wide[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH);
    if (SUCCEEDED(file->Load(wide, STGM_READ))) {
      char target[MAX_PATH] = "", arguments[1024] = "", folder[MAX_PATH] = "", description[1024] = "";
      link->GetPath(target, sizeof(target), nullptr, SLGP_RAWPATH);
      link->GetArguments(arguments, sizeof(arguments));
      link->GetWorkingDirectory(folder, sizeof(folder));
      link->GetDescription(description, sizeof(description));
      printf("%s|%s|%s|%s\n", target, arguments, folder, description);
      rc = 0;
    }
    file->Release();
  }
  link->Release();
  CoUninitialize();
  return rc;
}

int main(int argc, char **argv) {
  if (argc >= 3 && strcmp(argv[1], "link") == 0)
    return printLink(argv[2]);
  if (argc >= 3 && strcmp(argv[1], "regget") == 0) {
    char value[1024];
    DWORD size = sizeof(value);
    if (RegGetValueA(HKEY_CURRENT_USER, savedPathKey, argv[2], RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
      return 1;
    printf("%s\n", value);
    return 0;
  }
  if (argc >= 4 && strcmp(argv[1], "regset") == 0) {
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, savedPathKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
      return 1;
    LONG rc = RegSetValueExA(key, argv[2], 0, REG_SZ, reinterpret_cast<const BYTE *>(argv[3]), DWORD(strlen(argv[3]) + 1));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? 0 : 1;
  }
  if (argc >= 2 && strcmp(argv[1], "regclear") == 0) {
    RegDeleteKeyA(HKEY_CURRENT_USER, savedPathKey);
    return 0;
  }
  if (argc >= 3 && strcmp(argv[1], "folder") == 0) {
    char path[MAX_PATH];
    if (!SHGetSpecialFolderPathA(nullptr, path, atoi(argv[2]), FALSE))
      return 1;
    printf("%s\n", path);
    return 0;
  }
  fprintf(stderr, "usage: action_probe link|regget|regset|regclear|folder ...\n");
  return 2;
}
