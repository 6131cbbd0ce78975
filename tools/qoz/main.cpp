// qoz: the command-line face of the engine (extract, test, list).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "archive/Archive.h"
#include "extract/Extractor.h"
#include "platform/ErrorReporter.h"
#include "platform/FileSystem.h"
#include "shell/console/ConsoleShell.h"
#include "tools/qoz/Listing.h"

static void usage(FILE *out) {
  fputs("usage: qoz <command> [switches] <archive> [<destination>]\n"
        "\n"
        "commands:\n"
        "  x   extract every entry (into <destination>, made when missing; default: current folder)\n"
        "  t   decode every entry and check every CRC, writing nothing\n"
        "  l   list the entries (and print the archive comment)\n"
        "\n"
        "switches:\n"
        "  -p<password>   password for encrypted entries and headers\n"
        "  -o+            replace existing files without asking\n"
        "  -o-            never replace existing files\n"
        "  -h             this help\n"
        "\n"
        "A self-extracting file is opened like a bare archive. The exit code is\n"
        "0 success, 1 warning, 2 fatal error, 3 CRC error, 5 write error,\n"
        "6 open error, 8 out of memory, 9 create error, 255 user break.\n",
        out);
}

// Makes `path` absolute against the current folder (before we move into
// the destination).
static void absolutePath(const char *path, char *out, size_t size) {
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
}

int main(int argc, char **argv) {
  errors().resetErrors();
  ConsoleShell face;
  setShell(&face);
  ConsoleShell::catchInterrupt();

  if (argc < 2 || strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0) {
    usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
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
    size_t len = strlen(dest);
    while (len > 1 && dest[len - 1] == '/')
      dest[--len] = 0;
    if (!isDirectoryAttr(getAttributes(dest, nullptr))) {
      createPath(dest, nullptr, false);
      if (!isDirectoryAttr(getAttributes(dest, nullptr))) {
        errors().message(111, dest);
        return CreateError;
      }
    }
    if (chdir(dest) != 0) {
      errors().message(111, dest);
      return CreateError;
    }
  }
  {
    Extractor extractor;
    extractor.run(options);
  }
  face.finishRun();
  if (face.cancelRequested())
    errors().setErrorCode(UserBreak);
  return errors().exitCode;
}
