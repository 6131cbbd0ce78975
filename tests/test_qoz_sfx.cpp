// qoz sfx: installers glued from a stub, a message block and an archive,
// then run as the real console installer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/Messages.h"
#include "support/ArchiveBuilder.h"
#include "support/TestUtil.h"

namespace {

// exitCode is -1 when the shell could not be started or the child did not exit normally; output
// holds stdout and stderr together.
struct RunResult {
  int exitCode;
  std::string output;
};

std::string programCommand(const std::string &path) {
  // QOZ_TEST_EMULATOR is empty for native runs; otherwise it is put before the quoted path so the
  // program runs under it.
  std::string emulator = QOZ_TEST_EMULATOR;
  return (emulator.empty() ? "" : emulator + " ") + "'" + path + "'";
}

// stdin comes from /dev/null, so a program that asks a question reads end of file instead of
// waiting. stderr is folded into stdout, so the tests can search error messages in the same text.
RunResult runShell(const std::string &cmd) {
  RunResult r{-1, ""};
  FILE *p = popen((cmd + " </dev/null 2>&1").c_str(), "r");
  if (!p)
    return r;
  char buf[4096];
  size_t n;
  // Reads in chunks until end of file; the whole output is kept in memory.
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
    r.output.append(buf, n);
  // pclose waits for the child to end and returns its wait status.
  int status = pclose(p);
  // A child ended by a signal has no exit status, and gets -1 like a failed start.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Every test gets a fresh temporary folder as its working directory, and TearDown removes the
// whole tree again.
class QozSfx : public ::testing::Test {
protected:
  void SetUp() override {
    top = makeTempDir();
    std::string stub;
    ASSERT_TRUE(readFile(QOZ_STUB_PATH, stub));
    // The 600000-byte stub case below expects the refusal "finds its archive only in the first",
    // so a built stub above 500000 bytes could not be glued, and the tests are skipped.
    if (stub.size() > 500000)
      GTEST_SKIP() << "this build's stub (" << stub.size() << " bytes) is larger than the marker search window";
  }
  void TearDown() override { removeTree(top); }

  RunResult qoz(const std::string &args, const std::string &tool = QOZ_TOOL_PATH) {
    // Runs from top so every relative name in args resolves inside the test folder; tool can be
    // replaced to run an installed copy.
    return runShell("cd '" + top + "' && " + programCommand(tool) + " " + args);
  }
  RunResult installer(const std::string &path, const std::string &args) {
    // OUT tells setup.sh where to write its marker, and HOME points at top so anything the
    // installer puts under the home folder stays inside the test folder.
    return runShell("cd '" + top + "' && OUT='" + top + "' HOME='" + top + "' " + programCommand(path) + " " + args);
  }

  // A bare archive with a script that runs setup.sh after the extraction.
  std::string makeArchive(const std::string &name = "app.qoz", const std::string &content = "application") {
    // The CMT entry comes first and carries the script: its Setup line names setup.sh, which
    // writes "ran" to $OUT/marker, so the marker proves the script ran after extraction.
    ArchiveBuilder ab;
    EntrySpec cmt;
    cmt.type = 0x7A;
    cmt.name = "CMT";
    std::string script = "Title=Glued\nSetup=setup.sh\n";
    cmt.data.assign(script.begin(), script.end());
    cmt.attr = 0;
    ab.addEntry(cmt);
    ab.addFile("app.txt", content);
    ab.addFile("setup.sh", "#!/bin/sh\necho ran > \"$OUT/marker\"\n");
    ab.addEnd();
    // Returns the full path, though the callers here rely on the fixed name in top.
    writeFile(top + "/" + name, ab.bytes);
    return top + "/" + name;
  }

  std::string top;
};

TEST_F(QozSfx, GluesAnArchiveBehindTheLinuxStub) {
  makeArchive();
  RunResult made = qoz("sfx -o setup.run --stub linux --from app.qoz");
  ASSERT_EQ(made.exitCode, 0) << made.output;
  std::string stub, archive, installerBytes;
  readFile(QOZ_STUB_PATH, stub);
  readFile(top + "/app.qoz", archive);
  readFile(top + "/setup.run", installerBytes);
  // Gluing adds nothing between the two parts and changes neither of them.
  EXPECT_EQ(installerBytes, stub + archive); // the stub, then the archive straight behind it
  struct stat st;
  ASSERT_EQ(stat((top + "/setup.run").c_str(), &st), 0);
  // The owner's execute bit must be set so the installer can be started directly.
  EXPECT_TRUE(st.st_mode & S_IXUSR);

  // The installer may replace the archive it is made of.
  writeFile(top + "/same.qoz", archive);
  // Input and output are the same file, so the archive has to be read in full before the output is
  // replaced.
  ASSERT_EQ(qoz("sfx -o same.qoz --stub linux --from same.qoz").exitCode, 0);
  std::string same;
  readFile(top + "/same.qoz", same);
  EXPECT_TRUE(same == stub + archive);
  // The .sfxnew side name must not be left behind once the output is in place.
  EXPECT_FALSE(pathExists(top + "/same.qoz.sfxnew"));

  // The archive lister still finds the archive behind the stub.
  RunResult listed = qoz("l setup.run");
  EXPECT_EQ(listed.exitCode, 0) << listed.output;
  EXPECT_TRUE(contains(listed.output, "setup.sh")) << listed.output;
  // --target dest extracts into top/dest; the script's Title "Glued" must appear in the console
  // output.
  RunResult run = installer(top + "/setup.run", "--target dest");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(contains(run.output, "Glued")) << run.output;
  std::string s;
  ASSERT_TRUE(readFile(top + "/dest/app.txt", s));
  EXPECT_EQ(s, "application");
  ASSERT_TRUE(readFile(top + "/marker", s)) << run.output;
  EXPECT_EQ(s, "ran\n");
}

TEST_F(QozSfx, RefusesWhatWouldNotMakeAWorkingInstaller) {
  makeArchive();
  ASSERT_EQ(qoz("sfx -o glued.run --stub linux --from app.qoz").exitCode, 0);
  // 600000 bytes is larger than the 500000-byte window in which the installer looks for its
  // archive.
  writeFile(top + "/huge.stub", std::string(600000, 'x'));
  writeFile(top + "/text.txt", "not an archive\n");
  struct Case {
    std::string args;
    int exitCode;
    const char *mustShow;
  } cases[] = {
      {"sfx -o a.run --stub '" + std::string(QOZ_STUB_PATH) + "' --from app.qoz", 0, "bytes of stub"},
      {"sfx -o a.run --stub glued.run --from app.qoz", 2, "already holds an archive"},
      {"sfx -o a.run --stub linux --from glued.run", 2, "is not a bare archive"},
      {"sfx -o a.run --stub linux --from text.txt", 2, "is not a bare archive"},
      {"sfx -o a.run --stub linux --from missing.qoz", 6, "cannot open missing.qoz"},
      {"sfx -o a.run --stub huge.stub --from app.qoz", 2, "finds its archive only in the first"},
      {"sfx -o a.run --stub missing.stub --from app.qoz", 6, "cannot read the stub"},
      {"sfx --stub linux --from app.qoz", 2, "-o"},
      {"sfx -o a.run --stub linux --bogus app.qoz", 2, "--bogus"},
  };
  for (const Case &c : cases) {
    // a.run is removed before each case, so the check below sees only what this run wrote: the
    // file exists exactly when the exit code is 0.
    unlink((top + "/a.run").c_str());
    RunResult r = qoz(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.output;
    EXPECT_TRUE(contains(r.output, c.mustShow)) << c.args << "\n" << r.output;
    EXPECT_EQ(pathExists(top + "/a.run"), c.exitCode == 0) << c.args;
  }
}

// An icon, version or elevation that cannot be used, or a stub that cannot
// take them, ends before anything is packed or written.
TEST_F(QozSfx, RefusesBrandingItCannotApplyAndWritesNothing) {
  makeArchive();
  writeFile(top + "/bad.ico", "not an icon");
  // app.txt is the input for the second form, where the tool packs the file itself before gluing.
  writeFile(top + "/app.txt", "application");
  struct Case {
    const char *args;
    const char *mustShow;
  } cases[] = {
      {"--stub linux --icon bad.ico", "not a Windows executable"},
      {"--stub linux --icon missing.ico", "cannot read the icon missing.ico"},
      {"--stub linux --version FileVersion=beta", "FileVersion must start with a version number"},
      {"--stub linux --version Comments=x", "unknown version field \"Comments\""},
      {"--stub linux --version ProductName=", "ProductName is empty"},
      {"--stub linux --elevation maybe", "--elevation takes user, admin or auto"},
  };
  for (const Case &c : cases) {
    // Each refusal is tried with both input forms; neither may print "packed into" or leave the
    // output or one of its two temporary names.
    for (const char *input : {"--from app.qoz", "app.txt"}) {
      std::string args = std::string("sfx -o a.exe ") + c.args + " " + input;
      RunResult r = qoz(args);
      EXPECT_EQ(r.exitCode, 2) << args << "\n" << r.output;
      EXPECT_TRUE(contains(r.output, c.mustShow)) << args << "\n" << r.output;
      EXPECT_FALSE(contains(r.output, "packed into")) << args << ": packed before refusing\n" << r.output;
      EXPECT_FALSE(pathExists(top + "/a.exe")) << args;
      EXPECT_FALSE(pathExists(top + "/a.exe.sfxnew")) << args;
      EXPECT_FALSE(pathExists(top + "/a.exe.sfxtmp.qoz")) << args;
    }
  }
}

// The installed layout: <prefix>/bin/qoz finds <prefix>/lib/tamblo-sfx/*;
// a stub that is not there is named with the command that builds it.
TEST_F(QozSfx, FindsStubsInTheInstalledLayout) {
  makeArchive();
  std::string tool, stub;
  ASSERT_TRUE(readFile(QOZ_TOOL_PATH, tool));
  ASSERT_TRUE(readFile(QOZ_STUB_PATH, stub));
  // Builds <prefix>/bin and <prefix>/lib/tamblo-sfx, and copies in the tool and only the linux
  // stub.
  ASSERT_EQ(std::system(("mkdir -p '" + top + "/prefix/bin' '" + top + "/prefix/lib/tamblo-sfx'").c_str()), 0);
  std::string installedTool = top + "/prefix/bin/qoz";
  writeFile(installedTool, tool);
  chmod(installedTool.c_str(), 0755);
  writeFile(top + "/prefix/lib/tamblo-sfx/tamblo-sfx-linux", stub);

  RunResult made = qoz("sfx -o setup.run --stub linux --from app.qoz", installedTool);
  EXPECT_EQ(made.exitCode, 0) << made.output;
  // The tool reports the stub path it took, relative to its own bin folder.
  EXPECT_TRUE(contains(made.output, "prefix/bin/../lib/tamblo-sfx/tamblo-sfx-linux")) << made.output;
  // Neither Windows stub was copied, so both kinds must fail with exit 2, naming the missing .exe
  // path and the build command.
  for (const char *kind : {"windows", "windows64"}) {
    RunResult missing = qoz(std::string("sfx -o setup.exe --stub ") + kind + " --from app.qoz", installedTool);
    EXPECT_EQ(missing.exitCode, 2) << kind;
    EXPECT_TRUE(contains(missing.output, std::string("the ") + kind + " stub is not there")) << missing.output;
    EXPECT_TRUE(contains(missing.output, "lib/tamblo-sfx/tamblo-sfx-" + std::string(kind) + ".exe")) << missing.output;
    EXPECT_TRUE(contains(missing.output, "cmake --build build-win-")) << missing.output;
  }
  // The default stub is the i686 Windows one.
  EXPECT_TRUE(contains(qoz("sfx -o setup.exe --from app.qoz", installedTool).output, "windows stub"));
  EXPECT_FALSE(pathExists(top + "/setup.exe"));
}

TEST_F(QozSfx, MessageBlockTranslatesTheInstaller) {
  makeArchive("app.qoz", "payload text");
  // The buffer holds the message key and its terminator.
  char key[9];
  messageKey('s', nullptr, "CRC failed in %s", key);
  // A translation file with CRLF line ends and a comment line, mapping the key to the German text.
  writeFile(top + "/de.txt", std::string("# German\r\n") + key + "=\"Pruefsumme falsch in %s\"\r\n");
  RunResult made = qoz("sfx -o setup.run --stub linux --lang de.txt --from app.qoz");
  ASSERT_EQ(made.exitCode, 0) << made.output;
  std::string bytes;
  readFile(top + "/setup.run", bytes);
  // rfind takes the last occurrence, which is the stored content of app.txt in the archive behind
  // the stub.
  size_t at = bytes.rfind("payload text");
  ASSERT_NE(at, std::string::npos);
  // Flipping the lowest bit of one content byte makes the checksum test fail for app.txt.
  bytes[at] ^= 0x01;
  writeFile(top + "/setup.run", bytes);
  RunResult run = installer(top + "/setup.run", "--check");
  // --check reports the damaged file with exit code 3, using the translated text with %s filled in
  // by the file name.
  EXPECT_EQ(run.exitCode, 3) << run.output;
  EXPECT_TRUE(contains(run.output, "Pruefsumme falsch in app.txt")) << run.output;
}

// The first volume gets the stub; the others follow under the names the
// installer derives from its own (in a folder whose name has a digit).
TEST_F(QozSfx, VolumeSetBehindTheStub) {
  // The digit in "out2" checks that the installer's volume naming only changes its own file name.
  ASSERT_EQ(mkdir((top + "/out2").c_str(), 0755), 0);
  RunResult made = qoz("sfx -o out2/setup.run --stub linux --from '" + dataPath("volumes_stored.part1.qoz") + "'");
  ASSERT_EQ(made.exitCode, 0) << made.output;
  std::string listing = runShell("ls '" + top + "/out2'").output;
  // The three parts are setup.run, which carries the stub, and setup.r00 and setup.r01.
  EXPECT_EQ(listing, "setup.r00\nsetup.r01\nsetup.run\n");
  // Both --check and extraction must find the other volumes from the installer's own name.
  RunResult check = installer(top + "/out2/setup.run", "--check");
  EXPECT_EQ(check.exitCode, 0) << check.output;
  RunResult run = installer(top + "/out2/setup.run", "--target dest");
  EXPECT_EQ(run.exitCode, 0) << run.output;
}

// The one-command form: the writer's switches and a folder, glued at once.
TEST_F(QozSfx, BuildsAnInstallerFromAFolderAndAScript) {
  std::string src = top + "/src";
  ASSERT_EQ(std::system(("mkdir -p '" + src + "/bin' '" + src + "/doc'").c_str()), 0);
  // 14 bytes that begin like an ELF executable, so the packed program looks like a real binary.
  std::string program("\x7F" "ELF\2\1\1\0binary", 14);
  writeFile(src + "/bin/tool", program);
  chmod((src + "/bin/tool").c_str(), 0755);
  // The text begins with '#' but not "#!", so only its mode, not its content, decides whether it
  // may run.
  writeFile(src + "/doc/readme.txt", "#not a script, just text\n");
  // setup.sh writes its working folder and each argument, each followed by '|', so spaces inside
  // an argument stay visible.
  writeFile(src + "/setup.sh", "#!/bin/sh\nprintf '%s|' \"$(pwd)\" \"$@\" > \"$OUT/marker\"\n");
  writeFile(top + "/script.txt", "Title=From a folder\nSetup=setup.sh\n");
  // Packs src recursively with -m5, takes the script from script.txt with -z, and glues in the
  // same run.
  RunResult made = qoz("sfx -o setup.run --stub linux -r -m5 -zscript.txt src/.");
  ASSERT_EQ(made.exitCode, 0) << made.output;
  EXPECT_EQ(runShell("ls '" + top + "'").output, "script.txt\nsetup.run\nsrc\n"); // no temporary archive left

  RunResult listed = qoz("l setup.run");
  EXPECT_TRUE(contains(listed.output, "Title=From a folder")) << listed.output;
  // Everything after "--" is handed to the Setup program; 'y z' must arrive as one argument.
  RunResult run = installer(top + "/setup.run", "--accept --target dest -- x 'y z'");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  for (const char *name : {"bin/tool", "doc/readme.txt", "setup.sh"}) {
    std::string a, b;
    ASSERT_TRUE(readFile(src + "/" + name, a));
    ASSERT_TRUE(readFile(top + "/dest/" + name, b)) << name;
    EXPECT_EQ(a, b) << name;
  }
  std::string s;
  ASSERT_TRUE(readFile(top + "/marker", s)) << run.output;
  // The setup program ran inside dest with the two arguments x and "y z".
  EXPECT_EQ(s, top + "/dest|x|y z|");
  // The writer keeps each file's mode: the program's run bit arrives, the
  // text gets none.
  struct stat st;
  ASSERT_EQ(stat((top + "/dest/bin/tool").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  ASSERT_EQ(stat((top + "/dest/doc/readme.txt").c_str(), &st), 0);
  EXPECT_FALSE(st.st_mode & S_IXUSR);

  // Both forms at once, or a writer failure: no installer, nothing left.
  RunResult both = qoz("sfx -o other.run --stub linux --from setup.run src/.");
  EXPECT_EQ(both.exitCode, 2) << both.output;
  RunResult missing = qoz("sfx -o other.run --stub linux missing-folder");
  EXPECT_EQ(missing.exitCode, 2) << missing.output;
  // Only dest and marker from the run above were added; the two failed runs left nothing.
  EXPECT_EQ(runShell("ls '" + top + "'").output, "dest\nmarker\nscript.txt\nsetup.run\nsrc\n");
}

// In a folder others can write to, links planted at the temporary names
// the writer and sfx used to take lead nowhere: no file behind them is
// written, the outputs get the mode of a new file (a program's for the
// installer) and no temporary file stays.
TEST_F(QozSfx, PlantedLinksAtTemporaryNamesAreNeverWrittenThrough) {
  ASSERT_EQ(mkdir((top + "/src").c_str(), 0755), 0);
  writeFile(top + "/src/a.txt", "content");
  writeFile(top + "/victim", "precious");
  // The three names are the temporary files of the archive writer and of sfx; each is a link to
  // victim.
  for (const char *planted : {"app.qoz.qoztmp", "setup.run.sfxnew", "setup.run.sfxtmp.qoz"})
    ASSERT_EQ(symlink((top + "/victim").c_str(), (top + "/" + planted).c_str()), 0) << planted;
  // With umask 022 a new file gets 0644 and a program 0755; with 077 they get 0600 and 0700, so a
  // mode that ignores the umask or is copied from the link target would show.
  for (const char *mask : {"022", "077"}) {
    std::string umaskCommand = std::string("umask ") + mask + " && ";
    RunResult archived = runShell("cd '" + top + "' && " + umaskCommand + programCommand(QOZ_TOOL_PATH) +
                                  " a -f app.qoz src/.");
    ASSERT_EQ(archived.exitCode, 0) << archived.output;
    RunResult made = runShell("cd '" + top + "' && " + umaskCommand + programCommand(QOZ_TOOL_PATH) +
                              " sfx -o setup.run --stub linux src/.");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    std::string s;
    ASSERT_TRUE(readFile(top + "/victim", s));
    EXPECT_EQ(s, "precious");
    struct stat st;
    // lstat reports the output itself, so a link left in its place would be seen instead of being
    // followed.
    ASSERT_EQ(lstat((top + "/app.qoz").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, std::string(mask) == "022" ? 0644u : 0600u) << mask;
    ASSERT_EQ(lstat((top + "/setup.run").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, std::string(mask) == "022" ? 0755u : 0700u) << mask;
    unlink((top + "/app.qoz").c_str());
    unlink((top + "/setup.run").c_str());
  }
  // The planted links are still there unchanged, and no other temporary file is left.
  EXPECT_EQ(runShell("ls '" + top + "'").output,
            "app.qoz.qoztmp\nsetup.run.sfxnew\nsetup.run.sfxtmp.qoz\nsrc\nvictim\n");
}

// Volumes from the writer: the first part gets the stub.
TEST_F(QozSfx, WriterVolumesBehindTheStub) {
  std::string noise;
  // The same linear congruential sequence on every run gives the same 150000 bytes; the top byte
  // of each state is used.
  uint32_t state = 99;
  for (int i = 0; i < 150000; i++) {
    state = state * 1103515245u + 12345u;
    noise.push_back(char(state >> 24));
  }
  ASSERT_EQ(mkdir((top + "/src").c_str(), 0755), 0);
  writeFile(top + "/src/noise.bin", noise);
  // Stored with -m0 in 64k volumes, the data needs three parts: setup.run with the stub, then
  // setup.r00 and setup.r01.
  RunResult made = qoz("sfx -o setup.run --stub linux -m0 -v64k src/.");
  ASSERT_EQ(made.exitCode, 0) << made.output;
  EXPECT_EQ(runShell("ls '" + top + "'").output, "setup.r00\nsetup.r01\nsetup.run\nsrc\n");
  RunResult run = installer(top + "/setup.run", "--target dest");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::string s;
  ASSERT_TRUE(readFile(top + "/dest/noise.bin", s));
  // The bytes are compared whole, so any lost or reordered volume content would show.
  EXPECT_TRUE(s == noise);
}

} // namespace
