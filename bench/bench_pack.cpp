// What `qoz a` achieves, file by file: packed size and packing speed of
// -m1, -m3 and -m5 beside gzip -6/-9, bzip2 -9, xz -6/-9 and zstd -19 (the
// system's tools, timed with their process start), and the speed of
// decoding what the writer produced beside zlib's inflate and libdeflate on
// the same bytes. Not a Google Benchmark: one packing pass per file and
// level, the best of fifteen decodes per decoder, the figures printed as a
// table. Then the same decoders on many small entries (an installer's
// usual content), each entry decoded on its own as an extraction does.
//
//   bench_pack [--decode] [--ours] [--rounds=N] [--small=DIR] [file...]
//
//   file...      default: a corpus of files Debian packages put on the
//                machine: Windows DLLs of the mingw-w64 and wine packages,
//                text, compressed files
//   --decode     only -m3 packing and the decoders (no other levels, no
//                tools): the quick run when working on the decoder
//   --ours       only our decoder, once per file unless --rounds says more:
//                a run for a profiler
//   --rounds=N   decodes per decoder (default 15, the best one counts)
//   --small=DIR  the small entries: every regular file in DIR (default
//                the C++ library's headers); --small= leaves them out
#include <libdeflate.h>
#include <zlib.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "../tests/support/MemoryUnpacker.h"
#include "pack/LzEncoder.h"
#include "pack/Packer.h"
#include "pack/PpmEncoder.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct BenchOptions {
  bool decodeOnly = false;
  bool oursOnly = false;
  int rounds = 15;
  std::string smallDir = "/usr/include/c++/12/bits";
};
BenchOptions options;

// The shortest of `options.rounds` runs of each decoder, the decoders
// taking turns round by round: one pass is at the mercy of whatever else
// the machine does, and on a shared machine that load comes in bursts,
// which taking turns spreads over all of them alike. `decoders[k]` is timed
// into `best[k]`; with --ours only decoders[0] runs.
template <size_t N, class Decode> void bestOfInTurns(Decode (&decoders)[N], double (&best)[N]) {
  size_t used = options.oursOnly ? 1 : N;
  for (int round = 0; round < options.rounds; round++) {
    for (size_t k = 0; k < used; k++) {
      auto t = Clock::now();
      decoders[k]();
      double s = secondsSince(t);
      if (round == 0 || s < best[k])
        best[k] = s;
    }
  }
}

struct VectorSink : PackSink {
  std::vector<uint8_t> bytes;
  bool put(const uint8_t *data, size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
};

bool readAll(const std::string &path, std::vector<uint8_t> &out) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f)
    return false;
  out.clear();
  uint8_t buf[1 << 16];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
    out.insert(out.end(), buf, buf + n);
  fclose(f);
  return true;
}

struct Packed {
  std::vector<uint8_t> bytes; // empty when stored
  size_t size = 0;
  double packSeconds = 0;
};

// One entry as `qoz a -m<level>` codes it, then decoded again and checked.
// Levels 1 to 4 are the LZ encoder alone (stored when nothing is gained).
// Level 5 goes through the packer itself, since it picks and mixes the
// coders entry by entry (and reads text twice); its size is the entry's
// packed size in a real archive, and it is not decoded here.
Packed packOne(const std::string &path, const std::vector<uint8_t> &data, int level) {
  Packed r;
  VectorSink sink;
  auto t = Clock::now();
  bool text = looksLikeText(data.data(), std::min<size_t>(data.size(), 1 << 20));
  if (level == 5) {
    PackOptions options;
    options.level = 5;
    options.overwrite = true;
    PackReport report;
    std::string archive = "/tmp/bench_pack_" + std::to_string(getpid()) + ".qoz";
    bool packed = packArchive(archive, {path}, options, report);
    r.packSeconds = secondsSince(t);
    remove(archive.c_str());
    r.size = packed ? size_t(report.packedBytes) : 0;
    return r;
  }
  {
    LzEncoder lz;
    if (!lz.init(level))
      return r;
    lz.beginEntry(false, text);
    lz.feed(data.data(), data.size(), sink);
    lz.endEntry(sink);
  }
  r.packSeconds = secondsSince(t);
  if (sink.bytes.size() >= data.size()) {
    r.size = data.size();
    return r;
  }
  r.bytes = std::move(sink.bytes);
  r.size = r.bytes.size();
  MemoryUnpacker dec;
  std::vector<uint8_t> out(data.size() + 1);
  uint64_t n = dec.run(r.bytes.data(), r.bytes.size(), out.data(), uint32_t(out.size()), int64_t(data.size()), false);
  out.resize(data.size());
  if (n != data.size() || out != data) {
    fprintf(stderr, "round trip failed at level %d\n", level);
    r.size = 0;
  }
  return r;
}

