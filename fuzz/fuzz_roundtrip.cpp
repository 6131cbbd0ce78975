// Round trip of the writer: the input becomes a small file tree and a set
// of `qoz a` options; the tree is archived, extracted again with the
// engine, and must come back byte for byte under the same names.
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/Archive.h"
#include "extract/Extractor.h"
#include "pack/Packer.h"
#include "platform/ErrorReporter.h"
#include "platform/ShellCallbacks.h"

namespace {

const char *const fuzzPassword = "pass word";

class FuzzShell : public ShellCallbacks {
public:
  bool askPassword(const char *, char *password, size_t size) override {
    snprintf(password, size, "%s", fuzzPassword);
    return true;
  }
  ReplaceAnswer askReplace(const char *, uint64_t, uint64_t, uint64_t, uint64_t, char *, size_t) override {
    return ReplaceAnswer::Yes;
  }
};

int removeEntry(const char *path, const struct stat *, int, struct FTW *) {
  chmod(path, 0700);
  remove(path);
  return 0;
}

void onFatalExit(int code) {
  fprintf(stderr, "fatal exit %d\n", code);
  abort();
}

struct Input {
  const uint8_t *data;
  size_t size;
  size_t pos = 0;
  uint32_t byte() { return pos < size ? data[pos++] : 0; }
  bool done() const { return pos >= size; }
};

// A name component from the input: letters, digits and a few non-ASCII
// characters, never empty, "." or "..".
std::string nameFrom(Input &in) {
  static const char *const pieces[] = {"a", "b", "Z", "0", "7", "_", "-", " x", "\xc3\xbc", "\xe2\x82\xac",
                                       "\xf0\x9f\x93\xa6", "\xd0\x96", "name", ".txt", "long_component_"};
  uint32_t count = 1 + in.byte() % 6;
  std::string s;
  for (uint32_t i = 0; i < count; i++)
    s += pieces[in.byte() % 15];
  if (s[0] == '.' || s[0] == ' ')
    s = "f" + s;
  return s;
}

// Content: raw bytes, runs, or copies of earlier content, so the encoder
// meets matches, repeats and data that does not compress.
std::string contentFrom(Input &in, const std::string &previous) {
  uint32_t kind = in.byte() % 5;
  uint32_t length = in.byte() | in.byte() << 8;
  std::string s;
  if (kind == 0) {
    for (uint32_t i = 0; i < length % 2048 && !in.done(); i++)
      s.push_back(char(in.byte()));
  } else if (kind == 1) {
    char c = char(in.byte());
    s.assign(length * 4, c);
  } else if (kind == 2) {
    uint32_t period = 1 + in.byte() % 300;
    for (uint32_t i = 0; i < length * 2; i++)
      s.push_back(char((i % period) * 37 + (i / 997)));
  } else if (kind == 4) {
    // A Windows program as the writer sees it: one code section from 0x200
    // on, of a declared size that may run past the file, holding calls and
    // jumps (which -m5 turns around and a filter program turns back), and a
    // data section after it. At -m5 either may go to the model.
    s.assign(0x200, '\0');
    s[0] = 'M';
    s[1] = 'Z';
    s[0x3C] = 0x40;
    s.replace(0x40, 4, std::string("PE\0\0", 4));
    s[0x44] = char(0x64);
    s[0x45] = char(0x86);
    s[0x46] = 2;
    uint32_t declared = (length % 4096) * 97 + in.byte();
    uint32_t dataSize = (in.byte() | in.byte() << 8) * 3;
    for (int k = 0; k < 4; k++) {
      s[0x58 + 16 + k] = char(declared >> (8 * k));
      s[0x58 + 20 + k] = char(0x200 >> (8 * k));
      s[0x80 + 16 + k] = char(dataSize >> (8 * k));
    }
    s[0x58 + 36] = 0x20;
    s[0x80 + 36] = 0x40;
    for (uint32_t i = 0; i < length * 3 % 100000; i++)
      s.push_back(i % 7 == 0 ? char(0xE8 + in.byte() % 2) : char(i % 7 < 3 ? in.byte() : (i / 7) >> (8 * (i % 7 - 3))));
    // The data section follows what there is of the code, as words drawn at
    // random: the model codes them far smaller than LZ, so once the section
    // is large enough to weigh, -m5 hands it to the model.
    static const char *const words[] = {"the ", "code ", "of ", "data ", "and\n", "a ", "section ", "program "};
    uint32_t dataAt = uint32_t(s.size());
    uint32_t seed = in.byte();
    while (s.size() < dataAt + dataSize) {
      seed = seed * 1103515245u + 12345u;
      s += words[(seed >> 16) % 8];
    }
    s.resize(dataAt + dataSize);
    for (int k = 0; k < 4; k++)
      s[0x80 + 20 + k] = char(dataAt >> (8 * k));
  } else {
    s = previous;
    for (int k = 0; k < 4; k++)
      if (!s.empty())
        s[(in.byte() << 8 | in.byte()) % s.size()] = char(in.byte());
    s += char(in.byte());
  }
  return s;
}

bool readAll(const std::string &path, std::string &out) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f)
    return false;
  out.clear();
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
    out.append(buf, n);
  fclose(f);
  return true;
}

