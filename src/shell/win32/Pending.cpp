// Stand-ins for the parts of the installer shell that are still being
// written: each goes when its real code arrives.
#include <windows.h>
#include <cstring>
#include <cstdlib>
#include "shell/SfxState.h"
#include "shell/Script.h"
#include "shell/CommandLine.h"
#include "shell/HtmlText.h"
#include "shell/win32/HtmlView.h"
#include "shell/win32/Prompts.h"
#include "shell/win32/Actions.h"
#include "archive/Archive.h"
#include "platform/ErrorReporter.h"
#include "platform/Memory.h"
bool askPassword(const char *, char *p) { p[0] = 0; return false; }
int askNextVolume(char *) { return 0; }
char askReplace(char *, uint32_t, uint64_t) { return 'Y'; }
int runLicenseDialog(HWND) { return 1; }
void Win32ScriptHost::runSetupCommand(char *, bool) {}
void Win32ScriptHost::deleteByMask(const char *) {}
void Win32ScriptHost::createShortcut(char (*)[scriptLineSize]) {}
void Win32ScriptHost::loadSavedPath(char *) {}
void storeSavedPath(const char *) {}
void removeTempFolder() {}
