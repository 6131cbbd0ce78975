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
static SfxState state;
SfxState &sfx() { return state; }
void parseCommandLine(const char *c, SfxState &s) { if (strstr(c, " /s")) s.silentLevel = 1, s.silentFromCommandLine = true; }
char *fetchScriptText(const char *m, uint32_t *len) {
  *len = 0; errors().resetErrors(); Archive arc; if (!arc.openArchive(m, nullptr)) return nullptr;
  ByteArray c; if (!arc.getComment(&c, nullptr) || c.size() == 0) return nullptr;
  char *t = (char*)memAlloc(c.size() + 1); memcpy(t, c.data(), c.size()); t[c.size()] = 0; *len = c.size(); return t; }
void runScript(ScriptHost &, SfxState &, void *, const char *, ScriptPass) {}
void showText(HtmlView &v, HINSTANCE, HWND control, const char *text) { v.loaded = false; SetWindowTextA(control, text); ShowWindow(control, SW_SHOW); }
void destroyViewWindow(HtmlView &) {}
void destroyView(HtmlView &) {}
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
