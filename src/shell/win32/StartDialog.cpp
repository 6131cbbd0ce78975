#include "shell/win32/StartDialog.h"

#include <commctrl.h>
#include <cstring>
#include <richedit.h>
#include <shlobj.h>

#include "extract/ExtractOptions.h"
#include "extract/Extractor.h"
#include "platform/ErrorReporter.h"
#include "platform/FileSystem.h"
#include "platform/Memory.h"
#include "platform/Text.h"
#include "resource.h"
#include "platform/Messages.h"
#include "shell/SfxState.h"
#include "shell/Script.h"
#include "shell/win32/Actions.h"
#include "shell/win32/HtmlView.h"
#include "shell/win32/Localize.h"
#include "shell/win32/Prompts.h"
#include "shell/win32/Scale.h"

// The log's error colour.
static const COLORREF errorColour = RGB(160, 0, 0);

static HWND dialogItem(int id) { return GetDlgItem(static_cast<HWND>(sfx().mainWindow), id); }

// Entry lines waiting for the log: text of whole lines, each ending in
// "\r\n". A rich edit control's append costs time in proportion to the text
// it holds (under wine markedly), so thousands of small entries, one append
// each, would make the run quadratic. The entry lines go in batches instead,
// one append each, when `interval` has passed since the last one: 100 ms, or
// ten times what the last append took, so the log never takes more than
// about a tenth of the run. Every other line writes the batch first.
namespace {
struct PendingEntries {
  char text[16384];
  uint32_t length = 0;
  uint32_t lastAppend = 0;
  uint32_t interval = 0;
};
PendingEntries pendingEntries;

// The percentage the progress bar shows (it starts at 0): the engine
// reports progress on every read, many times per percent, and each message
// to the bar costs a round trip under wine, so only a change is sent.
uint32_t shownPercent = 0;
} // namespace

static void appendLine(HWND log, const char *text, bool isError);

