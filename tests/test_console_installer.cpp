// The Linux console installer, run as a real program on installers built
// here: the stub with an archive behind it whose comment is the script.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/ArchiveBuilder.h"
#include "support/TestUtil.h"

namespace {

struct RunResult {
  int exitCode;
  std::string output; // stdout and stderr together
};

// `text` in single quotes for /bin/sh, quotes inside included.
std::string shellQuoted(const std::string &text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string programCommand(const std::string &path) {
  std::string emulator = QOZ_TEST_EMULATOR;
  return (emulator.empty() ? "" : emulator + " ") + shellQuoted(path);
}

RunResult runCommand(const std::string &cmd) {
  RunResult r{-1, ""};
  FILE *p = popen(cmd.c_str(), "r");
  if (!p)
    return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
    r.output.append(buf, n);
  int status = pclose(p);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The setup program of most installers here: a shell script without a run
// bit that writes its working folder and its arguments to $OUT/marker.
const char *setupScript = "#!/bin/sh\nprintf '%s|' \"$(pwd)\" \"$@\" > \"$OUT/marker\"\n";

struct Entry {
  std::string name;
  std::string content;
  uint8_t hostOs = 2;
  uint32_t attr = 0x20;
};

class ConsoleInstaller : public ::testing::Test {
protected:
  void SetUp() override {
    top = makeTempDir();
    mkdir((top + "/home").c_str(), 0755);
    mkdir((top + "/tmp").c_str(), 0755);
    ASSERT_TRUE(readFile(QOZ_STUB_PATH, stub));
    if (stub.size() > 500000)
      GTEST_SKIP() << "this build's stub (" << stub.size() << " bytes) is larger than the marker search window";
  }
  void TearDown() override { removeTree(top); }

  // Writes top/name: the stub, then an archive with `script` as its
  // comment (none when empty) and `entries`.
  std::string build(const std::string &script, const std::vector<Entry> &entries,
                    const std::string &name = "setup.run") {
    ArchiveBuilder ab;
    if (!script.empty()) {
      EntrySpec cmt;
      cmt.type = 0x7A;
      cmt.name = "CMT";
      cmt.data.assign(script.begin(), script.end());
      cmt.attr = 0;
      ab.addEntry(cmt);
    }
    for (const Entry &e : entries) {
      EntrySpec entry;
      entry.name = e.name;
      entry.data.assign(e.content.begin(), e.content.end());
      entry.hostOs = e.hostOs;
      entry.attr = e.attr;
      ab.addEntry(entry);
    }
    ab.addEnd();
    std::string path = top + "/" + name;
    writeFile(path, stub + toString(ab.bytes));
    chmod(path.c_str(), 0755);
    return path;
  }

  // Runs the installer in `top` without a terminal, with its own home and
  // temporary folders.
  RunResult run(const std::string &args, const std::string &name = "setup.run") {
    std::string cmd = "cd '" + top + "' && env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME='" + top +
                      "/home' TMPDIR='" + top + "/tmp' OUT='" + top + "' " + programCommand(top + "/" + name) +
                      " " + args + " </dev/null 2>&1";
    return runCommand(cmd);
  }

  std::string marker() {
    std::string s;
    return readFile(top + "/marker", s) ? s : std::string("(no marker)");
  }

  std::string top, stub;
};

const char *fullScript = "Title=Demo App\r\n"
                         "Text\r\n{\r\n<b>Demo</b> installs <i>things</i>.</p>Second paragraph.\r\n}\r\n"
                         "License=Demo license\r\n{\r\nYou may use this.\r\n}\r\n"
                         "Path=demoapp\r\n"
                         "Setup=setup.sh\r\n"
                         "Shortcut=D,app.bin -x 50%,,Runs the demo,Demo App\r\n";

TEST_F(ConsoleInstaller, InstallsWithoutTerminalWhenTheLicenseIsAccepted) {
  std::string binary("\x7F" "ELF\0\1\2\3", 8);
  build(fullScript, {{"app.bin", binary, 3, 0100755}, {"setup.sh", setupScript}, {"doc/readme.txt", "read me\n"}});
  RunResult r = run("--accept --target dest -- one 'two words'");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // Title, text and license as plain text: tags gone, paragraphs kept.
  EXPECT_TRUE(contains(r.output, "Demo App\n========\n")) << r.output;
  EXPECT_TRUE(contains(r.output, "Demo installs things.\n\nSecond paragraph.")) << r.output;
  EXPECT_TRUE(contains(r.output, "Demo license\n============\nYou may use this.")) << r.output;
  EXPECT_FALSE(contains(r.output, "MB/s")) << r.output; // no progress line into a pipe
  std::string s;
  ASSERT_TRUE(readFile(top + "/dest/app.bin", s));
  EXPECT_EQ(s, binary);
  ASSERT_TRUE(readFile(top + "/dest/doc/readme.txt", s));
  EXPECT_EQ(s, "read me\n");
  struct stat st;
  ASSERT_EQ(stat((top + "/dest/app.bin").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  // Setup ran in the destination with the arguments after "--".
  EXPECT_EQ(marker(), top + "/dest|one|two words|");
  // The shortcut is a desktop entry; '%' is doubled in Exec.
  ASSERT_TRUE(readFile(top + "/home/.local/share/applications/Demo App.desktop", s)) << r.output;
  EXPECT_TRUE(contains(s, "Name=Demo App\n")) << s;
  EXPECT_TRUE(contains(s, "Exec=\"" + top + "/dest/app.bin\" -x 50%%\n")) << s;
  EXPECT_TRUE(contains(s, "Path=" + top + "/dest\n")) << s;
  EXPECT_TRUE(contains(s, "Comment=Runs the demo\n")) << s;
}

TEST_F(ConsoleInstaller, LicenseIsDeclinedWithoutTerminalOrAcceptance) {
  build(fullScript, {{"app.bin", "x"}, {"setup.sh", setupScript}});
  for (const char *args : {"--target dest", "--quiet --target dest", "-s --target dest"}) {
    RunResult r = run(args);
    EXPECT_EQ(r.exitCode, 255) << args << "\n" << r.output;
    EXPECT_TRUE(contains(r.output, "--accept")) << r.output;
    EXPECT_FALSE(pathExists(top + "/dest")) << args;
    EXPECT_FALSE(pathExists(top + "/marker")) << args;
  }
  RunResult quiet = run("--quiet --accept --target dest");
  EXPECT_EQ(quiet.exitCode, 0) << quiet.output;
  EXPECT_EQ(quiet.output, "");
  EXPECT_TRUE(pathExists(top + "/dest/app.bin"));
}

TEST_F(ConsoleInstaller, ListCheckNoexecAndHelp) {
  build("Setup=setup.sh\n", {{"app.bin", "abc"}, {"setup.sh", setupScript}});
  struct Case {
    const char *args;
    const char *mustShow;
    bool installs;
  } cases[] = {
      {"--list", "           3  app.bin\n", false},
      {"--check", "Every file of the installer is intact", false},
      {"--help", "--noexec", false},
      {"--noexec --target dest", "Installed into", true},
  };
  for (const Case &c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.exitCode, 0) << c.args << "\n" << r.output;
    EXPECT_TRUE(contains(r.output, c.mustShow)) << c.args << "\n" << r.output;
    EXPECT_EQ(pathExists(top + "/dest/app.bin"), c.installs) << c.args;
    EXPECT_FALSE(pathExists(top + "/marker")) << c.args;
    EXPECT_FALSE(pathExists(top + "/app.bin")) << c.args;
  }
  RunResult bad = run("--bogus");
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_TRUE(contains(bad.output, "usage")) << bad.output;
}

TEST_F(ConsoleInstaller, DamagedInstallerWritesNothingAndRunsNothing) {
  std::string path = build("Setup=setup.sh\nPresetup=touch presetup-ran\n",
                           {{"setup.sh", setupScript}, {"app.bin", "payload bytes"}});
  std::string bytes;
  ASSERT_TRUE(readFile(path, bytes));
  size_t at = bytes.rfind("payload bytes");
  ASSERT_NE(at, std::string::npos);
  bytes[at] ^= 0x20;
  writeFile(path, bytes);
  for (const char *args : {"--check", "--accept --target dest"}) {
    RunResult r = run(args);
    EXPECT_EQ(r.exitCode, 3) << args << "\n" << r.output;
    EXPECT_TRUE(contains(r.output, "CRC failed in app.bin")) << r.output;
  }
  EXPECT_FALSE(pathExists(top + "/dest"));
  EXPECT_FALSE(pathExists(top + "/marker"));

  // Not an installer at all: the stub alone.
  writeFile(top + "/bare.run", stub);
  chmod((top + "/bare.run").c_str(), 0755);
  RunResult bare = run("--target dest", "bare.run");
  EXPECT_EQ(bare.exitCode, 2) << bare.output;
  EXPECT_TRUE(contains(bare.output, "The archive is either in unknown format or damaged")) << bare.output;
}

// Presetup runs before Delete, Delete before the extraction, in the
// destination; Setup after it.
TEST_F(ConsoleInstaller, PresetupDeleteAndSetupRunInOrderInTheDestination) {
  build("Presetup=sh -c \"ls > ../before.txt\"\n"
        "Presetup=missing-program --flag\n"
        "Delete=old*\n"
        "Setup=setup.sh\n",
        {{"setup.sh", setupScript}, {"new.txt", "n"}});
  mkdir((top + "/dest").c_str(), 0755);
  mkdir((top + "/dest/olddir").c_str(), 0755);
  writeFile(top + "/dest/olddir/inner.txt", "i");
  writeFile(top + "/dest/old1.txt", "o");
  writeFile(top + "/dest/keep.txt", "k");
  RunResult r = run("--target dest");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  std::string before;
  ASSERT_TRUE(readFile(top + "/before.txt", before)) << r.output;
  EXPECT_EQ(before, "keep.txt\nold1.txt\nolddir\n");
  EXPECT_FALSE(pathExists(top + "/dest/old1.txt"));
  EXPECT_FALSE(pathExists(top + "/dest/olddir"));
  EXPECT_TRUE(pathExists(top + "/dest/keep.txt"));
  EXPECT_TRUE(pathExists(top + "/dest/new.txt"));
  EXPECT_EQ(marker(), top + "/dest|");
}

// A Delete mask never reaches out of the destination: the parent's files
// and the destination's siblings stay, whichever way the mask climbs.
TEST_F(ConsoleInstaller, DeleteNeverLeavesTheDestination) {
  build("Delete=../*\nDelete=..\nDelete=sub/../../keep.txt\nDelete=./../sibling\nDelete=gone*\n",
        {{"new.txt", "n"}});
  mkdir((top + "/dest").c_str(), 0755);
  mkdir((top + "/dest/sub").c_str(), 0755);
  mkdir((top + "/sibling").c_str(), 0755);
  writeFile(top + "/keep.txt", "k");
  writeFile(top + "/dest/gone.txt", "g");
  RunResult r = run("--target dest");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(pathExists(top + "/keep.txt"));
  EXPECT_TRUE(pathExists(top + "/sibling"));
  EXPECT_TRUE(pathExists(top + "/setup.run"));
  EXPECT_TRUE(pathExists(top + "/dest/new.txt"));
  EXPECT_FALSE(pathExists(top + "/dest/gone.txt")); // a mask inside still deletes
}

// A link in the destination to a folder outside: the installer writes
// nothing through it, and its run-bit pass leaves a program there alone.
TEST_F(ConsoleInstaller, LinksInTheDestinationDoNotLeadOutside) {
  std::string program = "#!/bin/sh\necho tool\n";
  build("", {{"sub/tool", program}, {"ok.txt", "fine"}});
  mkdir((top + "/outside").c_str(), 0755);
  writeFile(top + "/outside/tool", "#!/bin/sh\necho theirs\n");
  chmod((top + "/outside/tool").c_str(), 0644);
  mkdir((top + "/dest").c_str(), 0755);
  ASSERT_EQ(symlink((top + "/outside").c_str(), (top + "/dest/sub").c_str()), 0);
  RunResult r = run("--target dest");
  EXPECT_EQ(r.exitCode, 9) << r.output;
  std::string s;
  ASSERT_TRUE(readFile(top + "/outside/tool", s));
  EXPECT_EQ(s, "#!/bin/sh\necho theirs\n");
  struct stat st;
  ASSERT_EQ(stat((top + "/outside/tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(pathExists(top + "/dest/ok.txt"));
}

// The installer reads the file it was started from, not what its path
// names later: another installer put in its place after the check (by
// Presetup here, as anyone who can write to the folder could while the
// license is read) is neither extracted nor run.
TEST_F(ConsoleInstaller, ReadsItsOwnFileEvenWhenThePathIsReplaced) {
  build("Setup=setup.sh\n", {{"setup.sh", "#!/bin/sh\necho other > \"$OUT/marker\"\n"}, {"other.txt", "o"}},
        "other.run");
  build("Presetup=sh -c 'mv \"$sfxname\" \"$sfxname.old\" && cp \"$OUT/other.run\" \"$sfxname\"'\n"
        "Setup=setup.sh\n",
        {{"setup.sh", "#!/bin/sh\necho original > \"$OUT/marker\"\n"}, {"original.txt", "x"}});
  RunResult r = run("--target dest");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(pathExists(top + "/setup.run.old")) << r.output; // the swap took place
  EXPECT_TRUE(pathExists(top + "/dest/original.txt"));
  EXPECT_FALSE(pathExists(top + "/dest/other.txt"));
  EXPECT_EQ(marker(), "original\n");
}

// On a terminal (script(1) gives one) the listing, the script's title and
// text and the announcements show control characters escaped; into a pipe
// they go as stored.
TEST_F(ConsoleInstaller, ControlCharactersAreEscapedOnATerminal) {
  if (std::system("command -v script >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "script(1) is not installed";
  build("Title=T\x1B]0;title\x07X\nText=say \x1B[2Jhi\n", {{"e\x1B[31mvil.txt", "x"}});
  std::string inner = "cd '" + top + "' && HOME='" + top + "/home' " + programCommand(top + "/setup.run");
  for (const char *args : {"--list", "--target dest -o+"}) {
    RunResult r = runCommand("script -qec \"" + inner + " " + args + "\" /dev/null </dev/null 2>&1");
    EXPECT_EQ(r.output.find('\x1B'), std::string::npos) << args << "\n" << r.output;
    EXPECT_EQ(r.output.find('\x07'), std::string::npos) << args << "\n" << r.output;
    EXPECT_TRUE(contains(r.output, "e\\x1B[31mvil.txt")) << args << "\n" << r.output;
  }
  RunResult onTerminal = runCommand("script -qec \"" + inner + " --target dest -o+\" /dev/null </dev/null 2>&1");
  EXPECT_TRUE(contains(onTerminal.output, "T\\x1B]0;title\\x07X")) << onTerminal.output;
  EXPECT_TRUE(contains(onTerminal.output, "say \\x1B[2Jhi")) << onTerminal.output;
  RunResult piped = run("--list");
  EXPECT_TRUE(contains(piped.output, "e\x1B[31mvil.txt")) << piped.output;
}

TEST_F(ConsoleInstaller, SetupForms) {
  struct Case {
    const char *setup;
    Entry program;
    int exitCode;
    const char *markerText; // with "$TOP" for the destination's parent
  } cases[] = {
      // a program with a run bit runs itself (its own interpreter line)
      {"Setup=run.py arg", {"run.py", "#!/bin/sh\necho \"direct $1\" > \"$OUT/marker\"\n", 3, 0100755}, 0,
       "direct arg\n"},
      // a line that names no file of the installer is a shell command line
      {"Setup=echo shell line > \"$OUT/marker\"", {"x.txt", "x"}, 0, "shell line\n"},
      // a quoted program name with a blank
      {"Setup=\"my setup.sh\" a", {"my setup.sh", setupScript}, 0, "$TOP/dest|a|"},
      // a failing program: the files stay, the run ends with a warning
      {"Setup=fail.sh", {"fail.sh", "#!/bin/sh\nexit 4\n"}, 1, nullptr},
      // a document is neither a program nor a script
      {"Setup=readme.txt", {"readme.txt", "words"}, 1, nullptr},
  };
  for (const Case &c : cases) {
    removeTree(top + "/dest");
    unlink((top + "/marker").c_str());
    build(std::string(c.setup) + "\n", {c.program});
    RunResult r = run("--target dest");
    EXPECT_EQ(r.exitCode, c.exitCode) << c.setup << "\n" << r.output;
    EXPECT_TRUE(pathExists(top + "/dest/" + c.program.name)) << c.setup;
    if (c.markerText) {
      std::string expected = c.markerText;
      size_t at = expected.find("$TOP");
      if (at != std::string::npos)
        expected.replace(at, 4, top);
      EXPECT_EQ(marker(), expected) << c.setup << "\n" << r.output;
    }
  }
}

// %sfxname% and %sfxdest% are data for the shell wherever the line puts
// them: outside quotes, in double and in single quotes, after a backslash,
// behind the installer's own program and in a plain shell command line.
// The installer's own name carries what would otherwise be shell syntax.
TEST_F(ConsoleInstaller, ExpandedValuesReachSetupAsData) {
  const char *names[] = {"y (1).run", "it's \"here\".run", "$(touch pwned) `touch pwned`.run",
                         "back\\slash;&|$HOME.run"};
  struct Case {
    const char *setup;
    const char *expected; // SELF: the installer's path, DEST: the destination
  } cases[] = {
      {"Setup=setup.sh --from=%sfxname% \\%sfxdest% \"%sfxname%\" '%sfxname%'", "DEST|--from=SELF|DEST|SELF|SELF|"},
      {"Setup=sh setup.sh x%sfxname%x \"in %sfxname%\" 'in '%sfxdest%", "DEST|xSELFx|in SELF|in DEST|"},
  };
  for (const char *name : names) {
    for (const Case &c : cases) {
      removeTree(top + "/dest");
      unlink((top + "/marker").c_str());
      build(std::string(c.setup) + "\n", {{"setup.sh", setupScript}}, name);
      RunResult r = run("--target dest", name);
      EXPECT_EQ(r.exitCode, 0) << name << "\n" << c.setup << "\n" << r.output;
      std::string expected = c.expected;
      for (size_t at; (at = expected.find("SELF")) != std::string::npos;)
        expected.replace(at, 4, top + "/" + name);
      for (size_t at; (at = expected.find("DEST")) != std::string::npos;)
        expected.replace(at, 4, top + "/dest");
      EXPECT_EQ(marker(), expected) << name << "\n" << c.setup << "\n" << r.output;
      EXPECT_FALSE(pathExists(top + "/dest/pwned")) << name;
      unlink((top + "/" + name).c_str());
    }
  }
}

// The installer's password is gone from its arguments, which other users
// can read, by the time a setup program runs (its parent is the installer).
TEST_F(ConsoleInstaller, PasswordIsWipedFromTheArguments) {
  if (!std::string(QOZ_TEST_EMULATOR).empty())
    GTEST_SKIP() << "the emulator keeps the arguments of its own command line";
  build("Setup=tr '\\0' ' ' < /proc/$PPID/cmdline > \"$OUT/marker\"\n", {{"a.txt", "a"}});
  RunResult r = run("-pSECRET-WORD --target dest");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  std::string shown = marker();
  EXPECT_NE(shown.find("--target dest"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("SECRET"), std::string::npos) << shown;
}

TEST_F(ConsoleInstaller, TempModeUsesAFreshFolderAndRemovesIt) {
  build("TempMode\nSetup=setup.sh\n", {{"setup.sh", setupScript}, {"a.txt", "a"}});
  RunResult r = run("");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  std::string where = marker();
  EXPECT_EQ(where.rfind(top + "/tmp/QozSFX", 0), 0u) << where;
  EXPECT_EQ(runCommand("ls -A '" + top + "/tmp'").output, ""); // removed at the end
  EXPECT_FALSE(pathExists(top + "/a.txt"));

  // The question of TempMode: no terminal declines it, --accept answers yes.
  build("TempMode=Install the demo?,Demo\nSetup=setup.sh\n", {{"setup.sh", setupScript}});
  unlink((top + "/marker").c_str());
  EXPECT_EQ(run("").exitCode, 255);
  EXPECT_FALSE(pathExists(top + "/marker"));
  EXPECT_EQ(run("--accept").exitCode, 0);
  EXPECT_TRUE(pathExists(top + "/marker"));
}

TEST_F(ConsoleInstaller, SavePathOffersTheLastDestination) {
  std::string script = "SavePath\nPath=" + top + "/default\n";
  build(script, {{"a.txt", "a"}});
  EXPECT_EQ(run("").exitCode, 0);
  EXPECT_TRUE(pathExists(top + "/default/a.txt"));
  EXPECT_EQ(run("--target chosen").exitCode, 0);
  std::string saved;
  ASSERT_TRUE(readFile(top + "/home/.config/tamblo-sfx/paths", saved));
  EXPECT_EQ(saved, top + "/default\t" + top + "/chosen\n");
  removeTree(top + "/chosen");
  RunResult r = run("");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(pathExists(top + "/chosen/a.txt")) << r.output;
}

TEST_F(ConsoleInstaller, ExistingFilesWithoutTerminal) {
  struct Case {
    const char *script;
    const char *args;
    const char *expected;
  } cases[] = {
      {"", "", "new"},            // nobody to ask: replaced
      {"Overwrite=2\n", "", "old"}, // the script says skip
      {"", "-o-", "old"},
  };
  for (const Case &c : cases) {
    build(c.script, {{"f.txt", "new"}});
    mkdir((top + "/dest").c_str(), 0755);
    writeFile(top + "/dest/f.txt", "old");
    run(std::string(c.args) + " --target dest");
    std::string s;
    ASSERT_TRUE(readFile(top + "/dest/f.txt", s));
    EXPECT_EQ(s, c.expected) << c.script << c.args;
  }
}

// The license prompt and the destination question on a real terminal: tmux
// gives the installer one. Accepted, the installer asks for the folder
// (answered "dest") and installs; declined, or Ctrl+C typed at the prompt,
// it ends with 255 and nothing.
TEST_F(ConsoleInstaller, LicenseAndDestinationOnATerminal) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "tmux is not installed";
  build(fullScript, {{"app.bin", std::string(3 << 20, 'z')}, {"setup.sh", setupScript}});
  struct Case {
    const char *keys;
    const char *exitLine;
    bool installs;
  } cases[] = {{"n Enter", "exit=255\n", false}, {"C-c", "exit=255\n", false}, {"y Enter", "exit=0\n", true}};
  int caseNumber = 0;
  for (const Case &c : cases) {
    unlink((top + "/done").c_str());
    std::string session = "qoz" + top.substr(top.rfind('.') + 1) + std::to_string(caseNumber++);
    std::string log = top + "/terminal.log";
    std::string inner = "cd '" + top + "' && HOME='" + top + "/home' OUT='" + top + "' " +
                        programCommand(top + "/setup.run") + "; echo \"exit=\\$?\" > '" + top + "/done'; sleep 30";
    std::string tmux = "tmux -L '" + session + "' ";
    ASSERT_EQ(std::system((tmux + "new-session -d -s s -x 100 -y 40 \"" + inner + "\"").c_str()), 0);
    std::system((tmux + "pipe-pane -t s -o 'cat >> " + log + "'").c_str());
    auto screen = [&] { return runCommand(tmux + "capture-pane -p -t s").output; };
    // Waits (polling, at most a minute) until the screen shows `text`.
    auto waitFor = [&](const std::string &text) {
      for (int i = 0; i < 600; i++) {
        if (contains(screen(), text))
          return true;
        usleep(100000);
      }
      return false;
    };
    EXPECT_TRUE(waitFor("Do you accept the license? [y/n]:")) << screen();
    EXPECT_TRUE(contains(screen(), "You may use this.")) << screen();
    std::system((tmux + "send-keys -t s " + c.keys).c_str());
    if (c.installs) {
      EXPECT_TRUE(waitFor("Install into [")) << screen();
      std::system((tmux + "send-keys -t s dest Enter").c_str());
    }
    bool finished = false;
    for (int i = 0; i < 600 && !(finished = pathExists(top + "/done")); i++)
      usleep(100000);
    std::string shown = screen();
    std::system((tmux + "kill-server 2>/dev/null").c_str());
    ASSERT_TRUE(finished) << shown;
    std::string s;
    readFile(top + "/done", s);
    EXPECT_EQ(s, c.exitLine) << shown;
    EXPECT_EQ(pathExists(top + "/dest/app.bin"), c.installs) << shown;
    EXPECT_EQ(pathExists(top + "/marker"), c.installs) << shown;
    if (c.installs) {
      EXPECT_TRUE(contains(shown, "Installed into " + top + "/dest")) << shown;
      // The progress line went to the terminal (and was wiped before the next line).
      std::string raw;
      readFile(log, raw);
      EXPECT_TRUE(contains(raw, "% ")) << raw;
      EXPECT_TRUE(contains(raw, " MB/s")) << raw;
    }
  }
}

} // namespace
