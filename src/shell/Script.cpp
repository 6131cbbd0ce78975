#include "shell/Script.h"

#include <cstdlib>
#include <cstring>

#include "archive/Archive.h"
#include "platform/ErrorReporter.h"
#include "platform/FileSystem.h"
#include "platform/Memory.h"
#include "platform/Text.h"
#include "shell/SfxState.h"

// Matched in this order; the index is the command's number.
static const char *const commandNames[ScriptCommandCount] = {
    "Delete", "Text", "Title", "Path", "Silent", "Overwrite", "Setup",
    "TempMode", "License", "Presetup", "ExtSign", "Shortcut", "SavePath",
};

constexpr int scriptFieldCount = 6;

// The buffers of one interpreted line; on the heap, they are 36 KiB.
struct ScriptLine {
  char name[scriptLineSize];
  char value[scriptLineSize];
  char fields[scriptFieldCount][scriptLineSize];
  char question[scriptLineSize];
};

// Reads the archive behind the stub and copies its comment. The error state
// is reset first (which also makes the CRC table ready) so that a failure of
// an earlier run does not colour this one; the reader reports its own errors.
char *fetchScriptText(const char *moduleName, uint32_t *length) {
  if (length)
    *length = 0;
  errors().resetErrors();
  if (moduleName == nullptr)
    return nullptr;
  Archive archive;
  if (!archive.openArchive(moduleName, nullptr))
    return nullptr;
  char *text = nullptr;
  ByteArray comment;
  if (archive.getComment(&comment, nullptr) && comment.size() > 0) {
    uint32_t count = comment.size();
    text = static_cast<char *>(memAlloc(size_t(count) + 1));
    if (text) {
      memcpy(text, comment.data(), count);
      text[count] = 0;
      if (length)
        *length = count;
    }
  }
  archive.close();
  return text;
}

// One line into `name` (and, with a value buffer, the part after the first
// '=' into `value`, expanded). Each part keeps at most scriptLineSize - 1
// bytes; the rest of an over-long line is skipped, so the next call always
// starts on the next line. A CR takes the following character with it, but
// never the terminator: the returned position stays inside the text.
const char *readScriptLine(ScriptHost *host, const char *position, char *name, char *value, bool *hasValue) {
  if (hasValue)
    *hasValue = false;
  if (position == nullptr || *position == 0)
    return nullptr;
  char rawValue[scriptLineSize];
  size_t nameLength = 0, valueLength = 0;
  bool inValue = false;
  const char *p = position;
  while (*p != 0 && *p != '\r' && *p != '\n') {
    char c = *p++;
    if (value != nullptr && !inValue && c == '=') {
      inValue = true;
    } else if (inValue) {
      if (valueLength < scriptLineSize - 1)
        rawValue[valueLength++] = c;
    } else if (nameLength < scriptLineSize - 1) {
      name[nameLength++] = c;
    }
  }
  if (*p == '\r') {
    p++;
    if (*p != 0)
      p++;
  } else if (*p == '\n') {
    p++;
  }
  name[nameLength] = 0;
  if (value != nullptr) {
    rawValue[valueLength] = 0;
    if (host != nullptr)
      host->expandEnvironment(rawValue, value, scriptLineSize);
    else
      copyTerminated(value, rawValue, scriptLineSize);
  }
  if (hasValue)
    *hasValue = inValue;
  return p;
}

// One comma-separated field with double-quote quoting into `field`
// (scriptLineSize bytes; longer fields are cut, the walk still ends at the
// field's real end). Returns where the next field starts, the terminator's
// position after the last field, or null when there was nothing left.
const char *splitScriptField(const char *position, char *field) {
  field[0] = 0;
  if (position == nullptr || *position == 0)
    return nullptr;
  size_t length = 0;
  bool quoted = false;
  const char *p = position;
  while (*p != 0) {
    char c = *p;
    if (c == '"') {
      if (p[1] == '"') {
        // `""` opening a field and closing it at once is an empty string.
        bool emptyQuoted = !quoted && p == position && (p[2] == ',' || p[2] == 0);
        if (!emptyQuoted && length < scriptLineSize - 1)
          field[length++] = '"';
        p += 2;
        continue;
      }
      p++;
      if (quoted)
        quoted = false;
      else if (strchr(p, '"') != nullptr)
        quoted = true;
      else if (length < scriptLineSize - 1)
        field[length++] = '"'; // a lone quote is an ordinary character
      continue;
    }
    if (c == ',' && !quoted) {
      field[length] = 0;
      p++;
      while (*p == ' ' || *p == '\t')
        p++;
      return p;
    }
    if (length < scriptLineSize - 1)
      field[length++] = c;
    p++;
  }
  field[length] = 0;
  return p;
}

