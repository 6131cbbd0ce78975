/*
 * Checks the message layer of the platform code: numbered built-in texts from loadText,
 * CRC-derived keys from messageKey, parsing of a "***messages***" block by decodeMessageBlock,
 * lookup through translate, finding a block inside an executable with loadMessageTable, and the
 * bounded copy, format and code-page helpers. The tests share no state; each builds its own
 * buffers, and the stub-file test makes and removes its own temporary folder.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/Crc32.h"
#include "platform/Memory.h"
#include "platform/Messages.h"
#include "platform/Text.h"
#include "support/TestUtil.h"

namespace {

// An unknown number gives an empty string, not null. The returned pointers live in a ring of
// buffers: the first call plus seven more fill eight of them, so `first` still reads "Close", and
// the ninth call writes over it.
TEST(Messages, StringTableAndRotation) {
  EXPECT_STREQ(loadText(101), "Extracting %s");
  EXPECT_STREQ(loadText(104), "The file \"%s\" header is corrupt");
  EXPECT_STREQ(loadText(999), "");
  const char *first = loadText(125);
  for (int i = 0; i < 7; i++)
    loadText(126);
  EXPECT_STREQ(first, "Close");
  loadText(126); // the ninth call reuses the first buffer
  EXPECT_STREQ(first, "Error");
}

TEST(Messages, KeysAndTranslation) {
  char key[9];
  messageKey('s', nullptr, "Close", key);
  // A key is the CRC-32 of the prefix character followed by the text, started at all ones and
  // complemented at the end, printed as eight lowercase hex digits.
  uint32_t crc = ~crc32Update(crc32Update(0xFFFFFFFFu, "s", 1), "Close", 5);
  char expect[9];
  snprintf(expect, sizeof(expect), "%08x", crc);
  EXPECT_STREQ(key, expect);

  char dlgKey[9], scaleKey[9], ltrKey[9];
  messageKey('$', "STARTDLG", "Install", dlgKey);
  messageKey('$', "STARTDLG", "", scaleKey);
  messageKey('$', "LTR", "LTR", ltrKey);
  // The block mixes CRLF and LF line ends, a ';' comment, an empty line and a last entry with no
  // line end. A backslash-escaped quote becomes a plain quote, while unescaped inner quotes stay
  // in the value up to the line's last quote.
  std::string block = "***messages***\r\n; a comment\r\n\r\n" + std::string(key) + "=\"Schlie\\\"en\"\n" +
                      std::string(dlgKey) + "=\"Install \"now\" please\"\r\n" + std::string(scaleKey) +
                      "=\"120*110\"\n" + std::string(ltrKey) + "=\"RTL\"";
  std::vector<char> data(block.begin(), block.end());
  data.push_back(0);
  MessageTable table;
  table.size = decodeMessageBlock(data.data(), uint32_t(block.size()));
  table.data = data.data();
  char out[256];
  translate(table, "Close", out, sizeof(out), nullptr, 's');
  EXPECT_STREQ(out, "Schlie\"en");
  translate(table, "Install", out, sizeof(out), "STARTDLG", '$');
  EXPECT_STREQ(out, "Install \"now\" please");
  translate(table, "", out, sizeof(out), "STARTDLG", '$');
  EXPECT_STREQ(out, "120*110");
  // A text with no key in the table comes back unchanged.
  translate(table, "Untranslated", out, sizeof(out), nullptr, 's');
  EXPECT_STREQ(out, "Untranslated");
  strcpy(out, "LTR");
  // Source and destination may be the same buffer.
  translate(table, out, out, sizeof(out), "LTR", '$');
  EXPECT_STREQ(out, "RTL");
}

TEST(Messages, BlockInStubFileBeforeTheArchiveOnly) {
  std::string dir = makeTempDir();
  char key[9];
  messageKey('s', nullptr, "Close", key);
  std::string stub(3000, 'S');
  std::string blockText = "***messages***\n" + std::string(key) + "=\"Fertig\"\n";
  // One file puts the block before the archive signature bytes and the other after them; only the
  // first is picked up, and the second leaves the table's data null.
  writeFile(dir + "/before.exe", stub + blockText + std::string(1, '\0') + "Qoz!\x1a\x07");
  writeFile(dir + "/after.exe", stub + std::string("Qoz!\x1a\x07\0", 7) + blockText);
  MessageTable before, after;
  loadMessageTable(before, (dir + "/before.exe").c_str());
  loadMessageTable(after, (dir + "/after.exe").c_str());
  char out[64];
  translate(before, "Close", out, sizeof(out), nullptr, 's');
  EXPECT_STREQ(out, "Fertig");
  EXPECT_EQ(after.data, nullptr);
  // The loaded table's data belongs to the caller and is released with memFree.
  memFree(before.data);
  removeTree(dir);
}

TEST(TextHelpers, BoundedCopiesAndFormat) {
  char buf[8];
  memset(buf, 'x', sizeof(buf));
  copyBounded(buf, "abcdefghij", 4);
  EXPECT_EQ(std::string(buf, 5), "abcdx"); // no terminator when n is reached
  char out[32];
  formatText(out, sizeof(out), "CRC failed in %s", "a.txt");
  EXPECT_STREQ(out, "CRC failed in a.txt");
  // A size of 10 keeps nine characters and the terminator.
  formatText(out, 10, "CRC failed in %s", "a.txt");
  EXPECT_STREQ(out, "CRC faile");
  char oem[] = "\x8e\x99";
  char ansi[16];
  oemToAnsi(oem, ansi, sizeof(ansi));
  EXPECT_STREQ(ansi, "\xc3\x84\xc3\x96"); // CP437 0x8E 0x99 -> "ÄÖ" in UTF-8
  char back[16];
  ansiToOem(ansi, back, sizeof(back));
  EXPECT_STREQ(back, oem);
}

} // namespace
