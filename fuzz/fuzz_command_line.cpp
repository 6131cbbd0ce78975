// The installer's command-line parser on arbitrary text. The tail it keeps
// must be a terminated piece of the command line, the silent level 0 or 1,
// and the silent flags must agree; a second parse of the same line must
// give the same state.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/CommandLine.h"
#include "shell/SfxState.h"

namespace {

[[noreturn]] void fail(const char *what) {
  fprintf(stderr, "%s\n", what);
  abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 16)
    return 0;
  std::string line(reinterpret_cast<const char *>(data), size);
  static SfxState state, again;
  state = SfxState{};
  again = SfxState{};
  parseCommandLine(line.c_str(), state);
  if (memchr(state.commandTail, 0, sizeof(state.commandTail)) == nullptr)
    fail("tail not terminated");
  if (strstr(line.c_str(), state.commandTail) == nullptr)
    fail("tail is not a piece of the command line");
  if (state.commandTail[0] != 0 && state.commandTail[0] != ' ' && state.commandTail[0] != '/')
    fail("tail starts elsewhere than at a blank or slash");
  if (state.silentLevel != 0 && state.silentLevel != 1)
    fail("silent level out of range");
  if (state.silentFromCommandLine != (state.silentLevel == 1))
    fail("silent flags disagree");
  if (state.silentFromCommandLine && strpbrk(state.commandTail, "sS") == nullptr)
    fail("silent without a switch in the tail");
  parseCommandLine(line.c_str(), again);
  if (strcmp(state.commandTail, again.commandTail) != 0 || state.silentLevel != again.silentLevel)
    fail("a second parse differs");
  return 0;
}