// Appends what fits of `text` to `block`, keeping one byte for the terminator.
static void appendToBlock(char *block, size_t &length, const char *text) {
  while (*text != 0 && length < scriptBlockSize - 1)
    block[length++] = *text++;
  block[length] = 0;
}

// The lines after a block command, from an optional "{" line to a "}" line
// or the end of the text, each without its trailing blanks and ended by
// CR LF. A block that reaches scriptBlockSize - 1 bytes is cut there.
// Null only when memory is short.
char *readScriptBlock(const char *position) {
  char *block = static_cast<char *>(memAlloc(scriptBlockSize));
  if (block == nullptr)
    return nullptr;
  size_t length = 0;
  block[0] = 0;
  char line[scriptLineSize];
  while (length < scriptBlockSize - 1 &&
         (position = readScriptLine(nullptr, position, line, nullptr, nullptr)) != nullptr) {
    if (length == 0 && line[0] == '{')
      continue;
    if (line[0] == '}')
      break;
    appendToBlock(block, length, line);
    while (length > 0 && block[length - 1] == ' ')
      length--;
    block[length] = 0;
    appendToBlock(block, length, "\r\n");
  }
  return block;
}

// Both escapes shrink the text, so the copy never overtakes the scan. A
// double-byte character is copied whole: its trail byte may look like a
// backslash.
void unescapeMessageText(char *text) {
  const char *in = text;
  char *out = text;
  while (*in != 0) {
    if (isLeadByte(uint8_t(*in)) && in[1] != 0) {
      *out++ = *in++;
      *out++ = *in++;
    } else if (in[0] == '\\' && in[1] == '\\') {
      *out++ = '\\';
      in += 2;
    } else if (in[0] == '\\' && in[1] == 'n') {
      *out++ = '\n';
      in += 2;
    } else {
      *out++ = *in++;
    }
  }
  *out = 0;
}

// %NAME% through getenv. A name that is not set (or empty, or too long to
// be one) leaves its '%' as written, and the scan goes on after that '%',
// so the closing '%' may open the next name. Output is cut at `size` - 1.
// With `fromVariable`, each output byte gets a flag there: 1 when it came
// from a variable's value, 0 when it was written in `in`.
void expandEnvironmentPortable(const char *in, char *out, size_t size, uint8_t *fromVariable) {
  if (size == 0)
    return;
  size_t length = 0;
  while (*in != 0 && length < size - 1) {
    if (*in == '%') {
      const char *close = strchr(in + 1, '%');
      size_t nameLength = close ? size_t(close - in - 1) : 0;
      char name[256];
      if (nameLength > 0 && nameLength < sizeof(name)) {
        memcpy(name, in + 1, nameLength);
        name[nameLength] = 0;
        const char *setting = getenv(name);
        if (setting != nullptr) {
          while (*setting != 0 && length < size - 1) {
            if (fromVariable != nullptr)
              fromVariable[length] = 1;
            out[length++] = *setting++;
          }
          in = close + 1;
          continue;
        }
      }
    }
    if (fromVariable != nullptr)
      fromVariable[length] = 0;
    out[length++] = *in++;
  }
  out[length] = 0;
}

static int findScriptCommand(const char *name) {
  for (int i = 0; i < ScriptCommandCount; i++)
    if (equalIgnoreCase(name, commandNames[i]))
      return i;
  return -1;
}

