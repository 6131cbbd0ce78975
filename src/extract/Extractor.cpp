/*
 * Drives one extraction run. The constructor builds an Unpacker in allocator memory and ties it to
 * the shared UnpackIO stream. run confines writes to the current folder around extractArchive,
 * which reads headers in a loop and hands each one to extractEntry until it returns false.
 * extractEntry changes volume when a header is empty or an end block continues, then dispatches by
 * block type. File entries go to extractFileEntry, which cleans the name, matches masks, gets a
 * password, creates the output and decodes or copies the data while checking the CRC.
 * prevExtracted_, destName_ and destNameW_ carry the last written entry to the service blocks that
 * follow it.
 */
#include "extract/Extractor.h"

#include <new>

#include <cstring>

#include "archive/Archive.h"
#include "archive/Volumes.h"
#include "extract/OutputFile.h"
#include "extract/PathRules.h"
#include "extract/ServiceBlocks.h"
#include "platform/ErrorReporter.h"
#include "platform/FileSystem.h"
#include "platform/Memory.h"
#include "platform/Messages.h"
#include "platform/Security.h"
#include "platform/ShellCallbacks.h"
#include "unpack/Unpacker.h"

// The Unpacker is built by placement new in memAlloc storage, so the destructor must run ~Unpacker
// explicitly and then memFree; a plain delete would not match.
Extractor::Extractor() {
  stream_.init();
  password_[0] = 0;
  destName_[0] = 0;
  destNameW_[0] = 0;
  // Heap memory comes from the engine's allocator, which reports a
  // failure through the fatal exit instead of throwing.
  void *storage = memAlloc(sizeof(Unpacker));
  if (!storage)
    errors().memoryError();
  unpacker_ = new (storage) Unpacker(stream_);
  unpacker_->init(nullptr);
  // The stream and the unpacker point at each other: the unpacker was built on stream_, and
  // stream_ reaches back to it through this field.
  stream_.unpacker = unpacker_;
}

Extractor::~Extractor() {
  unpacker_->~Unpacker();
  memFree(unpacker_);
  wipePassword();
}

// Writing through a volatile pointer keeps the compiler from dropping these stores as dead, so the
// password is cleared from memory on destruction.
void Extractor::wipePassword() {
  volatile char *p = password_;
  for (size_t i = 0; i < sizeof(password_); i++)
    p[i] = 0;
}

// Entry names are relative to the current folder, the destination; a link
// already there never takes a write outside it.
void Extractor::run(ExtractOptions &options) {
  confineToCurrentFolder(true);
  extractArchive(options);
  confineToCurrentFolder(false);
  // A run that wrote, created or tested nothing is reported with a Warning exit code.
  if (processedCount == 0)
    errors().setErrorCode(Warning);
}

void Extractor::extractArchive(ExtractOptions &options) {
  Archive arc(&options);
  if (!arc.openReporting(options.archiveName, nullptr)) {
    errors().setErrorCode(OpenError);
    return;
  }
  // When the file is not an archive, only a name with the extension "qoz" raises a Warning; ext +
  // 1 skips the dot, and any other name returns silently.
  if (!arc.isArchive(true)) {
    const char *ext = getExtension(options.archiveName);
    if (ext && compareNoCase(ext + 1, "qoz"))
      errors().setErrorCode(Warning);
    return;
  }
  if (!arc.isOpen())
    return;
  stream_.volumeLength = uint64_t(arc.length());
  // The password from the options is copied once here; a password typed at the prompt later stays
  // in password_ for all further entries.
  if (options.password[0] != 0)
    copyTerminated(password_, options.password, sizeof(password_));
  stream_.continuesInNextVolume = false;
  prevExtracted_ = false;
  avBlockSeen_ = false;
  // The loop ends only when extractEntry returns false, that is at archive end, on a missing
  // volume, on cancel or on a failure.
  for (;;) {
    uint32_t size = arc.readHeader();
    if (!extractEntry(arc, size, options))
      break;
  }
}

