// The prompt dialogs of the Windows stub: password, next volume, license,
// replace and rename. One dialog procedure per template; the wrappers that
// the engine and the start dialog call run them modally over the start
// dialog. Texts are narrow ANSI strings, so every call names its A form.
#include "shell/win32/Prompts.h"

#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>

#include <cstring>

#include "platform/Find.h"
#include "platform/Memory.h"
#include "platform/Messages.h"
#include "platform/PathNames.h"
#include "platform/Text.h"
#include "shell/win32/Scale.h"
#include "resource.h"
#include "shell/Script.h"
#include "shell/SfxState.h"
#include "shell/win32/Actions.h"
#include "shell/win32/HtmlView.h"
#include "shell/win32/Localize.h"

// Rich edit settings sent to the license text control (a plain edit
// control ignores these message numbers).
static constexpr UINT richEditLimitText = WM_USER + 53;
static constexpr UINT richEditBackground = WM_USER + 67;

// Flags of the next-volume browser: hide the read-only box, keep the
// current folder, the path must exist, no test creation of the file.
static constexpr DWORD volumeBrowseFlags = 0x1080C;
// The open-file dialog's extended error for a file name it cannot use.
static constexpr DWORD invalidFileNameError = 0x3002;

static HWND promptOwner() { return static_cast<HWND>(sfx().mainWindow); }
static HINSTANCE stubInstance() { return static_cast<HINSTANCE>(sfx().instance); }

// The run state only moves forward: a cancel never turns a closed
// dialog's state back into a pending one.
static void requestCancel() {
  if (sfx().runState == Running)
    sfx().runState = CancelRequested;
}

// ---- GETPASSWORD1 ---------------------------------------------------------

// lParam of the initialisation is the entry's name. OK stores the typed
// password (at most 127 characters) in sfx().password and ends with 1;
// Cancel ends with 0.
static INT_PTR CALLBACK passwordDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  localizeDialog(dialog, message, wParam, lParam, "GETPASSWORD1");
  switch (message) {
  case WM_INITDIALOG:
    SetDlgItemTextA(dialog, IDC_PASSWORDNAME, reinterpret_cast<const char *>(lParam));
    return TRUE;
  case WM_COMMAND:
    switch (LOWORD(wParam)) {
    case IDOK:
      GetDlgItemTextA(dialog, IDC_PASSWORD, sfx().password, sizeof(sfx().password));
      EndDialog(dialog, 1);
      return TRUE;
    case IDCANCEL:
      EndDialog(dialog, 0);
      return TRUE;
    }
    break;
  }
  return FALSE;
}

// Asks only while no password is known: the first non-empty one is reused
// for the rest of the process, an empty one is forgotten.
bool askPassword(const char *entryName, char *passwordOut) {
  if (sfx().password[0] == 0) {
    INT_PTR result = DialogBoxParamA(stubInstance(), "GETPASSWORD1", promptOwner(), passwordDialogProc,
                                     reinterpret_cast<LPARAM>(entryName));
    if (result == 0) {
      passwordOut[0] = 0;
      requestCancel();
      return false;
    }
  }
  copyTerminated(passwordOut, sfx().password, sizeof(sfx().password));
  return passwordOut[0] != 0;
}

// ---- ASKNEXTVOL -----------------------------------------------------------

