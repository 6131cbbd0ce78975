// The installer script interpreter on arbitrary text. Byte 0 picks the
// host's answers and the state the passes start from; the rest is the
// script. Every pass runs in the installer's order with a host that
// records each action and checks that every text it is handed is
// terminated within its buffer; then the line, field and block readers,
// the unescaping and the environment expansion run on the same text, each
// checked against the bounds its contract states.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Memory.h"
#include "platform/Text.h"
#include "shell/Script.h"
#include "shell/SfxState.h"

namespace {

[[noreturn]] void fail(const char *what) {
  fprintf(stderr, "%s\n", what);
  abort();
}

// Aborts unless `text` ends within `size` bytes.
void checkTerminated(const char *text, size_t size, const char *what) {
  if (text == nullptr || memchr(text, 0, size) == nullptr)
    fail(what);
}

class RecordingHost : public ScriptHost {
public:
  void setWindowTitle(void *, const char *text) override { record("title", text, scriptLineSize); }
  void setDestination(void *, const char *dest, const char *scriptPath) override {
    record("dest", dest, 1024);
    record("scriptPath", scriptPath, 1024);
  }
  void setDestinationText(void *, const char *text) override { record("destText", text, 1024 + 32); }
  void programFilesDir(char *out, size_t size) override { fillPath(out, size, longProgramFiles); }
  void systemTempPath(char *out, size_t size) override { fillPath(out, size, longTempPath); }
  void expandEnvironment(const char *in, char *out, size_t size) override {
    checkTerminated(in, scriptLineSize, "expansion input not terminated");
    expandEnvironmentPortable(in, out, size);
    checkTerminated(out, size, "expansion output not terminated");
  }
  bool askYesNo(void *, const char *question, const char *caption) override {
    record("ask", question, scriptLineSize);
    record("caption", caption, scriptLineSize);
    return answerYes;
  }
  void endDialog(void *, int) override { actions.push_back("end"); }
  void runSetupCommand(char *commandLine, bool presetup) override {
    record(presetup ? "presetup" : "setup", commandLine, scriptLineSize);
    // A host appends the installer's arguments to the caller's line buffer.
    appendTerminated(commandLine, " /tail", scriptLineSize);
    checkTerminated(commandLine, scriptLineSize, "setup line not terminated");
  }
  void deleteByMask(const char *mask) override { record("delete", mask, scriptLineSize); }
  void createShortcut(char fields[6][scriptLineSize]) override {
    for (int i = 0; i < 6; i++)
      record("shortcut", fields[i], scriptLineSize);
  }
  void loadSavedPath(char *path) override {
    checkTerminated(path, 1024, "saved path input not terminated");
    // A remembered destination as long as the buffer allows.
    if (longSavedPath) {
      memset(path, 'p', 1023);
      path[1023] = 0;
    }
  }

  void record(const char *what, const char *text, size_t size) {
    checkTerminated(text, size, what);
    actions.push_back(std::string(what) + ":" + text);
  }
  // The system's folders are short or fill the whole buffer; the temporary
  // folder does not exist, so the first free name is found at once.
  static void fillPath(char *out, size_t size, bool fill) {
    copyTerminated(out, "/nonexistent-qoz-fuzz/", size);
    if (fill && size > 0) {
      size_t length = strlen(out);
      memset(out + length, 'd', size - 1 - length);
      out[size - 1] = 0;
    }
  }

  std::vector<std::string> actions;
  bool answerYes = true;
  bool longProgramFiles = false;
  bool longTempPath = false;
  bool longSavedPath = false;
};

// The pieces on their own: the readers must advance within the text and
// keep every output within its buffer.
void checkReaders(const char *text, size_t length, uint8_t flags) {
  const char *end = text + length;
  char name[scriptLineSize], value[scriptLineSize], field[scriptLineSize];
  bool hasValue = false;
  const char *p = text;
  int lines = 0;
  while (const char *next = readScriptLine(nullptr, p, name, (flags & 1) ? value : nullptr, &hasValue)) {
    if (next <= p || next > end)
      fail("line reader left the text or did not advance");
    checkTerminated(name, scriptLineSize, "line name not terminated");
    if (flags & 1) {
      checkTerminated(value, scriptLineSize, "line value not terminated");
      const char *f = value;
      const char *valueEnd = value + strlen(value);
      for (int i = 0; i < 8 && f != nullptr; i++) {
        const char *nextField = splitScriptField(f, field);
        checkTerminated(field, scriptLineSize, "field not terminated");
        if (nextField != nullptr && (nextField <= f || nextField > valueEnd))
          fail("field splitter left the value or did not advance");
        f = nextField;
      }
    }
    // A block may start on every line; bound the work on long texts.
    if (lines++ < 16) {
      char *block = readScriptBlock(next);
      if (block == nullptr)
        fail("block reader failed");
      checkTerminated(block, scriptBlockSize, "block not terminated");
      memFree(block);
    }
    p = next;
  }

  // Unescaping only shrinks; the expansion keeps within any output size.
  std::string copy(text, length);
  size_t before = strlen(copy.c_str());
  unescapeMessageText(copy.data());
  if (strlen(copy.c_str()) > before)
    fail("unescaping grew the text");
  size_t outSize = 1 + flags % 64 * 8;
  std::vector<char> out(outSize);
  expandEnvironmentPortable(text, out.data(), outSize);
  checkTerminated(out.data(), outSize, "expansion not terminated");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    // Variables the expansion can meet: a short one, one longer than a line.
    setenv("QOZ", "v", 1);
    setenv("QOZLONG", std::string(5000, 'L').c_str(), 1);
    return true;
  }();
  (void)ready;
  if (size < 1 || size > 1 << 18)
    return 0;
  uint8_t flags = data[0];
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  size_t length = strlen(text.c_str());

  RecordingHost host;
  host.answerYes = (flags & 1) != 0;
  host.longProgramFiles = (flags & 2) != 0;
  host.longTempPath = (flags & 4) != 0;
  host.longSavedPath = (flags & 8) != 0;
  SfxState *state = static_cast<SfxState *>(calloc(1, sizeof(SfxState)));
  if (state == nullptr)
    return 0;
  state->silentFromCommandLine = (flags & 16) != 0;
  if (flags & 32)
    state->silentLevel = 1;
  void *window = &host;
  static const ScriptPass passes[] = {PassPrescan, PassDialogInit, PassLicense, PassPresetup, PassTempFolder,
                                      PassDelete,  PassSetup,      PassShortcut};
  for (ScriptPass pass : passes)
    runScript(host, *state, pass == PassSetup ? nullptr : window, text.c_str(), pass);

  checkTerminated(state->scriptPath, sizeof(state->scriptPath), "destination not terminated");
  if (state->licenseText != nullptr)
    checkTerminated(state->licenseText, scriptBlockSize, "license not terminated");
  // Text lines are joined with "<br>": at most the lines' own bytes, a
  // block per line, and the separators.
  if (state->textHtml != nullptr && strlen(state->textHtml) > (length + 1) * (4 + scriptBlockSize))
    fail("text grew beyond its lines");
  if (state->silentLevel < 0 || state->silentLevel > 9)
    fail("silent level out of range");
  memFree(state->textHtml);
  memFree(state->licenseText);
  free(state);

  checkReaders(text.c_str(), length, flags >> 6 | (flags & 0x3F) << 2);
  return 0;
}