// The comment written must come back from the first volume as written.
void checkComment(const std::string &archive, const char *password, const std::string &expected) {
  errors().resetErrors();
  Archive arc;
  snprintf(arc.options->password, sizeof(arc.options->password), "%s", password);
  if (!arc.openArchive(archive.c_str(), nullptr))
    abort();
  ByteArray comment;
  bool found = arc.getComment(&comment, nullptr);
  if (!found || std::string(reinterpret_cast<const char *>(comment.data()), comment.size()) != expected) {
    fprintf(stderr, "comment not read back as written\n");
    abort();
  }
}

// Every file and folder of `a` must be in `b` with the same content.
void compareTrees(const std::string &a, const std::string &b) {
  DIR *d = opendir(a.c_str());
  if (!d)
    abort();
  while (struct dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..")
      continue;
    std::string pa = a + "/" + n, pb = b + "/" + n;
    struct stat sa, sb;
    if (lstat(pa.c_str(), &sa) != 0 || lstat(pb.c_str(), &sb) != 0) {
      fprintf(stderr, "missing after the round trip: %s\n", pb.c_str());
      abort();
    }
    if (S_ISDIR(sa.st_mode) != S_ISDIR(sb.st_mode))
      abort();
    if (S_ISDIR(sa.st_mode)) {
      compareTrees(pa, pb);
      continue;
    }
    std::string ca, cb;
    if (!readAll(pa, ca) || !readAll(pb, cb) || ca != cb) {
      fprintf(stderr, "content differs: %s\n", pb.c_str());
      abort();
    }
  }
  closedir(d);
}

std::string workDir;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FuzzShell face;
  if (workDir.empty()) {
    char tmpl[] = "/tmp/qozfuzzrt.XXXXXX";
    workDir = mkdtemp(tmpl);
    setShell(&face);
    setProcessExitHook(onFatalExit);
  }
  nftw(workDir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  mkdir(workDir.c_str(), 0700);
  Input in{data, size};
  PackOptions options;
  uint32_t flags = in.byte();
  options.level = int(flags % 6);
  options.solid = (flags & 0x08) != 0;
  options.recurse = true;
  // One input in four encrypts: the key derivation is slow.
  uint32_t crypt = in.byte() % 8;
  if (crypt == 1 || crypt == 2)
    snprintf(options.password, sizeof(options.password), "%s", fuzzPassword);
  options.encryptHeaders = crypt == 2;
  if (flags & 0x40)
    options.volumeSize = 64 + (in.byte() | in.byte() << 8);
  bool comment = (flags & 0x80) != 0;

  std::string src = workDir + "/src";
  mkdir(src.c_str(), 0700);
  std::vector<std::string> folders{src};
  std::string previous;
  uint64_t contentBytes = 0;
  for (int item = 0; item < 24 && !in.done(); item++) {
    uint32_t kind = in.byte();
    std::string parent = folders[kind % folders.size()];
    std::string path = parent + "/" + nameFrom(in);
    struct stat st;
    if (lstat(path.c_str(), &st) == 0)
      continue;
    if ((kind & 0xC0) == 0xC0) {
      mkdir(path.c_str(), 0700);
      folders.push_back(path);
    } else {
      previous = contentFrom(in, previous);
      FILE *f = fopen(path.c_str(), "wb");
      if (!f)
        continue;
      fwrite(previous.data(), 1, previous.size(), f);
      fclose(f);
      contentBytes += previous.size();
    }
  }
  // Tiny volumes for a few MB of content would make a hundred thousand
  // files and minutes a run: at most about 256 volumes.
  if (options.volumeSize != 0 && options.volumeSize < contentBytes / 256)
    options.volumeSize = contentBytes / 256;
  if (comment) {
    options.commentFile = workDir + "/comment.txt";
    FILE *f = fopen(options.commentFile.c_str(), "wb");
    if (f) {
      fputs("Title=fuzz\n", f);
      fclose(f);
    }
  }
  std::string archive = workDir + "/out.qoz";
  PackReport report;
  if (!packArchive(archive, {src}, options, report)) {
    fprintf(stderr, "packing failed: %s\n", report.error.c_str());
    abort();
  }
  std::string first = report.written.empty() ? archive : report.written[0];
  if (comment)
    checkComment(first, options.password, "Title=fuzz\n");
  std::string dest = workDir + "/dest";
  mkdir(dest.c_str(), 0700);
  char saved[4096];
  if (!getcwd(saved, sizeof(saved)) || chdir(dest.c_str()) != 0)
    abort();
  errors().resetErrors();
  {
    ExtractOptions extract;
    extract.fileMasks.add("*");
    snprintf(extract.archiveName, sizeof(extract.archiveName), "%s", first.c_str());
    if (options.password[0])
      snprintf(extract.password, sizeof(extract.password), "%s", fuzzPassword);
    Extractor extractor;
    extractor.run(extract);
  }
  if (chdir(saved) != 0)
    abort();
  if (errors().exitCode != 0) {
    fprintf(stderr, "extraction ended with exit code %d\n", int(errors().exitCode));
    abort();
  }
  compareTrees(src, dest + "/src");
  return 0;
}
