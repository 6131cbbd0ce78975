#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shell/CommandLine.h"
#include "shell/SfxState.h"

namespace {

struct Parsed {
  std::string tail;
  int silentLevel;
  bool fromCommandLine;
};

Parsed parse(const char *commandLine) {
  SfxState state{};
  parseCommandLine(commandLine, state);
  return {state.commandTail, state.silentLevel, state.silentFromCommandLine};
}

TEST(CommandLine, TailAndSilentSwitch) {
  struct Case {
    const char *commandLine;
    const char *tail;
    bool silent;
  } cases[] = {
      {"\"C:\\Program Files\\setup.exe\" /s", " /s", true},
      {"\"C:\\Program Files\\setup.exe\" -s", " -s", true},
      {"setup.exe -S", " -S", true},
      {"setup.exe /S", " /S", true},
      {"setup.exe/s", "/s", true},                 // '/' needs no blank before it
      {"setup.exe -s more args", " -s more args", true},
      {"setup.exe one -s", " one -s", true},
      {"setup.exe \"a b\" /s", " \"a b\" /s", true}, // quotes closed again before the switch
      {"setup.exe x-s", " x-s", false},            // '-' neither first nor after a blank
      {"setup.exe -sx", " -sx", false},
      {"setup.exe /silent", " /silent", false},
      {"setup.exe \"/s\"", " \"/s\"", false},      // quoted: an argument, not a switch
      {"setup.exe \"-s\"", " \"-s\"", false},
      {"setup.exe --s", " --s", false},
      {"setup.exe    ", "", false},                // blanks only: no tail
      {"setup.exe", "", false},
      {"\"C:\\a b\\setup.exe\"", "", false},
      {"\"C:\\a b\\setup.exe /s", "", false},      // no closing quote: nothing is taken
      {"\"C:\\a/b\\setup.exe\" x", " x", false},   // a '/' inside the quoted name does not start the tail
      {"", "", false},
  };
  for (const Case &c : cases) {
    Parsed p = parse(c.commandLine);
    EXPECT_EQ(p.tail, c.tail) << c.commandLine;
    EXPECT_EQ(p.silentLevel, c.silent ? 1 : 0) << c.commandLine;
    EXPECT_EQ(p.fromCommandLine, c.silent) << c.commandLine;
  }
  Parsed none = parse(nullptr);
  EXPECT_EQ(none.tail, "");
  EXPECT_EQ(none.silentLevel, 0);
}

// The tail keeps what its 1,024-byte buffer holds; a switch past that point
// is not seen, one before it is.
TEST(CommandLine, LongTailIsCutAtItsBuffer) {
  std::string longArgs(2000, 'a');
  Parsed late = parse(("setup.exe " + longArgs + " /s").c_str());
  EXPECT_EQ(late.tail.size(), sizeof(SfxState::commandTail) - 1);
  EXPECT_EQ(late.tail, (" " + longArgs).substr(0, sizeof(SfxState::commandTail) - 1));
  EXPECT_EQ(late.silentLevel, 0);

  Parsed early = parse(("setup.exe /s " + longArgs).c_str());
  EXPECT_EQ(early.tail.size(), sizeof(SfxState::commandTail) - 1);
  EXPECT_EQ(early.silentLevel, 1);
  EXPECT_TRUE(early.fromCommandLine);
}

} // namespace
