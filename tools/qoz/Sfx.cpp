// qoz sfx: an installer in one file: a stub, an optional message block and
// an archive straight behind them. Later volumes of a volume set are copied
// under the names the stub will look for.
#include "tools/qoz/Sfx.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "archive/Archive.h"
#include "archive/Volumes.h"
#include "pack/TempFile.h"
#include "platform/ErrorReporter.h"
#include "platform/FileSystem.h"
#include "platform/Markers.h"
#include "platform/Memory.h"
#include "platform/PathNames.h"
#include "platform/Text.h"
#include "peres/PeResources.h"

namespace {

// What the stub finds of the file it runs from: the message block within
// 64 overlapping reads of 8 KiB, the archive within the marker search.
constexpr size_t messageSearchReach = 64 * (8192 - 16) + 16;
constexpr size_t archiveSearchReach = 7 + markerSearchSize - 16;
constexpr size_t messageBlockLimit = 65536;

// One stub kind: its name on the command line, its file in the installed
// layout and in a development tree, and the build that makes it.
struct StubKind {
  const char *name;
  const char *installedName;
  const char *buildFolder; // beside the host build folder; null: qoz's own folder
  const char *buildName;
  const char *howToBuild;
};

const StubKind stubKinds[] = {
    {"windows", "tamblo-sfx-windows.exe", "build-win-i686", "tamblo-sfx.exe",
     "cmake -S . -B build-win-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=MinSizeRel "
     "&& cmake --build build-win-i686"},
    {"windows64", "tamblo-sfx-windows64.exe", "build-win-x86_64", "tamblo-sfx.exe",
     "cmake -S . -B build-win-x86_64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DCMAKE_BUILD_TYPE=MinSizeRel "
     "&& cmake --build build-win-x86_64"},
    {"linux", "tamblo-sfx-linux", nullptr, "tamblo-sfx",
     "cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build (on Linux)"},
};

void appendBytes(ByteArray &array, const void *bytes, uint32_t count) {
  uint32_t old = array.size();
  array.addSize(count);
  memcpy(array.data() + old, bytes, count);
}

// Reads a whole (small) file: a stub or a message file.
bool readWholeFile(const char *name, ByteArray &out) {
  FILE *in = fopen(name, "rb");
  if (!in)
    return false;
  out.setSize(0);
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), in)) > 0 && out.size() < (64u << 20))
    appendBytes(out, chunk, uint32_t(n));
  bool ok = !ferror(in) && out.size() < (64u << 20);
  fclose(in);
  return ok;
}

// Copies the rest of `in` to `out`; false on a read or write error.
bool copyStream(FILE *in, FILE *out) {
  static uint8_t chunk[1 << 16];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), in)) > 0)
    if (fwrite(chunk, 1, n, out) != n)
      return false;
  return !ferror(in);
}

bool isFile(const char *name) {
  struct stat st;
  return stat(name, &st) == 0 && S_ISREG(st.st_mode);
}

// The folder of the running qoz, with a trailing separator; empty when the
// system does not say.
void toolFolder(char *out, size_t size) {
  out[0] = 0;
#ifdef _WIN32
  DWORD n = GetModuleFileNameA(nullptr, out, DWORD(size));
  if (n == 0 || n >= size)
    out[0] = 0;
#else
  ssize_t n = readlink("/proc/self/exe", out, size - 1);
  out[n > 0 ? n : 0] = 0;
#endif
  char folder[4096];
  getFolderPart(out, folder, sizeof(folder));
  copyTerminated(out, folder, size);
}

// Finds the stub of `kind`: in the installed layout (<prefix>/bin/qoz with
// the stubs in <prefix>/lib/tamblo-sfx/), then in a development tree (the
// Linux stub beside qoz in the build folder, the Windows stubs in their
// build folders beside it; a Windows qoz also takes the stub beside it when
// it is built for the same processor). `searched` lists where it looked.
bool findStub(const StubKind &kind, char *out, size_t size, char *searched, size_t searchedSize) {
  char folder[4096];
  toolFolder(folder, sizeof(folder));
  searched[0] = 0;
  char candidates[3][4096 + 128];
  int count = 0;
  snprintf(candidates[count++], sizeof(candidates[0]), "%s../lib/tamblo-sfx/%s", folder, kind.installedName);
  if (kind.buildFolder != nullptr)
    snprintf(candidates[count++], sizeof(candidates[0]), "%s../%s/%s", folder, kind.buildFolder, kind.buildName);
#ifdef _WIN32
  bool sameProcessor = strcmp(kind.name, sizeof(void *) == 4 ? "windows" : "windows64") == 0;
#else
  bool sameProcessor = strcmp(kind.name, "linux") == 0;
#endif
  if (sameProcessor)
    snprintf(candidates[count++], sizeof(candidates[0]), "%s%s", folder, kind.buildName);
  for (int i = 0; i < count; i++) {
    if (isFile(candidates[i])) {
      copyTerminated(out, candidates[i], size);
      return true;
    }
    appendTerminated(searched, "\n  ", searchedSize);
    appendTerminated(searched, candidates[i], searchedSize);
  }
  return false;
}

