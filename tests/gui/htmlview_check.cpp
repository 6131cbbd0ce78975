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
// First, with no window and no browser engine, the view's container site
// is asked directly what the browser control would ask it: the download
// control ambient property, and the navigation and new-window events of a
// clicked link. --site-only stops after these.
//
// Build (x86_64 shown): x86_64-w64-mingw32-g++ -std=c++20 -Os -fno-exceptions
//   -fno-rtti -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -Isrc -I.
//   tests/gui/htmlview_check.cpp src/shell/win32/HtmlView.cpp
//   -L<build> -lqozengine -static -lole32 -loleaut32 -luuid -lcomctl32 -lgdi32 -lshell32
#include <windows.h>
#include <exdispid.h>
#include <mshtmdid.h>
#include <olectl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "shell/win32/HtmlSite.h"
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

// ---- the site, asked directly ------------------------------------------------

// What the site handed to the user's browser.
static int linksOpened = 0;
static wchar_t lastLinkOpened[256];

static void recordLink(const wchar_t *url) {
  linksOpened++;
  wcsncpy(lastLinkOpened, url, 255);
  lastLinkOpened[255] = 0;
}

// The download-control answer holds every restriction; other ambient
// properties stay unanswered.
static void checkAmbientProperties(IDispatch *dispatch) {
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  HRESULT hr = dispatch->Invoke(DISPID_AMBIENT_DLCONTROL, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr,
                                nullptr);
  if (hr != S_OK || result.vt != VT_I4) {
    fail("ambient download control", "not answered with a number");
    return;
  }
  struct Flag {
    long bit;
    const char *name;
  } required[] = {{DLCTL_NO_SCRIPTS, "no scripts"},
                  {DLCTL_NO_JAVA, "no Java"},
                  {DLCTL_NO_RUNACTIVEXCTLS, "no ActiveX run"},
                  {DLCTL_NO_DLACTIVEXCTLS, "no ActiveX download"},
                  {DLCTL_NO_BEHAVIORS, "no behaviours"},
                  {DLCTL_NO_FRAMEDOWNLOAD, "no frame downloads"},
                  {DLCTL_SILENT, "silent"}};
  for (const Flag &flag : required)
    if ((result.lVal & flag.bit) == 0)
      fail("ambient download control", flag.name);
  VariantInit(&result);
  if (dispatch->Invoke(DISPID_AMBIENT_USERMODE, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr,
                       nullptr) != DISP_E_MEMBERNOTFOUND)
    fail("ambient user mode", "answered; the control's default was expected");
}