// True when `path` ends in a folder separator (never a double-byte
// character's trail byte).
static bool endsWithSeparator(const char *path) {
  if (path[0] == 0)
    return false;
  const char *last = findLastCharMb(path, '\\');
  if (last != nullptr && last[1] == 0)
    return true;
  last = findLastCharMb(path, pathSeparator);
  return last != nullptr && last[1] == 0;
}

static void appendSeparator(char *path, size_t size) {
  const char separator[2] = {pathSeparator, 0};
  appendTerminated(path, separator, size);
}

// Text: `add` joins textHtml, after "<br>" when there is text already. The
// 5 spare bytes keep room for the next separator. When memory is short the
// text stays as it was.
static void appendScriptText(SfxState &state, const char *add) {
  size_t oldLength = state.textHtml ? strlen(state.textHtml) : 0;
  size_t separatorLength = state.textHtml ? 4 : 0;
  size_t addLength = strlen(add);
  char *grown = static_cast<char *>(memRealloc(state.textHtml, oldLength + separatorLength + addLength + 5));
  if (grown == nullptr)
    return;
  memcpy(grown + oldLength, "<br>", separatorLength);
  memcpy(grown + oldLength + separatorLength, add, addLength + 1);
  state.textHtml = grown;
}

// Path: the destination from the value. ".\" keeps a folder relative to the
// current one, "\" or a drive letter (or, on POSIX, a leading '/') is
// absolute, anything else goes under the program-files folder. The
// remembered destination may then replace it (SavePath).
static void applyPath(ScriptHost &host, SfxState &state, void *window, const char *value) {
  const char *p = value;
  if (*p == '"')
    p++;
  char dest[sizeof(state.scriptPath)];
  if (p[0] == '.' && (p[1] == '\\' || p[1] == pathSeparator)) {
    copyTerminated(dest, p + 2, sizeof(dest));
  } else if (p[0] == '\\' || p[0] == pathSeparator || (p[0] != 0 && p[1] == ':')) {
    copyTerminated(dest, p, sizeof(dest));
  } else {
    dest[0] = 0;
    host.programFilesDir(dest, sizeof(dest));
    dest[sizeof(dest) - 1] = 0;
    if (dest[0] != 0 && !endsWithSeparator(dest))
      appendSeparator(dest, sizeof(dest));
    appendTerminated(dest, p, sizeof(dest));
  }
  size_t length = strlen(dest);
  if (length > 0 && dest[length - 1] == '"')
    dest[length - 1] = 0;
  copyTerminated(state.scriptPath, dest, sizeof(state.scriptPath));
  if (state.savePath)
    host.loadSavedPath(dest);
  host.setDestination(window, dest, state.scriptPath);
}

