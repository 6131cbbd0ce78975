#pragma once
#include <windows.h>

// The hook every dialog procedure calls first with every message: on the
// font message it mirrors the dialog when the interface reads right to
// left; on the initialisation message it scales the layout and translates
// the caption and the control texts from the message block.
void localizeDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam, const char *dialogName);