// Position of the archive marker in `data`, or -1.
long findArchiveMarker(const ByteArray &data) {
  const uint8_t *marker = archiveMarkerBytes();
  for (uint32_t i = 0; i + 7 <= data.size(); i++)
    if (data[i] == marker[0] && memcmp(&data[i], marker, 7) == 0)
      return long(i);
  return -1;
}

// The message block from a translation file: the marker line first (added
// when the file has none) and a NUL after it, so that the block's decoding
// stops before the archive.
bool makeMessageBlock(const char *name, ByteArray &block) {
  ByteArray text;
  if (!readWholeFile(name, text)) {
    fprintf(stderr, "qoz: cannot read the message file %s\n", name);
    return false;
  }
  block.setSize(0);
  const uint8_t *marker = messageMarkerBytes();
  if (text.size() < 13 || memcmp(text.data(), marker, 13) != 0) {
    appendBytes(block, marker, 13);
    appendBytes(block, "\r\n", 2);
  }
  if (text.size() > 0)
    appendBytes(block, text.data(), text.size());
  if (findArchiveMarker(block) >= 0) {
    fprintf(stderr, "qoz: the message file %s holds an archive\n", name);
    return false;
  }
  if (block.size() >= messageBlockLimit) {
    fprintf(stderr, "qoz: the message file %s is too large (the block holds at most %u bytes)\n", name,
            unsigned(messageBlockLimit - 1));
    return false;
  }
  appendBytes(block, "", 1);
  return true;
}

// Sets the PE checksum field at `checksumOffset` of the complete file
// `name` to the sum over all of it (stub, message block and archive), as a
// checker computes it for the installer as a whole.
bool storeInstallerChecksum(const char *name, size_t checksumOffset) {
  FILE *f = fopen(name, "r+b");
  if (!f)
    return false;
  static uint8_t chunk[1 << 16];
  uint32_t sum = 0;
  uint64_t length = 0;
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) {
    sum = peres::peChecksumAdd(sum, chunk, n, checksumOffset, size_t(length));
    length += n;
  }
  sum = peres::peChecksumFinish(sum, length);
  uint8_t field[4] = {uint8_t(sum), uint8_t(sum >> 8), uint8_t(sum >> 16), uint8_t(sum >> 24)};
  bool ok = !ferror(f) && fseek(f, long(checksumOffset), SEEK_SET) == 0 && fwrite(field, 1, 4, f) == 4;
  return fclose(f) == 0 && ok;
}

// Writes `output`: the buffers, then the contents of the file `tail` (may
// be null). The bytes go to a new temporary file beside it (made exclusively
// under a name nobody can guess), which replaces
// `output` only when complete: a failed write leaves no output behind, and
// an output that names one of the inputs never truncates it before it was
// read. A non-zero `checksumOffset` is where the first buffer's PE
// checksum goes, computed over the whole file.
bool writeOutput(const char *output, const ByteArray *parts[], int count, const char *tail,
                 size_t checksumOffset = 0) {
  std::string fresh;
  FILE *out = createTempBeside(output, fresh);
  if (!out) {
    fprintf(stderr, "qoz: cannot create a new file beside %s: %s\n", output, strerror(errno));
    return false;
  }
  bool ok = true;
  for (int i = 0; i < count && ok; i++)
    if (parts[i]->size() > 0)
      ok = fwrite(parts[i]->data(), 1, parts[i]->size(), out) == parts[i]->size();
  if (ok && tail != nullptr) {
    FILE *in = fopen(tail, "rb");
    ok = in != nullptr && copyStream(in, out);
    if (in)
      fclose(in);
  }
  ok = fflush(out) == 0 && ok;
  ok = giveNewFileMode(out, count > 0) && ok; // the part with the stub is a program
  ok = fclose(out) == 0 && ok;
  if (ok && checksumOffset != 0)
    ok = storeInstallerChecksum(fresh.c_str(), checksumOffset);
  if (!ok || !replaceFile(fresh, output)) {
    fprintf(stderr, "qoz: cannot write %s\n", output);
    remove(fresh.c_str());
    return false;
  }
  return true;
}

} // namespace

