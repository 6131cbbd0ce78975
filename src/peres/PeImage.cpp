// Parsing a PE image's headers and resource tree, and writing the image
// back with a new resource section.
#include "peres/PeResources.h"

#include <algorithm>
#include <cstring>

namespace peres {
namespace {

// Section table entry fields (offsets within the 40-byte entry).
constexpr size_t sectionEntrySize = 40;
constexpr size_t secVirtualSize = 8, secVirtualAddress = 12, secRawSize = 16, secRawPointer = 20;

// Data directory indexes.
constexpr uint32_t dirResource = 2, dirSecurity = 4, dirBaseReloc = 5;

// The resource tree has exactly three levels (type, name, language);
// these caps keep a hostile tree from costing much.
constexpr uint32_t maxEntriesPerDirectory = 4096;
constexpr size_t maxResources = 16384;

uint16_t get16(const std::vector<uint8_t> &b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t get32(const std::vector<uint8_t> &b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
void put16(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++)
    b[at + i] = uint8_t(v >> (8 * i));
}
uint32_t alignUp(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

// Order of entries in a resource directory: named entries first, by their
// UTF-16 units, then numbered ones by number, as the loader's binary
// search expects.
bool keyBefore(const ResourceKey &a, const ResourceKey &b) {
  if (a.isNamed() != b.isNamed())
    return a.isNamed();
  if (a.isNamed())
    return a.text < b.text;
  return a.id < b.id;
}

} // namespace

bool PeImage::readKey(uint32_t field, ResourceKey &key, std::string &error) const {
  key = ResourceKey();
  if ((field & 0x80000000u) == 0) {
    if (field > 0xFFFF) {
      error = "a resource number is out of range";
      return false;
    }
    key.id = field;
    return true;
  }
  uint32_t at = field & 0x7FFFFFFFu;
  if (at > resourceSize_ || resourceSize_ - at < 2) {
    error = "a resource name lies outside the resource section";
    return false;
  }
  uint32_t units = get16(bytes_, resourceRaw_ + at);
  if (units == 0 || (resourceSize_ - at - 2) / 2 < units) {
    error = "a resource name lies outside the resource section";
    return false;
  }
  for (uint32_t i = 0; i < units; i++)
    key.text.push_back(char16_t(get16(bytes_, resourceRaw_ + at + 2 + 2 * i)));
  return true;
}

// Reads the directory at `offset` (within the resource section) at tree
// level `level` (0 types, 1 names, 2 languages); `path` carries the keys
// of the levels above. Offsets are checked before every read; a directory
// entry that points to a directory at the last level, or to data above it,
// is refused, so the walk is three levels deep at most.
bool PeImage::readDirectory(uint32_t offset, int level, Resource &path, std::string &error) {
  if (offset > resourceSize_ || resourceSize_ - offset < 16) {
    error = "a resource directory lies outside the resource section";
    return false;
  }
  size_t at = resourceRaw_ + offset;
  uint32_t count = uint32_t(get16(bytes_, at + 12)) + get16(bytes_, at + 14);
  if (count > maxEntriesPerDirectory || (resourceSize_ - offset - 16) / 8 < count) {
    error = "a resource directory lies outside the resource section";
    return false;
  }
  for (uint32_t i = 0; i < count; i++) {
    uint32_t nameField = get32(bytes_, at + 16 + 8 * i);
    uint32_t target = get32(bytes_, at + 20 + 8 * i);
    bool isDirectory = (target & 0x80000000u) != 0;
    if (isDirectory != (level < 2)) {
      error = "the resource tree is not three levels deep";
      return false;
    }
    if (level == 0) {
      if (!readKey(nameField, path.type, error))
        return false;
    } else if (level == 1) {
      if (!readKey(nameField, path.name, error))
        return false;
    } else {
      if (nameField > 0xFFFF) {
        error = "a resource language is out of range";
        return false;
      }
      path.language = uint16_t(nameField);
    }
    if (isDirectory) {
      if (!readDirectory(target & 0x7FFFFFFFu, level + 1, path, error))
        return false;
      continue;
    }
    if (target > resourceSize_ || resourceSize_ - target < 16) {
      error = "a resource entry lies outside the resource section";
      return false;
    }
    uint32_t dataRva = get32(bytes_, resourceRaw_ + target);
    uint32_t dataSize = get32(bytes_, resourceRaw_ + target + 4);
    if (dataRva < resourceVa_ || dataRva - resourceVa_ > resourceSize_ ||
        resourceSize_ - (dataRva - resourceVa_) < dataSize) {
      error = "the data of a resource lies outside the resource section";
      return false;
    }
    if (resources.size() >= maxResources) {
      error = "the image has too many resources";
      return false;
    }
    // Resources do not share bytes; entries that do could make one
    // section's bytes into any number of copies.
    copiedData_ += dataSize;
    if (copiedData_ > resourceSize_) {
      error = "resources overlap in the resource section";
      return false;
    }
    Resource r = path;
    r.codePage = get32(bytes_, resourceRaw_ + target + 8);
    const uint8_t *data = bytes_.data() + resourceRaw_ + (dataRva - resourceVa_);
    r.data.assign(data, data + dataSize);
    resources.push_back(std::move(r));
  }
  return true;
}

bool PeImage::load(const std::vector<uint8_t> &bytes, std::string &error) {
  bytes_ = bytes;
  resources.clear();
  copiedData_ = 0;
  resourceSection_ = relocSection_ = -1;
  const size_t size = bytes_.size();
  if (size < 64 || bytes_[0] != 'M' || bytes_[1] != 'Z') {
    error = "it is not a Windows executable (no MZ header)";
    return false;
  }
  uint32_t peOffset = get32(bytes_, 60);
  if (peOffset > size || (peOffset & 7) != 0 || size - peOffset < 24 || memcmp(&bytes_[peOffset], "PE\0\0", 4) != 0) {
    error = "it is not a Windows executable (no PE header)";
    return false;
  }
  sectionCount_ = get16(bytes_, peOffset + 6);
  uint32_t symbolTable = get32(bytes_, peOffset + 12);
  uint32_t optionalSize = get16(bytes_, peOffset + 20);
  optionalOffset_ = peOffset + 24;
  if (optionalSize < 2 || size - optionalOffset_ < optionalSize) {
    error = "its optional header is truncated";
    return false;
  }
  uint16_t magic = get16(bytes_, optionalOffset_);
  if (magic != 0x10B && magic != 0x20B) {
    error = "its optional header is neither PE32 nor PE32+";
    return false;
  }
  is64_ = magic == 0x20B;
  size_t directoryCountOffset = is64_ ? 108 : 92;
  dataDirectoryOffset_ = optionalOffset_ + directoryCountOffset + 4;
  if (optionalSize < directoryCountOffset + 4) {
    error = "its optional header is truncated";
    return false;
  }
  uint32_t directoryCount = get32(bytes_, optionalOffset_ + directoryCountOffset);
  if (directoryCount > 16 || optionalSize < directoryCountOffset + 4 + 8 * directoryCount) {
    error = "its data directories are inconsistent";
    return false;
  }
  if (directoryCount <= dirBaseReloc) {
    error = "it has too few data directories";
    return false;
  }
  sectionAlignment_ = get32(bytes_, optionalOffset_ + 32);
  fileAlignment_ = get32(bytes_, optionalOffset_ + 36);
  if (fileAlignment_ < 512 || fileAlignment_ > 65536 || (fileAlignment_ & (fileAlignment_ - 1)) != 0 ||
      sectionAlignment_ < fileAlignment_ || (sectionAlignment_ & (sectionAlignment_ - 1)) != 0) {
    error = "its alignments are unusual";
    return false;
  }
  sectionTableOffset_ = optionalOffset_ + optionalSize;
  if (sectionCount_ == 0 || sectionCount_ > 96 || (size - sectionTableOffset_) / sectionEntrySize < sectionCount_) {
    error = "its section table is truncated";
    return false;
  }

  auto dirVa = [&](uint32_t i) { return get32(bytes_, dataDirectoryOffset_ + 8 * i); };
  auto dirSize = [&](uint32_t i) { return get32(bytes_, dataDirectoryOffset_ + 8 * i + 4); };
  if (dirVa(dirSecurity) != 0 || dirSize(dirSecurity) != 0) {
    error = "it is signed, and changing its resources would break the signature (use an unsigned stub; sign the "
            "installer last)";
    return false;
  }
  if (symbolTable != 0) {
    error = "it holds a symbol table behind its sections (use a stripped build)";
    return false;
  }
  uint32_t resourceDirVa = dirVa(dirResource);
  if (resourceDirVa == 0) {
    error = "it has no resources";
    return false;
  }

  // The sections must follow each other in address and in file order, so
  // that the last ones can be moved as a block.
  uint32_t imageEnd = 0, previousVa = 0, previousRaw = 0;
  for (uint32_t i = 0; i < sectionCount_; i++) {
    size_t e = sectionTableOffset_ + i * sectionEntrySize;
    uint32_t va = get32(bytes_, e + secVirtualAddress), raw = get32(bytes_, e + secRawPointer);
    uint32_t rawSize = get32(bytes_, e + secRawSize);
    if (va < previousVa || (rawSize != 0 && raw < previousRaw) || raw > size || size - raw < rawSize) {
      error = "its sections are out of order or truncated";
      return false;
    }
    previousVa = va;
    if (rawSize != 0) {
      previousRaw = raw;
      imageEnd = std::max(imageEnd, raw + rawSize);
    }
    uint32_t virtualSize = get32(bytes_, e + secVirtualSize);
    uint32_t span = std::max(virtualSize, rawSize);
    if (resourceDirVa >= va && resourceDirVa - va < span)
      resourceSection_ = int(i);
  }
  if (resourceSection_ < 0) {
    error = "its resource directory lies in no section";
    return false;
  }
  size_t rs = sectionTableOffset_ + size_t(resourceSection_) * sectionEntrySize;
  resourceVa_ = get32(bytes_, rs + secVirtualAddress);
  resourceRaw_ = get32(bytes_, rs + secRawPointer);
  uint32_t rawSize = get32(bytes_, rs + secRawSize), virtualSize = get32(bytes_, rs + secVirtualSize);
  resourceSize_ = virtualSize != 0 ? std::min(virtualSize, rawSize) : rawSize;
  if (resourceDirVa != resourceVa_) {
    error = "its resource directory does not start its section";
    return false;
  }
  if (uint32_t(resourceSection_) + 1 < sectionCount_) {
    size_t next = sectionTableOffset_ + size_t(resourceSection_ + 1) * sectionEntrySize;
    bool isReloc = uint32_t(resourceSection_) + 2 == sectionCount_ && dirVa(dirBaseReloc) != 0 &&
                   dirVa(dirBaseReloc) == get32(bytes_, next + secVirtualAddress) &&
                   get32(bytes_, next + secRawSize) != 0;
    if (!isReloc) {
      error = "its resource section is followed by sections that cannot be moved";
      return false;
    }
    relocSection_ = resourceSection_ + 1;
  }
  // No other directory may point into what moves.
  for (uint32_t i = 0; i < directoryCount; i++) {
    if (i == dirResource || i == dirBaseReloc || dirVa(i) == 0)
      continue;
    if (dirVa(i) >= resourceVa_) {
      error = "a data directory points into its resource section or behind it";
      return false;
    }
  }
  if (imageEnd < size) {
    error = "it has " + std::to_string(size - imageEnd) + " bytes behind its image (appended data or an archive)";
    return false;
  }
  Resource path;
  return readDirectory(0, 0, path, error);
}

Resource *PeImage::find(uint32_t type, uint32_t name) {
  for (Resource &r : resources)
    if (!r.type.isNamed() && r.type.id == type && !r.name.isNamed() && r.name.id == name)
      return &r;
  return nullptr;
}

void PeImage::remove(uint32_t type, uint32_t name) {
  resources.erase(std::remove_if(resources.begin(), resources.end(),
                                 [&](const Resource &r) {
                                   return !r.type.isNamed() && r.type.id == type && !r.name.isNamed() &&
                                          r.name.id == name;
                                 }),
                  resources.end());
}

// Lays out the resource section: the directory tables (types, then names,
// then languages), the data entries, the name strings, then the data, each
// resource's data on an 8-byte boundary; returns its bytes for a section
// at `sectionVa`.
static std::vector<uint8_t> layoutResources(const std::vector<Resource> &resources, uint32_t sectionVa) {
  std::vector<const Resource *> sorted;
  for (const Resource &r : resources)
    sorted.push_back(&r);
  std::stable_sort(sorted.begin(), sorted.end(), [](const Resource *a, const Resource *b) {
    if (!(a->type == b->type))
      return keyBefore(a->type, b->type);
    if (!(a->name == b->name))
      return keyBefore(a->name, b->name);
    return a->language < b->language;
  });
  // Ranges of `sorted` per type and per (type, name).
  struct Group {
    size_t first, end;
  };
  std::vector<Group> types, names;
  for (size_t i = 0; i < sorted.size(); i++) {
    if (i == 0 || !(sorted[i]->type == sorted[i - 1]->type))
      types.push_back({i, i});
    if (i == 0 || !(sorted[i]->type == sorted[i - 1]->type) || !(sorted[i]->name == sorted[i - 1]->name))
      names.push_back({i, i});
    types.back().end = names.back().end = i + 1;
  }
  uint32_t size = 16 + 8 * uint32_t(types.size());
  const uint32_t typeDirs = size;
  size += 16 * uint32_t(types.size()) + 8 * uint32_t(names.size());
  const uint32_t nameDirs = size;
  size += 16 * uint32_t(names.size()) + 8 * uint32_t(sorted.size());
  const uint32_t dataEntries = size;
  size += 16 * uint32_t(sorted.size());
  const uint32_t strings = size;
  // Each name is stored once, however many entries use it.
  std::vector<std::u16string> stringList;
  auto stringOffset = [&](const std::u16string &s) {
    uint32_t at = strings;
    for (const std::u16string &t : stringList) {
      if (t == s)
        return at;
      at += 2 + 2 * uint32_t(t.size());
    }
    stringList.push_back(s);
    return at;
  };
  for (const Group &g : types)
    if (sorted[g.first]->type.isNamed())
      stringOffset(sorted[g.first]->type.text);
  for (const Group &g : names)
    if (sorted[g.first]->name.isNamed())
      stringOffset(sorted[g.first]->name.text);
  for (const std::u16string &t : stringList)
    size += 2 + 2 * uint32_t(t.size());
  size = alignUp(size, 8);
  std::vector<uint32_t> dataAt;
  for (const Resource *r : sorted) {
    dataAt.push_back(size);
    size = alignUp(size + uint32_t(r->data.size()), 8);
  }

  std::vector<uint8_t> out(size, 0);
  auto writeDirectory = [&](uint32_t at, size_t named, size_t numbered) {
    put16(out, at + 12, uint32_t(named));
    put16(out, at + 14, uint32_t(numbered));
  };
  auto keyField = [&](const ResourceKey &k) { return k.isNamed() ? 0x80000000u | stringOffset(k.text) : k.id; };

  // Root: one entry per type.
  size_t namedTypes = 0;
  for (const Group &g : types)
    namedTypes += sorted[g.first]->type.isNamed();
  writeDirectory(0, namedTypes, types.size() - namedTypes);
  uint32_t nextTypeDir = typeDirs, nextNameDir = nameDirs, nextEntry = dataEntries;
  size_t nameIndex = 0, resourceIndex = 0;
  for (size_t t = 0; t < types.size(); t++) {
    put32(out, 16 + 8 * t, keyField(sorted[types[t].first]->type));
    put32(out, 20 + 8 * t, 0x80000000u | nextTypeDir);
    // The type's directory: one entry per name.
    size_t firstName = nameIndex, namedNames = 0;
    while (nameIndex < names.size() && names[nameIndex].first < types[t].end)
      namedNames += sorted[names[nameIndex++].first]->name.isNamed();
    uint32_t typeDir = nextTypeDir;
    nextTypeDir += 16 + 8 * uint32_t(nameIndex - firstName);
    writeDirectory(typeDir, namedNames, nameIndex - firstName - namedNames);
    for (size_t n = firstName; n < nameIndex; n++) {
      size_t slot = typeDir + 16 + 8 * (n - firstName);
      put32(out, slot, keyField(sorted[names[n].first]->name));
      put32(out, slot + 4, 0x80000000u | nextNameDir);
      // The name's directory: one entry per language.
      uint32_t nameDir = nextNameDir;
      size_t languages = names[n].end - names[n].first;
      nextNameDir += 16 + 8 * uint32_t(languages);
      writeDirectory(nameDir, 0, languages);
      for (size_t l = 0; l < languages; l++, resourceIndex++) {
        const Resource *r = sorted[resourceIndex];
        put32(out, nameDir + 16 + 8 * l, r->language);
        put32(out, nameDir + 20 + 8 * l, nextEntry);
        put32(out, nextEntry, sectionVa + dataAt[resourceIndex]);
        put32(out, nextEntry + 4, uint32_t(r->data.size()));
        put32(out, nextEntry + 8, r->codePage);
        nextEntry += 16;
        if (!r->data.empty())
          memcpy(&out[dataAt[resourceIndex]], r->data.data(), r->data.size());
      }
    }
  }
  uint32_t at = strings;
  for (const std::u16string &t : stringList) {
    put16(out, at, uint32_t(t.size()));
    for (size_t i = 0; i < t.size(); i++)
      put16(out, at + 2 + 2 * i, t[i]);
    at += 2 + 2 * uint32_t(t.size());
  }
  return out;
}

std::vector<uint8_t> PeImage::write() const {
  std::vector<uint8_t> section = layoutResources(resources, resourceVa_);
  const uint32_t newSize = uint32_t(section.size());
  const uint32_t newRaw = alignUp(newSize, fileAlignment_);
  size_t rs = sectionTableOffset_ + size_t(resourceSection_) * sectionEntrySize;
  const uint32_t oldRaw = get32(bytes_, rs + secRawSize);

  std::vector<uint8_t> out(bytes_.begin(), bytes_.begin() + resourceRaw_);
  out.insert(out.end(), section.begin(), section.end());
  out.resize(size_t(resourceRaw_) + newRaw, 0);
  put32(out, rs + secVirtualSize, newSize);
  put32(out, rs + secRawSize, newRaw);
  uint32_t lastVa = resourceVa_, lastVirtualSize = newSize;
  if (relocSection_ >= 0) {
    size_t e = sectionTableOffset_ + size_t(relocSection_) * sectionEntrySize;
    uint32_t raw = get32(bytes_, e + secRawPointer), rawSize = get32(bytes_, e + secRawSize);
    uint32_t virtualSize = get32(bytes_, e + secVirtualSize);
    uint32_t oldVa = get32(bytes_, e + secVirtualAddress);
    uint32_t va = alignUp(resourceVa_ + newSize, sectionAlignment_);
    put32(out, e + secVirtualAddress, va);
    put32(out, e + secRawPointer, uint32_t(out.size()));
    out.insert(out.end(), bytes_.begin() + raw, bytes_.begin() + raw + rawSize);
    uint32_t relocDirVa = get32(bytes_, dataDirectoryOffset_ + 8 * dirBaseReloc);
    put32(out, dataDirectoryOffset_ + 8 * dirBaseReloc, va + (relocDirVa - oldVa));
    lastVa = va;
    lastVirtualSize = virtualSize != 0 ? virtualSize : rawSize;
  }
  put32(out, dataDirectoryOffset_ + 8 * dirResource + 4, newSize);
  put32(out, optionalOffset_ + 56, alignUp(lastVa + lastVirtualSize, sectionAlignment_)); // SizeOfImage
  uint32_t initialized = get32(bytes_, optionalOffset_ + 8);
  put32(out, optionalOffset_ + 8, initialized - oldRaw + newRaw); // SizeOfInitializedData
  put32(out, checksumOffset(), 0);
  put32(out, checksumOffset(),
        peChecksumFinish(peChecksumAdd(0, out.data(), out.size(), checksumOffset(), 0), out.size()));
  return out;
}

uint32_t peChecksumAdd(uint32_t partial, const uint8_t *data, size_t size, size_t checksumOffset, size_t position) {
  uint64_t sum = partial;
  for (size_t i = 0; i < size; i += 2) {
    size_t at = position + i;
    uint32_t word = data[i] | (i + 1 < size ? data[i + 1] << 8 : 0);
    if (at >= checksumOffset && at < checksumOffset + 4)
      word = 0;
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return uint32_t(sum);
}

uint32_t peChecksumFinish(uint32_t partial, uint64_t fileLength) {
  uint32_t sum = (partial & 0xFFFF) + (partial >> 16);
  sum = (sum & 0xFFFF) + (sum >> 16);
  return uint32_t(sum + fileLength);
}

} // namespace peres
