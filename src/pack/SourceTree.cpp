/*
 * Turns one command-line argument into the list of SourceItem records to pack, each with a disk
 * path, a backslash-separated archive name, a size, a modification time, attributes and, where it
 * can be read, a file identity. collectSources trims the argument, stats it and names it after its
 * last component. For a folder it fills a Walk and hands it to walkFolder, which lists the
 * children sorted by name, stats each one and, when `recurse` is set, descends into subfolders.
 * The identities of the folders on the current path form a stack that stops links leading back
 * into a folder that holds them. The UTF-8/UTF-16 converters serve the wide-character Windows
 * calls.
 */
#include "pack/SourceTree.h"

#include <algorithm>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#endif

// Accepts strict UTF-8 only; on false, `out` holds whatever was converted before the bad byte.
// Example: F0 9F 98 80 gives extra 3 and cp 0x1F600, which is written as the surrogates 0xD83D and
// 0xDE00.
bool utf8ToUtf16(const std::string &in, std::u16string &out) {
  out.clear();
  size_t i = 0;
  while (i < in.size()) {
    uint8_t c = uint8_t(in[i]);
    uint32_t cp;
    size_t extra;
    if (c < 0x80) {
      cp = c;
      extra = 0;
    } else if ((c >> 5) == 6) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c >> 4) == 14) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c >> 3) == 30) {
      cp = c & 0x07;
      extra = 3;
    } else {
      return false;
    }
    // The continuation bytes must all lie before the end: with size 2, i 0 and extra 2, 2 >= 2
    // rejects the truncated sequence.
    if (extra > 0 && i + extra >= in.size())
      return false;
    for (size_t k = 1; k <= extra; k++) {
      uint8_t d = uint8_t(in[i + k]);
      if ((d & 0xC0) != 0x80)
        return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Only shortest forms of real code points: other readers would decode
    // anything else differently or not at all.
    static const uint32_t minimum[4] = {0, 0x80, 0x800, 0x10000};
    // An overlong form such as C0 80 decodes to cp 0 with extra 1, which is below minimum[1] and
    // so is rejected.
    if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    if (cp >= 0x10000) {
      out.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
    i += extra + 1;
  }
  return true;
}

// Never fails: a valid surrogate pair becomes one 4-byte sequence and a lone surrogate becomes
// U+FFFD, so the output is always well-formed.
std::string utf16ToUtf8(const std::u16string &in) {
  std::string out;
  for (size_t i = 0; i < in.size(); i++) {
    uint32_t cp = in[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      i++;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD; // a lone surrogate has no UTF-8 form
    }
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      out.push_back(char(0xC0 | (cp >> 6)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xE0 | (cp >> 12)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (cp >> 18)));
      out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

namespace {

#ifdef _WIN32
constexpr char diskSeparator = '\\';

// A name that is not valid UTF-8 becomes an empty wide string, so the file call that follows fails
// instead of opening some other name.
std::wstring wide(const std::string &utf8) {
  std::u16string w;
  if (!utf8ToUtf16(utf8, w))
    w.clear();
  return std::wstring(w.begin(), w.end());
}

// Names of the folder's children (without "." and "..").
bool listFolder(const std::string &path, std::vector<std::string> &names) {
  std::wstring pattern = wide(path + "\\*");
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    // WCHAR is 16 bits on Windows, so cFileName can be read as char16_t.
    std::u16string n(reinterpret_cast<const char16_t *>(fd.cFileName));
    if (n != u"." && n != u"..")
      names.push_back(utf16ToUtf8(n));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return true;
}
#else
constexpr char diskSeparator = '/';

bool listFolder(const std::string &path, std::vector<std::string> &names) {
  DIR *d = opendir(path.c_str());
  if (!d)
    return false;
  while (struct dirent *e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
      names.push_back(e->d_name);
  }
  closedir(d);
  return true;
}
#endif

bool isSeparator(char c) { return c == '/' || c == diskSeparator; }

// The state of one argument's walk.
struct Walk {
  bool recurse;
  std::vector<SourceItem> &items;
  std::vector<std::string> &warnings;
  uint64_t &foldersLeftOut;
  // The identities of the folders from the argument down to the one being
  // walked (those that could be read).
  std::vector<FileIdentity> ancestors;
};

// Walks the content of `folder` (already appended) into walk.items.
void walkFolder(Walk &walk, const SourceItem &folder, int depth) {
  std::vector<SourceItem> &items = walk.items;
  std::vector<std::string> &warnings = walk.warnings;
  std::vector<FileIdentity> &ancestors = walk.ancestors;
  std::vector<std::string> names;
  if (!listFolder(folder.diskPath, names)) {
    warnings.push_back("cannot read the folder " + folder.diskPath);
    return;
  }
  // Sorting fixes the item order whatever order the file system lists in; names compare by their
  // UTF-8 bytes.
  std::sort(names.begin(), names.end());
  for (const std::string &n : names) {
    SourceItem child;
    std::string disk = folder.diskPath;
    // A folder path already ending in a separator, such as "/" or "C:\", is not given a second
    // one.
    if (!disk.empty() && !isSeparator(disk.back()))
      disk += diskSeparator;
    disk += n;
    if (!statSource(disk, child)) {
      warnings.push_back("skipped " + disk + " (not a regular file or folder)");
      continue;
    }
    // Archive names use a backslash on every platform; children of an unnamed top folder (a root
    // or ".") get no prefix.
    child.archiveName = folder.archiveName.empty() ? n : folder.archiveName + "\\" + n;
    if (child.isDirectory) {
      if (!walk.recurse) {
        walk.foldersLeftOut++;
        continue;
      }
      // Bounds the recursion, and so the stack depth, for very deeply nested trees.
      if (depth > 200) {
        warnings.push_back("skipped " + disk + " (folders nested too deeply)");
        continue;
      }
      FileIdentity identity;
      // When the identity cannot be read, the loop check is skipped for this folder and it is not
      // pushed onto the stack.
      bool known = identityOf(child, identity);
      if (known && std::find(ancestors.begin(), ancestors.end(), identity) != ancestors.end()) {
        warnings.push_back("skipped " + disk + " (a link to a folder that holds it)");
        continue;
      }
      // The folder is listed before its contents, so its entry precedes its children.
      items.push_back(child);
      if (known)
        ancestors.push_back(identity);
      // `child`, not items.back(): the walk appends to `items`.
      walkFolder(walk, child, depth + 1);
      if (known)
        ancestors.pop_back();
    } else {
      items.push_back(child);
    }
  }
}

} // namespace

#ifdef _WIN32
// The write time is kept as raw FILETIME ticks; `host` and the identity stay unset, so identityOf
// falls back to fileIdentity.
bool statSource(const std::string &diskPath, SourceItem &item) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExW(wide(diskPath).c_str(), GetFileExInfoStandard, &d))
    return false;
  if (d.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)
    return false;
  item.diskPath = diskPath;
  item.isDirectory = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  item.size = item.isDirectory ? 0 : (uint64_t(d.nFileSizeHigh) << 32 | d.nFileSizeLow);
  item.modified = uint64_t(d.ftLastWriteTime.dwHighDateTime) << 32 | d.ftLastWriteTime.dwLowDateTime;
  // Read-only, hidden, system, folder and archive: what extraction restores.
  item.attributes = d.dwFileAttributes & 0x37;
  return true;
}