// The system's open-file dialog for a missing volume. `pathBuffer` (1,024
// bytes) is the initial and the chosen path; `fileName` (may point into
// `pathBuffer`, none or empty) becomes the first filter. A name the dialog
// refuses as invalid is dropped and the dialog shown once more. True when
// a file was chosen.
static bool browseForVolume(HWND owner, const char *title, char *pathBuffer, const char *fileName) {
  // Filter pairs end with an empty string; the name is copied before the
  // dialog writes into pathBuffer.
  char filter[2 * 1024 + 300];
  size_t used = 0;
  auto addFilterString = [&](const char *text) {
    size_t n = strlen(text) + 1;
    if (used + n < sizeof(filter)) {
      memcpy(filter + used, text, n);
      used += n;
    }
  };
  if (fileName != nullptr && fileName[0] != 0) {
    addFilterString(fileName);
    addFilterString(fileName);
  }
  addFilterString(loadText(133));
  addFilterString("*");
  filter[used] = 0;

  char currentFolder[1024];
  currentFolder[0] = 0;
  bool noFolderPart = pointToName(pathBuffer) == pathBuffer;
  if (noFolderPart)
    GetCurrentDirectoryA(sizeof(currentFolder), currentFolder);

  OPENFILENAMEA ofn;
  memset(&ofn, 0, sizeof(ofn));
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = owner;
  ofn.hInstance = stubInstance();
  ofn.lpstrFilter = filter;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = pathBuffer;
  ofn.nMaxFile = 1024;
  ofn.lpstrTitle = title;
  ofn.lpstrInitialDir = noFolderPart ? currentFolder : nullptr;
  ofn.Flags = volumeBrowseFlags;
  for (int attempt = 0; attempt < 2; attempt++) {
    if (GetOpenFileNameA(&ofn))
      return true;
    if (CommDlgExtendedError() != invalidFileNameError)
      return false;
    pathBuffer[0] = 0;
  }
  return false;
}

// Puts `name` into the volume field with the caret at its end, so that a
// long path shows its file name rather than its drive and first folders.
static void showVolumeName(HWND dialog, const char *name) {
  HWND field = GetDlgItem(dialog, IDC_VOLUMENAME);
  SetWindowTextA(field, name);
  SetFocus(field);
  LPARAM end = LPARAM(strlen(name));
  SendMessageA(field, EM_SETSEL, WPARAM(end), end);
}

// lParam of the initialisation is the caller's 1,024-byte name buffer,
// kept in sfx().volumeBuffer while the dialog runs. OK copies the edited
// name back (at most 1,023 characters) and ends with 1; Cancel ends with 0;
// Browse puts a chosen file's path into the buffer and the field.
static INT_PTR CALLBACK nextVolumeDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  localizeDialog(dialog, message, wParam, lParam, "ASKNEXTVOL");
  switch (message) {
  case WM_INITDIALOG:
    sfx().volumeBuffer = reinterpret_cast<char *>(lParam);
    showVolumeName(dialog, sfx().volumeBuffer);
    return FALSE;
  case WM_COMMAND:
    switch (LOWORD(wParam)) {
    case IDOK:
      GetDlgItemTextA(dialog, IDC_VOLUMENAME, sfx().volumeBuffer, 1024);
      EndDialog(dialog, 1);
      return TRUE;
    case IDCANCEL:
      EndDialog(dialog, 0);
      return TRUE;
    case IDC_VOLUMEBROWSE: {
      char *buffer = sfx().volumeBuffer;
      if (browseForVolume(dialog, loadText(123), buffer, pointToName(buffer)))
        showVolumeName(dialog, buffer);
      return TRUE;
    }
    }
    break;
  }
  return FALSE;
}

// A dialog that cannot be created counts as Cancel, so the volume loop of
// the caller cannot spin on it.
int askNextVolume(char *nameBuffer) {
  INT_PTR result = DialogBoxParamA(stubInstance(), "ASKNEXTVOL", promptOwner(), nextVolumeDialogProc,
                                   reinterpret_cast<LPARAM>(nameBuffer));
  sfx().volumeBuffer = nullptr;
  return result == 1 ? 1 : 0;
}

// ---- REPLACEFILEDLG and RENAMEDLG -------------------------------------------

// What the replace dialog shows about the archived file besides
// sfx().replaceTime: its full size (the state record keeps 32 bits).
struct ReplaceRequest {
  const char *name;
  uint64_t archivedSize;
};

