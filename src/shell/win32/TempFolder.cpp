// The TempMode folder: made by this run under the system's temporary
// folder, readable by the user alone, and at the end removed with its
// contents only when it is still the folder this run made.
#include <windows.h>

#include <cstring>

#include "platform/Memory.h"
#include "platform/Text.h"
#include "shell/SfxState.h"
#include "shell/win32/Actions.h"

// The folder this run made: its path and its file identity (volume and
// file index), so that a folder put in its place later is left alone.
struct OwnTempFolder {
  bool made = false;
  wchar_t path[1024];
  DWORD volume = 0, indexHigh = 0, indexLow = 0;
};
static OwnTempFolder ownTempFolder;

static bool toWide(const char *narrow, wchar_t *out, int count) {
  return MultiByteToWideChar(CP_ACP, 0, narrow, -1, out, count) > 0;
}

// Opens the folder itself, never what a link or junction there leads to.
static HANDLE openFolderObject(const wchar_t *path) {
  return CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// A security descriptor whose protected DACL allows everything to the
// process's user (inherited by what is made inside) and nothing to anyone
// else. `buffer` holds the ACL; false when the user's SID is not known.
static bool ownerOnlyDescriptor(SECURITY_DESCRIPTOR &descriptor, uint8_t *buffer, DWORD size) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return false;
  uint8_t userBuffer[256];
  DWORD got = 0;
  bool ok = GetTokenInformation(token, TokenUser, userBuffer, sizeof(userBuffer), &got) != 0;
  CloseHandle(token);
  if (!ok)
    return false;
  PSID user = reinterpret_cast<TOKEN_USER *>(userBuffer)->User.Sid;
  PACL acl = reinterpret_cast<PACL>(buffer);
  return InitializeAcl(acl, size, ACL_REVISION) &&
         AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS, user) &&
         InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
         SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) &&
         SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}

// Creates `path` with CreateDirectory, which fails on anything already
// there (a folder, a file or a link planted under that name): the run then
// tries the next name. The made folder's identity is remembered.
int Win32ScriptHost::claimTempFolder(const char *path) {
  wchar_t wide[1024];
  if (!toWide(path, wide, 1024))
    return TempFolderFailed;
  SECURITY_DESCRIPTOR descriptor;
  uint8_t aclBuffer[512];
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), &descriptor, FALSE};
  bool restricted = ownerOnlyDescriptor(descriptor, aclBuffer, sizeof(aclBuffer));
  if (!CreateDirectoryW(wide, restricted ? &attributes : nullptr)) {
    // Only a name in use moves on to the next one: a temporary folder that
    // refuses every new folder must not make the run try them all.
    DWORD error = GetLastError();
    bool taken = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ||
                 (error == ERROR_ACCESS_DENIED && GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES);
    return taken ? TempFolderTaken : TempFolderFailed;
  }
  HANDLE folder = openFolderObject(wide);
  BY_HANDLE_FILE_INFORMATION info;
  bool known = folder != INVALID_HANDLE_VALUE && GetFileInformationByHandle(folder, &info);
  if (folder != INVALID_HANDLE_VALUE)
    CloseHandle(folder);
  if (!known) {
    RemoveDirectoryW(wide);
    return TempFolderFailed;
  }
  removeTempFolder(); // a folder claimed before in this run (never more than one)
  ownTempFolder.made = true;
  memcpy(ownTempFolder.path, wide, sizeof(wide));
  ownTempFolder.volume = info.dwVolumeSerialNumber;
  ownTempFolder.indexHigh = info.nFileIndexHigh;
  ownTempFolder.indexLow = info.nFileIndexLow;
  return TempFolderMade;
}

// Removes the contents of `path` (which ends without a separator, at most
// 1024 units with room for a name after it). A link or junction inside is
// removed itself; what it leads to is never entered.
static void removeContents(wchar_t *path, size_t length, int depth) {
  if (depth > 64 || length + 3 >= 1024)
    return;
  memcpy(path + length, L"\\*", 3 * sizeof(wchar_t));
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(path, &found);
  path[length] = 0;
  if (find == INVALID_HANDLE_VALUE)
    return;
  do {
    const wchar_t *name = found.cFileName;
    if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0)))
      continue; // "." and ".."
    size_t nameLength = wcslen(name);
    if (length + 1 + nameLength >= 1024)
      continue;
    path[length] = L'\\';
    memcpy(path + length + 1, name, (nameLength + 1) * sizeof(wchar_t));
    DWORD attributes = found.dwFileAttributes;
    if (attributes & FILE_ATTRIBUTE_READONLY)
      SetFileAttributesW(path, attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        removeContents(path, length + 1 + nameLength, depth + 1);
      RemoveDirectoryW(path);
    } else {
      DeleteFileW(path);
    }
    path[length] = 0;
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

// Removes the folder this run made, with its contents, after leaving it.
// Nothing is removed when the object at its path is not that folder (a
// link, or a folder made there by someone else after this one went away).
void removeTempFolder() {
  if (!ownTempFolder.made)
    return;
  ownTempFolder.made = false;
  wchar_t temp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  SetCurrentDirectoryW(n > 0 && n <= MAX_PATH ? temp : L"\\");
  HANDLE folder = openFolderObject(ownTempFolder.path);
  if (folder == INVALID_HANDLE_VALUE)
    return;
  BY_HANDLE_FILE_INFORMATION info;
  bool same = GetFileInformationByHandle(folder, &info) && info.dwVolumeSerialNumber == ownTempFolder.volume &&
              info.nFileIndexHigh == ownTempFolder.indexHigh && info.nFileIndexLow == ownTempFolder.indexLow &&
              (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
                  FILE_ATTRIBUTE_DIRECTORY;
  CloseHandle(folder);
  if (!same)
    return;
  wchar_t path[1024];
  memcpy(path, ownTempFolder.path, sizeof(path));
  removeContents(path, wcslen(path), 0);
  RemoveDirectoryW(ownTempFolder.path);
}
