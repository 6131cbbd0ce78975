#include "pack/Packer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "crypt/Sha1.h"
#include "pack/ArchiveWriter.h"
#include "pack/Encryptor.h"
#include "pack/LzEncoder.h"
#include "pack/PpmEncoder.h"
#include "pack/SourceTree.h"
#include "pack/X86Filter.h"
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
  // The model's trials of program sections in a solid stream, where `ppm`
  // goes on from entry to entry and must not be disturbed.
  PpmEncoder trialPpm;
  bool solidStarted = false; // a compressed entry has gone into the solid stream
  uint64_t progressTotal = 0;  // sizes of the files to pack
  uint64_t progressBefore = 0; // sizes of the items already packed
  uint8_t *chunk = nullptr;
  uint8_t *codeBlock = nullptr; // an x86 block on its way to the model

  PackRun(const PackOptions &o, PackReport &r) : options(o), report(r) {}
  ~PackRun() {
    memFree(chunk);
    memFree(codeBlock);
  }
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

// Text at -m5 outside a solid stream goes through the model, while a quick
// LZ pass beside it notes what each stretch of planSegment bytes costs
// either coder. The model wins on prose and fresh code, LZ on long
// repeats (a header included many times, a licence pasted twice), and
// text often holds both. When the plan below gives any stretch to LZ, the
// entry is read a second time and coded that way.
constexpr uint32_t planSegment = 1u << 16;

// What the first read learned: per stretch, the quick LZ pass's price (1/16
// bit) and the model's bytes, both running totals from the entry's start,
// and what the quick LZ pass wrote in all.
struct EntryCosts {
  std::vector<uint64_t> lzMarks, ppmMarks;
  uint64_t lzBytes = 0;
};

// One flag per stretch, 1 for the model: the cheapest sequence by the
// first read's costs, where each change of coder costs about a table
// header and the range coder's last bytes. The LZ prices are scaled to
// what the quick pass really wrote, less the 8 % the deepest parse gains
// on it.
std::vector<uint8_t> planCoders(const EntryCosts &costs) {
  const double lzShare = 0.92, switchBytes = 120;
  size_t n = costs.lzMarks.size();
  std::vector<uint8_t> plan(n, 1);
  if (n == 0 || costs.ppmMarks.size() != n || costs.lzMarks[n - 1] == 0)
    return plan; // nothing to weigh: the model's coding stays
  double lzScale = lzShare * double(costs.lzBytes) / double(costs.lzMarks[n - 1]);
  // best[c] = cheapest cost of the stretches so far ending with coder c;
  // from[i][c] = the coder before stretch i on that path.
  std::vector<uint8_t> from(2 * n);
  double best[2] = {0, 0};
  for (size_t i = 0; i < n; i++) {
    double step[2] = {double(costs.lzMarks[i] - (i ? costs.lzMarks[i - 1] : 0)) * lzScale,
                      double(costs.ppmMarks[i] - (i ? costs.ppmMarks[i - 1] : 0))};
    double next[2];
    for (int c = 0; c < 2; c++) {
      double stay = best[c], change = best[1 - c] + (i ? switchBytes : 0);
      from[2 * i + c] = uint8_t(stay <= change ? c : 1 - c);
      next[c] = (stay <= change ? stay : change) + step[c];
    }
    best[0] = next[0];
    best[1] = next[1];
  }
  int c = best[1] < best[0] ? 1 : 0;
  for (size_t i = n; i-- > 0;) {
    plan[i] = uint8_t(c);
    c = from[2 * i + c];
  }
  return plan;
}