// Writes the decimal digits of `n` at `out` (room for 11 bytes).
static void appendDecimal(char *out, uint32_t n) {
  char digits[11];
  int count = 0;
  do {
    digits[count++] = char('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (count > 0)
    *out++ = digits[--count];
  *out = 0;
}

// TempMode in the temporary-folder pass: the first "QozSFX<n>" under the
// system's temporary folder that the host can claim (a folder that was not
// there before) becomes the destination; then the value,
// when there is one, is asked as a Yes/No question (not when the command
// line made the run silent), and any answer but Yes cancels the run.
static void applyTempFolder(ScriptHost &host, SfxState &state, void *window, ScriptLine &line) {
  // The temporary path (up to 1,023 bytes), a separator, the prefix and up
  // to ten digits always fit: the number is never cut off.
  char folder[1024 + 32];
  folder[0] = 0;
  host.systemTempPath(folder, 1024);
  folder[1023] = 0;
  if (!endsWithSeparator(folder))
    appendSeparator(folder, sizeof(folder));
  appendTerminated(folder, "QozSFX", sizeof(folder));
  char *number = folder + strlen(folder);
  for (uint32_t n = 0;; n++) {
    appendDecimal(number, n);
    if (host.claimTempFolder(folder) != ScriptHost::TempFolderTaken || n == 0xFFFFFFFFu)
      break;
  }
  host.setDestinationText(window, folder);

  if (line.value[0] == 0 || state.silentFromCommandLine)
    return;
  const char *caption = nullptr;
  if (findCharMb(line.value, ',') == nullptr) {
    copyTerminated(line.question, line.value, sizeof(line.question));
    char *at = const_cast<char *>(findCharMb(line.question, '@'));
    if (at != nullptr) {
      *at = 0;
      caption = at + 1;
    }
  }
  if (caption == nullptr) {
    copyTerminated(line.question, line.fields[0], sizeof(line.question));
    caption = line.fields[1];
  }
  unescapeMessageText(line.question);
  if (!host.askYesNo(window, line.question, caption)) {
    state.tempDeclined = true;
    state.runState = CancelRequested;
    host.endDialog(window, 1);
  }
}

// One command of one line; `next` is the start of the following line, where
// a block begins.
static void applyCommand(ScriptHost &host, SfxState &state, void *window, ScriptPass pass, int command,
                         ScriptLine &line, bool hasValue, const char *next) {
  const char *value = line.value;
  switch (command) {
  case CmdDelete:
    if (pass == PassDelete)
      host.deleteByMask(value);
    break;
  case CmdText:
    if (pass == PassDialogInit) {
      if (hasValue) {
        appendScriptText(state, value);
      } else {
        char *block = readScriptBlock(next);
        if (block != nullptr)
          appendScriptText(state, block);
        memFree(block);
      }
    }
    break;
  case CmdTitle:
    if (pass == PassDialogInit)
      host.setWindowTitle(window, value);
    break;
  case CmdPath:
    if (pass == PassDialogInit)
      applyPath(host, state, window, value);
    break;
  case CmdSilent:
    // Level 1 is final, whether it came from the command line or a script.
    if (state.silentLevel != 1)
      state.silentLevel = isDigit(uint8_t(value[0])) ? value[0] - '0' : 2;
    break;
  case CmdOverwrite:
    if (value[0] == 0 || value[0] == '1') {
      state.overwriteAll = true;
      state.skipAll = false;
    } else if (value[0] == '0') {
      state.overwriteAll = false;
      state.skipAll = false;
    } else if (value[0] == '2') {
      state.overwriteAll = false;
      state.skipAll = true;
    }
    break;
  case CmdSetup:
    if (pass == PassSetup)
      host.runSetupCommand(line.value, false);
    break;
  case CmdTempMode:
    if (pass == PassPrescan) {
      state.tempMode = true;
      if (state.silentLevel == 0)
        state.silentLevel = 2;
    } else if (pass == PassTempFolder) {
      applyTempFolder(host, state, window, line);
    }
    break;
  case CmdLicense:
    if (pass == PassLicense) {
      if (value[0] != 0)
        host.setWindowTitle(window, value);
      // The block follows also when the line has a value; the last License wins.
      char *block = readScriptBlock(next);
      memFree(state.licenseText);
      state.licenseText = block;
    }
    break;
  case CmdPresetup:
    if (pass == PassPresetup)
      host.runSetupCommand(line.value, true);
    break;
  case CmdShortcut:
    if (pass == PassShortcut)
      host.createShortcut(line.fields);
    break;
  case CmdSavePath:
    if (pass == PassPrescan)
      state.savePath = true;
    break;
  default: // ExtSign is recognised and does nothing.
    break;
  }
}

// Walks every line once. The next line is always the one after the command's
// own line, so the lines of a block are interpreted as well. Without memory
// for the line buffers nothing is done (no error: the interpreter reports none).
void runScript(ScriptHost &host, SfxState &state, void *window, const char *text, ScriptPass pass) {
  if (text == nullptr)
    return;
  ScriptLine *line = static_cast<ScriptLine *>(memAlloc(sizeof(ScriptLine)));
  if (line == nullptr)
    return;
  const char *position = text;
  for (;;) {
    bool hasValue = false;
    const char *next = readScriptLine(&host, position, line->name, line->value, &hasValue);
    if (next == nullptr)
      break;
    const char *fieldPosition = line->value;
    for (int i = 0; i < scriptFieldCount; i++)
      fieldPosition = splitScriptField(fieldPosition, line->fields[i]);
    int command = findScriptCommand(line->name);
    if (command >= 0)
      applyCommand(host, state, window, pass, command, *line, hasValue, next);
    position = next;
  }
  memFree(line);
}
