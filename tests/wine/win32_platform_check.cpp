// Checks of the Win32 platform backend that the qoz runs do not reach:
// File positions and lifetime, wide names, time records, folders, code
// pages and the directory lookup. Built by run_wine_tests.sh against the
// Windows engine library and run under wine; prints one "ok"/"FAIL" line
// per check and exits non-zero on a failure.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "extract/OutputFile.h"
#include "extract/PathRules.h"
#include <initializer_list>

#include "platform/ErrorReporter.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

static int failures = 0;

static void check(bool ok, const char *what) {
  printf("%s %s\n", ok ? "ok  " : "FAIL", what);
  if (!ok)
    failures++;
}

static const wchar16 *W(const wchar_t *s) { return reinterpret_cast<const wchar16 *>(s); }

static char root[1024];
static wchar_t rootW[1024];

// root + "\" + leaf, narrow and wide.
static const char *at(const char *leaf) {
  static char buf[4][1024];
  static int i = 0;
  char *p = buf[i++ & 3];
  snprintf(p, 1024, "%s\\%s", root, leaf);
  return p;
}
static const wchar16 *atW(const wchar_t *leaf) {
  static wchar_t buf[4][1024];
  static int i = 0;
  wchar_t *p = buf[i++ & 3];
  _snwprintf(p, 1024, L"%ls\\%ls", rootW, leaf);
  p[1023] = 0;
  return W(p);
}

static void filePositions() {
  File f;
  check(f.rawSeek(5, 0), "rawSeek on a closed file succeeds");
  f.reportErrors = false;
  check(f.tell() == -1, "tell on a closed file fails");
  f.reportErrors = true;
  check(f.create(at("pos.bin"), nullptr) && f.createdHere, "create");
  f.write("0123456789abcdef", 16);
  check(f.tell() == 16, "tell after a write");
  f.seek(-7, 1);
  check(f.tell() == 9, "seek -7 from the current position");
  check(f.length() == 16 && f.tell() == 9, "length keeps the position");
  f.seek(-3, 2);
  check(f.getByte() == 'd', "seek -3 from the end");
  f.seek(0, 2);
  check(f.getByte() == 0, "getByte at the end gives 0");
  f.seek(4, 0);
  check(f.truncate() && f.length() == 4, "truncate at the position");
  f.preallocate(3000000000LL);
  check(f.length() == 3000000000LL && f.tell() == 0, "preallocate beyond 4 GiB positions (64-bit seeks)");
  f.seek(2999999999LL, 0);
  check(f.tell() == 2999999999LL, "tell above 2 GiB");
  const int64_t huge = 0x7FFFFFFFFFFFFF00LL; // far past any file system's end
  f.seek(huge, 0);
  char none[4];
  check(f.tell() == huge && f.read(none, 4) == 0, "a seek past the addressable end reads as end of file");
  f.seek(0x10, 1);
  check(f.tell() == huge + 0x10, "relative seeks from there");
  f.seek(4, 0);
  check(f.tell() == 4, "and a seek back returns to the file");
  f.truncate();
  uint64_t stamp = 130000000000000000ull + 1234567; // with a sub-second part
  check(f.setTimes(stamp, 0, 0), "setTimes");
  check(f.close(), "close");
  FindData d;
  check(findFile(at("pos.bin"), nullptr, d) && d.sysTimes[2] == stamp && d.size == 4,
        "findFile reports the time set through the handle, to 100 ns");
  check(!d.isDir && d.nameW[0] == 0 && strcmp(d.name, at("pos.bin")) == 0,
        "findFile: folder part plus found name; nameW empty for ASCII");
  check(f.open(at("pos.bin"), nullptr) && !f.createdHere, "open an existing file");
  char buf[8] = {};
  check(f.read(buf, 8) == 4 && memcmp(buf, "0123", 4) == 0, "read returns the bytes there are");
  f.close();
  check(deleteFile(at("pos.bin"), nullptr) && !fileExists(at("pos.bin"), nullptr), "deleteFile");
}

static void fileLifetime() {
  {
    File created;
    created.create(at("created.tmp"), nullptr);
    File opened;
    FILE *plain = fopen(at("opened.tmp"), "wb");
    fclose(plain);
    opened.open(at("opened.tmp"), nullptr);
  }
  check(!fileExists(at("created.tmp"), nullptr), "destroying a created open file deletes it");
  check(fileExists(at("opened.tmp"), nullptr), "destroying an opened file only closes it");
  deleteFile(at("opened.tmp"), nullptr);

  File *many = new File[257];
  int before = File::registeredCount();
  char name[64];
  for (int i = 0; i < 257; i++) {
    snprintf(name, sizeof(name), "many%03d.tmp", i);
    many[i].create(at(name), nullptr);
  }
  check(many[256].isOpen(), "a 257th open file works");
  check(File::closeAll() && File::registeredCount() == 0, "closeAll closes every registered file");
  check(!fileExists(at("many000.tmp"), nullptr) && !fileExists(at("many255.tmp"), nullptr),
        "closeAll deletes the files this run created");
  check(many[256].isOpen() && before == 0, "the file beyond 256 slots is not seen by closeAll");
  many[256].close();
  deleteFile(at("many256.tmp"), nullptr);
  delete[] many;
}

