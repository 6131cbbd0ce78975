/*
 * Tests extraction end to end. Archives are built in memory with ArchiveBuilder or taken from data
 * fixtures, written into the fixture's top folder and extracted into dest. The tests then check
 * the resulting tree, file contents, modes, times, exit codes, and the prompts and errors the face
 * shell recorded. listTree gives a set snapshot with "/" and "@" markers, so a whole-tree
 * comparison catches stray files, folders and links. Separate tests cover FindEnumerator mask
 * listing, and the descriptor well-formedness check against a hand-built descriptor changed one
 * field at a time.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include "archive/Archive.h"
#include "extract/Extractor.h"
#include "extract/PathRules.h"
#include "extract/SecurityDescriptor.h"
#include "support/ArchiveBuilder.h"
#include "support/ExtractRun.h"
#include "support/TestUtil.h"

namespace {

// Every path below `root`, relative, with "/" after folders and "@" after links.
void listTree(const std::string &root, const std::string &rel, std::set<std::string> &out) {
  // A folder that cannot be opened adds nothing, so a missing root gives an empty set; the
  // test-mode and malformed-archive checks rely on that.
  DIR *d = opendir((root + "/" + rel).c_str());
  if (!d)
    return;
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..")
      continue;
    std::string r = rel.empty() ? n : rel + "/" + n;
    struct stat st;
    // lstat rather than stat, so a link is reported as itself instead of as its target.
    lstat((root + "/" + r).c_str(), &st);
    // The link test comes before the folder test, so a link to a folder gets "@" and is not
    // descended into.
    if (S_ISLNK(st.st_mode)) {
      out.insert(r + "@");
    } else if (S_ISDIR(st.st_mode)) {
      out.insert(r + "/");
      // Recursing with the relative path keeps every entry relative to the first root.
      listTree(root, r, out);
    } else {
      out.insert(r);
    }
  }
  closedir(d);
}

class ExtractTest : public ExtractionFixture {
protected:
  // Archives go into top, beside dest, so tree(top) also lists the archive itself; repeated calls
  // with the default name overwrite one file.
  std::string put(const Bytes &b, const std::string &name = "t.qoz") {
    std::string p = top + "/" + name;
    writeFile(p, b);
    return p;
  }
  std::set<std::string> tree(const std::string &root) {
    std::set<std::string> s;
    listTree(root, "", s);
    return s;
  }
};

TEST_F(ExtractTest, StoredFixturesWithFoldersAndTimes) {
  // extract returns the run's exit code; the recorded errors are printed only when the check
  // fails.
  EXPECT_EQ(extract(dataPath("basic.qoz")), 0) << face.allErrors();
  EXPECT_EQ(tree(dest), (std::set<std::string>{"test.txt", "testlink", "testdir/", "testdir/test.txt",
                                                "testemptydir/"}));
  std::string content;
  ASSERT_TRUE(readFile(dest + "/testlink", content));
  EXPECT_EQ(content, "test.txt"); // a link entry becomes a plain file holding its target
  struct stat st;
  ASSERT_EQ(stat((dest + "/test.txt").c_str(), &st), 0);
  struct tm tmv;
  // The restored stamp is read back through localtime_r, so the archived wall-clock time must come
  // back unchanged whatever the machine's time zone.
  localtime_r(&st.st_mtime, &tmv);
  EXPECT_EQ(tmv.tm_year + 1900, 2011);
  EXPECT_EQ(tmv.tm_mon + 1, 6);
  EXPECT_EQ(tmv.tm_mday, 26);
  EXPECT_EQ(tmv.tm_hour, 14);
  EXPECT_EQ(tmv.tm_min, 53);
  EXPECT_EQ(tmv.tm_sec, 46);
  ASSERT_EQ(stat((dest + "/testemptydir").c_str(), &st), 0);
  localtime_r(&st.st_mtime, &tmv);
  EXPECT_EQ(tmv.tm_year + 1900, 2011);
  // One announcement for each of the five items in the tree.
  EXPECT_EQ(face.announced.size(), 5u);
}

// DOS stamps run to 2107: file and folder times past 2038 are kept on 32-bit
// systems too.
TEST_F(ExtractTest, TimesPast2038AreRestored) {
  // DOS layout: years since 1980 in the top seven bits (120 gives 2100), then month, day, hour and
  // minute, and seconds stored halved (7 gives 14).
  const uint32_t dos2100 = (120u << 25) | (3u << 21) | (4u << 16) | (5u << 11) | (6u << 5) | 7u; // 2100-03-04 05:06:14
  ArchiveBuilder ab;
  EntrySpec file;
  file.name = "later/f.txt";
  file.data = {'x'};
  file.dosTime = dos2100;
  ab.addEntry(file);
  EntrySpec folder; // after its content, which would otherwise touch its time again
  folder.name = "later";
  folder.flags = 0x8000 | 0x00E0;
  folder.attr = 0x10;
  folder.dosTime = dos2100;
  ab.addEntry(folder);
  ab.addEnd();
  EXPECT_EQ(extract(put(ab.bytes)), 0) << face.allErrors();
  for (const char *name : {"later/f.txt", "later"}) {
    SCOPED_TRACE(name);
    struct stat st;
    ASSERT_EQ(stat((dest + "/" + name).c_str(), &st), 0);
    struct tm tmv;
    localtime_r(&st.st_mtime, &tmv);
    EXPECT_EQ(tmv.tm_year + 1900, 2100);
    EXPECT_EQ(tmv.tm_mon + 1, 3);
    EXPECT_EQ(tmv.tm_mday, 4);
    EXPECT_EQ(tmv.tm_hour, 5);
    EXPECT_EQ(tmv.tm_min, 6);
    EXPECT_EQ(tmv.tm_sec, 14);
  }
}

TEST_F(ExtractTest, UnicodeNamesAndTestMode) {
  // The true argument selects test mode.
  EXPECT_EQ(extract(dataPath("unicode_names.qoz"), true), 0);
  EXPECT_TRUE(tree(dest).empty()); // test mode writes nothing
  // Same archive again for real; dest is still empty because test mode wrote nothing.
  EXPECT_EQ(extract(dataPath("unicode_names.qoz")), 0) << face.allErrors();
  std::set<std::string> t = tree(dest);
  // On failure, the first extracted name is printed so the way names were decoded can be seen.
  EXPECT_TRUE(t.count("表だよ/漢字長いファイル名long-filename-in-漢字.txt")) << (t.empty() ? "nothing extracted" : *t.begin());
  EXPECT_TRUE(t.count("表だよ/新しいフォルダ/新規テキスト ドキュメント.txt"));
  EXPECT_TRUE(t.count("表だよ/ファイル"));
}

TEST_F(ExtractTest, NothingIsWrittenOutsideTheDestinationAndNoLinkIsMade) {
  ArchiveBuilder ab;
  // Each name tries a different way out: parent steps, an absolute Unix path, a drive letter, a
  // share path, and backslash separators.
  const char *names[] = {"../../evil1", "/tmp/qoz_abs_evil2", "C:\\evil3", "\\\\srv\\share\\evil4",
                         "a\\..\\..\\evil5", "..\\evil6", "ok/../../evil7"};
  for (const char *n : names)
    ab.addFile(n, "x");
  EntrySpec link;
  link.name = "unixlink";
  link.hostOs = 3;
  link.attr = 0xA1FF;
  link.data = {'/', 'e', 't', 'c'};
  ab.addEntry(link);
  // The colon is expected to stay in the extracted name.
  ab.addFile("col:on", "c");
  ab.addEnd();
  EXPECT_EQ(extract(put(ab.bytes, "evil.qoz")), 0) << face.allErrors();
  // The listing starts at top, not dest, so anything written beside dest shows up as unexpected.
  std::set<std::string> t = tree(top);
  // Every escaping name lands inside dest with its leading parts stripped; the absolute path keeps
  // its folder, as dest/tmp.
  std::set<std::string> expected = {"dest/",        "dest/evil1",       "dest/tmp/",  "dest/tmp/qoz_abs_evil2",
                                    "dest/evil3",   "dest/evil4",
                                    "dest/evil5",   "dest/evil6",       "dest/evil7", "dest/unixlink",
                                    "dest/col:on",  "evil.qoz"};
  // A name may be left out, but nothing may appear outside this set.
  for (const std::string &p : t)
    EXPECT_TRUE(expected.count(p)) << "unexpected " << p;
  // Listed without "@", so unixlink exists as an entry but was not made a symbolic link.
  EXPECT_TRUE(t.count("dest/unixlink"));
  // Checked on the real /tmp, where the absolute name would have pointed.
  EXPECT_FALSE(pathExists("/tmp/qoz_abs_evil2"));
}

// Folder entries that name the destination itself ("." and its kin) leave
// it as it was: its mode (a read-only attribute would take the write bits)
// and its time. A folder entry "x/." makes x.
TEST_F(ExtractTest, FolderEntriesNamingTheDestinationLeaveItAlone) {
  ArchiveBuilder ab;
  ab.addFile("before.txt", "written first");
  // Only "x/." is expected to leave anything (the folder x); "...", the dot forms and the parent
  // walks make nothing.
  const char *names[] = {".", "./", "x/..", "x\\..", "a/b/../..", "...", "x/."};
  for (const char *n : names) {
    EntrySpec e;
    e.name = n;
    e.flags = 0x8000 | 0x00E0;
    e.attr = 0x11; // folder, read-only
    e.dosTime = 0x14210000; // 1990-01-01
    ab.addEntry(e);
  }
  ab.addFile("after.txt", "still writable");
  ab.addEnd();
  struct stat before, after;
  ASSERT_EQ(stat(dest.c_str(), &before), 0);
  EXPECT_EQ(extract(put(ab.bytes)), 0) << face.allErrors();
  ASSERT_EQ(stat(dest.c_str(), &after), 0);
  // The whole mode is compared, so the read-only folder attribute must not reach dest.
  EXPECT_EQ(after.st_mode, before.st_mode);
  // GE rather than EQ: the 1990 entry time must not be applied, while writing files may move the
  // time forward.
  EXPECT_GE(after.st_mtime, before.st_mtime);
  std::set<std::string> t = tree(dest);
  EXPECT_EQ(t, (std::set<std::string>{"x/", "before.txt", "after.txt"}));
  // x took the read-only folder attribute; its write bits are put back afterwards.
  chmod((dest + "/x").c_str(), 0755);
}

TEST_F(ExtractTest, ExistingFilesReplaceSkipRename) {
  ArchiveBuilder ab;
  ab.addFile("a.txt", "new-a");
  ab.addFile("b.txt", "new-b");
  ab.addFile("c.txt", "new-c");
  ab.addFile("d.txt", "new-d");
  ab.addEnd();
  writeFile(dest + "/a.txt", "old-a");
  writeFile(dest + "/b.txt", "old-b");
  writeFile(dest + "/c.txt", "old-c");
  writeFile(dest + "/d.txt", "old-d");
  writeFile(dest + "/c2.txt", "old-c2");
  mkdir((dest + "/sub").c_str(), 0755);
  // Answers are consumed in prompt order: a Yes, b No, c Rename to c2 (which exists, so c is asked
  // again), Rename to c3, and d Rename to sub/d.
  face.replaceAnswers = {ReplaceAnswer::Yes, ReplaceAnswer::No, ReplaceAnswer::Rename, ReplaceAnswer::Rename,
                         ReplaceAnswer::Rename};
  // A rename target may include a folder part; sub already exists.
  face.renameTo = {"c2.txt", "c3.txt", "sub/d.txt"};
  EXPECT_EQ(extract(put(ab.bytes)), 0) << face.allErrors();
  std::string s;
  readFile(dest + "/a.txt", s);
  EXPECT_EQ(s, "new-a");
  readFile(dest + "/b.txt", s);
  EXPECT_EQ(s, "old-b");
  readFile(dest + "/c.txt", s);
  EXPECT_EQ(s, "old-c");
  readFile(dest + "/c2.txt", s);
  EXPECT_EQ(s, "old-c2"); // the renamed name existed too: asked again
  readFile(dest + "/c3.txt", s);
  EXPECT_EQ(s, "new-c");
  readFile(dest + "/sub/d.txt", s);
  EXPECT_EQ(s, "new-d");
  // Four prompts for the four entries, plus the repeated prompt for c.
  EXPECT_EQ(face.replaceAsked.size(), 5u);
}

TEST_F(ExtractTest, ReadOnlyFileIsReplaced) {
  ArchiveBuilder ab;
  ab.addFile("ro.txt", "fresh", 0x21);
  ab.addEnd();
  writeFile(dest + "/ro.txt", "stale");
  // With mode 0444 the old copy has no write bits, so replacing it must get past that.
  chmod((dest + "/ro.txt").c_str(), 0444);
  face.replaceAnswers = {ReplaceAnswer::Yes};
  EXPECT_EQ(extract(put(ab.bytes)), 0) << face.allErrors();
  std::string s;
  readFile(dest + "/ro.txt", s);
  EXPECT_EQ(s, "fresh");
  struct stat st;
  stat((dest + "/ro.txt").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0222, 0u); // the entry's read-only attribute is restored
}

TEST_F(ExtractTest, CancelAtTheReplacePromptEndsTheRunWith255) {
  ArchiveBuilder ab;
  ab.addFile("keep.txt", "k");
  ab.addFile("a.txt", "new");
  ab.addEnd();
  writeFile(dest + "/a.txt", "old");
  std::string arc = put(ab.bytes);
  face.replaceAnswers = {ReplaceAnswer::Cancel};
  // EXPECT_EXIT runs extract in a child process; a cancel ends the process with 255 instead of
  // returning.
  EXPECT_EXIT(extract(arc), ::testing::ExitedWithCode(255), "");
}

TEST_F(ExtractTest, CancelDuringACopyLeavesNoHalfWrittenFile) {
  ArchiveBuilder ab;
  // Large enough that the copy is still running when the first progress report arrives.
  ab.addFile("big.bin", std::string(3 << 20, 'z'));
  ab.addEnd();
  std::string arc = put(ab.bytes);
  // Cancel is requested from the first progress report on, so the copy is cut off part-way.
  struct CancellingShell : RecordingShell {
    void reportProgress(uint64_t, uint64_t, uint64_t, uint64_t) override { progressSeen = true; }
    bool cancelRequested() override { return progressSeen; }
    bool progressSeen = false;
  };
  // The cancelling shell exists only inside the death-test child.
  EXPECT_EXIT(
      {
        CancellingShell cancelling;
        UnpackIO::uiTurn();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        extract(arc);
      },
      ::testing::ExitedWithCode(255), "");
  // Checked after the child has exited: the partly written big.bin was removed.
  EXPECT_FALSE(pathExists(dest + "/big.bin"));
}

TEST_F(ExtractTest, DamagedEntriesLeaveNothingBehind) {
  struct Case {
    const char *what;
    std::function<void(EntrySpec &)> damage;
    int exitCode;
    const char *message;
    // Only the bad-header-CRC case expects x.bin to stay on disk.
    bool fileLeft;
  } cases[] = {
      {"wrong CRC", [](EntrySpec &e) { e.crc = 0x12345678; }, 3, "CRC failed in x.bin", false},
      {"unknown method", [](EntrySpec &e) { e.method = '3', e.unpVer = 20; }, 1, "Unknown method in x.bin", false},
      {"version flag", [](EntrySpec &e) { e.flags |= 0x0800; }, 1, nullptr, false},
      {"bad header CRC", [](EntrySpec &e) { e.badHeaderCrc = true; }, 1, "The file \"x.bin\" header is corrupt",
       true},
  };
  for (const Case &c : cases) {
    // Errors are reset before each case so that its exit code and messages reflect only that case.
    errors().resetErrors();
    face.errorsShown.clear();
    ArchiveBuilder ab;
    EntrySpec e;
    e.name = "x.bin";
    e.data = {1, 2, 3, 4, 5};
    // The damage is applied to the spec before it is added, so the builder writes the damaged
    // fields.
    c.damage(e);
    ab.addEntry(e);
    ab.addEnd();
    EXPECT_EQ(extract(put(ab.bytes)), c.exitCode) << c.what << "\n" << face.allErrors();
    if (c.message) {
      EXPECT_NE(face.allErrors().find(c.message), std::string::npos) << c.what << ": " << face.allErrors();
    }
    EXPECT_EQ(pathExists(dest + "/x.bin"), c.fileLeft) << c.what;
    // Removed so the next case starts with no x.bin.
    unlink((dest + "/x.bin").c_str());
  }
}

TEST_F(ExtractTest, TruncatedAndMalformedArchives) {
  ArchiveBuilder ab;
  ab.addFile("one.txt", std::string(1000, 'a'));
  ab.addFile("two.txt", std::string(1000, 'b'));
  ab.addEnd();
  // Cuts range from early in the first entry to eight bytes short of the end; every cut must give
  // exit code 1 or 3.
  for (size_t cut : {size_t(30), size_t(60), size_t(500), ab.bytes.size() - 500, ab.bytes.size() - 8}) {
    errors().resetErrors();
    Bytes b(ab.bytes.begin(), ab.bytes.begin() + long(cut));
    int code = extract(put(b));
    EXPECT_TRUE(code == 1 || code == 3) << cut << " gave " << code;
    // Whatever stays on disk is complete.
    std::string s;
    if (readFile(dest + "/one.txt", s)) {
      EXPECT_EQ(s, std::string(1000, 'a'));
    }
    // two.txt is expected to be absent at every cut point.
    EXPECT_FALSE(pathExists(dest + "/two.txt")) << cut;
    unlink((dest + "/one.txt").c_str());
  }
  struct Case {
    const char *file;
    int exitCode;
  } cases[] = {{"malformed/end_block_bad_crc.qoz", 1},
               {"malformed/service_size_huge.qoz", 1},
               {"malformed/file_size_huge.qoz", 1},
               {"malformed/first_block_wraps.qoz", 3},
               {"malformed/packed_size_overflows.qoz", 1},
               {"malformed/filter_record_empty.qoz", 3}};
  for (const Case &c : cases) {
    errors().resetErrors();
    EXPECT_EQ(extract(dataPath(c.file)), c.exitCode) << c.file;
    // None of the malformed fixtures may leave anything in dest.
    EXPECT_TRUE(tree(dest).empty()) << c.file;
  }
}

TEST_F(ExtractTest, StoredSurplusAndSelfExtractingLayout) {
  ArchiveBuilder ab;
  EntrySpec e;
  e.name = "short.txt";
  e.data = {'a', 'b', 'c', 'd', 'e', 'f'};
  // The unpacked size of 3 is smaller than the six stored bytes, and the CRC covers only "abc", so
  // the surplus must be dropped.
  e.unpSize = 3;
  e.crc = crc32Of("abc", 3);
  ab.addEntry(e);
  ab.addEnd();
  Bytes sfx = ab.bytes;
  // 70000 filler bytes are placed ahead of the archive, as a self-extracting layout puts them;
  // extraction must find the archive after them.
  sfx.insert(sfx.begin(), 70000, 0x90);
  EXPECT_EQ(extract(put(sfx, "setup.exe")), 0) << face.allErrors();
  std::string s;
  readFile(dest + "/short.txt", s);
  EXPECT_EQ(s, "abc");
}

} // namespace

namespace {

TEST(FindEnumeratorTest, ListsMatchingNamesWithoutDotEntries) {
  std::string dir = makeTempDir();
  writeFile(dir + "/a.txt", "1");
  writeFile(dir + "/B.TXT", "22");
  writeFile(dir + "/c.bin", "333");
  mkdir((dir + "/sub.txt").c_str(), 0755);
  FindEnumerator e;
  // The mask should match B.TXT regardless of case, and the folder sub.txt, but not c.bin.
  e.setMask((dir + "/*.txt").c_str());
  std::set<std::string> found;
  FindData d;
  while (e.next(d)) {
    found.insert(pointToName(d.name));
    if (std::string(pointToName(d.name)) == "B.TXT") {
      EXPECT_EQ(d.size, 2u);
      EXPECT_FALSE(d.isDir);
      EXPECT_EQ(d.nameW[0], 0); // plain ASCII names carry no wide form
    }
    if (std::string(pointToName(d.name)) == "sub.txt") {
      EXPECT_TRUE(d.isDir);
    }
  }
  EXPECT_EQ(found, (std::set<std::string>{"a.txt", "B.TXT", "sub.txt"}));
  // Once finished, the enumerator keeps returning false.
  EXPECT_FALSE(e.next(d)); // stays ended
  FindEnumerator all;
  all.setMask((dir + "/*").c_str());
  int count = 0;
  while (all.next(d))
    count++;
  // Four: the three files and the folder, with "." and ".." excluded.
  EXPECT_EQ(count, 4);
  FindEnumerator none;
  EXPECT_FALSE(none.next(d)); // no mask
  removeTree(dir);
}

} // namespace

namespace {

// A self-relative descriptor as the system writes it: owner and group
// S-1-5-18, a DACL with one ACE that allows S-1-1-0.
Bytes sampleDescriptor() {
  // The table is 72 bytes: a 20-byte header, the two 12-byte SIDs at offsets 20 and 32, and the
  // 28-byte ACL at 44.
  Bytes d = {1, 0, 0x04, 0x80,             // revision, control: self-relative, DACL present
             20, 0, 0, 0, 32, 0, 0, 0,     // owner, group
             0, 0, 0, 0, 44, 0, 0, 0,      // SACL (none), DACL
             1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0, // owner SID
             1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0, // group SID
             2, 0, 28, 0, 1, 0, 0, 0,      // ACL: revision 2, size 28, one ACE
             0, 0, 20, 0, 0xFF, 0x01, 0x1F, 0x00, // ACE: allowed, size 20, mask
             1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};  // S-1-1-0
  return d;
}

// Every offset and length inside a descriptor must keep its part inside
// the data; one that does not is refused before the system reads it.
TEST(SecurityDescriptorCheck, OffsetsAndLengthsStayInsideTheData) {
  // The unchanged sample must pass before any mutation means anything.
  EXPECT_TRUE(isWellFormedDescriptor(sampleDescriptor().data(), sampleDescriptor().size()));
  struct Case {
    const char *what;
    size_t at;      // byte to change
    uint32_t value; // its new value, written as `width` bytes
    int width;
    size_t size;    // data size (0: the whole sample)
    bool valid;
  } cases[] = {
      {"unchanged", 0, 1, 1, 0, true},
      {"no DACL", 16, 0, 4, 0, true},
      {"no owner, no group", 4, 0, 4, 0, true},
      {"shorter than the header", 0, 1, 1, 19, false},
      {"revision 2", 0, 2, 1, 0, false},
      {"not self-relative", 2, 0x0004, 2, 0, false},
      {"owner inside the header", 4, 8, 4, 0, false},
      {"owner at the end", 4, 72, 4, 0, false},
      {"owner far past the end", 4, 0xFFFFFFF0u, 4, 0, false},
      {"owner SID header past the end", 4, 68, 4, 0, false},
      {"group SID with 16 sub-authorities", 33, 16, 1, 0, false},
      {"group SID sub-authorities past the end", 33, 15, 1, 0, false},
      {"SACL past the end", 12, 200, 4, 0, false},
      {"DACL past the end", 16, 72, 4, 0, false},
      {"ACL size past the end", 46, 0xFFFF, 2, 0, false},
      {"ACL size below its header", 46, 4, 2, 0, false},
      {"ACL revision 9", 44, 9, 1, 0, false},
      {"two ACEs where one fits", 48, 2, 2, 0, false},
      {"ACE size 0", 54, 0, 2, 0, false},
      {"ACE size past the ACL", 54, 40, 2, 0, false},
      {"ACE SID past the ACE", 61, 3, 1, 0, false},
      {"last byte missing", 0, 1, 1, 71, false},
  };
  for (const Case &c : cases) {
    // Each case changes a fresh copy, so cases never build on one another.
    Bytes d = sampleDescriptor();
    for (int i = 0; i < c.width; i++)
      d[c.at + i] = uint8_t(c.value >> (8 * i));
    // A size of 19 is one byte short of the 20-byte header; 71 drops only the final byte.
    size_t size = c.size ? c.size : d.size();
    EXPECT_EQ(isWellFormedDescriptor(d.data(), size), c.valid) << c.what;
  }
}

} // namespace
