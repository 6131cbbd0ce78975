#pragma once
// `qoz a`: builds one archive (or volume set) from files and folders.
#include <cstdint>
#include <string>
#include <vector>

struct PackOptions {
  int level = 3;          // 0 stored, 1..5 faster to smaller
  bool solid = false;
  bool recurse = false;
  bool overwrite = false;
  bool encryptHeaders = false; // headers too (implies data encryption)
  // A fresh salt, and so its own key and initial vector, for each file's
  // data: entries that begin alike no longer show it in their first cipher
  // blocks, at one key derivation per file when packing and extracting.
  bool saltPerEntry = false;
  char password[128] = {};     // empty: no encryption; wiped by the packer's caller
  uint64_t volumeSize = 0;     // 0: a single file
  std::string commentFile;     // empty: no comment
  // Polled between items and read chunks; true abandons the archive.
  bool (*cancelled)() = nullptr;
  // Told after every chunk read and every item: bytes of the files read so
  // far (at most `total`) and the sum of their sizes. A file read a second
  // time (to code it another way) does not move it.
  void (*progress)(uint64_t done, uint64_t total) = nullptr;
};

struct PackReport {
  uint64_t files = 0, folders = 0;
  uint64_t foldersLeftOut = 0;       // subfolders not taken in (no `recurse`)
  uint64_t unpackedBytes = 0, packedBytes = 0;
  std::vector<std::string> warnings; // items skipped or cut short
  std::string error;                 // why the archive was not written
  std::vector<std::string> written;  // names of the archive files made
};

// Writes `archiveName` from `inputs`. On failure nothing is left behind
// (temporary files are removed) and `report.error` says why.
bool packArchive(const std::string &archiveName, const std::vector<std::string> &inputs, const PackOptions &options,
                 PackReport &report);
