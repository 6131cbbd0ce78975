// The Windows stub's process: start-up, the modal start dialog, the Setup
// pass and the end with the recorded exit code.
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include "platform/ErrorReporter.h"
#include "platform/Memory.h"
#include "platform/Text.h"
#include "resource.h"
#include "shell/CommandLine.h"
#include "platform/Messages.h"
#include "shell/SfxState.h"
#include "shell/Script.h"
#include "shell/win32/Actions.h"
#include "shell/win32/EngineCallbacks.h"
#include "shell/win32/HtmlView.h"
#include "shell/win32/Pump.h"
#include "shell/win32/StartDialog.h"

// The user-interface libraries the dialogs need while they run: both rich
// edit libraries (their window classes) and the shell's allocator.
struct UiLibraries {
  HMODULE richEdit1 = nullptr;
  HMODULE richEdit2 = nullptr;
  IMalloc *shellAllocator = nullptr;

  void load() {
    richEdit1 = LoadLibraryA("riched32.dll");
    richEdit2 = LoadLibraryA("riched20.dll");
    InitCommonControls();
    HMODULE comctl = LoadLibraryA("COMCTL32.DLL");
    if (comctl) {
      typedef BOOL(WINAPI * InitExFunction)(const INITCOMMONCONTROLSEX *);
      InitExFunction initEx =
          reinterpret_cast<InitExFunction>(reinterpret_cast<void *>(GetProcAddress(comctl, "InitCommonControlsEx")));
      if (initEx) {
        INITCOMMONCONTROLSEX classes = {8, 0x7FF};
        initEx(&classes);
      }
      FreeLibrary(comctl);
    }
    if (FAILED(SHGetMalloc(&shellAllocator)))
      shellAllocator = nullptr;
  }

  void release() {
    if (richEdit1)
      FreeLibrary(richEdit1);
    if (richEdit2)
      FreeLibrary(richEdit2);
    if (shellAllocator)
      shellAllocator->Release();
    richEdit1 = richEdit2 = nullptr;
    shellAllocator = nullptr;
  }
};

void pumpOneMessage() {
  MSG msg;
  if (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE) && GetMessageA(&msg, nullptr, 0, 0)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

void finishOnFatalExit() {
  SfxState &s = sfx();
  s.finished = true;
  HWND dialog = static_cast<HWND>(s.mainWindow);
  // The button may still be disabled by the run that stopped here.
  if (dialog) {
    SetDlgItemTextA(dialog, IDOK, loadText(125));
    EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
  }
  s.extracting = false;
  s.fatalExit = true;
  // A dialog the user already closed is not brought back: the run was
  // cancelled and there is nothing left to read.
  if (dialog && s.runState != Closed) {
    ShowWindow(dialog, SW_SHOWNORMAL);
    if (s.scriptLength == 0 && !s.logStarted)
      SendMessageA(dialog, WM_COMMAND, IDOK, 0);
    // The user reads the log; Enter and Tab work as in any dialog.
    while (s.runState != Closed) {
      MSG msg;
      if (GetMessageA(&msg, nullptr, 0, 0) <= 0)
        break;
      if (IsDialogMessageA(dialog, &msg))
        continue;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  if (s.tempMode)
    removeTempFolder();
}

// Decides the reading direction: an "RTL" dialog resource in the stub, or
// the message block's translation of "LTR".
static void decideReadingDirection(HINSTANCE instance) {
  MessageTable &table = messageTable();
  if (FindResourceA(instance, "RTL", MAKEINTRESOURCEA(5) /* RT_DIALOG */))
    table.rightToLeft = true;
}

static int runInstaller() {
  SfxState &s = sfx();
  buildLeadByteTable();
  parseCommandLine(GetCommandLineA(), s);
  DWORD length = GetModuleFileNameA(nullptr, s.moduleName, sizeof(s.moduleName));
  if (length >= sizeof(s.moduleName))
    s.moduleName[sizeof(s.moduleName) - 1] = 0;
  SetEnvironmentVariableA("sfxname", s.moduleName);
  HINSTANCE instance = GetModuleHandleA(nullptr);
  s.instance = instance;
  s.icon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_SFX));
  s.bitmap = LoadBitmapA(instance, MAKEINTRESOURCEA(IDB_SFX));

  UiLibraries libraries;
  libraries.load();
  installEngineCallbacks();
  loadMessageTable(messageTable(), s.moduleName);
  decideReadingDirection(instance);

  HtmlView textView = {}, licenseView = {};
  s.textView = &textView;
  s.licenseView = &licenseView;
  DialogBoxParamA(instance, "STARTDLG", nullptr, startDialogProc, 0);
  s.mainWindow = nullptr;
  s.textView = nullptr;
  s.licenseView = nullptr;

  if (s.runState == Running && s.errorCount == 0)
    runScript(scriptHost(), s, nullptr, s.scriptText, PassSetup);
  destroyView(textView);
  destroyView(licenseView);
  libraries.release();
  if (s.tempMode)
    removeTempFolder();
  SecureZeroMemory(s.password, sizeof(s.password));
  if (s.scriptLength > 0)
    memFree(s.scriptText);
  if (s.icon)
    DestroyIcon(static_cast<HICON>(s.icon));
  if (s.bitmap)
    DeleteObject(static_cast<HBITMAP>(s.bitmap));
  if (errors().exitCode == Success && s.runState != Running)
    errors().setErrorCode(UserBreak);
  s.runState = Closed;
  return errors().exitCode;
}

// The process entry. The stub is linked without the C runtime's start-up
// code (it needs none of it: no arguments vector, no console, no
// exceptions); static constructors, should any appear, still run first,
// last to first as the runtime would run them.
extern "C" void (*__CTOR_LIST__[])();

extern "C" void WINAPI sfxEntry() {
  size_t count = 0;
  while (__CTOR_LIST__[count + 1])
    count++;
  for (size_t i = count; i > 0; i--)
    __CTOR_LIST__[i]();
  ExitProcess(UINT(runInstaller()));
}
