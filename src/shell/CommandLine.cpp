#include "shell/CommandLine.h"

#include <cstring>

#include "platform/Text.h"
#include "shell/SfxState.h"

// A silent switch starts at `tail + i`: "-" first or after a blank, or "/"
// anywhere, then 's' or 'S', then the end or a blank.
static bool silentSwitchAt(const char *tail, size_t i) {
  char c = tail[i];
  bool opens = c == '/' || (c == '-' && (i == 0 || tail[i - 1] == ' '));
  if (!opens || (tail[i + 1] != 's' && tail[i + 1] != 'S'))
    return false;
  return tail[i + 2] == 0 || tail[i + 2] == ' ';
}

// The tail starts at the first blank or '/' after the program name (a quoted
// name ends at its closing quote; without one nothing is taken). It is kept
// as far as commandTail holds it, and only that part is searched for the
// switch. Characters inside double quotes are skipped, so a quoted "/s" is
// an argument for the setup program, not a switch. A tail of blanks alone
// is dropped.
void parseCommandLine(const char *commandLine, SfxState &state) {
  if (commandLine == nullptr)
    return;
  const char *c = commandLine;
  if (*c == '"') {
    c = strchr(c + 1, '"');
    if (c == nullptr)
      return;
  }
  const char *start = strpbrk(c, " /");
  if (start == nullptr)
    return;
  char *tail = state.commandTail;
  copyTerminated(tail, start, sizeof(state.commandTail));

  unsigned quotes = 0;
  bool nonBlankSeen = false;
  for (size_t i = 0; tail[i] != 0; i++) {
    if (tail[i] == '"')
      quotes++;
    if (quotes % 2 == 1)
      continue;
    if (tail[i] != ' ')
      nonBlankSeen = true;
    if (silentSwitchAt(tail, i)) {
      state.silentLevel = 1;
      state.silentFromCommandLine = true;
      break;
    }
  }
  if (!nonBlankSeen)
    tail[0] = 0;
}