bool Extractor::extractEntry(Archive &arc, uint32_t headerSize, ExtractOptions &options) {
  // A zero header size means the volume ran out; the run continues only if the last file entry was
  // flagged as split into the next volume.
  if (headerSize == 0) {
    if (!stream_.continuesInNextVolume)
      return false;
    if (!switchToNextVolume(arc, nullptr)) {
      errors().setErrorCode(Warning);
      return false;
    }
    // Each new volume starts with avBlockSeen_ cleared, so an AV block in one volume stops
    // extraction only until the next volume.
    avBlockSeen_ = false;
  }
  switch (arc.curHeaderType) {
  case blockFile:
    return extractFileEntry(arc, options);
  case blockOldAv:
  case blockOldSign:
    avBlockSeen_ = true;
    arc.seekToNext();
    return true;
  case blockService:
    if (strcmp(arc.subHeader.name, "AV") == 0)
      avBlockSeen_ = true;
    // Security data and streams are applied only to the entry just written; prevExtracted_ is
    // false after a skipped, failed or test-only entry.
    if (prevExtracted_)
      applyServiceBlock(arc, destName_, destNameW_[0] ? destNameW_ : nullptr);
    if (arc.isOpen())
      arc.seekToNext();
    return arc.isOpen();
  case blockEnd:
    // An end block without the next-volume flag ends the run; with it, the next volume is opened
    // and reading resumes at curBlockPos.
    if ((arc.endArcHeader.flags & endNextVolume) == 0)
      return false;
    if (!switchToNextVolume(arc, nullptr)) {
      errors().setErrorCode(Warning);
      return false;
    }
    avBlockSeen_ = false;
    arc.seek(arc.curBlockPos, 0);
    return true;
  default:
    arc.seekToNext();
    return true;
  }
}

