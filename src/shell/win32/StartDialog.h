#pragma once
#include <windows.h>

// The start dialog STARTDLG: the installer's main window. It shows the
// script's text, takes the destination, and on Install runs the whole
// extraction inside its command handler, turning its text pane into a log.
INT_PTR CALLBACK startDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Appends one line to the log (control 103), after the entry lines still
// waiting; error lines are bold dark red.
void logLine(const char *text, bool isError);
// Queues an entry's line (at most 1,023 bytes are kept) for the log, which
// shows it within 100 ms or, on a long log, a little later (see
// PendingEntries); flushLog or any other line writes what waits.
void logEntry(const char *text);
// Appends the waiting entry lines to the log now.
void flushLog();
// Formats `format` with one narrow-string argument (at most 1,024 bytes)
// and appends it as a normal line.
void logInfo(const char *format, const char *argument);
// As logInfo, as an error line, counted in errorCount. A null format only
// counts; an empty one does nothing.
void logError(const char *format, const char *argument);
// Sets the progress bar from the reading position in the current volume.
void setProgress(unsigned long long volumeLength, unsigned long long position);
