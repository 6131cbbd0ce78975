// The HTML text view: the system's web browser control, hosted as an
// in-place OLE object in a child window of our own laid over a dialog's text
// control, and fed with a document from a memory stream. When the browser
// cannot be used, the dialog's own control gets a plain-text rendering.
#include "shell/win32/HtmlView.h"
#include "shell/win32/HtmlSite.h"

#include <windows.h>
#include <ole2.h>
#include <commctrl.h>
#include <exdisp.h>
#include <shellapi.h>

#include <string.h>

#include "platform/Memory.h"
#include "platform/Text.h"
#include "shell/HtmlText.h"

static const char viewClassName[] = "QozHtmlClassName";

// The longest text the view takes: keeps every buffer size below, and the
// doubled size of the UTF-16 work buffer, inside a 32-bit int.
static const size_t maxViewText = 0x4000000;

// The pieces a text is wrapped in before it reaches the browser. The
// charset name directly follows headOpening, so spoiling its first
// character leaves the browser on its default encoding.
static const char htmlOpening[] = "<html>";
static const char headOpening[] = "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=";
static const char headClosing[] = "utf-8\"></head>";
static const char htmlClosing[] = "</html>";

// ---- the site's answers ----------------------------------------------------

// True when `text` begins with `prefix` (ASCII, lower case), in any case.
static bool startsWithNoCase(const wchar_t *text, const char *prefix) {
  for (; *prefix != 0; text++, prefix++) {
    wchar_t c = *text;
    if (c >= L'A' && c <= L'Z')
      c = wchar_t(c - L'A' + L'a');
    if (c != wchar_t(*prefix))
      return false;
  }
  return true;
}

bool isLinkForUserBrowser(const wchar_t *url) {
  return url != nullptr &&
         (startsWithNoCase(url, "http://") || startsWithNoCase(url, "https://") || startsWithNoCase(url, "mailto:"));
}

void openInUserBrowser(const wchar_t *url) {
  if (isLinkForUserBrowser(url))
    ShellExecuteW(nullptr, L"open", url, nullptr, nullptr, SW_SHOWNORMAL);
}

// The value a by-reference variant points at, or the variant itself.
static const VARIANT *variantValue(const VARIANT &v) {
  return v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal ? v.pvarVal : &v;
}

// The string of argument `index` (counted from the last, as they are
// passed), or null.
static const wchar_t *stringArgument(const DISPPARAMS &params, UINT index) {
  if (index >= params.cArgs)
    return nullptr;
  const VARIANT *v = variantValue(params.rgvarg[index]);
  return v->vt == VT_BSTR ? v->bstrVal : nullptr;
}

// Sets the by-reference Boolean argument `index` (an event's Cancel) to
// true; false when there is none to set.
static bool cancelArgument(const DISPPARAMS &params, UINT index) {
  if (index >= params.cArgs)
    return false;
  VARIANT &v = params.rgvarg[index];
  if (v.vt != (VT_BYREF | VT_BOOL) || !v.pboolVal)
    return false;
  *v.pboolVal = VARIANT_TRUE;
  return true;
}

HRESULT answerDispatch(HtmlSite &site, DISPID id, DISPPARAMS *params, VARIANT *result) {
  switch (id) {
  case ambientDownloadControl:
    if (!result)
      return E_POINTER;
    VariantInit(result);
    result->vt = VT_I4;
    result->lVal = downloadControlFlags;
    return S_OK;
  case eventBeforeNavigate2: {
    // Arguments, last first: Cancel, Headers, PostData, TargetFrameName,
    // Flags, URL, the browser.
    if (!params)
      return E_INVALIDARG;
    const wchar_t *url = stringArgument(*params, 5);
    if (site.loadingDocument && url && startsWithNoCase(url, "about:blank") && url[11] == 0)
      return S_OK;
    cancelArgument(*params, 0);
    if (!site.loadingDocument && site.openLink && isLinkForUserBrowser(url))
      site.openLink(url);
    return S_OK;
  }
  case eventNewWindow2:
    // Arguments: Cancel, the new browser.
    if (!params)
      return E_INVALIDARG;
    cancelArgument(*params, 0);
    return S_OK;
  case eventNewWindow3: {
    // Arguments: URL, the referring URL, flags, Cancel, the new browser.
    if (!params)
      return E_INVALIDARG;
    cancelArgument(*params, 3);
    const wchar_t *url = stringArgument(*params, 0);
    if (site.openLink && isLinkForUserBrowser(url))
      site.openLink(url);
    return S_OK;
  }
  default:
    return DISP_E_MEMBERNOTFOUND;
  }
}

// ---- system checks -------------------------------------------------------

