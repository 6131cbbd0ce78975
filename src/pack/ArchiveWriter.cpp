/*
 * Writes an archive, or a numbered set of volumes, into temporary files created beside the final
 * names; finish renames them into place and abandon deletes them. The calls run as open, then
 * beginEntry, any number of writeData calls and endEntry for each entry, then finish. Each volume
 * starts with the marker and main header and closes with an end block. Parts_ records, for each
 * volume an entry touches, where its header lies and how many packed bytes and which running CRC
 * belong to it. EndEntry then rewrites every one of those headers at the same place with final
 * values. Temps_ and finals_ are indexed by volume number.
 */
#include "pack/ArchiveWriter.h"

#include <cerrno>
#include <cstring>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "pack/TempFile.h"
#include "platform/Crc32.h"

namespace {

// Uses _fseeki64 on Windows and fseeko with off_t elsewhere, with the position taken as an
// absolute offset.
bool seekTo(FILE *f, uint64_t pos) {
#ifdef _WIN32
  return _fseeki64(f, int64_t(pos), SEEK_SET) == 0;
#else
  return fseeko(f, off_t(pos), SEEK_SET) == 0;
#endif
}

bool truncateAt(FILE *f, uint64_t size) {
  // Buffered bytes must reach the descriptor before it is cut, or a later flush would write them
  // back past the new end.
  if (fflush(f) != 0)
    return false;
#ifdef _WIN32
  return _chsize_s(_fileno(f), int64_t(size)) == 0;
#else
  return ftruncate(fileno(f), off_t(size)) == 0;
#endif
}

// A path that exists but cannot be opened for reading counts as absent here.
bool pathPresent(const std::string &name) {
  FILE *f = fopen(name.c_str(), "rb");
  if (!f)
    return false;
  fclose(f);
  return true;
}

// Only the characters of s are lowered, so suffix must be given in lower case; "a.QOZ" matches
// ".qoz".
bool endsWithNoCase(const std::string &s, const char *suffix) {
  size_t n = strlen(suffix);
  if (s.size() < n)
    return false;
  for (size_t i = 0; i < n; i++) {
    char a = s[s.size() - n + i], b = suffix[i];
    if (a >= 'A' && a <= 'Z')
      a = char(a - 'A' + 'a');
    if (a != b)
      return false;
  }
  return true;
}

} // namespace

ArchiveWriter::~ArchiveWriter() {
  if (!finished_)
    abandon();
}

// "backup.qoz" with index 0 and plain "backup" both give "backup.part1.qoz"; index 2 gives
// "backup.part3.qoz".
std::string ArchiveWriter::volumeName(const std::string &archiveName, uint32_t index) {
  std::string base = archiveName;
  if (endsWithNoCase(base, ".qoz"))
    base.resize(base.size() - 4);
  return base + ".part" + std::to_string(index + 1) + ".qoz";
}

// Keeps the first message, so a later failure during cleanup never hides the cause.
bool ArchiveWriter::fail(const std::string &what) {
  if (error.empty())
    error = what;
  return false;
}

// A file operation that failed: names the archive (or volume) as the user
// gave it, not its temporary name, with the reason from errno, which every
// call reported here sets on failure.
bool ArchiveWriter::failOnFile(const char *what, const std::string &name) {
  // Errno is read before the message is built, since building it can itself change errno.
  int code = errno;
  return fail(std::string(what) + " " + name + (code ? std::string(": ") + strerror(code) : std::string()));
}

// BeginEntry and writeData keep this many bytes free at each volume's end, so endVolume always has
// room for its block.
uint64_t ArchiveWriter::endReserve() const {
  // End block with a volume number: 9 bytes, or salt plus one cipher block.
  return settings_.encryptHeaders ? 8 + 16 : 9;
}

bool ArchiveWriter::open(const ArchiveSettings &settings) {
  settings_ = settings;
  if (settings_.encryptHeaders)
    headerCipher_.setKey(settings_.password, settings_.headerSalt);
  // With volumes, the existence check covers only the first volume's name.
  std::string first = settings_.volumeSize ? volumeName(settings_.archiveName, 0) : settings_.archiveName;
  if (!settings_.overwrite && pathPresent(first))
    return fail("the archive " + first + " exists already (-f replaces it)");
  return startVolume();
}

bool ArchiveWriter::writeRaw(const void *data, size_t size) {
  if (size && fwrite(data, 1, size, file_) != size)
    return failOnFile("cannot write", finals_.back());
  volumePos_ += size;
  return true;
}

