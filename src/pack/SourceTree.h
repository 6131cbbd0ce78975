#pragma once
// The files and folders named on the command line, walked into the list of
// entries to archive, and the reading of one file's content.
//
// Paths are kept as UTF-8 on every system (on Windows they are turned into
// UTF-16 at each system call), archive names with "\" between components.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// What tells two paths to the same file or folder apart from two copies:
// the volume and the file's number on it.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity &other) const { return volume == other.volume && index == other.index; }
};

struct SourceItem {
  std::string diskPath;    // path to open, UTF-8
  std::string archiveName; // name inside the archive, UTF-8, "\" separated
  bool isDirectory = false;
  uint64_t size = 0;
  uint64_t modified = 0;   // system stamp: 100 ns since 1601, UTC
  uint8_t host = 2;        // hostWindows or hostUnix
  uint32_t attributes = 0; // DOS/Windows attribute word, or the Unix mode
  // Filled by statSource where its status call gives it for free (POSIX);
  // identityOf finds it otherwise.
  FileIdentity identity;
  bool identityKnown = false;
};

// Appends the entries for one command-line argument: a file becomes one
// entry under its own name; a folder becomes an entry for itself followed
// by its files (and, with `recurse`, its subfolders, their content first
// sorted by name). "." and ".." contribute their content without a folder
// entry of their own. Links are followed, except a link to a folder that
// holds it, which would repeat the tree without end. Problems that skip an
// item are appended to `warnings`; subfolders left out for want of
// `recurse` are counted in `foldersLeftOut`. False when the argument itself
// cannot be read.
bool collectSources(const std::string &argument, bool recurse, std::vector<SourceItem> &items,
                    std::vector<std::string> &warnings, uint64_t &foldersLeftOut);

// The identity of the file or folder at `diskPath` (links followed); false
// when it cannot be examined.
bool fileIdentity(const std::string &diskPath, FileIdentity &identity);

// The identity of a listed item: the one statSource read, or else the
// one at its path.
bool identityOf(const SourceItem &item, FileIdentity &identity);

// Opens a file of the list for reading in binary mode (null on failure).
FILE *openSource(const std::string &diskPath);

// Reads file status into `item` (size, time, attributes, kind); false when
// the path cannot be examined.
bool statSource(const std::string &diskPath, SourceItem &item);

// UTF-8 <-> UTF-16 for names; invalid UTF-8 gives false.
bool utf8ToUtf16(const std::string &in, std::u16string &out);
std::string utf16ToUtf8(const std::u16string &in);
