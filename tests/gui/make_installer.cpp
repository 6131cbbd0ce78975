// Test installer maker: writes stub + optional message block + archive, with
// the installer script spliced in as the archive comment.
//
//   gui_make_installer --stub STUB --out OUT [options]
//     --archive FILE        take the entries from an existing archive
//     --file NAME=PATH      add a stored entry NAME with the contents of PATH
//     --text NAME=CONTENT   add a stored entry NAME holding CONTENT
//     --big NAME MB         add a stored entry of MB mebibytes (a repeated text)
//     --script FILE         the script (archive comment); none by default
//     --msg P CTX SRC TEXT  a message block record: prefix P ("s" or "$"),
//                           context CTX ("" for none), source text, translation
//     --damage N            flip one byte in the packed data of the N-th file entry
//     --archive-out FILE    also write the archive part alone (for the host tool)
//
// Entries from --file, --text and --big keep their order; they follow the
// entries of --archive. An existing comment block is replaced.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Crc32.h"
#include "platform/Messages.h"
#include "tests/support/ArchiveBuilder.h"

namespace {

struct Options {
  std::string stub, out, archive, script, archiveOut;
  bool hasScript = false;
  std::vector<EntrySpec> entries;
  std::vector<std::string> messageRecords; // "key=\"escaped\""
  int damageEntry = 0;
};

[[noreturn]] void die(const std::string &why) {
  fprintf(stderr, "gui_make_installer: %s\n", why.c_str());
  exit(2);
}

// Whole file as bytes; dies when it cannot be read.
Bytes readAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    die("cannot read " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  return Bytes(s.begin(), s.end());
}

uint32_t get2(const Bytes &b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t get4(const Bytes &b, size_t at) { return get2(b, at) | (get2(b, at + 2) << 16); }

// Escapes a translation for the message block (its decoder undoes these).
std::string escapeMessage(const std::string &text) {
  std::string out;
  for (char c : text) {
    switch (c) {
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default: out += c;
    }
  }
  return out;
}

// A stored entry whose contents repeat one numbered text line; cheap to
// make and to check, and no two 4 KiB pieces are alike.
EntrySpec bigEntry(const std::string &name, uint64_t mebibytes) {
  EntrySpec e;
  e.name = name;
  e.data.resize(size_t(mebibytes) << 20);
  char line[33];
  for (size_t at = 0; at < e.data.size(); at += 32) {
    snprintf(line, sizeof line, "line %026zu\n", at / 32);
    memcpy(&e.data[at], line, std::min<size_t>(32, e.data.size() - at));
  }
  return e;
}

Options parseArguments(int argc, char **argv) {
  Options o;
  auto need = [&](int i, int count) {
    if (i + count >= argc)
      die(std::string("missing value after ") + argv[i]);
  };
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--stub") { need(i, 1); o.stub = argv[++i]; }
    else if (a == "--out") { need(i, 1); o.out = argv[++i]; }
    else if (a == "--archive") { need(i, 1); o.archive = argv[++i]; }
    else if (a == "--archive-out") { need(i, 1); o.archiveOut = argv[++i]; }
    else if (a == "--script") { need(i, 1); o.script = argv[++i]; o.hasScript = true; }
    else if (a == "--damage") { need(i, 1); o.damageEntry = atoi(argv[++i]); }
    else if (a == "--file" || a == "--text") {
      need(i, 1);
      std::string v = argv[++i];
      size_t eq = v.find('=');
      if (eq == std::string::npos || eq == 0)
        die(a + " wants NAME=VALUE");
      EntrySpec e;
      e.name = v.substr(0, eq);
      if (a == "--file")
        e.data = readAll(v.substr(eq + 1));
      else
        e.data.assign(v.begin() + long(eq) + 1, v.end());
      o.entries.push_back(e);
    } else if (a == "--big") {
      need(i, 2);
      std::string name = argv[++i];
      o.entries.push_back(bigEntry(name, strtoull(argv[++i], nullptr, 10)));
    } else if (a == "--msg") {
      need(i, 4);
      char key[9];
      const char *context = argv[i + 2][0] ? argv[i + 2] : nullptr;
      messageKey(argv[i + 1][0], context, argv[i + 3], key);
      o.messageRecords.push_back(std::string(key) + "=\"" + escapeMessage(argv[i + 4]) + "\"");
      i += 4;
    } else
      die("unknown option " + a);
  }
  if (o.stub.empty() || o.out.empty())
    die("--stub and --out are required");
  return o;
}

// Size of the block at `at`, header and data, in an archive without
// encrypted headers.
size_t blockSize(const Bytes &arc, size_t at) {
  if (at + 7 > arc.size())
    die("archive ends inside a block head");
  uint32_t type = arc[at + 2], flags = get2(arc, at + 3), headSize = get2(arc, at + 5);
  uint64_t data = 0;
  if (type == 0x74 || type == 0x7A) {
    data = get4(arc, at + 7);
    if (flags & 0x0100)
      data |= uint64_t(get4(arc, at + 32)) << 32;
  } else if (flags & 0x8000)
    data = get4(arc, at + 7);
  if (headSize < 7 || at + headSize + data > arc.size())
    die("block runs past the archive's end");
  return size_t(headSize + data);
}

bool isCommentBlock(const Bytes &arc, size_t at) {
  return arc[at + 2] == 0x7A && get2(arc, at + 26) == 3 && memcmp(&arc[at + 32], "CMT", 3) == 0;
}

// The archive: the source's main header, the script as a comment block,
// the source's blocks without its own comment, then the added entries and
// an end block (or the source's own blocks to their end).
Bytes buildArchive(const Options &o) {
  ArchiveBuilder fresh;
  Bytes src = o.archive.empty() ? fresh.bytes : readAll(o.archive);
  static const uint8_t marker[7] = {'Q', 'o', 'z', '!', 0x1A, 0x07, 0x00};
  if (src.size() < 20 || memcmp(src.data(), marker, 7) != 0 || src[9] != 0x73)
    die("not an archive with a main header at its start: " + o.archive);
  uint32_t mainFlags = get2(src, 10);
  if (mainFlags & 0x0082)
    die("archives with encrypted headers or an old-style comment are not supported");
  size_t mainEnd = 7 + get2(src, 12);

  ArchiveBuilder out;
  out.bytes.assign(src.begin(), src.begin() + long(mainEnd));
  if (o.hasScript) {
    EntrySpec cmt;
    cmt.type = 0x7A;
    cmt.name = "CMT";
    cmt.attr = 0;
    cmt.data = readAll(o.script);
    out.addEntry(cmt);
  }
  bool beforeFirstFile = true, ended = false;
  for (size_t at = mainEnd; at < src.size();) {
    size_t size = blockSize(src, at);
    uint8_t type = src[at + 2];
    if (type == 0x74)
      beforeFirstFile = false;
    if (type == 0x7B && !o.entries.empty())
      break; // the added entries go first; a new end block follows them
    if (!(beforeFirstFile && isCommentBlock(src, at)))
      out.bytes.insert(out.bytes.end(), src.begin() + long(at), src.begin() + long(at + size));
    ended = type == 0x7B;
    at += size;
  }
  for (const EntrySpec &e : o.entries)
    out.addEntry(e);
  if (!ended || !o.entries.empty())
    out.addEnd();
  return out.bytes;
}

// Flips the middle byte of the packed data of the n-th file entry (1-based).
void damageEntry(Bytes &arc, int n) {
  int seen = 0;
  for (size_t at = 7; at < arc.size();) {
    size_t size = blockSize(arc, at);
    if (arc[at + 2] == 0x74 && ++seen == n) {
      size_t headSize = get2(arc, at + 5);
      if (size == headSize)
        die("the entry to damage has no data");
      arc[at + headSize + (size - headSize) / 2] ^= 0x55;
      return;
    }
    if (arc[at + 2] == 0x7B)
      break;
    at += size;
  }
  die("no file entry number " + std::to_string(n));
}

// The message block: its marker line, then one record per line, ended by a
// NUL so that the block never reaches into the archive.
Bytes messageBlock(const Options &o) {
  Bytes b;
  if (o.messageRecords.empty())
    return b;
  std::string text = std::string("**") + std::string("*messages***").substr(0, 11) + "\r\n";
  for (const std::string &r : o.messageRecords)
    text += r + "\r\n";
  b.assign(text.begin(), text.end());
  b.push_back(0);
  return b;
}

void writeAll(const std::string &path, const std::vector<const Bytes *> &parts) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f)
    die("cannot create " + path);
  for (const Bytes *p : parts)
    if (!p->empty() && fwrite(p->data(), 1, p->size(), f) != p->size())
      die("cannot write " + path);
  if (fclose(f) != 0)
    die("cannot write " + path);
}

} // namespace

int main(int argc, char **argv) {
  crc32BuildTable();
  Options o = parseArguments(argc, argv);
  Bytes stub = readAll(o.stub);
  Bytes archive = buildArchive(o);
  if (o.damageEntry > 0)
    damageEntry(archive, o.damageEntry);
  Bytes block = messageBlock(o);
  writeAll(o.out, {&stub, &block, &archive});
  if (!o.archiveOut.empty())
    writeAll(o.archiveOut, {&archive});
  return 0;
}