// Size and wall time of `command` run on the file (its output counted).
size_t runTool(const std::string &command, const std::string &path, double &seconds) {
  std::string cmd = command + " < '" + path + "'";
  auto t = Clock::now();
  FILE *p = popen(cmd.c_str(), "r");
  size_t total = 0;
  if (p) {
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
      total += n;
    pclose(p);
  }
  seconds = secondsSince(t);
  return total;
}

double mbps(size_t bytes, double seconds) { return seconds > 0 ? double(bytes) / 1e6 / seconds : 0; }


// Every regular file directly in `dir`, by name.
std::vector<std::string> filesIn(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string path = dir + "/" + e->d_name;
      struct stat st;
      if (e->d_name[0] != '.' && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        names.push_back(path);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Small entries: each file of `dir` packed at -m3 as an entry of its own,
// then all of them decoded one after the other by one decoder, as an
// extraction run does (our tables, window and filters reset per entry;
// libdeflate's decompressor reused), against libdeflate decoding each of
// them. The per-entry set-up shows here, not in the large files.
void smallEntries(const std::string &dir, libdeflate_decompressor *inflater, libdeflate_compressor *deflater) {
  struct Entry {
    std::vector<uint8_t> data, packed, deflated;
  };
  std::vector<Entry> entries;
  size_t total = 0;
  for (const std::string &path : filesIn(dir)) {
    Entry e;
    if (!readAll(path, e.data) || e.data.empty())
      continue;
    Packed p = packOne(path, e.data, 3);
    if (p.bytes.empty())
      continue; // stored: nothing to decode
    e.packed = std::move(p.bytes);
    e.deflated.resize(libdeflate_deflate_compress_bound(deflater, e.data.size()));
    e.deflated.resize(libdeflate_deflate_compress(deflater, e.data.data(), e.data.size(), e.deflated.data(),
                                                  e.deflated.size()));
    total += e.data.size();
    entries.push_back(std::move(e));
  }
  if (entries.empty()) {
    printf("small entries: none packed in %s\n", dir.c_str());
    return;
  }
  std::vector<uint8_t> back(1);
  for (const Entry &e : entries)
    back.resize(std::max(back.size(), e.data.size() + 1));
  MemoryUnpacker dec;
  bool ok = true;
  uint32_t crcSeen = 0;
  std::function<void()> decoders[3] = {
      [&] {
        for (const Entry &e : entries) {
          uint64_t n = dec.run(e.packed.data(), e.packed.size(), back.data(), uint32_t(back.size()),
                               int64_t(e.data.size()), false);
          ok = ok && n == e.data.size() && memcmp(back.data(), e.data.data(), e.data.size()) == 0;
        }
      },
      [&] {
        for (const Entry &e : entries)
          libdeflate_deflate_decompress(inflater, e.deflated.data(), e.deflated.size(), back.data(), e.data.size(),
                                        nullptr);
      },
      [&] {
        for (const Entry &e : entries) {
          libdeflate_deflate_decompress(inflater, e.deflated.data(), e.deflated.size(), back.data(), e.data.size(),
                                        nullptr);
          crcSeen ^= libdeflate_crc32(0, back.data(), e.data.size());
        }
      }};
  // A round takes milliseconds here, so one burst of the machine's other
  // load spoils several in a row: four times the rounds.
  int rounds = options.rounds;
  options.rounds = rounds * 4;
  double best[3] = {};
  bestOfInTurns(decoders, best);
  options.rounds = rounds;
  printf("small entries (%zu files of %s, %zu bytes, %zu on average): unpack -m3 %.0f MB/s", entries.size(),
         dir.c_str(), total, total / entries.size(), mbps(total, best[0]));
  if (!options.oursOnly)
    printf(", libdeflate %.0f MB/s; / libdeflate: %.2f, target 1.0", mbps(total, best[1]),
           best[0] > 0 ? best[1] / best[0] : 0.0);
  printf("%s\n", ok ? "" : " (DECODED BYTES DIFFER)");
  if (!options.oursOnly)
    printf("small entries / libdeflate with libdeflate_crc32 over its output (like with like): %.2f\n",
           best[0] > 0 ? best[2] / best[0] : 0.0);
}

} // namespace

int main(int argc, char **argv) {
  std::vector<std::string> files;
  bool roundsGiven = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--decode") {
      options.decodeOnly = true;
    } else if (a == "--ours") {
      options.oursOnly = true;
    } else if (a.rfind("--rounds=", 0) == 0) {
      options.rounds = std::max(1, atoi(a.c_str() + 9));
      roundsGiven = true;
    } else if (a.rfind("--small=", 0) == 0) {
      options.smallDir = a.substr(8);
    } else {
      files.push_back(a);
    }
  }
  if (options.oursOnly && !roundsGiven)
    options.rounds = 1;
  if (options.oursOnly)
    options.decodeOnly = true;
  bool full = !options.decodeOnly;
  if (files.empty())
    files = {"/usr/lib/gcc/x86_64-w64-mingw32/12-win32/libstdc++-6.dll",
             "/usr/lib/gcc/x86_64-w64-mingw32/12-win32/libgfortran-5.dll",
             "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/shell32.dll",
             "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/wined3d.dll",
             "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/mshtml.dll",
             "/usr/share/common-licenses/GPL-3",
             "/usr/include/c++/12/bits/stl_algo.h",
             "/usr/share/doc/gcc-12-base/changelog.Debian.gz",
             "/usr/share/doc/linux-libc-dev/changelog.Debian.gz"};
  const char *tools[][2] = {{"gzip -6", "gzip -6 -c"}, {"gzip -9", "gzip -9 -c"}, {"bzip2 -9", "bzip2 -9 -c"},
                            {"xz -6", "xz -6 -c"},     {"xz -9", "xz -9 -c"},     {"zstd -19", "zstd -19 -c -q"}};
  if (full) {
    printf("| file | size | -m1 | -m3 | -m5 |");
    for (auto &t : tools)
      printf(" %s |", t[0]);
    printf(" unpack -m3 | zlib inflate | libdeflate |\n|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  } else {
    printf("| file | size | -m3 | unpack -m3 | zlib inflate | libdeflate |\n|---|---|---|---|---|---|\n");
  }
  size_t totalIn = 0, totalLevel[6] = {}, totalTool[6] = {};
  double totalPackSeconds[6] = {}, totalToolSeconds[6] = {};
  // zlib's and libdeflate's times also summed over only the files -m3
  // packed: a stored entry is not decoded, so the ratios to ours compare
  // the same bytes. Ours computes the entry's CRC-32, as every extraction
  // does, and libdeflate's raw decoder does not: the second libdeflate
  // figure adds libdeflate_crc32 over its output, like with like.
  double unpackSeconds = 0, zlibSeconds = 0, deflateSeconds = 0, zlibPackedSeconds = 0, deflatePackedSeconds = 0;
  double deflateCrcPackedSeconds = 0;
  size_t unpackBytes = 0;
  int fileCount = 0, m3BeatsGzip9 = 0, textFiles = 0, m5BeatsBzip2OnText = 0;
  libdeflate_decompressor *inflater = libdeflate_alloc_decompressor();
  libdeflate_compressor *deflater = libdeflate_alloc_compressor(9);
  for (const std::string &path : files) {
    std::vector<uint8_t> data;
    if (!readAll(path, data) || data.empty()) {
      fprintf(stderr, "skipped %s\n", path.c_str());
      continue;
    }
    totalIn += data.size();
    const char *name = strrchr(path.c_str(), '/');
    printf("| %s | %zu |", name ? name + 1 : path.c_str(), data.size());
    Packed m3;
    size_t levelSize[6] = {};
    for (int level : {1, 3, 5}) {
      if (!full && level != 3)
        continue;
      Packed p = packOne(path, data, level);
      levelSize[level] = p.size;
      totalLevel[level] += p.size;
      totalPackSeconds[level] += p.packSeconds;
      printf(" %zu (%.1f MB/s) |", p.size, mbps(data.size(), p.packSeconds));
      if (level == 3)
        m3 = std::move(p);
    }
    for (size_t t = 0; t < (full ? 6u : 0u); t++) {
      double s;
      size_t n = runTool(tools[t][1], path, s);
      totalTool[t] += n;
      totalToolSeconds[t] += s;
      if (t == 1 && levelSize[3] < n)
        m3BeatsGzip9++;
      if (t == 2 && looksLikeText(data.data(), std::min<size_t>(data.size(), 1 << 20))) {
        textFiles++;
        m5BeatsBzip2OnText += levelSize[5] < n;
      }
      printf(" %zu (%.1f MB/s) |", n, mbps(data.size(), s));
    }
    // Decoding speed on the same unpacked bytes: ours (when -m3 packed the
    // file), zlib's inflate and libdeflate.
    uLongf zlen = compressBound(uLong(data.size()));
    std::vector<uint8_t> z(zlen), back(data.size() + 1);
    std::vector<uint8_t> d(libdeflate_deflate_compress_bound(deflater, data.size()));
    size_t dlen = 0;
    if (!options.oursOnly) {
      compress2(z.data(), &zlen, data.data(), uLong(data.size()), 9);
      dlen = libdeflate_deflate_compress(deflater, data.data(), data.size(), d.data(), d.size());
    }
    MemoryUnpacker dec;
    uint32_t crcSeen = 0;
    std::function<void()> decoders[4] = {
        [&] {
          if (!m3.bytes.empty())
            dec.run(m3.bytes.data(), m3.bytes.size(), back.data(), uint32_t(back.size()), int64_t(data.size()),
                    false);
        },
        [&] {
          uLongf blen = uLongf(data.size());
          uncompress(back.data(), &blen, z.data(), zlen);
        },
        [&] { libdeflate_deflate_decompress(inflater, d.data(), dlen, back.data(), data.size(), nullptr); },
        [&] {
          libdeflate_deflate_decompress(inflater, d.data(), dlen, back.data(), data.size(), nullptr);
          crcSeen ^= libdeflate_crc32(0, back.data(), data.size());
        }};
    double best[4] = {};
    bestOfInTurns(decoders, best);
    double zs = best[1], ds = best[2];
    fileCount++;
    zlibSeconds += zs;
    deflateSeconds += ds;
    if (m3.bytes.empty()) {
      printf(" stored |");
    } else {
      printf(" %.0f MB/s |", mbps(data.size(), best[0]));
      unpackSeconds += best[0];
      unpackBytes += data.size();
      zlibPackedSeconds += zs;
      deflatePackedSeconds += ds;
      deflateCrcPackedSeconds += best[3];
    }
    printf(" %.0f MB/s | %.0f MB/s |\n", mbps(data.size(), zs), mbps(data.size(), ds));
    fflush(stdout);
  }
  if (full) {
    printf("| total | %zu | %zu (%.1f MB/s) | %zu (%.1f MB/s) | %zu (%.1f MB/s) |", totalIn, totalLevel[1],
           mbps(totalIn, totalPackSeconds[1]), totalLevel[3], mbps(totalIn, totalPackSeconds[3]), totalLevel[5],
           mbps(totalIn, totalPackSeconds[5]));
    for (size_t t = 0; t < 6; t++)
      printf(" %zu (%.1f MB/s) |", totalTool[t], mbps(totalIn, totalToolSeconds[t]));
  } else {
    printf("| total | %zu | %zu (%.1f MB/s) |", totalIn, totalLevel[3], mbps(totalIn, totalPackSeconds[3]));
  }
  printf(" %.0f MB/s | %.0f MB/s | %.0f MB/s |\n\n", mbps(unpackBytes, unpackSeconds), mbps(totalIn, zlibSeconds),
         mbps(totalIn, deflateSeconds));
  if (full) {
    // The writer's targets, from the figures above.
    printf("-m3 smaller than gzip -9: %d of %d files\n", m3BeatsGzip9, fileCount);
    printf("-m3 packing speed / gzip -6: %.2f\n",
           totalPackSeconds[3] > 0 ? totalToolSeconds[0] / totalPackSeconds[3] : 0.0);
    printf("-m5 smaller than bzip2 -9 on text: %d of %d text files\n", m5BeatsBzip2OnText, textFiles);
    printf("-m5 / xz -9 on the corpus: %+.1f %%\n",
           totalTool[4] ? (double(totalLevel[5]) / double(totalTool[4]) - 1) * 100 : 0.0);
  }
  if (!options.oursOnly)
    printf("decoding -m3 output / zlib inflate: %.2f; / libdeflate: %.2f, target 1.0 (on the %zu bytes of the files "
           "-m3 packed)\n",
           unpackSeconds > 0 ? zlibPackedSeconds / unpackSeconds : 0.0,
           unpackSeconds > 0 ? deflatePackedSeconds / unpackSeconds : 0.0, unpackBytes);
  if (!options.oursOnly)
    printf("decoding -m3 output / libdeflate with libdeflate_crc32 over its output (like with like): %.2f\n",
           unpackSeconds > 0 ? deflateCrcPackedSeconds / unpackSeconds : 0.0);
  if (!options.smallDir.empty())
    smallEntries(options.smallDir, inflater, deflater);
  libdeflate_free_compressor(deflater);
  libdeflate_free_decompressor(inflater);
  return 0;
}