// Volume_ picks the name, and the temp and final names are pushed together so both vectors stay
// indexed by volume. VolumeStart_ lets beginEntry tell whether any entry has been placed in this
// volume yet.
bool ArchiveWriter::startVolume() {
  std::string final = settings_.volumeSize ? volumeName(settings_.archiveName, volume_) : settings_.archiveName;
  std::string temp;
  file_ = createTempBeside(final, temp);
  if (!file_)
    return failOnFile("cannot create", final);
  temps_.push_back(temp);
  finals_.push_back(final);
  volumePos_ = 0;
  uint16_t flags = 0;
  if (settings_.solid)
    flags |= packMainSolid;
  if (settings_.volumeSize) {
    flags |= packMainVolume | packMainNumberedParts;
    if (volume_ == 0)
      flags |= packMainFirstVolume;
  }
  if (settings_.encryptHeaders)
    flags |= packMainEncryptedHeaders | packMainEncryptVersion;
  // The marker is 7 bytes and the main header 13 or 14, so 21 at most.
  uint8_t head[64];
  uint32_t n = encodeMarker(head);
  n += encodeMainHeader(flags, head + n);
  if (!writeRaw(head, n))
    return false;
  volumeStart_ = volumePos_;
  return true;
}

bool ArchiveWriter::endVolume(bool more) {
  // The end block is at most 9 bytes; the zeroed rest pads the single cipher block when headers
  // are encrypted.
  uint8_t plain[16] = {};
  uint16_t flags = 0;
  if (settings_.volumeSize)
    flags |= endVolumeNumber;
  if (more)
    flags |= endNextVolumeFlag;
  uint32_t n = encodeEndBlock(flags, uint16_t(volume_), plain);
  if (settings_.encryptHeaders) {
    uint8_t block[8 + 16] = {};
    memcpy(block, settings_.headerSalt, 8);
    memcpy(block + 8, plain, n);
    // Every encrypted header starts its chain at the initial vector, so each one can be decrypted
    // on its own.
    headerCipher_.restartChain();
    headerCipher_.encryptBlocks(block + 8, 1);
    if (!writeRaw(block, sizeof(block)))
      return false;
  } else if (!writeRaw(plain, n)) {
    return false;
  }
  // All three steps run even after a failure, so the file is always closed before the error is
  // reported.
  bool ok = fflush(file_) == 0;
  ok = giveNewFileMode(file_, false) && ok;
  ok = fclose(file_) == 0 && ok;
  file_ = nullptr;
  if (!ok)
    return failOnFile("cannot write", finals_.back());
  // Counted only after a clean close; the next startVolume names and flags its volume by the new
  // number.
  volume_++;
  return true;
}

// Encrypted layout: the 8-byte salt, then the header zero-padded to whole blocks. A 45-byte header
// pads to 48 and returns 56.
uint32_t ArchiveWriter::headerBytes(const EntryHeader &h, uint8_t *out) {
  if (!settings_.encryptHeaders)
    return encodeEntryHeader(h, out);
  memcpy(out, settings_.headerSalt, 8);
  uint32_t size = encodeEntryHeader(h, out + 8);
  uint32_t padded = (size + 15) & ~15u;
  memset(out + 8 + size, 0, padded - size);
  headerCipher_.restartChain();
  headerCipher_.encryptBlocks(out + 8, padded / 16);
  return 8 + padded;
}

bool ArchiveWriter::writeHeader(const EntryHeader &h) {
  uint8_t bytes[maxHeaderBytes + 32];
  uint32_t n = headerBytes(h, bytes);
  // The position is recorded before writing, so endEntry can seek back to this header. The CRC
  // starts at all ones and is inverted only at endEntry.
  parts_.push_back(Part{volume_, volumePos_, 0, 0xFFFFFFFFu});
  return writeRaw(bytes, n);
}

bool ArchiveWriter::beginEntry(const EntryHeader &h) {
  if (!file_)
    return fail("archive not open");
  entry_ = h;
  // Split flags are set per part at endEntry, so any the caller passed are dropped here.
  entry_.flags &= uint16_t(~(entrySplitBefore | entrySplitAfter));
  parts_.clear();
  entryPacked_ = 0;
  inEntry_ = true;
  if (settings_.volumeSize) {
    uint8_t bytes[maxHeaderBytes + 32];
    uint64_t need = headerBytes(entry_, bytes) + 1 + endReserve();
    // A new volume starts when the header, one data byte and the end block would not fit. With
    // volumeSize 1000 and a 40-byte header, need is 50: at 950 the header stays, at 960 it moves.
    // A volume still without entries keeps the header anyway.
    if (volumePos_ > volumeStart_ && volumePos_ + need > settings_.volumeSize)
      if (!endVolume(true) || !startVolume())
        return false;
  }
  return writeHeader(entry_);
}

