// `qoz a` end to end: archives written by the tool with every option and
// read back by the tool's own test and extract commands, byte for byte,
// with times and attributes.
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pack/Packer.h"
#include "support/TestUtil.h"

namespace {

struct RunResult {
  int exitCode;
  std::string output;
};

// The tool, started through the build's emulator when its programs do not
// run on this machine directly (the 32-bit build).
std::string toolCommand() {
  std::string emulator = QOZ_TEST_EMULATOR;
  return (emulator.empty() ? "" : emulator + " ") + "'" + QOZ_TOOL_PATH + "'";
}

RunResult runTool(const std::string &args, const std::string &cwd) {
  std::string cmd = "cd '" + cwd + "' && " + toolCommand() + " " + args + " </dev/null 2>&1";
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

void setTime(const std::string &path, time_t sec, long nsec) {
  struct timespec ts[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), ts, 0)) << path;
}

std::string textContent(size_t size, uint32_t seed) {
  static const char *words[] = {"setup ", "file ", "window ", "the ", "installer ", "copy\n", "of ", "7 "};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < size)
    s += words[rng() % 8];
  s.resize(size);
  return s;
}

std::string randomContent(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(size, 0);
  for (char &c : s)
    c = char(rng());
  return s;
}

// Every regular file and folder below `root` (relative names, sorted).
void listTree(const std::string &root, const std::string &rel, std::vector<std::string> &out) {
  DIR *d = opendir((root + "/" + rel).c_str());
  if (!d)
    return;
  std::vector<std::string> names;
  while (struct dirent *e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
      names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string &n : names) {
    std::string r = rel.empty() ? n : rel + "/" + n;
    out.push_back(r);
    struct stat st;
    if (lstat((root + "/" + r).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      listTree(root, r, out);
  }
}

// Compares two trees: names, kinds, content, modification times (to the
// archive's 100 ns) and the permission bits of files.
void expectSameTree(const std::string &a, const std::string &b, const std::string &what) {
  std::vector<std::string> left, right;
  listTree(a, "", left);
  listTree(b, "", right);
  ASSERT_EQ(left, right) << what;
  for (const std::string &r : left) {
    struct stat sa, sb;
    ASSERT_EQ(0, lstat((a + "/" + r).c_str(), &sa));
    ASSERT_EQ(0, lstat((b + "/" + r).c_str(), &sb));
    ASSERT_EQ(S_ISDIR(sa.st_mode), S_ISDIR(sb.st_mode)) << what << ": " << r;
    if (S_ISDIR(sa.st_mode))
      continue;
    std::string ca, cb;
    ASSERT_TRUE(readFile(a + "/" + r, ca));
    ASSERT_TRUE(readFile(b + "/" + r, cb));
    EXPECT_TRUE(ca == cb) << what << ": content of " << r;
    EXPECT_EQ(sa.st_mtim.tv_sec, sb.st_mtim.tv_sec) << what << ": time of " << r;
    EXPECT_EQ(sa.st_mtim.tv_nsec / 100, sb.st_mtim.tv_nsec / 100) << what << ": time of " << r;
    EXPECT_EQ(sa.st_mode & 0777, sb.st_mode & 0777) << what << ": permissions of " << r;
  }
}

// A Windows executable as far as the writer looks: headers naming one code
// section at 0x400 and one data section after it (`data`, or 5000 bytes of
// noise). The code calls and jumps to a few dozen places, as compiled code
// does.
std::string executableContent(uint32_t codeSize, uint16_t machine, uint32_t seed, const std::string &data = "") {
  std::mt19937 rng(seed);
  uint32_t dataSize = data.empty() ? 5000 : uint32_t(data.size());
  std::string s(0x400 + codeSize + dataSize, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int k = 0; k < 4; k++)
      s[at + k] = char(v >> (8 * k));
  };
  s[0] = 'M';
  s[1] = 'Z';
  put32(0x3C, 0x80);
  s.replace(0x80, 4, std::string("PE\0\0", 4));
  s[0x84] = char(machine);
  s[0x85] = char(machine >> 8);
  s[0x86] = 2;    // sections
  s[0x94] = 0x70; // optional header size
  uint32_t table = 0x80 + 24 + 0x70;
  put32(table + 16, codeSize);
  put32(table + 20, 0x400);
  put32(table + 36, 0x60000020);
  put32(table + 40 + 16, dataSize);
  put32(table + 40 + 20, 0x400 + codeSize);
  put32(table + 40 + 36, 0xC0000040);
  for (uint32_t pos = 0x400; pos + 16 < 0x400 + codeSize;) {
    s[pos++] = char(0x48);
    s[pos++] = char(0x89 + rng() % 3);
    s[pos++] = char(rng() % 64);
    s[pos] = rng() % 4 ? char(0xE8) : char(0xE9);
    uint32_t target = 0x400 + (rng() % 40) * 997;
    put32(pos + 1, target - (pos + 5));
    pos += 5 + rng() % 4;
  }
  for (size_t i = 0x400 + codeSize; i < s.size(); i++)
    s[i] = data.empty() ? char(rng() % 8) : data[i - 0x400 - codeSize];
  return s;
}

class WriterRoundTrip : public ::testing::Test {
protected:
  void SetUp() override {
    top = makeTempDir();
    src = top + "/src";
    mkdir(src.c_str(), 0755);
    mkdir((src + "/empty folder").c_str(), 0755);
    mkdir((src + "/deep").c_str(), 0755);
    mkdir((src + "/deep/er").c_str(), 0755);
    writeFile(src + "/readme.txt", textContent(300000, 1));
    writeFile(src + "/random.bin", randomContent(70000, 2));
    writeFile(src + "/empty.dat", std::string());
    writeFile(src + "/deep/er/twice.txt", textContent(300000, 1) + "end");
    writeFile(src + "/deep/\xc3\xbcnic\xc3\xb6" "de \xe2\x82\xac \xf0\x9f\x93\xa6.txt", "unicode name\n");
    writeFile(src + "/deep/one", "x");
    writeFile(src + "/locked.txt", "read only\n");
    chmod((src + "/locked.txt").c_str(), 0444);
    writeFile(src + "/deep/run.sh", "#!/bin/sh\necho run\n");
    // Code longer than one block of the x86 filter, and a second program,
    // which a solid stream codes with the filter defined afresh.
    writeFile(src + "/tool.exe", executableContent(300000, 0x8664, 3));
    writeFile(src + "/deep/lib.dll", executableContent(40000, 0x14C, 4));
    chmod((src + "/deep/run.sh").c_str(), 0750);
    // An odd second and a sub-second part, and a time before 2000.
    setTime(src + "/readme.txt", 1700000001, 123456700);
    setTime(src + "/deep/one", 946684799, 999999900);
    writeFile(top + "/script.txt", "Title=Tamblo\nSilent=1\n");
  }
  void TearDown() override { removeTree(top); }

  // Name of the first volume or the archive itself.
  std::string firstFile(const std::string &base) {
    std::string part = top + "/" + base + ".part1.qoz";
    return pathExists(part) ? part : top + "/" + base + ".qoz";
  }

  std::string top, src;
};

TEST_F(WriterRoundTrip, EveryOptionReadsBackExactly) {
  struct Case {
    const char *options;
    const char *password; // for reading back
    bool comment;
  } cases[] = {
      {"-m0", "", false},
      {"-m1", "", true},
      {"-m3 -s", "", false},
      {"-m5", "", false},
      {"-m2 -s -pS3cret", "S3cret", false},
      {"-m0 -hpS3cret", "S3cret", true},
      {"-m3 -s -hpS3cret -v3001", "S3cret", true},
      {"-m0 -v777", "", false},
      {"-m4 -v64k -pS3cret", "S3cret", true},
      {"-m1 -s -v1001 -hpx", "x", false},
      // Solid at -m5: text entries by the PPM model, the others by LZ, in turns.
      {"-m5 -s", "", true},
      {"-m5 -s -v20000 -pS3cret", "S3cret", false},
  };
  int n = 0;
  for (const Case &c : cases) {
    std::string base = "arc" + std::to_string(n);
    std::string out = top + "/out" + std::to_string(n++);
    std::string args = std::string("a -r ") + c.options + (c.comment ? " -zscript.txt " : " ") + base + ".qoz src";
    RunResult a = runTool(args, top);
    ASSERT_EQ(a.exitCode, 0) << args << "\n" << a.output;
    std::string arc = firstFile(base);
    std::string pw = c.password[0] ? std::string(" -p") + c.password : std::string();
    RunResult t = runTool("t" + pw + " '" + arc + "'", top);
    EXPECT_EQ(t.exitCode, 0) << args << "\n" << t.output;
    RunResult x = runTool("x -o+" + pw + " '" + arc + "' '" + out + "'", top);
    EXPECT_EQ(x.exitCode, 0) << args << "\n" << x.output;
    expectSameTree(src, out + "/src", args);
    RunResult l = runTool("l" + pw + " '" + arc + "'", top);
    EXPECT_EQ(l.output.find("Title=Tamblo") != std::string::npos, c.comment) << args << "\n" << l.output;
    // No temporary file is left next to the archive.
    std::vector<std::string> files;
    listTree(top, "", files);
    for (const std::string &f : files)
      EXPECT_EQ(f.find(".qoztmp"), std::string::npos) << args << ": " << f;
  }
}

// -m5 codes text with the PPM model unless LZ does better: text made of long
// repeats must not come out larger than at -m3, and plain prose must come
// out smaller than at -m4 (the model's gain).
TEST_F(WriterRoundTrip, SlowestLevelPicksTheBetterCoderForText) {
  std::string paragraph;
  for (uint32_t k = 0; paragraph.size() < 150000; k++)
    paragraph += textContent(40 + k % 200, 100 + k) + ".\n";
  std::string repeats;
  for (int i = 0; i < 12; i++)
    repeats += paragraph;
  writeFile(top + "/repeats.txt", repeats);
  struct Case {
    const char *file;
    const char *smaller, *larger; // levels: the first must give the smaller archive
  } cases[] = {{"repeats.txt", "-m5", "-m3"}, {"src/readme.txt", "-m5", "-m4"}};
  for (const Case &c : cases) {
    uint64_t sizes[2];
    const char *levels[2] = {c.smaller, c.larger};
    for (int k = 0; k < 2; k++) {
      std::string arc = std::string("pick") + std::to_string(k) + ".qoz";
      std::string args = std::string("a -f ") + levels[k] + " " + arc + " " + c.file;
      ASSERT_EQ(runTool(args, top).exitCode, 0) << args;
      std::string out = top + "/pick" + std::to_string(k);
      ASSERT_EQ(runTool("x '" + arc + "' '" + out + "'", top).exitCode, 0) << args;
      std::string a, b;
      ASSERT_TRUE(readFile(top + "/" + c.file, a));
      const char *name = strrchr(c.file, '/');
      ASSERT_TRUE(readFile(out + "/" + (name ? name + 1 : c.file), b)) << args;
      EXPECT_TRUE(a == b) << args;
      struct stat st;
      ASSERT_EQ(0, stat((top + "/" + arc).c_str(), &st));
      sizes[k] = uint64_t(st.st_size);
    }
    EXPECT_LT(sizes[0], sizes[1]) << c.file << ": " << c.smaller << " against " << c.larger;
  }
}

// Text made of prose and of long repeats codes each stretch with the
// coder that suits it. Here LZ alone (-m4) is far from the best for the
// prose and the model alone codes the repeats worse still (a third larger
// than LZ in all), so an entry coded by one of them stays near the -m4
// size; switching inside the entry gets well below it. The entry reads
// back exactly, encrypted too.
TEST_F(WriterRoundTrip, TextSwitchesCodersWithinOneEntry) {
  std::string prose, repeated, block;
  for (uint32_t k = 0; prose.size() < 400000; k++)
    prose += textContent(40 + k % 300, 7000 + k) + ".\n";
  for (uint32_t k = 0; block.size() < 60000; k++)
    block += textContent(30 + k % 200, 900 + k) + ";\n";
  for (int i = 0; i < 10; i++)
    repeated += block;
  writeFile(top + "/mixed.txt", prose.substr(0, 200000) + repeated.substr(0, 300000) + prose.substr(200000) +
                                    repeated.substr(300000));
  auto packedSize = [&](const std::string &args, const char *arc) -> uint64_t {
    RunResult r = runTool("a -f " + args + " " + arc + " mixed.txt", top);
    EXPECT_EQ(r.exitCode, 0) << args << r.output;
    struct stat st;
    return stat((top + "/" + arc).c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
  };
  uint64_t lzOnly = packedSize("-m4", "lz.qoz");
  uint64_t mixed = packedSize("-m5", "mixed.qoz");
  EXPECT_LT(mixed * 10, lzOnly * 8) << mixed << " against " << lzOnly;
  for (const char *args : {"", "-pS3cret"}) {
    packedSize(std::string("-m5 ") + args, "mixed2.qoz");
    std::string out = top + "/mixed-out";
    ASSERT_EQ(runTool(std::string("x -o+ ") + args + " mixed2.qoz '" + out + "'", top).exitCode, 0) << args;
    std::string a, b;
    ASSERT_TRUE(readFile(top + "/mixed.txt", a));
    ASSERT_TRUE(readFile(out + "/mixed.txt", b));
    EXPECT_TRUE(a == b) << args;
  }
}

// At -m5 a program's sections go to the coder that codes them smaller: a
// data section of prose to the model, whose runs carry the code's filter
// records when code goes there too. Read back plain and encrypted, and in
// a solid stream between text files the model goes on with, where a
// second copy of the program is priced by what it matches and comes out
// as a few LZ matches.
TEST_F(WriterRoundTrip, ProgramSectionsGoToTheCoderThatSuitsThem) {
  std::string prose;
  for (uint32_t k = 0; prose.size() < 400000; k++)
    prose += textContent(40 + k % 300, 3000 + k) + ".\n";
  std::string program = executableContent(150000, 0x8664, 6, prose);
  mkdir((top + "/copy").c_str(), 0755);
  writeFile(top + "/prog.exe", program);
  writeFile(top + "/copy/prog.exe", program);
  writeFile(top + "/a.txt", prose.substr(0, 90000));
  writeFile(top + "/b.txt", prose.substr(200000, 90000));
  std::string data = program;
  data[0] = 'X'; // not a program to the writer
  writeFile(top + "/prog.bin", data);
  auto packedSize = [&](const std::string &args, const char *arc, const char *inputs) -> uint64_t {
    RunResult r = runTool("a -f " + args + " " + arc + " " + inputs, top);
    EXPECT_EQ(r.exitCode, 0) << args << r.output;
    struct stat st;
    return stat((top + "/" + arc).c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
  };
  uint64_t lzOnly = packedSize("-m4", "lz.qoz", "prog.exe");
  uint64_t mixed = packedSize("-m5", "mixed.qoz", "prog.exe");
  // LZ alone at -m5 gives about 0.72 of -m4 here, with the model about 0.5.
  EXPECT_LT(mixed * 10, lzOnly * 6) << mixed << " against " << lzOnly;
  uint64_t solidOnce = packedSize("-m5 -s", "once.qoz", "a.txt prog.exe b.txt");
  uint64_t solidTwice = packedSize("-m5 -s", "twice.qoz", "a.txt prog.exe b.txt copy");
  EXPECT_LT(solidOnce, mixed + 40000) << "the text files cost more than they should";
  // A copy of 550 KB is some 2,200 matches of at most 257 bytes: about 3.4 KB.
  EXPECT_LT(solidTwice, solidOnce + 8000) << "the copy was not coded as matches: " << solidTwice << " against " << solidOnce;
  // The same when what it matches came in an entry that was not weighed:
  // the prose section comes out as matches (without the history, the model
  // takes it: 68 KB more); the code section, turned around by the filter,
  // matches nothing of the data file's and costs about 36 KB.
  uint64_t dataOnly = packedSize("-m5 -s", "data.qoz", "prog.bin");
  uint64_t dataThenProgram = packedSize("-m5 -s", "both.qoz", "prog.bin prog.exe");
  EXPECT_LT(dataThenProgram, dataOnly + 45000) << dataThenProgram << " against " << dataOnly;
  struct Case {
    const char *args, *inputs;
  } cases[] = {{"-m5", "prog.exe"}, {"-m5 -pS3cret", "prog.exe"}, {"-m5 -s", "a.txt prog.exe b.txt copy"}};
  for (const Case &c : cases) {
    packedSize(c.args, "prog2.qoz", c.inputs);
    std::string out = top + "/prog-out";
    const char *password = strstr(c.args, "-p") ? " -pS3cret" : "";
    ASSERT_EQ(runTool(std::string("x -o+") + password + " prog2.qoz '" + out + "'", top).exitCode, 0) << c.args;
    for (const char *name : {"prog.exe", "a.txt", "b.txt", "copy/prog.exe"}) {
      if (!strstr(c.inputs, name[0] == 'c' ? "copy" : name))
        continue;
      std::string a, b;
      ASSERT_TRUE(readFile(top + "/" + name, a));
      ASSERT_TRUE(readFile(out + "/" + name, b)) << c.args << " " << name;
      EXPECT_TRUE(a == b) << c.args << " " << name;
    }
  }
}

TEST_F(WriterRoundTrip, VolumesKeepTheirSizeAndChainInOrder) {
  writeFile(src + "/small.bin", randomContent(3000, 5));
  struct Case {
    uint64_t size;
    const char *inputs;
    int minParts;
  } cases[] = {
      {64, "src/small.bin src/deep/one", 40},
      {333, "src/small.bin src/empty.dat src/deep", 9},
      {4099, "src/readme.txt src/random.bin", 20},
      {100000, "src/readme.txt src/random.bin", 2},
  };
  for (const Case &c : cases) {
    std::string base = "vol" + std::to_string(c.size);
    RunResult a = runTool("a -m0 -v" + std::to_string(c.size) + " " + base + ".qoz " + c.inputs, top);
    ASSERT_EQ(a.exitCode, 0) << a.output;
    int parts = 0;
    for (;; parts++) {
      std::string part = top + "/" + base + ".part" + std::to_string(parts + 1) + ".qoz";
      struct stat st;
      if (stat(part.c_str(), &st) != 0)
        break;
      // A volume too small for a header and one byte of data grows to hold them.
      EXPECT_LE(uint64_t(st.st_size), std::max<uint64_t>(c.size, 100)) << part;
    }
    EXPECT_GE(parts, c.minParts) << c.size;
    RunResult t = runTool("t " + base + ".part1.qoz", top);
    EXPECT_EQ(t.exitCode, 0) << c.size << "\n" << t.output;
  }
}

TEST_F(WriterRoundTrip, EncryptionHidesDataAndWithHeadersNames) {
  std::string secretName = "deep/er/twice.txt";
  ASSERT_EQ(0, runTool("a -m0 -pPw p.qoz src/readme.txt", top).exitCode);
  ASSERT_EQ(0, runTool("a -m0 -hpPw hp.qoz src/readme.txt", top).exitCode);
  std::string p, hp, plain;
  ASSERT_TRUE(readFile(top + "/p.qoz", p));
  ASSERT_TRUE(readFile(top + "/hp.qoz", hp));
  ASSERT_TRUE(readFile(src + "/readme.txt", plain));
  std::string sample = plain.substr(1000, 40);
  EXPECT_EQ(p.find(sample), std::string::npos);
  EXPECT_NE(p.find("readme.txt"), std::string::npos);
  EXPECT_EQ(hp.find("readme.txt"), std::string::npos);
  EXPECT_EQ(hp.find(sample), std::string::npos);
  // Each archive has its own salt.
  ASSERT_EQ(0, runTool("a -m0 -pPw p2.qoz src/readme.txt", top).exitCode);
  std::string p2;
  ASSERT_TRUE(readFile(top + "/p2.qoz", p2));
  EXPECT_NE(p.substr(p.size() - 1000), p2.substr(p2.size() - 1000));
  // A wrong password is a CRC failure, not garbage.
  EXPECT_EQ(3, runTool("t -pWrong p.qoz", top).exitCode);
  EXPECT_NE(0, runTool("t -pWrong hp.qoz", top).exitCode);
}

TEST_F(WriterRoundTrip, RefusesToOverwriteAndLeavesNothingOnFailure) {
  writeFile(top + "/old.qoz", "not an archive");
  RunResult a = runTool("a old.qoz src", top);
  EXPECT_EQ(a.exitCode, 2) << a.output;
  std::string s;
  ASSERT_TRUE(readFile(top + "/old.qoz", s));
  EXPECT_EQ(s, "not an archive");
  a = runTool("a -f -r old.qoz src", top);
  EXPECT_EQ(a.exitCode, 0) << a.output;
  EXPECT_EQ(runTool("t old.qoz", top).exitCode, 0);

  struct Case {
    const char *args;
  } failures[] = {
      {"a new.qoz src/missing.txt"},
      {"a -zmissing-script.txt new.qoz src"},
      {"a -m9 new.qoz src"},
      {"a -v10 new.qoz src"},
      {"a new.qoz"},
  };
  for (const Case &c : failures) {
    a = runTool(c.args, top);
    EXPECT_EQ(a.exitCode, 2) << c.args << "\n" << a.output;
    std::vector<std::string> files;
    listTree(top, "", files);
    for (const std::string &f : files) {
      EXPECT_EQ(f.find("new"), std::string::npos) << c.args << ": " << f;
      EXPECT_EQ(f.find(".qoztmp"), std::string::npos) << c.args << ": " << f;
    }
  }
}

TEST_F(WriterRoundTrip, FolderArgumentsWithAndWithoutRecursion) {
  // Without -r the subfolders stay out, and the user is told so.
  RunResult flat = runTool("a flat.qoz src", top);
  ASSERT_EQ(0, flat.exitCode) << flat.output;
  EXPECT_NE(flat.output.find("qoz: 2 subfolders left out (-r takes them in)"), std::string::npos) << flat.output;
  std::string out = top + "/flat";
  ASSERT_EQ(0, runTool("x flat.qoz '" + out + "'", top).exitCode);
  EXPECT_TRUE(pathExists(out + "/src/readme.txt"));
  EXPECT_FALSE(pathExists(out + "/src/deep"));
  // "." stores the content without a folder of its own.
  RunResult dot = runTool("a -r ../dot.qoz .", src);
  ASSERT_EQ(0, dot.exitCode) << dot.output;
  EXPECT_EQ(dot.output.find("left out"), std::string::npos) << dot.output;
  out = top + "/dot";
  ASSERT_EQ(0, runTool("x dot.qoz '" + out + "'", top).exitCode);
  expectSameTree(src, out, "dot");
}

// Links are followed, except one back up to a folder that holds it: that
// one is skipped with a warning, so the walk ends.
TEST_F(WriterRoundTrip, LinksAreFollowedExceptBackUpTheTree) {
  ASSERT_EQ(0, symlink("..", (src + "/deep/up").c_str()));
  ASSERT_EQ(0, symlink("er", (src + "/deep/alias").c_str()));
  RunResult a = runTool("a -r links.qoz src", top);
  EXPECT_EQ(a.exitCode, 1) << a.output;
  EXPECT_NE(a.output.find("skipped src/deep/up (a link to a folder that holds it)"), std::string::npos) << a.output;
  std::string out = top + "/links";
  ASSERT_EQ(0, runTool("x links.qoz '" + out + "'", top).exitCode);
  EXPECT_FALSE(pathExists(out + "/src/deep/up"));
  std::string s;
  EXPECT_TRUE(readFile(out + "/src/deep/alias/twice.txt", s));
  EXPECT_EQ(s, textContent(300000, 1) + "end");
}

// An archive replaced (-f) inside the folder it is made from, or its
// volumes, never go into the new one: each run would carry the last.
TEST_F(WriterRoundTrip, ReplacedArchiveStaysOutOfItsSuccessor) {
  struct Case {
    const char *options;
    const char *name;
    const char *listed; // how the listing names the archive or its volumes
  } cases[] = {{"", "inside.qoz", "inside.qoz"}, {"-v30000", "vols.qoz", "vols.part"}};
  for (const Case &c : cases) {
    for (int run = 0; run < 2; run++) {
      RunResult a = runTool(std::string("a -f -r ") + c.options + " src/" + c.name + " src", top);
      ASSERT_EQ(a.exitCode, 0) << c.options << "\n" << a.output;
    }
    std::string base = std::string(c.name).substr(0, strlen(c.name) - 4);
    std::string first = src + "/" + base + (c.options[0] ? ".part1.qoz" : ".qoz");
    RunResult l = runTool("l '" + first + "'", top);
    EXPECT_EQ(l.exitCode, 0) << l.output;
    size_t named = 0;
    for (size_t at = l.output.find(c.listed); at != std::string::npos; at = l.output.find(c.listed, at + 1))
      named++;
    EXPECT_EQ(named, 1u) << c.options << ": only the line naming the archive\n" << l.output;
  }
}

// Replacing a volume set with a smaller one removes the old set's later
// parts, which would pass for parts of the new one.
TEST_F(WriterRoundTrip, ReplacingAVolumeSetRemovesItsLaterParts) {
  ASSERT_EQ(0, runTool("a -m0 -v30000 set.qoz src/random.bin", top).exitCode);
  ASSERT_TRUE(pathExists(top + "/set.part3.qoz"));
  ASSERT_EQ(0, runTool("a -f -m0 -v30000 set.qoz src/deep/one", top).exitCode);
  EXPECT_TRUE(pathExists(top + "/set.part1.qoz"));
  EXPECT_FALSE(pathExists(top + "/set.part2.qoz"));
  EXPECT_FALSE(pathExists(top + "/set.part3.qoz"));
  EXPECT_EQ(0, runTool("t set.part1.qoz", top).exitCode);
}

// The packer's progress never goes back nor past its total, which is the
// sum of the files' sizes and is reached at the end; -m5 reads some files
// twice (text weighed between the coders, program sections surveyed).
std::vector<std::pair<uint64_t, uint64_t>> progressSeen;

TEST_F(WriterRoundTrip, ProgressRunsUpToTheSumOfTheFileSizes) {
  std::vector<std::string> files;
  listTree(src, "", files);
  uint64_t sum = 0;
  for (const std::string &f : files) {
    struct stat st;
    ASSERT_EQ(0, stat((src + "/" + f).c_str(), &st));
    if (S_ISREG(st.st_mode))
      sum += uint64_t(st.st_size);
  }
  progressSeen.clear();
  PackOptions options;
  options.level = 5;
  options.recurse = true;
  options.progress = [](uint64_t done, uint64_t total) { progressSeen.push_back({done, total}); };
  PackReport report;
  ASSERT_TRUE(packArchive(top + "/progress.qoz", {src}, options, report)) << report.error;
  ASSERT_GT(progressSeen.size(), 10u);
  uint64_t last = 0;
  for (const auto &p : progressSeen) {
    EXPECT_EQ(p.second, sum);
    EXPECT_LE(p.first, p.second);
    EXPECT_GE(p.first, last);
    last = p.first;
  }
  EXPECT_EQ(last, sum);
}

// Ctrl+C (SIGINT) and a plain kill (SIGTERM) both cancel the run.
TEST_F(WriterRoundTrip, InterruptRemovesWhatWasWritten) {
  // Large and slow enough at -m5 to be still running when the signal comes.
  writeFile(src + "/large.bin", randomContent(1 << 20, 3) + textContent(8 << 20, 4));
  for (const char *signalName : {"INT", "TERM"}) {
    std::string cmd = "cd '" + top + "' && { " + toolCommand() +
                      " a -m5 int.qoz src/large.bin >/dev/null 2>&1 & pid=$!; sleep 1; kill -" + signalName +
                      " $pid; wait $pid; echo $?; }";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    int rc = -1;
    ASSERT_EQ(1, fscanf(p, "%d", &rc));
    pclose(p);
    EXPECT_EQ(rc, 255) << signalName;
    std::vector<std::string> files;
    listTree(top, "", files);
    for (const std::string &f : files)
      EXPECT_EQ(f.find("int.qoz"), std::string::npos) << signalName << ": " << f;
  }
}

// A file that shrinks or grows while it is read is stored as far as it was
// read: whatever the timing, the archive is sound and holds a prefix of
// what the file held at some moment.
TEST_F(WriterRoundTrip, FileChangingSizeWhileReadStaysConsistent) {
  std::string original = textContent(24 << 20, 9);
  struct Case {
    const char *change;
    const char *options;
  } cases[] = {
      {"truncate -s 5000 src/moving.txt", "-m1"},
      {"truncate -s 100000 src/moving.txt", "-m0 -pPw"},
      {"head -c 3000000 /dev/zero >> src/moving.txt", "-m3 -v5m"},
  };
  int n = 0;
  for (const Case &c : cases) {
    writeFile(src + "/moving.txt", original);
    std::string base = "moving" + std::to_string(n++);
    std::string cmd = std::string("cd '") + top + "' && ( sleep 0.05; " + c.change + " ) & cd '" + top + "' && " +
                      toolCommand() + " a " + c.options + " " + base + ".qoz src/moving.txt >/dev/null 2>&1; echo $?; wait";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    int rc = -1;
    ASSERT_EQ(1, fscanf(p, "%d", &rc));
    pclose(p);
    EXPECT_TRUE(rc == 0 || rc == 1) << c.change << ": exit " << rc;
    std::string arc = firstFile(base);
    std::string pw = std::string(c.options).find("-p") != std::string::npos ? " -pPw" : "";
    std::string out = top + "/" + base + "-out";
    RunResult x = runTool("x" + pw + " '" + arc + "' '" + out + "'", top);
    EXPECT_EQ(x.exitCode, 0) << c.change << "\n" << x.output;
    std::string back, now;
    ASSERT_TRUE(readFile(out + "/moving.txt", back)) << c.change;
    ASSERT_TRUE(readFile(src + "/moving.txt", now));
    std::string longest = now.size() > original.size() ? now : original;
    // A read that races with the truncation may see the cut page's tail
    // already zeroed by the kernel: past the new end the file's bytes are
    // no longer defined, and the archive holds what the read gave (its CRC
    // matched above). What stays in the file must come back as it was.
    size_t defined = now.size() < original.size() ? std::min(back.size(), now.size()) : back.size();
    size_t differs = 0;
    while (differs < defined && back[differs] == longest[differs])
      differs++;
    EXPECT_EQ(differs, defined) << c.change << ": " << back.size() << " bytes, differing from byte " << differs;
  }
}

// Files past 4 GiB as sparse files: 4 GiB to read and pack, about a minute
// under emulation, so only on request (the CI script asks for it).
TEST_F(WriterRoundTrip, FilesOverFourGiB) {
  if (!getenv("QOZ_LARGE_TESTS"))
    GTEST_SKIP() << "set QOZ_LARGE_TESTS=1 to run";
  std::string big = top + "/big/huge.bin";
  mkdir((top + "/big").c_str(), 0755);
  int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ftruncate(fd, (off_t(1) << 32) + 12345));
  ASSERT_EQ(5, pwrite(fd, "tail!", 5, (off_t(1) << 32) + 12340));
  close(fd);
  ASSERT_EQ(0, runTool("a -m1 big.qoz big", top).exitCode);
  EXPECT_EQ(0, runTool("t big.qoz", top).exitCode);
}

} // namespace