static void wideNames() {
  const wchar16 *wide = atW(L"\u00fcn\u00ef-\u8868.txt");
  char narrow[1024];
  wideToNarrow(wide, narrow, sizeof(narrow));
  File f;
  check(f.create(narrow, wide), "create under a wide name");
  f.write("x", 1);
  f.close();
  check(fileExists(nullptr, wide), "the wide name exists");
  check(getAttributes(narrow, nullptr) == invalidAttributes, "the lossy narrow form does not");
  FindData d;
  check(findFile(nullptr, wide, d) && d.nameW[0] != 0 && wideLength(d.nameW) == wideLength(wide) &&
            memcmp(d.nameW, wide, wideLength(wide) * 2) == 0,
        "findFile keeps a non-ASCII name in nameW");
  check(setFileAttributes(nullptr, wide, attrReadOnly) && (getAttributes(nullptr, wide) & attrReadOnly),
        "setFileAttributes through the wide name");
  clearAttributes(nullptr, wide);
  check(getAttributes(nullptr, wide) != invalidAttributes && !(getAttributes(nullptr, wide) & attrReadOnly),
        "clearAttributes through the wide name");
  check(deleteFile(narrow, wide) && !fileExists(nullptr, wide), "deleteFile through the wide name");
}

static void folders() {
  check(makeDir(at("d1"), nullptr, 0) == 0, "makeDir makes a folder");
  check(makeDir(at("d1"), nullptr, 0) == 1, "makeDir on an existing folder gives 1");
  check(makeDir(at("missing\\d2"), nullptr, 0) == 2, "makeDir under a missing parent gives 2");
  check(makeDir(nullptr, atW(L"\u8868-dir"), 0) == 0 && isDirectoryAttr(getAttributes(nullptr, atW(L"\u8868-dir"))),
        "makeDir through a wide name");
  createPath(at("p\\q\\r\\"), nullptr, false);
  check(isDirectoryAttr(getAttributes(at("p\\q\\r"), nullptr)), "createPath with a final separator makes all");
  createPath(at("s\\t\\file"), nullptr, true);
  check(isDirectoryAttr(getAttributes(at("s\\t"), nullptr)) && !fileExists(at("s\\t\\file"), nullptr),
        "createPath with parents only");

  TimeRecord m;
  m.fromDos(0x3C6A5B21); // 2010-03-10 11:25:02
  setFileAttributes(at("d1"), nullptr, attrDirectory | attrReadOnly);
  // Some file systems (wine's among them) keep no read-only flag on folders.
  bool readOnlyKept = (getAttributes(at("d1"), nullptr) & attrReadOnly) != 0;
  setDirTimes(at("d1"), nullptr, &m, nullptr, nullptr);
  FindData d;
  check(findFile(at("d1"), nullptr, d) && d.isDir && d.dosTime == 0x3C6A5B21, "setDirTimes on a folder");
  if (readOnlyKept)
    check((getAttributes(at("d1"), nullptr) & attrReadOnly) != 0, "the folder stays read-only");
  else
    printf("skip read-only folder check (the flag is not kept on folders here)\n");
  TimeRecord unset;
  setDirTimes(at("d1"), nullptr, &unset, nullptr, nullptr);
  check(findFile(at("d1"), nullptr, d) && d.dosTime == 0x3C6A5B21, "an unset time leaves the folder alone");
}

static void timeRecords() {
  const uint64_t stamps[] = {
      125000000000000000ull,           // 1997
      130000000000000001ull,           // 2012, 100 ns past a second
      130000000009999999ull,           // the last tick of a second
      133500000000000000ull + 5555555, // 2024
  };
  bool all = true;
  for (uint64_t s : stamps) {
    TimeRecord t;
    t.fromSystemTime(s);
    if (!t.isSet() || t.toSystemTime() != s)
      all = false;
  }
  check(all, "fromSystemTime then toSystemTime gives the stamp back to 100 ns");
  TimeRecord unset;
  check(unset.toSystemTime() == 0, "an unset record gives no stamp");
}

