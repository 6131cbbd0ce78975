#include "pack/Packer.h"

#include <cstring>

#include "crypt/Sha1.h"
#include "pack/ArchiveWriter.h"
#include "pack/Encryptor.h"
#include "pack/LzEncoder.h"
#include "pack/PpmEncoder.h"
#include "pack/SourceTree.h"
#include "platform/Crc32.h"
#include "platform/Memory.h"

namespace {

constexpr size_t readChunk = 1u << 20;
// Files from this size on get 64-bit size fields. Below it, a file that
// grows while it is read is cut at readLimit32, which keeps packed and
// unpacked sizes within 32 bits even for data that does not compress.
constexpr uint64_t largeFrom = 0xE0000000ull;
constexpr uint64_t readLimit32 = 0xE8000000ull;
// The comment is read whole; an installer script is far smaller.
constexpr size_t maxCommentSize = 16u << 20;

// Packed bytes on their way to the archive: whole 16-byte blocks are
// encrypted when a key is set, the tail is padded with zeros at the end.
class EntryOutput : public PackSink {
public:
  EntryOutput(ArchiveWriter &writer, Encryptor *cipher) : writer_(writer), cipher_(cipher) {}

  bool put(const uint8_t *data, size_t size) override {
    if (!cipher_)
      return writer_.writeData(data, size);
    while (size > 0) {
      size_t n = sizeof(pending_) - pendingSize_;
      if (n > size)
        n = size;
      memcpy(pending_ + pendingSize_, data, n);
      pendingSize_ += n;
      data += n;
      size -= n;
      if (pendingSize_ == sizeof(pending_) && !writePending())
        return false;
    }
    return true;
  }

  bool finish() {
    if (!cipher_ || pendingSize_ == 0)
      return true;
    size_t padded = (pendingSize_ + 15) & ~size_t(15);
    memset(pending_ + pendingSize_, 0, padded - pendingSize_);
    pendingSize_ = padded;
    return writePending();
  }

private:
  bool writePending() {
    cipher_->encryptBlocks(pending_, pendingSize_ / 16);
    bool ok = writer_.writeData(pending_, pendingSize_);
    pendingSize_ = 0;
    return ok;
  }

  ArchiveWriter &writer_;
  Encryptor *cipher_;
  uint8_t pending_[1u << 14];
  size_t pendingSize_ = 0;
};

// The whole run's state.
struct PackRun {
  const PackOptions &options;
  PackReport &report;
  ArchiveWriter writer;
  Encryptor dataCipher;
  bool encryptData = false;
  uint8_t dataSalt[8] = {};
  LzEncoder lz;
  PpmEncoder ppm;
  // A quick LZ pass beside the model on text at -m5, counting its bytes
  // only: text full of long repeats codes smaller with LZ.
  LzEncoder lzEstimate;
  bool lzEstimateReady = false;
  bool solidStarted = false; // a compressed entry has gone into the solid stream
  uint8_t *chunk = nullptr;

