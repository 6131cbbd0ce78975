/*
 * Checks the name rules applied before extracted entries are written: convertPath reduces a stored
 * path to one that stays inside the destination, replaceStreamColons and makeNameUsable rewrite
 * characters a file system rejects, wildcardMatch and matchesMask decide which names a mask
 * selects, and matchEntry applies the mask list of ExtractOptions. It also covers StringList walks
 * with wide twins, decoding of compact and UTF-8 stored names, and TimeRecord conversions between
 * DOS words and system stamps. The tests are table-driven and, where a 16-bit wide overload
 * exists, run it on the same cases.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "archive/Headers.h"
#include "archive/NameEncoding.h"
#include "extract/ExtractOptions.h"
#include "extract/PathRules.h"
#include "extract/StringList.h"

namespace {

TEST(ConvertPath, StripsEverythingThatLeavesTheDestination) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"C:\\dir\\file", "dir\\file"},
      {"\\\\srv\\share\\a\\b", "a\\b"},
      {"..\\..\\x", "x"},
      {"a\\..\\b", "b"},
      {"a\\b\\..\\..\\c", "c"},
      {"..", ""},
      {".profile", ".profile"},
      {"/etc/passwd", "etc/passwd"},
      {"//srv/share/a/b", "a/b"},
      {"../../../tmp/x", "tmp/x"},
      {"a/../../b", "b"},
      {"C:x", "x"},
      {"C:../x", "x"},
      {"./.././x", "x"},
      {"dir/sub/file.txt", "dir/sub/file.txt"},
      {"..\\", ""},
      {"a\\b..\\c", "a\\b..\\c"},
  };
  // Drive letters, the server and share of a UNC path, leading separators and '.' parts go; a '..'
  // removes itself and the part before it, or only itself at the start, so 'a\b\..\..\c' ends as
  // 'c'. A part like 'b..' is not all dots and stays. Both slash kinds count as separators.
  for (const Case &c : cases) {
    char buf[1024];
    strcpy(buf, c.in);
    char out[1024];
    convertPath(buf, out);
    EXPECT_STREQ(out, c.out) << c.in;
    // In place and wide give the same.
    convertPath(buf, buf);
    EXPECT_STREQ(buf, c.out) << c.in;
    // The wide input is made by widening each byte and the result narrowed back, which works
    // because every case is plain ASCII.
    wchar16 wide[1024], wout[1024];
    size_t i = 0;
    for (; c.in[i]; i++)
      wide[i] = wchar16(c.in[i]);
    wide[i] = 0;
    convertPath(wide, wout);
    char back[1024];
    for (i = 0; wout[i]; i++)
      back[i] = char(wout[i]);
    back[i] = 0;
    EXPECT_STREQ(back, c.out) << c.in;
  }
}

// Names that would address the destination folder itself come back empty;
// a last component of dots names the folder before it, and goes.
TEST(ConvertPath, NeverNamesTheDestinationItself) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {".", ""},           {"./", ""},          {".\\", ""},        {"x/..", ""},
      {"x\\..", ""},       {"x/y/../..", ""},   {"a/b/..", ""},        {"...", ""},
      {". .", ""},         {"x/.", "x"},        {"x\\.", "x"},        {"a/b/.", "a/b"},
      {"x/...", "x"},      {"x/. ", "x"},       {"x/..y", "x/..y"},   {"x/y.", "x/y."},
      {".hidden", ".hidden"}, {"x/.hidden", "x/.hidden"}, {"x/ ", "x/ "},
  };
  // A last part made only of dots and spaces, such as '...' or '. ', is dropped, while a part with
  // anything else, like '..y', 'y.' or a lone space, survives.
  for (const Case &c : cases) {
    char buf[1024], out[1024];
    strcpy(buf, c.in);
    convertPath(buf, out);
    EXPECT_STREQ(out, c.out) << c.in;
    // Read in place, without `out`.
    strcpy(buf, c.in);
    // With a null `out` the call converts `buf` in place and returns it.
    EXPECT_STREQ(convertPath(buf, nullptr), c.out) << c.in;
    wchar16 wide[1024], wout[1024];
    size_t i = 0;
    for (; c.in[i]; i++)
      wide[i] = wchar16(c.in[i]);
    wide[i] = 0;
    convertPath(wide, wout);
    char back[1024];
    for (i = 0; wout[i]; i++)
      back[i] = char(wout[i]);
    back[i] = 0;
    EXPECT_STREQ(back, c.out) << c.in;
  }
}

// Every colon of a converted name goes, so none can name a stream: the
// name has no drive left by then.
TEST(ConvertPath, StreamColonsAreReplaced) {
  struct Case {
    const char *in, *out;
  } cases[] = {{"a.exe:x", "a.exe_x"}, {"a::b", "_b"}, {":x", "_x"}, {"d/f:s:$DATA", "d/f_s_$DATA"}, {"plain", "plain"}};
  // convertPath runs first, so in 'a::b' the 'a:' is taken as a drive and removed, and only the
  // second colon is left to become '_'.
  for (const Case &c : cases) {
    char buf[1024];
    strcpy(buf, c.in);
    convertPath(buf, buf);
    replaceStreamColons(buf);
    EXPECT_STREQ(buf, c.out) << c.in;
    wchar16 wide[1024];
    size_t i = 0;
    for (; c.in[i]; i++)
      wide[i] = wchar16(c.in[i]);
    wide[i] = 0;
    convertPath(wide, wide);
    replaceStreamColons(wide);
    for (i = 0; wide[i]; i++)
      buf[i] = char(wide[i]);
    buf[i] = 0;
    EXPECT_STREQ(buf, c.out) << c.in;
  }
}

// A drive prefix as in 'C:x' is accepted, while any other colon, a tab, '?', '<', '"' or '|', and
// the empty name are not.
TEST(NameUsability, TestAndRepair) {
  struct Case {
    const char *name;
    bool usable;
  } cases[] = {{"ab:c", false}, {"a\tb", false}, {"a?b", false}, {"", false}, {"C:x", true},
               {"a<b", false},  {"ok.txt", true}, {"q\"", false}, {"x|y", false}};
  for (const Case &c : cases)
    EXPECT_EQ(isNameUsable(c.name), c.usable) << c.name;
  char a[] = "a<b>:c";
  // With the flag true '<', '>' and ':' each become '_'.
  makeNameUsable(a, true);
  EXPECT_STREQ(a, "a_b__c");
  char b[] = "a<b>?*:c";
  // With the flag false '<' and '>' stay and only '?', '*' and ':' are replaced.
  makeNameUsable(b, false);
  EXPECT_STREQ(b, "a<b>___c");
  char drive[] = "C:x";
  // A drive colon survives the repair just as it passes the usability check.
  makeNameUsable(drive, true);
  EXPECT_STREQ(drive, "C:x");
}

// Matching ignores case and '?' stands for exactly one character, so 'a?c' misses 'ac'. A mask
// ending in '.' matches a name with no extension: '*.' rejects 'a.b' and 'abc.' matches 'abc'.
TEST(Wildcards, MatchTable) {
  struct Case {
    const char *wild, *name;
    bool match;
  } cases[] = {
      {"*.txt", "A.TXT", true},  {"*.", "README", true},      {"*.", "a.b", false},  {"*.*", "x", true},
      {"a?c", "ac", false},      {"a?c", "abc", true},        {"*.txt", "a.b.txt", true}, {"*", "", true},
      {"abc.", "abc", true},     {"*.c", "x.h", false},       {"*x*", "abxcd", true}, {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(wildcardMatch(c.wild, c.name, false), c.match) << c.wild << " vs " << c.name;
}

TEST(Masks, FolderAwareMatching) {
  // Masks are written with '|' and turned into the platform separator so one table serves every
  // system.
  const char s = pathSeparator;
  auto p = [s](std::string t) {
    for (char &ch : t)
      if (ch == '|')
        ch = s;
    return t;
  };
  // A plain folder name selects everything below it, and 'dir|*.c' also matches in a deeper
  // folder, while 'dir|x.c' only matches at its own level. '*' passes over any name whose last
  // part starts with '__qoz_' in either case.
  struct Case {
    std::string mask, name;
    bool match;
  } cases[] = {
      {p("dir"), p("dir|sub|f"), true},
      {p("dir|*.c"), p("dir|sub|x.c"), true},
      {p("dir|x.c"), p("dir|sub|x.c"), false},
      {p("dir|x.c"), p("dir|x.c"), true},
      {"*", "__qoz_setup.tmp", false},
      {"*", p("a|__QOZ_x"), false},
      {"*", p("a|b|c.txt"), true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(matchesMask(c.mask.c_str(), c.name.c_str()), c.match) << c.mask << " vs " << c.name;

  ExtractOptions options;
  options.fileMasks.add("*.none");
  options.fileMasks.add("*");
  FileHeader h;
  strcpy(h.name, "file.txt");
  // '*.none' fails and '*' matches, giving 2 both times, once with a name filling the 1024-byte
  // field up to its terminator.
  EXPECT_EQ(matchEntry(options, h), 2);
  memset(h.name, 'a', 1023);
  h.name[1023] = 0;
  EXPECT_EQ(matchEntry(options, h), 2);
}

TEST(StringListTest, TwinsFollowTheirStrings) {
  StringList list;
  list.add("one");
  list.add("two", u"zwei");
  list.add("three");
  list.add("four", u"vier");
  EXPECT_EQ(list.count(), 4u);
  char text[64];
  wchar16 wide[64];
  const char *narrow[] = {"one", "two", "three", "four"};
  const char16_t *twins[] = {u"", u"zwei", u"", u"vier"};
  for (int round = 0; round < 2; round++) {
    // rewind restarts the walk, and the second round shows it can be repeated. Strings added
    // without a twin give an empty wide string, and next returns false after the fourth.
    list.rewind();
    for (int i = 0; i < 4; i++) {
      ASSERT_TRUE(list.next(text, sizeof(text), wide, 64));
      EXPECT_STREQ(text, narrow[i]);
      EXPECT_EQ(std::u16string(wide), std::u16string(twins[i]));
    }
    EXPECT_FALSE(list.next(text, sizeof(text), wide, 64));
  }
}

TEST(NameEncodingTest, CompactRunsAndLimits) {
  // 9 narrow bytes; encoded: high 0x01, flags 0xC0 (a run), length 7 -> 9 units.
  const uint8_t field[64] = "file1.txt";
  const uint8_t enc[8] = {0x01, 0xC0, 0x07, 0, 0, 0, 0, 0};
  wchar16 out[1024];
  // The third argument is the count of encoded bytes and the fourth the room in units, terminator
  // included; with room 5 only four characters fit.
  decodeCompactName(field, enc, 3, 1024, out);
  EXPECT_EQ(std::u16string(out), u"file1.txt");
  // A run longer than the limit stops there; the terminator replaces the last unit.
  decodeCompactName(field, enc, 3, 5, out);
  EXPECT_EQ(std::u16string(out), u"file");
  // Codes 0, 1 and 2: a byte, a byte in the high page, a full unit.
  const uint8_t mixed[8] = {0x30, 0x18, 'A', 0x42, 0x34, 0x12, 0, 0};
  decodeCompactName(field, mixed, 6, 1024, out);
  EXPECT_EQ(std::u16string(out), u"A\u3042\u1234");
  // A run with a correction: byte + correction in the high page.
  const uint8_t corrected[8] = {0x30, 0xC0, 0x81, 0x01, 0, 0, 0, 0};
  const uint8_t kana[8] = {0x41, 0x42, 0x43, 0};
  decodeCompactName(kana, corrected, 4, 1024, out);
  EXPECT_EQ(std::u16string(out), u"\u3042\u3043\u3044");
}

TEST(NameEncodingTest, Utf8) {
  wchar16 out[16];
  decodeUtf8(reinterpret_cast<const uint8_t *>("a\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x98\x80"), out, 16);
  EXPECT_EQ(std::u16string(out), u"a\u00e9\u6f22\U0001F600");
  // One unit of room left: the 4-byte sequence is not started.
  decodeUtf8(reinterpret_cast<const uint8_t *>("ab\xF0\x9F\x98\x80"), out, 4);
  EXPECT_EQ(std::u16string(out), u"ab");
  // A stray continuation byte ends the name there.
  decodeUtf8(reinterpret_cast<const uint8_t *>("ab\x80z"), out, 16);
  EXPECT_EQ(std::u16string(out), u"ab");
}

TEST(TimeRecordTest, DosAndSystemRoundTrips) {
  TimeRecord t;
  t.fromDos(0x00210000);
  EXPECT_EQ(t.year, 1980u);
  EXPECT_EQ(t.month, 1u);
  EXPECT_EQ(t.day, 1u);
  EXPECT_EQ(t.hour + t.minute + t.second, 0u);
  EXPECT_EQ(t.toDos(), 0x00210000u);
  t.fromDos(0x3C9A6B0A);
  t.second += 1; // odd seconds are lost
  EXPECT_EQ(t.toDos(), 0x3C9A6B0Au);
  // Fields that name no real time are never applied.
  for (uint32_t dos : {0u, 0x00200000u /* day 0 */, 0x01A10000u /* month 13 */, 0x005E0000u /* Feb 30 */}) {
    TimeRecord bad;
    bad.fromDos(dos);
    EXPECT_EQ(bad.toSystemTime(), 0u) << std::hex << dos;
  }
  // Each system stamp must survive fromSystemTime and toSystemTime unchanged to its last digit.
  for (uint64_t stamp : {129000000001234567ull, 130000000000000000ull, 133444444444444444ull}) {
    TimeRecord r;
    r.fromSystemTime(stamp);
    EXPECT_EQ(r.toSystemTime(), stamp);
  }
}

} // namespace