void sfxUsage(FILE *out) {
  fputs("  sfx  write an installer: qoz sfx -o <output> [--stub <kind or file>] [--lang <file>]\n"
        "       [--icon <file.ico>] [--version NAME=VALUE,...] [--elevation user|admin|auto]\n"
        "       (--from <archive> | [switches of a] <file or folder>...)\n"
        "       kinds: windows (the i686 GUI stub, default), windows64, linux (console installer)\n"
        "       --version names: ProductName, ProductVersion, FileVersion, CompanyName,\n"
        "       FileDescription, LegalCopyright, OriginalFilename\n",
        out);
}

// Puts the request's icon, version strings and execution level into the
// copy of the stub in `stub`; `checksumOffset` receives where its PE
// checksum lies (0 when nothing changed). False after a message naming
// the stub, icon or version string that cannot be used.
static bool brandStub(const SfxRequest &request, const char *stubPath, ByteArray &stub, size_t &checksumOffset) {
  checksumOffset = 0;
  peres::Elevation elevation = peres::Elevation::Unchanged;
  if (request.elevation != nullptr) {
    if (strcmp(request.elevation, "user") == 0)
      elevation = peres::Elevation::AsInvoker;
    else if (strcmp(request.elevation, "admin") == 0)
      elevation = peres::Elevation::RequireAdministrator;
    else if (strcmp(request.elevation, "auto") != 0) {
      fprintf(stderr, "qoz: --elevation takes user, admin or auto, not %s\n", request.elevation);
      return false;
    }
  }
  peres::VersionStrings strings;
  std::string error;
  for (const std::string &option : request.versions)
    if (!peres::parseVersionOption(option, strings, error)) {
      fprintf(stderr, "qoz: --version %s: %s\n", option.c_str(), error.c_str());
      return false;
    }
  std::vector<uint8_t> version;
  if (!request.versions.empty() && !peres::buildVersionResource(strings, version, error)) {
    fprintf(stderr, "qoz: --version: %s\n", error.c_str());
    return false;
  }
  ByteArray icoBytes;
  if (request.icon != nullptr && !readWholeFile(request.icon, icoBytes)) {
    fprintf(stderr, "qoz: cannot read the icon %s\n", request.icon);
    return false;
  }
  if (request.icon == nullptr && request.versions.empty() && elevation == peres::Elevation::Unchanged)
    return true;

  peres::PeImage image;
  std::vector<uint8_t> bytes(stub.data(), stub.data() + stub.size());
  if (!image.load(bytes, error)) {
    fprintf(stderr, "qoz: the stub %s cannot take a new icon, version or elevation: %s\n", stubPath, error.c_str());
    return false;
  }
  if (request.icon != nullptr) {
    std::vector<uint8_t> ico(icoBytes.data(), icoBytes.data() + icoBytes.size());
    if (!peres::replaceIconGroup(image, 100, ico, 0x409, error)) {
      fprintf(stderr, "qoz: cannot use the icon %s: %s\n", request.icon, error.c_str());
      return false;
    }
  }
  if (!request.versions.empty()) {
    peres::Resource *old = image.find(peres::typeVersion, 1);
    peres::Resource resource;
    resource.type.id = peres::typeVersion;
    resource.name.id = 1;
    resource.language = old != nullptr ? old->language : 0x409;
    resource.data = version;
    image.remove(peres::typeVersion, 1);
    image.resources.push_back(resource);
  }
  if (elevation != peres::Elevation::Unchanged) {
    peres::Resource *manifest = image.find(peres::typeManifest, 1);
    if (manifest == nullptr) {
      fprintf(stderr, "qoz: the stub %s has no manifest for --elevation\n", stubPath);
      return false;
    }
    if (!peres::setManifestElevation(manifest->data, elevation, error)) {
      fprintf(stderr, "qoz: the stub %s: %s\n", stubPath, error.c_str());
      return false;
    }
  }
  std::vector<uint8_t> branded = image.write();
  stub.setSize(0);
  appendBytes(stub, branded.data(), uint32_t(branded.size()));
  checksumOffset = image.checksumOffset();
  return true;
}