// Makes the log visible in place of the script's text, on its first line.
static HWND startLog() {
  SfxState &s = sfx();
  HWND log = dialogItem(IDC_TEXT);
  if (!log)
    return nullptr;
  if (!s.logStarted) {
    if (s.textView)
      destroyViewWindow(*s.textView);
    ShowWindow(log, SW_SHOW);
    SendMessageA(log, EM_SETSEL, 0, -1);
    SendMessageA(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
    s.logStarted = true;
  }
  return log;
}

void flushLog() {
  PendingEntries &p = pendingEntries;
  if (p.length == 0)
    return;
  HWND log = startLog();
  uint32_t start = tickCount();
  if (log) {
    p.text[p.length - 2] = 0; // appendLine ends the line
    appendLine(log, p.text, false);
  }
  p.length = 0;
  uint32_t now = tickCount();
  p.lastAppend = now;
  p.interval = (now - start) * 10 > 100 ? (now - start) * 10 : 100;
}

static void flushLogIfDue() {
  PendingEntries &p = pendingEntries;
  if (p.length != 0 && tickCount() - p.lastAppend >= p.interval)
    flushLog();
}

void logEntry(const char *text) {
  PendingEntries &p = pendingEntries;
  uint32_t length = lstrlenA(text);
  if (length > 1023)
    length = 1023; // the limit of every log line
  if (p.length + length + 2 > sizeof(p.text))
    flushLog();
  memcpy(p.text + p.length, text, length);
  p.text[p.length + length] = '\r';
  p.text[p.length + length + 1] = '\n';
  p.length += length + 2;
  flushLogIfDue();
}

void logLine(const char *text, bool isError) {
  flushLog();
  HWND log = startLog();
  if (log)
    appendLine(log, text, isError);
}

// One line at the end of the log, the way logLine describes it.
static void appendLine(HWND log, const char *text, bool isError) {
  SendMessageA(log, EM_SETSEL, 100000000, 100000000);
  CHARFORMATA format;
  ZeroMemory(&format, sizeof(format));
  format.cbSize = sizeof(format);
  SendMessageA(log, EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
  format.dwMask = CFM_BOLD;
  format.bPitchAndFamily = 0;
  if (isError) {
    format.dwEffects &= ~CFE_AUTOCOLOR;
    format.dwEffects |= CFE_BOLD;
    format.crTextColor = errorColour;
    format.dwMask |= CFM_COLOR;
  }
  SendMessageA(log, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  SendMessageA(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
  SendMessageA(log, EM_SETSEL, 100000000, 100000000);
  if (isError) {
    format.dwEffects |= CFE_AUTOCOLOR;
    format.dwEffects &= ~CFE_BOLD;
    SendMessageA(log, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  }
  SendMessageA(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("\r\n"));
}

// wvsprintfA writes at most 1,024 bytes, which is the log line's limit.
static void formatLine(char *line, const char *format, const char *argument) {
  const char *args[1] = {argument ? argument : ""};
  wvsprintfA(line, format, reinterpret_cast<va_list>(const_cast<char **>(args)));
}

void logInfo(const char *format, const char *argument) {
  char line[1024];
  formatLine(line, format, argument);
  logLine(line, false);
}

void logError(const char *format, const char *argument) {
  SfxState &s = sfx();
  if (format == nullptr) {
    s.errorCount++;
    return;
  }
  if (format[0] == 0)
    return;
  char line[1024];
  formatLine(line, format, argument);
  logLine(line, true);
  s.errorCount++;
}

void setProgress(unsigned long long volumeLength, unsigned long long position) {
  uint32_t len = uint32_t(volumeLength), pos = uint32_t(position);
  if (pos > 1000000) {
    pos >>= 8;
    len >>= 8;
  }
  uint32_t percent = len == 0 ? 0 : pos > len ? 100 : pos * 100 / len;
  if (percent != shownPercent) {
    shownPercent = percent;
    SendMessageA(dialogItem(IDC_PROGRESS), PBM_SETPOS, percent, 0);
  }
  // A large entry's own line shows while it is extracted.
  flushLogIfDue();
}

static void enableControl(HWND dialog, int id, bool enabled) { EnableWindow(GetDlgItem(dialog, id), enabled); }

// File-system completion in the destination box, where the shell offers
// it (NT 5 and later) and its library is already loaded.
static void attachAutoComplete(HWND comboBox) {
  typedef HRESULT(WINAPI * AutoCompleteFunction)(HWND, DWORD);
  static AutoCompleteFunction autoComplete = nullptr;
  OSVERSIONINFOA version;
  version.dwOSVersionInfoSize = sizeof(version);
  if (!GetVersionExA(&version) || version.dwPlatformId != VER_PLATFORM_WIN32_NT || version.dwMajorVersion < 5)
    return;
  if (!autoComplete) {
    HMODULE shlwapi = GetModuleHandleA("shlwapi.dll");
    if (shlwapi)
      autoComplete = reinterpret_cast<AutoCompleteFunction>(
          reinterpret_cast<void *>(GetProcAddress(shlwapi, "SHAutoComplete")));
  }
  if (!autoComplete)
    return;
  char className[16];
  HWND edit = comboBox;
  if (GetClassNameA(comboBox, className, sizeof(className)) == 0 || lstrcmpiA(className, "EDIT") != 0)
    edit = FindWindowExA(comboBox, nullptr, "EDIT", nullptr);
  if (edit)
    autoComplete(edit, 0x10); // SHACF_FILESYS_ONLY
}

// The shell's folder browser; true with `path` (1,024 bytes) set when the
// user chose a file-system folder.
static bool chooseFolder(HWND owner, const char *title, char *path) {
  char displayName[MAX_PATH];
  BROWSEINFOA info;
  ZeroMemory(&info, sizeof(info));
  info.hwndOwner = owner;
  info.pszDisplayName = displayName;
  info.lpszTitle = title;
  info.ulFlags = 0x41; // BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE
  // The new dialog style needs OLE on this thread; balanced below.
  HRESULT ole = OleInitialize(nullptr);
  LPITEMIDLIST item = SHBrowseForFolderA(&info);
  bool chosen = false;
  if (item) {
    char folder[MAX_PATH];
    if (SHGetPathFromIDListA(item, folder)) {
      copyTerminated(path, folder, 1024);
      chosen = true;
    }
    CoTaskMemFree(item);
  }
  if (SUCCEEDED(ole))
    OleUninitialize();
  return chosen;
}

// Replaces the template's edit control 103 by a read-only rich edit
// control of the same place, so that log lines can carry a format. The
// edit control stays when the rich edit class is not available.
static void replaceTextControl(HWND dialog) {
  HWND edit = GetDlgItem(dialog, IDC_TEXT);
  if (!edit)
    return;
  RECT r;
  GetWindowRect(edit, &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT *>(&r), 2);
  SetWindowLongPtrA(edit, GWLP_ID, 0);
  DWORD style = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_READONLY | ES_AUTOVSCROLL |
                ES_MULTILINE;
  HWND rich = CreateWindowExA(0, "RichEdit", "", style, r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1,
                              dialog, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_TEXT)),
                              static_cast<HINSTANCE>(sfx().instance), nullptr);
  if (!rich) {
    SetWindowLongPtrA(edit, GWLP_ID, IDC_TEXT);
    return;
  }
  SetWindowPos(rich, edit, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  DestroyWindow(edit);
  SendMessageA(rich, WM_SETFONT, SendMessageA(dialog, WM_GETFONT, 0, 0), FALSE);
  SendMessageA(rich, EM_EXLIMITTEXT, 0, 0x400000);
}

// The built-in help text: strings 150..155, each after one blank.
static void showHelpText(HWND dialog) {
  char help[2048];
  help[0] = 0;
  for (int id = 150; id <= 155; id++) {
    appendTerminated(help, " ", sizeof(help));
    appendTerminated(help, loadText(id), sizeof(help));
  }
  showText(*sfx().textView, static_cast<HINSTANCE>(sfx().instance), GetDlgItem(dialog, IDC_TEXT), help);
}

// Dialog initialisation; returns TRUE to let the system set the focus.
static INT_PTR initStartDialog(HWND dialog) {
  SfxState &s = sfx();
  s.mainWindow = dialog;
  s.ownerWindow = dialog;
  setScaledIcons(dialog);
  setScaledBanner(dialog, IDC_STARTBITMAP);
  replaceTextControl(dialog);

  char folder[1024];
  if (GetCurrentDirectoryA(sizeof(folder), folder) == 0 || folder[0] == 0)
    folder[0] = 0;
  SetDlgItemTextA(dialog, IDC_DEST, folder);
  attachAutoComplete(GetDlgItem(dialog, IDC_DEST));

  s.logStarted = false;
  s.scriptText = fetchScriptText(s.moduleName, &s.scriptLength);
  if (s.scriptLength > 0)
    runScript(scriptHost(), s, dialog, s.scriptText, PassPrescan);
  if (!s.logStarted && s.silentLevel == 0)
    showHelpText(dialog);

  if (s.scriptLength > 0) {
    runScript(scriptHost(), s, dialog, s.scriptText, PassDialogInit);
    if (s.textHtml) {
      if (s.silentLevel == 0)
        showText(*s.textView, static_cast<HINSTANCE>(s.instance), GetDlgItem(dialog, IDC_TEXT), s.textHtml);
      memFree(s.textHtml);
      s.textHtml = nullptr;
    }
    if (s.silentLevel != 1 && runLicenseDialog(dialog) == 0) {
      s.runState = CancelRequested;
      EndDialog(dialog, 1);
      return TRUE;
    }
    runScript(scriptHost(), s, dialog, s.scriptText, PassTempFolder);
  }
  if (s.silentLevel == 2)
    enableControl(dialog, IDC_DEST, false);
  if (s.tempMode) {
    enableControl(dialog, IDC_BROWSE, false);
    enableControl(dialog, IDC_DEST, false);
  }
  if (s.silentLevel != 0 && s.runState == Running) {
    if (s.silentLevel == 1) {
      SendMessageA(dialog, WM_COMMAND, IDOK, 0);
      // A run that failed stays for its log, whose control already has the
      // focus: the dialog's own first focus would select all of the log.
      if (s.finished && !s.fatalExit)
        return FALSE;
    } else {
      // A modal dialog is first shown when its queue runs empty, which a
      // posted command would keep from happening until the run is over:
      // show it now so that the user watches the extraction.
      ShowWindow(dialog, SW_SHOWNORMAL);
      PostMessageA(dialog, WM_COMMAND, IDOK, 0);
    }
  }
  if (s.fatalExit)
    SetDlgItemTextA(dialog, IDOK, loadText(125));
  return TRUE;
}

// One extraction run of the stub's own archive into the current folder.
static void runExtraction(const char *moduleName) {
  ExtractOptions options;
  options.fileMasks.add("*");
  copyTerminated(options.archiveName, moduleName, sizeof(options.archiveName));
  errors().resetErrors();
  Extractor extractor;
  extractor.run(options);
  flushLog();
}

static void showErrorBox(HWND owner, const char *text) {
  MessageBoxA(owner, text, loadText(126), MB_ICONEXCLAMATION | MB_OK);
}

static void onInstall(HWND dialog) {
  SfxState &s = sfx();
  char dest[1024];
  GetDlgItemTextA(dialog, IDC_DEST, dest, sizeof(dest));
  if (s.finished) {
    if (s.fatalExit)
      s.runState = Closed;
    EndDialog(dialog, 1);
    return;
  }
  if (!s.fatalExit) {
    if (s.errorCount == 0) {
      HWND log = GetDlgItem(dialog, IDC_TEXT);
      SendMessageA(log, EM_SETSEL, 0, -1);
      SendMessageA(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
      SetFocus(log);
    }
    // The TempMode folder was made when its name was chosen; one that is
    // gone by now is not made again under that name.
    if (!s.tempMode)
      createPath(dest, nullptr, false);
    if (!SetCurrentDirectoryA(dest)) {
      char text[1024 + 256];
      copyTerminated(text, "\"", sizeof(text));
      appendTerminated(text, dest, sizeof(text));
      appendTerminated(text, "\"\n", sizeof(text));
      appendTerminated(text, loadText(130), sizeof(text));
      errors().setErrorCode(Warning);
      showErrorBox(dialog, text);
      s.errorCount++;
      EndDialog(dialog, 0);
      return;
    }
    storeSavedPath(dest);
    s.extracting = true;
    enableControl(dialog, IDC_BROWSE, false);
    enableControl(dialog, IDC_DEST, false);
    enableControl(dialog, IDOK, false);
    runScript(scriptHost(), s, dialog, s.scriptText, PassPresetup);
    runScript(scriptHost(), s, dialog, s.scriptText, PassDelete);
    runExtraction(s.moduleName);
    runScript(scriptHost(), s, dialog, s.scriptText, PassShortcut);
    enableControl(dialog, IDOK, true);
    s.extracting = false;
  } else {
    s.runState = Closed;
  }
  if (s.errorCount > 0) {
    s.finished = true;
    SetDlgItemTextA(dialog, IDOK, loadText(125));
    int code = errors().exitCode;
    showErrorBox(dialog, loadText(code == CreateError ? 131 : code == CrcError ? 132 : 127));
  } else {
    EndDialog(dialog, 1);
  }
}

static void onCancel(HWND dialog) {
  SfxState &s = sfx();
  // After the run the dialog only shows its log: closing it is no cancel
  // (the exit code stays the run's), as with the Close button.
  if (s.finished && !s.extracting) {
    onInstall(dialog);
    return;
  }
  if (s.extracting) {
    s.runState = CancelRequested;
    if (s.errorCount > 0)
      return;
  }
  s.runState = Closed;
  EndDialog(dialog, 0);
}

INT_PTR CALLBACK startDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  localizeDialog(dialog, message, wParam, lParam, "STARTDLG");
  switch (message) {
  case WM_INITDIALOG:
    return initStartDialog(dialog);
  case WM_DPICHANGED:
    // The system rescales the layout after this; the pictures follow it.
    PostMessageA(dialog, WM_APP_RESCALE, 0, 0);
    return FALSE;
  case WM_APP_RESCALE:
    setScaledIcons(dialog);
    setScaledBanner(dialog, IDC_STARTBITMAP);
    return TRUE;
  case WM_DESTROY:
    releaseScaledImages(dialog, IDC_STARTBITMAP);
    return FALSE;
  case WM_COMMAND:
    switch (LOWORD(wParam)) {
    case IDOK:
      onInstall(dialog);
      return TRUE;
    case IDCANCEL:
      onCancel(dialog);
      return TRUE;
    case IDC_BROWSE: {
      char path[1024];
      if (chooseFolder(dialog, loadText(100), path))
        SetDlgItemTextA(dialog, IDC_DEST, path);
      return TRUE;
    }
    }
    break;
  }
  return FALSE;
}