bool Extractor::extractFileEntry(Archive &arc, ExtractOptions &options) {
  FileHeader &h = arc.fileHeader;
  // This is cleared before anything else, so service blocks that follow a skipped entry never
  // reach the previous file.
  prevExtracted_ = false;
  // Once an AV or sign block has been seen, the first file entry after it stops the whole run.
  if (avBlockSeen_)
    return false;

  char entryName[1024 * 3];
  wchar16 entryNameW[1024];
  oemToAnsi(h.name, entryName, sizeof(entryName));
  // The converted narrow name is written back into the header, so matchEntry below compares masks
  // against the OEM-to-ANSI form.
  copyTerminated(h.name, entryName, sizeof(h.name));
  entryNameW[0] = 0;

  bool matched = matchEntry(options, h) != 0;
  bool streamColons = colonNamesStream();
  // The wide name wins only when its narrow form passes isNameUsable; otherwise the converted OEM
  // name is kept.
  if (h.flags & fileUnicode) {
    convertPath(h.wideName, entryNameW);
    if (streamColons)
      replaceStreamColons(entryNameW);
    char converted[1024 * 3];
    if (wideToNarrow(entryNameW, converted, sizeof(converted)) && isNameUsable(converted))
      copyTerminated(entryName, converted, sizeof(entryName));
  }
  convertPath(entryName, entryName);
  if (streamColons)
    replaceStreamColons(entryName);
  // A name that came out empty ("", ".", "x/..") is the destination folder
  // itself; a wide name that did so while the narrow one did not counts too,
  // as either may be the one the system is given.
  bool namesDestination = entryName[0] == 0 || ((h.flags & fileUnicode) && h.wideName[0] != 0 && entryNameW[0] == 0);
  if (arc.isVolumeLabel())
    return true;
  if (h.flags & fileVersion)
    matched = false;
  arc.normalizeAttributes();
  stream_.continuesInNextVolume = (h.flags & fileSplitAfter) != 0;
  stream_.volumeMissing = false;
  // The packed data lies just before the next block, so its start is nextBlockPos minus
  // fullPackSize; for example, 5000 − 1200 = 3800.
  arc.seek(arc.nextBlockPos - h.fullPackSize, 0);

  bool decodeOnly = false, noOutput = false, extractFile = false;
  // An unmatched entry is skipped in a normal archive. In a solid one it must still go through the
  // decoder, because the following entries are decoded in order after it.
  if (!matched) {
    if (!arc.solid)
      goto skip;
    decodeOnly = true;
  }
  {
    char line[4096];
    formatText(line, sizeof(line), loadText(decodeOnly ? 102 : 101), entryName);
    shell().announceEntry(line);
    if (shell().cancelRequested())
      return false;
  }
  if (options.testOnly)
    noOutput = true;
  // The password is asked for once; a cancel or an empty answer stops the run after message 115.
  if ((h.flags & fileEncrypted) && password_[0] == 0) {
    if (!shell().askPassword(entryName, password_, sizeof(password_)) || password_[0] == 0) {
      password_[0] = 0;
      char text[4096];
      formatText(text, sizeof(text), loadText(115), entryName);
      shell().showMessage(text, true, true);
      return false;
    }
  }
  // The name is saved for the service blocks that follow, so they target the same file this entry
  // writes.
  copyTerminated(destName_, entryName, 1024);
  if (h.flags & fileUnicode)
    wideCopyTerminated(destNameW_, entryNameW, 1024);
  else
    destNameW_[0] = 0;

  // Entries continued from a previous volume are never written on their own.
  extractFile = !decodeOnly && (h.flags & fileSplitBefore) == 0;
  // Only unpack versions 29 and 36, or the stored method '0', are decoded; any other version gets
  // message 108 and a Warning.
  if (h.unpVer != 29 && h.unpVer != 36 && h.method != '0') {
    errors().message(108, entryName);
    extractFile = false;
    errors().setErrorCode(Warning);
  }
  {
    File outFile;
    const wchar16 *destW = destNameW_[0] ? destNameW_ : nullptr;
    if (h.isDirectory()) {
      // The destination exists already; its attributes, times, security
      // and streams are not the archive's to change.
      if (namesDestination)
        return true;
      if (extractFile && !decodeOnly && !noOutput) {
        processedCount++;
        int made = makeDir(destName_, destW, h.fileAttr);
        bool existsAsDir = false;
        // If makeDir failed and a non-directory stands at the name, createOutputFile without a
        // File asks the user and deletes it. The parent path is then created and makeDir is
        // retried.
        if (made != 0) {
          uint32_t attr = getAttributes(destName_, destW);
          if (attr != invalidAttributes && !isDirectoryAttr(attr)) {
            bool reject = false;
            createOutputFile(nullptr, destName_, h.fileTime, h.fullUnpSize, &reject, destNameW_);
            destW = destNameW_[0] ? destNameW_ : nullptr;
          } else if (isDirectoryAttr(attr)) {
            existsAsDir = true;
          }
          if (!existsAsDir) {
            createPath(destName_, destW, true);
            made = makeDir(destName_, destW, h.fileAttr);
          }
        }
        if (made == 0) {
          prevExtracted_ = true;
        } else if (isDirectoryAttr(getAttributes(destName_, destW))) {
          setFileAttributes(destName_, destW, h.fileAttr);
          prevExtracted_ = true;
        } else {
          errors().message(111, destName_);
          errors().setErrorCode(CreateError);
        }
        if (prevExtracted_)
          setDirTimes(destName_, destW, &h.mtime, nullptr, nullptr);
      } else if (extractFile && noOutput) {
        processedCount++;
      }
      return true;
    }

    bool userReject = false;
    if (extractFile && !noOutput) {
      // When creation fails for a reason other than the user's refusal, a name with characters the
      // system rejects is made usable and tried once more, narrow only.
      if (!createOutputFile(&outFile, destName_, h.fileTime, h.fullUnpSize, &userReject, destNameW_)) {
        extractFile = false;
        if (!userReject) {
          errors().createErrorMessage(destName_);
          errors().setErrorCode(CreateError);
          if (!isNameUsable(destName_)) {
            makeNameUsable(destName_, true);
            createPath(destName_, nullptr, true);
            destNameW_[0] = 0;
            if (createOutputFile(&outFile, destName_, h.fileTime, h.fullUnpSize, &userReject, destNameW_))
              extractFile = true;
            else
              errors().createErrorMessage(destName_);
          }
        }
      }
    }
    // In a solid archive an entry that is not written is still decoded with no output and no CRC
    // check, so the decoder state stays right for the next entries.
    if (!extractFile && arc.solid) {
      decodeOnly = noOutput = extractFile = true;
    }
    if (extractFile) {
      if (!decodeOnly) {
        if (!noOutput && outFile.isDevice())
          errors().writeError(destName_);
        processedCount++;
      }
      stream_.packedReadInVolume = 0;
      stream_.unpackedWritten = 0;
      // Both CRCs start at all ones and are not finalised, which is why the check below compares
      // against ~h.fileCrc.
      stream_.unpackedCrc = stream_.packedCrc = 0xFFFFFFFFu;
      bool encrypted = (h.flags & fileEncrypted) != 0;
      stream_.setDecryption(encrypted ? h.unpVer : 0, password_, (h.flags & fileSalt) ? h.salt : nullptr,
                            h.unpVer >= 36);
      stream_.setPackedSize(h.fullPackSize);
      stream_.setFiles(&arc, &outFile);
      stream_.fromServiceBlock = false;
      stream_.toMemory = false;
      stream_.noWrite = noOutput;
      stream_.noCrc = decodeOnly;
      // Preallocation is skipped when the unpacked size exceeds 2048 times the packed size; for
      // example, 1000 packed bytes allow up to 2,048,000. Sizes of 100,000,000 or more also need
      // an archive longer than the packed data.
      if (!noOutput && !arc.brokenHeader && uint64_t(h.fullPackSize) * 2048 > uint64_t(h.fullUnpSize) &&
          (h.fullUnpSize < 100000000 || arc.length() > h.fullPackSize))
        outFile.preallocate(h.fullUnpSize);
      if ((h.flags & fileSplitBefore) == 0) {
        if (h.method == '0') {
          stream_.copyStored(h.fullUnpSize);
        } else {
          unpacker_->destSize = h.fullUnpSize;
          unpacker_->unpack(h.unpVer, (h.flags & fileSolid) != 0);
        }
      }
      if (arc.isOpen())
        arc.seekToNext();
      bool brokenFile = false;
      if (stream_.volumeMissing) {
        // The entry's data ends in a volume that could not be had: message
        // 119 has said why, and the incomplete output is removed below.
        brokenFile = true;
        errors().setErrorCode(Warning);
      } else if (!decodeOnly && stream_.unpackedCrc != ~h.fileCrc) {
        errors().message(encrypted ? 112 : 113, entryName);
        brokenFile = true;
        errors().setErrorCode(CrcError);
      }
      if (!noOutput && !brokenFile) {
        outFile.setTimes(h.mtime.isSet() ? h.mtime.toSystemTime() : 0, 0, 0);
        // Programs made on a Unix host keep their run bits (POSIX only).
        // Where the system can, the bits go on the open file: by name after
        // closing they could land on whatever the name leads to by then.
        bool applied = h.unixMode != 0 ? outFile.applyUnixMode(h.unixMode) : outFile.applyAttributes(h.fileAttr);
        outFile.close();
        if (!applied)
          outFile.setAttributes(h.fileAttr);
        prevExtracted_ = true;
      } else if (noOutput && !decodeOnly && !brokenFile) {
        prevExtracted_ = false;
      }
    }
  }
skip:
  // The run ends once a volume could not be had or the archive closed; otherwise a skipped entry
  // in a non-solid archive still needs the seek past its data.
  if (stream_.volumeMissing || !arc.isOpen())
    return false;
  if (!extractFile && !arc.solid)
    arc.seekToNext();
  return true;
}