// The HTML document object of the system's browser engine.
static const CLSID htmlDocumentClass = {0x25336920, 0x03F9, 0x11CF, {0x8F, 0xD0, 0x00, 0xAA, 0x00, 0x68, 0x6F, 0x13}};

// Wine's browser control can be created without an HTML engine behind it
// (none installed, or the engine library disabled); it then never produces a
// document, and the view would wait out its full 10 seconds. Under Wine the
// engine is therefore asked for a document object first. On Windows the
// check ends at the missing Wine export.
static bool wineWithoutHtmlEngine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  if (!ntdll || !GetProcAddress(ntdll, "wine_get_version"))
    return false;
  IUnknown *document = nullptr;
  if (FAILED(CoCreateInstance(htmlDocumentClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                              reinterpret_cast<void **>(&document))) ||
      !document)
    return true;
  document->Release();
  return false;
}

// No browser can be hosted on Windows NT 4.0 and earlier, nor under Wine
// without an HTML engine.
static bool browserUnsupported() {
  int ntMajor = ntFamily();
  return (ntMajor >= 1 && ntMajor <= 4) || wineWithoutHtmlEngine();
}

// The first Windows 95 releases (builds below 1998) cannot take a UTF-8
// document, so the text goes to the browser in the ANSI code page.
static bool ansiDocumentsOnly() {
  OSVERSIONINFOA info;
  memset(&info, 0, sizeof(info));
  info.dwOSVersionInfoSize = sizeof(info);
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
  BOOL ok = GetVersionExA(&info);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
  return ok && info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && LOWORD(info.dwBuildNumber) < 1998;
}

// Bytes of the work buffer for a text of `length` bytes after it has been
// wrapped in `extra` bytes of mark-up: room for plainTextToHtml over the
// whole of it. 0 when the text is too long for the view.
static size_t workBufferBytes(size_t length, size_t extra) {
  if (length > maxViewText)
    return 0;
  return (length + extra) * 6 + 256;
}

// Appends `piece` at `*end` and moves `*end` past it; the caller has sized
// the buffer.
static void appendPiece(char *&end, const char *piece) {
  size_t n = strlen(piece);
  memcpy(end, piece, n);
  end += n;
  *end = 0;
}

// ---- loading the document ------------------------------------------------

// Waits up to 10 seconds for the browser's document, letting window
// messages through meanwhile (the browser finishes its navigation in them,
// and dialog procedures may run here), then loads the document from
// `stream`. True when the document took the stream.
static bool loadIntoBrowser(IWebBrowser2 *browser, IStream *stream) {
  DWORD start = GetTickCount();
  IDispatch *document = nullptr;
  for (;;) {
    HRESULT hr = browser->get_Document(&document);
    if (SUCCEEDED(hr) && document)
      break;
    document = nullptr;
    if (GetTickCount() - start > 10000)
      break;
    MSG message;
    if (PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE) && GetMessageA(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
  if (!document)
    return false;
  bool loaded = false;
  IPersistStreamInit *persist = nullptr;
  if (SUCCEEDED(document->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void **>(&persist)))) {
    if (SUCCEEDED(persist->InitNew()))
      loaded = SUCCEEDED(persist->Load(stream));
    persist->Release();
  }
  document->Release();
  return loaded;
}

// Builds the browser's document from `text` and loads it; sets view.loaded
// when the browser took it. The document is `text` wrapped in an html
// element with a head that declares UTF-8 (HTML text passes unchanged, plain
// text is turned into simple HTML first), converted to UTF-8 behind a byte
// order mark. If a conversion fails the charset declaration is spoiled, so
// the browser reads the ANSI bytes in its default encoding.
static void writeDocumentWhileLoading(HtmlView &view, const char *text) {
  BSTR blank = SysAllocString(L"about:blank");
  if (blank) {
    VARIANT empty;
    memset(&empty, 0, sizeof(empty)); // VT_EMPTY
    view.browser->Navigate(blank, &empty, &empty, &empty, &empty);
    SysFreeString(blank);
  }

  bool isHtml = looksLikeHtml(text);
  size_t wrapping = strlen(htmlOpening) + strlen(headOpening) + strlen(headClosing) + strlen(htmlClosing);
  size_t size = workBufferBytes(strlen(text), wrapping);
  if (size == 0)
    return;
  // Movable, as a stream over global memory wants it; freed with the stream.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  if (!memory)
    return;
  char *buffer = static_cast<char *>(GlobalLock(memory));
  if (!buffer) {
    GlobalFree(memory);
    return;
  }
  bool utf8 = !ansiDocumentsOnly();

  char *end = buffer;
  appendPiece(end, htmlOpening);
  if (utf8) {
    appendPiece(end, headOpening);
    appendPiece(end, headClosing);
  }
  const char *start = text;
  while (*start == ' ')
    start++;
  if (equalIgnoreCaseN(start, htmlOpening, 6)) {
    appendPiece(end, start + 6);
  } else {
    appendPiece(end, text);
    appendPiece(end, htmlClosing);
  }
  if (!isHtml)
    plainTextToHtml(buffer);

  if (utf8) {
    // Found after the plain-text conversion, which puts its style line in
    // front of the head; the head itself comes through unchanged.
    char *charset = strstr(buffer, headOpening);
    if (charset)
      charset += strlen(headOpening);
    WCHAR *wide = static_cast<WCHAR *>(memAlloc(size * 2));
    if (wide) {
      // The UTF-8 text goes behind the three bytes of the byte order mark.
      bool converted = MultiByteToWideChar(CP_ACP, 0, buffer, -1, wide, int(size)) != 0 &&
                       WideCharToMultiByte(CP_UTF8, 0, wide, -1, buffer + 3, int(size - 3), nullptr, nullptr) != 0;
      if (converted) {
        buffer[0] = char(0xEF);
        buffer[1] = char(0xBB);
        buffer[2] = char(0xBF);
      } else if (charset) {
        *charset = '_';
      }
      memFree(wide);
    }
  }
  GlobalUnlock(memory);

  IStream *stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream)) || !stream) {
    GlobalFree(memory);
    return;
  }
  view.loaded = loadIntoBrowser(view.browser, stream);
  stream->Release();
}

