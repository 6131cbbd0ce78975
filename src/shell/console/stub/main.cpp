// The Linux console installer: reads its switches, finds its own file and
// runs the installer on the archive glued behind it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypt/KeyDerivation.h"
#include "crypt/Sha1.h"
#include "platform/ErrorReporter.h"
#include "platform/File.h"
#include "platform/Messages.h"
#include "platform/Text.h"
#include "shell/SfxState.h"
#include "shell/console/ConsoleShell.h"
#include "shell/console/stub/InstallerState.h"

static void usage(const char *program, FILE *out) {
  fprintf(out,
          "usage: %s [switches] [<destination>] [-- <arguments for the setup program>]\n"
          "\n"
          "  --help, -h     this help\n"
          "  --list         list the files of the installer\n"
          "  --check        check every file's CRC, write nothing\n"
          "  --target DIR   install into DIR without asking (made when missing)\n"
          "  --accept       accept the license and answer yes to the installer's questions\n"
          "  --quiet, -s    ask nothing and show only errors\n"
          "  --noexec       do not run the installer's setup programs\n"
          "  --nocheck      do not check the files before installing\n"
          "  -o+, -o-       replace existing files always, never\n"
          "  -p<password>   password for encrypted files\n"
          "\n"
          "Exit code: 0 success, 1 warning, 2 fatal error, 3 CRC error, 5 write error,\n"
          "6 open error, 8 out of memory, 9 create error, 255 cancelled or declined.\n",
          program);
}

// Fills the options from argv; false (with a message) on a switch it does
// not know or a missing value.
static bool parseArguments(int argc, char **argv, InstallerOptions &o, ConsoleShell &face) {
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (strcmp(a, "--") == 0) {
      o.setupArgs = argv + i + 1;
      o.setupArgCount = argc - i - 1;
      return true;
    }
    if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
      o.help = true;
    } else if (strcmp(a, "--list") == 0) {
      o.list = true;
    } else if (strcmp(a, "--check") == 0) {
      o.check = true;
    } else if (strcmp(a, "--accept") == 0) {
      o.accept = true;
    } else if (strcmp(a, "--quiet") == 0 || strcmp(a, "-s") == 0) {
      o.quiet = true;
    } else if (strcmp(a, "--noexec") == 0) {
      o.noexec = true;
    } else if (strcmp(a, "--nocheck") == 0) {
      o.nocheck = true;
    } else if (strcmp(a, "--target") == 0 || strncmp(a, "--target=", 9) == 0) {
      const char *value = a[8] == '=' ? a + 9 : i + 1 < argc ? argv[++i] : nullptr;
      if (value == nullptr || value[0] == 0 || o.target != nullptr) {
        fprintf(stderr, "--target needs one folder\n");
        return false;
      }
      o.target = value;
    } else if (strcmp(a, "-o+") == 0) {
      o.overwriteAlways = true;
    } else if (strcmp(a, "-o-") == 0) {
      o.overwriteNever = true;
    } else if (strncmp(a, "-p", 2) == 0 && a[2] != 0) {
      if (strlen(a + 2) >= sizeof(face.presetPassword)) {
        fprintf(stderr, "the password is too long (at most 127 bytes)\n");
        return false;
      }
      copyTerminated(face.presetPassword, a + 2, sizeof(face.presetPassword));
      o.password = face.presetPassword;
      face.passwordGiven = true;
      // Other users can read the process's arguments: the command line's
      // copy goes at once.
      wipeMemory(argv[i] + 2, strlen(argv[i] + 2));
    } else if (a[0] != '-' && o.target == nullptr) {
      o.target = a;
    } else {
      fprintf(stderr, "unknown switch or extra argument \"%s\"\n", a);
      return false;
    }
  }
  return true;
}

// A run that ends early leaves through _Exit, past the C library's exit
// handlers: the derived keys are wiped here as well.
static void wipeKeysOnExit(int) { keyCacheClear(); }

int main(int argc, char **argv) {
  errors().resetErrors();
  setProcessExitHook(wipeKeysOnExit);
  ConsoleShell face;
  face.progressDelayMs = 0;
  setShell(&face);
  ConsoleShell::catchInterrupt();
  ConsoleInstaller &run = installer();
  run.face = &face;
  if (!parseArguments(argc, argv, run.options, face)) {
    usage(argv[0], stderr);
    return FatalError;
  }
  if (run.options.help) {
    usage(argv[0], stdout);
    return Success;
  }

  SfxState &s = sfx();
  ssize_t n = readlink("/proc/self/exe", s.moduleName, sizeof(s.moduleName) - 1);
  if (n <= 0) {
    fprintf(stderr, "cannot find the installer's own file\n");
    return FatalError;
  }
  s.moduleName[n] = 0;
  // The installer's file is opened once, now: the check, the listing and the
  // extraction all read this one, even when its path names another file by
  // the time the user has agreed to install.
  if (!File::holdOwnImage(s.moduleName, nullptr, "/proc/self/exe")) {
    fprintf(stderr, "cannot open the installer's own file\n");
    return FatalError;
  }
  setenv("sfxname", s.moduleName, 1);
  // A message block between the stub and the archive translates the messages.
  loadMessageTable(messageTable(), s.moduleName);
  int code = runConsoleInstaller(run);
  face.finishRun();
  keyCacheClear();
  return code;
}
