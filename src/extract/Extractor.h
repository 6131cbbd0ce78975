#pragma once
#include <cstdint>

#include "extract/ExtractOptions.h"
#include "platform/Text.h"
#include "unpack/UnpackIO.h"

class Archive;
class Unpacker;

// One extraction run: walks the options' archive (and its volumes) block by
// block and writes, or decodes through, every file entry.
class Extractor {
public:
  Extractor();
  ~Extractor();
  Extractor(const Extractor &) = delete;
  Extractor &operator=(const Extractor &) = delete;

  void run(ExtractOptions &options);

  uint32_t processedCount = 0;

private:
  void extractArchive(ExtractOptions &options);
  bool extractEntry(Archive &arc, uint32_t headerSize, ExtractOptions &options);
  bool extractFileEntry(Archive &arc, ExtractOptions &options);
  void wipePassword();

  UnpackIO stream_;
  Unpacker *unpacker_ = nullptr;
  char password_[128];
  bool prevExtracted_ = false;
  bool avBlockSeen_ = false;
  char destName_[1024 + 1];
  wchar16 destNameW_[1024];
};
