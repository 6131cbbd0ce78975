#pragma once
#include <windows.h>

// The start dialog STARTDLG: the installer's main window. It shows the
// script's text, takes the destination, and on Install runs the whole
// extraction inside its command handler, turning its text pane into a log.
INT_PTR CALLBACK startDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Appends one line to the log (control 103); error lines are bold dark red.
void logLine(const char *text, bool isError);
// Formats `format` with one narrow-string argument (at most 1,024 bytes)
// and appends it as a normal line.
void logInfo(const char *format, const char *argument);
// As logInfo, as an error line, counted in errorCount. A null format only
// counts; an empty one does nothing.
void logError(const char *format, const char *argument);
// Sets the progress bar from the reading position in the current volume.
void setProgress(unsigned long long volumeLength, unsigned long long position);
