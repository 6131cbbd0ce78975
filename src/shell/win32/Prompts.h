#pragma once
#include <windows.h>
#include <cstdint>

// The prompt dialogs. Each is modal and owned by the start dialog
// (sfx().mainWindow), and each procedure first passes every message to
// localizeDialog with its own dialog name.

// The password for an encrypted entry; asked once per process (sfx().password).
// `passwordOut` holds 128 bytes. False with runState CancelRequested on Cancel.
bool askPassword(const char *entryName, char *passwordOut);
// ASKNEXTVOL over `nameBuffer` (1,024 bytes): 1 OK (buffer edited), 0 Cancel.
int askNextVolume(char *nameBuffer);
// The replace question for the existing file `nameBuffer` (1,024-byte work
// copy). `fileTime` is the archived file's DOS time, `fileSize` its size.
// Returns 'Y', 'N', 'R' (nameBuffer holds the new name) or 'C'.
char askReplace(char *nameBuffer, uint32_t fileTime, uint64_t fileSize);
// LICENSEDLG: 1 accepted (also without a License command), 0 declined.
int runLicenseDialog(HWND owner);
