#pragma once
// The OLE container site of the HTML text view (HtmlView.cpp), declared
// here so that a check can put questions to it without a browser engine.
#include <windows.h>
#include <ole2.h>
#include <exdisp.h>

#include "platform/Memory.h"

struct HtmlSite;

// What the site answers for the control's download-control ambient
// property: no scripts, no Java, no ActiveX controls run or downloaded, no
// behaviours, no frames fetched, no dialogs; images, videos and background
// sounds still shown (what a reply without those bits would turn off).
constexpr DISPID ambientDownloadControl = -5512;
constexpr long downloadControlFlags = 0x00000010 /* images */ | 0x00000020 /* videos */ |
                                      0x00000040 /* background sounds */ | 0x00000080 /* no scripts */ |
                                      0x00000100 /* no Java */ | 0x00000200 /* no running ActiveX */ |
                                      0x00000400 /* no ActiveX downloads */ | 0x00001000 /* no frame downloads */ |
                                      0x00008000 /* no behaviours */ | 0x40000000 /* silent */;
// The browser events the site takes.
constexpr DISPID eventBeforeNavigate2 = 250;
constexpr DISPID eventNewWindow2 = 251;
constexpr DISPID eventNewWindow3 = 273;

// True for a link the user's browser may be given: http, https or mailto.
bool isLinkForUserBrowser(const wchar_t *url);
// Opens `url` in the user's browser (the shell's handler for it) when
// isLinkForUserBrowser allows it; anything else is dropped.
void openInUserBrowser(const wchar_t *url);
// The site's IDispatch::Invoke: the download-control answer for the ambient
// property; BeforeNavigate2 refused (and a clicked link handed to
// `openLink`) unless the view is loading its own document; new browser
// windows refused (their link handed on too); DISP_E_MEMBERNOTFOUND for
// anything else.
HRESULT answerDispatch(HtmlSite &site, DISPID id, DISPPARAMS *params, VARIANT *result);

// The OLE container site of one view window. All four interfaces share one
// reference count that starts at 1 (the view's reference); IOleClientSite is
// the object's identity. While `control` is held the site owns one reference
// to the hosted control, dropped when the site goes away.
struct HtmlSite final : IOleClientSite, IOleInPlaceSite, IOleInPlaceFrame, IDispatch {
  ULONG refCount = 1;
  HWND window;                // the view window that hosts the control
  IUnknown *control = nullptr; // the hosted browser control
  RECT rect = {0, 0, 0, 0};   // the control's in-place position
  // The browser's event source while the site listens to it, and the
  // cookie of that connection.
  IConnectionPoint *events = nullptr;
  DWORD eventsCookie = 0;
  // True only while the view puts its own document into the browser; every
  // other navigation is refused.
  bool loadingDocument = false;
  // Where a link clicked in the text goes (the user's browser); a check may
  // put a recorder here.
  void (*openLink)(const wchar_t *url) = openInUserBrowser;

  explicit HtmlSite(HWND host) : window(host) {}

  // Allocation failure yields null (the new-expression checks it).
  static void *operator new(size_t bytes) noexcept { return memAlloc(bytes); }
  static void operator delete(void *p) { memFree(p); }

  // ---- IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override {
    if (!out)
      return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IOleClientSite)
      *out = static_cast<IOleClientSite *>(this);
    else if (iid == IID_IOleInPlaceSite)
      *out = static_cast<IOleInPlaceSite *>(this);
    else if (iid == IID_IOleInPlaceFrame)
      *out = static_cast<IOleInPlaceFrame *>(this);
    else if (iid == IID_IDispatch || iid == DIID_DWebBrowserEvents2)
      *out = static_cast<IDispatch *>(this);
    else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refCount; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refCount;
    if (left == 0) {
      if (control)
        control->Release();
      delete this;
    }
    return left;
  }

  // ---- IOleClientSite
  HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker **) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer **container) override {
    if (container)
      *container = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

  // ---- IOleWindow (shared by the in-place site and the frame). The site
  // can outlive its window while the control still holds a reference.
  HRESULT STDMETHODCALLTYPE GetWindow(HWND *out) override {
    if (!out)
      return E_POINTER;
    *out = window;
    return IsWindow(window) ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // ---- IOleInPlaceSite
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
  // The control fills the host window's client area; the host window is
  // also the frame, without a document window and without accelerators.
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame **frame, IOleInPlaceUIWindow **document, RECT *position,
                                             RECT *clip, OLEINPLACEFRAMEINFO *frameInfo) override {
    if (!frame || !document || !position || !clip || !frameInfo)
      return E_POINTER;
    *frame = static_cast<IOleInPlaceFrame *>(this);
    AddRef();
    *document = nullptr;
    RECT client = {0, 0, 0, 0};
    GetClientRect(window, &client);
    *position = client;
    *clip = client;
    // 20 bytes on the 32-bit target; the 64-bit record is larger.
    frameInfo->cb = sizeof(OLEINPLACEFRAMEINFO);
    frameInfo->fMDIApp = FALSE;
    frameInfo->hwndFrame = window;
    frameInfo->haccel = nullptr;
    frameInfo->cAccelEntries = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }

  // ---- IOleInPlaceUIWindow and IOleInPlaceFrame: no borders, menus or
  // tool space to negotiate.
  HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject *, LPCOLESTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_OK; }

  // ---- IDispatch: the control's ambient properties and the browser's
  // events. Of the ambient properties only the download control is
  // answered (the rest keep their defaults); of the events, those that
  // would navigate the view or open a window of the browser.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR *, UINT count, LCID, DISPID *ids) override {
    if (ids && count > 0)
      ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS *params, VARIANT *result, EXCEPINFO *,
                                   UINT *) override {
    return answerDispatch(*this, id, params, result);
  }
};