  PackRun(const PackOptions &o, PackReport &r) : options(o), report(r) {}
  ~PackRun() { memFree(chunk); }
};

bool isPlainAscii(const std::string &s) {
  for (char c : s)
    if (uint8_t(c) >= 0x80 || c == 0)
      return false;
  return true;
}

// Fills the name field of `h` from the UTF-8 archive name: plain ASCII as
// the narrow name, anything else as UTF-8 with the Unicode flag (a field
// without a zero byte). False when the name cannot be stored.
bool setName(EntryHeader &h, const std::string &name, std::string &storage) {
  storage = name;
  if (storage.empty() || storage.size() > maxNameField)
    return false;
  if (!isPlainAscii(storage)) {
    std::u16string wide;
    if (!utf8ToUtf16(storage, wide))
      return false;
    h.flags |= entryUnicode;
  }
  h.name = reinterpret_cast<const uint8_t *>(storage.data());
  h.nameSize = uint32_t(storage.size());
  return true;
}

bool writeComment(PackRun &run) {
  FILE *f = openSource(run.options.commentFile);
  if (!f) {
    run.report.error = "cannot open the comment file " + run.options.commentFile;
    return false;
  }
  ByteArray text;
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
    if (text.size() + n > maxCommentSize) {
      fclose(f);
      run.report.error = "the comment file is larger than 16 MiB";
      return false;
    }
    uint32_t at = text.size();
    text.addSize(uint32_t(n));
    memcpy(text.data() + at, buf, n);
  }
  bool readFailed = ferror(f) != 0;
  fclose(f);
  if (readFailed) {
    run.report.error = "cannot read the comment file " + run.options.commentFile;
    return false;
  }
  if (text.size() == 0)
    return true;
  EntryHeader h;
  h.type = typeService;
  static const uint8_t name[3] = {'C', 'M', 'T'};
  h.name = name;
  h.nameSize = 3;
  h.method = '0';
  // With encrypted headers the comment is as secret as the names; with
  // data encryption alone it stays readable, as the installer needs it
  // before any password is asked for.
  Encryptor *cipher = nullptr;
  if (run.options.encryptHeaders) {
    h.flags |= entryEncrypted;
    h.hasSalt = true;
    memcpy(h.salt, run.dataSalt, 8);
    run.dataCipher.restartChain();
    cipher = &run.dataCipher;
  }
  if (!run.writer.beginEntry(h))
    return false;
  EntryOutput out(run.writer, cipher);
  if (!out.put(text.data(), text.size()) || !out.finish())
    return false;
  return run.writer.endEntry(text.size(), crc32Of(text.data(), text.size()));
}

// Counts the bytes an encoder would write.
struct CountingSink : PackSink {
  uint64_t bytes = 0;
  bool put(const uint8_t *, size_t size) override {
    bytes += size;
    return true;
  }
};

// Reads the first `limit` bytes of the file again, handing each piece to
// `take`, and gives their CRC (running) and count; false when the file
// cannot be opened, `take` refuses a piece or the run is interrupted.
template <class Take>
bool readAgain(PackRun &run, const SourceItem &item, uint64_t limit, uint32_t &crc, uint64_t &total, Take take) {
  FILE *f = openSource(item.diskPath);
  if (!f) {
    run.report.error = "cannot open " + item.diskPath + " again";
    return false;
  }
  crc = 0xFFFFFFFFu;
  total = 0;
  bool ok = true;
  while (ok && total < limit) {
    if (run.options.cancelled && run.options.cancelled()) {
      run.report.error = "interrupted";
      ok = false;
      break;
    }
    size_t want = limit - total < readChunk ? size_t(limit - total) : readChunk;
    size_t n = fread(run.chunk, 1, want, f);
    if (n == 0)
      break;
    crc = crc32Update(crc, run.chunk, n);
    total += n;
    ok = take(run.chunk, n);
  }
  fclose(f);
  return ok;
}

// The file's first `limit` bytes again into `out`, coded by the LZ encoder
// as a non-solid entry.
bool compressAgain(PackRun &run, const SourceItem &item, uint64_t limit, EntryOutput &out, uint32_t &crc,
                   uint64_t &total) {
  run.lz.beginEntry(false, true);
  return readAgain(run, item, limit, crc, total,
                   [&](const uint8_t *data, size_t n) { return run.lz.feed(data, n, out); }) &&
         run.lz.endEntry(out) && out.finish();
}

// The file's first `limit` bytes again into `out`, stored.
bool storeAgain(PackRun &run, const SourceItem &item, uint64_t limit, EntryOutput &out, uint32_t &crc,
                uint64_t &total) {
  return readAgain(run, item, limit, crc, total, [&](const uint8_t *data, size_t n) { return out.put(data, n); }) &&
         out.finish();
}

bool writeFolder(PackRun &run, const SourceItem &item) {
  EntryHeader h;
  std::string nameStorage;
  if (!setName(h, item.archiveName, nameStorage)) {
    run.report.warnings.push_back("skipped " + item.diskPath + " (name too long or not valid UTF-8)");
    return true;
  }
  h.flags |= entryDirectory;
  h.host = item.host;
  h.attributes = item.host == hostWindows ? item.attributes | 0x10 : item.attributes;
  stampToHeaderTime(item.modified, h);
  if (!run.writer.beginEntry(h) || !run.writer.endEntry(0, 0))
    return false;
  run.report.folders++;
  return true;
}