// `value` as a decimal number grouped by threes with the system default
// locale's thousands separator (its first character, read once) and no
// decimals. `out` holds at least 32 bytes.
static void formatNumber(uint64_t value, char *out, size_t size) {
  static char thousands[2];
  static bool thousandsRead = false;
  if (!thousandsRead) {
    char separator[8];
    if (GetLocaleInfoA(LOCALE_SYSTEM_DEFAULT, LOCALE_STHOUSAND, separator, sizeof(separator)) > 0)
      thousands[0] = separator[0];
    thousandsRead = true;
  }
  char first[24];
  decimalText64(value, first);
  NUMBERFMTA format;
  format.NumDigits = 0;
  format.LeadingZero = 0;
  format.Grouping = 3;
  format.lpDecimalSep = const_cast<char *>(".");
  format.lpThousandSep = thousands;
  format.NegativeOrder = 1;
  if (GetNumberFormatA(LOCALE_SYSTEM_DEFAULT, 0, first, &format, out, int(size)) == 0)
    copyTerminated(out, first, size);
}

// "modified on <date> <time>" for a local time, short date and time
// without seconds in the system default locale.
static void formatModified(const SYSTEMTIME &time, char *out, size_t size) {
  char date[80], clock[80];
  if (GetDateFormatA(LOCALE_SYSTEM_DEFAULT, DATE_SHORTDATE, &time, nullptr, date, sizeof(date)) == 0)
    date[0] = 0;
  if (GetTimeFormatA(LOCALE_SYSTEM_DEFAULT, TIME_NOSECONDS, &time, nullptr, clock, sizeof(clock)) == 0)
    clock[0] = 0;
  copyTerminated(out, loadText(129), size);
  appendTerminated(out, " ", size);
  appendTerminated(out, date, size);
  appendTerminated(out, " ", size);
  appendTerminated(out, clock, size);
}

// "<size> bytes".
static void formatSize(uint64_t value, char *out, size_t size) {
  char number[40];
  formatNumber(value, number, sizeof(number));
  copyTerminated(out, number, size);
  appendTerminated(out, " ", size);
  appendTerminated(out, loadText(128), size);
}