FILE *openSource(const std::string &diskPath) { return _wfopen(wide(diskPath).c_str(), L"rb"); }

bool fileIdentity(const std::string &diskPath, FileIdentity &identity) {
  // No access rights asked: reading the identity needs none, and a folder
  // opens only with backup semantics.
  HANDLE h = CreateFileW(wide(diskPath).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!ok)
    return false;
  identity.volume = info.dwVolumeSerialNumber;
  identity.index = uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  return true;
}
#else
// stat follows symbolic links; the modification time becomes 100-ns ticks counted from 1601 (the
// FILETIME epoch), e.g. tv_sec 1 and tv_nsec 500 give 10000005 ticks before the offset is added.
// All 16 low mode bits are kept as attributes.
bool statSource(const std::string &diskPath, SourceItem &item) {
  struct stat st;
  if (stat(diskPath.c_str(), &st) != 0)
    return false;
  // Devices, FIFOs and sockets are refused; walkFolder reports them as skipped.
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
    return false;
  item.diskPath = diskPath;
  item.isDirectory = S_ISDIR(st.st_mode);
  item.size = item.isDirectory ? 0 : uint64_t(st.st_size);
  int64_t ticks = int64_t(st.st_mtim.tv_sec) * 10000000 + st.st_mtim.tv_nsec / 100;
  item.modified = uint64_t(ticks + 116444736000000000ll);
  item.host = 3;
  item.attributes = uint32_t(st.st_mode) & 0xFFFF;
  item.identity.volume = uint64_t(st.st_dev);
  item.identity.index = uint64_t(st.st_ino);
  item.identityKnown = true;
  return true;
}

FILE *openSource(const std::string &diskPath) { return fopen(diskPath.c_str(), "rb"); }

bool fileIdentity(const std::string &diskPath, FileIdentity &identity) {
  struct stat st;
  if (stat(diskPath.c_str(), &st) != 0)
    return false;
  identity.volume = uint64_t(st.st_dev);
  identity.index = uint64_t(st.st_ino);
  return true;
}
#endif

// Uses the identity statSource already recorded when there is one, and otherwise opens the path to
// read it.
bool identityOf(const SourceItem &item, FileIdentity &identity) {
  if (item.identityKnown) {
    identity = item.identity;
    return true;
  }
  return fileIdentity(item.diskPath, identity);
}

bool collectSources(const std::string &argument, bool recurse, std::vector<SourceItem> &items,
                    std::vector<std::string> &warnings, uint64_t &foldersLeftOut) {
  std::string path = argument;
  // Strips trailing separators but keeps a lone "/" and a drive root such as "C:\": "docs//"
  // becomes "docs".
  while (path.size() > 1 && isSeparator(path.back()) && !(path.size() == 3 && path[1] == ':'))
    path.pop_back();
  SourceItem item;
  if (!statSource(path, item))
    return false;
  // The archive name is the last component; roots, drives, "." and ".."
  // give no component of their own.
  size_t cut = path.size();
  // Scans back to just after the last separator or colon: "C:\a\b" gives "b", while "C:" and "/"
  // give an empty name.
  while (cut > 0 && !isSeparator(path[cut - 1]) && path[cut - 1] != ':')
    cut--;
  std::string last = path.substr(cut);
  if (last == "." || last == "..")
    last.clear();
  item.archiveName = last;
  if (!item.isDirectory) {
    items.push_back(item);
    return true;
  }
  // An unnamed folder is not an item of its own; its children land at the archive's top level.
  if (!last.empty())
    items.push_back(item);
  // The stack starts with the argument's own identity, so a link back to it is caught; it starts
  // empty when that identity is unknown.
  Walk walk{recurse, items, warnings, foldersLeftOut, std::vector<FileIdentity>(1)};
  if (!identityOf(item, walk.ancestors[0]))
    walk.ancestors.clear();
  walkFolder(walk, item, 0);
  return true;
}
