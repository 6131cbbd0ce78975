#pragma once
// Reading and rewriting the resources of a Windows executable (PE32 and
// PE32+) on any host. Used by `qoz sfx` to brand a copy of a stub; never
// linked into a stub.
//
// The rewrite replaces the resource section with a freshly laid out one.
// It can grow only when the resource section is the image's last section,
// or is followed by nothing but the base relocations, which hold no
// addresses of their own and are moved behind it. Anything else behind the
// resources (other sections, a signature, appended data, a symbol table)
// makes the image unusable for the rewrite, with a reason.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace peres {

// Standard resource types.
enum : uint32_t {
  typeIcon = 3,
  typeGroupIcon = 14,
  typeVersion = 16,
  typeManifest = 24,
};

// A resource type or name: a number, or a string when `text` is not empty.
struct ResourceKey {
  uint32_t id = 0;
  std::u16string text;

  bool isNamed() const { return !text.empty(); }
  bool operator==(const ResourceKey &o) const { return id == o.id && text == o.text; }
};

struct Resource {
  ResourceKey type;
  ResourceKey name;
  uint16_t language = 0;
  uint32_t codePage = 0;
  std::vector<uint8_t> data;
};

class PeImage {
public:
  // Parses `bytes` as a PE image and reads its resource tree. False with a
  // reason in `error` when it is no PE image, its headers or resource tree
  // are inconsistent, or the resource section could not be rewritten (see
  // above): a stub that is refused here is refused before anything is
  // written.
  bool load(const std::vector<uint8_t> &bytes, std::string &error);

  // The image with the current resources: headers, section table, the
  // resource and relocation directories, SizeOfImage, SizeOfInitializedData
  // and the checksum updated; every other byte as loaded.
  std::vector<uint8_t> write() const;

  bool is64() const { return is64_; }
  // File offset of the checksum field of the optional header.
  size_t checksumOffset() const { return optionalOffset_ + 64; }

  std::vector<Resource> resources;

  // The first resource of that type and numeric name (any language), or null.
  Resource *find(uint32_t type, uint32_t name);
  // Removes every resource of that type and numeric name.
  void remove(uint32_t type, uint32_t name);

private:
  bool readDirectory(uint32_t offset, int level, Resource &path, std::string &error);
  bool readKey(uint32_t field, ResourceKey &key, std::string &error) const;

  std::vector<uint8_t> bytes_;
  bool is64_ = false;
  size_t optionalOffset_ = 0;
  size_t sectionTableOffset_ = 0;
  size_t dataDirectoryOffset_ = 0;
  uint32_t sectionCount_ = 0;
  uint32_t fileAlignment_ = 0;
  uint32_t sectionAlignment_ = 0;
  int resourceSection_ = -1;
  int relocSection_ = -1; // the base relocations behind the resources, or -1
  uint32_t resourceVa_ = 0;
  uint32_t resourceRaw_ = 0;  // file offset of the resource section
  uint32_t resourceSize_ = 0; // bytes of it that hold data
  uint64_t copiedData_ = 0;   // bytes of resource data read so far
};

// The PE checksum of `size` bytes whose checksum field is at
// `checksumOffset` (its bytes count as zero): the 16-bit one's complement
// sum of the file's words, plus the file's length. `partial` continues a
// sum over an earlier part (that ended on an even length); the
// length is added by peChecksumFinish.
uint32_t peChecksumAdd(uint32_t partial, const uint8_t *data, size_t size, size_t checksumOffset, size_t position);
uint32_t peChecksumFinish(uint32_t partial, uint64_t fileLength);

// ---- the resources qoz sfx changes ------------------------------------------

// Replaces icon group `groupId` and the images only it used by every image
// of the .ico file `ico`; the images get numbers no other group uses. The
// group keeps its language (or takes `language` when there is none). False
// with a reason for a file that is no usable icon.
bool replaceIconGroup(PeImage &image, uint32_t groupId, const std::vector<uint8_t> &ico, uint16_t language,
                      std::string &error);

// The strings of a version resource, in the order they are written.
struct VersionStrings {
  std::vector<std::pair<std::u16string, std::u16string>> items;
};

// Parses "NAME=VALUE,..." (UTF-8) into `strings`, each name one of the
// known version fields. A comma starts a new pair only when a known name and
// '=' follow it, so values may hold commas. Appends to `strings` (the
// option may be given more than once; a later value replaces an earlier one).
bool parseVersionOption(const std::string &option, VersionStrings &strings, std::string &error);

// A version number "a.b.c.d" (1 to 4 parts, each 0..65535, digits only,
// trailing text after a space allowed: "2.1 beta") as two 32-bit halves.
bool parseVersionNumber(const std::u16string &text, uint32_t &high, uint32_t &low);

// The binary version resource (VS_VERSIONINFO) with `strings` in one
// string table for US English, Unicode, and the numbers parsed from
// FileVersion and ProductVersion (each standing in for the other when
// missing). False with a reason when a version string has no number or
// the resource would be too large.
bool buildVersionResource(const VersionStrings &strings, std::vector<uint8_t> &out, std::string &error);

enum class Elevation { Unchanged, AsInvoker, RequireAdministrator };

// Sets the execution level of the manifest text `manifest`: replaces the
// level of a requestedExecutionLevel it has, or adds a trustInfo element
// before its closing assembly tag.
bool setManifestElevation(std::vector<uint8_t> &manifest, Elevation level, std::string &error);

// UTF-8 to UTF-16; false for malformed input.
bool utf8ToUtf16(const std::string &in, std::u16string &out);
// UTF-16 (null-terminated) to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16ToUtf8(const char16_t *in);

} // namespace peres
