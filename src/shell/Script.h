#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/FileSystem.h"

struct SfxState;

// The installer script: the archive comment, read once and interpreted in
// passes. Each pass walks every line; only the commands of that pass act.
enum ScriptPass : int {
  PassDialogInit = 0,
  PassTempFolder = 1,
  PassDelete = 2,
  PassLicense = 3,
  PassSetup = 4,
  PassPresetup = 5,
  PassShortcut = 6,
  PassPrescan = 7,
};

enum ScriptCommand : int {
  CmdDelete = 0, CmdText, CmdTitle, CmdPath, CmdSilent, CmdOverwrite, CmdSetup,
  CmdTempMode, CmdLicense, CmdPresetup, CmdExtSign, CmdShortcut, CmdSavePath,
  ScriptCommandCount
};

constexpr size_t scriptLineSize = 4096;   // name, value and each field
constexpr size_t scriptBlockSize = 65536; // a Text or License block

// What the interpreter needs from the face: the dialog it works on and the
// actions that touch the system. `window` is the dialog of the pass (an
// HWND on Windows), null for PassSetup.
class ScriptHost {
public:
  // Title, and the License caption on the license dialog.
  virtual void setWindowTitle(void *window, const char *text) = 0;
  // Path: the destination box gets `dest` as its text; `scriptPath` goes into
  // its list, and `dest` as a second entry when it differs (case-sensitive).
  virtual void setDestination(void *window, const char *dest, const char *scriptPath) = 0;
  // TempMode: the destination box gets the temporary folder's name.
  virtual void setDestinationText(void *window, const char *text) = 0;
  // "ProgramFilesDir" of the system; empty when missing.
  virtual void programFilesDir(char *out, size_t size) = 0;
  // The system's temporary folder, with or without a trailing separator.
  virtual void systemTempPath(char *out, size_t size) = 0;
  // %NAME% replaced by the variable's value; unknown names stay as written.
  virtual void expandEnvironment(const char *in, char *out, size_t size) = 0;
  // A Yes/No question with the question icon over `window`; true for Yes.
  virtual bool askYesNo(void *window, const char *question, const char *caption) = 0;
  // Ends the modal dialog `window` with `result`.
  virtual void endDialog(void *window, int result) = 0;
  // The actions of the system (the post-extraction Part).
  virtual void runSetupCommand(char *commandLine /* scriptLineSize bytes */, bool presetup) = 0;
  virtual void deleteByMask(const char *mask) = 0;
  virtual void createShortcut(char fields[6][scriptLineSize]) = 0;
  // Replaces `path` (1024 bytes) by the destination remembered for it.
  virtual void loadSavedPath(char *path) = 0;
  // TempMode: makes `path` this run's own temporary folder. A face that
  // makes the folder here creates it with a call that fails on an existing
  // one. Returns TempFolderMade, TempFolderTaken (the name is in use: the
  // next one is tried) or TempFolderFailed (none can be made). This default
  // only tells whether the name is free: for a face that makes the folder
  // itself at Install.
  enum { TempFolderMade, TempFolderTaken, TempFolderFailed };
  virtual int claimTempFolder(const char *path) { return fileExists(path, nullptr) ? TempFolderTaken : TempFolderMade; }

protected:
  // Hosts are never deleted through this interface.
  ~ScriptHost() = default;
};

// Reads the archive comment of the archive behind `moduleName`; a new
// NUL-terminated heap string (memFree) and its length, or null and 0.
char *fetchScriptText(const char *moduleName, uint32_t *length);

// Interprets `text` once for `pass`. A null text does nothing.
void runScript(ScriptHost &host, SfxState &state, void *window, const char *text, ScriptPass pass);

// The pieces, exposed for the tests.
// Line reader: returns the next line's position or null; `value` may be
// null (block reader use), then '=' is an ordinary character.
const char *readScriptLine(ScriptHost *host, const char *position, char *name, char *value, bool *hasValue);
// Field splitter: returns the next field's position or null.
const char *splitScriptField(const char *position, char *field);
// Block reader: a new heap string (memFree) of at most 65,535 bytes.
char *readScriptBlock(const char *position);
// In place: "\\\\" -> '\\', "\\n" -> line feed.
void unescapeMessageText(char *text);

// %NAME% expansion through the C library's environment; for faces and
// tests that have no system call for it. With `fromVariable` (`size`
// bytes), each output byte is flagged 1 when it came from a variable.
void expandEnvironmentPortable(const char *in, char *out, size_t size, uint8_t *fromVariable = nullptr);