// Fills the replace dialog: the name (separators as '\'), the existing
// file's icon, and, when that file can be looked up, its size and local
// modification time and the archived file's size and DOS time (already
// local). A folder in the way shows no size of its own.
static void fillReplaceDialog(HWND dialog, const ReplaceRequest &request) {
  char name[1024];
  copyTerminated(name, request.name, sizeof(name));
  for (char *p = name; *p != 0; p = const_cast<char *>(nextChar(p)))
    if (*p == '/')
      *p = '\\';
  SetDlgItemTextA(dialog, IDC_REPLACENAME, name);

  SHFILEINFOA info;
  memset(&info, 0, sizeof(info));
  HICON icon = nullptr;
  if (SHGetFileInfoA(name, 0, &info, sizeof(info), SHGFI_ICON | SHGFI_LARGEICON) != 0)
    icon = info.hIcon;
  SendDlgItemMessageA(dialog, IDC_OLDICON, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);

  FindData existing;
  if (!findFile(name, nullptr, existing))
    return;

  char text[256];
  SYSTEMTIME time;
  memset(&time, 0, sizeof(time));
  time.wYear = WORD(existing.modTime.year);
  time.wMonth = WORD(existing.modTime.month);
  time.wDay = WORD(existing.modTime.day);
  time.wHour = WORD(existing.modTime.hour);
  time.wMinute = WORD(existing.modTime.minute);
  time.wSecond = WORD(existing.modTime.second);
  formatModified(time, text, sizeof(text));
  SetDlgItemTextA(dialog, IDC_OLDTIME, text);
  if (!existing.isDir) {
    formatSize(existing.size, text, sizeof(text));
    SetDlgItemTextA(dialog, IDC_OLDSIZE, text);
  }

  SendDlgItemMessageA(dialog, IDC_NEWICON, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
  uint32_t dos = sfx().replaceTime;
  memset(&time, 0, sizeof(time));
  time.wYear = WORD(1980 + (dos >> 25));
  time.wMonth = WORD((dos >> 21) & 0x0F);
  time.wDay = WORD((dos >> 16) & 0x1F);
  time.wHour = WORD((dos >> 11) & 0x1F);
  time.wMinute = WORD((dos >> 5) & 0x3F);
  time.wSecond = WORD((dos & 0x1F) * 2);
  formatModified(time, text, sizeof(text));
  SetDlgItemTextA(dialog, IDC_NEWTIME, text);
  if (!existing.isDir || request.archivedSize != 0) {
    formatSize(request.archivedSize, text, sizeof(text));
    SetDlgItemTextA(dialog, IDC_NEWSIZE, text);
  }
}

// lParam of the initialisation is a ReplaceRequest. Ends with 1 Yes, 2 No,
// 3 Yes to All, 4 Rename, 5 Cancel (also the close box), 6 No to All; the
// icon shown for both files is destroyed first.
static INT_PTR CALLBACK replaceDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  localizeDialog(dialog, message, wParam, lParam, "REPLACEFILEDLG");
  switch (message) {
  case WM_INITDIALOG:
    fillReplaceDialog(dialog, *reinterpret_cast<const ReplaceRequest *>(lParam));
    return TRUE;
  case WM_COMMAND: {
    int result;
    switch (LOWORD(wParam)) {
    case IDC_ANSWERYES: result = 1; break;
    case IDC_ANSWERNO: result = 2; break;
    case IDC_ANSWERYESALL: result = 3; break;
    case IDC_ANSWERRENAME: result = 4; break;
    case IDC_ANSWERCANCEL:
    case IDCANCEL: result = 5; break;
    case IDC_ANSWERNOALL: result = 6; break;
    default: return FALSE;
    }
    HICON icon = reinterpret_cast<HICON>(SendDlgItemMessageA(dialog, IDC_OLDICON, STM_GETICON, 0, 0));
    if (icon != nullptr)
      DestroyIcon(icon);
    EndDialog(dialog, result);
    return TRUE;
  }
  }
  return FALSE;
}

// lParam of the initialisation is the name buffer, kept in
// sfx().renameBuffer while the dialog runs. OK takes the new name, cut to
// 79 characters, and ends with 1; an empty new name is not taken (the
// buffer stays) and ends like Cancel with 0.
static INT_PTR CALLBACK renameDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  localizeDialog(dialog, message, wParam, lParam, "RENAMEDLG");
  switch (message) {
  case WM_INITDIALOG:
    sfx().renameBuffer = reinterpret_cast<char *>(lParam);
    SetDlgItemTextA(dialog, IDC_OLDNAME, sfx().renameBuffer);
    SetDlgItemTextA(dialog, IDC_NEWNAME, sfx().renameBuffer);
    // The new name is what the user edits: focus there, text selected.
    SetFocus(GetDlgItem(dialog, IDC_NEWNAME));
    SendDlgItemMessageA(dialog, IDC_NEWNAME, EM_SETSEL, 0, -1);
    return FALSE;
  case WM_COMMAND:
    switch (LOWORD(wParam)) {
    case IDOK: {
      char newName[80];
      GetDlgItemTextA(dialog, IDC_NEWNAME, newName, sizeof(newName));
      if (newName[0] == 0) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      copyTerminated(sfx().renameBuffer, newName, sizeof(newName));
      EndDialog(dialog, 1);
      return TRUE;
    }
    case IDCANCEL:
      EndDialog(dialog, 0);
      return TRUE;
    }
    break;
  }
  return FALSE;
}