bool writeFile(PackRun &run, const SourceItem &item) {
  EntryHeader h;
  std::string nameStorage;
  if (!setName(h, item.archiveName, nameStorage)) {
    run.report.warnings.push_back("skipped " + item.diskPath + " (name too long or not valid UTF-8)");
    return true;
  }
  FILE *f = openSource(item.diskPath);
  if (!f) {
    run.report.warnings.push_back("skipped " + item.diskPath + " (cannot open it)");
    return true;
  }
  h.host = item.host;
  h.attributes = item.host == hostWindows ? item.attributes & ~0x10u : item.attributes;
  stampToHeaderTime(item.modified, h);
  h.large = item.size >= largeFrom;
  uint64_t limit = h.large ? ~uint64_t(0) : readLimit32;
  bool compress = run.options.level > 0;
  h.method = uint8_t('0' + (compress ? run.options.level : 0));
  if (compress && run.options.solid && run.solidStarted)
    h.flags |= entrySolid;
  Encryptor *cipher = nullptr;
  if (run.encryptData) {
    h.flags |= entryEncrypted;
    h.hasSalt = true;
    memcpy(h.salt, run.dataSalt, 8);
    run.dataCipher.restartChain();
    cipher = &run.dataCipher;
  }
  if (!run.writer.beginEntry(h)) {
    fclose(f);
    return false;
  }
  EntryOutput out(run.writer, cipher);
  uint32_t crc = 0xFFFFFFFFu;
  uint64_t total = 0;
  bool started = false, ok = true, usePpm = false, estimating = false;
  CountingSink estimateSink;
  for (;;) {
    size_t want = readChunk;
    if (limit - total < want)
      want = size_t(limit - total);
    if (run.options.cancelled && run.options.cancelled()) {
      run.report.error = "interrupted";
      ok = false;
      break;
    }
    size_t n = want ? fread(run.chunk, 1, want, f) : 0;
    if (n == 0)
      break;
    crc = crc32Update(crc, run.chunk, n);
    total += n;
    if (compress) {
      if (!started) {
        // In a solid stream the two coders take turns entry by entry: the
        // model goes on from its last entry, and the LZ window takes in
        // what the model coded so that later entries can match it.
        bool text = looksLikeText(run.chunk, n);
        bool solid = run.options.solid && run.solidStarted;
        usePpm = run.options.level == 5 && text;
        if (usePpm)
          run.ppm.beginEntry(out, solid);
        else
          run.lz.beginEntry(solid, text);
        // Outside a solid stream the entry can be coded again with LZ when
        // the quick pass says that pays.
        if (usePpm && !run.options.solid) {
          if (!run.lzEstimateReady)
            run.lzEstimateReady = run.lzEstimate.init(3);
          estimating = run.lzEstimateReady;
          if (estimating)
            run.lzEstimate.beginEntry(false, true);
        }
        started = true;
      }
      if (usePpm) {
        ok = run.ppm.feed(run.chunk, n, out);
        if (run.options.solid)
          run.lz.appendUncoded(run.chunk, n);
        if (estimating)
          run.lzEstimate.feed(run.chunk, n, estimateSink);
      } else {
        ok = run.lz.feed(run.chunk, n, out);
      }
    } else {
      ok = out.put(run.chunk, n);
    }
    if (!ok)
      break;
  }
  bool readFailed = ferror(f) != 0;
  if (ok && total == limit && fgetc(f) != EOF)
    run.report.warnings.push_back(item.diskPath + " grew past 3.6 GiB while it was read; the rest is not stored");
  fclose(f);
  if (readFailed)
    run.report.warnings.push_back(item.diskPath + " could not be read to its end; stored as far as it was read");
  if (ok && started)
    ok = usePpm ? run.ppm.endEntry(out) : run.lz.endEntry(out);
  if (ok)
    ok = out.finish();
  if (!ok)
    return false;
  if (estimating && run.lzEstimate.endEntry(estimateSink) &&
      estimateSink.bytes * 92 / 100 < run.writer.entryPacked() && run.writer.rewindEntry()) {
    // The deepest LZ parse gains about 8 % over the quick pass on text; with
    // that it beats the model here.
    if (cipher)
      run.dataCipher.restartChain();
    EntryOutput again(run.writer, cipher);
    if (!compressAgain(run, item, total, again, crc, total))
      return false;
  }
  if (ok && started && !run.options.solid && run.writer.entryPacked() >= total + (cipher ? 16 : 0) &&
      run.writer.rewindEntry()) {
    // The data did not compress: store it instead, as read a second time.
    if (cipher)
      run.dataCipher.restartChain();
    EntryOutput stored(run.writer, cipher);
    ok = storeAgain(run, item, total, stored, crc, total);
    if (!ok)
      return false;
    started = false;
  }
  if (!started) {
    // Nothing to compress: an empty entry stays stored and outside the solid
    // stream, which the decoder never sees for it.
    h.method = '0';
    h.flags &= uint16_t(~entrySolid);
  } else if (run.options.solid) {
    run.solidStarted = true;
  }
  if (total != item.size)
    run.report.warnings.push_back(item.diskPath + " changed size while it was read; stored as read");
  run.writer.patchMethod(h.method, h.flags);
  if (!run.writer.endEntry(total, ~crc))
    return false;
  run.report.files++;
  run.report.unpackedBytes += total;
  run.report.packedBytes += run.writer.entryPacked();
  return true;
}