// The file's first `limit` bytes again into `out`, each stretch coded by
// the coder the plan gives it (stretches past the plan by LZ): the model
// starts afresh on its first stretch and goes on with what it learned on
// the later ones, and the LZ window takes in what the model coded.
bool codeByPlan(PackRun &run, const SourceItem &item, uint64_t limit, const std::vector<uint8_t> &plan, bool text,
                EntryOutput &out, uint32_t &crc, uint64_t &total) {
  run.lz.beginEntry(false, text);
  bool inPpm = false, ppmStarted = false;
  uint64_t at = 0;
  bool ok = readAgain(run, item, limit, crc, total, [&](const uint8_t *data, size_t n) {
    while (n > 0) {
      uint64_t segment = at / planSegment;
      size_t piece = size_t(planSegment - at % planSegment);
      if (piece > n)
        piece = n;
      bool wantPpm = segment < plan.size() && plan[segment];
      if (wantPpm != inPpm) {
        if (wantPpm) {
          if (!run.lz.pause(out))
            return false;
          run.ppm.beginEntry(out, ppmStarted);
          ppmStarted = true;
        } else if (!run.ppm.endRun(out)) {
          return false;
        }
        inPpm = wantPpm;
      }
      if (inPpm) {
        if (!run.ppm.feed(data, piece, out))
          return false;
        run.lz.appendUncoded(data, piece);
      } else if (!run.lz.feed(data, piece, out)) {
        return false;
      }
      data += piece;
      n -= piece;
      at += piece;
    }
    return true;
  });
  return ok && (inPpm ? run.ppm.endEntry(out) : run.lz.endEntry(out)) && out.finish();
}

// Programs at -m5 outside a solid stream: their sections differ in kind
// (code, tables, debugging records, resources), and the model codes some
// of them clearly smaller than LZ does (line tables, frame records). The
// first read only surveys: the quick LZ pass prices every section and the
// model codes each section of modelSectionMin bytes or more afresh,
// counting its bytes. Sections the model wins go to it, the rest of the
// file to LZ, in a second read.
constexpr uint64_t modelSectionMin = 1u << 16;

// Feeds the entry's bytes at offset `at` to `model`. Parts in the `code`
// stretches go through the x86 transform in blocks, each after its filter
// record, as LZ would send them; `window` (when given) takes the bytes as
// the decoder's window will hold them. `filterDefined` tells whether the
// entry's stream has defined the filter program, and is set once it has.
bool feedModel(PackRun &run, PpmEncoder &model, const uint8_t *data, size_t n, uint64_t at, const CodeRange *code,
               uint32_t codeCount, bool &filterDefined, PackSink &sink, LzEncoder *window) {
  while (n > 0) {
    size_t piece = n;
    bool inCode = false;
    for (uint32_t i = 0; i < codeCount; i++)
      if (at < code[i].end) {
        inCode = at >= code[i].start;
        uint64_t boundary = inCode ? code[i].end : code[i].start;
        if (boundary - at < piece)
          piece = size_t(boundary - at);
        break;
      }
    const uint8_t *bytes = data;
    if (inCode && !run.codeBlock)
      run.codeBlock = static_cast<uint8_t *>(memAlloc(maxX86Block));
    if (inCode && run.codeBlock) {
      if (piece > maxX86Block)
        piece = maxX86Block;
      memcpy(run.codeBlock, data, piece);
      bytes = run.codeBlock;
      if (!model.feedCodeBlock(run.codeBlock, uint32_t(piece), uint32_t(at), !filterDefined, sink))
        return false;
      filterDefined = filterDefined || piece > 4;
    } else if (!model.feed(bytes, piece, sink)) {
      return false;
    }
    if (window)
      window->appendUncoded(bytes, piece);
    data += piece;
    n -= piece;
    at += piece;
  }
  return true;
}

constexpr uint32_t maxSurveyedSections = 32;

// What the survey learned, per section in file order: the quick LZ pass's
// price (1/16 bit, running while the section is read) and the model's
// bytes for it alone.
struct SectionSurvey {
  CodeRange sections[maxSurveyedSections];
  uint32_t count = 0;
  const CodeRange *code = nullptr; // the x86 filter's stretches
  uint32_t codeCount = 0;
  PpmEncoder *model = nullptr; // the one the trials run on
  uint64_t lzCost[maxSurveyedSections] = {}, modelBytes[maxSurveyedSections] = {};
  uint32_t next = 0; // the section being read, or the next one
  bool inSection = false;
  bool filterDefined = false; // by the model's trial of this section
  uint64_t lzMark = 0, modelMark = 0;
  CountingSink estimateSink, modelSink;
};