// Loads the document while the site lets the browser's own navigations
// through; afterwards the site refuses every navigation.
static void writeDocument(HtmlView &view, const char *text) {
  if (!view.browser || !view.site)
    return;
  view.site->loadingDocument = true;
  writeDocumentWhileLoading(view, text);
  view.site->loadingDocument = false;
}

// ---- the view window -----------------------------------------------------

// Runs while the view window is being created: hosts "Shell.Explorer" (in
// process only, never a browser process of its own) in `window` through a
// new site (view.site), which also hears the browser's events, activates it
// in place, keeps its IWebBrowser2 (offline) in view.browser and writes
// view.text into it. Any step that fails leaves view.loaded false, and
// showText falls back.
static void setUpBrowser(HtmlView &view, HWND window) {
  if (browserUnsupported())
    return;
  HtmlSite *site = new HtmlSite(window);
  if (!site)
    return;
  view.site = site;

  CLSID classId;
  IUnknown *control = nullptr;
  if (SUCCEEDED(CLSIDFromProgID(L"Shell.Explorer", &classId)) &&
      FAILED(CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                              reinterpret_cast<void **>(&control))))
    control = nullptr;
  if (!control)
    return;
  site->control = control;

  IOleClientSite *clientSite = static_cast<IOleClientSite *>(site);
  IOleObject *object = nullptr;
  if (SUCCEEDED(control->QueryInterface(IID_IOleObject, reinterpret_cast<void **>(&object)))) {
    object->SetClientSite(clientSite);
    IPersistStreamInit *persist = nullptr;
    if (SUCCEEDED(control->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void **>(&persist)))) {
      persist->InitNew();
      persist->Release();
    }
    object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, clientSite, 0, window, &site->rect);
    object->DoVerb(OLEIVERB_SHOW, nullptr, clientSite, 0, window, &site->rect);
    object->DoVerb(OLEIVERB_UIACTIVATE, nullptr, clientSite, 0, window, &site->rect);
    object->Release();
  }

  // The site hears the browser's events, so that a link clicked in the
  // text goes to the user's browser rather than into the installer.
  IConnectionPointContainer *points = nullptr;
  if (SUCCEEDED(control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void **>(&points))) &&
      points) {
    IConnectionPoint *events = nullptr;
    if (SUCCEEDED(points->FindConnectionPoint(DIID_DWebBrowserEvents2, &events)) && events) {
      if (SUCCEEDED(events->Advise(static_cast<IDispatch *>(site), &site->eventsCookie)))
        site->events = events;
      else
        events->Release();
    }
    points->Release();
  }

  IWebBrowser2 *browser = nullptr;
  if (SUCCEEDED(control->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void **>(&browser))) && browser) {
    view.browser = browser;
    browser->put_Offline(VARIANT_TRUE);
  }
  writeDocument(view, view.text);
}

