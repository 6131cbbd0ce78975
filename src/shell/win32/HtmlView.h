#pragma once
#include <windows.h>

struct IWebBrowser2;
struct HtmlSite;

// Shows a text as HTML in the system's web browser control, placed over a
// dialog's text control; falls back to a plain-text rendering in that
// control when the browser cannot be used.
struct HtmlView {
  HINSTANCE instance;
  HWND window;           // the view's child window, or null
  HtmlSite *site;        // the OLE container site, or null
  IWebBrowser2 *browser; // or null
  const char *text;      // borrowed: the caller owns it
  bool oleInitialized;   // this view initialised OLE for the thread
  bool loaded;           // the last text reached the browser
};

// Shows `text` in place of the dialog control `control`.
void showText(HtmlView &view, HINSTANCE instance, HWND control, const char *text);
// Destroys the view's window (the control under it stays hidden).
void destroyViewWindow(HtmlView &view);
// Uninitialises OLE if this view initialised it.
void destroyView(HtmlView &view);
