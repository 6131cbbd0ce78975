// Translation, scaling and mirroring of every dialog from the message block.
#include "shell/win32/Localize.h"

#include <cstdlib>

#include "platform/Text.h"
#include "platform/Messages.h"

// Reads the scale record of `dialogName` ("x*y" in percent); false when
// the dialog keeps its size.
static bool scaleOf(const char *dialogName, int *xPercent, int *yPercent) {
  // The record is looked up in the message table under the dialog's name.
  char record[1024];
  translate(messageTable(), "", record, sizeof(record), dialogName, '$');
  *xPercent = 100;
  *yPercent = 100;
  // Example: "120*110" gives 120 and 110 because atoi stops at the star; a record without a star
  // leaves both at 100.
  const char *star = strchr(record, '*');
  if (star) {
    *xPercent = atoi(record);
    *yPercent = atoi(star + 1);
  }
  return *xPercent != 100 || *yPercent != 100;
}

static void translateWindowText(HWND window, const char *dialogName) {
  char text[1024];
  // An empty or unreadable text is left as it is and not translated.
  if (GetWindowTextA(window, text, sizeof(text)) <= 0)
    return;
  translate(messageTable(), text, text, sizeof(text), dialogName, '$');
  SetWindowTextA(window, text);
}

void localizeDialog(HWND dialog, UINT message, WPARAM, LPARAM, const char *dialogName) {
  // WM_SETFONT arrives before WM_INITDIALOG, so the extended style is already set when the caption
  // and controls are translated and moved below.
  if (message == WM_SETFONT) {
    if (messageTable().rightToLeft)
      SetWindowLongPtrA(dialog, GWL_EXSTYLE, GetWindowLongPtrA(dialog, GWL_EXSTYLE) | 0x400000);
    return;
  }
  if (message != WM_INITDIALOG)
    return;
  int xPercent, yPercent;
  bool scaling = scaleOf(dialogName, &xPercent, &yPercent);
  RECT wr, cr;
  GetWindowRect(dialog, &wr);
  GetClientRect(dialog, &cr);
  // Frame is the window size minus the client size. Example: a window 400 wide with a client 390
  // wide gives frameX 11, so at 120% the new width is 468 + 11 = 479.
  int frameX = (wr.right - wr.left + 1) - cr.right;
  int frameY = (wr.bottom - wr.top + 1) - cr.bottom;
  if (scaling)
    SetWindowPos(dialog, nullptr, 0, 0, cr.right * xPercent / 100 + frameX, cr.bottom * yPercent / 100 + frameY,
                 SWP_NOMOVE | SWP_NOZORDER);
  {
    char caption[1024];
    GetWindowTextA(dialog, caption, sizeof(caption));
    translate(messageTable(), caption, caption, sizeof(caption), dialogName, '$');
    SetWindowTextA(dialog, caption);
  }
  frameY -= GetSystemMetrics(SM_CYDLGFRAME);
  HWND first = GetWindow(dialog, GW_CHILD);
  HWND child = first;
  // At most 512 siblings are visited, and the walk also stops if it comes back round to the first
  // child.
  for (int count = 0; child && count < 512; count++) {
    translateWindowText(child, dialogName);
    if (scaling) {
      RECT r;
      GetWindowRect(child, &r);
      int x = (r.left - wr.left - frameX / 2) * xPercent / 100;
      int y = (r.top - wr.top - frameY) * yPercent / 100;
      int width = (r.right - r.left + 1) * xPercent / 100;
      int height = (r.bottom - r.top + 1) * yPercent / 100;
      SetWindowPos(child, nullptr, x, y, width, height, SWP_NOZORDER);
    }
    child = GetWindow(child, GW_HWNDNEXT);
    if (child == first)
      break;
  }
}
