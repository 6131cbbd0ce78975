/*
 * Lists an archive. It opens the archive with any password preset in the console shell and prints
 * the comment when one exists. It then reads headers in order, printing a line for each file entry
 * with flags, sizes, time, attributes, CRC, method and name, and skipping other block types.
 * Totals and a legend for the flag column follow. The return value is the error reporter's exit
 * code, so errors raised while reading carry through to the caller.
 */
#include "tools/qoz/Listing.h"

#include <cstdio>
#include <cstring>

#include "archive/Archive.h"
#include "platform/ErrorReporter.h"
#include "shell/console/ConsoleShell.h"
#include "shell/console/TerminalText.h"

// Method bytes '0' to '5' print as m0 to m5, others as '?' and two hex digits. The static buffer
// holds only the latest result, which is enough for one use per printed line.
static const char *methodName(uint8_t method) {
  static char text[8];
  if (method >= '0' && method <= '5')
    snprintf(text, sizeof(text), "m%c", method);
  else
    snprintf(text, sizeof(text), "?%02X", method);
  return text;
}

int listArchive(const char *archiveName, ConsoleShell &face) {
  ArchiveOptions options;
  if (face.passwordGiven)
    copyTerminated(options.password, face.presetPassword, sizeof(options.password));
  Archive arc(&options);
  if (!arc.openArchive(archiveName, nullptr)) {
    errors().setErrorCode(OpenError);
    return errors().exitCode;
  }
  if (arc.hasComment) {
    ByteArray comment;
    if (arc.getComment(&comment, nullptr) && comment.size() > 0) {
      printf("Comment:\n");
      writeTerminalText(stdout, reinterpret_cast<const char *>(comment.data()), comment.size());
      if (comment[comment.size() - 1] != '\n')
        putchar('\n');
      putchar('\n');
    } else if (errors().exitCode == CrcError) {
      // Flushes the listing so the message appears after it.
      fflush(stdout);
      errors().message(113, "the archive comment");
    }
  }
  printTerminal(stdout, "Archive: %s%s%s\n", archiveName, arc.solid ? " (solid)" : "",
         arc.encryptedHeaders ? " (encrypted headers)" : "");
  printf("%-10s %12s %12s  %-19s %-8s %-8s %-4s %s\n", "Flags", "Size", "Packed", "Modified", "Attr", "CRC",
         "Meth", "Name");
  uint64_t totalSize = 0, totalPacked = 0;
  uint32_t count = 0;
  for (;;) {
    // A return of 0 from readHeader (end of data or a failure) ends the walk.
    if (arc.readHeader() == 0) {
      if (arc.isOpen() && (arc.endArcHeader.flags & endNextVolume) && arc.curHeaderType == blockEnd)
        break;
      break;
    }
    if (arc.curHeaderType == blockEnd)
      break;
    if (arc.curHeaderType != blockFile) {
      arc.seekToNext();
      continue;
    }
    const FileHeader &h = arc.fileHeader;
    char name[1024 * 3];
    // The Unicode name is used when it converts to narrow text; otherwise the stored OEM name is
    // converted to ANSI.
    if ((h.flags & fileUnicode) && wideToNarrow(h.wideName, name, sizeof(name))) {
    } else {
      oemToAnsi(h.name, name, sizeof(name));
    }
    // Ten flag positions plus terminator; unused positions stay '.'.
    char flags[11] = "..........";
    if (h.isDirectory())
      flags[0] = 'D';
    if (h.flags & fileSolid)
      flags[1] = 'S';
    if (h.flags & fileEncrypted)
      flags[2] = '*';
    if (h.flags & fileSplitBefore)
      flags[3] = '<';
    if (h.flags & fileSplitAfter)
      flags[4] = '>';
    if (h.flags & fileUnicode)
      flags[5] = 'U';
    // Host systems numbered 10 or above show as '9', keeping the column one digit wide.
    flags[6] = char('0' + (h.hostOs < 10 ? h.hostOs : 9));
    char when[32];
    snprintf(when, sizeof(when), "%04u-%02u-%02u %02u:%02u:%02u", h.mtime.year, h.mtime.month, h.mtime.day,
             h.mtime.hour, h.mtime.minute, h.mtime.second);
    printTerminal(stdout, "%-10s %12llu %12llu  %-19s %08X %08X %-4s %s\n", flags, (unsigned long long)h.fullUnpSize,
           (unsigned long long)h.fullPackSize, when, h.fileAttr, h.fileCrc, methodName(h.method), name);
    totalSize += uint64_t(h.fullUnpSize);
    totalPacked += uint64_t(h.fullPackSize);
    count++;
    arc.seekToNext();
  }
  // The totals add the full sizes of every listed entry, folders included.
  printf("%u %s, %llu bytes, %llu packed\n", count, count == 1 ? "entry" : "entries", (unsigned long long)totalSize,
         (unsigned long long)totalPacked);
  printf("Flags: D folder, S solid, * encrypted, < continued from previous volume, > continued in next, "
         "U Unicode name, digit = host system\n");
  return errors().exitCode;
}
