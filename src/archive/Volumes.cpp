/*
 * Computes the next volume's name and moves an Archive onto that volume, and feeds an entry's
 * packed bytes to the unpack stream across volume boundaries. readPacked clamps each read to the
 * stream's packedLeft, keeps a running CRC of split parts, and calls switchToNextVolume once this
 * volume's share is used up while continuesInNextVolume is set. switchToNextVolume checks that CRC
 * against the header, opens the next volume by computed name, the other scheme or the shell's
 * answer, finds the continuing header and resets the stream's per-volume fields, so both functions
 * depend on the same UnpackIO state.
 */
#include "archive/Volumes.h"

#include <cstring>

#include "archive/Archive.h"
#include "platform/Crc32.h"
#include "platform/ErrorReporter.h"
#include "platform/PathNames.h"
#include "platform/ShellCallbacks.h"
#include "unpack/UnpackIO.h"

static bool isDigitAt(const char *p) { return *p >= '0' && *p <= '9'; }

// Inserts `c` at `at` inside the terminated `name` (room permitting).
static void insertChar(char *name, size_t size, char *at, char c) {
  // Nothing is inserted when the name, one more character and the terminator would not fit; the
  // memmove shifts the tail from `at` together with its terminator.
  size_t len = strlen(name);
  if (len + 1 >= size)
    return;
  memmove(at + 1, at, len - size_t(at - name) + 1);
  *at = c;
}

// Extension numbering: .qoz -> .q00 -> .q01 ... .q99 -> .r00.
static void nextExtensionNumber(char *ext, char *name, size_t size) {
  // Two digits after the first character count as already numbered: 'q00' becomes 'q01', 'q99'
  // rolls both digits to '0' and bumps the first character to 'r', and a '9' there becomes 'A'.
  if (isDigitAt(ext + 1) && isDigitAt(ext + 2)) {
    for (char *p = ext + 2;; p--) {
      if (p == ext) {
        *p = *p == '9' ? 'A' : char(*p + 1);
        break;
      }
      if (*p < '9') {
        (*p)++;
        break;
      }
      *p = '0';
    }
    return;
  }
  // Make sure there is room for two characters after the first.
  size_t extLen = strlen(ext);
  if (size_t(ext - name) + 3 >= size)
    return;
  // An empty extension gets 'q'; 'qoz' becomes 'q00', and a one-character extension such as 'x'
  // becomes 'x00' with a new terminator.
  if (extLen < 1) {
    ext[0] = 'q';
    ext[1] = 0;
  }
  ext[1] = '0';
  ext[2] = '0';
  if (extLen < 3)
    ext[3] = 0;
}

void nextVolumeName(char *name, size_t size, bool extensionNumbering) {
  // With no dot in the name part '.qoz' is appended, so an extension always exists from here on.
  char *namePart = const_cast<char *>(pointToName(name));
  char *dot = const_cast<char *>(findLastCharMb(namePart, '.'));
  if (!dot) {
    appendTerminated(name, ".qoz", size);
    dot = const_cast<char *>(findLastCharMb(namePart, '.'));
    if (!dot)
      return;
  }
  char *ext = dot + 1;
  // An empty extension and the 'exe' and 'sfx' extensions are replaced by 'qoz' before any
  // numbering.
  if (*ext == 0 || compareNoCase(ext, "exe") || compareNoCase(ext, "sfx")) {
    *ext = 0;
    appendTerminated(name, "qoz", size);
  }
  // Only the name part is searched: a digit in a folder's name must never
  // send the next volume to another folder.
  char *lastDigit = nullptr;
  if (!extensionNumbering)
    for (char *p = name + strlen(name); p > namePart; p--)
      if (isDigitAt(p - 1)) {
        lastDigit = p - 1;
        break;
      }
  // Numbered parts need a digit group; a name without one is numbered by
  // extension so that the next name always differs from the current one.
  if (extensionNumbering || !lastDigit) {
    nextExtensionNumber(ext, name, size);
    return;
  }
  char *groupEnd = lastDigit;
  char *groupStart = groupEnd;
  while (groupStart > namePart && isDigitAt(groupStart - 1))
    groupStart--;
  // A digit earlier in the same dot-separated part wins when a dot precedes it:
  // 'name.part1of3.qoz' advances to 'name.part2of3.qoz', while 'v1of3.qoz', with no dot before the
  // '1', advances to 'v1of4.qoz'.
  for (char *p = groupStart - 1; p >= namePart && *p != '.'; p--) {
    if (isDigitAt(p)) {
      bool dotBefore = false;
      for (char *q = namePart; q < p; q++)
        if (*q == '.')
          dotBefore = true;
      if (dotBefore) {
        groupEnd = p;
        groupStart = p;
        while (groupStart > namePart && isDigitAt(groupStart - 1))
          groupStart--;
      }
      break;
    }
  }
  // Increments the group with carry: 'part19' gives 'part20', and 'part9' turns into 'part0' and
  // then gets a '1' inserted, giving 'part10'.
  for (char *p = groupEnd;; p--) {
    if (*p < '9') {
      (*p)++;
      return;
    }
    *p = '0';
    if (p == groupStart) {
      insertChar(name, size, groupStart, '1');
      return;
    }
  }
}

