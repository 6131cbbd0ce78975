// The Linux console stub: extracts the archive glued behind its own
// executable into a destination folder (the current folder by default).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/Archive.h"
#include "extract/ExtractOptions.h"
#include "platform/ErrorReporter.h"
#include "platform/FileSystem.h"
#include "shell/console/ConsoleShell.h"

int main(int argc, char **argv) {
  errors().resetErrors();
  ConsoleShell face;
  setShell(&face);
  ConsoleShell::catchInterrupt();

  char self[1024];
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) {
    fprintf(stderr, "cannot find the program's own file\n");
    return FatalError;
  }
  self[n] = 0;
  setenv("sfxname", self, 1);

  const char *dest = nullptr;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "-o+") == 0)
      face.overwrite = ConsoleShell::Overwrite::Always;
    else if (strcmp(argv[i], "-o-") == 0)
      face.overwrite = ConsoleShell::Overwrite::Never;
    else if (strncmp(argv[i], "-p", 2) == 0 && strlen(argv[i] + 2) < sizeof(face.presetPassword)) {
      copyTerminated(face.presetPassword, argv[i] + 2, sizeof(face.presetPassword));
      face.passwordGiven = face.presetPassword[0] != 0;
    } else if (argv[i][0] != '-' && !dest)
      dest = argv[i];
    else {
      fprintf(stderr, "usage: %s [-o+|-o-] [-p<password>] [<destination>]\n", argv[0]);
      return FatalError;
    }
  }

  {
    Archive arc;
    if (arc.openArchive(self, nullptr)) {
      ByteArray comment;
      if (arc.getComment(&comment, nullptr) && comment.size() > 0) {
        fwrite(comment.data(), 1, comment.size(), stdout);
        putchar('\n');
      }
    } else {
      return errors().exitCode ? errors().exitCode : FatalError;
    }
  }
  errors().resetErrors();
  if (dest) {
    if (!isDirectoryAttr(getAttributes(dest, nullptr)))
      createPath(dest, nullptr, false);
    if (chdir(dest) != 0) {
      errors().message(111, dest);
      return CreateError;
    }
  }
  ExtractOptions options;
  options.fileMasks.add("*");
  copyTerminated(options.archiveName, self, sizeof(options.archiveName));
  if (face.passwordGiven)
    copyTerminated(options.password, face.presetPassword, sizeof(options.password));
  return face.extract(options);
}
