// Checks the HTML text view on a live window: a window with a multi-line
// edit control stands in for a dialog's text pane, and one view shows an
// HTML text and then a plain text over it, as the start dialog does with its
// help text and the script's text.
//
// Each text must end either in the browser (the view window covers the
// hidden control) or in the plain-text fallback (no view window, the control
// shown with the plain rendering of the text). With --fallback the fallback
// is required and must come within 5 seconds: that is the case under Wine
// without an HTML engine. --hold <ms> keeps the window up after the checks
// (for a screenshot). Prints one line per failure; exit code 0 when all pass.
//
// Build (x86_64 shown): x86_64-w64-mingw32-g++ -std=c++20 -Os -fno-exceptions
//   -fno-rtti -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -Isrc -I.
//   tests/gui/htmlview_check.cpp src/shell/win32/HtmlView.cpp
//   -L<build> -lqozengine -static -lole32 -loleaut32 -luuid -lcomctl32 -lgdi32
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "shell/win32/HtmlView.h"

static int failures = 0;

static void fail(const char *what, const char *detail) {
  printf("FAIL %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
  failures++;
}

// Shows the control's text with CR and LF spelled out.
static void describe(const char *text, char *out, size_t size) {
  size_t n = 0;
  for (const char *p = text; *p && n + 5 < size; p++) {
    if (*p == '\r' || *p == '\n') {
      out[n++] = '\\';
      out[n++] = *p == '\r' ? 'r' : 'n';
    } else {
      out[n++] = *p;
    }
  }
  out[n] = 0;
}

// Shows `text` in `view` over `control` and checks where it ended up;
// `plain` is the fallback rendering the control must then hold.
static void checkShow(const char *name, HtmlView &view, HINSTANCE instance, HWND control, const char *text,
                      const char *plain, bool requireFallback) {
  DWORD start = GetTickCount();
  showText(view, instance, control, text);
  DWORD elapsed = GetTickCount() - start;
  char detail[600];
  if (view.loaded) {
    if (requireFallback)
      fail(name, "the browser took the text where the fallback was required");
    if (!view.window || !IsWindowVisible(view.window))
      fail(name, "loaded, but no visible view window");
    if (IsWindowVisible(control))
      fail(name, "loaded, but the control is still visible");
    printf("%s: shown in the browser after %lu ms\n", name, elapsed);
    return;
  }
  if (requireFallback && elapsed > 5000) {
    snprintf(detail, sizeof(detail), "the fallback took %lu ms", elapsed);
    fail(name, detail);
  }
  if (view.window)
    fail(name, "fallback, but the view window is still there");
  if (!IsWindowVisible(control))
    fail(name, "fallback, but the control is hidden");
  char shown[512], expected[512], got[512];
  GetWindowTextA(control, shown, sizeof(shown));
  if (strcmp(shown, plain) != 0) {
    describe(plain, expected, sizeof(expected));
    describe(shown, got, sizeof(got));
    snprintf(detail, sizeof(detail), "control text \"%s\", expected \"%s\"", got, expected);
    fail(name, detail);
  }
  printf("%s: plain-text fallback after %lu ms\n", name, elapsed);
}

int main(int argc, char **argv) {
  bool requireFallback = false;
  DWORD hold = 0;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--fallback") == 0)
      requireFallback = true;
    else if (strcmp(argv[i], "--hold") == 0 && i + 1 < argc)
      hold = DWORD(atoi(argv[++i]));
  }

  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.hInstance = instance;
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = "HtmlViewCheckHost";
  RegisterClassA(&windowClass);
  HWND host = CreateWindowExA(0, "HtmlViewCheckHost", "HTML view check", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20,
                              520, 340, nullptr, nullptr, instance, nullptr);
  HWND control = CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", "", WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE |
                                 ES_AUTOVSCROLL | ES_READONLY, 12, 12, 480, 270, host, HMENU(103), instance, nullptr);
  if (!host || !control) {
    fail("set-up", "no window");
    return 1;
  }
  HFONT font = reinterpret_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  SendMessageA(control, WM_SETFONT, WPARAM(font), 0);

  HtmlView view = {};
  // Closing tags make it HTML: passed on unchanged, paragraphs become
  // blank-line separated, the entity is dropped and the blanks around it
  // collapse.
  checkShow("html text", view, instance, control, "<p>First paragraph</p><p>Second &amp; last</p>",
            "First paragraph\r\n\r\nSecond last\r\n\r\n", requireFallback);
  // Plain text (an opening tag alone does not make HTML) replaces it in the
  // same view: a single line end reads as a blank, a run of three as one
  // empty line, a repeated blank as one.
  checkShow("plain text", view, instance, control,
            "Read me <b>first\r\nLine two\r\n\r\n\r\nAfter  the gap\r\nTamblo SFX",
            "Read me first Line two\r\n\r\nAfter the gap Tamblo SFX", requireFallback);

  if (hold) {
    DWORD until = GetTickCount() + hold;
    while (GetTickCount() < until) {
      MSG message;
      while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
      }
      Sleep(20);
    }
  }
  destroyViewWindow(view);
  if (view.window)
    fail("destroyViewWindow", "the window is still set");
  DestroyWindow(host);
  destroyView(view);
  if (view.oleInitialized)
    fail("destroyView", "OLE still marked as initialised");
  printf("%s\n", failures ? "htmlview_check: FAILED" : "htmlview_check: passed");
  return failures ? 1 : 0;
}