// Runs while the view window is being destroyed: lets go of the browser,
// closes and deactivates the control, and drops the view's reference to
// the site (which may live on while the control still holds one).
static void tearDownBrowser(HtmlView &view) {
  if (view.browser) {
    view.browser->Release();
    view.browser = nullptr;
  }
  HtmlSite *site = view.site;
  if (!site)
    return;
  if (IConnectionPoint *events = site->events) {
    site->events = nullptr;
    events->Unadvise(site->eventsCookie);
    events->Release();
  }
  if (IUnknown *control = site->control) {
    IOleObject *object = nullptr;
    if (SUCCEEDED(control->QueryInterface(IID_IOleObject, reinterpret_cast<void **>(&object)))) {
      object->Close(OLECLOSE_NOSAVE);
      object->SetClientSite(nullptr);
      object->Release();
    }
    IOleInPlaceObject *inPlace = nullptr;
    if (SUCCEEDED(control->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void **>(&inPlace)))) {
      inPlace->UIDeactivate();
      inPlace->InPlaceDeactivate();
      inPlace->Release();
    }
    site->control = nullptr;
    control->Release();
  }
  view.site = nullptr;
  site->Release();
}

// The window procedure of "QozHtmlClassName". The view travels in as the
// creation parameter and stays in the window's user data; the browser is
// set up on WM_CREATE, follows the window's size, and goes on WM_DESTROY.
static LRESULT CALLBACK viewWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  HtmlView *view = reinterpret_cast<HtmlView *>(GetWindowLongPtrA(window, GWLP_USERDATA));
  switch (message) {
  case WM_NCCREATE:
    SetWindowLongPtrA(window, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTA *>(lParam)->lpCreateParams));
    break;
  case WM_CREATE:
    if (view)
      setUpBrowser(*view, window);
    break;
  case WM_SIZE:
    if (view && view->site) {
      HtmlSite *site = view->site;
      site->rect = {0, 0, LOWORD(lParam), HIWORD(lParam)};
      IOleInPlaceObject *inPlace = nullptr;
      if (site->control &&
          SUCCEEDED(site->control->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void **>(&inPlace)))) {
        inPlace->SetObjectRects(&site->rect, &site->rect);
        inPlace->Release();
      }
    }
    break;
  case WM_DESTROY:
    if (view)
      tearDownBrowser(*view);
    break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// Registers the view's window class with `instance`. A second registration
// fails, and the class from the first serves.
static void registerViewClass(HINSTANCE instance) {
  WNDCLASSA windowClass;
  memset(&windowClass, 0, sizeof(windowClass));
  windowClass.style = CS_DBLCLKS | CS_OWNDC | CS_SAVEBITS;
  windowClass.lpfnWndProc = viewWindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512)); // the arrow
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = viewClassName;
  RegisterClassA(&windowClass);
}

// Puts the plain-text rendering of `text` into `control`: tags dropped,
// "<br>" and "</p>" as line ends. Plain text keeps its own line breaks
// (turned into HTML first, its style line would make it read as HTML and
// every line break would become a blank). Without memory the control
// keeps its text.
static void showPlainText(HWND control, const char *text) {
  if (char *plain = htmlToPlainText(text)) {
    SetWindowTextA(control, plain);
    memFree(plain);
  }
}

// ---- interface -----------------------------------------------------------

// Replaces any earlier view window by a new one over `control` (which is
// hidden) and loads `text` into its browser. When the browser did not take
// the text, the window goes again and `control` shows the text as plain
// text. `text` must stay valid while the view shows it.
void showText(HtmlView &view, HINSTANCE instance, HWND control, const char *text) {
  if (!view.oleInitialized) {
    // Only a successful initialisation is balanced in destroyView.
    if (SUCCEEDED(OleInitialize(nullptr)))
      view.oleInitialized = true;
    InitCommonControls();
  }
  view.loaded = false;
  ShowWindow(control, SW_HIDE);
  registerViewClass(instance);
  view.instance = instance;
  view.text = text;

  HWND parent = GetParent(control);
  RECT rect;
  GetWindowRect(control, &rect);
  MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT *>(&rect), 2);
  if (view.window) {
    DestroyWindow(view.window);
    view.window = nullptr;
  }
  // The view sits one pixel inside the control's left and right edges.
  view.window = CreateWindowExA(0, viewClassName, "", WS_CHILD, rect.left + 1, rect.top, rect.right - rect.left - 2,
                                rect.bottom - rect.top, parent, nullptr, view.instance, &view);
  if (view.window) {
    ShowWindow(view.window, SW_SHOW);
    UpdateWindow(view.window);
  }
  if (view.loaded)
    return;

  if (view.window) {
    DestroyWindow(view.window);
    view.window = nullptr;
  }
  ShowWindow(control, SW_SHOW);
  showPlainText(control, text);
}

// Destroys the view window, if any; the control under it stays hidden until
// its owner shows it.
void destroyViewWindow(HtmlView &view) {
  if (view.window) {
    DestroyWindow(view.window);
    view.window = nullptr;
  }
}

// Ends this view's part in OLE for the thread. The view window must be gone.
void destroyView(HtmlView &view) {
  if (view.oleInitialized) {
    OleUninitialize();
    view.oleInitialized = false;
  }
}