// BeforeNavigate2 as the browser fires it for a clicked link: refused
// once the view's own document is in, and handed to the user's browser
// only for http, https and mailto.
static void checkNavigation(HtmlSite *site, IDispatch *dispatch) {
  struct Case {
    const wchar_t *url;
    bool loading; // the view is putting its own document in
    bool cancelled, handedOn;
  } cases[] = {
      {L"http://example.com/page", false, true, true},
      {L"HTTPS://example.com/", false, true, true},
      {L"mailto:someone@example.com", false, true, true},
      {L"file:///C:/Windows/system32/calc.exe", false, true, false},
      {L"javascript:alert(1)", false, true, false},
      {L"\\\\server\\share\\setup.exe", false, true, false},
      {L"res://shdoclvw.dll/x", false, true, false},
      {L"about:blank", false, true, false},
      {L"httpx://example.com/", false, true, false},
      {L"about:blank", true, false, false},
      {L"http://example.com/while-loading", true, true, false},
  };
  for (const Case &c : cases) {
    BSTR url = SysAllocString(c.url);
    VARIANT urlValue, empty;
    VariantInit(&urlValue);
    VariantInit(&empty);
    urlValue.vt = VT_BSTR;
    urlValue.bstrVal = url;
    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANT args[7];
    for (VARIANT &a : args) {
      VariantInit(&a);
      a.vt = VT_BYREF | VT_VARIANT;
      a.pvarVal = &empty;
    }
    args[6].vt = VT_DISPATCH;
    args[6].pdispVal = nullptr;
    args[5].pvarVal = &urlValue;
    args[0].vt = VT_BYREF | VT_BOOL;
    args[0].pboolVal = &cancel;
    DISPPARAMS params = {args, nullptr, 7, 0};
    site->loadingDocument = c.loading;
    linksOpened = 0;
    lastLinkOpened[0] = 0;
    dispatch->Invoke(DISPID_BEFORENAVIGATE2, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    char name[300];
    snprintf(name, sizeof(name), "BeforeNavigate2 %ls%s", c.url, c.loading ? " (loading)" : "");
    if ((cancel == VARIANT_TRUE) != c.cancelled)
      fail(name, c.cancelled ? "not cancelled" : "cancelled");
    if ((linksOpened == 1) != c.handedOn || (c.handedOn && wcscmp(lastLinkOpened, c.url) != 0))
      fail(name, c.handedOn ? "not handed to the user's browser" : "handed to the user's browser");
    SysFreeString(url);
  }
  site->loadingDocument = false;

  // A link meant for a new window: no browser window of our own, the link
  // goes to the user's browser.
  BSTR url = SysAllocString(L"https://example.com/new");
  BSTR context = SysAllocString(L"about:blank");
  VARIANT_BOOL cancel = VARIANT_FALSE;
  IDispatch *newBrowser = nullptr;
  VARIANT args[5];
  for (VARIANT &a : args)
    VariantInit(&a);
  args[4].vt = VT_BYREF | VT_DISPATCH;
  args[4].ppdispVal = &newBrowser;
  args[3].vt = VT_BYREF | VT_BOOL;
  args[3].pboolVal = &cancel;
  args[2].vt = VT_I4;
  args[1].vt = VT_BSTR;
  args[1].bstrVal = context;
  args[0].vt = VT_BSTR;
  args[0].bstrVal = url;
  DISPPARAMS params = {args, nullptr, 5, 0};
  linksOpened = 0;
  dispatch->Invoke(DISPID_NEWWINDOW3, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
  if (cancel != VARIANT_TRUE)
    fail("NewWindow3", "not cancelled");
  if (linksOpened != 1 || wcscmp(lastLinkOpened, L"https://example.com/new") != 0)
    fail("NewWindow3", "not handed to the user's browser");
  VARIANT args2[2];
  VariantInit(&args2[1]);
  args2[1].vt = VT_BYREF | VT_DISPATCH;
  args2[1].ppdispVal = &newBrowser;
  VariantInit(&args2[0]);
  cancel = VARIANT_FALSE;
  args2[0].vt = VT_BYREF | VT_BOOL;
  args2[0].pboolVal = &cancel;
  DISPPARAMS params2 = {args2, nullptr, 2, 0};
  dispatch->Invoke(DISPID_NEWWINDOW2, IID_NULL, 0, DISPATCH_METHOD, &params2, nullptr, nullptr, nullptr);
  if (cancel != VARIANT_TRUE)
    fail("NewWindow2", "not cancelled");
  SysFreeString(url);
  SysFreeString(context);
}

// The site as the browser control meets it: its IDispatch, found through
// the client site and as the browser's event interface.
static void checkSite() {
  HtmlSite *site = new HtmlSite(nullptr);
  if (!site) {
    fail("site", "not made");
    return;
  }
  site->openLink = recordLink;
  IOleClientSite *clientSite = static_cast<IOleClientSite *>(site);
  IDispatch *dispatch = nullptr, *events = nullptr;
  if (FAILED(clientSite->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&dispatch))) || !dispatch) {
    fail("site", "no IDispatch");
    clientSite->Release();
    return;
  }
  if (FAILED(clientSite->QueryInterface(DIID_DWebBrowserEvents2, reinterpret_cast<void **>(&events))) ||
      events != dispatch)
    fail("site", "the browser's events do not reach its IDispatch");
  if (events)
    events->Release();
  checkAmbientProperties(dispatch);
  checkNavigation(site, dispatch);
  dispatch->Release();
  clientSite->Release();
  printf("site answers checked\n");
}

int main(int argc, char **argv) {
  bool requireFallback = false, siteOnly = false;
  DWORD hold = 0;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--fallback") == 0)
      requireFallback = true;
    else if (strcmp(argv[i], "--site-only") == 0)
      siteOnly = true;
    else if (strcmp(argv[i], "--hold") == 0 && i + 1 < argc)
      hold = DWORD(atoi(argv[++i]));
  }
  checkSite();
  if (siteOnly) {
    printf("%s\n", failures ? "htmlview_check: FAILED" : "htmlview_check: passed");
    return failures ? 1 : 0;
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
