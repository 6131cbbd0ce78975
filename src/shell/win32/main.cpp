// The Windows stub's process: start-up, the modal start dialog, the Setup
// pass and the end with the recorded exit code.
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include "crypt/KeyDerivation.h"
#include "platform/ErrorReporter.h"
#include "platform/File.h"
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

// Where libraries are looked up: the system folder only. A downloaded
// installer starts from a folder that others can write to (Downloads), and
// its destination is the current folder during Install; a library of a
// name the process or the system loads on demand, placed in either, must
// never be loaded. SetDefaultDllDirectories (looked up at run time: older
// systems lack it) does that for every later load by name, the system's
// own included. Without it, SetDllDirectoryW(L"") at least takes the
// current folder out of the search, and the stub loads its own libraries
// by their full path in the system folder.
static bool restrictLibrarySearch() {
  typedef BOOL(WINAPI * SetDefaultDirsFunction)(DWORD);
  typedef BOOL(WINAPI * SetDllDirectoryFunction)(LPCWSTR);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (kernel == nullptr)
    return false;
  SetDefaultDirsFunction setDefaultDirs = reinterpret_cast<SetDefaultDirsFunction>(
      reinterpret_cast<void *>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (setDefaultDirs && setDefaultDirs(LOAD_LIBRARY_SEARCH_SYSTEM32))
    return true;
  SetDllDirectoryFunction setDllDirectory = reinterpret_cast<SetDllDirectoryFunction>(
      reinterpret_cast<void *>(GetProcAddress(kernel, "SetDllDirectoryW")));
  if (setDllDirectory)
    setDllDirectory(L"");
  return false;
}

// Loads a library of the system folder: with the restricted search by
// name from there only, otherwise by its full path.
static HMODULE loadSystemLibrary(const wchar_t *name, bool searchRestricted) {
  if (searchRestricted)
    return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  wchar_t path[MAX_PATH + 32];
  UINT n = GetSystemDirectoryW(path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH)
    return nullptr;
  size_t length = n;
  if (path[length - 1] != L'\\')
    path[length++] = L'\\';
  for (const wchar_t *c = name; *c && length < MAX_PATH + 30; c++)
    path[length++] = *c;
  path[length] = 0;
  return LoadLibraryW(path);
}

// The user-interface libraries the dialogs need while they run: both rich
// edit libraries (their window classes, from the system folder) and the
// shell's allocator.
struct UiLibraries {
  HMODULE richEdit1 = nullptr;
  HMODULE richEdit2 = nullptr;
  IMalloc *shellAllocator = nullptr;

  void load(bool searchRestricted) {
    richEdit1 = loadSystemLibrary(L"riched32.dll", searchRestricted);
    richEdit2 = loadSystemLibrary(L"riched20.dll", searchRestricted);
    InitCommonControls();
    // The common controls are an import of the stub (version 6 through its
    // manifest), so they are already loaded: nothing is looked up here.
    HMODULE comctl = GetModuleHandleA("comctl32.dll");
    if (comctl) {
      typedef BOOL(WINAPI * InitExFunction)(const INITCOMMONCONTROLSEX *);
      InitExFunction initEx =
          reinterpret_cast<InitExFunction>(reinterpret_cast<void *>(GetProcAddress(comctl, "InitCommonControlsEx")));
      if (initEx) {
        INITCOMMONCONTROLSEX classes = {8, 0x7FF};
        initEx(&classes);
      }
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

// The engine calls in here on every read and write, up to dozens of times
// within a millisecond at the end of each small entry, and every look at
// the queue is a round trip to the window system (under wine a request to
// its server). A queue found empty is not looked at again until the tick
// counter moves on; one that had a message is looked at on the next call.
namespace {
struct PumpState {
  bool emptyAtTick = false;
  DWORD tick = 0;
};
PumpState pumpState;
} // namespace

void pumpOneMessage() {
  PumpState &p = pumpState;
  DWORD now = GetTickCount();
  if (p.emptyAtTick && now == p.tick)
    return;
  MSG msg;
  if (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE) && GetMessageA(&msg, nullptr, 0, 0)) {
    p.emptyAtTick = false;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  } else {
    p.emptyAtTick = true;
    p.tick = now;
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
  SecureZeroMemory(s.password, sizeof(s.password));
  keyCacheClear();
}

// Decides the reading direction: an "RTL" dialog resource in the stub, or
// the message block's translation of "LTR".
static void decideReadingDirection(HINSTANCE instance) {
  MessageTable &table = messageTable();
  if (FindResourceA(instance, "RTL", MAKEINTRESOURCEA(5) /* RT_DIALOG */))
    table.rightToLeft = true;
}

// The installer's own file is opened once, here, and kept open until the
// process ends, shared for reading only: the message block, the script and
// the extraction all read that file, so that a file put at its path later
// (while the user reads the license, say) is never read, and while the
// handle is held the file can be neither changed nor renamed. The wide
// name opens it, whatever the code page can show.
static void holdOwnFile(SfxState &s) {
  DWORD length = GetModuleFileNameA(nullptr, s.moduleName, sizeof(s.moduleName));
  if (length >= sizeof(s.moduleName))
    s.moduleName[sizeof(s.moduleName) - 1] = 0;
  static wchar16 wideName[1024];
  DWORD wideLength = GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t *>(wideName), 1024);
  if (wideLength == 0 || wideLength >= 1024)
    wideName[0] = 0;
  File::holdOwnImage(s.moduleName, wideName);
}

static int runInstaller(bool searchRestricted) {
  SfxState &s = sfx();
  buildLeadByteTable();
  parseCommandLine(GetCommandLineA(), s);
  holdOwnFile(s);
  SetEnvironmentVariableA("sfxname", s.moduleName);
  HINSTANCE instance = GetModuleHandleA(nullptr);
  s.instance = instance;
  s.icon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_SFX));
  s.bitmap = LoadBitmapA(instance, MAKEINTRESOURCEA(IDB_SFX));

  UiLibraries libraries;
  libraries.load(searchRestricted);
  installEngineCallbacks();
  loadMessageTable(messageTable(), s.moduleName);
  decideReadingDirection(instance);

  HtmlView textView = {}, licenseView = {};
  s.textView = &textView;
  s.licenseView = &licenseView;
  // A start dialog that cannot be made (no desktop to show it on) installs
  // nothing: a failure, never reported as success, and no Setup runs.
  if (DialogBoxParamA(instance, "STARTDLG", nullptr, startDialogProc, 0) == -1) {
    errors().setErrorCode(FatalError);
    s.runState = Closed;
  }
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
  keyCacheClear();
  if (s.scriptLength > 0)
    memFree(s.scriptText);
  if (s.icon)
    DestroyIcon(static_cast<HICON>(s.icon));
  if (s.bitmap)
    DeleteObject(static_cast<HBITMAP>(s.bitmap));
  if (s.runState != Running)
    errors().recordCancel();
  s.runState = Closed;
  return errors().exitCode;
}

// The process entry. The stub is linked without the C runtime's start-up
// code (it needs none of it: no arguments vector, no console, no
// exceptions); static constructors, should any appear, still run first,
// last to first as the runtime would run them.
extern "C" void (*__CTOR_LIST__[])();

extern "C" void WINAPI sfxEntry() {
  // Before anything can load a library.
  bool searchRestricted = restrictLibrarySearch();
  size_t count = 0;
  while (__CTOR_LIST__[count + 1])
    count++;
  for (size_t i = count; i > 0; i--)
    __CTOR_LIST__[i]();
  ExitProcess(UINT(runInstaller(searchRestricted)));
}