bool switchToNextVolume(Archive &arc, UnpackIO *stream) {
  uint32_t lastType = arc.curHeaderType;
  bool lastWasService = lastType == blockService;
  FileHeader &header = lastWasService ? arc.subHeader : arc.fileHeader;
  bool continued = (lastType == blockFile || lastWasService) && (header.flags & fileSplitAfter) != 0;
  // The stream's running CRC starts at 0xFFFFFFFF, so its complement is compared with the header's
  // CRC of this volume's packed part; a mismatch only reports message 114 with the converted entry
  // name and the switch goes on.
  if (stream && continued && header.unpVer >= 20 && header.fileCrc != 0xFFFFFFFFu &&
      ~header.fileCrc != stream->packedCrc) {
    char shown[1024 * 3];
    oemToAnsi(header.name, shown, sizeof(shown));
    errors().message(114, shown);
  }
  // Position and both names are saved before close, because a declined volume request reopens the
  // old volume at the same spot.
  int64_t oldPos = arc.tell();
  char oldName[1024];
  wchar16 oldWide[1024];
  copyTerminated(oldName, arc.name, sizeof(oldName));
  wideCopyTerminated(oldWide, arc.wideName, 1024);
  bool numberedParts = (arc.mainHeader.flags & mainNewNumbering) != 0;
  arc.close();

  char next[1024 + 8];
  copyTerminated(next, oldName, 1024);
  nextVolumeName(next, 1024, !numberedParts);
  bool triedAlternative = false;
  // Tries the computed name, then once the extension-scheme name, then whatever names the shell
  // writes into `next`; declining ends with message 119, the old volume reopened and false.
  while (!arc.open(next, nullptr, false, false)) {
    if (!triedAlternative) {
      triedAlternative = true;
      char alternative[1024 + 8];
      copyTerminated(alternative, oldName, 1024);
      nextVolumeName(alternative, 1024, true);
      if (arc.open(alternative, nullptr, false, false)) {
        copyTerminated(next, alternative, 1024);
        break;
      }
    }
    if (!shell().askNextVolume(next, 1024)) {
      errors().message(119, nullptr);
      if (arc.open(oldName, oldWide[0] ? oldWide : nullptr, false, false))
        arc.seek(oldPos, 0);
      return false;
    }
  }
  // checkArchive(true) reads the new volume's marker and main header and ends the run when they
  // fail.
  arc.checkArchive(true);
  errors().message(121, pointToName(arc.name), false);

  bool found;
  // A continued entry's header is searched for by its type past other blocks; otherwise the next
  // header is simply read.
  if (continued)
    found = arc.searchBlock(lastType) != 0;
  else
    found = arc.readHeader() != 0;
  if (found && arc.curHeaderType == blockFile) {
    arc.normalizeAttributes();
    // The data area ends where the next block starts, so a next block at 5000 with 1200 packed
    // bytes puts the read position at 3800.
    arc.seek(arc.nextBlockPos - arc.fileHeader.fullPackSize, 0);
  }
  if (stream) {
    // A missing or differently typed header, or an end block as the last header, means nothing
    // continues; packedLeft is zeroed except after an end block, which makes readPacked's next
    // clamp read nothing.
    if (lastType == blockEnd || !found || arc.curHeaderType != lastType) {
      // No continuation here: the entry's data ends.
      stream->continuesInNextVolume = false;
      if (lastType != blockEnd)
        stream->packedLeft = 0;
    } else {
      const FileHeader &h = lastWasService ? arc.subHeader : arc.fileHeader;
      stream->continuesInNextVolume = (h.flags & fileSplitAfter) != 0;
      stream->packedLeft = h.fullPackSize;
    }
    // Per-volume state restarts: progress uses the new volume's length and an in-volume count of
    // 0, and the CRC starts afresh for the next volume's check.
    stream->volumeLength = uint64_t(arc.length());
    stream->packedReadInVolume = 0;
    stream->packedCrc = 0xFFFFFFFFu;
  }
  return true;
}

int32_t Archive::readPacked(UnpackIO &stream, uint8_t *buffer, uint32_t count) {
  int32_t total = 0, last = 0;
  uint8_t *dest = buffer;
  while (count > 0) {
    uint32_t chunk = count;
    // Reads never cross the entry's share in this volume: count 4096 with packedLeft 1000 reads
    // 1000, and packedLeft 0 reads nothing.
    if (int64_t(chunk) > stream.packedLeft)
      chunk = stream.packedLeft > 0 ? uint32_t(stream.packedLeft) : 0;
    if (!isOpen())
      return -1;
    last = read(dest, chunk);
    // Split entries keep a CRC of their packed part in each volume; it is
    // checked when the volume is left.
    const FileHeader &h = stream.fromServiceBlock ? subHeader : fileHeader;
    if ((h.flags & fileSplitAfter) && last > 0)
      stream.packedCrc = crc32Update(stream.packedCrc, dest, uint32_t(last));
    if (last < 0)
      break;
    stream.packedReadInVolume += last;
    total += last;
    dest += last;
    count -= uint32_t(last);
    stream.packedLeft -= last;
    // When this volume's share is used up and the entry continues, the next volume is opened and
    // the loop fills the rest of `count` from it; a failed switch sets volumeMissing and returns
    // -1.
    if (stream.packedLeft == 0 && stream.continuesInNextVolume) {
      if (!switchToNextVolume(*this, &stream)) {
        stream.volumeMissing = true;
        return -1;
      }
      if (count > 0)
        continue;
    }
    break;
  }
  // A read past the end of the entry's data (a decoder's last look for more
  // input) moved nothing: no report for it.
  if (stream.showProgress && total > 0)
    shell().reportProgress(stream.volumeLength, uint64_t(curBlockPos + stream.packedReadInVolume),
                           uint64_t(fileHeader.fullUnpSize), stream.unpackedWritten);
  // finishRead gets -1 only when the last read failed; otherwise it gets the total gathered across
  // volumes.
  return stream.finishRead(buffer, last == -1 ? -1 : total);
}
