// The resources `qoz sfx` puts into a copy of a stub: the icon group, the
// version resource and the manifest's execution level.
#include "peres/PeResources.h"

#include <algorithm>
#include <cstring>

namespace peres {
namespace {

// Little-endian readers; vector indexing is unchecked, so callers check the bounds first.
uint16_t get16(const std::vector<uint8_t> &b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t get32(const std::vector<uint8_t> &b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
// Appends little-endian; add32 writes the low half first.
void add16(std::vector<uint8_t> &b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void add32(std::vector<uint8_t> &b, uint32_t v) {
  add16(b, v & 0xFFFF);
  add16(b, v >> 16);
}
// Pads with zeros to a multiple of four bytes, counted from the vector's start.
void padTo4(std::vector<uint8_t> &b) {
  while (b.size() % 4 != 0)
    b.push_back(0);
}

// The IDs of the images an icon group lists (none for a malformed group).
std::vector<uint32_t> groupImageIds(const std::vector<uint8_t> &group) {
  std::vector<uint32_t> ids;
  // A group is a 6-byte header with its count at offset 4, then 14-byte entries whose image ID
  // sits in the last two bytes, at offset 12.
  if (group.size() < 6)
    return ids;
  uint32_t count = get16(group, 4);
  // Dividing avoids overflow; a 34-byte group has room for (34 - 6) / 14 = 2 entries.
  if ((group.size() - 6) / 14 < count)
    return ids;
  for (uint32_t i = 0; i < count; i++)
    ids.push_back(get16(group, 6 + 14 * i + 12));
  return ids;
}

const char *const versionNames[] = {"ProductName",     "ProductVersion", "FileVersion",     "CompanyName",
                                    "FileDescription", "LegalCopyright", "OriginalFilename"};

// The known version field that `text` starts with, followed by '=' (any
// case), or null.
const char *versionNameAt(const char *text) {
  for (const char *name : versionNames) {
    size_t n = 0;
    // Letters compare case-insensitively by setting bit 0x20. The loop stops at the end of either
    // string, so it never reads past text's terminator.
    while (name[n] != 0 && text[n] != 0 && (name[n] | 0x20) == (text[n] | 0x20))
      n++;
    // A match needs the whole name followed directly by '=', so "ProductNames=" matches nothing.
    if (name[n] == 0 && text[n] == '=')
      return name;
  }
  return nullptr;
}

// One node of a version resource: length, value length, type, key, the
// value, then the children, each on a 4-byte boundary (relative to the
// resource's start, as every node begins on one).
std::vector<uint8_t> versionNode(const std::u16string &key, uint16_t valueLength, uint16_t type,
                                 const std::vector<uint8_t> &value, const std::vector<std::vector<uint8_t>> &children) {
  std::vector<uint8_t> node;
  // The length is patched in at the end, once the whole node is built.
  add16(node, 0); // length, set below
  add16(node, valueLength);
  add16(node, type);
  for (char16_t c : key)
    add16(node, c);
  // The key's zero terminator; padding then aligns the value.
  add16(node, 0);
  padTo4(node);
  node.insert(node.end(), value.begin(), value.end());
  for (const std::vector<uint8_t> &child : children) {
    padTo4(node);
    node.insert(node.end(), child.begin(), child.end());
  }
  // The length covers the header, key, value and every child, but not padding after the last
  // child. It must fit 16 bits, which buildVersionResource's limits ensure.
  node[0] = uint8_t(node.size());
  node[1] = uint8_t(node.size() >> 8);
  return node;
}

// Widens each byte, so it is fit only for ASCII names.
std::u16string ascii16(const char *s) { return std::u16string(s, s + strlen(s)); }

} // namespace

// The lead byte sets how many continuation bytes follow and the smallest value allowed. Overlong
// forms, values above 0x10FFFF and surrogate code points are rejected.
bool utf8ToUtf16(const std::string &in, std::u16string &out) {
  out.clear();
  for (size_t i = 0; i < in.size();) {
    uint8_t b = uint8_t(in[i]);
    uint32_t c, extra, min;
    if (b < 0x80) {
      c = b, extra = 0, min = 0;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F, extra = 1, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F, extra = 2, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07, extra = 3, min = 0x10000;
    } else {
      return false;
    }
    // Written as a subtraction so that it cannot overflow.
    if (in.size() - i - 1 < extra)
      return false;
    for (uint32_t k = 1; k <= extra; k++) {
      uint8_t t = uint8_t(in[i + k]);
      if ((t & 0xC0) != 0x80)
        return false;
      c = c << 6 | (t & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
      return false;
    // U+1F600 gives 0xF600 after subtracting 0x10000, so the pair is 0xD800 + 0x3D = 0xD83D and
    // 0xDC00 + 0x200 = 0xDE00.
    if (c >= 0x10000) {
      out.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(char16_t(c));
    }
    i += 1 + extra;
  }
  return true;
}

// Reads up to a zero unit. Reading in[i + 1] after a high surrogate stays in bounds, because the
// terminator is at most that unit and is not a low surrogate.
std::string utf16ToUtf8(const char16_t *in) {
  std::string out;
  for (size_t i = 0; in[i] != 0; i++) {
    uint32_t c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      i++;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A lone surrogate becomes U+FFFD.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(char(c));
    } else if (c < 0x800) {
      out.push_back(char(0xC0 | c >> 6));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(char(0xE0 | c >> 12));
      out.push_back(char(0x80 | (c >> 6 & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else {
      out.push_back(char(0xF0 | c >> 18));
      out.push_back(char(0x80 | (c >> 12 & 0x3F)));
      out.push_back(char(0x80 | (c >> 6 & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

bool replaceIconGroup(PeImage &image, uint32_t groupId, const std::vector<uint8_t> &ico, uint16_t language,
                      std::string &error) {
  // The .ico file: a 6-byte header (0, type 1, count), 16-byte entries,
  // then each image (a PNG or a DIB) where its entry says.
  if (ico.size() < 6 || get16(ico, 0) != 0 || get16(ico, 2) != 1) {
    error = "it is not an icon file";
    return false;
  }
  // Count is at offset 4; each entry is 16 bytes.
  uint32_t count = get16(ico, 4);
  if (count == 0 || (ico.size() - 6) / 16 < count) {
    error = count == 0 ? "it holds no image" : "its list of images is truncated";
    return false;
  }
  for (uint32_t i = 0; i < count; i++) {
    size_t e = 6 + 16 * i;
    // Each entry holds the image's byte count at +8 and its file offset at +12.
    uint32_t bytes = get32(ico, e + 8), offset = get32(ico, e + 12);
    // Bytes must be at least 40, the size of a bitmap header, and the image must lie after the
    // directory. The comparisons are ordered so that no sum can overflow.
    if (bytes < 40 || offset < 6 + 16 * count || offset > ico.size() || ico.size() - offset < bytes) {
      error = "image " + std::to_string(i + 1) + " lies outside the file";
      return false;
    }
    // Reading 8 bytes is in bounds because the image is at least 40 bytes.
    bool png = memcmp(&ico[offset], "\x89PNG\r\n\x1a\n", 8) == 0;
    // A bitmap image starts with its 40-byte header size.
    if (!png && get32(ico, offset) != 40) {
      error = "image " + std::to_string(i + 1) + " is neither a PNG nor a bitmap";
      return false;
    }
  }

  // The old group's images go unless another group lists them too.
  Resource *old = image.find(typeGroupIcon, groupId);
  // A replaced group keeps its old language.
  if (old != nullptr)
    language = old->language;
  // The old group's image IDs are read before it is removed.
  std::vector<uint32_t> dropped = old != nullptr ? groupImageIds(old->data) : std::vector<uint32_t>();
  image.remove(typeGroupIcon, groupId);
  // IDs that other groups still list are kept.
  std::vector<uint32_t> kept;
  for (const Resource &r : image.resources)
    if (!r.type.isNamed() && r.type.id == typeGroupIcon)
      for (uint32_t id : groupImageIds(r.data))
        kept.push_back(id);
  for (uint32_t id : dropped)
    if (std::find(kept.begin(), kept.end(), id) == kept.end())
      image.remove(typeIcon, id);

  // New images take the lowest free IDs from 1; with 1, 2 and 4 in use, three images get 3, 5 and
  // 6.
  std::vector<uint32_t> used;
  for (const Resource &r : image.resources)
    if (!r.type.isNamed() && r.type.id == typeIcon && !r.name.isNamed())
      used.push_back(r.name.id);
  Resource group;
  group.type.id = typeGroupIcon;
  group.name.id = groupId;
  group.language = language;
  // The group header: reserved 0, type 1 (icon), then the count.
  add16(group.data, 0);
  add16(group.data, 1);
  add16(group.data, count);
  uint32_t nextId = 1;
  for (uint32_t i = 0; i < count; i++) {
    while (std::find(used.begin(), used.end(), nextId) != used.end())
      nextId++;
    // Icon IDs are 16-bit.
    if (nextId > 0xFFFF) {
      error = "the stub has no free icon numbers left";
      return false;
    }
    size_t e = 6 + 16 * i;
    uint32_t bytes = get32(ico, e + 8), offset = get32(ico, e + 12);
    Resource picture;
    picture.type.id = typeIcon;
    picture.name.id = nextId;
    picture.language = language;
    picture.data.assign(ico.begin() + offset, ico.begin() + offset + bytes);
    image.resources.push_back(std::move(picture));
    // The group entry: the file's entry without its offset, then the ID.
    group.data.insert(group.data.end(), ico.begin() + e, ico.begin() + e + 12);
    add16(group.data, nextId);
    used.push_back(nextId);
  }
  image.resources.push_back(std::move(group));
  return true;
}

// Takes "Name=value,Name=value". A value runs until a comma followed by a known name and '=', so
// "CompanyName=A, B,FileVersion=1.0" gives "A, B".
bool parseVersionOption(const std::string &option, VersionStrings &strings, std::string &error) {
  const char *p = option.c_str();
  while (*p != 0) {
    const char *name = versionNameAt(p);
    if (name == nullptr) {
      std::string given(p, strcspn(p, "=,"));
      error = "unknown version field \"" + given +
              "\" (known: ProductName, ProductVersion, FileVersion, CompanyName, FileDescription, "
              "LegalCopyright, OriginalFilename)";
      return false;
    }
    // Steps past the name and its '='.
    p += strlen(name) + 1;
    const char *end = p;
    while (*end != 0 && !(*end == ',' && versionNameAt(end + 1) != nullptr))
      end++;
    std::string value(p, size_t(end - p));
    std::u16string wide;
    if (value.empty()) {
      error = std::string("the version field ") + name + " is empty";
      return false;
    }
    if (!utf8ToUtf16(value, wide)) {
      error = std::string("the version field ") + name + " is not valid UTF-8";
      return false;
    }
    // A repeated field replaces the earlier value and keeps its place.
    std::u16string key = ascii16(name);
    auto same = [&](const std::pair<std::u16string, std::u16string> &item) { return item.first == key; };
    auto existing = std::find_if(strings.items.begin(), strings.items.end(), same);
    if (existing != strings.items.end())
      existing->second = wide;
    else
      strings.items.emplace_back(key, wide);
    // Steps past the comma that separates fields.
    p = *end == ',' ? end + 1 : end;
  }
  return true;
}

// Accepts 1 to 4 dotted numbers of at most 65535; missing parts are 0. Text may follow after a
// space, '-' or '+'. "2.1 beta" gives high 0x00020001 and low 0; "1.", "1..2" and "1.2.3.4.5"
// fail.
bool parseVersionNumber(const std::u16string &text, uint32_t &high, uint32_t &low) {
  uint32_t parts[4] = {0, 0, 0, 0};
  size_t i = 0;
  int count = 0;
  for (;;) {
    if (i >= text.size() || text[i] < u'0' || text[i] > u'9' || count == 4)
      return false;
    uint32_t v = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
      v = v * 10 + uint32_t(text[i++] - u'0');
      if (v > 0xFFFF)
        return false;
    }
    parts[count++] = v;
    if (i < text.size() && text[i] == u'.') {
      i++;
      continue;
    }
    break;
  }
  if (i < text.size() && text[i] != u' ' && text[i] != u'-' && text[i] != u'+')
    return false;
  high = parts[0] << 16 | parts[1];
  low = parts[2] << 16 | parts[3];
  return true;
}

// Nests each string under a string table, under StringFileInfo, with VarFileInfo beside it, all
// under VS_VERSION_INFO after the fixed information.
bool buildVersionResource(const VersionStrings &strings, std::vector<uint8_t> &out, std::string &error) {
  const std::u16string *fileText = nullptr, *productText = nullptr;
  for (const auto &item : strings.items) {
    if (item.first == u"FileVersion")
      fileText = &item.second;
    if (item.first == u"ProductVersion")
      productText = &item.second;
  }
  uint32_t fileHigh = 0, fileLow = 0, productHigh = 0, productLow = 0;
  const char *bad = nullptr;
  if (fileText != nullptr && !parseVersionNumber(*fileText, fileHigh, fileLow))
    bad = "FileVersion";
  if (productText != nullptr && !parseVersionNumber(*productText, productHigh, productLow))
    bad = "ProductVersion";
  if (bad != nullptr) {
    error = std::string(bad) +
            " must start with a version number: 1 to 4 numbers of 0 to 65535 joined by dots (\"2.1.0.7\", \"2.1 beta\")";
    return false;
  }
  // A missing number takes the other's; with both missing, both are 0.
  if (fileText == nullptr)
    fileHigh = productHigh, fileLow = productLow;
  if (productText == nullptr)
    productHigh = fileHigh, productLow = fileLow;

  std::vector<std::vector<uint8_t>> table;
  for (const auto &item : strings.items) {
    std::vector<uint8_t> value;
    for (char16_t c : item.second)
      add16(value, c);
    add16(value, 0);
    // The value length counts 16-bit units, including the terminator.
    if (item.second.size() + 1 > 0x7FFF) {
      error = "a version string is too long";
      return false;
    }
    table.push_back(versionNode(item.first, uint16_t(item.second.size() + 1), 1, value, {}));
  }
  // The fixed information is 13 words, 52 bytes.
  std::vector<uint8_t> fixed;
  add32(fixed, 0xFEEF04BD); // signature
  add32(fixed, 0x00010000); // structure version
  add32(fixed, fileHigh);
  add32(fixed, fileLow);
  add32(fixed, productHigh);
  add32(fixed, productLow);
  add32(fixed, 0x3F);    // flags mask
  add32(fixed, 0);       // flags
  add32(fixed, 0x40004); // Windows NT, 32-bit API
  add32(fixed, 1);       // an application
  add32(fixed, 0);       // subtype
  add32(fixed, 0);       // date
  add32(fixed, 0);
  std::vector<uint8_t> translation;
  // Matches the string table key "040904B0": 0x0409 and 1200 = 0x04B0.
  add16(translation, 0x0409); // US English
  add16(translation, 1200);   // UTF-16
  // The +3 allows for each child's alignment. The limit leaves room for the fixed parts, so every
  // node length fits 16 bits.
  size_t total = 0;
  for (const std::vector<uint8_t> &node : table)
    total += node.size() + 3;
  if (total > 60000) {
    error = "the version strings are too long together";
    return false;
  }
  std::vector<uint8_t> stringTable = versionNode(u"040904B0", 0, 1, {}, table);
  std::vector<uint8_t> stringInfo = versionNode(u"StringFileInfo", 0, 1, {}, {stringTable});
  std::vector<uint8_t> var = versionNode(u"Translation", 4, 0, translation, {});
  std::vector<uint8_t> varInfo = versionNode(u"VarFileInfo", 0, 1, {}, {var});
  out = versionNode(u"VS_VERSION_INFO", uint16_t(fixed.size()), 0, fixed, {stringInfo, varInfo});
  return true;
}

bool setManifestElevation(std::vector<uint8_t> &manifest, Elevation level, std::string &error) {
  if (level == Elevation::Unchanged)
    return true;
  const char *levelName = level == Elevation::AsInvoker ? "asInvoker" : "requireAdministrator";
  std::string text(manifest.begin(), manifest.end());
  // Only the first occurrence is edited; its level attribute must come before that element's '>'.
  size_t element = text.find("requestedExecutionLevel");
  if (element != std::string::npos) {
    size_t close = text.find('>', element);
    size_t attribute = text.find("level=\"", element);
    if (attribute == std::string::npos || attribute > close) {
      error = "its manifest's requestedExecutionLevel has no level";
      return false;
    }
    // Seven is the length of `level="`.
    attribute += 7;
    size_t end = text.find('"', attribute);
    if (end == std::string::npos) {
      error = "its manifest's requestedExecutionLevel is malformed";
      return false;
    }
    // Only the value is replaced, so the element's other attributes stay as they were.
    text.replace(attribute, end - attribute, levelName);
  } else {
    // Without the element, a trustInfo block is inserted before the last </assembly>.
    size_t closing = text.rfind("</assembly>");
    if (closing == std::string::npos) {
      error = "its manifest has no closing </assembly>";
      return false;
    }
    std::string trust = std::string("  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
                                    "    <security>\n"
                                    "      <requestedPrivileges>\n"
                                    "        <requestedExecutionLevel level=\"") +
                        levelName +
                        "\" uiAccess=\"false\"/>\n"
                        "      </requestedPrivileges>\n"
                        "    </security>\n"
                        "  </trustInfo>\n";
    text.insert(closing, trust);
  }
  manifest.assign(text.begin(), text.end());
  return true;
}

} // namespace peres