// Starts a survey of the program whose headers are in `head`; false when
// it has no section large enough to weigh. In a solid stream (`solid`: an
// entry after the first) the quick LZ pass matches into what came before,
// as the coding will.
bool beginSurvey(PackRun &run, SectionSurvey &survey, const uint8_t *head, size_t size, const CodeRange *code,
                 uint32_t codeCount, bool solid) {
  CodeRange all[maxSurveyedSections];
  uint32_t n = findSections(head, size, all, maxSurveyedSections);
  for (uint32_t i = 0; i < n; i++)
    if (all[i].end - all[i].start >= modelSectionMin)
      survey.sections[survey.count++] = all[i];
  if (survey.count == 0)
    return false;
  survey.code = code;
  survey.codeCount = codeCount;
  survey.model = run.options.solid ? &run.trialPpm : &run.ppm;
  run.lzEstimate.beginEntry(solid, false);
  run.lzEstimate.setCodeRanges(code, codeCount);
  run.lzEstimate.setTracing(true);
  return true;
}

// The piece of the entry at offset `at` through the survey.
bool surveyPiece(PackRun &run, SectionSurvey &survey, const uint8_t *data, size_t n, uint64_t at) {
  while (n > 0) {
    size_t piece = n;
    if (survey.next < survey.count) {
      const CodeRange &section = survey.sections[survey.next];
      if (!survey.inSection && at == section.start) {
        survey.inSection = true;
        survey.lzMark = run.lzEstimate.tracedCost();
        survey.model->beginEntry(survey.modelSink);
        survey.modelMark = survey.model->codedBytes();
        survey.filterDefined = false;
      }
      uint64_t boundary = survey.inSection ? section.end : section.start;
      if (boundary - at < piece)
        piece = size_t(boundary - at);
    }
    if (survey.inSection && !feedModel(run, *survey.model, data, piece, at, survey.code, survey.codeCount,
                                       survey.filterDefined, survey.modelSink, nullptr))
      return false;
    if (!run.lzEstimate.feed(data, piece, survey.estimateSink))
      return false;
    data += piece;
    n -= piece;
    at += piece;
    if (survey.inSection && at == survey.sections[survey.next].end) {
      if (!survey.model->endEntry(survey.modelSink))
        return false;
      survey.modelBytes[survey.next] = survey.model->codedBytes() - survey.modelMark;
      survey.lzCost[survey.next] = run.lzEstimate.tracedCost() - survey.lzMark;
      survey.inSection = false;
      survey.next++;
    }
  }
  return true;
}

// Ends the survey after `total` bytes (a section the file ends in is cut
// there, those past it dropped) and gives the sections the model takes.
std::vector<CodeRange> endSurvey(PackRun &run, SectionSurvey &survey, uint64_t total) {
  std::vector<CodeRange> chosen;
  bool ok = run.lzEstimate.endEntry(survey.estimateSink);
  if (survey.inSection) {
    ok = ok && survey.model->endEntry(survey.modelSink);
    survey.modelBytes[survey.next] = survey.model->codedBytes() - survey.modelMark;
    survey.lzCost[survey.next] = run.lzEstimate.tracedCost() - survey.lzMark;
    survey.sections[survey.next].end = total;
    survey.next++;
  }
  uint64_t traced = run.lzEstimate.tracedCost();
  if (!ok || traced == 0)
    return chosen;
  // The quick pass's prices scaled to the bytes it wrote, less what the
  // deepest parse gains on it; a section the model takes costs two
  // changes of coder (about a table header and the range coder's last
  // bytes).
  const double lzShare = 0.92, switchBytes = 240;
  double lzScale = lzShare * double(survey.estimateSink.bytes) / double(traced);
  for (uint32_t i = 0; i < survey.next; i++)
    if (double(survey.modelBytes[i]) + switchBytes < double(survey.lzCost[i]) * lzScale)
      chosen.push_back(survey.sections[i]);
  return chosen;
}