// Answers from the overwrite policy without asking when Overwrite or an
// earlier Yes/No to All settled it. Yes (also by policy) makes the
// existing file's attributes normal so that it can be replaced. A Cancel
// in the rename prompt asks the replace question again; a replace dialog
// that cannot be shown cancels the run rather than guess.
char askReplace(char *nameBuffer, uint32_t fileTime, uint64_t fileSize) {
  SfxState &state = sfx();
  state.replaceTime = fileTime;
  state.replaceSize = uint32_t(fileSize);
  ReplaceRequest request{nameBuffer, fileSize};
  for (;;) {
    INT_PTR result;
    if (state.overwriteAll)
      result = 1;
    else if (state.skipAll)
      result = 2;
    else
      result = DialogBoxParamA(stubInstance(), "REPLACEFILEDLG", promptOwner(), replaceDialogProc,
                               reinterpret_cast<LPARAM>(&request));
    switch (result) {
    case 3:
      state.overwriteAll = true;
      [[fallthrough]];
    case 1:
      SetFileAttributesA(nameBuffer, FILE_ATTRIBUTE_NORMAL);
      return 'Y';
    case 6:
      state.skipAll = true;
      [[fallthrough]];
    case 2:
      return 'N';
    case 4: {
      INT_PTR renamed = DialogBoxParamA(stubInstance(), "RENAMEDLG", promptOwner(), renameDialogProc,
                                        reinterpret_cast<LPARAM>(nameBuffer));
      state.renameBuffer = nullptr;
      if (renamed == 1)
        return 'R';
      if (renamed == 0)
        continue;
      requestCancel();
      return 'C';
    }
    default:
      requestCancel();
      return 'C';
    }
  }
}

// ---- LICENSEDLG -------------------------------------------------------------

// Runs the License pass over this dialog (caption and sfx().licenseText);
// without a License command the dialog ends with 1 before it is shown.
// The text is handed to the license view over the edit control, which
// copies it, and freed. Accept ends with 1, Decline with 0.
static INT_PTR CALLBACK licenseDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  localizeDialog(dialog, message, wParam, lParam, "LICENSEDLG");
  switch (message) {
  case WM_INITDIALOG: {
    SfxState &state = sfx();
    setScaledIcons(dialog);
    setScaledBanner(dialog, IDC_LICENSEBITMAP);
    SendDlgItemMessageA(dialog, IDC_LICENSETEXT, richEditLimitText, 0, 0x10000);
    SendDlgItemMessageA(dialog, IDC_LICENSETEXT, richEditBackground, 0, GetSysColor(COLOR_BTNFACE));
    runScript(scriptHost(), state, dialog, state.scriptText, PassLicense);
    if (state.licenseText == nullptr) {
      EndDialog(dialog, 1);
      return TRUE;
    }
    if (state.licenseView != nullptr)
      showText(*state.licenseView, stubInstance(), GetDlgItem(dialog, IDC_LICENSETEXT), state.licenseText);
    memFree(state.licenseText);
    state.licenseText = nullptr;
    // Focus on Accept: the text field would show its text all selected.
    SetFocus(GetDlgItem(dialog, IDOK));
    return FALSE;
  }
  case WM_DPICHANGED:
    PostMessageA(dialog, WM_APP_RESCALE, 0, 0);
    return FALSE;
  case WM_APP_RESCALE:
    setScaledIcons(dialog);
    setScaledBanner(dialog, IDC_LICENSEBITMAP);
    return TRUE;
  case WM_DESTROY:
    releaseScaledImages(dialog, IDC_LICENSEBITMAP);
    return FALSE;
  case WM_COMMAND:
    switch (LOWORD(wParam)) {
    case IDOK:
      EndDialog(dialog, 1);
      return TRUE;
    case IDCANCEL:
      EndDialog(dialog, 0);
      return TRUE;
    }
    break;
  }
  return FALSE;
}

// 1 accepted (or nothing to accept), 0 declined. A license dialog that
// cannot be shown is not taken as accepted.
int runLicenseDialog(HWND owner) {
  INT_PTR result = DialogBoxParamA(stubInstance(), "LICENSEDLG", owner, licenseDialogProc, 0);
  return result == 1 ? 1 : 0;
}
