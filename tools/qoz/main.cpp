// qoz: the command-line face of the engine (extract, test, list).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cerrno>

#include "archive/Archive.h"
#include "pack/TempFile.h"
#include "crypt/KeyDerivation.h"
#include "crypt/Sha1.h"
#include "extract/ExtractOptions.h"
#include "platform/ErrorReporter.h"
#include "platform/FileSystem.h"
#include "platform/Markers.h"
#include "platform/Memory.h"
#include "shell/console/ConsoleShell.h"
#include "tools/qoz/AddCommand.h"
#include "tools/qoz/Listing.h"
#include "tools/qoz/Sfx.h"
#include "peres/PeResources.h"

static void usage(FILE *out) {
  fputs("usage: qoz <command> [switches] <archive> [<destination>]\n"
        "\n"
        "commands:\n"
        "  x    extract every entry (into <destination>, made when missing; default: current folder)\n"
        "  t    decode every entry and check every CRC, writing nothing\n"
        "  l    list the entries (and print the archive comment)\n"
        "  a    add files and folders to a new archive (qoz a -h lists its switches)\n",
        out);
  sfxUsage(out);
  fputs("\n"
        "switches:\n"
        "  -p<password>   password for encrypted entries and headers\n"
        "  -o+            replace existing files without asking\n"
        "  -o-            never replace existing files\n"
        "  -h, --help     this help\n"
        "  --version      the version of qoz\n"
        "\n"
        "A self-extracting file is opened like a bare archive. The exit code is\n"
        "0 success, 1 warning, 2 fatal error, 3 CRC error, 5 write error,\n"
        "6 open error, 8 out of memory, 9 create error, 255 user break.\n",
        out);
}

// Makes `path` absolute against the current folder (before we move into
// the destination).
static void absolutePath(const char *path, char *out, size_t size) {
#ifdef _WIN32
  DWORD n = GetFullPathNameA(path, DWORD(size), out, nullptr);
  if (n == 0 || n >= size)
    copyTerminated(out, path, size);
#else
  if (path[0] == '/') {
    copyTerminated(out, path, size);
    return;
  }
  char cwd[4096];
  if (!getcwd(cwd, sizeof(cwd))) {
    copyTerminated(out, path, size);
    return;
  }
  copyTerminated(out, cwd, size);
  appendTerminated(out, "/", size);
  appendTerminated(out, path, size);
#endif
}

#ifdef _WIN32
// Windows takes its arguments as UTF-16 (wmain below); runTool sees them in
// the ANSI code page, and these keep the wide forms for the names.
static wchar16 **wideArgs = nullptr;
static const wchar16 *wideArg(const char *const *argv, const char *arg);
#endif

// Moves into the destination folder `dest` (narrow, and wide when the
// command line gave one); false when that fails.
static bool enterFolder(const char *dest, const wchar16 *destW) {
#ifdef _WIN32
  if (destW && destW[0] != 0)
    return SetCurrentDirectoryW(reinterpret_cast<const wchar_t *>(destW)) != 0;
  return SetCurrentDirectoryA(dest) != 0;
#else
  (void)destW;
  return chdir(dest) == 0;
#endif
}

// Opens `name` and looks for the archive marker where an archive or a
// self-extracting file has it. Reports what is wrong: a file that cannot be
// opened (OpenError), or one that holds no archive (FatalError). A file with
// a marker goes on to the reader, which reports damage of its own.
static int probeArchive(const char *name) {
  File file;
  if (!file.openReporting(name, nullptr))
    return OpenError;
  uint8_t *buffer = static_cast<uint8_t *>(memAlloc(markerSearchSize));
  if (!buffer)
    errors().memoryError();
  // As far as the reader searches: the first 7 bytes and the block after them.
  int32_t n = file.read(buffer, markerSearchSize - 16 + 7);
  const uint8_t *marker = archiveMarkerBytes();
  bool found = false;
  for (int32_t i = 0; i + 7 <= n && !found; i++)
    found = buffer[i] == marker[0] && memcmp(buffer + i, marker, 7) == 0;
  memFree(buffer);
  file.close();
  if (found)
    return Success;
  errors().message(120, nullptr);
  return FatalError;
}