bool packWith(PackRun &run, const std::string &archiveName, const std::vector<std::string> &inputs,
              const PackOptions &options, PackReport &report);

} // namespace

bool packArchive(const std::string &archiveName, const std::vector<std::string> &inputs, const PackOptions &options,
                 PackReport &report) {
  // The run's state is large (encoder buffers and tables): on the heap.
  PackRun *runState = new PackRun(options, report);
  PackRun &run = *runState;
  bool done = packWith(run, archiveName, inputs, options, report);
  delete runState;
  return done;
}

namespace {

bool packWith(PackRun &run, const std::string &archiveName, const std::vector<std::string> &inputs,
              const PackOptions &options, PackReport &report) {
  std::vector<SourceItem> items;
  for (const std::string &in : inputs)
    if (!collectSources(in, options.recurse, items, report.warnings)) {
      report.error = "cannot find " + in;
      return false;
    }
  // The archive's own temporary files never go into it.
  std::vector<SourceItem> kept;
  for (SourceItem &it : items) {
    const std::string &p = it.diskPath;
    if (p.size() >= 7 && p.compare(p.size() - 7, 7, ".qoztmp") == 0)
      continue;
    kept.push_back(std::move(it));
  }
  ArchiveSettings settings;
  settings.archiveName = archiveName;
  settings.volumeSize = options.volumeSize;
  settings.solid = options.solid && options.level > 0;
  settings.overwrite = options.overwrite;
  if (options.password[0] != 0) {
    run.encryptData = true;
    if (!systemRandom(run.dataSalt, 8) || !systemRandom(settings.headerSalt, 8)) {
      report.error = "cannot read the system's random generator";
      return false;
    }
    run.dataCipher.setKey(options.password, run.dataSalt);
    if (options.encryptHeaders) {
      settings.encryptHeaders = true;
      settings.password = options.password;
    }
  }
  run.chunk = static_cast<uint8_t *>(memAlloc(readChunk));
  if (!run.chunk || (options.level > 0 && !run.lz.init(options.level))) {
    report.error = "not enough memory";
    return false;
  }
  bool ok = run.writer.open(settings);
  if (ok && !options.commentFile.empty())
    ok = writeComment(run);
  for (size_t i = 0; ok && i < kept.size(); i++) {
    if (options.cancelled && options.cancelled()) {
      report.error = "interrupted";
      ok = false;
      break;
    }
    ok = kept[i].isDirectory ? writeFolder(run, kept[i]) : writeFile(run, kept[i]);
  }
  if (ok)
    ok = run.writer.finish();
  if (!ok) {
    if (report.error.empty())
      report.error = run.writer.error;
    run.writer.abandon();
    return false;
  }
  report.written = run.writer.finalNames();
  return true;
}

} // namespace
