/*
 * Tests the installer's script handling in two layers: the text helpers (reading name/value lines,
 * expanding %NAME% variables, splitting comma fields, reading brace blocks, unescaping messages),
 * then runScript, which walks one script once per ScriptPass. FakeHost turns every callback into a
 * "what:arg" line, so a test checks behaviour by comparing the recorded calls. One SfxState is
 * handed to every runScript call and carries flags between passes, so several passes run on one
 * state show how the prescan shapes later passes. The last tests cover fetchScriptText, which
 * takes the script text from an archive's comment, whether the archive is bare or sits behind a
 * stub.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "archive/Archive.h"
#include "platform/FileSystem.h"
#include "platform/Memory.h"
#include "shell/Script.h"
#include "shell/SfxState.h"
#include "support/ArchiveBuilder.h"
#include "support/TestUtil.h"

namespace {

// A host that records every call as one line of text and answers from its
// settings.
class FakeHost : public ScriptHost {
public:
  void setWindowTitle(void *window, const char *text) override { record(window, "title", text); }
  // dest and scriptPath are recorded together, so a test can tell the shown destination from the
  // one written in the script.
  void setDestination(void *window, const char *dest, const char *scriptPath) override {
    record(window, "dest", std::string(dest) + "|" + scriptPath);
  }
  void setDestinationText(void *window, const char *text) override { record(window, "destText", text); }
  void programFilesDir(char *out, size_t size) override { copyTerminated(out, programFiles.c_str(), size); }
  void systemTempPath(char *out, size_t size) override { copyTerminated(out, tempPath.c_str(), size); }
  void expandEnvironment(const char *in, char *out, size_t size) override { expandEnvironmentPortable(in, out, size); }
  bool askYesNo(void *window, const char *question, const char *caption) override {
    record(window, "ask", std::string(question) + "|" + caption);
    return answerYes;
  }
  void endDialog(void *window, int result) override { record(window, "end", std::to_string(result)); }
  // The " /tail" suffix shows that the host may write into the caller's line buffer up to
  // scriptLineSize.
  void runSetupCommand(char *commandLine, bool presetup) override {
    record(nullptr, presetup ? "presetup" : "setup", commandLine);
    // The buffer is the caller's full line buffer: a host appends to it.
    appendTerminated(commandLine, " /tail", scriptLineSize);
  }
  void deleteByMask(const char *mask) override { record(nullptr, "delete", mask); }
  // The six fields are joined with '|', giving the "shortcut:D|a,b.exe|..." lines the tests
  // compare against.
  void createShortcut(char fields[6][scriptLineSize]) override {
    std::string all;
    for (int i = 0; i < 6; i++)
      all += std::string(i ? "|" : "") + fields[i];
    record(nullptr, "shortcut", all);
  }
  // Replaces the path in place only when a remembered value exists; otherwise the buffer keeps the
  // written path.
  void loadSavedPath(char *path) override {
    auto it = saved.find(path);
    if (it != saved.end())
      copyTerminated(path, it->second.c_str(), 1024);
  }

  // calls and windows grow together, so index i of each belongs to the same callback; actions
  // without a window record null.
  void record(void *window, const char *what, const std::string &arg) {
    calls.push_back(std::string(what) + ":" + arg);
    windows.push_back(window);
  }

  std::vector<std::string> calls;
  std::vector<void *> windows;
  std::string programFiles = "C:\\Program Files";
  std::string tempPath = "/tmp";
  std::map<std::string, std::string> saved;
  bool answerYes = true;
};

// A fresh state and host; runs passes of one script and frees what the
// interpreter left in the state.
class ScriptTest : public ::testing::Test {
protected:
  void TearDown() override {
    memFree(state.textHtml);
    memFree(state.licenseText);
  }
  // Passes run in the given order on the same state, so a flag set by one pass affects the next.
  void run(const std::string &script, std::initializer_list<ScriptPass> passes) {
    for (ScriptPass pass : passes)
      runScript(host, state, window, script.c_str(), pass);
  }
  std::vector<std::string> callsOf(const char *what) const {
    std::vector<std::string> out;
    std::string prefix = std::string(what) + ":";
    for (const std::string &c : host.calls)
      if (c.rfind(prefix, 0) == 0)
        out.push_back(c.substr(prefix.size()));
    return out;
  }

  SfxState state{};
  FakeHost host;
  // Only the address matters: tests compare it with the handles the host received.
  void *window = &host; // any non-null handle
};

using Strings = std::vector<std::string>;
const std::string sep(1, pathSeparator);

struct Line {
  std::string name;
  bool hasValue;
  std::string value;
};

// hasValue starts true, so the check after the loop proves that the end-of-text call clears it.
std::vector<Line> readAllLines(const char *text, ScriptHost *host) {
  std::vector<Line> lines;
  char name[scriptLineSize], value[scriptLineSize];
  bool hasValue = true;
  const char *p = text;
  while ((p = readScriptLine(host, p, name, value, &hasValue)) != nullptr)
    lines.push_back({name, hasValue, value});
  EXPECT_FALSE(hasValue);
  return lines;
}

// Names keep everything before the first '='; a line without '=' has no value. A lone CR is taken
// as a line end that also swallows the next character, which is never the terminator.
TEST(ScriptLineReader, NamesValuesAndLineEnds) {
  struct Case {
    const char *text;
    std::vector<Line> lines;
  } cases[] = {
      {"Path=C:\\x\r\nTitle=T", {{"Path", true, "C:\\x"}, {"Title", true, "T"}}},
      {"a=b=c", {{"a", true, "b=c"}}},                       // later '=' belong to the value
      {"Text\n\nx=", {{"Text", false, ""}, {"", false, ""}, {"x", true, ""}}},
      {"Path = C:\\x ", {{"Path ", true, " C:\\x "}}},       // nothing is trimmed
      {"A=1\rB=2\nC", {{"A", true, "1"}, {"", true, "2"}, {"C", false, ""}}}, // lone CR eats 'B'
      {"A=1\r", {{"A", true, "1"}}},                         // ... but never the terminator
      {"A\n\r\n", {{"A", false, ""}, {"", false, ""}}},
      {"", {}},
  };
  for (const Case &c : cases) {
    std::vector<Line> lines = readAllLines(c.text, nullptr);
    ASSERT_EQ(lines.size(), c.lines.size()) << c.text;
    for (size_t i = 0; i < lines.size(); i++) {
      EXPECT_EQ(lines[i].name, c.lines[i].name) << c.text << " line " << i;
      EXPECT_EQ(lines[i].hasValue, c.lines[i].hasValue) << c.text << " line " << i;
      EXPECT_EQ(lines[i].value, c.lines[i].value) << c.text << " line " << i;
    }
  }
  // The returned position is the next line's start, or the terminator.
  const char *text = "A=1\r";
  char name[scriptLineSize];
  // Both the value buffer and the hasValue pointer may be null.
  EXPECT_EQ(readScriptLine(nullptr, text, name, nullptr, nullptr), text + 4);
  bool hasValue = true;
  // A null position means there is nothing left: the result is null and hasValue is cleared.
  EXPECT_EQ(readScriptLine(nullptr, nullptr, name, nullptr, &hasValue), nullptr);
  EXPECT_FALSE(hasValue);
  // Without a value buffer '=' is an ordinary character.
  EXPECT_NE(readScriptLine(nullptr, "a=b", name, nullptr, &hasValue), nullptr);
  EXPECT_STREQ(name, "a=b");
  EXPECT_FALSE(hasValue);
}

// The name and the value are each cut at scriptLineSize - 1, the rest of the line is skipped, and
// the next line is read normally.
TEST(ScriptLineReader, OverlongPartsAreCutAndTheNextLineStillFollows) {
  std::string longName(6000, 'n'), longValue(6000, 'v');
  std::string text = longName + "=" + longValue + "\r\nTitle=T\r\n" + longName + "\nx";
  std::vector<Line> lines = readAllLines(text.c_str(), nullptr);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].name, longName.substr(0, scriptLineSize - 1));
  EXPECT_EQ(lines[0].value, longValue.substr(0, scriptLineSize - 1));
  EXPECT_EQ(lines[1].name, "Title");
  EXPECT_EQ(lines[2].name.size(), scriptLineSize - 1);
  EXPECT_EQ(lines[3].name, "x");
}

// Only a %NAME% of a set variable is replaced; an unset name, an empty name ("%%") or a lone '%'
// stays as written.
TEST(ScriptEnvironment, PercentNamesExpand) {
  setenv("QOZ_TEST_VAR", "value", 1);
  setenv("sfxname", "/opt/stub/setup.exe", 1);
  unsetenv("QOZ_TEST_UNSET");
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"%sfxname%", "/opt/stub/setup.exe"},
      {"a%QOZ_TEST_VAR%b%QOZ_TEST_VAR%", "avaluebvalue"},
      {"%QOZ_TEST_UNSET%", "%QOZ_TEST_UNSET%"},
      {"100% sure", "100% sure"},
      {"%%", "%%"},
      {"50%", "50%"},
      {"no percent", "no percent"},
  };
  for (const Case &c : cases) {
    char out[scriptLineSize];
    expandEnvironmentPortable(c.in, out, sizeof(out));
    EXPECT_STREQ(out, c.out) << c.in;
  }
  char small[8];
  // An 8-byte buffer holds 7 characters: "x" plus "value" plus "v", then the terminator.
  expandEnvironmentPortable("x%QOZ_TEST_VAR%%QOZ_TEST_VAR%", small, sizeof(small));
  EXPECT_STREQ(small, "xvaluev");
  expandEnvironmentPortable("abcdefghij", small, sizeof(small));
  EXPECT_STREQ(small, "abcdefg");

  // The line reader expands values through the host, names never.
  FakeHost host;
  std::vector<Line> lines = readAllLines("%sfxname%=%sfxname%", &host);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].name, "%sfxname%");
  EXPECT_EQ(lines[0].value, "/opt/stub/setup.exe");
  // Without a host the value stays as written.
  lines = readAllLines("a=%sfxname%", nullptr);
  EXPECT_EQ(lines[0].value, "%sfxname%");
}

// Keeps calling after the input runs out; the cases show that a null position gives an empty
// field.
Strings splitSix(const char *value) {
  Strings fields;
  char field[scriptLineSize];
  const char *p = value;
  for (int i = 0; i < 6; i++) {
    p = splitScriptField(p, field);
    fields.push_back(field);
  }
  return fields;
}

// Quotes group commas and are dropped; a doubled quote gives one quote; a lone quote is kept.
// Blanks after a comma are skipped, blanks at a field's end kept, and fields past the sixth
// ignored.
TEST(ScriptFields, CommasAndQuotes) {
  struct Case {
    const char *value;
    Strings fields;
  } cases[] = {
      {"D,\"a,b.exe\",x", {"D", "a,b.exe", "x", "", "", ""}},
      {"a,\"\",b", {"a", "", "b", "", "", ""}},       // a quoted empty field
      {"\"\",x", {"", "x", "", "", "", ""}},
      {"\"\"", {"", "", "", "", "", ""}},
      {"a\"\"b", {"a\"b", "", "", "", "", ""}},       // doubled quote inside a field
      {"\"\"a", {"\"a", "", "", "", "", ""}},         // doubled quote not closing at once
      {"\"say \"\"hi\"\"\",y", {"say \"hi\"", "y", "", "", "", ""}},
      {"x\"y", {"x\"y", "", "", "", "", ""}},         // a lone quote is kept
      {"\"a\"b,c", {"ab", "c", "", "", "", ""}},
      {"a,  \tb ,c", {"a", "b ", "c", "", "", ""}},   // blanks after a comma are skipped
      {"1,2,3,4,5,6,7", {"1", "2", "3", "4", "5", "6"}},
      {"a,", {"a", "", "", "", "", ""}},
      {"", {"", "", "", "", "", ""}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(splitSix(c.value), c.fields) << c.value;

  // The last field ends on the terminator; the call after it has nothing.
  const char *value = "a,b";
  char field[scriptLineSize];
  const char *p = splitScriptField(value, field);
  // After "a," the position is at 'b'; after the last field it is at the terminator; one more call
  // returns null with an empty field.
  EXPECT_EQ(p, value + 2);
  p = splitScriptField(p, field);
  EXPECT_EQ(p, value + 3);
  EXPECT_EQ(splitScriptField(p, field), nullptr);
  EXPECT_STREQ(field, "");

  // A field longer than its buffer is cut; the next field is still found.
  std::string longValue = std::string(scriptLineSize * 2, 'f') + ",next";
  Strings fields = splitSix(longValue.c_str());
  EXPECT_EQ(fields[0].size(), scriptLineSize - 1);
  EXPECT_EQ(fields[1], "next");
}

std::string block(const char *text) {
  // The block is allocated and must be released with memFree; a null text still gives an empty
  // block.
  char *b = readScriptBlock(text);
  EXPECT_NE(b, nullptr);
  std::string s = b ? b : "";
  memFree(b);
  return s;
}

// Every block line ends in CRLF and loses its trailing blanks but keeps its leading ones. A "{"
// line opens the block only if nothing has been read yet, and the rest of the "{" and "}" lines is
// ignored. Block lines are neither split at '=' nor expanded.
TEST(ScriptBlock, BracesBlanksAndEnds) {
  struct Case {
    const char *text, *block;
  } cases[] = {
      {"{\r\nline one  \r\n  two\t \r\n}\r\nTitle=X", "line one\r\n  two\t\r\n"},
      {"{ the rest is ignored\nx\n} so is this\ny", "x\r\n"},
      {"no brace\nsecond", "no brace\r\nsecond\r\n"},  // no braces: up to the end
      {"{\n{\n}", ""},                                  // "{" opens only while nothing is read
      {"{\nx\n{\n}", "x\r\n{\r\n"},
      {"\n{\nx\n}", "\r\n{\r\nx\r\n"},                 // an empty line is text
      {"{\n=a=b\n}", "=a=b\r\n"},                      // no value split, no expansion
      {"{\n%sfxname%\n}", "%sfxname%\r\n"},
      {"{\n}", ""},
      {"", ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(block(c.text), c.block) << c.text;
  EXPECT_EQ(block(nullptr), "");

  // A block is cut at 65,535 bytes.
  std::string text;
  // 40 lines of 3002 bytes make 120080 bytes, about twice the limit, so the block is cut at
  // scriptBlockSize - 1.
  for (int i = 0; i < 40; i++)
    text += std::string(3000, char('a' + i % 26)) + "\r\n";
  std::string big = block(text.c_str());
  EXPECT_EQ(big.size(), scriptBlockSize - 1);
  EXPECT_EQ(big.substr(0, 3002), std::string(3000, 'a') + "\r\n");
}

// Only \n and a doubled backslash are replaced, left to right in a single scan, so "\\\\n" gives a
// backslash followed by 'n'.
TEST(ScriptUnescape, BackslashSequences) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"Install\\nnow?", "Install\nnow?"},
      {"a\\\\nb", "a\\nb"},   // scanned once: the pair comes first
      {"a\\\\\\nb", "a\\\nb"},
      {"\\x\\", "\\x\\"},
      {"", ""},
  };
  for (const Case &c : cases) {
    char text[64];
    strcpy(text, c.in);
    unescapeMessageText(text);
    EXPECT_STREQ(text, c.out) << c.in;
  }
}

// The name must match exactly in any letter case; a blank next to it or an extra letter is no
// match.
TEST_F(ScriptTest, NamesMatchInAnyCaseButNotWithBlanks) {
  struct Case {
    const char *script;
    Strings dest;
  } cases[] = {
      {"Path=C:\\x", {"C:\\x|C:\\x"}},
      {"path=c:\\x", {"c:\\x|c:\\x"}},
      {"PATH=c:\\x", {"c:\\x|c:\\x"}},
      {"Path = C:\\x", {}},
      {" Path=C:\\x", {}},
      {"Paths=C:\\x", {}},
  };
  for (const Case &c : cases) {
    host.calls.clear();
    run(c.script, {PassDialogInit});
    EXPECT_EQ(callsOf("dest"), c.dest) << c.script;
  }
}

// A leading ".\" is dropped, and a path with a leading backslash or a drive letter is kept. Quotes
// are stripped at either end, even when only one is there. Any other value is joined to
// programFiles with pathSeparator, unless that already ends in a backslash.
TEST_F(ScriptTest, PathDestinations) {
  struct Case {
    const char *value, *programFiles, *dest;
  } cases[] = {
      {".\\sub\\dir", "C:\\PF", "sub\\dir"},
      {"\\abs", "C:\\PF", "\\abs"},
      {"D:\\x", "C:\\PF", "D:\\x"},
      {"\"C:\\Program Files\\X\"", "C:\\PF", "C:\\Program Files\\X"},
      {"\"D:\\x", "C:\\PF", "D:\\x"},
      {"D:\\x\"", "C:\\PF", "D:\\x"},
      {"a\"b", "C:\\PF", "C:\\PF/a\"b"},              // '/' stands for this system's separator
      {"App", "C:\\PF", "C:\\PF/App"},
      {"\"App\"", "C:\\PF", "C:\\PF/App"},
      {"App", "C:\\PF\\", "C:\\PF\\App"},
      {"App", "", "App"},
      {"", "C:\\PF", "C:\\PF/"},
  };
  for (const Case &c : cases) {
    host.calls.clear();
    host.programFiles = c.programFiles;
    run(std::string("Path=") + c.value, {PassDialogInit});
    std::string expect = c.dest;
    for (char &ch : expect)
      if (ch == '/')
        ch = pathSeparator;
    EXPECT_EQ(callsOf("dest"), Strings{expect + "|" + expect}) << c.value;
    // scriptPath keeps the destination as resolved in the dialog pass.
    EXPECT_STREQ(state.scriptPath, expect.c_str()) << c.value;
  }
  // On systems whose separator is '/', a path starting with '/' is taken as absolute.
  if (pathSeparator == '/') {
    host.calls.clear();
    run("Path=/opt/app", {PassDialogInit});
    EXPECT_EQ(callsOf("dest"), Strings{"/opt/app|/opt/app"});
  }
  // Only the dialog pass sets the destination.
  host.calls.clear();
  run("Path=C:\\x", {PassPrescan, PassTempFolder, PassLicense, PassPresetup, PassDelete, PassShortcut, PassSetup});
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(ScriptTest, SavePathAnywhereReplacesTheDestination) {
  host.saved["C:\\x"] = "E:\\chosen";
  // The prescan finds SavePath even after a Path line. In the dialog pass each Path then asks the
  // host: C:\x is replaced by the remembered E:\chosen, and C:\other, with nothing remembered,
  // stays.
  run("Path=C:\\x\nSavePath\nPath=C:\\other", {PassPrescan, PassDialogInit});
  EXPECT_TRUE(state.savePath);
  EXPECT_EQ(callsOf("dest"), (Strings{"E:\\chosen|C:\\x", "C:\\other|C:\\other"}));
  EXPECT_STREQ(state.scriptPath, "C:\\other");

  // Without SavePath nothing remembered is used.
  state = SfxState{};
  host.calls.clear();
  run("Path=C:\\x", {PassPrescan, PassDialogInit});
  EXPECT_EQ(callsOf("dest"), Strings{"C:\\x|C:\\x"});
}

// Value lines are joined with "<br>", and a Text line without a value reads the block after it.
// Values are expanded, and "Text=" gives an empty text instead of none.
TEST_F(ScriptTest, TextJoinsValuesAndBlocks) {
  struct Case {
    const char *script, *text;
  } cases[] = {
      {"Text=a\nText=b", "a<br>b"},
      {"Text\n{\nhello  \nworld\n}\n", "hello\r\nworld\r\n"},
      {"Text=intro\r\nText\r\n{\r\nbody\r\n}\r\nText=end", "intro<br>body\r\n<br>end"},
      {"Text=", ""},
      {"Text", ""},                                   // a block of nothing
      {"text=%sfxname%", "/opt/stub/setup.exe"},
  };
  setenv("sfxname", "/opt/stub/setup.exe", 1);
  for (const Case &c : cases) {
    // The text is freed and cleared before each case, because Text lines join onto what is already
    // there.
    memFree(state.textHtml);
    state.textHtml = nullptr;
    run(c.script, {PassDialogInit});
    ASSERT_NE(state.textHtml, nullptr) << c.script;
    EXPECT_STREQ(state.textHtml, c.text) << c.script;
  }
  memFree(state.textHtml);
  state.textHtml = nullptr;
  // Only the dialog pass builds the text.
  run("Text=a", {PassPrescan, PassLicense, PassTempFolder, PassSetup});
  EXPECT_EQ(state.textHtml, nullptr);
}

// The lines of a block are interpreted as well.
TEST_F(ScriptTest, CommandLinesInsideABlockAct) {
  run("Text\n{\nTitle=X\nPath=C:\\in\\block\n}\nTitle=Y", {PassDialogInit});
  EXPECT_EQ(callsOf("title"), (Strings{"X", "Y"}));
  EXPECT_EQ(callsOf("dest"), Strings{"C:\\in\\block|C:\\in\\block"});
  // The block is both run as commands and kept as the text.
  EXPECT_STREQ(state.textHtml, "Title=X\r\nPath=C:\\in\\block\r\n");
}

TEST_F(ScriptTest, TitleAndLoneCarriageReturn) {
  // "Title" without a value, like "Title=", sets an empty title.
  run("Title=One\rTitle=Two\r\nTitle=\nTitle", {PassDialogInit});
  // The lone CR swallowed the 'T' of the second line.
  EXPECT_EQ(callsOf("title"), (Strings{"One", "", ""}));
  // Every title call got the dialog window.
  for (void *w : host.windows)
    EXPECT_EQ(w, window);
}

TEST_F(ScriptTest, LicenseCaptionAndText) {
  // Only the License pass reads these lines; the caption goes through setWindowTitle and the block
  // becomes licenseText.
  run("License=Terms\n{\nL1  \nL2\n}\nTitle=T", {PassLicense});
  EXPECT_EQ(callsOf("title"), Strings{"Terms"});
  ASSERT_NE(state.licenseText, nullptr);
  EXPECT_STREQ(state.licenseText, "L1\r\nL2\r\n");

  // The last License gives the text, the last non-empty value the caption.
  host.calls.clear();
  // The third License line has no value, so no title call is made for it, but its block still
  // replaces the text.
  run("License=A\n{\nfirst\n}\nLicense=B\n{\nsecond\n}\nLicense\n{\nthird\n}", {PassLicense});
  EXPECT_EQ(callsOf("title"), (Strings{"A", "B"}));
  EXPECT_STREQ(state.licenseText, "third\r\n");

  // A License line at the end: an empty text, still a text.
  host.calls.clear();
  run("License=Only", {PassLicense});
  ASSERT_NE(state.licenseText, nullptr);
  EXPECT_STREQ(state.licenseText, "");

  // Other passes leave it alone.
  memFree(state.licenseText);
  state.licenseText = nullptr;
  host.calls.clear();
  run("License=Terms\n{\nx\n}", {PassPrescan, PassDialogInit, PassTempFolder, PassSetup});
  EXPECT_EQ(state.licenseText, nullptr);
  EXPECT_TRUE(host.calls.empty());
}

// No value turns on overwriteAll; a first character 0 clears both flags, 1 sets overwriteAll, 2
// sets skipAll. Any other character leaves both unchanged, and the rule is the same in every pass
// tried.
TEST_F(ScriptTest, OverwritePolicy) {
  struct Case {
    const char *script;
    bool startAll, startSkip, all, skip;
  } cases[] = {
      {"Overwrite", false, false, true, false},
      {"Overwrite=1", false, true, true, false},
      {"Overwrite=0", true, false, false, false},
      {"Overwrite=2", true, false, false, true},
      {"Overwrite=3", true, false, true, false},   // unknown: unchanged
      {"Overwrite=3", false, true, false, true},
      {"Overwrite=1\nOverwrite=2", false, false, false, true},
      {"overwrite=10", false, false, true, false}, // the first character decides
  };
  for (const Case &c : cases) {
    for (ScriptPass pass : {PassPrescan, PassSetup, PassShortcut}) {
      state.overwriteAll = c.startAll;
      state.skipAll = c.startSkip;
      run(c.script, {pass});
      EXPECT_EQ(state.overwriteAll, c.all) << c.script << " pass " << pass;
      EXPECT_EQ(state.skipAll, c.skip) << c.script << " pass " << pass;
    }
  }
}

// No value, or one that is not a digit, gives level 2; a digit sets its level. Once the level is
// 1, later lines do not change it, whether it came from the command line or from the script.
TEST_F(ScriptTest, SilentLevels) {
  struct Case {
    const char *script;
    int start, level;
  } cases[] = {
      {"Silent", 0, 2},
      {"Silent=x", 0, 2},
      {"Silent=5", 0, 5},
      {"Silent=0", 3, 0},
      {"Silent=1\nSilent=0", 0, 1},
      {"Silent=0", 1, 1},   // level 1 from the command line is final
      {"Silent=3\nSilent=4", 0, 4},
  };
  for (const Case &c : cases) {
    for (ScriptPass pass : {PassDialogInit, PassSetup, PassLicense}) {
      state.silentLevel = c.start;
      run(c.script, {pass});
      EXPECT_EQ(state.silentLevel, c.level) << c.script << " pass " << pass;
    }
  }
}

// TempMode turns a normal run automatic in the prescan; a Silent=0 line
// undoes that in the next pass when it stands before TempMode, already in
// the prescan when it stands after.
TEST_F(ScriptTest, TempModePrescanAndSilentOrder) {
  run("Silent=0\nTempMode", {PassPrescan});
  // The prescan turns level 0 into 2 when TempMode is present, even though Silent=0 stands before
  // it.
  EXPECT_TRUE(state.tempMode);
  EXPECT_EQ(state.silentLevel, 2);
  run("Silent=0\nTempMode", {PassDialogInit});
  EXPECT_EQ(state.silentLevel, 0);

  state = SfxState{};
  run("TempMode\nSilent=0", {PassPrescan});
  EXPECT_TRUE(state.tempMode);
  EXPECT_EQ(state.silentLevel, 0);

  state = SfxState{};
  state.silentLevel = 3;
  // A level already above 0 is kept, and a question in the TempMode value waits for the
  // temp-folder pass.
  run("TempMode=Ask?", {PassPrescan});
  EXPECT_EQ(state.silentLevel, 3);
  EXPECT_TRUE(host.calls.empty()); // no question and no folder in the prescan
}

// The host's temporary path is a fresh folder, so the numbered names can be occupied on purpose.
class TempFolderTest : public ScriptTest {
protected:
  void SetUp() override {
    top = makeTempDir();
    ASSERT_FALSE(top.empty());
    host.tempPath = top;
  }
  void TearDown() override {
    ScriptTest::TearDown();
    removeTree(top);
  }
  std::string top;
};

TEST_F(TempFolderTest, FirstFreeNumberedFolder) {
  // The first free name is QozSFX followed by the lowest unused number, starting at 0.
  run("TempMode", {PassTempFolder});
  EXPECT_EQ(callsOf("destText"), Strings{top + sep + "QozSFX0"});

  ASSERT_EQ(mkdir((top + "/QozSFX0").c_str(), 0755), 0);
  // A plain file occupies a number as well as a folder does, so QozSFX2 is the first free name.
  writeFile(top + "/QozSFX1", std::string("a file takes the name too"));
  host.calls.clear();
  host.tempPath = top + sep; // a separator already there is not doubled
  run("TempMode", {PassTempFolder});
  EXPECT_EQ(callsOf("destText"), Strings{top + sep + "QozSFX2"});
  EXPECT_TRUE(callsOf("ask").empty());
  EXPECT_FALSE(state.tempDeclined);
  EXPECT_EQ(state.runState, Running);
}

// With a comma the value is split into fields: question, then caption. Without one, the first '@'
// separates them. Only the question is unescaped, and an empty value asks nothing; a folder is
// chosen in every case.
TEST_F(TempFolderTest, QuestionAndCaption) {
  struct Case {
    const char *value, *asked; // asked: "question|caption", or null for none
  } cases[] = {
      {"Install now?@Setup", "Install now?|Setup"},
      {"Install\\nnow?,Setup", "Install\nnow?|Setup"},
      {"Q@C,D", "Q@C|D"},                        // a comma: the fields decide
      {"\"a,b\",Cap,x", "a,b|Cap"},
      {"Just asking", "Just asking|"},
      {"Ask@", "Ask|"},
      {"A\\\\nB@Cap\\n", "A\\nB|Cap\\n"},        // only the question is unescaped
      {"first@second@third", "first|second@third"},
      {"", nullptr},
  };
  for (const Case &c : cases) {
    host.calls.clear();
    run(std::string("TempMode=") + c.value, {PassTempFolder});
    EXPECT_EQ(callsOf("ask"), c.asked ? Strings{c.asked} : Strings{}) << c.value;
    EXPECT_EQ(callsOf("destText").size(), 1u) << c.value;
  }
  // A silent switch on the command line suppresses the question.
  host.calls.clear();
  // silentFromCommandLine skips the question, yet the folder is still chosen.
  state.silentFromCommandLine = true;
  run("TempMode=Install now?", {PassTempFolder});
  EXPECT_TRUE(callsOf("ask").empty());
  EXPECT_EQ(callsOf("destText").size(), 1u);
}

TEST_F(TempFolderTest, AnswerNoCancelsTheRun) {
  host.answerYes = true;
  run("TempMode=Go?", {PassTempFolder});
  EXPECT_FALSE(state.tempDeclined);
  EXPECT_EQ(state.runState, Running);
  EXPECT_TRUE(callsOf("end").empty());

  // A "no" answer sets tempDeclined, asks for cancellation and ends the start dialog with result
  // 1.
  host.answerYes = false;
  host.calls.clear();
  host.windows.clear();
  run("TempMode=Go?", {PassTempFolder});
  EXPECT_TRUE(state.tempDeclined);
  EXPECT_EQ(state.runState, CancelRequested);
  EXPECT_EQ(callsOf("end"), Strings{"1"});
  ASSERT_EQ(host.windows.size(), 3u);
  // The third recorded call, the end, gets the start dialog's window.
  EXPECT_EQ(host.windows[2], window); // the start dialog is ended
}

TEST_F(ScriptTest, ActionsRunInTheirPassesOnly) {
  // Names match in any case, so "setup" runs as a second Setup line, in script order. ExtSign and
  // SavePath make no host call, though SavePath still sets savePath.
  const std::string script =
      "Setup=setup.exe /q\n"
      "Presetup=pre.bat\n"
      "Delete=*.tmp\n"
      "Shortcut=D, \"a,b.exe\", Sub, Desc, Name, Icon.ico\n"
      "ExtSign=whatever\n"
      "SavePath\n"
      "setup=second.exe";
  struct Case {
    ScriptPass pass;
    Strings calls;
  } cases[] = {
      {PassSetup, {"setup:setup.exe /q", "setup:second.exe"}},
      {PassPresetup, {"presetup:pre.bat"}},
      {PassDelete, {"delete:*.tmp"}},
      {PassShortcut, {"shortcut:D|a,b.exe|Sub|Desc|Name|Icon.ico"}},
      {PassPrescan, {}},
      {PassDialogInit, {}},
      {PassLicense, {}},
      {PassTempFolder, {}},
  };
  for (const Case &c : cases) {
    host.calls.clear();
    run(script, {c.pass});
    EXPECT_EQ(host.calls, c.calls) << "pass " << c.pass;
  }
  EXPECT_TRUE(state.savePath);
}

TEST_F(ScriptTest, NoTextNoLinesNothingHappens) {
  // A null script is accepted and does nothing.
  runScript(host, state, window, nullptr, PassDialogInit);
  run("", {PassPrescan, PassDialogInit, PassLicense, PassTempFolder, PassSetup});
  // Comment lines, empty lines, lines without '=' and lines with an empty name lead to no host
  // call.
  run("; a comment\n\nplain words\n=value only", {PassPrescan, PassDialogInit, PassSetup, PassShortcut});
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(state.textHtml, nullptr);
  EXPECT_EQ(state.licenseText, nullptr);
  EXPECT_FALSE(state.tempMode);
  EXPECT_EQ(state.silentLevel, 0);
}

TEST_F(ScriptTest, OverlongLinesAreSafe) {
  // Each value is cut at scriptLineSize - 1; the line after a cut is still read.
  std::string script = "Title=" + std::string(10000, 't') + "\nText=" + std::string(10000, 'x') +
                       "\nShortcut=a," + std::string(9000, 's') + ",b\nPath=" + std::string(5000, 'p') +
                       "\nTitle=after";
  run(script, {PassDialogInit, PassShortcut});
  Strings titles = callsOf("title");
  ASSERT_EQ(titles.size(), 2u);
  EXPECT_EQ(titles[0].size(), scriptLineSize - 1);
  EXPECT_EQ(titles[1], "after");
  ASSERT_NE(state.textHtml, nullptr);
  EXPECT_EQ(strlen(state.textHtml), scriptLineSize - 1);
  // scriptPath is cut at its own array size, which can differ from the line size.
  EXPECT_EQ(strlen(state.scriptPath), sizeof(state.scriptPath) - 1);
  Strings shortcuts = callsOf("shortcut");
  ASSERT_EQ(shortcuts.size(), 1u);
  // The value is cut at its buffer, so ",b" is gone; the fields follow from the cut value.
  EXPECT_EQ(shortcuts[0], "a|" + std::string(scriptLineSize - 1 - 2, 's') + "||||");
}

class FetchScriptTest : public ::testing::Test {
protected:
  void SetUp() override {
    top = makeTempDir();
    ASSERT_FALSE(top.empty());
  }
  void TearDown() override { removeTree(top); }
  std::string fetch(const std::string &path, uint32_t *length) {
    char *text = fetchScriptText(path.c_str(), length);
    if (text == nullptr)
      return "<none>";
    std::string s(text, *length);
    EXPECT_EQ(text[*length], 0);
    memFree(text);
    return s;
  }
  std::string top;
  // Tests read face.errorsShown to see whether the archive reader reported a problem.
  RecordingShell face;
};

TEST_F(FetchScriptTest, CommentOfAPackedFixture) {
  // length starts at 1234 so the check shows it is overwritten.
  uint32_t length = 1234;
  std::string text = fetch(dataPath("comment.qoz"), &length);
  ASSERT_NE(text, "<none>");
  EXPECT_NE(text.find("with archive comment"), std::string::npos) << text;
  // The same bytes as the comment reader gives.
  Archive archive;
  ASSERT_TRUE(archive.openArchive(dataPath("comment.qoz").c_str(), nullptr));
  ByteArray comment;
  ASSERT_TRUE(archive.getComment(&comment, nullptr));
  // The fetched text equals the bytes Archive::getComment returns for the same file.
  EXPECT_EQ(text, std::string(reinterpret_cast<char *>(comment.data()), comment.size()));
  EXPECT_TRUE(face.errorsShown.empty());
}

TEST_F(FetchScriptTest, CommentBehindAStubAndNone) {
  const std::string script = "Title=Setup\r\nPath=.\\out\r\nTempMode";
  ArchiveBuilder withComment;
  EntrySpec cmt;
  cmt.type = 0x7A;
  cmt.name = "CMT";
  cmt.data.assign(script.begin(), script.end());
  withComment.addEntry(cmt);
  withComment.addFile("f.txt", "x");
  withComment.addEnd();
  // 3000 filler bytes stand before the archive, so the comment must be found behind a stub.
  Bytes stub(3000, 0x90); // an executable image before the archive
  stub.insert(stub.end(), withComment.bytes.begin(), withComment.bytes.end());
  writeFile(top + "/setup.exe", stub);

  uint32_t length = 0;
  EXPECT_EQ(fetch(top + "/setup.exe", &length), script);
  EXPECT_EQ(length, script.size());

  ArchiveBuilder without;
  without.addFile("f.txt", "x");
  without.addEnd();
  writeFile(top + "/plain.qoz", without.bytes);
  // length is set to 99 first, so the 0 afterwards shows that "no comment" resets it.
  length = 99;
  EXPECT_EQ(fetch(top + "/plain.qoz", &length), "<none>");
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(fetch(dataPath("basic.qoz"), &length), "<none>");
  EXPECT_EQ(length, 0u);
  EXPECT_TRUE(face.errorsShown.empty());

  // Not an archive at all: no text, and the reader's message.
  writeFile(top + "/junk.exe", std::string(5000, 'j'));
  length = 99;
  EXPECT_EQ(fetch(top + "/junk.exe", &length), "<none>");
  EXPECT_EQ(length, 0u);
  EXPECT_FALSE(face.errorsShown.empty());
}

} // namespace