// qoz sfx: the installer's own switches; everything else is for the writer
// (its switches, then the files and folders). The writer's archive goes
// into a fresh folder beside the installer that only this user can enter
// (so nobody can swap it before it is read), is glued behind the stub and
// removed with the folder, volumes included.
static int runSfxCommand(int argc, char **argv) {
  SfxRequest request;
  std::vector<int> writerArgs; // indexes into argv
  for (int i = 2; i < argc; i++) {
    const char *a = argv[i];
    const char **value = strcmp(a, "-o") == 0        ? &request.output
                         : strcmp(a, "--stub") == 0  ? &request.stub
                         : strcmp(a, "--lang") == 0  ? &request.lang
                         : strcmp(a, "--from") == 0  ? &request.archive
                         : strcmp(a, "--icon") == 0  ? &request.icon
                         : strcmp(a, "--elevation") == 0 ? &request.elevation
                                                     : nullptr;
    if (value != nullptr) {
      if (i + 1 >= argc || *value != nullptr) {
        fprintf(stderr, "qoz sfx: %s needs one value\n", a);
        return 2;
      }
      *value = argv[++i];
    } else if (strcmp(a, "--version") == 0) {
      if (i + 1 >= argc) {
        fprintf(stderr, "qoz sfx: %s needs one value\n", a);
        return 2;
      }
      i++;
#ifdef _WIN32
      // The strings go into the version resource as UTF-16; take them as given.
      if (wideArgs != nullptr) {
        request.versions.push_back(peres::utf16ToUtf8(reinterpret_cast<const char16_t *>(wideArgs[i])));
        continue;
      }
#endif
      request.versions.push_back(argv[i]);
    } else if (strcmp(a, "-q") == 0) {
      request.quiet = true;
    } else if (strcmp(a, "-h") == 0 || strcmp(a, "--help") == 0) {
      sfxUsage(stdout);
      printf("       -q: no line about the installer written. The switches of a: qoz a -h.\n");
      return 0;
    } else {
      writerArgs.push_back(i);
    }
  }
  if (request.output == nullptr || (request.archive == nullptr) == writerArgs.empty()) {
    fprintf(stderr, "qoz sfx: give the installer's name with -o, and either files and folders or --from <archive>\n");
    usage(stderr);
    return 2;
  }
  if (request.archive != nullptr)
    return writeInstaller(request);
  // A stub, icon or version that cannot be used is refused before packing.
  int stubState = checkInstallerStub(request);
  if (stubState != 0)
    return stubState;

  std::string folder;
  if (!createTempFolderBeside(request.output, folder)) {
    fprintf(stderr, "qoz sfx: cannot make a folder beside %s: %s\n", request.output, strerror(errno));
    return 9;
  }
  std::string temporary = folder + "/installer.qoz";
  std::vector<char *> args = {argv[0], const_cast<char *>("a"), const_cast<char *>(temporary.c_str())};
  std::vector<const wchar16 *> wide = {nullptr, nullptr, nullptr};
  for (int i : writerArgs) {
    args.push_back(argv[i]);
#ifdef _WIN32
    wide.push_back(wideArgs ? wideArgs[i] : nullptr);
#else
    wide.push_back(nullptr);
#endif
  }
  args.push_back(nullptr);
  wide.push_back(nullptr);
  std::vector<std::string> written;
  int packed = runAddCommand(int(args.size() - 1), args.data(), wide.data(), &written);
  int glued = 0;
  if (packed < 2 && !written.empty()) {
    request.archive = written[0].c_str();
    glued = writeInstaller(request);
  }
  for (const std::string &name : written)
    remove(name.c_str());
  removeTempFolder(folder);
  if (packed >= 2 || written.empty())
    return packed >= 2 ? packed : 2;
  return glued != 0 ? glued : packed;
}

// A run that ends early leaves through _Exit, past the C library's exit
// handlers: the derived keys are wiped here as well.
static void wipeKeysOnExit(int) { keyCacheClear(); }

