#pragma once
#include <cstdint>

// The installer shell's one process-wide record. Zero at start (a static
// object), filled by the start-up code, the script passes and the dialogs.
// Window, module and image handles are kept as opaque pointers so that the
// portable script interpreter can see the record without a Windows header.
struct HtmlView;

enum RunState : int { Running = 0, CancelRequested = 1, Closed = 2 };

struct SfxState {
  void *instance;              // the stub's own module
  char moduleName[1024];       // full path of the stub's executable
  char commandTail[1024];      // arguments from the first blank or '/' on; empty when only blanks
  int silentLevel;             // 0 normal, 1 hidden, 2..9 shown but automatic
  bool silentFromCommandLine;  // suppresses the TempMode question
  char *scriptText;            // archive comment, NUL-terminated; null when scriptLength is 0
  uint32_t scriptLength;
  char *textHtml;              // accumulated Text commands, or null
  char *licenseText;           // License block, or null
  char scriptPath[1024];       // destination computed by the Path command
  bool tempMode, tempDeclined, savePath;
  bool overwriteAll, skipAll;
  void *mainWindow;            // the start dialog while it exists
  void *ownerWindow;           // the start dialog, kept after it ended
  RunState runState;
  int errorCount;              // errors written to the start dialog's log
  bool extracting;             // the Install handler is inside its run
  bool finished;               // the Install button has become Close
  bool fatalExit;              // the run is being stopped by a fatal error
  bool logStarted;             // the first line was written to the log
  char password[128];          // asked once per process, wiped at the end
  void *icon, *bitmap;
  HtmlView *textView, *licenseView;
  uint32_t replaceSize, replaceTime;  // data for the replace prompt
  char *renameBuffer, *volumeBuffer;  // caller's buffers while those prompts run
};

SfxState &sfx();