// The stub phase of writeInstaller: finds and reads the stub and brands
// its copy. Returns an exit code.
static int prepareStub(const SfxRequest &request, char *stubPath, size_t stubPathSize, ByteArray &stub,
                       size_t &checksumOffset) {
  const char *stubName = request.stub != nullptr ? request.stub : "windows";
  const StubKind *kind = nullptr;
  for (const StubKind &k : stubKinds)
    if (strcmp(stubName, k.name) == 0)
      kind = &k;
  if (kind != nullptr) {
    char searched[4096 * 3];
    if (!findStub(*kind, stubPath, stubPathSize, searched, sizeof(searched))) {
      fprintf(stderr,
              "qoz: the %s stub is not there; looked for:%s\nBuild it with: %s\nor name a stub file with --stub <file>.\n",
              kind->name, searched, kind->howToBuild);
      return FatalError;
    }
  } else {
    copyTerminated(stubPath, stubName, stubPathSize);
  }
  if (!readWholeFile(stubPath, stub) || stub.size() == 0) {
    fprintf(stderr, "qoz: cannot read the stub %s\n", stubPath);
    return OpenError;
  }
  if (findArchiveMarker(stub) >= 0) {
    fprintf(stderr, "qoz: the stub %s already holds an archive\n", stubPath);
    return FatalError;
  }
  if (!brandStub(request, stubPath, stub, checksumOffset))
    return FatalError;
  return Success;
}

int checkInstallerStub(const SfxRequest &request) {
  char stubPath[4096];
  ByteArray stub;
  size_t checksumOffset;
  return prepareStub(request, stubPath, sizeof(stubPath), stub, checksumOffset);
}

int writeInstaller(const SfxRequest &request) {
  // The stub.
  char stubPath[4096];
  ByteArray stub;
  size_t checksumOffset = 0;
  int prepared = prepareStub(request, stubPath, sizeof(stubPath), stub, checksumOffset);
  if (prepared != Success)
    return prepared;

  ByteArray block;
  if (request.lang != nullptr) {
    if (!makeMessageBlock(request.lang, block))
      return FatalError;
    if (size_t(stub.size()) + 13 > messageSearchReach) {
      fprintf(stderr, "qoz: the stub is too large for a message block (it must start in the first %u bytes)\n",
              unsigned(messageSearchReach));
      return FatalError;
    }
  }

  // The archive, which must begin with its marker: an installer is made of
  // a bare archive, not of another installer.
  uint8_t head[7];
  FILE *in = fopen(request.archive, "rb");
  if (!in) {
    fprintf(stderr, "qoz: cannot open %s\n", request.archive);
    return OpenError;
  }
  bool bare = fread(head, 1, 7, in) == 7 && memcmp(head, archiveMarkerBytes(), 7) == 0;
  fseek(in, 0, SEEK_END);
  long archiveSize = ftell(in);
  fclose(in);
  if (!bare) {
    fprintf(stderr, "qoz: %s is not a bare archive\n", request.archive);
    return FatalError;
  }
  size_t archiveStart = size_t(stub.size()) + block.size();
  if (archiveStart + 7 > archiveSearchReach) {
    fprintf(stderr, "qoz: the stub and the message block take %u bytes; the installer finds its archive only "
                    "in the first %u\n",
            unsigned(archiveStart), unsigned(archiveSearchReach));
    return FatalError;
  }

  bool volumeSet = false, numberedParts = false;
  {
    Archive arc;
    if (!arc.openArchive(request.archive, nullptr))
      return FatalError;
    volumeSet = (arc.mainHeader.flags & mainVolume) != 0;
    numberedParts = (arc.mainHeader.flags & mainNewNumbering) != 0;
  }

  const ByteArray *parts[2] = {&stub, &block};
  if (!writeOutput(request.output, parts, 2, request.archive, checksumOffset))
    return WriteError;

  // Later volumes follow under the names the installer derives from its own.
  if (volumeSet) {
    char from[1024 + 16], to[1024 + 16];
    copyTerminated(from, request.archive, 1024);
    copyTerminated(to, request.output, 1024);
    for (;;) {
      nextVolumeName(from, 1024, !numberedParts);
      nextVolumeName(to, 1024, !numberedParts);
      if (!isFile(from))
        break;
      if (!writeOutput(to, parts, 0, from))
        return WriteError;
      if (!request.quiet)
        printf("%s\n", to);
    }
  }
  if (!request.quiet)
    printf("%s: %u bytes of stub (%s)%s, %u bytes of archive\n", request.output, unsigned(stub.size()), stubPath,
           block.size() > 0 ? ", a message block" : "", unsigned(archiveSize));
  return Success;
}