bool ArchiveWriter::writeData(const uint8_t *data, size_t size) {
  while (size > 0) {
    uint64_t room = size;
    if (settings_.volumeSize) {
      uint64_t limit = settings_.volumeSize - endReserve();
      room = volumePos_ < limit ? limit - volumePos_ : 0;
      if (room == 0) {
        // The next volume opens with a copy of this entry's header flagged as continued.
        // WriteHeader appends the Part that the following bytes count toward.
        EntryHeader next = entry_;
        next.flags |= entrySplitBefore;
        if (!endVolume(true) || !startVolume() || !writeHeader(next))
          return false;
        room = volumePos_ < limit ? limit - volumePos_ : 0;
        if (room == 0)
          room = 1; // a volume too small for even one byte still takes one
      }
      if (room > size)
        room = size;
    }
    Part &p = parts_.back();
    p.packSize += room;
    // Only the bytes going into this volume are added to its part's running CRC.
    p.packedCrc = crc32Update(p.packedCrc, data, size_t(room));
    entryPacked_ += room;
    if (!writeRaw(data, size_t(room)))
      return false;
    data += room;
    size -= size_t(room);
  }
  return true;
}

bool ArchiveWriter::rewindEntry() {
  // Refused when the data spans volumes, since earlier volumes are already closed.
  if (parts_.size() != 1 || parts_[0].volume != volume_)
    return false;
  Part &p = parts_[0];
  // The data follows its header directly, so this is where the header ends.
  uint64_t dataStart = volumePos_ - p.packSize;
  if (!truncateAt(file_, dataStart) || !seekTo(file_, dataStart))
    return failOnFile("cannot write", finals_.back());
  volumePos_ = dataStart;
  p.packSize = 0;
  p.packedCrc = 0xFFFFFFFFu;
  entryPacked_ = 0;
  return true;
}

// Every header is rebuilt with its final values; its size is unchanged, so overwriting it in place
// leaves the following bytes intact. Headers in closed volumes are reached by reopening their temp
// files. In the current volume, the position returns to volumePos_ so writing continues at the
// end.
bool ArchiveWriter::endEntry(uint64_t unpSize, uint32_t crc) {
  inEntry_ = false;
  for (size_t i = 0; i < parts_.size(); i++) {
    const Part &p = parts_[i];
    EntryHeader h = entry_;
    bool last = i + 1 == parts_.size();
    if (i > 0)
      h.flags |= entrySplitBefore;
    if (!last)
      h.flags |= entrySplitAfter;
    h.packSize = p.packSize;
    h.unpSize = unpSize;
    // With three parts, parts 0 and 1 get split-after and parts 1 and 2 split-before. The last
    // part gets the caller's data CRC and the others their own finished packed-data CRC.
    h.crc = last ? crc : ~p.packedCrc;
    uint8_t bytes[maxHeaderBytes + 32];
    uint32_t n = headerBytes(h, bytes);
    FILE *f = file_;
    if (p.volume != volume_) {
      f = fopen(temps_[p.volume].c_str(), "r+b");
      if (!f)
        return failOnFile("cannot reopen", finals_[p.volume]);
    }
    bool ok = seekTo(f, p.headerPos) && fwrite(bytes, 1, n, f) == n;
    if (f != file_)
      ok = fclose(f) == 0 && ok;
    else
      ok = seekTo(f, volumePos_) && ok;
    if (!ok)
      return failOnFile("cannot write", finals_[p.volume]);
  }
  return true;
}

bool ArchiveWriter::finish() {
  if (!file_)
    return fail("archive not open");
  if (!endVolume(false))
    return false;
  for (size_t i = 0; i < temps_.size(); i++)
    if (!replaceFile(temps_[i], finals_[i]))
      return fail("cannot rename " + temps_[i] + " to " + finals_[i]);
  // Set only after every rename succeeds, so after a failed rename the destructor still runs
  // abandon.
  finished_ = true;
  // A replaced set may have had more volumes than this one; left in place,
  // its later parts would pass for parts of this set.
  if (settings_.volumeSize && settings_.overwrite)
    for (uint32_t k = uint32_t(finals_.size()); k < 100000; k++) {
      // Stops at the first name that cannot be removed. A new set of 3 volumes over an old set of
      // 5 starts at k = 3 and removes part4 and part5, then stops at part6.
      if (remove(volumeName(settings_.archiveName, k).c_str()) != 0)
        break;
    }
  return true;
}

// Close errors are ignored, since every file written is deleted anyway.
void ArchiveWriter::abandon() {
  if (file_) {
    fclose(file_);
    file_ = nullptr;
  }
  for (const std::string &t : temps_)
    remove(t.c_str());
  temps_.clear();
}
