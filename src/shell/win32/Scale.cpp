// Icon and banner at the monitor's scale.
#include "shell/win32/Scale.h"

#include "resource.h"
#include "shell/SfxState.h"

// The DPI of the monitor `window` is on: GetDpiForWindow where the system
// has it (Windows 10), else the screen's, which is the only one there.
static UINT windowDpi(HWND window) {
  typedef UINT(WINAPI * DpiForWindow)(HWND);
  static DpiForWindow dpiForWindow = reinterpret_cast<DpiForWindow>(
      reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("user32.dll"), "GetDpiForWindow")));
  UINT dpi = dpiForWindow != nullptr ? dpiForWindow(window) : 0;
  if (dpi == 0) {
    HDC screen = GetDC(nullptr);
    dpi = UINT(GetDeviceCaps(screen, LOGPIXELSY));
    ReleaseDC(nullptr, screen);
  }
  return dpi != 0 ? dpi : 96;
}

// Sets one caption icon and destroys the one it replaces when that was a
// scaled copy (not the process-wide icon 100 of SfxState).
static void replaceIcon(HWND dialog, WPARAM which, HICON icon) {
  HICON old = reinterpret_cast<HICON>(SendMessageA(dialog, WM_SETICON, which, reinterpret_cast<LPARAM>(icon)));
  if (old != nullptr && old != icon && old != static_cast<HICON>(sfx().icon))
    DestroyIcon(old);
}

void setScaledIcons(HWND dialog) {
  UINT dpi = windowDpi(dialog);
  HINSTANCE instance = static_cast<HINSTANCE>(sfx().instance);
  const int sizes[2] = {MulDiv(32, int(dpi), 96), MulDiv(16, int(dpi), 96)};
  const WPARAM which[2] = {ICON_BIG, ICON_SMALL};
  for (int i = 0; i < 2; i++) {
    HICON icon = static_cast<HICON>(
        LoadImageA(instance, MAKEINTRESOURCEA(IDI_SFX), IMAGE_ICON, sizes[i], sizes[i], LR_DEFAULTCOLOR));
    if (icon == nullptr && i == 0)
      icon = static_cast<HICON>(sfx().icon);
    if (icon != nullptr)
      replaceIcon(dialog, which[i], icon);
  }
}

void setScaledBanner(HWND dialog, int control) {
  HBITMAP source = static_cast<HBITMAP>(sfx().bitmap);
  HWND banner = GetDlgItem(dialog, control);
  if (source == nullptr || banner == nullptr)
    return;
  RECT place;
  GetClientRect(banner, &place);
  BITMAP size;
  HBITMAP shown = source;
  if (GetObjectA(source, sizeof(size), &size) != 0 && place.right > 0 && place.bottom > 0 &&
      (place.right != size.bmWidth || place.bottom != size.bmHeight)) {
    // HALFTONE averages the source pixels under each target pixel: the
    // banner is scaled smoothly, not in blocks.
    HDC screen = GetDC(nullptr);
    HDC from = CreateCompatibleDC(screen), to = CreateCompatibleDC(screen);
    HBITMAP scaled = CreateCompatibleBitmap(screen, place.right, place.bottom);
    if (from != nullptr && to != nullptr && scaled != nullptr) {
      HGDIOBJ oldFrom = SelectObject(from, source), oldTo = SelectObject(to, scaled);
      SetStretchBltMode(to, HALFTONE);
      SetBrushOrgEx(to, 0, 0, nullptr);
      StretchBlt(to, 0, 0, place.right, place.bottom, from, 0, 0, size.bmWidth, size.bmHeight, SRCCOPY);
      SelectObject(from, oldFrom);
      SelectObject(to, oldTo);
      shown = scaled;
    } else if (scaled != nullptr) {
      DeleteObject(scaled);
    }
    if (from != nullptr)
      DeleteDC(from);
    if (to != nullptr)
      DeleteDC(to);
    ReleaseDC(nullptr, screen);
  }
  HGDIOBJ old = reinterpret_cast<HGDIOBJ>(
      SendMessageA(banner, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(shown)));
  if (old != nullptr && old != source && old != shown)
    DeleteObject(old);
}

void releaseScaledImages(HWND dialog, int control) {
  replaceIcon(dialog, ICON_BIG, nullptr);
  replaceIcon(dialog, ICON_SMALL, nullptr);
  HWND banner = GetDlgItem(dialog, control);
  if (banner == nullptr)
    return;
  HGDIOBJ old = reinterpret_cast<HGDIOBJ>(SendMessageA(banner, STM_SETIMAGE, IMAGE_BITMAP, 0));
  if (old != nullptr && old != sfx().bitmap)
    DeleteObject(old);
}
