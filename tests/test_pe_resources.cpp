// The PE resource writer behind `qoz sfx --icon/--version/--elevation`:
// small PE32 and PE32+ images made here (code, resources, relocations),
// read, rewritten and read back; and the images it must refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "peres/PeResources.h"

using namespace peres;

namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian readers and writers for laying out and checking PE and icon structures; none check
// bounds, so every offset must lie inside the vector.
uint32_t get32(const Bytes &b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t get16(const Bytes &b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
void put32(Bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++)
    b[at + i] = uint8_t(v >> (8 * i));
}
void put16(Bytes &b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

// A minimal manifest with no trustInfo, used as the fixture's manifest resource and as
// elevation-test input.
const char manifestText[] = "<?xml version=\"1.0\"?>\n<assembly manifestVersion=\"1.0\">\n</assembly>\n";

// What the fixture puts behind the resources.
enum class Tail { Nothing, Relocations, DataSection };

// A small image: headers, a code section, a resource section with a
// manifest (24/1/1033) and a named dialog ("START"/1033) laid out by hand,
// and optionally a relocation or data section behind the resources.
// Sections are 0x1000 apart in memory and 0x200 in the file.
struct Fixture {
  bool is64;
  Tail tail;
  Bytes bytes;
  // The optional header follows the 64-byte DOS header, the 4-byte PE signature and the 20-byte
  // COFF header, so it starts at 88.
  size_t optional = 64 + 4 + 20;
  // The 8-byte data directories (RVA, size) follow the optional header's fixed fields, 96 bytes
  // for PE32 and 112 for PE32+.
  size_t directories() const { return optional + (is64 ? 112 : 96); }
  // The section table follows the optional header, whose size field at 84 is set to these same 224
  // or 240 bytes.
  size_t sectionTable() const { return optional + (is64 ? 240 : 224); }

  Fixture(bool is64Image, Tail behind) : is64(is64Image), tail(behind) {
    // One 0x200 file page for the headers and one per section, so a fixture with a third section
    // is 0x800 bytes.
    int sections = tail == Tail::Nothing ? 2 : 3;
    bytes.assign(0x200 * (1 + sections), 0);
    bytes[0] = 'M', bytes[1] = 'Z';
    put32(bytes, 60, 64);
    memcpy(&bytes[64], "PE\0\0", 4);
    // Machine and optional-header magic choose PE32 (0x14C, 0x10B) or PE32+ (0x8664, 0x20B).
    put16(bytes, 68, is64 ? 0x8664 : 0x14C);
    put16(bytes, 70, uint32_t(sections));
    put16(bytes, 84, is64 ? 240 : 224);
    put16(bytes, optional, is64 ? 0x20B : 0x10B);
    // Each section after .text counts 0x200 bytes here.
    put32(bytes, optional + 8, 0x200 * uint32_t(sections - 1)); // initialized data
    // Section alignment 0x1000, file alignment 0x200, SizeOfImage covering the header page and
    // every section page, and 0x200 of headers in the file.
    put32(bytes, optional + 32, 0x1000);
    put32(bytes, optional + 36, 0x200);
    put32(bytes, optional + 56, 0x1000 * uint32_t(1 + sections));
    put32(bytes, optional + 60, 0x200);
    // NumberOfRvaAndSizes sits in the 4 bytes just before the directories; all 16 are declared,
    // and directory 2, the resources, points at RVA 0x2000.
    put32(bytes, directories() - 4, 16);
    put32(bytes, directories() + 8 * 2, 0x2000); // resources
    addSection(0, ".text", 0x1000, 0x200, 0x200);
    // A known pattern in .text lets the rewrite test prove the code bytes did not move.
    for (int i = 0; i < 0x200; i++)
      bytes[0x200 + i] = uint8_t(i * 7);
    Bytes tree = resourceTree();
    addSection(1, ".rsrc", 0x2000, 0x400, uint32_t(tree.size()));
    memcpy(&bytes[0x400], tree.data(), tree.size());
    // The resource directory's size is the tree's exact length, not the padded page.
    put32(bytes, directories() + 8 * 2 + 4, uint32_t(tree.size()));
    if (tail != Tail::Nothing) {
      // The third section, at RVA 0x3000 and file offset 0x600, is the one a rewrite must move
      // when .rsrc grows; only .reloc is also entered as base-relocation directory 5.
      addSection(2, tail == Tail::Relocations ? ".reloc" : ".data", 0x3000, 0x600, 0x20);
      for (int i = 0; i < 0x20; i++)
        bytes[0x600 + i] = uint8_t(0xA0 + i);
      if (tail == Tail::Relocations) {
        put32(bytes, directories() + 8 * 5, 0x3000);
        put32(bytes, directories() + 8 * 5 + 4, 0x20);
      }
    }
  }

  // Fills one 40-byte section header: name, virtual size, RVA, a raw size fixed at 0x200 and the
  // raw file offset.
  void addSection(int index, const char *name, uint32_t va, uint32_t raw, uint32_t size) {
    size_t e = sectionTable() + 40 * size_t(index);
    memcpy(&bytes[e], name, strlen(name));
    put32(bytes, e + 8, size);
    put32(bytes, e + 12, va);
    put32(bytes, e + 16, 0x200);
    put32(bytes, e + 20, raw);
  }

  // root (1 named type, 1 numbered) -> START -> 1033 -> "dialog"
  //                                  -> 24 -> 1 -> 1033 -> manifest
  static Bytes resourceTree() {
    // The tree is built at offset 0 and later copied to file offset 0x400, RVA 0x2000. Directory
    // tables are 16 bytes with named and numbered counts at 12 and 14, followed by 8-byte entries;
    // the high bit on a name marks a string offset and on a target a subdirectory, while a plain
    // target points at a data entry of RVA and size.
    Bytes t(0x200, 0);
    auto dir = [&](size_t at, int named, int numbered) {
      put16(t, at + 12, uint32_t(named));
      put16(t, at + 14, uint32_t(numbered));
    };
    auto entry = [&](size_t at, uint32_t name, uint32_t target) {
      put32(t, at, name);
      put32(t, at + 4, target);
    };
    dir(0x00, 1, 1);
    // The named type comes before the numbered one; its name at 0xA0 is a 16-bit length followed
    // by UTF-16 characters.
    entry(0x10, 0x80000000u | 0xA0, 0x80000000u | 0x20);
    entry(0x18, 24, 0x80000000u | 0x50);
    dir(0x20, 0, 1); // START's names: 1
    entry(0x30, 1, 0x80000000u | 0x38);
    dir(0x38, 0, 1);
    entry(0x48, 1033, 0x80);
    dir(0x50, 0, 1); // manifest's names: 1
    entry(0x60, 1, 0x80000000u | 0x68);
    dir(0x68, 0, 1);
    entry(0x78, 1033, 0x90);
    // Data entries hold RVAs, so the section base 0x2000 is added to the payload offsets.
    put32(t, 0x80, 0x2000 + 0xB0); // "dialog"
    put32(t, 0x84, 6);
    put32(t, 0x90, 0x2000 + 0xC0); // manifest
    put32(t, 0x94, uint32_t(sizeof(manifestText) - 1));
    put16(t, 0xA0, 5);
    for (int i = 0; i < 5; i++)
      put16(t, 0xA2 + 2 * i, uint8_t("START"[i]));
    memcpy(&t[0xB0], "dialog", 6);
    memcpy(&t[0xC0], manifestText, sizeof(manifestText) - 1);
    // The tree ends at the manifest's last byte, with no padding.
    t.resize(0xC0 + sizeof(manifestText) - 1);
    return t;
  }
};

// The checksum as a checker computes it: 16-bit words summed with the
// carry folded in, the checksum field counted as zero, plus the length.
uint32_t checksumOf(const Bytes &b, size_t field) {
  uint64_t sum = 0;
  for (size_t i = 0; i < b.size(); i += 2) {
    if (i >= field && i < field + 4)
      continue;
    sum += b[i] | (i + 1 < b.size() ? b[i + 1] << 8 : 0);
    // Folding after each addition keeps the running sum within 17 bits; the fold after the loop
    // removes the last carry.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return uint32_t(sum + b.size());
}

Bytes textBytes(const char *s) { return Bytes(s, s + strlen(s)); }

// A .ico file with one DIB image and one PNG image.
Bytes makeIco() {
  // The DIB starts with a 40-byte BITMAPINFOHEADER whose first field is its own size, followed by
  // pattern bytes for a 16x16 32-bit image and its mask rows.
  Bytes dib(40 + 16 * 16 * 4 + 16 * 4, 0);
  put32(dib, 0, 40);
  for (size_t i = 40; i < dib.size(); i++)
    dib[i] = uint8_t(i * 13);
  // The PNG image is the 8-byte PNG signature followed by 100 filler bytes.
  Bytes png = textBytes("\x89PNG\r\n\x1a\n");
  for (int i = 0; i < 100; i++)
    png.push_back(uint8_t(i));
  // A 6-byte header (reserved, type 1 for icon, count 2) and two 16-byte entries, so the DIB
  // starts at 38 and the PNG right after it.
  Bytes ico(6 + 32 + dib.size() + png.size(), 0);
  put16(ico, 2, 1);
  put16(ico, 4, 2);
  // Each entry holds width, height, colour count and a reserved byte, then planes, bit count,
  // image size and file offset; the PNG entry's width and height of 0 stand for 256 in the ICO
  // format.
  ico[6] = 16, ico[7] = 16, put16(ico, 10, 1), put16(ico, 12, 32);
  put32(ico, 14, uint32_t(dib.size()));
  put32(ico, 18, 38);
  ico[22] = 0, ico[23] = 0, put16(ico, 26, 1), put16(ico, 28, 32);
  put32(ico, 30, uint32_t(png.size()));
  put32(ico, 34, uint32_t(38 + dib.size()));
  std::copy(dib.begin(), dib.end(), ico.begin() + 38);
  std::copy(png.begin(), png.end(), ico.begin() + 38 + long(dib.size()));
  return ico;
}

// Returns the first resource whose type and name are both numbered and equal to the given ids, in
// any language; named entries never match.
const Resource *findResource(const PeImage &image, uint32_t type, uint32_t name) {
  for (const Resource &r : image.resources)
    if (!r.type.isNamed() && r.type.id == type && !r.name.isNamed() && r.name.id == name)
      return &r;
  return nullptr;
}

struct Shape {
  bool is64;
  Tail tail;
};

// Runs the rewrite test on PE32 and PE32+, with and without a relocation section after .rsrc.
class PeRewrite : public ::testing::TestWithParam<Shape> {};

TEST_P(PeRewrite, ReadsTheTreeAndGrowsTheSectionKeepingTheHeadersConsistent) {
  Fixture f(GetParam().is64, GetParam().tail);
  PeImage image;
  std::string error;
  ASSERT_TRUE(image.load(f.bytes, error)) << error;
  EXPECT_EQ(image.is64(), f.is64);
  ASSERT_EQ(image.resources.size(), 2u);
  // The named-type dialog is listed before the manifest of type 24, so it sits at index 0.
  const Resource &dialog = image.resources[0];
  EXPECT_EQ(dialog.type.text, u"START");
  EXPECT_EQ(dialog.name.id, 1u);
  EXPECT_EQ(dialog.language, 1033);
  EXPECT_EQ(dialog.data, textBytes("dialog"));
  ASSERT_NE(findResource(image, typeManifest, 1), nullptr);
  EXPECT_EQ(findResource(image, typeManifest, 1)->data, textBytes(manifestText));

  // 10,000 bytes more: the section grows past its 0x1000 page.
  Resource big;
  big.type.id = 10;
  big.name.text = u"BLOB";
  big.language = 1033;
  for (int i = 0; i < 10000; i++)
    big.data.push_back(uint8_t(i * 31 + 5));
  image.resources.push_back(big);
  // 10,000 more bytes force write() to rebuild the tree and enlarge .rsrc past its single page.
  Bytes out = image.write();

  size_t table = f.sectionTable(), dirs = f.directories();
  // The .text raw data at 0x200..0x400 must come back byte for byte at the same file offset.
  EXPECT_TRUE(std::equal(f.bytes.begin() + 0x200, f.bytes.begin() + 0x400, out.begin() + 0x200)) << "code moved";
  // The virtual size of .rsrc must equal the resource directory's size, and its raw size must stay
  // a multiple of the 0x200 file alignment.
  uint32_t rsrcSize = get32(out, table + 40 + 8);
  EXPECT_GT(rsrcSize, 10000u);
  EXPECT_EQ(get32(out, table + 40 + 16) % 0x200, 0u);
  EXPECT_EQ(get32(out, dirs + 8 * 2 + 4), rsrcSize);
  uint32_t end = 0x2000 + rsrcSize;
  if (f.tail == Tail::Relocations) {
    // e is the third section header, 80 bytes into the table; its raw offset must follow .rsrc's
    // raw data, its whole 0x200 page must be copied, directory 5 must follow its new RVA and the
    // file must end with it.
    size_t e = table + 80;
    uint32_t va = get32(out, e + 12), raw = get32(out, e + 20);
    EXPECT_EQ(va, 0x5000u); // the next page after 0x2000 + 10,000 and more
    EXPECT_EQ(get32(out, dirs + 8 * 5), va);
    EXPECT_EQ(raw, 0x400 + get32(out, table + 40 + 16));
    EXPECT_TRUE(std::equal(f.bytes.begin() + 0x600, f.bytes.begin() + 0x800, out.begin() + raw)) << "relocations";
    EXPECT_EQ(out.size(), size_t(raw) + 0x200);
    end = va + 0x20;
  } else {
    EXPECT_EQ(out.size(), size_t(0x400 + get32(out, table + 40 + 16)));
  }
  // SizeOfImage rounds the end of the last section up to 0x1000; with relocations the end is
  // 0x5020, giving 0x6000.
  EXPECT_EQ(get32(out, f.optional + 56), (end + 0xFFF) / 0x1000 * 0x1000); // SizeOfImage
  // Initialized data grows by exactly .rsrc's new raw size minus its old 0x200.
  EXPECT_EQ(get32(out, f.optional + 8), get32(f.bytes, f.optional + 8) - 0x200 + get32(out, table + 40 + 16));
  // write() stores a header checksum that must equal what checksumOf computes over the output.
  EXPECT_EQ(get32(out, image.checksumOffset()), checksumOf(out, image.checksumOffset()));

  // Read back: the same resources, the named ones first.
  PeImage again;
  // Loading the output must give the same three resources, with BLOB, named under type 10, between
  // the dialog and the manifest, which is last.
  ASSERT_TRUE(again.load(out, error)) << error;
  ASSERT_EQ(again.resources.size(), 3u);
  EXPECT_EQ(again.resources[0].type.text, u"START");
  EXPECT_EQ(again.resources[0].data, textBytes("dialog"));
  EXPECT_EQ(again.resources[1].name.text, u"BLOB");
  EXPECT_EQ(again.resources[1].data, big.data);
  EXPECT_EQ(findResource(again, typeManifest, 1)->data, textBytes(manifestText));
  // A second round changes nothing.
  EXPECT_EQ(again.write(), out);
}

INSTANTIATE_TEST_SUITE_P(Shapes, PeRewrite,
                         ::testing::Values(Shape{false, Tail::Relocations}, Shape{true, Tail::Relocations},
                                           Shape{false, Tail::Nothing}, Shape{true, Tail::Nothing}));

TEST(PeLoad, RefusesImagesItCannotRewrite) {
  struct Case {
    const char *what;
    void (*spoil)(Fixture &);
    const char *reason;
  } cases[] = {
      {"no MZ", [](Fixture &f) { f.bytes[0] = 'X'; }, "no MZ header"},
      {"no PE", [](Fixture &f) { f.bytes[65] = 'X'; }, "no PE header"},
      {"truncated", [](Fixture &f) { f.bytes.resize(0x300); }, "truncated"},
      {"signed", [](Fixture &f) { put32(f.bytes, f.directories() + 8 * 4, 0x800), put32(f.bytes, f.directories() + 36, 8); },
       "signed"},
      {"appended data", [](Fixture &f) { f.bytes.push_back(1); }, "1 bytes behind its image"},
      {"a data section behind the resources", [](Fixture &f) { f = Fixture(false, Tail::DataSection); },
       "cannot be moved"},
      {"a directory pointing behind the resources",
       [](Fixture &f) { put32(f.bytes, f.directories() + 8 * 1, 0x3000); }, "points into"},
      {"a resource directory beyond the section", [](Fixture &f) { put32(f.bytes, 0x400 + 0x1C, 0x80000000u | 0x7000); },
       "outside the resource section"},
      {"resource data beyond the section", [](Fixture &f) { put32(f.bytes, 0x400 + 0x84, 0x7000); },
       "outside the resource section"},
      {"a name beyond the section", [](Fixture &f) { put32(f.bytes, 0x400 + 0x10, 0x80000000u | 0x7000); },
       "outside the resource section"},
      {"a directory that points back at itself", [](Fixture &f) { put32(f.bytes, 0x400 + 0x4C, 0x80000000u | 0x38); },
       "three levels"},
      {"a symbol table", [](Fixture &f) { put32(f.bytes, 64 + 4 + 8, 0x600); }, "symbol table"},
      {"data that overlaps another resource's",
       [](Fixture &f) { put32(f.bytes, 0x400 + 0x80, 0x2000), put32(f.bytes, 0x400 + 0x84, 0x100); }, "overlap"},
  };
  // 0x400 is the tree's file offset, so 0x400 + 0x1C is the type-24 subdirectory target, 0x400 +
  // 0x84 the dialog data size, 0x400 + 0x10 the root's name offset and 0x400 + 0x4C the dialog
  // language entry's target, which pointed at its own directory 0x38 would nest past three levels.
  // The signed case fills security directory 4, the symbol case the COFF symbol-table pointer, and
  // the overlap case widens the dialog data over the manifest at 0x20C0.
  for (const Case &c : cases) {
    // Each case starts from a fresh fixture, so a spoil may even replace it whole, as the
    // data-section case does.
    Fixture f(false, Tail::Relocations);
    c.spoil(f);
    PeImage image;
    std::string error;
    EXPECT_FALSE(image.load(f.bytes, error)) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
  }
}

TEST(PeIcon, EveryImageOfTheIconFileReplacesTheGroupAndItsImages) {
  Fixture f(true, Tail::Relocations);
  PeImage image;
  std::string error;
  ASSERT_TRUE(image.load(f.bytes, error)) << error;
  // An old group 100 with images 1 and 2, and a group 200 that shares image 2.
  auto addResource = [&](uint32_t type, uint32_t name, Bytes data) {
    Resource r;
    r.type.id = type, r.name.id = name, r.language = 1031, r.data = std::move(data);
    image.resources.push_back(r);
  };
  // A group is a 6-byte header plus 14-byte entries whose icon number sits at offset 12; group 100
  // lists images 1 and 2, group 200 only image 2.
  Bytes oldGroup(6 + 28, 0), otherGroup(6 + 14, 0);
  put16(oldGroup, 2, 1), put16(oldGroup, 4, 2), put16(oldGroup, 6 + 12, 1), put16(oldGroup, 6 + 14 + 12, 2);
  put16(otherGroup, 2, 1), put16(otherGroup, 4, 1), put16(otherGroup, 6 + 12, 2);
  addResource(typeIcon, 1, textBytes("old image one"));
  addResource(typeIcon, 2, textBytes("shared image"));
  addResource(typeGroupIcon, 100, oldGroup);
  addResource(typeGroupIcon, 200, otherGroup);

  Bytes ico = makeIco();
  ASSERT_TRUE(replaceIconGroup(image, 100, ico, 1033, error)) << error;
  PeImage back;
  ASSERT_TRUE(back.load(image.write(), error)) << error;
  EXPECT_EQ(findResource(back, typeIcon, 2)->data, textBytes("shared image"));
  const Resource *group = findResource(back, typeGroupIcon, 100);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->language, 1031); // the group keeps its language
  ASSERT_EQ(group->data.size(), 6u + 2 * 14);
  EXPECT_EQ(get16(group->data, 4), 2);
  for (int i = 0; i < 2; i++) {
    // An .ico entry is 16 bytes and a group entry 14: the first 12 bytes are copied, and the
    // file's 4-byte offset becomes a 2-byte icon number.
    size_t e = 6 + 14 * size_t(i), fileEntry = 6 + 16 * size_t(i);
    EXPECT_TRUE(std::equal(ico.begin() + fileEntry, ico.begin() + fileEntry + 12, group->data.begin() + e));
    uint32_t id = get16(group->data, e + 12);
    EXPECT_NE(id, 2u) << "took the number of an image another group uses";
    // Each new number must hold exactly the bytes that the .ico entry's size and offset point at,
    // in the group's language, not the 1033 passed in.
    const Resource *picture = findResource(back, typeIcon, id);
    ASSERT_NE(picture, nullptr);
    Bytes expected(ico.begin() + get32(ico, fileEntry + 12),
                   ico.begin() + get32(ico, fileEntry + 12) + get32(ico, fileEntry + 8));
    EXPECT_EQ(picture->data, expected) << "image " << i;
    EXPECT_EQ(picture->language, 1031);
  }
  // Exactly three icon images: the shared image 2 and the two new ones, since both new numbers
  // differ from 2 and from each other.
  int icons = 0;
  for (const Resource &r : back.resources)
    icons += r.type.id == typeIcon;
  EXPECT_EQ(icons, 3) << "the image only the old group used is still there";
}

TEST(PeIcon, RefusesFilesThatAreNoIcon) {
  struct Case {
    const char *what;
    void (*spoil)(Bytes &);
    const char *reason;
  } cases[] = {
      {"a cursor", [](Bytes &ico) { put16(ico, 2, 2); }, "not an icon"},
      {"too short", [](Bytes &ico) { ico.resize(4); }, "not an icon"},
      {"no image", [](Bytes &ico) { put16(ico, 4, 0); }, "no image"},
      {"entries cut off", [](Bytes &ico) { put16(ico, 4, 300); }, "truncated"},
      {"image past the end", [](Bytes &ico) { put32(ico, 30, 100000); }, "outside the file"},
      {"image inside the header", [](Bytes &ico) { put32(ico, 18, 6); }, "outside the file"},
      {"neither PNG nor bitmap", [](Bytes &ico) { put32(ico, 38, 12); }, "neither a PNG nor a bitmap"},
  };
  // Every case must fail before the image is touched, so it keeps its two loaded resources. 'a
  // cursor' sets type 2, 'entries cut off' claims 300 entries in a file far shorter than 6 + 300 *
  // 16 bytes, 'image inside the header' points the DIB at offset 6, and the last case changes the
  // DIB header size from 40 to 12.
  for (const Case &c : cases) {
    Fixture f(false, Tail::Relocations);
    PeImage image;
    std::string error;
    ASSERT_TRUE(image.load(f.bytes, error)) << error;
    Bytes ico = makeIco();
    c.spoil(ico);
    EXPECT_FALSE(replaceIconGroup(image, 100, ico, 1033, error)) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(image.resources.size(), 2u) << c.what << ": changed the image";
  }
}

TEST(PeVersion, ParsesNameValueListsWithCommasInValues) {
  struct Case {
    std::vector<std::string> options;
    bool ok;
    std::vector<std::pair<std::u16string, std::u16string>> items;
  } cases[] = {
      {{"ProductName=Foo,FileVersion=1.2"}, true, {{u"ProductName", u"Foo"}, {u"FileVersion", u"1.2"}}},
      {{"LegalCopyright=(c) 2026 Foo, Inc.,CompanyName=Foo, Inc."},
       true,
       {{u"LegalCopyright", u"(c) 2026 Foo, Inc."}, {u"CompanyName", u"Foo, Inc."}}},
      {{"productname=a=b,c"}, true, {{u"ProductName", u"a=b,c"}}},
      {{"ProductName=\xc3\xa9t\xc3\xa9 \xf0\x9f\x93\xa6"}, true, {{u"ProductName", u"\u00e9t\u00e9 \U0001F4E6"}}},
      {{"ProductName=One", "ProductName=Two,FileDescription=D"}, true, {{u"ProductName", u"Two"}, {u"FileDescription", u"D"}}},
      {{"Comments=x"}, false, {}},
      {{"ProductName"}, false, {}},
      {{"ProductName="}, false, {}},
      {{"ProductName=\xc3"}, false, {}},
  };
  // Keys match in any case and come out in their usual spelling. In these cases a comma splits
  // only before another 'Key=', so '(c) 2026 Foo, Inc.' and 'a=b,c' stay whole, and a repeated key
  // keeps one entry with the last value. A key such as Comments, a missing or empty value and
  // broken UTF-8 fail with a message.
  for (const Case &c : cases) {
    VersionStrings strings;
    std::string error;
    bool ok = true;
    for (const std::string &o : c.options)
      ok = ok && parseVersionOption(o, strings, error);
    EXPECT_EQ(ok, c.ok) << c.options.back() << ": " << error;
    if (c.ok) {
      EXPECT_EQ(strings.items, c.items) << c.options.back();
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(PeVersion, VersionNumbers) {
  struct Case {
    std::u16string text;
    bool ok;
    uint32_t high, low;
  } cases[] = {
      {u"1.2.3.4", true, 0x00010002, 0x00030004}, {u"2.1 beta", true, 0x00020001, 0},
      {u"7", true, 0x00070000, 0},               {u"65535.0.0.65535", true, 0xFFFF0000, 0x0000FFFF},
      {u"3.0-rc1", true, 0x00030000, 0},          {u"65536", false, 0, 0},
      {u"1.2.3.4.5", false, 0, 0},                {u"v1.2", false, 0, 0},
      {u"1..2", false, 0, 0},                      {u"1.2x", false, 0, 0},
      {u"", false, 0, 0},
  };
  // high packs the first two numbers as major << 16 | minor and low the last two. At most four
  // numbers of up to 65535 are taken, and trailing text after a space or '-' is ignored, while a
  // leading letter, an empty part or a letter stuck to a number fail.
  for (const Case &c : cases) {
    uint32_t high = 0, low = 0;
    EXPECT_EQ(parseVersionNumber(c.text, high, low), c.ok);
    if (c.ok) {
      EXPECT_EQ(high, c.high);
      EXPECT_EQ(low, c.low);
    }
  }
}

// Walks a version resource node by node the way a reader does: every
// node's length covers its children, each child on a 4-byte boundary.
// Collects "key=value" of the string nodes and the fixed part's offset.
void walkVersion(const Bytes &b, size_t at, size_t end, std::vector<std::u16string> &strings, size_t &fixed, int depth) {
  // Stops the walk if nodes nest five deep.
  ASSERT_LT(depth, 5);
  while (at + 6 <= end) {
    // Each node starts with its total length, value length and type, then a UTF-16 key up to a
    // zero unit, padded to a 4-byte boundary.
    size_t length = get16(b, at), valueLength = get16(b, at + 2), type = get16(b, at + 4);
    ASSERT_GE(length, 6u);
    ASSERT_LE(at + length, end);
    std::u16string key;
    size_t p = at + 6;
    while (get16(b, p) != 0)
      key.push_back(char16_t(get16(b, p))), p += 2;
    // Skips the key's zero unit and rounds up to 4: a terminator at 0x26 puts the value at 0x28.
    p = (p + 2 + 3) & ~size_t(3);
    if (key == u"VS_VERSION_INFO") {
      // The root node's value is the 52-byte fixed part.
      ASSERT_EQ(valueLength, 52u);
      fixed = p;
      p = (p + 52 + 3) & ~size_t(3);
    } else if (type == 1 && valueLength > 0) {
      std::u16string value;
      for (size_t i = 0; i + 1 < valueLength; i++)
        value.push_back(char16_t(get16(b, p + 2 * i)));
      EXPECT_EQ(get16(b, p + 2 * (valueLength - 1)), 0);
      strings.push_back(key + u"=" + value);
      p += 2 * valueLength;
    } else if (key == u"Translation") {
      EXPECT_EQ(get32(b, p), 0x04B00409u);
      // For Translation the value length counts bytes.
      p += valueLength;
    }
    p = (p + 3) & ~size_t(3);
    if (p < at + length)
      walkVersion(b, p, at + length, strings, fixed, depth + 1);
    // Siblings also start on a 4-byte boundary after the previous node's length.
    at = (at + length + 3) & ~size_t(3);
  }
}

TEST(PeVersion, BuildsAResourceAReaderWalks) {
  VersionStrings strings;
  std::string error;
  ASSERT_TRUE(parseVersionOption("ProductName=Foo App,ProductVersion=2.1 beta,CompanyName=Foo, Inc.,"
                                 "OriginalFilename=setup.exe,FileDescription=Foo",
                                 strings, error));
  Bytes b;
  ASSERT_TRUE(buildVersionResource(strings, b, error)) << error;
  // The root node's length covers the whole buffer.
  ASSERT_EQ(get16(b, 0), b.size());
  std::vector<std::u16string> found;
  size_t fixed = 0;
  walkVersion(b, 0, b.size(), found, fixed, 0);
  EXPECT_EQ(found, (std::vector<std::u16string>{u"ProductName=Foo App", u"ProductVersion=2.1 beta",
                                                u"CompanyName=Foo, Inc.", u"OriginalFilename=setup.exe",
                                                u"FileDescription=Foo"}));
  ASSERT_NE(fixed, 0u);
  // The fixed part opens with its signature; the file version halves at 8 and 12 and the product
  // version's high half at 16 come from the parsed numbers, here 2.1 from '2.1 beta'.
  EXPECT_EQ(get32(b, fixed), 0xFEEF04BDu);
  // No FileVersion: the file's number is the product's.
  EXPECT_EQ(get32(b, fixed + 8), 0x00020001u);
  EXPECT_EQ(get32(b, fixed + 12), 0u);
  EXPECT_EQ(get32(b, fixed + 16), 0x00020001u);

  VersionStrings bad;
  ASSERT_TRUE(parseVersionOption("FileVersion=beta", bad, error));
  // A FileVersion not starting with a number parses as a string but fails when built.
  EXPECT_FALSE(buildVersionResource(bad, b, error));
  EXPECT_NE(error.find("FileVersion must start with a version number"), std::string::npos) << error;
  VersionStrings huge;
  ASSERT_TRUE(parseVersionOption("ProductName=" + std::string(40000, 'x'), huge, error));
  // 40,000 characters take 80,000 bytes as UTF-16, more than a 16-bit node length can hold.
  EXPECT_FALSE(buildVersionResource(huge, b, error));
}

TEST(PeManifest, SetsTheExecutionLevel) {
  struct Case {
    std::string manifest;
    Elevation level;
    bool ok;
    const char *mustHave;
  } cases[] = {
      {manifestText, Elevation::AsInvoker, true, "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"},
      {manifestText, Elevation::RequireAdministrator, true, "level=\"requireAdministrator\""},
      {manifestText, Elevation::Unchanged, true, "<assembly manifestVersion=\"1.0\">\n</assembly>"},
      {"<assembly><trustInfo><requestedExecutionLevel level=\"asInvoker\"/></trustInfo></assembly>",
       Elevation::RequireAdministrator, true,
       "<assembly><trustInfo><requestedExecutionLevel level=\"requireAdministrator\"/></trustInfo></assembly>"},
      {"<assembly>", Elevation::AsInvoker, false, ""},
  };
  // AsInvoker writes a full requestedExecutionLevel element, RequireAdministrator sets that level,
  // Unchanged leaves the text alone, an existing element has its level replaced in place, and a
  // manifest without '</assembly>' is refused. When a level is set, the element must appear before
  // the last '</assembly>'.
  for (const Case &c : cases) {
    Bytes m(c.manifest.begin(), c.manifest.end());
    std::string error;
    EXPECT_EQ(setManifestElevation(m, c.level, error), c.ok) << c.manifest;
    std::string text(m.begin(), m.end());
    EXPECT_NE(text.find(c.mustHave), std::string::npos) << text;
    if (c.ok && c.level != Elevation::Unchanged) {
      EXPECT_LT(text.find("requestedExecutionLevel"), text.rfind("</assembly>"));
    }
  }
}

} // namespace
