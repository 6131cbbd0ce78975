#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "support/ArchiveBuilder.h"
#include "support/TestUtil.h"

namespace {

struct RunResult {
  int exitCode;
  std::string output; // stdout and stderr together
};

// Starts a program of this build, through the build's emulator when its
// programs do not run on this machine directly (the 32-bit build).
std::string programCommand(const std::string &path) {
  std::string emulator = QOZ_TEST_EMULATOR;
  return (emulator.empty() ? "" : emulator + " ") + "'" + path + "'";
}

// `limits`: shell commands run first (in the same shell).
RunResult runQoz(const std::string &args, const std::string &cwd = "", const std::string &limits = "") {
  std::string cmd = limits + (cwd.empty() ? "" : "cd '" + cwd + "' && ") + programCommand(QOZ_TOOL_PATH) + " " +
                    args + " </dev/null 2>&1";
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

// runQoz with writes limited to `blocks` 512-byte blocks per file: a write
// past the limit fails as on a full disk (the signal it would raise is
// ignored).
RunResult runQozOnFullDisk(const std::string &args, const std::string &cwd, int blocks) {
  return runQoz(args, cwd, "trap '' XFSZ && ulimit -f " + std::to_string(blocks) + " && ");
}

size_t countOf(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    n++;
  return n;
}

class QozCli : public ::testing::Test {
protected:
  void SetUp() override { top = makeTempDir(); }
  void TearDown() override { removeTree(top); }
  std::string top;
};

TEST_F(QozCli, TestExtractListOnStoredFixtures) {
  for (const char *name : {"basic.qoz", "windows_host.qoz", "unicode_names.qoz", "no_end_block.qoz"}) {
    RunResult t = runQoz("t " + dataPath(name));
    EXPECT_EQ(t.exitCode, 0) << name << "\n" << t.output;
    RunResult x = runQoz("x " + dataPath(name) + " '" + top + "/" + name + ".out'");
    EXPECT_EQ(x.exitCode, 0) << name << "\n" << x.output;
    RunResult l = runQoz("l " + dataPath(name));
    EXPECT_EQ(l.exitCode, 0) << name;
    EXPECT_NE(l.output.find("test"), std::string::npos) << l.output;
  }
  std::string s;
  ASSERT_TRUE(readFile(top + "/windows_host.qoz.out/testdir/test.txt", s));
  EXPECT_EQ(s.size(), 16u);
}

TEST_F(QozCli, CompressedEncryptedAndMultiVolumeFixtures) {
  struct Case {
    std::string args;
    int exitCode;
    const char *mustShow;
  } cases[] = {
      {"t " + dataPath("lz_normal.qoz"), 0, nullptr},
      {"t " + dataPath("lz_lowdist.qoz"), 0, nullptr},
      {"t " + dataPath("comment.qoz"), 0, nullptr},
      {"l " + dataPath("comment.qoz"), 0, "with archive comment"},
      {"t " + dataPath("ppm_lz_switch.qoz"), 0, nullptr},
      {"t " + dataPath("volumes_stored.part1.qoz"), 0, "Extracting from volumes_stored.part3.qoz"},
      {"t -ppassword " + dataPath("encrypted_headers.qoz"), 0, nullptr},
      {"l -ppassword " + dataPath("encrypted_headers.qoz"), 0, "d.txt"},
      {"t -pwrong " + dataPath("encrypted_headers.qoz"), 3, "CRC failed in the encrypted file"},
      {"t " + dataPath("encrypted_headers.qoz"), 255, nullptr}, // no terminal to ask on
      {"t " + dataPath("encrypted_entries.qoz"), 255, "Wrong password for b.txt"},
      {"t -pwrong " + dataPath("encrypted_entries.qoz"), 3, "CRC failed in the encrypted file b.txt (wrong password ?)"},
  };
  for (const Case &c : cases) {
    RunResult r = runQoz(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.output;
    if (c.mustShow) {
      EXPECT_NE(r.output.find(c.mustShow), std::string::npos) << c.args << "\n" << r.output;
    }
  }
  // b.txt is encrypted with "password", d.txt with "password2"; one run
  // asks for one password, so each run gets one of them right and removes
  // the output of the other.
  RunResult x = runQoz("x -ppassword " + dataPath("encrypted_entries.qoz") + " '" + top + "/enc'");
  EXPECT_EQ(x.exitCode, 3);
  EXPECT_NE(x.output.find("CRC failed in the encrypted file d.txt (wrong password ?)"), std::string::npos) << x.output;
  std::string s;
  for (const char *name : {"a.txt", "b.txt", "c.txt"}) {
    ASSERT_TRUE(readFile(top + "/enc/" + name, s)) << name << "\n" << x.output;
    EXPECT_EQ(s.size(), 18u);
  }
  EXPECT_FALSE(pathExists(top + "/enc/d.txt"));
  RunResult x2 = runQoz("x -ppassword2 " + dataPath("encrypted_entries.qoz") + " '" + top + "/enc2'");
  EXPECT_EQ(x2.exitCode, 3);
  ASSERT_TRUE(readFile(top + "/enc2/d.txt", s)) << x2.output;
  EXPECT_EQ(s, "This is from d.txt");
  EXPECT_FALSE(pathExists(top + "/enc2/b.txt"));
  // A wrong password: the plain entries are written, the encrypted ones
  // fail their check and leave nothing.
  RunResult w = runQoz("x -pwrong " + dataPath("encrypted_entries.qoz") + " '" + top + "/wrong'");
  EXPECT_EQ(w.exitCode, 3);
  EXPECT_TRUE(pathExists(top + "/wrong/a.txt"));
  EXPECT_TRUE(pathExists(top + "/wrong/c.txt"));
  EXPECT_FALSE(pathExists(top + "/wrong/b.txt"));
  EXPECT_FALSE(pathExists(top + "/wrong/d.txt"));
}

TEST_F(QozCli, OverwriteSwitchesAndExitCodes) {
  ArchiveBuilder ab;
  ab.addFile("f.txt", "new");
  ab.addEnd();
  writeFile(top + "/a.qoz", ab.bytes);
  writeFile(top + "/f.txt", "old");
  std::string s;
  // No terminal: existing files are skipped; nothing written means a warning.
  EXPECT_EQ(runQoz("x a.qoz", top).exitCode, 1);
  readFile(top + "/f.txt", s);
  EXPECT_EQ(s, "old");
  EXPECT_EQ(runQoz("x -o- a.qoz", top).exitCode, 1);
  EXPECT_EQ(runQoz("x -o+ a.qoz", top).exitCode, 0);
  readFile(top + "/f.txt", s);
  EXPECT_EQ(s, "new");

  EXPECT_EQ(runQoz("x " + top + "/missing.qoz").exitCode, 6);
  EXPECT_EQ(runQoz("q a.qoz", top).exitCode, 2);
  RunResult h = runQoz("-h");
  EXPECT_EQ(h.exitCode, 0);
  EXPECT_NE(h.output.find("usage"), std::string::npos);

  Bytes bad = ab.bytes;
  bad[bad.size() - 7 - 3] ^= 0xFF; // a content byte: the CRC fails
  writeFile(top + "/bad.qoz", bad);
  RunResult t = runQoz("t bad.qoz", top);
  EXPECT_EQ(t.exitCode, 3);
  EXPECT_NE(t.output.find("CRC failed in f.txt"), std::string::npos) << t.output;
}

// A password prompt refused for the first entry of an archive whose entries
// are all encrypted: nothing was written, which records a warning, but the
// run was cancelled and ends with 255. Without a terminal the prompt
// counts as refused. A CRC error recorded before stays.
TEST_F(QozCli, ARefusedPasswordEndsWith255EvenAfterAWarning) {
  ASSERT_EQ(mkdir((top + "/src").c_str(), 0755), 0);
  writeFile(top + "/src/a.txt", "alpha");
  writeFile(top + "/src/b.txt", "beta");
  ASSERT_EQ(runQoz("a -psecret all.qoz src", top).exitCode, 0);
  for (const char *command : {"x all.qoz out", "t all.qoz"}) {
    RunResult r = runQoz(command, top);
    EXPECT_EQ(r.exitCode, 255) << command << "\n" << r.output;
  }
  EXPECT_FALSE(pathExists(top + "/out/src/a.txt"));
}

TEST_F(QozCli, FilesThatAreNoArchivesAreReported) {
  std::string noise;
  uint32_t state = 12345;
  for (int i = 0; i < 70000; i++) {
    state = state * 1103515245u + 12345u;
    noise.push_back(char(state >> 24));
  }
  struct Case {
    const char *name;
    std::string content;
  } cases[] = {{"empty.bin", ""}, {"notes.txt", "just some text\nin two lines\n"}, {"noise.bin", noise}};
  for (const Case &c : cases) {
    writeFile(top + "/" + c.name, c.content);
    for (const char *command : {"l", "t", "x"}) {
      RunResult r = runQoz(std::string(command) + " " + c.name + (command[0] == 'x' ? " out" : ""), top);
      EXPECT_EQ(r.exitCode, 2) << command << " " << c.name << "\n" << r.output;
      EXPECT_EQ(r.output, "The archive is either in unknown format or damaged\n") << command << " " << c.name;
    }
  }
  EXPECT_FALSE(pathExists(top + "/out")); // nothing made for a file that is no archive
}

// A full disk ends `a` with a fatal error and `x` with a write error; the
// failure is reported once, and neither leaves the file it was writing.
TEST_F(QozCli, FullDiskEndsTheRunAndLeavesNoPartialFile) {
  // Stored (-m0), so the archive is larger than the 51,200 bytes allowed.
  ASSERT_EQ(mkdir((top + "/src").c_str(), 0755), 0);
  writeFile(top + "/src/small.txt", "small");
  writeFile(top + "/src/large.bin", std::string(200000, 'z'));

  RunResult a = runQozOnFullDisk("a -m0 full.qoz src", top, 100);
  EXPECT_EQ(a.exitCode, 2) << a.output;
  EXPECT_NE(a.output.find("cannot write full.qoz: "), std::string::npos) << a.output;
  EXPECT_FALSE(pathExists(top + "/full.qoz"));
  EXPECT_FALSE(pathExists(top + "/full.qoz.qoztmp"));

  ASSERT_EQ(runQoz("a -m0 full.qoz src", top).exitCode, 0);
  RunResult x = runQozOnFullDisk("x full.qoz out", top, 100);
  EXPECT_EQ(x.exitCode, 5) << x.output;
  EXPECT_EQ(countOf(x.output, "Write error in the file"), 1u) << x.output;
  EXPECT_FALSE(pathExists(top + "/out/src/large.bin"));
}

TEST_F(QozCli, VersionAndHelp) {
  RunResult v = runQoz("--version");
  EXPECT_EQ(v.exitCode, 0);
  EXPECT_EQ(v.output.rfind("qoz ", 0), 0u) << v.output;
  RunResult h = runQoz("--help");
  EXPECT_EQ(h.exitCode, 0);
  for (const char *line : {"  x ", "  t ", "  l ", "  a ", "  sfx ", "--version"})
    EXPECT_NE(h.output.find(line), std::string::npos) << line << "\n" << h.output;
}

TEST_F(QozCli, SelfExtractingFileOpensLikeABareArchive) {
  std::string stub;
  ASSERT_TRUE(readFile(QOZ_TOOL_PATH, stub)); // any executable will do as a stub
  std::string arc;
  ASSERT_TRUE(readFile(dataPath("basic.qoz"), arc));
  if (stub.size() + 7 > 524273)
    stub.resize(200000);
  writeFile(top + "/setup.bin", stub + arc);
  RunResult t = runQoz("t setup.bin", top);
  EXPECT_EQ(t.exitCode, 0) << t.output;
  RunResult l = runQoz("l setup.bin", top);
  EXPECT_NE(l.output.find("testdir/test.txt"), std::string::npos) << l.output;
}

TEST_F(QozCli, ConsoleStubExtractsItsOwnArchive) {
  std::string stub, arc;
  ASSERT_TRUE(readFile(QOZ_STUB_PATH, stub));
  ASSERT_TRUE(readFile(dataPath("windows_host.qoz"), arc));
  EXPECT_EQ(stub.find("***messages**"), std::string::npos); // no marker text in the image
  if (stub.size() > 500000)
    GTEST_SKIP() << "this build's stub (" << stub.size() << " bytes) is larger than the marker search window";
  writeFile(top + "/setup", stub + arc);
  chmod((top + "/setup").c_str(), 0755);
  std::string cmd = "cd '" + top + "' && " + programCommand("./setup") + " out </dev/null >/dev/null 2>&1";
  int status = std::system(cmd.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string s;
  ASSERT_TRUE(readFile(top + "/out/testshortcut.lnk", s));
  EXPECT_EQ(s.size(), 441u);
}

} // namespace