static void text() {
  wchar16 w[64];
  char n[64];
  check(narrowToWide("abc", w, 64) && wideLength(w) == 3 && wideToNarrow(w, n, 64) && strcmp(n, "abc") == 0,
        "narrow and wide round trip");
  check(!wideToNarrow(W(L"abcdef"), n, 4) && n[0] == 0, "a conversion that does not fit fails, empty");
  check(!wideFitsNarrow(W(L"\u8868")), "wideFitsNarrow: a character outside the code page");
  check(wideFitsNarrow(W(L"plain")), "wideFitsNarrow: ASCII");
  check(equalIgnoreCase("ReadMe.TXT", "readme.txt") && !equalIgnoreCase("a", "ab"), "equalIgnoreCase");
  check(equalIgnoreCaseN("abcX", "ABCy", 3) && !equalIgnoreCaseN("ab", "abc", 3) && equalIgnoreCaseN("ab", "AB", 9),
        "equalIgnoreCaseN stops at n and at the terminator");
  check(ntFamily() != 0, "the NT family is recognised");
  if (GetOEMCP() == 437 && GetACP() == 1252) {
    char s[8] = "\x82t\x8A";
    oemToAnsi(s, s, sizeof(s));
    check(strcmp(s, "\xE9t\xE8") == 0, "oemToAnsi in place (437 -> 1252)");
    ansiToOem(s, s, sizeof(s));
    check(strcmp(s, "\x82t\x8A") == 0, "ansiToOem in place (1252 -> 437)");
    char cut[3];
    oemToAnsi("\x82\x82\x82\x82", cut, sizeof(cut));
    check(strlen(cut) == 2, "oemToAnsi cuts to the target");
    check(!multiByteCodePage(), "1252 has no lead bytes");
  } else {
    printf("skip code-page checks (OEM %u, ANSI %u)\n", GetOEMCP(), GetACP());
  }
}

static void devices() {
  File nul;
  check(nul.open("NUL", nullptr, true) && nul.isDevice(), "NUL is a device");
  nul.close();
  File pos;
  pos.create(at("plain.bin"), nullptr);
  check(!pos.isDevice(), "a disk file is not a device");
  pos.closeAndDelete();
}

static void shortNames() {
  File f;
  f.create(at("A long file name.txt"), nullptr);
  f.write("keep", 4);
  f.close();
  FindData d;
  if (!findFile(at("A long file name.txt"), nullptr, d) || d.shortName[0] == 0) {
    printf("skip short-name checks (no 8.3 aliases here)\n");
    return;
  }
  check(findFile(at(d.shortName), nullptr, d) && strcmp(pointToName(d.name), "A long file name.txt") == 0,
        "the alias finds the long name");
  char alias[14];
  copyTerminated(alias, d.shortName, sizeof(alias));
  check(!freeShortName(at("A long file name.txt"), nullptr), "a long name is not an alias");
  bool freed = freeShortName(at(alias), nullptr);
  printf("     freeShortName(%s) gave %s; the alias %s now\n", alias, freed ? "true" : "false",
         fileExists(at(alias), nullptr) ? "still resolves" : "is free");
  File keep;
  char buf[8] = {};
  check(keep.open(at("A long file name.txt"), nullptr) && keep.read(buf, 8) == 4 && memcmp(buf, "keep", 4) == 0,
        "freeShortName keeps the long file and its contents");
  keep.close();
  check(!fileExists(at("rtmp0"), nullptr), "no temporary name is left behind");
}

static void enumeration() {
  CreateDirectoryW(reinterpret_cast<const wchar_t *>(atW(L"enum")), nullptr);
  for (const char *leaf : {"enum\\one.txt", "enum\\two.TXT", "enum\\three.bin"}) {
    File f;
    f.create(at(leaf), nullptr);
    f.close();
  }
  FindEnumerator e;
  e.setMask(at("enum\\*.txt"));
  FindData d;
  int count = 0;
  bool sawDots = false;
  while (e.next(d)) {
    count++;
    const char *n = pointToName(d.name);
    sawDots = sawDots || strcmp(n, ".") == 0 || strcmp(n, "..") == 0;
  }
  check(count == 2 && !sawDots, "FindEnumerator lists the matching names");
  FindEnumerator all;
  all.setMask(at("enum\\*"));
  count = 0;
  while (all.next(d))
    count++;
  check(count == 3, "FindEnumerator passes over the dot entries");
}

// The one argument is an empty folder to work in; without it a new folder
// under the temporary folder is used.
int wmain(int argc, wchar_t **argv) {
  errors().resetErrors();
  if (argc > 1) {
    _snwprintf(rootW, 1024, L"%ls", argv[1]);
  } else {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    _snwprintf(rootW, 1024, L"%lsqozcheck%lu-%lu", temp, GetCurrentProcessId(), GetTickCount());
  }
  rootW[1023] = 0;
  CreateDirectoryW(rootW, nullptr);
  wideToNarrow(W(rootW), root, sizeof(root));
  filePositions();
  fileLifetime();
  wideNames();
  folders();
  timeRecords();
  text();
  devices();
  shortNames();
  enumeration();
  return failures == 0 ? 0 : 1;
}