static int runTool(int argc, char **argv) {
  errors().resetErrors();
  setProcessExitHook(wipeKeysOnExit);
  ConsoleShell face;
  setShell(&face);
  ConsoleShell::catchInterrupt();

  if (argc < 2 || strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0) {
    usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  if (strcmp(argv[1], "--version") == 0) {
    printf("qoz %s\n", QOZ_VERSION);
    return 0;
  }
  bool packs = strcmp(argv[1], "a") == 0 || strcmp(argv[1], "sfx") == 0;
  if (packs)
    face.progressLabel = "Packing";
  if (strcmp(argv[1], "sfx") == 0)
    return runSfxCommand(argc, argv);
  if (strcmp(argv[1], "a") == 0) {
#ifdef _WIN32
    return runAddCommand(argc, argv, wideArgs);
#else
    return runAddCommand(argc, argv, nullptr);
#endif
  }
  char command = argv[1][0];
  if (argv[1][1] != 0 || (command != 'x' && command != 't' && command != 'l')) {
    fprintf(stderr, "qoz: unknown command \"%s\"\n", argv[1]);
    usage(stderr);
    return 2;
  }
  const char *positional[2] = {nullptr, nullptr};
  int positionalCount = 0;
  bool switchesDone = false;
  for (int i = 2; i < argc; i++) {
    const char *a = argv[i];
    if (!switchesDone && strcmp(a, "--") == 0) {
      switchesDone = true;
    } else if (!switchesDone && a[0] == '-' && a[1] != 0) {
      if (a[1] == 'p') {
        if (strlen(a + 2) >= sizeof(face.presetPassword)) {
          fprintf(stderr, "qoz: the password is too long (at most 127 bytes)\n");
          return 2;
        }
        copyTerminated(face.presetPassword, a + 2, sizeof(face.presetPassword));
        face.passwordGiven = face.presetPassword[0] != 0;
        // Other users can read the process's arguments: the command line's
        // copy goes at once.
        wipeMemory(const_cast<char *>(a + 2), strlen(a + 2));
      } else if (strcmp(a, "-o+") == 0) {
        face.overwrite = ConsoleShell::Overwrite::Always;
      } else if (strcmp(a, "-o-") == 0) {
        face.overwrite = ConsoleShell::Overwrite::Never;
      } else if (strcmp(a, "-h") == 0) {
        usage(stdout);
        return 0;
      } else {
        fprintf(stderr, "qoz: unknown switch \"%s\"\n", a);
        return 2;
      }
    } else if (positionalCount < 2) {
      positional[positionalCount++] = a;
    } else {
      fprintf(stderr, "qoz: too many arguments\n");
      return 2;
    }
  }
  if (positionalCount == 0 || (command != 'x' && positionalCount > 1)) {
    usage(stderr);
    return 2;
  }

  int probe = probeArchive(positional[0]);
  if (probe != Success)
    return probe;
  if (command == 'l')
    return listArchive(positional[0], face);

  ExtractOptions options;
  options.fileMasks.add("*");
  absolutePath(positional[0], options.archiveName, sizeof(options.archiveName));
  if (face.passwordGiven)
    copyTerminated(options.password, face.presetPassword, sizeof(options.password));
  options.testOnly = command == 't';
  if (command == 'x' && positional[1] != nullptr) {
    char dest[4096];
    copyTerminated(dest, positional[1], sizeof(dest));
    const wchar16 *destW = nullptr;
#ifdef _WIN32
    wchar16 destWide[1024];
    destWide[0] = 0;
    if (const wchar16 *w = wideArg(argv, positional[1])) {
      wideCopyTerminated(destWide, w, 1024);
      for (wchar16 *p = destWide; *p != 0; p++)
        if (*p == '/')
          *p = '\\';
      // Keep the root of "C:\" and "\\": only trailing separators of a longer path go.
      size_t wlen = wideLength(destWide);
      while (wlen > 1 && destWide[wlen - 1] == '\\' && destWide[wlen - 2] != ':')
        destWide[--wlen] = 0;
      destW = destWide;
    }
    for (char *p = dest; *p != 0; p = const_cast<char *>(nextChar(p)))
      if (*p == '/')
        *p = '\\';
    size_t len = strlen(dest);
    while (len > 1 && dest[len - 1] == '\\' && dest[len - 2] != ':')
      dest[--len] = 0;
#else
    size_t len = strlen(dest);
    while (len > 1 && dest[len - 1] == '/')
      dest[--len] = 0;
#endif
    if (!isDirectoryAttr(getAttributes(dest, destW))) {
      createPath(dest, destW, false);
      if (!isDirectoryAttr(getAttributes(dest, destW))) {
        errors().message(111, dest);
        return CreateError;
      }
    }
    if (!enterFolder(dest, destW)) {
      errors().message(111, dest);
      return CreateError;
    }
  }
  return face.extract(options);
}

#ifdef _WIN32
// The wide form of argument `arg` (one of argv's own pointers), or null.
static const wchar16 *wideArg(const char *const *argv, const char *arg) {
  for (int i = 0; wideArgs && argv[i] != nullptr; i++)
    if (argv[i] == arg)
      return wideArgs[i];
  return nullptr;
}

// Turns an argument into the ANSI code page. A path with characters that
// code page cannot hold is replaced by its short (8.3) form when the file
// system has one, so the archive can still be opened by its narrow name.
static char *narrowArgument(const wchar_t *arg) {
  const wchar16 *w = reinterpret_cast<const wchar16 *>(arg);
  wchar_t shortPath[1024];
  if (!wideFitsNarrow(w)) {
    DWORD n = GetShortPathNameW(arg, shortPath, 1024);
    if (n > 0 && n < 1024 && wideFitsNarrow(reinterpret_cast<const wchar16 *>(shortPath)))
      w = reinterpret_cast<const wchar16 *>(shortPath);
  }
  size_t size = wideLength(w) * 2 + 1; // a double-byte code page needs at most 2 bytes a unit
  char *narrow = static_cast<char *>(memAlloc(size));
  if (!narrow)
    errors().memoryError();
  if (!wideToNarrow(w, narrow, size))
    narrow[0] = 0;
  return narrow;
}

int wmain(int argc, wchar_t **wargv) {
  char **argv = static_cast<char **>(memAlloc(sizeof(char *) * size_t(argc + 1)));
  wideArgs = static_cast<wchar16 **>(memAlloc(sizeof(wchar16 *) * size_t(argc + 1)));
  if (!argv || !wideArgs)
    errors().memoryError();
  for (int i = 0; i < argc; i++) {
    argv[i] = narrowArgument(wargv[i]);
    wideArgs[i] = reinterpret_cast<wchar16 *>(wargv[i]);
  }
  argv[argc] = nullptr;
  wideArgs[argc] = nullptr;
  int code = runTool(argc, argv);
  keyCacheClear();
  return code;
}
#else
int main(int argc, char **argv) {
  int code = runTool(argc, argv);
  keyCacheClear();
  return code;
}
#endif