// The file's first `limit` bytes again into `out`: the `model` stretches
// (in order, not overlapping) by the model, each starting it afresh, the
// rest by LZ, whose window takes in what the model coded and whose x86
// filter works on the `code` stretches outside the model's. With `solid`
// the entry goes on from the one before.
bool codeSections(PackRun &run, const SourceItem &item, uint64_t limit, const std::vector<CodeRange> &model,
                  const CodeRange *code, uint32_t codeCount, bool solid, EntryOutput &out, uint32_t &crc,
                  uint64_t &total) {
  run.lz.beginEntry(solid, false);
  CodeRange lzCode[LzEncoder::maxCodeRanges];
  uint32_t lzCodeCount = 0;
  for (uint32_t i = 0; i < codeCount; i++) {
    bool taken = false;
    for (const CodeRange &m : model)
      taken = taken || (code[i].start < m.end && m.start < code[i].end);
    if (!taken)
      lzCode[lzCodeCount++] = code[i];
  }
  run.lz.setCodeRanges(lzCode, lzCodeCount);
  size_t next = 0;
  bool inModel = false;
  uint64_t at = 0;
  bool ok = readAgain(run, item, limit, crc, total, [&](const uint8_t *data, size_t n) {
    while (n > 0) {
      if (next < model.size() && at == model[next].start) {
        // Back to back with the stretch before, the model only restarts.
        if (!(inModel ? run.ppm.endRun(out) : run.lz.pause(out)))
          return false;
        run.ppm.beginEntry(out);
        inModel = true;
      }
      size_t piece = n;
      if (next < model.size()) {
        uint64_t boundary = inModel ? model[next].end : model[next].start;
        if (boundary - at < piece)
          piece = size_t(boundary - at);
      }
      if (inModel) {
        bool filterDefined = run.lz.filterDefined();
        if (!feedModel(run, run.ppm, data, piece, at, code, codeCount, filterDefined, out, &run.lz))
          return false;
        if (filterDefined)
          run.lz.setFilterDefined();
      } else if (!run.lz.feed(data, piece, out)) {
        return false;
      }
      data += piece;
      n -= piece;
      at += piece;
      if (inModel && at == model[next].end) {
        next++;
        if (next < model.size() && at == model[next].start)
          continue; // the next stretch restarts the model
        if (!run.ppm.endRun(out))
          return false;
        inModel = false;
      }
    }
    return true;
  });
  return ok && (inModel ? run.ppm.endEntry(out) : run.lz.endEntry(out)) && out.finish();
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
    if (run.options.saltPerEntry) {
      if (!systemRandom(run.dataSalt, 8)) {
        fclose(f);
        run.report.error = "cannot read the system's random generator";
        return false;
      }
      run.dataCipher.setKey(run.options.password, run.dataSalt);
    }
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
  bool started = false, ok = true, usePpm = false, planning = false, text = false, surveying = false;
  bool solid = false;
  CountingSink estimateSink;
  EntryCosts costs;
  SectionSurvey survey;
  CodeRange codeRanges[LzEncoder::maxCodeRanges];
  uint32_t codeCount = 0;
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
    uint64_t at = total;
    total += n;
    if (run.options.progress)
      run.options.progress(run.progressBefore + (total < item.size ? total : item.size), run.progressTotal);
    if (compress) {
      if (!started) {
        // In a solid stream the two coders take turns entry by entry: the
        // model goes on from its last entry, and the LZ window takes in
        // what the model coded so that later entries can match it.
        text = looksLikeText(run.chunk, n);
        solid = run.options.solid && run.solidStarted;
        usePpm = run.options.level == 5 && text;
        // The slowest level also turns the call and jump addresses of
        // executable code around, which the decoder undoes with a filter
        // program of ours (interpreted, hence not at the faster levels).
        if (run.options.level == 5 && !text)
          codeCount = findCodeRanges(run.chunk, n, codeRanges, LzEncoder::maxCodeRanges);
        // The quick LZ pass weighs stretches of text (outside a solid
        // stream, where the model's coding can be taken back) and sections
        // of programs (in any stream: they are weighed before coding).
        if (run.options.level == 5 && !run.lzEstimateReady)
          run.lzEstimateReady = run.lzEstimate.init(3);
        planning = usePpm && !run.options.solid && run.lzEstimateReady;
        surveying = !usePpm && run.options.level == 5 && run.lzEstimateReady &&
                    beginSurvey(run, survey, run.chunk, n, codeRanges, codeCount, solid);
        if (usePpm) {
          run.ppm.beginEntry(out, solid);
        } else if (!surveying) {
          run.lz.beginEntry(solid, text);
          run.lz.setCodeRanges(codeRanges, codeCount);
        }
        if (planning) {
          run.lzEstimate.beginEntry(false, text);
          run.lzEstimate.setTracing(true);
        }
        started = true;
      }
      if (planning) {
        for (size_t done = 0; ok && done < n;) {
          size_t piece = size_t(planSegment - (at + done) % planSegment);
          if (piece > n - done)
            piece = n - done;
          ok = run.ppm.feed(run.chunk + done, piece, out) &&
               run.lzEstimate.feed(run.chunk + done, piece, estimateSink);
          done += piece;
          if ((at + done) % planSegment == 0) {
            costs.lzMarks.push_back(run.lzEstimate.tracedCost());
            costs.ppmMarks.push_back(run.ppm.codedBytes());
          }
        }
      } else if (surveying) {
        ok = surveyPiece(run, survey, run.chunk, n, at);
      } else if (usePpm) {
        ok = run.ppm.feed(run.chunk, n, out);
        if (run.options.solid)
          run.lz.appendUncoded(run.chunk, n);
      } else {
        ok = run.lz.feed(run.chunk, n, out);
      }
      // In a solid stream the quick LZ pass keeps the whole history, so
      // that it prices a later program's sections by what they match.
      if (run.options.solid && run.lzEstimateReady && !surveying)
        run.lzEstimate.appendUncoded(run.chunk, n);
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
  if (ok && started && planning) {
    ok = run.ppm.endEntry(out) && run.lzEstimate.endEntry(estimateSink);
    if (total % planSegment != 0) {
      costs.lzMarks.push_back(run.lzEstimate.tracedCost());
      costs.ppmMarks.push_back(run.ppm.codedBytes());
    }
  } else if (ok && started && surveying) {
    // Nothing is written yet: the second read codes the whole entry.
    std::vector<CodeRange> model = endSurvey(run, survey, total);
    ok = codeSections(run, item, total, model, codeRanges, codeCount, solid, out, crc, total);
  } else if (ok && started) {
    ok = usePpm ? run.ppm.endEntry(out) : run.lz.endEntry(out);
  }
  if (ok)
    ok = out.finish();
  if (!ok)
    return false;
  if (planning) {
    costs.lzBytes = estimateSink.bytes;
    std::vector<uint8_t> plan = planCoders(costs);
    size_t ppmStretches = 0;
    for (uint8_t p : plan)
      ppmStretches += p;
    // Text the model codes best whole stays as it is; so does text whose
    // entry cannot be taken back (it began a volume ago).
    if (ppmStretches < plan.size() && run.writer.rewindEntry()) {
      if (cipher)
        run.dataCipher.restartChain();
      EntryOutput second(run.writer, cipher);
      if (!codeByPlan(run, item, total, plan, text, second, crc, total))
        return false;
    }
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
    if (!collectSources(in, options.recurse, items, report.warnings, report.foldersLeftOut)) {
      report.error = "cannot find " + in;
      return false;
    }
  // The archive's own temporary files never go into it, nor (with -f) the
  // archive or the volumes it replaces: each run would otherwise carry the
  // one before it.
  std::vector<FileIdentity> replaced;
  FileIdentity identity;
  if (options.volumeSize == 0) {
    if (fileIdentity(archiveName, identity))
      replaced.push_back(identity);
  } else {
    for (uint32_t k = 0; k < 100000 && fileIdentity(ArchiveWriter::volumeName(archiveName, k), identity); k++)
      replaced.push_back(identity);
  }
  std::vector<SourceItem> kept;
  for (SourceItem &it : items) {
    const std::string &p = it.diskPath;
    if (p.size() >= 7 && p.compare(p.size() - 7, 7, ".qoztmp") == 0)
      continue;
    if (!it.isDirectory && !replaced.empty() && identityOf(it, identity) &&
        std::find(replaced.begin(), replaced.end(), identity) != replaced.end())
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
  for (const SourceItem &it : kept)
    run.progressTotal += it.size;
  for (size_t i = 0; ok && i < kept.size(); i++) {
    if (options.cancelled && options.cancelled()) {
      report.error = "interrupted";
      ok = false;
      break;
    }
    ok = kept[i].isDirectory ? writeFolder(run, kept[i]) : writeFile(run, kept[i]);
    run.progressBefore += kept[i].size;
    if (options.progress)
      options.progress(run.progressBefore, run.progressTotal);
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
