#pragma once
// Drawing the stub's icon and banner at the scale of the monitor a dialog
// is on. The manifest makes the stub per-monitor DPI aware, so the
// system scales the dialogs' layout and fonts but leaves the pictures to
// the stub.
#include <windows.h>

// Puts icon 100 on `dialog`'s caption and task switcher in the sizes of
// its monitor's DPI, picked (or scaled) from the icon's images. The icons
// it replaced are destroyed unless they are the process-wide one.
void setScaledIcons(HWND dialog);

// Shows bitmap 101 in the static control `control` of `dialog`, smoothly
// stretched to fill the control; a copy made for that replaces (and
// frees) an earlier copy.
void setScaledBanner(HWND dialog, int control);

// Frees what the two above put on `dialog` (on WM_DESTROY).
void releaseScaledImages(HWND dialog, int control);

// Message a dialog posts to itself on WM_DPICHANGED, so that the pictures
// are redone once the system has rescaled its controls.
constexpr UINT WM_APP_RESCALE = WM_APP + 0x51;
