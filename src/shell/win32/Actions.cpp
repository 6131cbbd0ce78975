// The script's actions on the system around the extraction: Setup and
// Presetup programs, Delete, Shortcut, the remembered destination
// (SavePath) and the removal of the TempMode folder. Texts are narrow ANSI
// strings and calls name their A form, except where Delete works on names
// found on disk: those stay UTF-16 and go to the W forms.
#include "shell/win32/Actions.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>

#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Find.h"
#include "platform/PathNames.h"
#include "platform/Text.h"
#include "platform/win32/Win32Names.h"
#include "shell/SfxState.h"

static const char savedPathKey[] = "Software\\Tamblo SFX";

// ShellExecuteEx mask: keep the process handle, connect network drives,
// wait for DDE, no error UI (the retry allows it).
static constexpr ULONG executeMask = 0x5C0;
// SHFileOperation flags for a deletion: silent, no confirmation.
static constexpr FILEOP_FLAGS silentDelete = 0x14;

static const GUID shellLinkClass = {0x00021401, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
static const GUID shellLinkNarrow = {0x000214EE, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
static const GUID persistFileInterface = {0x0000010B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

static bool pathExists(const char *path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

// True when a path component of `text` consists of dots and blanks with at
// least two dots: the system reads such a component as "..", which would
// lead out of the folder that the script's path is meant to stay in.
static bool leavesFolder(const char *text) {
  const char *p = text;
  while (*p != 0) {
    int dots = 0;
    bool onlyDots = true;
    const char *q = p;
    for (; *q != 0 && !isPathSeparator(uint8_t(*q)); q = nextChar(q)) {
      if (*q == '.')
        dots++;
      else if (*q != ' ')
        onlyDots = false;
    }
    if (onlyDots && dots >= 2)
      return true;
    p = *q != 0 ? q + 1 : q;
  }
  return false;
}

// Deletes `path` (a folder with its contents, or a file) through the
// shell's file operation, silently.
static bool shellDelete(const char *path) {
  char from[1026];
  size_t n = strlen(path);
  if (n + 2 > sizeof(from))
    return false;
  memcpy(from, path, n);
  from[n] = 0;
  from[n + 1] = 0;
  SHFILEOPSTRUCTA operation;
  memset(&operation, 0, sizeof(operation));
  operation.wFunc = FO_DELETE;
  operation.pFrom = from;
  operation.fFlags = silentDelete;
  return SHFileOperationA(&operation) == 0;
}

// The same for the exact UTF-16 path (NT family): a narrow path, which the
// shell reads as a pattern, would turn a character outside the code page
// into a "?" wildcard or, by a best-fit mapping, into another path.
static bool shellDeleteWide(const wchar16 *path) {
  wchar_t from[1026];
  size_t n = wideLength(path);
  if (n == 0 || n + 2 > sizeof(from) / sizeof(from[0]))
    return false;
  memcpy(from, path, n * sizeof(wchar_t));
  from[n] = 0;
  from[n + 1] = 0;
  SHFILEOPSTRUCTW operation;
  memset(&operation, 0, sizeof(operation));
  operation.wFunc = FO_DELETE;
  operation.pFrom = from;
  operation.fFlags = silentDelete;
  return SHFileOperationW(&operation) == 0;
}

// ---- Setup and Presetup -----------------------------------------------------

// Runs a Setup line (or a Presetup line) through the shell: the stub's own
// arguments are appended, the line is split into file and parameters at the
// first blank (a quoted name keeps its blanks) or before the first '/', an
// ".inf" file is installed, an existing file is given by its full path. A
// Presetup whose program is missing (also with ".exe") is skipped. A failed
// start is retried once with the whole line as the file and the system's
// error UI allowed. In TempMode and for a Presetup the stub waits for the
// program with its dialog hidden and its own input discarded; a document
// (anything but an ".exe") gets a pause to be opened before the stub goes on.
void Win32ScriptHost::runSetupCommand(char *commandLine, bool presetup) {
  const SfxState &state = sfx();
  if (state.commandTail[0] != 0) {
    if (state.commandTail[0] != ' ')
      appendTerminated(commandLine, " ", scriptLineSize);
    appendTerminated(commandLine, state.commandTail, scriptLineSize);
  }

  SHELLEXECUTEINFOA request;
  memset(&request, 0, sizeof(request));
  request.cbSize = sizeof(request);
  request.fMask = executeMask;
  request.nShow = SW_SHOWNORMAL;
  char *file = commandLine[0] == '"' ? commandLine + 1 : commandLine;
  request.lpFile = file;

  for (char *p = commandLine; *p != 0; p = const_cast<char *>(nextChar(p))) {
    if (*p == '"') {
      char *closing = const_cast<char *>(findCharMb(p + 1, '"'));
      if (closing == nullptr)
        continue;
      *closing = ' ';
      p = closing;
    }
    if (*p == ' ' || p[1] == '/') {
      if (*p == ' ')
        *p = 0;
      request.lpParameters = p + 1;
      break;
    }
  }

  const char *extension = getExtension(file);
  if (extension != nullptr && equalIgnoreCase(extension, ".inf"))
    request.lpVerb = "Install";

  char fullPath[MAX_PATH * 4];
  bool fileFound = pathExists(file);
  if (fileFound) {
    DWORD n = GetFullPathNameA(file, sizeof(fullPath), fullPath, nullptr);
    if (n > 0 && n < sizeof(fullPath))
      request.lpFile = fullPath;
  }
  if (presetup && !fileFound) {
    char withExe[scriptLineSize + 8];
    copyTerminated(withExe, file, sizeof(withExe));
    appendTerminated(withExe, ".exe", sizeof(withExe));
    if (!pathExists(withExe))
      return;
  }

  if (!ShellExecuteExA(&request)) {
    request.fMask &= ~ULONG(SEE_MASK_FLAG_NO_UI);
    request.lpFile = commandLine;
    if (!ShellExecuteExA(&request))
      return;
  }

  if ((state.tempMode || presetup) && request.hProcess != nullptr) {
    HWND dialog = static_cast<HWND>(state.mainWindow);
    bool hidden = dialog != nullptr && IsWindowVisible(dialog);
    if (hidden)
      ShowWindow(dialog, SW_HIDE);
    WaitForInputIdle(request.hProcess, 2000);
    while (WaitForSingleObject(request.hProcess, 100) == WAIT_TIMEOUT) {
      MSG message;
      PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
    }
    if (hidden)
      ShowWindow(dialog, SW_SHOW);
  }
  if (request.hProcess != nullptr)
    CloseHandle(request.hProcess);

  if (extension != nullptr && equalIgnoreCase(extension, ".exe"))
    return;
  Sleep(presetup ? 200 : state.tempMode ? 7000 : 1000);
}

// ---- Delete -----------------------------------------------------------------

// The root of `folder`: "X:\" for a drive path, "\\server\share\" for a
// network path, empty otherwise.
static void folderRoot(const char *folder, char *root, size_t size) {
  root[0] = 0;
  if (folder[0] != 0 && folder[1] == ':') {
    if (size >= 4) {
      root[0] = folder[0];
      root[1] = ':';
      root[2] = '\\';
      root[3] = 0;
    }
    return;
  }
  if (isPathSeparator(uint8_t(folder[0])) && isPathSeparator(uint8_t(folder[1]))) {
    int separators = 0;
    const char *p = folder + 2;
    for (; *p != 0; p = nextChar(p))
      if (isPathSeparator(uint8_t(*p)) && ++separators == 2) {
        p++;
        break;
      }
    size_t n = size_t(p - folder);
    if (n + 2 > size)
      return;
    memcpy(root, folder, n);
    root[n] = 0;
    if (!isPathSeparator(uint8_t(root[n - 1])))
      appendTerminated(root, "\\", size);
  }
}

// Renames a file that cannot be deleted to "<name>.<n>.tmp" (the first
// free n) and, on NT, leaves that name to be deleted at the next restart.
// Works on the wide name where the system has wide calls.
static void moveAsideForRestart(const char *name, const wchar16 *wideName) {
  if (ntFamily() != 0) {
    wchar16 aside[1100];
    bool free = false;
    for (uint32_t number = 0; number < 100000 && !free; number++) {
      char digits[12];
      wchar16 suffix[20];
      decimalText(number, digits);
      suffix[0] = '.';
      narrowToWide(digits, suffix + 1, 12);
      wideAppendTerminated(suffix, u".tmp", 20);
      if (wideLength(wideName) + wideLength(suffix) >= 1100)
        return;
      wideCopyTerminated(aside, wideName, 1100);
      wideAppendTerminated(aside, suffix, 1100);
      free = GetFileAttributesW(asWide(aside)) == INVALID_FILE_ATTRIBUTES;
    }
    if (free && MoveFileW(asWide(wideName), asWide(aside)))
      MoveFileExW(asWide(aside), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    return;
  }
  char aside[1100];
  bool free = false;
  for (uint32_t number = 0; number < 100000 && !free; number++) {
    char digits[12];
    decimalText(number, digits);
    copyTerminated(aside, name, sizeof(aside));
    appendTerminated(aside, ".", sizeof(aside));
    appendTerminated(aside, digits, sizeof(aside));
    appendTerminated(aside, ".tmp", sizeof(aside));
    free = !pathExists(aside);
  }
  if (free)
    MoveFileA(name, aside);
}

// Deletes what `mask` matches in the current folder, files and folders,
// read-only ones too. In a root folder a wildcard mask stops at the first
// folder it meets (a whole drive is never emptied by a pattern). What
// cannot be deleted is renamed to "<name>.<n>.tmp" and left to the next
// restart on NT. A mask that climbs out of the current folder ("..") does
// nothing.
void Win32ScriptHost::deleteByMask(const char *mask) {
  if (mask[0] == 0 || leavesFolder(mask))
    return;
  char current[1024];
  DWORD n = GetCurrentDirectoryA(sizeof(current), current);
  if (n == 0 || n >= sizeof(current))
    return;
  // The search runs in UTF-16 from the current folder's own wide path, and
  // each name found is deleted by its wide form: a name outside the code
  // page never becomes a "?" pattern or, by a best-fit mapping, another path.
  wchar16 pattern[1024], maskW[1024];
  DWORD wideLengthOfCurrent = GetCurrentDirectoryW(1024, asWide(pattern));
  if (wideLengthOfCurrent == 0 || wideLengthOfCurrent >= 1024 || !narrowToWide(mask, maskW, 1024))
    return;
  if (!isPathSeparator(pattern[wideLengthOfCurrent - 1]))
    wideAppendTerminated(pattern, u"\\", 1024);
  if (wideLength(pattern) + wideLength(maskW) >= 1024)
    return;
  wideAppendTerminated(pattern, maskW, 1024);
  bool wildcards = strpbrk(mask, "*?") != nullptr;

  FindEnumerator found;
  found.setMaskW(pattern);
  FindData entry;
  while (found.next(entry)) {
    // The found name in UTF-16 (a plain ASCII name comes back narrow only).
    wchar16 path[1024];
    if (entry.nameW[0] != 0)
      wideCopyTerminated(path, entry.nameW, 1024);
    else if (!narrowToWide(entry.name, path, 1024))
      continue;
    setFileAttributes(entry.name, path, 0);
    if (entry.isDir && ntFamily() != 4) {
      char root[1024];
      folderRoot(current, root, sizeof(root));
      if (strlen(current) < 4 || strlen(root) >= strlen(current)) {
        if (wildcards)
          return;
      }
      if (ntFamily() != 0)
        shellDeleteWide(path);
      else
        shellDelete(entry.name);
    }
    if (fileExists(entry.name, path) && !deleteFile(entry.name, path))
      moveAsideForRestart(entry.name, path);
  }
}

// ---- Shortcut ---------------------------------------------------------------

// The file-system path of a shell special folder (CSIDL); false and empty
// when the system has none.
static bool specialFolderPath(int folderId, char *path /* MAX_PATH */) {
  path[0] = 0;
  IMalloc *allocator = nullptr;
  if (FAILED(SHGetMalloc(&allocator)) || allocator == nullptr)
    return false;
  LPITEMIDLIST items = nullptr;
  if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, folderId, &items)) && items != nullptr) {
    if (!SHGetPathFromIDListA(items, path))
      path[0] = 0;
    allocator->Free(items);
  }
  allocator->Release();
  return path[0] != 0;
}

// Writes the shell link `linkPath` to `target`, whose folder becomes the
// working folder (a drive root keeps its backslash). `description`,
// `arguments` and `iconLocation` may be null. True when the link was saved.
static bool createShellLink(const char *target, const char *linkPath, const char *description,
                            const char *arguments, const char *iconLocation) {
  HRESULT initialized = CoInitialize(nullptr);
  IShellLinkA *link = nullptr;
  if (FAILED(CoCreateInstance(shellLinkClass, nullptr, CLSCTX_INPROC_SERVER, shellLinkNarrow,
                              reinterpret_cast<void **>(&link)))) {
    if (SUCCEEDED(initialized))
      CoUninitialize();
    return false;
  }
  link->SetPath(target);
  if (description != nullptr)
    link->SetDescription(description);
  if (iconLocation != nullptr)
    link->SetIconLocation(iconLocation, 0);
  if (arguments != nullptr)
    link->SetArguments(arguments);

  char folder[1024];
  getFolderPart(target, folder, sizeof(folder));
  size_t length = strlen(folder);
  bool driveRoot = length == 3 && folder[1] == ':';
  if (length > 0 && !driveRoot && isPathSeparator(uint8_t(folder[length - 1])))
    folder[--length] = 0;
  if (length > 0)
    link->SetWorkingDirectory(folder);

  bool saved = false;
  IPersistFile *file = nullptr;
  if (SUCCEEDED(link->QueryInterface(persistFileInterface, reinterpret_cast<void **>(&file)))) {
    WCHAR wideLink[MAX_PATH];
    if (MultiByteToWideChar(CP_ACP, 0, linkPath, -1, wideLink, MAX_PATH) > 0)
      saved = SUCCEEDED(file->Save(wideLink, TRUE));
    file->Release();
  }
  link->Release();
  if (SUCCEEDED(initialized))
    CoUninitialize();
  return saved;
}

// Splits the Shortcut's program field into target and arguments: a quoted
// target ends at its closing quote; an existing name is the whole target;
// otherwise the longest prefix before a blank or '/' that exists is the
// target, with the rest as arguments (a '/' stays in them).
static void splitShortcutTarget(const char *field, char *target, char *arguments, size_t size) {
  arguments[0] = 0;
  if (field[0] == '"') {
    const char *closing = findCharMb(field[1] != 0 ? field + 2 : field + 1, '"');
    if (closing == nullptr) {
      copyTerminated(target, field + 1, size);
      return;
    }
    size_t n = size_t(closing - (field + 1));
    if (n >= size)
      n = size - 1;
    memcpy(target, field + 1, n);
    target[n] = 0;
    copyTerminated(arguments, closing + 1, size);
    return;
  }
  copyTerminated(target, field, size);
  if (pathExists(field))
    return;
  const char *split = nullptr;
  char prefix[scriptLineSize];
  for (const char *p = field; *p != 0; p = nextChar(p)) {
    if (*p != ' ' && *p != '/')
      continue;
    size_t n = size_t(p - field);
    if (n >= sizeof(prefix))
      break;
    memcpy(prefix, field, n);
    prefix[n] = 0;
    if (pathExists(prefix))
      split = p;
  }
  if (split == nullptr)
    return;
  size_t n = size_t(split - field);
  target[n < size ? n : size - 1] = 0;
  const char *rest = split;
  if (*rest == ' ')
    while (*rest == ' ')
      rest++;
  copyTerminated(arguments, rest, size);
}

// Shortcut=folder,program[ arguments],subfolder,description,name,icon.
// The folder letter picks Programs (P), Start menu (S), Startup (T) or
// the desktop; the target is resolved against the current folder (the
// destination). Missing folders of the link are made; the shell is told
// that the folder changed. A link that cannot be made is skipped, as is
// one whose subfolder or name climbs out of the special folder.
void Win32ScriptHost::createShortcut(char fields[6][scriptLineSize]) {
  char letter[2] = {fields[0][0], 0};
  CharUpperA(letter);
  int folderId = CSIDL_DESKTOPDIRECTORY;
  if (letter[0] == 'P')
    folderId = CSIDL_PROGRAMS;
  else if (letter[0] == 'S')
    folderId = CSIDL_STARTMENU;
  else if (letter[0] == 'T')
    folderId = CSIDL_STARTUP;

  static char target[scriptLineSize], arguments[scriptLineSize];
  splitShortcutTarget(fields[1], target, arguments, scriptLineSize);
  char targetPath[1024];
  DWORD n = GetFullPathNameA(target, sizeof(targetPath), targetPath, nullptr);
  if (n == 0 || n >= sizeof(targetPath))
    copyTerminated(targetPath, target, sizeof(targetPath));

  const char *name = pointToName(fields[4][0] != 0 ? fields[4] : fields[1]);
  if (leavesFolder(fields[2]) || leavesFolder(name))
    return;
  char linkPath[1024];
  if (!specialFolderPath(folderId, linkPath))
    return;
  appendTerminated(linkPath, "\\", sizeof(linkPath));
  if (fields[2][0] != 0) {
    appendTerminated(linkPath, fields[2], sizeof(linkPath));
    appendTerminated(linkPath, "\\", sizeof(linkPath));
  }
  char notifyPath[1024];
  copyTerminated(notifyPath, linkPath, sizeof(notifyPath));
  appendTerminated(linkPath, name, sizeof(linkPath));
  const char *extension = getExtension(linkPath);
  if (extension == nullptr || !equalIgnoreCase(extension, ".lnk"))
    appendTerminated(linkPath, ".lnk", sizeof(linkPath));

  createPath(linkPath, nullptr, true);
  createShellLink(targetPath, linkPath, fields[3][0] != 0 ? fields[3] : nullptr,
                  arguments[0] != 0 ? arguments : nullptr, fields[5][0] != 0 ? fields[5] : nullptr);
  if (notifyPath[0] != 0)
    SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHA, notifyPath, nullptr);
}

// ---- SavePath ---------------------------------------------------------------

// The registry value name of a Path folder: ':', '/' and '\' become '%'.
static void savedPathValueName(const char *folder, char *name, size_t size) {
  copyTerminated(name, folder, size);
  for (char *p = name; *p != 0; p = const_cast<char *>(nextChar(p)))
    if (*p == ':' || *p == '/' || *p == '\\')
      *p = '%';
}

// Remembers `dest` under the current Path value in the user's hive; any
// failure is ignored.
void storeSavedPath(const char *dest) {
  const SfxState &state = sfx();
  if (!state.savePath || state.scriptPath[0] == 0)
    return;
  char valueName[1024];
  savedPathValueName(state.scriptPath, valueName, sizeof(valueName));
  HKEY key;
  DWORD disposition;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, savedPathKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                      &key, &disposition) != ERROR_SUCCESS)
    return;
  RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE *>(dest), DWORD(strlen(dest) + 1));
  RegCloseKey(key);
}

// Replaces `path` (1,024 bytes) by the destination remembered for it; a
// missing key or value, or one that does not fit, leaves it unchanged.
void Win32ScriptHost::loadSavedPath(char *path) {
  if (!sfx().savePath)
    return;
  char valueName[1024];
  savedPathValueName(path, valueName, sizeof(valueName));
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, savedPathKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return;
  char value[1024];
  DWORD size = sizeof(value) - 1;
  DWORD type = 0;
  if (RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE *>(value), &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ)) {
    value[size] = 0;
    copyTerminated(path, value, 1024);
  }
  RegCloseKey(key);
}
